// The thumbnail disk cache: entry names, validated reads and the capped store.
#include "app/thumbnail_cache.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/crypto.h"
#include <span>
#include <vector>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/process.h"

namespace thumbnail_cache {
namespace {

constexpr std::uint64_t unix_epoch_ticks = 116444736000000000ULL;
constexpr std::uint64_t ticks_per_second = 10000000ULL;
constexpr std::size_t name_length = 69;
constexpr std::string_view entry_extension = ".rgba";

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

std::optional<std::string> sha256_hex(const std::vector<std::uint8_t>& data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  quillmar::init_crypto_without_exit_cleanup();
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only names of the entry form count: 64 hex digits and ".rgba".
bool is_entry_name(std::string_view name) {
  return name.size() == name_length && name.ends_with(entry_extension) &&
         std::all_of(name.begin(), name.begin() + 64, is_hex);
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A valid entry or nothing: sides 1..size, at most 64 MiB, exactly the right length.
std::optional<decode::DecodedImage> read_entry(const std::string& entry, std::uint32_t size) {
  auto file = platform::ReadFile::open(entry);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, 8> header{};
  auto count = file->read_at(0, std::as_writable_bytes(std::span(header)));
  if (!count || *count != header.size()) return std::nullopt;
  const std::uint32_t width = le32(header.data());
  const std::uint32_t height = le32(header.data() + 4);
  if (width < 1 || width > size || height < 1 || height > size) return std::nullopt;
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
  if (pixel_bytes > largest_entry_pixels_bytes) return std::nullopt;
  auto length = file->size();
  if (!length || *length != pixel_bytes + 8) return std::nullopt;
  decode::DecodedImage image{std::vector<std::uint8_t>(static_cast<std::size_t>(pixel_bytes)), width, height, true};
  count = file->read_at(8, std::as_writable_bytes(std::span(image.rgba)));
  if (!count || *count != pixel_bytes) return std::nullopt;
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

}  // namespace

ThumbnailCache::ThumbnailCache(std::string folder, std::uint64_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {}

std::uint64_t ThumbnailCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return index_.total_bytes;
}

std::optional<std::string> ThumbnailCache::entry_path(const std::string& path, std::uint32_t size) const {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::nullopt;
  auto metadata = platform::file_metadata(*canonical);
  if (!metadata || metadata->last_write_ticks < unix_epoch_ticks) return std::nullopt;
  const std::uint64_t since_epoch = metadata->last_write_ticks - unix_epoch_ticks;
  const Wide written = nanoseconds(since_epoch / ticks_per_second, (since_epoch % ticks_per_second) * 100);
  std::vector<std::uint8_t> key(canonical->begin(), canonical->end());
  append_le(key, metadata->size, 8);
  append_le(key, written.low, 8);
  append_le(key, written.high, 8);
  append_le(key, size, 4);
  auto hex = sha256_hex(key);
  if (!hex) return std::nullopt;
  return folder_ + "/" + *hex + std::string(entry_extension);
}

quillmar::Result<decode::DecodedImage> ThumbnailCache::load_or_decode(const std::string& path, std::uint32_t size) {
  if (size == 0) return decode::decode_image(path, decode::DecodeMode::View, 0);
  const std::optional<std::string> entry = entry_path(path, size);
  if (entry) {
    if (auto cached = read_entry(*entry, size)) return std::move(*cached);
  }
  auto decoded = decode::decode_image(path, decode::DecodeMode::Thumbnail, size);
  if (!decoded) return decoded;
  if (after_decode_for_test_) after_decode_for_test_(path);
  // A photo that changed while it was decoded may not match the picture: store nothing.
  if (entry && entry_path(path, size) == entry) store(*entry, *decoded);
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
    if (item.kind != platform::EntryKind::file || !is_entry_name(item.name)) continue;
    const std::string path = folder_ + "/" + item.name;
    auto metadata = platform::file_metadata(path);
    if (!metadata || metadata->kind != platform::FileKind::file) continue;
    listed.entries[path] = {metadata->last_write_ticks, metadata->size};
    listed.total_bytes += metadata->size;
  }
  listed.loaded = true;
  index_ = std::move(listed);
  return true;
}

void ThumbnailCache::store(const std::string& entry, const decode::DecodedImage& image) {
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4 + 8;
  if (bytes > capacity_) return;
  std::lock_guard lock(mutex_);
  if (!platform::create_folders(folder_)) return;
  if (!load_index()) return;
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
  const std::uint64_t stamp = metadata ? metadata->last_write_ticks : now_if_time_error(metadata.error());
  index_.entries[entry] = {stamp, bytes};
  index_.total_bytes += bytes;
}

std::expected<void, platform::OsError> write_cache_file(const std::string& temporary_stem,
                                                        const decode::DecodedImage& picture,
                                                        const std::string& entry) {
  std::vector<std::byte> bytes(8 + picture.rgba.size());
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>(picture.width >> (8 * i));
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::byte>(picture.height >> (8 * i));
  }
  std::memcpy(bytes.data() + 8, picture.rgba.data(), picture.rgba.size());
  // The platform's write and rename flush the entry before it takes its name, so a crash
  // or a power cut never leaves a torn file under an entry name. The file is new, so a
  // link planted at a temporary name is never written through.
  auto written = platform::write_fresh_file(temporary_stem, ".tmp", bytes);
  if (!written) return std::unexpected(written.error());
  auto renamed = platform::rename_replace(*written, entry);
  if (!renamed) (void)platform::remove_file(*written);
  return renamed;
}

std::uint64_t now_if_time_error(platform::OsError) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(since_epoch);
  return unix_epoch_ticks + static_cast<std::uint64_t>(std::max<std::int64_t>(ticks.count(), 0));
}

}  // namespace thumbnail_cache
