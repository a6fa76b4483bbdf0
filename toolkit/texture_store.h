#pragma once
// The host's side of textures: creation, the pool of released textures, deletion.
//
// Threads: create, begin_frame and shutdown run on the GUI thread and are the only callers of the
// backend. release runs on whichever thread drops the last handle. `mutex_` guards released_,
// pool_, stats_ and open_; backend_ is touched on the GUI thread only.
#include "platform/result.h"
#include "toolkit/texture.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace toolkit {

// What a renderer does with textures: OpenGL in the window, fake names in the NullHost.
class TextureBackend {
 public:
  virtual ~TextureBackend() = default;
  virtual std::uint64_t create(int width, int height, const std::uint8_t* rgba, TextureFilter filter) = 0;
  // `id` was made with the same sides and filter.
  virtual void refill(std::uint64_t id, int width, int height, const std::uint8_t* rgba, TextureFilter filter) = 0;
  virtual void destroy(std::uint64_t id) = 0;
  virtual int max_side() const = 0;
};

class TextureStore : public std::enable_shared_from_this<TextureStore> {
 public:
  // Allocating a large texture costs far more than refilling one, so a few released textures are
  // kept by size and filter. Bounded so the pool never holds much memory for long.
  static constexpr std::size_t pool_capacity = 8;
  static constexpr std::uint64_t pool_byte_capacity = 128ull << 20;

  explicit TextureStore(std::unique_ptr<TextureBackend> backend) : backend_(std::move(backend)) {}

  quillmar::Result<TextureHandle> create(std::string name, int width, int height, std::span<const std::uint8_t> rgba,
                                         TextureFilter filter);
  void release(std::uint64_t id, int width, int height, TextureFilter filter);
  // Moves the textures released since the last call into the pool and trims it.
  void begin_frame();
  // Deletes every pooled and released texture; later releases are only counted.
  void shutdown();
  TextureStats stats() const;

 private:
  struct Released {
    std::uint64_t id;
    int width;
    int height;
    TextureFilter filter;
  };
  static std::uint64_t byte_size(const Released& texture);

  std::unique_ptr<TextureBackend> backend_;
  mutable std::mutex mutex_;
  std::vector<Released> released_;
  std::deque<Released> pool_;  // oldest first
  TextureStats stats_;
  bool open_ = true;
};

}  // namespace toolkit
