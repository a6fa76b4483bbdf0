// Embedded previews of camera files: the RAF header, a bounded walk through TIFF IFDs
// and, when those give nothing large, a scan of the whole file for JPEG starts.
#include "app/embedded.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_set>

#include "app/catalog.h"
#include "app/exif.h"
#include "app/pixels.h"
#include "platform/jpeg.h"

namespace embedded {
namespace {

// Reaches just past the last RAF field read below, the four bytes at 88. A file shorter than this
// yields no candidates, whatever its kind.
constexpr std::uint64_t header_size = 92;
// The same number as decode::decoding_budget_pixels, applied here to the sides that a JPEG header
// declares.
constexpr std::uint64_t largest_preview_pixels = 134217728;
// The trailing space belongs to the magic; all 16 characters are compared.
constexpr std::string_view raf_magic = "FUJIFILMCCD-RAW ";

// Clamps to the largest value instead of wrapping, so that an absurd offset fails a later
// comparison with the file length rather than turning into a small, plausible one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Reads exactly out.size() bytes at the offset, or fails.
bool read_exactly(platform::ReadFile& file, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto count = file.read_at(offset, std::as_writable_bytes(out));
  // A short count at the end of the file is a failure too, so callers never work on a partly
  // filled buffer.
  return count && *count == out.size();
}

// Small positioned reads served from one 4 KiB block, so walking marker by marker (fill
// bytes one at a time) costs one system call per block rather than per marker.
class BlockReader {
 public:
  // Keeps a reference, so the file must outlive the reader. One read may ask for at most the 4096
  // bytes of the block; the callers ask for 2 or 9.
  explicit BlockReader(platform::ReadFile& file) : file_(file) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // A miss refills the block from the asked offset itself, not from an aligned one. With bytes 0
    // to 4095 held, 9 bytes at 4090 would end at 4099, so the block is reloaded from 4090 and the
    // request fits whole. The first read always misses because valid_ starts at 0.
    if (offset < start_ || offset - start_ + out.size() > valid_) {
      auto count = file_.read_at(offset, std::as_writable_bytes(std::span(block_)));
      if (!count) return false;
      start_ = offset;
      valid_ = *count;
      // Near the end of the file the block comes back short, which is fine as long as it covers
      // this request.
      if (valid_ < out.size()) return false;
    }
    std::memcpy(out.data(), block_.data() + (offset - start_), out.size());
    return true;
  }

 private:
  platform::ReadFile& file_;
  std::array<std::uint8_t, 4096> block_{};
  std::uint64_t start_ = 0;
  std::size_t valid_ = 0;
};

// Numbers in the file's byte order.
struct ByteOrder {
  bool big_endian = false;
  std::uint16_t u16(const std::uint8_t* p) const {
    return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    // Each byte is widened to unsigned before the shift; a plain byte would become a signed int,
    // which a shift by 24 can overflow. The bytes 00 00 01 02 read as 258 in big-endian order.
    return big_endian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
                      : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }
};

// Needs four readable bytes. The returned order governs every number read from the TIFF structure
// afterwards; nothing is returned when the start matches no accepted row.
std::optional<ByteOrder> tiff_byte_order(const std::uint8_t* header) {
  static constexpr std::array<std::array<std::uint8_t, 4>, 5> accepted = {{
      {0x49, 0x49, 0x2A, 0x00},
      {0x49, 0x49, 0x55, 0x00},
      {0x49, 0x49, 0x52, 0x4F},
      {0x49, 0x49, 0x52, 0x53},
      {0x4D, 0x4D, 0x00, 0x2A},
  }};
  for (const auto& magic : accepted) {
    if (std::memcmp(header, magic.data(), 4) == 0) return ByteOrder{header[0] == 0x4D};
  }
  return std::nullopt;
}

std::uint32_t big_endian_u32(const std::uint8_t* p) { return ByteOrder{true}.u32(p); }

std::uint32_t longer_side(const PreviewCandidate& candidate) { return std::max(candidate.width, candidate.height); }

// Sorts in candidate order, drops repeats, then sorts stably in size order.
std::vector<PreviewCandidate> distinct_in_size_order(std::vector<PreviewCandidate> candidates) {
  // unique drops only neighbouring repeats, so the full sort on every field has to come first. The
  // second sort is stable, which keeps candidates of equal size and offset in that order.
  std::sort(candidates.begin(), candidates.end(), candidate_less);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::stable_sort(candidates.begin(), candidates.end(), size_less);
  return candidates;
}

// Every FF D8 FF of the file, checked where it is found so that a file full of start
// bytes never holds a list of unchecked places. Stops at the first failed read.
std::vector<PreviewCandidate> scan_for_jpeg_starts(platform::ReadFile& file, std::uint64_t length) {
  std::vector<PreviewCandidate> found;
  const std::uint64_t window_bytes = scan_window + 2;
  // A file smaller than one window gets a buffer of its own length. A length of 0 skips the loop
  // altogether.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(window_bytes, length)), 0);
  for (std::uint64_t start = 0; start < length; start += scan_window) {
    const auto n = static_cast<std::size_t>(std::min(window_bytes, length - start));
    if (!read_exactly(file, start, std::span(buffer).first(n))) break;
    // Written as p + 3 <= n because n - 3 would wrap for a tail shorter than three bytes. In a
    // full window p stops at scan_window - 1, so the overlap does not report a start twice.
    for (std::size_t p = 0; p + 3 <= n; ++p) {
      // The two bytes read past the window find a start that straddles its border.
      if (buffer[p] != 0xFF || buffer[p + 1] != 0xD8 || buffer[p + 2] != 0xFF) continue;
      // The scan cannot know where the JPEG ends, so no length is given and the marker walk may
      // run to the end of the file. Chance matches drop out when that walk finds no frame header.
      if (auto candidate = read_jpeg_dimensions(file, length, {start + p, std::nullopt})) found.push_back(*candidate);
    }
  }
  return found;
}

std::string io_failure(const platform::OsError& error) { return platform::os_error_text(error); }

}  // namespace

// Compares field by field. A missing length sorts before any given one, as std::optional orders
// it.
bool candidate_less(const PreviewCandidate& a, const PreviewCandidate& b) {
  return std::tie(a.offset, a.length, a.width, a.height) < std::tie(b.offset, b.length, b.width, b.height);
}

// Between equal longer sides the lower offset comes first, so the later one in the file ends up
// last and counts as the largest.
bool size_less(const PreviewCandidate& a, const PreviewCandidate& b) {
  return std::make_tuple(longer_side(a), a.offset) < std::make_tuple(longer_side(b), b.offset);
}

bool offset_less(const PreviewCandidate& a, const PreviewCandidate& b) {
  if (a.offset != b.offset) return a.offset < b.offset;
  // At one offset the candidate with a declared length comes first, which is what lets the unique
  // step in find_preview_candidates keep it.
  return a.length.has_value() && !b.length.has_value();
}

// Walks the JPEG's marker segments from its start until a frame header gives the sides, without
// decoding anything. The result keeps the location's own offset and length, so decode_candidate
// can later read the same bytes.
std::optional<PreviewCandidate> read_jpeg_dimensions(platform::ReadFile& file, std::uint64_t file_length,
                                                     const PreviewLocation& location) {
  const std::uint64_t end = location.length ? saturating_add(location.offset, *location.length) : file_length;
  // A declared length that runs past the file rejects the location instead of being cut down to
  // fit.
  if (end > file_length || saturating_add(location.offset, 4) > end) return std::nullopt;
  BlockReader reader(file);
  std::array<std::uint8_t, 9> bytes{};
  if (!reader.read(location.offset, std::span(bytes).first(2)) || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    return std::nullopt;
  }
  std::uint64_t p = location.offset + 2;
  // Nine bytes are what a frame header needs up to its width: the marker (2), segment length (2),
  // precision (1), height (2) and width (2).
  while (saturating_add(p, 9) <= end) {
    if (!reader.read(p, bytes) || bytes[0] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[1];
    switch (marker) {
      // Baseline, extended sequential and progressive frames. Height is stored before width, so
      // the bytes 0F A0 at position 5 mean a height of 4000.
      case 0xC0:
      case 0xC1:
      case 0xC2: {
        const std::uint32_t height = static_cast<std::uint32_t>(bytes[5] << 8 | bytes[6]);
        const std::uint32_t width = static_cast<std::uint32_t>(bytes[7] << 8 | bytes[8]);
        if (width == 0 || height == 0 || std::uint64_t{width} * height > largest_preview_pixels) return std::nullopt;
        return PreviewCandidate{location.offset, location.length, width, height};
      }
      // Other frame types, the end of the image and the start of scan data all end the search; no
      // usable frame header is expected past them.
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA:
      case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      case 0xD9: case 0xDA:
        return std::nullopt;
      // These markers stand alone with no length field, so only their own two bytes are skipped.
      case 0x01: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
      case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        p += 2;
        break;
      // A fill byte: moving by one lets the second FF serve as the prefix of the marker that
      // follows.
      case 0xFF:
        p += 1;
        break;
      default:
        // The stored length counts its own two bytes but not the marker's, so FF E1 00 10 advances
        // by 2 + 16 = 18. Even a stored length of 0 advances by 2, so the walk cannot stand still.
        p += 2 + static_cast<std::uint64_t>(bytes[2] << 8 | bytes[3]);
        break;
    }
  }
  return std::nullopt;
}

// Follows the directories with an explicit stack and collects places where a JPEG may lie. They
// are only the file's claims; validate_candidates checks them. A directory that cannot be read is
// skipped, and what was found before it is kept.
std::vector<PreviewLocation> walk_tiff_ifds(platform::ReadFile& file, std::uint64_t file_length) {
  std::vector<PreviewLocation> locations;
  std::array<std::uint8_t, 8> header{};
  if (!read_exactly(file, 0, header)) return locations;
  const std::optional<ByteOrder> order = tiff_byte_order(header.data());
  if (!order) return locations;

  std::vector<std::uint64_t> stack{order->u32(header.data() + 4)};
  std::unordered_set<std::uint64_t> visited;
  std::vector<std::uint8_t> entries;
  while (!stack.empty()) {
    const std::uint64_t offset = stack.back();
    stack.pop_back();
    if (offset == 0) continue;
    // Ends the whole walk, not just this branch. Together with the visited set, which breaks loops
    // between directories, it bounds the work on a malformed file.
    if (visited.size() >= most_ifds) break;
    if (!visited.insert(offset).second) continue;

    std::array<std::uint8_t, 4> number{};
    if (!read_exactly(file, offset, std::span(number).first(2))) continue;
    const std::uint32_t count = order->u16(number.data());
    // The link to the next directory follows all declared entries, even those beyond most_entries
    // that are not read. At offset 8 with 10 entries, they start at 10 and the link is at 130.
    const std::uint64_t next_at = offset + 2 + 12 * std::uint64_t{count};
    if (next_at + 4 > file_length) continue;
    entries.resize(12 * std::size_t{std::min(count, most_entries)});
    if (!read_exactly(file, offset + 2, entries)) continue;

    // Declared afresh for each directory, so an offset from one is never paired with a length from
    // another.
    std::optional<std::uint32_t> jpeg_offset, jpeg_length, strip_offset, strip_length;
    bool strip_rule = false;
    for (std::size_t at = 0; at < entries.size(); at += 12) {
      const std::uint8_t* entry = entries.data() + at;
      const std::uint16_t tag = order->u16(entry);
      const std::uint16_t type = order->u16(entry + 2);
      const std::uint32_t values = order->u32(entry + 4);
      // A 16-bit value fills only the first two bytes of the four-byte field. Read whole in a
      // big-endian file, 00 06 00 00 would give 393216 instead of 6.
      const std::uint32_t value = type == 3 ? order->u16(entry + 8) : order->u32(entry + 8);
      switch (tag) {
        case 46:
          // For this type the count is in bytes, and four or fewer would sit in the entry itself;
          // only a longer value makes the field an offset.
          if (type == 7 && values > 4) locations.push_back({value, values});
          break;
        case 259:
          // Compression 6 and 7 are TIFF's two JPEG schemes; with any other, the strip is not
          // taken for a preview.
          strip_rule = value == 6 || value == 7;
          break;
        case 273:
          // With more than one strip the field would point to a list of offsets instead of holding
          // one.
          if (values == 1) strip_offset = value;
          break;
        case 279:
          if (values == 1) strip_length = value;
          break;
        case 513:
          jpeg_offset = value;
          break;
        case 514:
          jpeg_length = value;
          break;
        case 330: {
          if ((type != 4 && type != 13) || values == 0) break;
          // A single child offset is stored in the entry itself; several are stored elsewhere, at
          // the offset the entry gives.
          if (values == 1) {
            stack.push_back(value);
            break;
          }
          std::array<std::uint8_t, 4 * most_children> children{};
          const std::size_t child_count = std::min(values, most_children);
          if (!read_exactly(file, value, std::span(children).first(child_count * 4))) break;
          for (std::size_t i = 0; i < child_count; ++i) stack.push_back(order->u32(children.data() + i * 4));
          break;
        }
        default:
          break;
      }
    }
    // Decided after the loop because both halves of a pair are needed, whichever entry comes
    // first.
    if (jpeg_offset && jpeg_length) locations.push_back({*jpeg_offset, *jpeg_length});
    if (strip_rule && strip_offset && strip_length) locations.push_back({*strip_offset, *strip_length});

    if (!read_exactly(file, next_at, number)) continue;
    // Pushed after the children, so the main chain is followed before them and gets the first
    // share of the most_ifds limit.
    stack.push_back(order->u32(number.data()));
  }
  return locations;
}

std::vector<PreviewCandidate> validate_candidates(platform::ReadFile& file, std::uint64_t file_length,
                                                  const std::vector<PreviewLocation>& locations) {
  std::vector<PreviewCandidate> candidates;
  for (const PreviewLocation& location : locations) {
    if (auto candidate = read_jpeg_dimensions(file, file_length, location)) candidates.push_back(*candidate);
  }
  return distinct_in_size_order(std::move(candidates));
}

std::vector<PreviewCandidate> find_preview_candidates(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return {};
  // An unknown size counts as 0, which makes every location fail its bounds check and leaves the
  // scan nothing to read.
  const std::uint64_t length = file->size().value_or(0);
  std::array<std::uint8_t, header_size> header{};
  if (!read_exactly(*file, 0, header)) return {};

  std::vector<PreviewLocation> locations;
  if (std::memcmp(header.data(), raf_magic.data(), raf_magic.size()) == 0) {
    // These two fields are read as big-endian: the preview's offset at 84 and its length at 88.
    locations.push_back({big_endian_u32(header.data() + 84), big_endian_u32(header.data() + 88)});
  } else if (tiff_byte_order(header.data())) {
    locations = walk_tiff_ifds(*file, length);
  }
  std::vector<PreviewCandidate> candidates = validate_candidates(*file, length, locations);
  // The list is in size order, so its last element is the largest. The scan reads the whole file
  // and is therefore kept for files whose declared previews are missing or too small.
  if (candidates.empty() || longer_side(candidates.back()) < scan_below_side) {
    std::vector<PreviewCandidate> scanned = distinct_in_size_order(scan_for_jpeg_starts(*file, length));
    candidates.insert(candidates.end(), scanned.begin(), scanned.end());
    std::stable_sort(candidates.begin(), candidates.end(), offset_less);
    // At one offset the first stays: the container's declared length beats the scan.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const PreviewCandidate& a, const PreviewCandidate& b) { return a.offset == b.offset; }),
                     candidates.end());
  }
  // Restores size order after the merge by offset. Both callers take the last element as the
  // largest preview.
  std::stable_sort(candidates.begin(), candidates.end(), size_less);
  return candidates;
}

quillmar::Result<decode::DecodedImage> decode_candidate(const std::string& path, const PreviewCandidate& candidate,
                                                        decode::DecodeMode mode, std::uint32_t size,
                                                        bool is_largest) {
  auto file = platform::ReadFile::open(path);
  if (!file) return quillmar::failure(io_failure(file.error()));
  auto length = file->size();
  if (!length) return quillmar::failure(io_failure(length.error()));
  // The file is opened anew and may have shrunk since the search; without this test the
  // subtraction would wrap.
  const std::uint64_t available = *length > candidate.offset ? *length - candidate.offset : 0;
  const std::uint64_t n = candidate.length ? std::min(*candidate.length, available) : available;
  if (n > std::numeric_limits<std::size_t>::max() / 2) return quillmar::failure("The preview is too large to read");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  auto count = file->read_at(candidate.offset, std::as_writable_bytes(std::span(bytes)));
  if (!count) return quillmar::failure(io_failure(count.error()));
  if (*count != n) return quillmar::failure("The file ended inside the preview");

  auto jpeg = platform::jpeg::decode(bytes, std::nullopt, decode::codec_allocation_limit);
  if (!jpeg) return quillmar::failure(jpeg.error());
  pixels::Picture picture{std::move(jpeg->rgba), jpeg->width, jpeg->height};
  bool resized = false;
  // Scaled before the turn, so fewer pixels are moved. The box is square, so the result fits it
  // either way round.
  if (mode == decode::DecodeMode::Thumbnail && std::max(picture.width, picture.height) > size) {
    const auto [width, height] = pixels::fit_sides(picture.width, picture.height, size);
    picture = pixels::resize_area(picture, width, height);
    resized = true;
  }
  picture = pixels::orient(std::move(picture), exif::orientation(path));
  // A preview that is not the file's largest is marked reduced even when it was not scaled, in
  // View mode too.
  return decode::DecodedImage{std::move(picture.rgba), picture.width, picture.height, resized || !is_largest};
}

quillmar::Result<decode::DecodedImage> decode_embedded_preview(const std::string& path, decode::DecodeMode mode,
                                                               std::uint32_t size) {
  const std::vector<PreviewCandidate> candidates = find_preview_candidates(path);
  if (candidates.empty()) return quillmar::failure(fmt::format("No embedded preview in {}", catalog::display_text(path)));
  std::size_t start = candidates.size() - 1;
  if (mode == decode::DecodeMode::Thumbnail) {
    // The list ascends by longer side, so the first match is the smallest preview that needs no
    // enlarging. When none reaches the size, start stays on the largest.
    const auto reaching = std::find_if(candidates.begin(), candidates.end(),
                                       [size](const PreviewCandidate& c) { return longer_side(c) >= size; });
    if (reaching != candidates.end()) start = static_cast<std::size_t>(reaching - candidates.begin());
  }
  std::vector<std::size_t> order;
  // From the start upwards, then downwards from just below it. With longer sides 160, 1620 and
  // 6000, size 512 tries 1620, 6000, 160; View tries 6000, 1620, 160.
  for (std::size_t i = start; i < candidates.size(); ++i) order.push_back(i);
  for (std::size_t i = start; i-- > 0;) order.push_back(i);

  std::string last_failure;
  for (const std::size_t i : order) {
    auto decoded = decode_candidate(path, candidates[i], mode, size, candidates[i] == candidates.back());
    if (decoded) return decoded;
    // Only the failure of the last candidate tried reaches the caller; the earlier ones are
    // overwritten.
    last_failure = std::move(decoded.error());
  }
  return quillmar::failure(fmt::format("Cannot decode the preview of {}: {}", catalog::display_text(path), last_failure));
}

std::optional<float> probe_preview_size(const std::string& path) {
  const std::vector<PreviewCandidate> candidates = find_preview_candidates(path);
  if (candidates.empty()) return std::nullopt;
  // Neither side can be 0 here, because read_jpeg_dimensions rejects such candidates, so both
  // divisions below are defined.
  const auto width = static_cast<float>(candidates.back().width);
  const auto height = static_cast<float>(candidates.back().height);
  return pixels::swaps_sides(exif::orientation(path)) ? height / width : width / height;
}

}  // namespace embedded
