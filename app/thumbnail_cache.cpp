// The thumbnail disk cache: entry names, validated reads and the capped store.
#include "app/thumbnail_cache.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <openssl/evp.h>
#include <span>
#include <string_view>
#include <vector>

#include "app/crypto.h"
#include "app/file_version.h"
#include "app/leftover_temporaries.h"

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace thumbnail_cache {
namespace {

constexpr std::size_t name_length = 69;
constexpr std::size_t digest_bytes = 32;
constexpr std::string_view entry_extension = ".rgba";
constexpr std::string_view temporary_extension = ".tmp";

using Digest = std::array<std::uint8_t, digest_bytes>;

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An unsigned 128-bit number as two halves (ISO C++ has no such type).
struct Wide {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

Wide add(Wide a, std::uint64_t b) {
  const std::uint64_t low = a.low + b;
  return {low, a.high + (low < a.low ? 1 : 0)};
}

// seconds × 10^9 + extra, exactly.
Wide nanoseconds(std::uint64_t seconds, std::uint64_t extra) {
  constexpr std::uint64_t billion = 1000000000ULL;
  const std::uint64_t upper = (seconds >> 32) * billion;  // < 2^62
  const std::uint64_t lower = (seconds & 0xFFFFFFFFULL) * billion;  // < 2^62
  Wide total{upper << 32, upper >> 32};
  total = add(total, lower);
  return add(total, extra);
}

std::optional<Digest> sha256(const std::vector<std::uint8_t>& data) {
  Digest digest{};
  unsigned int length = 0;
  quillmar::init_crypto_without_exit_cleanup();
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

std::string hex(const Digest& digest) {
  std::string text;
  for (std::uint8_t byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Only names of the entry form count: 64 hex digits and ".rgba".
bool is_entry_name(std::string_view name) {
  return name.size() == name_length && name.ends_with(entry_extension) &&
         std::all_of(name.begin(), name.begin() + 64, is_hex);
}

// The digest an entry's file name spells; nothing for a name of another form.
std::optional<Digest> digest_of_entry(std::string_view entry) {
  const std::string_view name = platform::name_of(entry);
  if (!is_entry_name(name)) return std::nullopt;
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(hex_value(name[2 * i]) << 4 | hex_value(name[2 * i + 1]));
  return digest;
}

// The writer's process id in a temporary name of the store's own form: 64 hex digits, then
// the writer's id (leftover_temporaries.h). Nothing for any other name.
std::optional<unsigned> temporary_writer(std::string_view name) {
  if (name.size() < 64 || !std::all_of(name.begin(), name.begin() + 64, is_hex)) return std::nullopt;
  return leftovers::temporary_writer(name, name.substr(0, 64));
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32;
}

// FNV-1a, 64-bit, over little-endian words of 8 bytes, in four lanes so that the
// multiplies overlap: cheap next to reading the entry. Lane one takes the entry's first 40
// bytes (sides and digest); then each 32 bytes of pixels give a word to every lane, the
// words after the last 32 go to lane one (a short last word padded with zeros), and the
// lanes are folded in order. A damaged word always changes the result: every step is a
// bijection of its lane's state, and so is the fold of each lane.
std::uint64_t entry_checksum(std::span<const std::uint8_t> head, std::span<const std::uint8_t> pixels) {
  constexpr std::uint64_t basis = 14695981039346656037ULL;
  constexpr std::uint64_t prime = 1099511628211ULL;
  std::uint64_t one = basis, two = basis ^ 1, three = basis ^ 2, four = basis ^ 3;
  for (std::size_t i = 0; i < 40; i += 8) one = (one ^ le64(head.data() + i)) * prime;
  const std::uint8_t* p = pixels.data();
  std::size_t i = 0;
  for (; i + 32 <= pixels.size(); i += 32) {
    one = (one ^ le64(p + i)) * prime;
    two = (two ^ le64(p + i + 8)) * prime;
    three = (three ^ le64(p + i + 16)) * prime;
    four = (four ^ le64(p + i + 24)) * prime;
  }
  for (; i + 8 <= pixels.size(); i += 8) one = (one ^ le64(p + i)) * prime;
  if (i < pixels.size()) {
    std::array<std::uint8_t, 8> last{};
    std::memcpy(last.data(), p + i, pixels.size() - i);
    one = (one ^ le64(last.data())) * prime;
  }
  return (((one ^ two) * prime ^ three) * prime ^ four) * prime;
}

// The whole picture of the entry named by `digest`, or nothing: sides 1..size, at most
// 64 MiB, exactly the right length, the digest it carries and its checksum matching.
std::optional<decode::DecodedImage> read_entry(const std::string& entry, const Digest& digest, std::uint32_t size) {
  auto file = platform::ReadFile::open(entry);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, entry_header_bytes> header{};
  auto count = file->read_at(0, std::as_writable_bytes(std::span(header)));
  if (!count || *count != header.size()) return std::nullopt;
  const std::uint32_t width = le32(header.data());
  const std::uint32_t height = le32(header.data() + 4);
  if (width < 1 || width > size || height < 1 || height > size) return std::nullopt;
  // Sides of 2^31 make 2^64 bytes: the pixel count is bounded before it is multiplied by 4.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > largest_entry_pixels_bytes / 4) return std::nullopt;
  const std::uint64_t pixel_bytes = pixels * 4;
  auto length = file->size();
  if (!length || *length != pixel_bytes + entry_header_bytes) return std::nullopt;
  if (!std::equal(digest.begin(), digest.end(), header.begin() + 8)) return std::nullopt;
  decode::DecodedImage image{std::vector<std::uint8_t>(static_cast<std::size_t>(pixel_bytes)), width, height, true};
  count = file->read_at(entry_header_bytes, std::as_writable_bytes(std::span(image.rgba)));
  if (!count || *count != pixel_bytes) return std::nullopt;
  if (entry_checksum(header, image.rgba) != le64(header.data() + 40)) return std::nullopt;
  return image;
}

// Removes an indexed file; false when it could not be removed and is still there.
bool remove_entry_file(const std::string& path) {
  if (platform::remove_file(path)) return true;
  return !platform::file_metadata(path).has_value();
}

void forget(CacheIndex& index, std::map<std::string, CacheEntry, PathLess>::iterator at) {
  index.total_bytes -= std::min(index.total_bytes, at->second.bytes);
  index.entries.erase(at);
}

struct EntryName {
  std::string path;
  Digest digest;
};

// The key: the canonical path, the photo file's version and the asked size.
std::optional<EntryName> entry_name(const std::string& folder, const std::string& path, std::uint32_t size) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::nullopt;
  const std::optional<catalog::FileVersion> version = catalog::file_version(*canonical);
  if (!version || version->modified.seconds < 0 || version->changed.seconds < 0) return std::nullopt;
  const Wide written = nanoseconds(static_cast<std::uint64_t>(version->modified.seconds), version->modified.nanoseconds);
  const Wide changed = nanoseconds(static_cast<std::uint64_t>(version->changed.seconds), version->changed.nanoseconds);
  std::vector<std::uint8_t> key(canonical->begin(), canonical->end());
  append_le(key, version->bytes, 8);
  append_le(key, written.low, 8);
  append_le(key, written.high, 8);
  append_le(key, changed.low, 8);
  append_le(key, changed.high, 8);
  append_le(key, size, 4);
  auto digest = sha256(key);
  if (!digest) return std::nullopt;
  return EntryName{platform::join_path(folder, hex(*digest) + std::string(entry_extension)), *digest};
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::string folder, std::uint64_t capacity, std::vector<std::string> retired_folders)
    : folder_(std::move(folder)), capacity_(capacity), retired_folders_(std::move(retired_folders)) {}

std::uint64_t ThumbnailCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return index_.total_bytes;
}

std::optional<std::string> ThumbnailCache::entry_path(const std::string& path, std::uint32_t size) const {
  auto name = entry_name(folder_, path, size);
  if (!name) return std::nullopt;
  return std::move(name->path);
}

quillmar::Result<decode::DecodedImage> ThumbnailCache::load_or_decode(const std::string& path, std::uint32_t size) {
  if (size == 0) return decode::decode_image(path, decode::DecodeMode::View, 0);
  const std::optional<EntryName> entry = entry_name(folder_, path, size);
  if (entry) {
    if (auto cached = read_entry(entry->path, entry->digest, size)) return std::move(*cached);
  }
  auto decoded = decode::decode_image(path, decode::DecodeMode::Thumbnail, size);
  if (!decoded) return decoded;
  if (after_decode_for_test_) after_decode_for_test_(path);
  // A photo that changed while it was decoded may not match the picture: store nothing.
  if (entry && entry_path(path, size) == entry->path) store(entry->path, *decoded);
  return decoded;
}

bool ThumbnailCache::load_index() {
  if (index_.loaded) return true;
  auto listing = platform::DirectoryListing::open(folder_);
  if (!listing) return false;
  CacheIndex listed;
  for (;;) {
    auto next = listing->next();
    // A listing error is not one bad entry: asked again, the listing may give it for good,
    // and an index cut short would forget files that take space. It fails the listing.
    if (!next) return false;
    if (!*next) break;
    const platform::DirectoryEntry& item = **next;
    if (item.kind != platform::EntryKind::file) continue;
    const std::string path = platform::join_path(folder_, item.name);
    // A crash between a write and its rename leaves a temporary file that no later store
    // would ever replace or count: it goes once its writer cannot still be writing it.
    if (auto writer = temporary_writer(item.name)) leftovers::remove_if_leftover(path, *writer);
    if (!is_entry_name(item.name)) continue;
    auto metadata = platform::file_metadata(path);
    if (!metadata || metadata->kind != platform::FileKind::file) continue;
    listed.entries[path] = {platform::filetime_ticks(metadata->last_write), metadata->size};
    listed.total_bytes += metadata->size;
  }
  listed.loaded = true;
  index_ = std::move(listed);
  return true;
}

void ThumbnailCache::clear_retired_folders() {
  if (retired_cleared_) return;
  retired_cleared_ = true;
  for (const std::string& retired : retired_folders_) {
    auto listing = platform::DirectoryListing::open(retired);
    if (!listing) continue;
    // Only the cache's own files go, so a folder that holds anything else stays.
    for (auto next = listing->next(); next && *next; next = listing->next()) {
      const platform::DirectoryEntry& item = **next;
      if (item.kind != platform::EntryKind::file) continue;
      const std::string path = platform::join_path(retired, item.name);
      if (is_entry_name(item.name)) {
        (void)platform::remove_file(path);
      } else if (auto writer = temporary_writer(item.name)) {
        leftovers::remove_if_leftover(path, *writer);
      }
    }
    (void)platform::remove_empty_folder(retired);
  }
}

void ThumbnailCache::store(const std::string& entry, const decode::DecodedImage& image) {
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4 + entry_header_bytes;
  if (bytes > capacity_) return;
  std::lock_guard lock(mutex_);
  if (!platform::create_folders(folder_)) return;
  if (!load_index()) return;
  clear_retired_folders();
  if (auto same = index_.entries.find(entry); same != index_.entries.end()) {
    if (!remove_entry_file(entry)) return;
    forget(index_, same);
  }
  while (index_.total_bytes + bytes > capacity_) {
    if (index_.entries.empty()) return;
    // Oldest written first; the map's path order breaks ties.
    auto oldest = std::min_element(index_.entries.begin(), index_.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
    if (!remove_entry_file(oldest->first)) return;
    forget(index_, oldest);
  }
  const std::string temporary_stem =
      entry.substr(0, entry.size() - entry_extension.size()) + fmt::format(".{}", platform::process_id());
  if (!write_cache_file(temporary_stem, image, entry)) return;
  auto metadata = platform::file_metadata(entry);
  const std::uint64_t stamp = metadata ? platform::filetime_ticks(metadata->last_write) : now_if_time_error(metadata.error());
  index_.entries[entry] = {stamp, bytes};
  index_.total_bytes += bytes;
}

std::expected<void, platform::OsError> write_cache_file(const std::string& temporary_stem,
                                                        const decode::DecodedImage& picture,
                                                        const std::string& entry) {
  const std::optional<Digest> digest = digest_of_entry(entry);
  if (!digest) return std::unexpected(platform::OsError{EINVAL});
  std::vector<std::uint8_t> bytes(entry_header_bytes + picture.rgba.size());
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(picture.width >> (8 * i));
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(picture.height >> (8 * i));
  }
  std::copy(digest->begin(), digest->end(), bytes.begin() + 8);
  const std::uint64_t checksum = entry_checksum(bytes, picture.rgba);
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(40 + i)] = static_cast<std::uint8_t>(checksum >> (8 * i));
  std::copy(picture.rgba.begin(), picture.rgba.end(), bytes.begin() + entry_header_bytes);
  // The platform's write and rename flush the entry before it takes its name, so a crash
  // or a power cut never leaves a torn file under an entry name. The file is new, so a
  // link planted at a temporary name is never written through.
  auto written =
      platform::write_fresh_file(temporary_stem, std::string(temporary_extension), std::as_bytes(std::span(bytes)));
  if (!written) return std::unexpected(written.error());
  auto renamed = platform::rename_replace(*written, entry);
  if (!renamed) (void)platform::remove_file(*written);
  return renamed;
}

std::uint64_t now_if_time_error(platform::OsError) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(since_epoch);
  return platform::filetime_ticks_at_1970 + static_cast<std::uint64_t>(std::max<std::int64_t>(ticks.count(), 0));
}

}  // namespace thumbnail_cache
