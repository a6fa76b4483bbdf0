#pragma once
// EXIF reading: orientation and capture time of TIFF, JPEG, PNG, HEIF and WebP files.
// Every function may be called from any thread at the same time and never fails:
// an unreadable file or a malformed block reads as "no EXIF data". Nothing is cached;
// each call reads the file anew.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace exif {

// The image a field describes: IFD0 and what hangs off it, or IFD1 and its sub-directories.
enum class Image : std::uint8_t { primary, thumbnail };

// The image's own TIFF directory or one of its sub-directories.
enum class Directory : std::uint8_t { tiff, exif, gps, interoperability };

// TIFF field types by their code in the file; codes outside this list are kept as they are.
enum class Type : std::uint16_t {
  unsigned_byte = 1,
  ascii = 2,
  unsigned_short = 3,
  unsigned_long = 4,
  unsigned_rational = 5,
  signed_byte = 6,
  undefined = 7,
  signed_short = 8,
  signed_long = 9,
  signed_rational = 10,
  float32 = 11,
  float64 = 12,
  ifd = 13,
};

// The values of a BYTE, SHORT or LONG field, or the strings of an ASCII field (its bytes
// split at NUL, without the terminating NUL; possibly none). Other types keep no values:
// nothing here reads them.
using Values = std::variant<std::monostate, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                            std::vector<std::uint32_t>, std::vector<std::string>>;

struct Field {
  Image image = Image::primary;
  Directory directory = Directory::tiff;
  std::uint16_t tag = 0;
  Type type = Type::undefined;
  // The value count that the file states.
  std::uint32_t count = 0;
  Values values;

  bool operator==(const Field&) const = default;
};

// Every field of a well-formed EXIF block, in file order.
struct ExifData {
  std::vector<Field> fields;

  bool operator==(const ExifData&) const = default;
};

// The EXIF data of a file: present when the file could be opened and holds a well-formed
// EXIF block in a TIFF, JPEG, PNG, HEIF or WebP container; a block damaged anywhere gives
// nothing, never part of its fields.
std::optional<ExifData> read_exif(const std::string& path);
// The same for the bytes of a whole file held in memory.
std::optional<ExifData> read_exif_bytes(std::span<const std::byte> file);

// The first field with that tag in that directory of that image; null when there is none.
// Valid as long as `data` is.
const Field* find_field(const ExifData& data, std::uint16_t tag, Directory directory, Image image);

// The first value of a BYTE, SHORT or LONG field; nothing for other types or no values.
std::optional<std::uint32_t> first_number(const Field& field);
// The first string of an ASCII field; nothing for other types or no strings.
std::optional<std::string_view> first_string(const Field& field);

// The Orientation of the primary image; 1 when absent or unreadable. Values outside
// 1..8 are returned as they are.
std::uint16_t orientation(const std::string& path);
std::uint16_t orientation(const ExifData& data);

// Seconds since 1970 from DateTimeOriginal, else DateTime, read as UTC.
std::optional<std::int64_t> capture_time(const std::string& path);
std::optional<std::int64_t> capture_time(const ExifData& data);

}  // namespace exif
