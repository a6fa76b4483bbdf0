#pragma once
// Test fixtures: minimal TIFF/EXIF blocks and the JPEG, PNG, WebP and HEIF containers
// that carry them, built byte by byte, plus a temporary folder to write them into.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace fixtures {

using Bytes = std::vector<std::byte>;

inline Bytes bytes_of(std::string_view text) {
  Bytes result(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) result[i] = static_cast<std::byte>(text[i]);
  return result;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline void append(Bytes& to, std::string_view text) { append(to, bytes_of(text)); }

inline void put_big(Bytes& to, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) to.push_back(static_cast<std::byte>(value >> (8 * i)));
}
inline void put_little(Bytes& to, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) to.push_back(static_cast<std::byte>(value >> (8 * i)));
}
inline void patch_big(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::byte>(value >> (8 * (size - 1 - i)));
}
inline void patch_little(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
}

// ---- TIFF blocks -------------------------------------------------------------------

namespace type {
inline constexpr std::uint16_t byte = 1, ascii = 2, short_ = 3, long_ = 4, rational = 5, undefined = 7,
                               sshort = 8, ifd = 13;
}

namespace tag {
inline constexpr std::uint16_t orientation = 274, date_time = 306, date_time_original = 36867,
                               exif_pointer = 34665, gps_pointer = 34853, interop_pointer = 40965;
}

// One directory entry. Numbers are written at the type's size in the block's byte
// order; `raw` bytes (ASCII, UNDEFINED) are written as they are.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> numbers;
  std::string raw;
};

inline TiffEntry numbers_entry(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
  return {tag, type, static_cast<std::uint32_t>(values.size()), std::move(values), {}};
}
// ASCII with its terminating NUL.
inline TiffEntry ascii_entry(std::uint16_t tag, std::string_view text) {
  std::string raw(text);
  raw.push_back('\0');
  return {tag, type::ascii, static_cast<std::uint32_t>(raw.size()), {}, raw};
}
inline TiffEntry raw_entry(std::uint16_t tag, std::uint16_t type, std::string raw) {
  return {tag, type, static_cast<std::uint32_t>(raw.size()), {}, std::move(raw)};
}

struct TiffContent {
  bool big_endian = false;
  std::vector<TiffEntry> ifd0;
  std::vector<TiffEntry> exif;  // linked from IFD0 when not empty
  std::vector<TiffEntry> ifd1;  // linked from IFD0 when not empty
  std::vector<TiffEntry> ifd1_exif;
  std::size_t padding_before_values = 0;  // zero bytes between the directories and the values
};

// Where the writer put things, for tests that damage them.
struct TiffLayout {
  std::size_t ifd0 = 0, exif = 0, ifd1 = 0, ifd1_exif = 0;
};

inline std::size_t value_width(std::uint16_t type) {
  switch (type) {
    case type::short_: case type::sshort: return 2;
    case type::long_: case type::ifd: return 4;
    case type::rational: return 8;
    default: return 1;
  }
}

// Header, IFD0, Exif IFD, IFD1, IFD1's Exif IFD, then the values that do not fit in 4 bytes.
inline Bytes tiff(const TiffContent& fixture, TiffLayout* layout_out = nullptr) {
  const bool be = fixture.big_endian;
  auto put = [be](Bytes& to, std::uint64_t v, int size) { be ? put_big(to, v, size) : put_little(to, v, size); };
  auto value_bytes = [&](const TiffEntry& e) {
    Bytes out;
    if (e.numbers.empty()) return bytes_of(e.raw);
    for (std::uint32_t n : e.numbers) put(out, n, static_cast<int>(value_width(e.type)));
    return out;
  };
  std::vector<TiffEntry> ifd0 = fixture.ifd0, ifd1 = fixture.ifd1;
  // Pointer entries get their targets below; placeholders keep the sizes right.
  if (!fixture.exif.empty()) ifd0.push_back(numbers_entry(tag::exif_pointer, type::long_, {0}));
  if (!fixture.ifd1_exif.empty()) ifd1.push_back(numbers_entry(tag::exif_pointer, type::long_, {0}));
  auto dir_size = [](const std::vector<TiffEntry>& entries) { return 2 + 12 * entries.size() + 4; };
  TiffLayout layout;
  layout.ifd0 = 8;
  layout.exif = layout.ifd0 + dir_size(ifd0);
  layout.ifd1 = layout.exif + (fixture.exif.empty() ? 0 : dir_size(fixture.exif));
  layout.ifd1_exif = layout.ifd1 + (ifd1.empty() ? 0 : dir_size(ifd1));
  std::size_t values_at = layout.ifd1_exif + (fixture.ifd1_exif.empty() ? 0 : dir_size(fixture.ifd1_exif)) +
                          fixture.padding_before_values;
  if (!fixture.exif.empty()) ifd0.back().numbers = {static_cast<std::uint32_t>(layout.exif)};
  if (!fixture.ifd1_exif.empty()) ifd1.back().numbers = {static_cast<std::uint32_t>(layout.ifd1_exif)};

  Bytes out;
  append(out, be ? std::string_view("MM", 2) : std::string_view("II", 2));
  put(out, 42, 2);
  put(out, layout.ifd0, 4);
  Bytes values;
  auto write_dir = [&](const std::vector<TiffEntry>& entries, std::size_t next) {
    put(out, entries.size(), 2);
    for (const TiffEntry& e : entries) {
      put(out, e.tag, 2);
      put(out, e.type, 2);
      put(out, e.count, 4);
      Bytes v = value_bytes(e);
      if (v.size() <= 4) {
        v.resize(4);
        append(out, v);
      } else {
        put(out, values_at + values.size(), 4);
        append(values, v);
      }
    }
    put(out, next, 4);
  };
  write_dir(ifd0, ifd1.empty() ? 0 : layout.ifd1);
  if (!fixture.exif.empty()) write_dir(fixture.exif, 0);
  if (!ifd1.empty()) write_dir(ifd1, 0);
  if (!fixture.ifd1_exif.empty()) write_dir(fixture.ifd1_exif, 0);
  out.resize(out.size() + fixture.padding_before_values);
  append(out, values);
  if (layout_out != nullptr) *layout_out = layout;
  return out;
}

// The usual block: Orientation 6 in IFD0, DateTimeOriginal 2021:06:05 14:03:09 in the Exif IFD.
inline Bytes typical_tiff(bool big_endian = false) {
  TiffContent fixture;
  fixture.big_endian = big_endian;
  fixture.ifd0 = {numbers_entry(tag::orientation, type::short_, {6}), ascii_entry(tag::date_time, "2000:01:01 00:00:00")};
  fixture.exif = {ascii_entry(tag::date_time_original, "2021:06:05 14:03:09")};
  return tiff(fixture);
}
inline constexpr std::int64_t typical_time = 1622901789;

// ---- JPEG --------------------------------------------------------------------------

inline Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out{std::byte{0xFF}, static_cast<std::byte>(marker)};
  put_big(out, payload.size() + 2, 2);
  append(out, payload);
  return out;
}

inline Bytes jpeg_exif_segment(const Bytes& block) {
  Bytes payload = bytes_of(std::string_view("Exif\0\0", 6));
  append(payload, block);
  return jpeg_segment(0xE1, payload);
}

// Entropy-coded bytes with a stuffed FF 00 and a restart marker, as real scans have.
inline Bytes jpeg_scan() {
  Bytes out = jpeg_segment(0xDA, bytes_of(std::string_view("\x01\x01\x00\x00\x3f\x00", 6)));
  append(out, std::string_view("\x12\x34\xff\x00\x56\xff\xd0\x78", 8));
  return out;
}

inline Bytes jpeg_soi() { return {std::byte{0xFF}, std::byte{0xD8}}; }
inline Bytes jpeg_eoi() { return {std::byte{0xFF}, std::byte{0xD9}}; }

// SOI, a JFIF APP0, the EXIF APP1, a scan, EOI.
inline Bytes jpeg(const Bytes& block) {
  Bytes out = jpeg_soi();
  append(out, jpeg_segment(0xE0, bytes_of(std::string_view("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14))));
  append(out, jpeg_exif_segment(block));
  append(out, jpeg_scan());
  append(out, jpeg_eoi());
  return out;
}

// ---- PNG ---------------------------------------------------------------------------

inline std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= std::to_integer<std::uint32_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put_big(out, data.size(), 4);
  Bytes typed = bytes_of(type);
  append(typed, data);
  append(out, typed);
  put_big(out, crc32(typed, 0), 4);
  return out;
}

// A 1 × 1 grey image with the eXIf chunk before or after its image data.
inline Bytes png(const Bytes& block, bool exif_after_image_data = false) {
  Bytes out = bytes_of(std::string_view("\x89PNG\r\n\x1a\n", 8));
  append(out, png_chunk("IHDR", bytes_of(std::string_view("\0\0\0\x01\0\0\0\x01\x08\0\0\0\0", 13))));
  if (!exif_after_image_data) append(out, png_chunk("eXIf", block));
  append(out, png_chunk("IDAT", bytes_of(std::string_view("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10))));
  if (exif_after_image_data) append(out, png_chunk("eXIf", block));
  append(out, png_chunk("IEND", {}));
  return out;
}

// ---- WebP --------------------------------------------------------------------------

inline Bytes riff_chunk(std::string_view fourcc, const Bytes& data) {
  Bytes out = bytes_of(fourcc);
  put_little(out, data.size(), 4);
  append(out, data);
  if (data.size() % 2 == 1) out.push_back(std::byte{0});
  return out;
}

// An extended WebP (VP8X with the EXIF flag) whose EXIF chunk holds the block, with or
// without "Exif\0\0" in front.
inline Bytes webp(const Bytes& block, bool exif_prefix) {
  Bytes body = bytes_of("WEBP");
  append(body, riff_chunk("VP8X", bytes_of(std::string_view("\x08\0\0\0\0\0\0\0\0\0", 10))));
  append(body, riff_chunk("VP8L", bytes_of(std::string_view("\x2f\0\0\0\0", 5))));
  Bytes exif = exif_prefix ? bytes_of(std::string_view("Exif\0\0", 6)) : Bytes{};
  append(exif, block);
  append(body, riff_chunk("EXIF", exif));
  Bytes out = bytes_of("RIFF");
  put_little(out, body.size(), 4);
  append(out, body);
  return out;
}

// ---- HEIF --------------------------------------------------------------------------

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  put_big(out, body.size() + 8, 4);
  append(out, type);
  append(out, body);
  return out;
}
inline Bytes full_box(std::string_view type, std::uint8_t version, const Bytes& body) {
  Bytes content;
  put_big(content, version, 1);
  put_big(content, 0, 3);
  append(content, body);
  return box(type, content);
}

struct HeifOptions {
  std::string major_brand = "heic";
  std::vector<std::string> compatible_brands = {"mif1", "heic"};
  std::uint32_t tiff_header_offset = 6;  // 6: "Exif\0\0" precedes the header; 0: it follows at once
  bool in_idat = false;                   // the payload in the meta box's idat, not in mdat
  bool two_extents = false;               // the payload split in two, stored in reverse order
};

// ftyp, then meta (hdlr, iinf with an image item and the Exif item, iloc, maybe idat), then mdat.
inline Bytes heif(const Bytes& block, const HeifOptions& fixture = {}) {
  Bytes payload;
  put_big(payload, fixture.tiff_header_offset, 4);
  if (fixture.tiff_header_offset == 6) {
    append(payload, std::string_view("Exif\0\0", 6));
  } else {
    payload.resize(payload.size() + fixture.tiff_header_offset);
  }
  append(payload, block);

  Bytes ftyp_body = bytes_of(fixture.major_brand);
  put_big(ftyp_body, 0, 4);
  for (const std::string& brand : fixture.compatible_brands) append(ftyp_body, brand);
  const Bytes ftyp = box("ftyp", ftyp_body);

  Bytes hdlr_body(4);
  append(hdlr_body, "pict");
  hdlr_body.resize(hdlr_body.size() + 12 + 1);
  const Bytes hdlr = full_box("hdlr", 0, hdlr_body);

  auto infe = [](std::uint16_t id, std::string_view item_type) {
    Bytes body;
    put_big(body, id, 2);
    put_big(body, 0, 2);
    append(body, item_type);
    body.push_back(std::byte{0});  // empty name
    return full_box("infe", 2, body);
  };
  Bytes iinf_body;
  put_big(iinf_body, 2, 2);
  append(iinf_body, infe(1, "hvc1"));
  append(iinf_body, infe(2, "Exif"));
  const Bytes iinf = full_box("iinf", 0, iinf_body);

  // Parts of the payload as stored, and where each lies in the payload.
  const std::size_t half = payload.size() / 2;
  struct Part { std::size_t from, length; };
  std::vector<Part> parts = fixture.two_extents ? std::vector<Part>{{0, half}, {half, payload.size() - half}}
                                             : std::vector<Part>{{0, payload.size()}};
  Bytes stored;  // later parts first, so the reader must follow the extents
  std::vector<std::size_t> stored_at(parts.size());
  for (std::size_t i = parts.size(); i-- > 0;) {
    stored_at[i] = stored.size();
    stored.insert(stored.end(), payload.begin() + parts[i].from, payload.begin() + parts[i].from + parts[i].length);
  }

  auto build_iloc = [&](std::size_t data_start) {
    Bytes body;
    put_big(body, 0x44, 1);  // offset size 4, length size 4
    put_big(body, 0x00, 1);  // base offset size 0, index size 0
    put_big(body, 2, 2);     // items
    put_big(body, 1, 2);     // the image item: one empty extent
    put_big(body, 0, 2);
    put_big(body, 0, 2);
    put_big(body, 1, 2);
    put_big(body, data_start, 4);
    put_big(body, 1, 4);
    put_big(body, 2, 2);  // the Exif item
    put_big(body, fixture.in_idat ? 1 : 0, 2);
    put_big(body, 0, 2);
    put_big(body, parts.size(), 2);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      put_big(body, data_start + stored_at[i], 4);
      put_big(body, parts[i].length, 4);
    }
    return full_box("iloc", 1, body);
  };
  auto build_meta = [&](std::size_t data_start) {
    Bytes body = hdlr;
    append(body, iinf);
    append(body, build_iloc(data_start));
    if (fixture.in_idat) append(body, box("idat", stored));
    return full_box("meta", 0, body);
  };
  // Offsets do not change sizes: build once to measure, once with the real offsets.
  const std::size_t meta_size = build_meta(0).size();
  const std::size_t mdat_data = ftyp.size() + meta_size + 8;
  Bytes out = ftyp;
  append(out, build_meta(fixture.in_idat ? 0 : mdat_data));
  append(out, box("mdat", fixture.in_idat ? bytes_of("x") : stored));
  return out;
}

// ---- Files -------------------------------------------------------------------------

using testing_support::TempFolder;

}  // namespace fixtures
