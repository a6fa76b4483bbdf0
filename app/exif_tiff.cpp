// Strict parse of an EXIF block's TIFF structure into fields.
//
// Damage anywhere (a directory or value outside the block, a broken sub-directory
// pointer, a directory reached twice) rejects the whole block. Memory stays bounded by
// the block: every directory and value must lie inside it, and the directories and
// values kept may not add up to more bytes than the block has, which only overlapping
// structures would do.
#include <algorithm>
#include <array>
#include <vector>

#include "app/exif_parse.h"

namespace exif::detail {
namespace {

constexpr std::uint16_t tiff_magic = 42;
constexpr std::size_t entry_size = 12;

struct SubDirectory {
  Directory parent;
  std::uint16_t tag;
  Directory child;
};

// The pointers followed; every other directory of the file is not EXIF data.
constexpr std::array<SubDirectory, 3> sub_directories = {{
    {Directory::tiff, 34665, Directory::exif},
    {Directory::tiff, 34853, Directory::gps},
    {Directory::exif, 40965, Directory::interoperability},
}};

// Bytes per value; 0 for a type code that TIFF does not define.
std::uint64_t value_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

class TiffParser {
 public:
  TiffParser(ByteSource& block, bool big_endian) : block_(block), big_endian_(big_endian) {}

  // Parses IFD0 and, when it links one, IFD1; IFD1's own link is not followed.
  std::optional<ExifData> parse(std::uint32_t first_offset) {
    auto next = parse_directory(first_offset, Image::primary, Directory::tiff);
    if (!next) return std::nullopt;
    if (*next != 0 && !parse_directory(*next, Image::thumbnail, Directory::tiff)) return std::nullopt;
    return std::move(data_);
  }

 private:
  std::uint16_t u16(const std::byte* p) const {
    const auto a = std::to_integer<std::uint16_t>(p[0]);
    const auto b = std::to_integer<std::uint16_t>(p[1]);
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8 | b) : (b << 8 | a));
  }
  std::uint32_t u32(const std::byte* p) const {
    const std::uint32_t high = u16(big_endian_ ? p : p + 2);
    const std::uint32_t low = u16(big_endian_ ? p + 2 : p);
    return high << 16 | low;
  }

  bool claim(std::uint64_t bytes) {
    if (bytes > block_.size() - claimed_) return false;
    claimed_ += bytes;
    return true;
  }

  // The directory's link to the next one, or nothing when it is damaged.
  std::optional<std::uint32_t> parse_directory(std::uint32_t offset, Image image, Directory directory) {
    if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) return std::nullopt;
    visited_.push_back(offset);

    std::array<std::byte, 2> count_bytes{};
    if (!block_.read(offset, count_bytes)) return std::nullopt;
    const std::size_t count = u16(count_bytes.data());
    const std::uint64_t table_size = count * entry_size + 4;
    if (!block_.holds(std::uint64_t{offset} + 2, table_size) || !claim(count * entry_size)) return std::nullopt;
    std::vector<std::byte> table(table_size);
    if (!block_.read(std::uint64_t{offset} + 2, table)) return std::nullopt;

    std::vector<std::pair<std::uint32_t, Directory>> children;
    for (std::size_t i = 0; i < count; ++i) {
      const std::byte* entry = table.data() + i * entry_size;
      Field field;
      field.image = image;
      field.directory = directory;
      field.tag = u16(entry);
      field.type = static_cast<Type>(u16(entry + 2));
      field.count = u32(entry + 4);
      if (auto child = sub_directory(directory, field.tag)) {
        // A pointer that is not one LONG (or IFD) cannot be followed: the block is broken.
        if ((field.type != Type::unsigned_long && field.type != Type::ifd) || field.count != 1) return std::nullopt;
        // Some writers store 0 for a directory they left out.
        if (const std::uint32_t target = u32(entry + 8); target != 0) children.emplace_back(target, *child);
      }
      if (!read_values(field, entry + 8)) return std::nullopt;
      data_.fields.push_back(std::move(field));
    }
    const std::uint32_t next = u32(table.data() + count * entry_size);

    for (const auto& [child_offset, child_directory] : children) {
      if (!parse_directory(child_offset, image, child_directory)) return std::nullopt;
    }
    return next;
  }

  static std::optional<Directory> sub_directory(Directory parent, std::uint16_t tag) {
    for (const SubDirectory& link : sub_directories)
      if (link.parent == parent && link.tag == tag) return link.child;
    return std::nullopt;
  }

  // Checks that the value lies inside the block and keeps the values of the types read.
  bool read_values(Field& field, const std::byte* value_field) {
    const auto type = static_cast<std::uint16_t>(field.type);
    const std::uint64_t size = value_size(type);
    // An unknown type has no known length to check; its values are never read.
    if (size == 0) return true;
    const std::uint64_t total = size * field.count;
    const bool kept = field.type == Type::unsigned_byte || field.type == Type::ascii ||
                      field.type == Type::unsigned_short || field.type == Type::unsigned_long;
    std::vector<std::byte> bytes;
    if (total <= 4) {
      if (kept) bytes.assign(value_field, value_field + total);
    } else {
      const std::uint32_t offset = u32(value_field);
      if (!block_.holds(offset, total)) return false;
      if (!kept) return true;
      if (!claim(total)) return false;
      bytes.resize(total);
      if (!block_.read(offset, bytes)) return false;
    }
    if (kept) field.values = decode(field.type, bytes);
    return true;
  }

  Values decode(Type type, std::span<const std::byte> bytes) const {
    switch (type) {
      case Type::unsigned_byte: {
        std::vector<std::uint8_t> values(bytes.size());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::to_integer<std::uint8_t>(bytes[i]);
        return values;
      }
      case Type::unsigned_short: {
        std::vector<std::uint16_t> values(bytes.size() / 2);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = u16(bytes.data() + 2 * i);
        return values;
      }
      case Type::unsigned_long: {
        std::vector<std::uint32_t> values(bytes.size() / 4);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = u32(bytes.data() + 4 * i);
        return values;
      }
      case Type::ascii: return split_at_nul(bytes);
      default: return std::monostate{};
    }
  }

  // "a\0b\0" holds "a" and "b"; the piece after a final NUL is no string, so an empty
  // value holds none and "\0" holds one empty string.
  static std::vector<std::string> split_at_nul(std::span<const std::byte> bytes) {
    std::vector<std::string> strings;
    std::string current;
    for (const std::byte b : bytes) {
      if (b == std::byte{0}) {
        strings.push_back(std::move(current));
        current.clear();
        continue;
      }
      current.push_back(static_cast<char>(b));
    }
    if (!current.empty()) strings.push_back(std::move(current));
    return strings;
  }

  ByteSource& block_;
  bool big_endian_ = false;
  std::uint64_t claimed_ = 0;
  std::vector<std::uint32_t> visited_;
  ExifData data_;
};

}  // namespace

std::optional<ExifData> parse_tiff(ByteSource& block) {
  std::array<std::byte, 8> header{};
  if (!block.read(0, header)) return std::nullopt;
  const auto first = std::to_integer<char>(header[0]);
  const auto second = std::to_integer<char>(header[1]);
  bool big_endian = false;
  if (first == 'I' && second == 'I') {
    big_endian = false;
  } else if (first == 'M' && second == 'M') {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const auto magic = big_endian ? read_u16_big(block, 2) : read_u16_little(block, 2);
  const auto ifd0 = big_endian ? read_u32_big(block, 4) : read_u32_little(block, 4);
  if (magic != tiff_magic || !ifd0) return std::nullopt;
  return TiffParser(block, big_endian).parse(*ifd0);
}

}  // namespace exif::detail
