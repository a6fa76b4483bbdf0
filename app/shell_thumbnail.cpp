// Reading the freedesktop thumbnail cache.
#include "app/shell_thumbnail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>

#include "app/crypto.h"
#include <spng.h>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace shell_thumbnail {
namespace {

// Finds a ready-made thumbnail by working out the name the desktop would have filed it under, and
// accepts it only after checking it. load_shell_thumbnail turns the path into a file URI and the
// URI's MD5 into a PNG name, then tries that name in the size folders, in an order fixed by the
// request. read_thumbnail vets and decodes each candidate; a rejected one just sends the search on
// to the next folder. Calls share no changing state here, and failures come back as an empty
// optional.
constexpr std::uint32_t largest_side = 4096;
// Equal to 4096 × 4096 × 4, so a picture with both sides at the limit still fits as RGBA.
constexpr std::uint64_t largest_bytes = 67108864;
// The largest thumbnail file read: an uncompressed 1024 × 1024 RGBA PNG and its chunks.
constexpr std::uint64_t largest_file = 8 << 20;

struct Folder {
  const char* name;
  std::uint32_t side;
};
// Keep the sides ascending: load_shell_thumbnail walks this forwards for smallest first and
// backwards for largest first.
constexpr std::array<Folder, 4> folders = {{{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// Bytes that stay as they are in a file URI's path; all others are written %XX.
bool kept_in_uri(unsigned char c) {
  const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // strchr also finds the terminating zero of its string, so without the test for 0 a zero byte
  // would count as kept. A literal percent sign is not in the list and becomes %25.
  return alphanumeric || (c != 0 && std::strchr("!$&'()*+,-./:=@_~", c) != nullptr);
}

// The 16 digest bytes become 32 lowercase hex digits, the form the cache's file names take.
std::optional<std::string> md5_hex(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  quillmar::init_crypto_without_exit_cleanup();
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) return std::nullopt;
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

struct SpngCloser {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// The thumbnail when it is a PNG of the file (URI and last-write second) within the limits.
std::optional<decode::DecodedImage> read_thumbnail(const std::string& png_path, const std::string& uri,
                                                   std::uint64_t modified_seconds) {
  // Checked before the read, so a folder or an oversized file is never loaded into memory.
  auto metadata = platform::file_metadata(png_path);
  if (!metadata || metadata->kind != platform::FileKind::file || metadata->size > largest_file) return std::nullopt;
  auto bytes = platform::read_whole_file(png_path);
  if (!bytes) return std::nullopt;
  std::unique_ptr<spng_ctx, SpngCloser> context(spng_ctx_new(0));
  if (!context) return std::nullopt;
  spng_ctx* png = context.get();
  // Compressed text chunks can unpack to far more than the file's own size, so the limits cover a
  // single chunk and all stored chunks together.
  spng_set_chunk_limits(png, largest_file, largest_file);
  // The context keeps pointing into `bytes` rather than copying it, so `bytes` must outlive it;
  // being declared earlier, it is destroyed later.
  if (spng_set_png_buffer(png, bytes->data(), bytes->size()) != 0) return std::nullopt;
  spng_ihdr header{};
  if (spng_get_ihdr(png, &header) != 0) return std::nullopt;
  // The sides are bounded before any pixel memory is allocated, and the product is taken in 64
  // bits so that it cannot wrap.
  if (header.width < 1 || header.width > largest_side || header.height < 1 || header.height > largest_side ||
      std::uint64_t{header.width} * header.height * 4 > largest_bytes) {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  // A null array asks only for the number of texts; the second call fills the vector sized from
  // it. A PNG without texts cannot show which file it belongs to and is refused.
  if (spng_get_text(png, nullptr, &count) != 0 || count == 0) return std::nullopt;
  std::vector<spng_text> texts(count);
  if (spng_get_text(png, texts.data(), &count) != 0) return std::nullopt;
  std::optional<std::string> thumb_uri, thumb_mtime;
  for (const spng_text& text : texts) {
    const std::string value(text.text, text.length);
    if (std::strcmp(text.keyword, "Thumb::URI") == 0) thumb_uri = value;
    if (std::strcmp(text.keyword, "Thumb::MTime") == 0) thumb_mtime = value;
  }
  // A missing text leaves its optional empty, which never equals a string, so both must be
  // present. The time is compared as decimal text: "1700000000.0" does not match 1700000000.
  if (thumb_uri != uri || thumb_mtime != std::to_string(modified_seconds)) return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(png, SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  decode::DecodedImage image{std::vector<std::uint8_t>(size), header.width, header.height, true};
  if (spng_decode_image(png, image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return std::nullopt;
  return image;
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  std::string uri = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept_in_uri(byte)) {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri;
}

std::optional<std::string> thumbnail_folder() {
  // A relative or empty XDG_CACHE_HOME is passed over and HOME is tried instead.
  if (auto cache = platform::environment_variable("XDG_CACHE_HOME"); cache && cache->starts_with('/')) {
    return platform::join_path(*cache, "thumbnails");
  }
  if (auto home = platform::environment_variable("HOME"); home && !home->empty()) {
    return platform::join_path(platform::join_path(*home, ".cache"), "thumbnails");
  }
  return std::nullopt;
}

std::optional<decode::DecodedImage> load_shell_thumbnail(const std::string& path, std::uint32_t size,
                                                         std::uint32_t flags) {
  // Without a thumbnailer to run, only what is already cached can be given.
  if ((flags & in_cache_only) == 0) return std::nullopt;
  const std::uint32_t side = size == 0 ? 1 : std::min(size, largest_side);
  // An absolute path keeps its spelling, links included, because the URI and so the MD5 name
  // depend on every byte of it.
  auto absolute = path.starts_with('/') ? std::expected<std::string, platform::OsError>(path)
                                        : platform::canonical_path(path);
  if (!absolute) return std::nullopt;
  auto metadata = platform::file_metadata(*absolute);
  // The cache stamps a file by its whole seconds since 1970.
  if (!metadata || metadata->last_write.seconds < 0) return std::nullopt;
  const auto modified_seconds = static_cast<std::uint64_t>(metadata->last_write.seconds);
  const auto folder = thumbnail_folder();
  if (!folder) return std::nullopt;
  const std::string uri = file_uri(*absolute);
  const auto name = md5_hex(uri);
  if (!name) return std::nullopt;

  // With larger allowed: the smallest that reaches the size, then the largest below it.
  // Without: the largest that does not exceed it.
  const bool larger_ok = (flags & bigger_size_ok) != 0;
  // For side 300 the order is 512, 1024, 256, 128 with larger allowed, and 256, 128 without. Below
  // 128 without larger it stays empty and nothing is found.
  std::vector<Folder> order;
  if (larger_ok) {
    for (const Folder& f : folders) {
      if (f.side >= side) order.push_back(f);
    }
  }
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    // The strict comparison leaves out the folders already added above, so none is tried twice.
    if (larger_ok ? f->side < side : f->side <= side) order.push_back(*f);
  }
  for (const Folder& f : order) {
    if (auto image = read_thumbnail(platform::join_path(platform::join_path(*folder, f.name), *name + ".png"), uri,
                                    modified_seconds)) {
      return image;
    }
  }
  return std::nullopt;
}

}  // namespace shell_thumbnail
