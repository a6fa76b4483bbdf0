#pragma once
// The display side of pictures: the texture cache that the grid and the viewer ask every frame,
// the queue it shares with the four loader threads, the loaders themselves, the choice of a
// texture size for an area of the screen, and the painting of a texture turned by quarter turns.
//
// Threads:
//   - TextureCache, display_size_tier and paint_texture: the GUI thread only.
//   - loader_worker_main: the body of each of the four loader threads.
//   - LoaderShared: its one mutex guards every field; the GUI thread takes it to queue a request,
//     to start a folder generation, to withdraw unwanted requests once a frame and at teardown;
//     a loader takes it only to pick its next request. Nobody decodes, uploads, sends or takes
//     another lock while holding it.
//   - The result channel (bounded, 8) is the only way back from the loaders to the GUI thread.
#include "app/animation.h"
#include "app/channel.h"
#include "app/decode.h"
#include "app/photo.h"
#include "app/thumbnail_cache.h"
#include "platform/result.h"
#include "toolkit/painter.h"
#include "toolkit/texture.h"
#include "toolkit/toolkit.h"

#include <array>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace textures {

// ---------------------------------------------------------------------------------------------
// Keys, requests and the shared queue

// Texture sizes: 0 is the native resolution, 256 the grid thumbnail, anything else a display
// tier bounding the longer side.
inline constexpr std::uint32_t native_size = 0;
inline constexpr std::uint32_t thumbnail_size = 256;

// A key's path without its own storage, for look-ups that must not allocate.
struct TextureKeyView {
  std::string_view path;
  std::uint32_t size = 0;
};

// Paths compare component by component: '/' and '\\' both separate, repeated separators and
// "." components (other than a leading one) are ignored, components compare by their bytes.
// So "a//b/./c.jpg" and "a\\b\\c.jpg" are the same key. Then by size ascending.
struct TextureKey {
  std::string path;
  std::uint32_t size = 0;

  TextureKeyView view() const { return {path, size}; }
};

std::weak_ordering compare_key_paths(std::string_view a, std::string_view b);
std::weak_ordering operator<=>(const TextureKeyView& a, const TextureKeyView& b);
inline std::weak_ordering operator<=>(const TextureKey& a, const TextureKey& b) { return a.view() <=> b.view(); }
inline std::weak_ordering operator<=>(const TextureKey& a, const TextureKeyView& b) { return a.view() <=> b; }
inline bool operator==(const TextureKey& a, const TextureKey& b) { return (a <=> b) == 0; }
inline bool operator==(const TextureKey& a, const TextureKeyView& b) { return (a <=> b) == 0; }

using KeySet = std::set<TextureKey, std::less<>>;

// Higher is served first: 3 the viewer, 2 a visible tile, 1 prefetch, 0 a visible tile's tier
// while its thumbnail is still missing.
using RequestPriority = std::uint8_t;
inline constexpr RequestPriority priority_viewer = 3;
inline constexpr RequestPriority priority_visible = 2;
inline constexpr RequestPriority priority_prefetch = 1;
inline constexpr RequestPriority priority_tier_before_thumbnail = 0;

struct RequestToken {
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  RequestPriority priority = 0;
  bool operator==(const RequestToken&) const = default;
};

// A photo file's version as the photo list gave it; nothing while the list has not read it.
using ListedVersion = std::optional<catalog::FileVersion>;

struct LoadRequest {
  TextureKey key;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  RequestPriority priority = 0;
  // What the picture is asked for; the loader reads the file's version itself without it.
  ListedVersion listed = {};

  RequestToken token() const { return {generation, sequence, priority}; }
};

// The heap order: true when `a` ranks below `b` (lower priority, or equal priority and newer).
bool ranks_below(const LoadRequest& a, const LoadRequest& b);

// Shared by reference count between the TextureCache and the four loaders. `mutex` guards every
// field below it; idle loaders wait on `wake`.
struct LoaderShared {
  std::mutex mutex;
  std::condition_variable wake;
  // A binary max-heap by ranks_below.
  std::vector<LoadRequest> queue;
  // The folder generation the queue belongs to.
  std::uint64_t generation = 0;
  // Requests pushed during the run; the first gets 1. Never reset.
  std::uint64_t sequence = 0;
  // Per key, the token of the newest request pushed and not yet taken by a loader. A request
  // whose token is not here any more was replaced or withdrawn and is dropped unrun.
  std::map<TextureKey, RequestToken, std::less<>> latest;
  // Set once, when the texture cache goes away.
  bool shutdown = false;
};

// Pushes onto / pops the best from `shared.queue`; the caller holds `shared.mutex`.
void push_request(LoaderShared& shared, LoadRequest request);
std::optional<LoadRequest> pop_request(LoaderShared& shared);

// ---------------------------------------------------------------------------------------------
// Results of the loaders

struct ImagePayload {
  decode::DecodedImage image;
};

// Frames already in the toolkit's texture form (straight RGBA, all of one size).
struct AnimationPayload {
  std::vector<toolkit::Image> frames;
  animation::AnimationTimeline timeline;
  // The GIF's logical screen as stored in the file; the frames are smaller when scaled.
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  // Frames x width x height x 4.
  std::uint64_t bytes = 0;
};

// A message for the user.
struct FailedPayload {
  std::string message;
};

using LoadedPayload = std::variant<ImagePayload, AnimationPayload, FailedPayload>;

struct LoadResult {
  TextureKey key;
  LoadedPayload payload;
  // The generation of the request, so that results of a folder no longer open are dropped.
  std::uint64_t generation = 0;
  // The file version the payload counts as made from: the request's listed one, else the one
  // the loader read before the file; nothing when neither is known.
  ListedVersion version = {};
};

using ResultSender = quillmar::Sender<LoadResult>;
using ResultReceiver = quillmar::Receiver<LoadResult>;

inline constexpr std::size_t result_channel_capacity = 8;
inline constexpr std::size_t loader_thread_count = 4;

// The channel between the loaders and the texture cache.
std::pair<ResultSender, ResultReceiver> make_result_channel();

// ---------------------------------------------------------------------------------------------
// Loader threads

// What a loader does with one request: the real routes by size (produce_payload) or, in tests,
// a stand-in. Runs on a loader thread without any lock held.
using LoadRoute = std::function<LoadedPayload(const TextureKey& key)>;

// The picture for a key by the route its size selects:
//   256: the system thumbnail cache-only, then its second try, then the disk cache;
//   0:   a GIF animation within 64 MiB, else the whole decode;
//   any other: a GIF animation fitted to the size within 16 MiB, else the disk cache.
// A decode failure becomes FailedPayload; an animation failure falls back to the still route.
LoadedPayload produce_payload(thumbnail_cache::ThumbnailCache& cache, const TextureKey& key);

// The body of a loader thread. Takes the best request whose token is still the newest for its
// key, produces its payload (reading the file's version first when the request has none), sends
// it and asks for a redraw; repeats. Returns when the queue is empty with `shutdown` set, or when
// a send fails because the receiving end is gone.
void loader_worker_main(ResultSender results, std::shared_ptr<LoaderShared> shared,
                        std::shared_ptr<thumbnail_cache::ThumbnailCache> cache, toolkit::RedrawRequester redraw);

// loader_worker_main with the payload made by `route`; for tests that need control of it.
void run_loader(ResultSender results, std::shared_ptr<LoaderShared> shared, toolkit::RedrawRequester redraw,
                const LoadRoute& route);

// Starts the four loader threads, detached, each with its own copy of `results` (the caller's
// end is released when this returns, so the channel closes once all four have ended). Fails
// with "failed to spawn thread" when a thread cannot be started; the loaders started before
// keep running.
quillmar::Result<void> start_loader_threads(ResultSender results, std::shared_ptr<LoaderShared> shared,
                                            std::shared_ptr<thumbnail_cache::ThumbnailCache> cache,
                                            toolkit::RedrawRequester redraw);

// ---------------------------------------------------------------------------------------------
// The texture cache

// The GPU side of an animation; shared between the cache and whoever was handed it in a frame.
struct AnimatedTexture {
  std::vector<toolkit::TextureHandle> frames;  // one per entry of timeline.ends_ms
  animation::AnimationTimeline timeline;
  ImVec2 size;         // the GIF's canvas, pixels
  double start = 0.0;  // the toolkit's input time at upload, seconds
};

using AnimatedTextureHandle = std::shared_ptr<const AnimatedTexture>;
// What the look-ups hand out: a still texture or an animation. Holding it keeps it alive.
using FoundTexture = std::variant<toolkit::TextureHandle, AnimatedTextureHandle>;

inline constexpr std::uint64_t default_texture_budget = 268435456;    // 256 MiB
inline constexpr std::uint64_t default_animation_budget = 201326592;  // 192 MiB
// An upload above this ends the frame's intake.
inline constexpr std::uint64_t large_upload_bytes = 8388608;  // 8 MiB
// After the first upload of a frame, intake stops once this much time has passed.
inline constexpr std::chrono::nanoseconds upload_time_limit{3'000'000};

inline constexpr const char* native_unavailable_text = "Native resolution unavailable";
inline constexpr const char* over_display_budget_text = "Image exceeds the display memory budget";

// The monotonic clock that poll measures its time limit with; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Owned by the App; GUI thread only.
class TextureCache {
 public:
  TextureCache(ResultReceiver results, std::shared_ptr<LoaderShared> loader);
  // Sets `shutdown`, empties the shared queue and `latest`, wakes every loader, then releases
  // the textures, the animations and last the receiving end (a loader blocked sending ends).
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  TextureCache(TextureCache&&) = default;
  TextureCache& operator=(TextureCache&&) = delete;

  // Every look-up takes the file's version as the photo list has it (`listed`, nothing when the
  // list has not read it). A picture or failure made from another version of the file is out of
  // date: the look-ups pass over it, and find and request drop it, so that the key is loaded
  // afresh from the file as it is now.

  // The uploaded texture for (path, size), stamping its last use; nothing when not uploaded or
  // out of date. Does not mark the key wanted.
  std::optional<FoundTexture> find(std::string_view path, std::uint32_t size, ListedVersion listed = {});
  // Marks the key wanted and returns its texture; when it is neither uploaded, in flight, failed
  // nor over budget, queues a load at `priority` (the only case that takes the shared mutex).
  std::optional<FoundTexture> request(std::string_view path, std::uint32_t size, RequestPriority priority,
                                      ListedVersion listed = {});
  // The texture at `size`, else the 256 thumbnail, else nothing; asks for both at priority 3.
  std::optional<FoundTexture> viewer_texture(std::string_view path, std::uint32_t size, ListedVersion listed = {});
  // The message of the failed load of exactly (path, size); valid until the cache changes.
  std::optional<std::string_view> failure_text(std::string_view path, std::uint32_t size,
                                               ListedVersion listed = {}) const;
  // A new folder: raises the generation, drops every texture, failure and queued request.
  void reset_for_folder();

  // Once a frame, before clear_wanted: takes in finished loads and uploads them within the time
  // limit (3 ms after the first upload; at once after one upload above 8 MiB), and asks for a
  // frame at once when it stopped early with results still waiting. Still pictures get mipmaps.
  // What the previous frame asked for (`wanted`) is protected from eviction: a picture that fits
  // only by evicting protected ones is not uploaded but marked over budget, except that a grid
  // thumbnail may evict protected pictures of other sizes.
  void poll(toolkit::Context& context);
  void poll(toolkit::Context& context, const MonotonicClock& clock);

  // The gallery frame's bookkeeping: clear_wanted before the grid or viewer is drawn;
  // withdraw_unwanted after, which drops the queued requests, loads in flight and over-budget
  // marks that the frame did not ask for.
  void clear_wanted();
  void withdraw_unwanted();

  // Uploads since the folder was opened (stills and animations), and animations alone.
  std::uint64_t loaded_count() const { return loaded_count_; }
  std::uint64_t animation_count() const { return animation_count_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t texture_bytes() const { return texture_bytes_; }
  std::uint64_t animation_bytes() const { return animation_bytes_; }
  std::uint64_t texture_budget() const { return texture_budget_; }
  // For tests: a small still budget shows what a large one does with gigabytes of pictures.
  // Lasts until the next folder is opened.
  void set_texture_budget(std::uint64_t bytes) { texture_budget_ = bytes; }
  std::uint64_t animation_budget() const { return animation_budget_; }
  // 0 means no load is outstanding.
  std::size_t in_flight_count() const { return in_flight_.size(); }
  bool is_in_flight(std::string_view path, std::uint32_t size) const;
  bool is_wanted(std::string_view path, std::uint32_t size) const;
  bool is_over_budget(std::string_view path, std::uint32_t size) const;
  bool has_failed(std::string_view path, std::uint32_t size, ListedVersion listed = {}) const;
  std::size_t texture_count() const { return textures_.size(); }
  std::size_t animation_entry_count() const { return animations_.size(); }

 private:
  struct StillEntry {
    toolkit::TextureHandle texture;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
    ListedVersion version;  // of the load's result
  };
  struct AnimationEntry {
    AnimatedTextureHandle animation;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
    ListedVersion version;
  };
  struct Failure {
    std::string message;
    ListedVersion version;
  };
  enum class Intake : std::uint8_t { next, uploaded, stop };

  Intake upload_still(toolkit::Context& context, const TextureKey& key, decode::DecodedImage image,
                      const ListedVersion& version);
  Intake upload_animation(toolkit::Context& context, const TextureKey& key, AnimationPayload animation,
                          const ListedVersion& version);
  void record_failure(TextureKey key, std::string message, const ListedVersion& version);
  const Failure* current_failure(TextureKeyView key, const ListedVersion& listed) const;
  void ask_frame_for_waiting_results(toolkit::Context& context);
  // Whether `entry` may not be evicted to make room for `incoming`.
  bool shields(const TextureKey& entry, const TextureKey& incoming) const;
  void shut_down_loaders();

  std::map<TextureKey, StillEntry, std::less<>> textures_;
  std::uint64_t texture_budget_ = default_texture_budget;
  std::uint64_t texture_bytes_ = 0;
  std::uint64_t texture_clock_ = 0;
  std::map<TextureKey, AnimationEntry, std::less<>> animations_;
  std::uint64_t animation_budget_ = default_animation_budget;
  std::uint64_t animation_bytes_ = 0;
  std::uint64_t animation_clock_ = 0;
  KeySet in_flight_;
  KeySet wanted_;
  KeySet over_budget_;
  std::map<TextureKey, Failure, std::less<>> failures_;
  std::uint64_t generation_ = 0;
  std::uint64_t loaded_count_ = 0;
  std::uint64_t animation_count_ = 0;
  std::shared_ptr<LoaderShared> loader_;
  ResultReceiver results_;
};

// ---------------------------------------------------------------------------------------------
// Tiers and painting

// The texture size the viewer asks for a photo fitted into width x height points: 0 for a GIF,
// else 800, 1600, 3200 or 4096 by the fitted longer side in physical pixels.
std::uint32_t display_size_tier(const catalog::Photo& photo, std::uint8_t quarter_turns, float width, float height,
                                float pixels_per_point);

// Which frame of an animation is due at `now` and when the next one is (nothing once a finite
// animation has played its loops, or for a single still frame).
struct AnimationFrame {
  std::size_t index = 0;
  std::optional<std::uint64_t> redraw_after_ms;
};
AnimationFrame animation_frame(const animation::AnimationTimeline& timeline, double start, double now);

// The four corners of `rect` (top-left, top-right, bottom-right, bottom-left) with the texture
// turned clockwise by quarter_turns, and the two triangles over them.
struct TextureMesh {
  std::array<toolkit::MeshVertex, 4> vertices;
  std::array<std::uint32_t, 6> indices;
};
TextureMesh texture_mesh(const toolkit::Rect& rect, std::uint8_t quarter_turns);

// Paints the texture into `rect` (already fitted, sides already swapped for odd turns). For an
// animation paints the frame due at the frame's input time and asks for a redraw when the next
// frame is due.
void paint_texture(toolkit::Context& context, ImDrawList& painter, const toolkit::Rect& rect,
                   const FoundTexture& texture, std::uint8_t quarter_turns);

}  // namespace textures
