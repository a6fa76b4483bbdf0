// Finds the EXIF block in a TIFF, JPEG, PNG, HEIF or WebP file and hands it to the
// TIFF parser. A container damaged on the way to its EXIF block gives nothing.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/exif_parse.h"

namespace exif::detail {
namespace {

constexpr std::size_t recognition_length = 4096;
constexpr std::string_view exif_prefix{"Exif\0\0", 6};

bool starts_with(std::span<const std::byte> bytes, std::string_view text, std::size_t at = 0) {
  if (at > bytes.size() || bytes.size() - at < text.size()) return false;
  return std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

bool source_starts_with(ByteSource& source, std::uint64_t offset, std::string_view text) {
  std::array<std::byte, 8> bytes{};
  if (text.size() > bytes.size()) return false;
  const auto head = std::span(bytes).first(text.size());
  return source.read(offset, head) && starts_with(head, text);
}

std::optional<ExifData> parse_window(ByteSource& file, std::uint64_t start, std::uint64_t length) {
  if (!file.holds(start, length)) return std::nullopt;
  WindowSource block(file, start, length);
  return parse_tiff(block);
}

// ---- JPEG: the first APP1 segment that begins with "Exif\0\0" --------------------

constexpr std::uint8_t marker_prefix = 0xFF;
constexpr std::uint8_t marker_stuffing = 0x00;
constexpr std::uint8_t marker_tem = 0x01;
constexpr std::uint8_t marker_rst0 = 0xD0;
constexpr std::uint8_t marker_rst7 = 0xD7;
constexpr std::uint8_t marker_soi = 0xD8;
constexpr std::uint8_t marker_eoi = 0xD9;
constexpr std::uint8_t marker_app1 = 0xE1;

// The first FF at or after `from` that is not followed by 00, the escaped FF of
// entropy-coded data and most of a JPEG's FF bytes; an FF at the very end counts, as
// what follows it is not known here. Runs of 64 bytes are tested at once, in vectors
// of `Lanes`.
template <class Lanes>
[[gnu::always_inline]] inline std::optional<std::size_t> find_unescaped_ff_in(std::span<const std::byte> bytes,
                                                                             std::size_t from) {
  constexpr std::size_t run = 64;
  constexpr auto ff = std::byte{marker_prefix};
  const std::byte* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = from;
  while (i < size) {
    // Each test reads the run and the byte after it.
    for (; size - i > run; i += run) {
      Lanes hits{};
      for (std::size_t lane = 0; lane < run; lane += sizeof(Lanes)) {
        Lanes here, next;
        std::memcpy(&here, data + i + lane, sizeof here);
        std::memcpy(&next, data + i + lane + 1, sizeof next);
        hits |= reinterpret_cast<Lanes>((here == 0xFF) & (next != 0));
      }
      std::uint64_t words[sizeof(Lanes) / 8];
      std::memcpy(words, &hits, sizeof words);
      std::uint64_t any = 0;
      for (const std::uint64_t word : words) any |= word;
      if (any != 0) break;
    }
    for (const std::size_t stop = std::min(i + run, size - 1); i < stop; ++i) {
      if (data[i] == ff && data[i + 1] != std::byte{0}) return i;
    }
    if (i == size - 1) return data[i] == ff ? std::optional(i) : std::nullopt;
  }
  return std::nullopt;
}

using Lanes16 = std::uint8_t __attribute__((vector_size(16)));

#if defined(__x86_64__)
using Lanes32 = std::uint8_t __attribute__((vector_size(32)));

__attribute__((target("avx2"))) std::optional<std::size_t> find_unescaped_ff_avx2(std::span<const std::byte> bytes,
                                                                                 std::size_t from) {
  return find_unescaped_ff_in<Lanes32>(bytes, from);
}
#endif

std::optional<std::size_t> find_unescaped_ff(std::span<const std::byte> bytes, std::size_t from) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return find_unescaped_ff_avx2(bytes, from);
#endif
  return find_unescaped_ff_in<Lanes16>(bytes, from);
}

// Reads a source from front to back in pieces, each byte at most once. The first piece
// is the recognition read; the pieces then double up to 256 KiB, so that a block near
// the start costs one small read and a scan to the end marker reads in large pieces.
class ForwardReader {
 public:
  ForwardReader(ByteSource& source, std::span<const std::byte> head) : source_(source), piece_(head) {}

  // The offset of the next FF byte at or after `from` that may begin a marker: FF 00 is
  // passed over, as the scan would pass over it. Nothing at the end or on a read error.
  std::optional<std::uint64_t> find_marker_prefix(std::uint64_t from) {
    for (;;) {
      if (!holds(from) && !fill(from)) return std::nullopt;
      if (const auto hit = find_unescaped_ff(piece_, from - start_)) return start_ + *hit;
      from = start_ + piece_.size();
    }
  }

  std::optional<std::uint8_t> byte_at(std::uint64_t offset) {
    if (!holds(offset) && !fill(offset)) return std::nullopt;
    return std::to_integer<std::uint8_t>(piece_[offset - start_]);
  }

  std::optional<std::uint16_t> u16_big_at(std::uint64_t offset) {
    const auto high = byte_at(offset);
    const auto low = high ? byte_at(offset + 1) : std::nullopt;
    if (!low) return std::nullopt;
    return static_cast<std::uint16_t>(*high << 8 | *low);
  }

  bool starts_with(std::uint64_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (byte_at(offset + i) != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t largest_piece = 256 * 1024;

  bool holds(std::uint64_t offset) const { return offset >= start_ && offset - start_ < piece_.size(); }

  // Starts the next piece at `offset`; false at the end or on a read error.
  bool fill(std::uint64_t offset) {
    const std::size_t length = std::clamp<std::size_t>(2 * piece_.size(), 8192, largest_piece);
    if (buffer_length_ < length) {
      buffer_ = std::make_unique_for_overwrite<std::byte[]>(length);
      buffer_length_ = length;
    }
    start_ = offset;
    piece_ = std::span<const std::byte>(buffer_.get(), source_.read_some(offset, std::span(buffer_.get(), length)));
    return !piece_.empty();
  }

  ByteSource& source_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t buffer_length_ = 0;
  std::uint64_t start_ = 0;
  std::span<const std::byte> piece_;
};

// Markers are looked for byte by byte, also inside entropy-coded data, where FF 00,
// restart markers and fill bytes (FF FF) are passed over and any other marker counts.
std::optional<ExifData> read_jpeg(ByteSource& file, std::span<const std::byte> head) {
  ForwardReader reader(file, head);
  std::uint64_t position = 2;
  for (;;) {
    auto prefix = reader.find_marker_prefix(position);
    if (!prefix) return std::nullopt;
    position = *prefix;
    std::optional<std::uint8_t> code;
    do {
      code = reader.byte_at(++position);
    } while (code == marker_prefix);
    if (!code) return std::nullopt;
    ++position;
    if (*code == marker_stuffing || *code == marker_tem || (*code >= marker_rst0 && *code <= marker_rst7)) continue;
    if (*code == marker_soi || *code == marker_eoi) return std::nullopt;

    const auto length = reader.u16_big_at(position);
    if (!length || *length < 2) return std::nullopt;
    const std::uint64_t data = position + 2;
    const std::uint64_t data_length = *length - 2u;
    if (*code == marker_app1 && data_length >= exif_prefix.size() && reader.starts_with(data, exif_prefix))
      return parse_window(file, data + exif_prefix.size(), data_length - exif_prefix.size());
    position = data + data_length;
  }
}

// ---- PNG: the "eXIf" chunk, before or after the image data -------------------------

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::uint32_t png_longest_chunk = 0x7FFFFFFF;

std::optional<ExifData> read_png(ByteSource& file) {
  std::uint64_t position = png_signature.size();
  for (;;) {
    const auto length = read_u32_big(file, position);
    if (!length || *length > png_longest_chunk) return std::nullopt;
    const std::uint64_t data = position + 8;
    if (source_starts_with(file, position + 4, "eXIf")) return parse_window(file, data, *length);
    if (source_starts_with(file, position + 4, "IEND")) return std::nullopt;
    if (!file.holds(position + 4, 4)) return std::nullopt;
    position = data + *length + 4;  // the CRC follows the data
  }
}

// ---- WebP: the "EXIF" chunk of the RIFF file ---------------------------------------

std::optional<ExifData> read_webp(ByteSource& file) {
  const auto riff_size = read_u32_little(file, 4);
  if (!riff_size) return std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(file.size(), std::uint64_t{8} + *riff_size);
  std::uint64_t position = 12;
  while (position + 8 <= end) {
    const auto size = read_u32_little(file, position + 4);
    if (!size) return std::nullopt;
    const std::uint64_t data = position + 8;
    if (*size > end - data) return std::nullopt;
    if (source_starts_with(file, position, "EXIF")) {
      // Writers disagree on whether the chunk repeats JPEG's "Exif\0\0" before the TIFF header.
      if (*size >= exif_prefix.size() && source_starts_with(file, data, exif_prefix))
        return parse_window(file, data + exif_prefix.size(), *size - exif_prefix.size());
      return parse_window(file, data, *size);
    }
    position = data + *size + (*size & 1u);  // chunks are padded to an even length
  }
  return std::nullopt;
}

// ---- HEIF: the "Exif" item of the meta box -----------------------------------------

struct Box {
  std::array<char, 4> type{};
  std::uint64_t body = 0;  // where the content starts
  std::uint64_t end = 0;
};

bool is_type(const Box& box, std::string_view type) { return std::string_view(box.type.data(), 4) == type; }

// The box at `offset`, which must end by `limit`; size 0 runs to `limit`.
std::optional<Box> read_box(ByteSource& source, std::uint64_t offset, std::uint64_t limit) {
  const auto size32 = read_u32_big(source, offset);
  std::array<std::byte, 4> type{};
  if (!size32 || !source.read(offset + 4, type)) return std::nullopt;
  Box box;
  std::memcpy(box.type.data(), type.data(), 4);
  std::uint64_t size = *size32;
  std::uint64_t header = 8;
  if (size == 1) {
    const auto large = read_u64_big(source, offset + 8);
    if (!large) return std::nullopt;
    size = *large;
    header = 16;
  } else if (size == 0) {
    size = limit - offset;
  }
  if (size < header || offset > limit || size > limit - offset) return std::nullopt;
  box.body = offset + header;
  box.end = offset + size;
  return box;
}

// The compatible brands of the first "ftyp" box among the top-level boxes that begin in
// the first bytes hold "mif1" or "msf1". The major brand does not count.
bool is_heif(std::span<const std::byte> head) {
  MemorySource source(head);
  std::uint64_t offset = 0;
  while (offset + 8 <= head.size()) {
    auto box = read_box(source, offset, head.size());
    if (!box) return false;
    if (is_type(*box, "ftyp")) {
      for (std::uint64_t brand = box->body + 8; brand + 4 <= box->end; brand += 4) {
        if (source_starts_with(source, brand, "mif1") || source_starts_with(source, brand, "msf1")) return true;
      }
      return false;
    }
    offset = box->end;
  }
  return false;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The first item of type "Exif" in the item information box; nothing when there is none
// or the box is damaged.
std::optional<std::uint32_t> find_exif_item(ByteSource& file, const Box& iinf) {
  const auto version = read_u8(file, iinf.body);
  if (!version) return std::nullopt;
  std::uint64_t position = iinf.body + 4;
  std::uint32_t count = 0;
  if (*version == 0) {
    const auto count16 = read_u16_big(file, position);
    if (!count16) return std::nullopt;
    count = *count16;
    position += 2;
  } else {
    const auto count32 = read_u32_big(file, position);
    if (!count32) return std::nullopt;
    count = *count32;
    position += 4;
  }
  for (std::uint32_t i = 0; i < count && position < iinf.end; ++i) {
    auto infe = read_box(file, position, iinf.end);
    if (!infe) return std::nullopt;
    position = infe->end;
    if (!is_type(*infe, "infe")) continue;
    // Versions 0 and 1 have no item type, so they cannot name an Exif item.
    const auto infe_version = read_u8(file, infe->body);
    if (!infe_version) return std::nullopt;
    if (*infe_version != 2 && *infe_version != 3) continue;
    std::uint64_t field = infe->body + 4;
    std::uint32_t id = 0;
    if (*infe_version == 2) {
      const auto id16 = read_u16_big(file, field);
      if (!id16) return std::nullopt;
      id = *id16;
      field += 2;
    } else {
      const auto id32 = read_u32_big(file, field);
      if (!id32) return std::nullopt;
      id = *id32;
      field += 4;
    }
    field += 2;  // protection index
    if (field + 4 > infe->end) return std::nullopt;
    if (source_starts_with(file, field, "Exif")) return id;
  }
  return std::nullopt;
}

// Reads big-endian fields of 0, 2, 4 or 8 bytes in sequence, failing past `end`.
class FieldReader {
 public:
  FieldReader(ByteSource& source, std::uint64_t position, std::uint64_t end)
      : source_(source), position_(position), end_(end) {}

  std::optional<std::uint64_t> next(unsigned bytes) {
    if (bytes > end_ - std::min(position_, end_)) return std::nullopt;
    std::optional<std::uint64_t> value;
    switch (bytes) {
      case 0: value = 0; break;
      case 2: value = read_u16_big(source_, position_); break;
      case 4: value = read_u32_big(source_, position_); break;
      case 8: value = read_u64_big(source_, position_); break;
      default: return std::nullopt;
    }
    position_ += bytes;
    return value;
  }
  bool skip(std::uint64_t bytes) {
    if (bytes > end_ - std::min(position_, end_)) return false;
    position_ += bytes;
    return true;
  }

 private:
  ByteSource& source_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
};

bool is_field_size(unsigned size) { return size == 0 || size == 4 || size == 8; }

// The file ranges of the item's payload according to the item location box, in order.
// Nothing when the item is not listed, the box is damaged, the item lives in another
// file or another item, or its extents leave their source (the file or the idat box)
// or together exceed it. Empty extents are dropped, so the list stays within the source.
std::optional<std::vector<Extent>> find_item_extents(ByteSource& file, const Box& iloc, std::uint32_t item,
                                                     const std::optional<Box>& idat) {
  const auto version = read_u8(file, iloc.body);
  if (!version || *version > 2) return std::nullopt;
  FieldReader reader(file, iloc.body + 4, iloc.end);
  const auto sizes = reader.next(2);
  if (!sizes) return std::nullopt;
  const unsigned offset_size = (*sizes >> 12) & 0xF;
  const unsigned length_size = (*sizes >> 8) & 0xF;
  const unsigned base_offset_size = (*sizes >> 4) & 0xF;
  const unsigned index_size = *version == 0 ? 0 : *sizes & 0xF;
  if (!is_field_size(offset_size) || !is_field_size(length_size) || !is_field_size(base_offset_size) ||
      !is_field_size(index_size))
    return std::nullopt;
  const auto item_count = reader.next(*version < 2 ? 2 : 4);
  if (!item_count) return std::nullopt;
  const std::uint64_t extent_size = std::uint64_t{index_size} + offset_size + length_size;

  for (std::uint64_t i = 0; i < *item_count; ++i) {
    const auto id = reader.next(*version < 2 ? 2 : 4);
    if (!id) return std::nullopt;
    std::uint64_t construction_method = 0;
    if (*version >= 1) {
      const auto method = reader.next(2);
      if (!method) return std::nullopt;
      construction_method = *method & 0xF;
    }
    const auto data_reference = reader.next(2);
    const auto base_offset = reader.next(base_offset_size);
    const auto extent_count = reader.next(2);
    if (!data_reference || !base_offset || !extent_count) return std::nullopt;
    if (*id != item) {
      if (!reader.skip(*extent_count * extent_size)) return std::nullopt;
      continue;
    }
    if (*data_reference != 0 || construction_method > 1) return std::nullopt;
    const bool in_idat = construction_method == 1;
    if (in_idat && !idat) return std::nullopt;
    const std::uint64_t source_start = in_idat ? idat->body : 0;
    const std::uint64_t source_size = in_idat ? idat->end - idat->body : file.size();

    std::vector<Extent> extents;
    std::uint64_t total = 0;
    for (std::uint64_t e = 0; e < *extent_count; ++e) {
      if (!reader.skip(index_size)) return std::nullopt;
      const auto offset = reader.next(offset_size);
      const auto length = reader.next(length_size);
      if (!offset || !length) return std::nullopt;
      if (*offset > source_size || *base_offset > source_size - *offset) return std::nullopt;
      const std::uint64_t start = *base_offset + *offset;
      // Length 0 stands for the rest of the source.
      const std::uint64_t bytes = *length == 0 ? source_size - start : *length;
      if (bytes > source_size - start || bytes > source_size - total) return std::nullopt;
      if (bytes == 0) continue;
      total += bytes;
      extents.push_back({source_start + start, bytes});
    }
    return extents;
  }
  return std::nullopt;
}

// The payload begins with the offset of the TIFF header from the end of that offset field
// (6 when "Exif\0\0" follows, or 0).
std::optional<ExifData> parse_exif_item(ByteSource& payload) {
  const auto header_offset = read_u32_big(payload, 0);
  if (!header_offset || *header_offset > payload.size() - 4) return std::nullopt;
  const std::uint64_t start = 4 + std::uint64_t{*header_offset};
  return parse_window(payload, start, payload.size() - start);
}

std::optional<ExifData> read_heif(ByteSource& file) {
  std::optional<Box> meta;
  for (std::uint64_t offset = 0; offset < file.size();) {
    auto box = read_box(file, offset, file.size());
    if (!box) return std::nullopt;
    if (is_type(*box, "meta")) {
      meta = box;
      break;
    }
    offset = box->end;
  }
  if (!meta) return std::nullopt;

  std::optional<Box> iinf, iloc, idat;
  for (std::uint64_t offset = meta->body + 4; offset < meta->end;) {
    auto box = read_box(file, offset, meta->end);
    if (!box) return std::nullopt;
    if (is_type(*box, "iinf") && !iinf) iinf = box;
    if (is_type(*box, "iloc") && !iloc) iloc = box;
    if (is_type(*box, "idat") && !idat) idat = box;
    offset = box->end;
  }
  if (!iinf || !iloc) return std::nullopt;
  const auto item = find_exif_item(file, *iinf);
  if (!item) return std::nullopt;
  const auto extents = find_item_extents(file, *iloc, *item, idat);
  if (!extents || extents->empty()) return std::nullopt;
  if (extents->size() == 1) {
    WindowSource payload(file, extents->front().offset, extents->front().length);
    return parse_exif_item(payload);
  }
  // Extents together fit in the file, so gathering them stays within its size.
  std::vector<std::byte> gathered;
  for (const Extent& extent : *extents) {
    const std::size_t filled = gathered.size();
    gathered.resize(filled + extent.length);
    if (!file.read(extent.offset, std::span(gathered).subspan(filled))) return std::nullopt;
  }
  MemorySource payload(gathered);
  return parse_exif_item(payload);
}

}  // namespace

std::optional<ExifData> read_container(ByteSource& file) {
  std::array<std::byte, recognition_length> head_bytes{};
  const auto head = std::span(head_bytes).first(file.read_some(0, head_bytes));

  if (starts_with(head, std::string_view("II\x2a\0", 4)) || starts_with(head, std::string_view("MM\0\x2a", 4)))
    return parse_tiff(file);
  if (starts_with(head, "\xff\xd8")) return read_jpeg(file, head);
  if (starts_with(head, png_signature)) return read_png(file);
  if (is_heif(head)) return read_heif(file);
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return read_webp(file);
  return std::nullopt;
}

}  // namespace exif::detail
