// Texture creation with a small pool of released textures, reused by size.
#include "toolkit/texture_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

namespace toolkit {

// Creates textures and recycles released ones. Dropping the last handle runs the Texture
// destructor, which queues the id in released_; the next begin_frame moves it to pool_, where
// create may take it for a refill or trimming may destroy it. The delay keeps a texture intact for
// the frame that drew it. Bookkeeping happens under the mutex and the backend's create, refill and
// destroy calls outside it, so a thread dropping a handle does not wait for them.
Texture::Texture(std::shared_ptr<TextureStore> store, std::uint64_t id, int width, int height, TextureFilter filter,
                 std::string name)
    : store_(std::move(store)), id_(id), width_(width), height_(height), filter_(filter), name_(std::move(name)) {}

Texture::~Texture() { store_->release(id_, width_, height_, filter_); }

std::uint64_t TextureStore::byte_size(const Released& texture) {
  // Widened before multiplying, so large sides do not overflow int. Counts the full picture only,
  // at 4 bytes a pixel.
  return static_cast<std::uint64_t>(texture.width) * static_cast<std::uint64_t>(texture.height) * 4;
}

quillmar::Result<TextureHandle> TextureStore::create(std::string name, int width, int height,
                                                     std::span<const std::uint8_t> rgba, TextureFilter filter) {
  assert(width > 0 && height > 0 && "texture without pixels");
  assert(rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 &&
         "RGBA buffer does not match the texture size");
  const int max_side = backend_->max_side();
  if (width > max_side || height > max_side) {
    return quillmar::failure(
        fmt::format("Texture of {} x {} pixels exceeds the GPU limit of {} pixels a side", width, height, max_side));
  }
  std::optional<std::uint64_t> reused;
  {
    std::lock_guard lock(mutex_);
    auto same_size = std::find_if(pool_.begin(), pool_.end(), [&](const Released& texture) {
      // The filter must match too, as refill relies on an id made with the same sides and filter.
      return texture.width == width && texture.height == height && texture.filter == filter;
    });
    if (same_size != pool_.end()) {
      reused = same_size->id;
      pool_.erase(same_size);
      ++stats_.reused;
    } else {
      ++stats_.created;
    }
    ++stats_.live;
  }
  std::uint64_t id = 0;
  if (reused) {
    id = *reused;
    backend_->refill(id, width, height, rgba.data(), filter);
  } else {
    id = backend_->create(width, height, rgba.data(), filter);
  }
  return std::make_shared<const Texture>(shared_from_this(), id, width, height, filter, std::move(name));
}

void TextureStore::release(std::uint64_t id, int width, int height, TextureFilter filter) {
  std::lock_guard lock(mutex_);
  // Counted down even after shutdown, so that live stays right for handles that outlast the host.
  --stats_.live;
  // After shutdown the GL context is gone and its textures with it.
  if (!open_) return;
  released_.push_back({id, width, height, filter});
}

void TextureStore::begin_frame() {
  std::vector<Released> doomed;
  {
    std::lock_guard lock(mutex_);
    // The pool grows only here, so with nothing released it is still within its limits.
    if (released_.empty()) return;
    pool_.insert(pool_.end(), released_.begin(), released_.end());
    released_.clear();
    std::uint64_t pool_bytes = 0;
    for (const Released& texture : pool_) pool_bytes += byte_size(texture);
    // Drops the oldest until both limits hold. Two 4096 x 4096 textures fill the 128 MiB exactly
    // and stay; a third pushes out the first. A single texture above the limit is not kept at all.
    while (!pool_.empty() && (pool_.size() > pool_capacity || pool_bytes > pool_byte_capacity)) {
      pool_bytes -= byte_size(pool_.front());
      doomed.push_back(pool_.front());
      pool_.pop_front();
    }
    stats_.destroyed += doomed.size();
  }
  for (const Released& texture : doomed) backend_->destroy(texture.id);
}

void TextureStore::shutdown() {
  std::vector<Released> doomed;
  {
    std::lock_guard lock(mutex_);
    doomed.assign(pool_.begin(), pool_.end());
    doomed.insert(doomed.end(), released_.begin(), released_.end());
    pool_.clear();
    released_.clear();
    stats_.destroyed += doomed.size();
    // Set under the same lock that empties the lists, so no release can queue an id afterwards.
    // Textures still held are not destroyed here.
    open_ = false;
  }
  for (const Released& texture : doomed) backend_->destroy(texture.id);
}

TextureStats TextureStore::stats() const {
  std::lock_guard lock(mutex_);
  TextureStats stats = stats_;
  // Textures released since the last begin_frame are in neither live nor pooled.
  stats.pooled = pool_.size();
  return stats;
}

}  // namespace toolkit
