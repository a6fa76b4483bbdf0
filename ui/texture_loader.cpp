// The texture loader threads: take the best live request, make its picture by the route of its
// size, send it to the GUI thread and ask for a frame.
//
// Threads: run_loader is the body of each of the four loader threads. LoaderShared::mutex is
// held only while requests are popped and their tokens checked (take_next_request); decoding,
// the disk cache and the send happen without it. The ThumbnailCache locks for itself.
#include "ui/textures.h"

#include "app/catalog.h"
#include "app/file_version.h"
#include "app/shell_thumbnail.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

namespace textures {
namespace {

// A GIF shown as an animation at its own size, and at a tier size.
constexpr std::uint64_t native_animation_budget = 67108864;  // 64 MiB
constexpr std::uint64_t tier_animation_budget = 16777216;    // 16 MiB

// Waits for the best request whose token is still the newest for its key; nothing once the
// queue is empty with `shutdown` set. Replaced and withdrawn requests are dropped here, before
// any file is opened.
std::optional<LoadRequest> take_next_request(LoaderShared& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    while (auto request = pop_request(shared)) {
      const auto latest = shared.latest.find(request->key.view());
      if (latest == shared.latest.end() || latest->second != request->token()) continue;
      shared.latest.erase(latest);
      return request;
    }
    if (shared.shutdown) return std::nullopt;
    shared.wake.wait(lock);
  }
}

LoadedPayload from_decode(quillmar::Result<decode::DecodedImage> decoded) {
  if (!decoded) return FailedPayload{std::move(decoded.error())};
  return ImagePayload{std::move(*decoded)};
}

AnimationPayload to_payload(animation::DecodedAnimation decoded) {
  AnimationPayload payload;
  payload.frames.reserve(decoded.frames.size());
  for (auto& pixels : decoded.frames) {
    payload.bytes += pixels.size();
    payload.frames.push_back(
        toolkit::Image{static_cast<int>(decoded.width), static_cast<int>(decoded.height), std::move(pixels)});
  }
  payload.timeline = std::move(decoded.timeline);
  payload.canvas_width = decoded.canvas_width;
  payload.canvas_height = decoded.canvas_height;
  return payload;
}

// The animation of a GIF of two or more frames; nothing for anything else, and nothing when it
// cannot be shown as one (its message is dropped: the still route shows the first frame).
std::optional<AnimationPayload> try_animation(const TextureKey& key, decode::DecodeMode mode, std::uint64_t budget) {
  auto decoded = animation::load_gif_animation(key.path, mode, key.size, budget);
  if (!decoded || !*decoded) return std::nullopt;
  return to_payload(std::move(**decoded));
}

// The route's own failures are results; anything else thrown must not end the loader.
LoadedPayload produce_guarded(const LoadRoute& route, const TextureKey& key) {
  try {
    return route(key);
  } catch (const std::exception& error) {
    return FailedPayload{fmt::format("Cannot load {}: {}", catalog::display_text(key.path), error.what())};
  }
}

}  // namespace

LoadedPayload produce_payload(thumbnail_cache::ThumbnailCache& cache, const TextureKey& key) {
  if (key.size == thumbnail_size) {
    constexpr std::uint32_t cached_only =
        shell_thumbnail::bigger_size_ok | shell_thumbnail::thumbnail_only | shell_thumbnail::in_cache_only;
    constexpr std::uint32_t may_make_one = shell_thumbnail::bigger_size_ok | shell_thumbnail::thumbnail_only;
    // A system thumbnail is sent as it is and never written into the disk cache.
    if (auto shell = shell_thumbnail::load_shell_thumbnail(key.path, thumbnail_size, cached_only)) {
      return ImagePayload{std::move(*shell)};
    }
    if (auto shell = shell_thumbnail::load_shell_thumbnail(key.path, thumbnail_size, may_make_one)) {
      return ImagePayload{std::move(*shell)};
    }
    return from_decode(cache.load_or_decode(key.path, thumbnail_size));
  }
  const bool native = key.size == native_size;
  const auto mode = native ? decode::DecodeMode::View : decode::DecodeMode::Thumbnail;
  if (auto animated = try_animation(key, mode, native ? native_animation_budget : tier_animation_budget)) {
    return std::move(*animated);
  }
  return from_decode(cache.load_or_decode(key.path, key.size));
}

void run_loader(ResultSender results, std::shared_ptr<LoaderShared> shared, toolkit::RedrawRequester redraw,
                const LoadRoute& route) {
  for (;;) {
    auto request = take_next_request(*shared);
    if (!request) return;
    // Read before the file, so that bytes written during the decode make a version newer than
    // this one, and the picture is made again once the photo list has read that.
    ListedVersion version = request->listed ? request->listed : catalog::file_version(request->key.path);
    LoadedPayload payload = produce_guarded(route, request->key);
    // Blocks while 8 results wait; fails once the texture cache is gone.
    if (results.send(LoadResult{std::move(request->key), std::move(payload), request->generation, version})) return;
    redraw.request_redraw();
  }
}

void loader_worker_main(ResultSender results, std::shared_ptr<LoaderShared> shared,
                        std::shared_ptr<thumbnail_cache::ThumbnailCache> cache, toolkit::RedrawRequester redraw) {
  const LoadRoute route = [&cache](const TextureKey& key) { return produce_payload(*cache, key); };
  run_loader(std::move(results), std::move(shared), std::move(redraw), route);
}

quillmar::Result<void> start_loader_threads(ResultSender results, std::shared_ptr<LoaderShared> shared,
                                            std::shared_ptr<thumbnail_cache::ThumbnailCache> cache,
                                            toolkit::RedrawRequester redraw) {
  for (std::size_t i = 0; i < loader_thread_count; ++i) {
    try {
      std::thread(loader_worker_main, results, shared, cache, redraw).detach();
    } catch (const std::system_error&) {
      return quillmar::failure("failed to spawn thread");
    }
  }
  return {};
}

}  // namespace textures
