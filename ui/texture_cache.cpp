// The texture cache: look-ups and requests, the per-frame intake of finished loads within the
// upload time limit and the two memory budgets, the folder reset and the teardown.
//
// Index of this file:
// - Look-ups and requests
// - Frame bookkeeping, folder reset, teardown
// - Intake and uploads
//
// Threads: every function here runs on the GUI thread. The cache's own fields are the GUI
// thread's alone and need no lock; LoaderShared's fields are touched only with its mutex held,
// and only for a heap push, the withdrawal, the reset and the teardown (never while uploading).
#include "ui/textures.h"

#include "app/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

namespace textures {

namespace {

TextureKey make_key(std::string_view path, std::uint32_t size) { return TextureKey{std::string(path), size}; }

template <class Container>
bool contains(const Container& container, TextureKeyView key) {
  return container.find(key) != container.end();
}

// Made from another version than the listed one; while the list has not read the file, nothing
// is out of date. A result with no version of its own is, once the list has one.
bool out_of_date(const ListedVersion& made_from, const ListedVersion& listed) {
  return listed && made_from != listed;
}

}  // namespace

TextureCache::TextureCache(ResultReceiver results, std::shared_ptr<LoaderShared> loader)
    : loader_(std::move(loader)), results_(std::move(results)) {
  assert(loader_ && "the texture cache needs the loaders' shared state");
}

//-----------------------------------------------------------------------------
// Look-ups and requests
//-----------------------------------------------------------------------------

std::optional<FoundTexture> TextureCache::find(std::string_view path, std::uint32_t size, ListedVersion listed) {
  const TextureKeyView key{path, size};
  ++animation_clock_;
  if (const auto hit = animations_.find(key); hit != animations_.end()) {
    if (!out_of_date(hit->second.version, listed)) {
      hit->second.last_use = animation_clock_;
      return FoundTexture{hit->second.animation};
    }
    animation_bytes_ -= hit->second.bytes;
    animations_.erase(hit);
  }
  ++texture_clock_;
  if (const auto hit = textures_.find(key); hit != textures_.end()) {
    if (!out_of_date(hit->second.version, listed)) {
      hit->second.last_use = texture_clock_;
      return FoundTexture{hit->second.texture};
    }
    texture_bytes_ -= hit->second.bytes;
    textures_.erase(hit);
  }
  return std::nullopt;
}

std::optional<FoundTexture> TextureCache::request(std::string_view path, std::uint32_t size,
                                                  RequestPriority priority, ListedVersion listed) {
  const TextureKeyView key{path, size};
  // One walk of the set: every visible tile asks for one or two keys every frame.
  if (const auto slot = wanted_.lower_bound(key); slot == wanted_.end() || !(*slot == key)) {
    wanted_.emplace_hint(slot, make_key(path, size));
  }
  if (auto found = find(path, size, listed)) return found;
  // Every frame asks again for what it shows, so these answers must not take the mutex.
  if (contains(in_flight_, key) || contains(over_budget_, key)) return std::nullopt;
  if (const auto failure = failures_.find(key); failure != failures_.end()) {
    // A failure of other bytes under the name (a file that was still being written) is tried again.
    if (!out_of_date(failure->second.version, listed)) return std::nullopt;
    failures_.erase(failure);
  }

  bool queued = false;
  {
    std::lock_guard lock(loader_->mutex);
    LoaderShared& shared = *loader_;
    const bool stale = generation_ < shared.generation || shared.shutdown;
    if (!stale && generation_ > shared.generation) {
      shared.generation = generation_;
      shared.latest.clear();
      shared.queue.clear();
    }
    const auto latest = shared.latest.find(key);
    const bool already_queued = latest != shared.latest.end() && latest->second.priority >= priority;
    if (!stale && !already_queued) {
      ++shared.sequence;
      const RequestToken token{generation_, shared.sequence, priority};
      // A lower-priority token is replaced in place; its request stays in the heap and the
      // loader that pops it drops it.
      if (latest != shared.latest.end()) {
        latest->second = token;
      } else {
        shared.latest.emplace(make_key(path, size), token);
      }
      push_request(shared,
                   LoadRequest{make_key(path, size), token.generation, token.sequence, token.priority, listed});
      queued = true;
    }
  }
  if (queued) loader_->wake.notify_one();
  in_flight_.insert(make_key(path, size));
  return std::nullopt;
}

std::optional<FoundTexture> TextureCache::viewer_texture(std::string_view path, std::uint32_t size,
                                                         ListedVersion listed) {
  if (auto found = find(path, size, listed)) {
    if (!contains(wanted_, TextureKeyView{path, size})) wanted_.insert(make_key(path, size));
    return found;
  }
  auto thumbnail = request(path, thumbnail_size, priority_viewer, listed);
  auto asked = request(path, size, priority_viewer, listed);
  if (asked) return asked;
  return thumbnail;
}

const TextureCache::Failure* TextureCache::current_failure(TextureKeyView key, const ListedVersion& listed) const {
  const auto failure = failures_.find(key);
  if (failure == failures_.end() || out_of_date(failure->second.version, listed)) return nullptr;
  return &failure->second;
}

std::optional<std::string_view> TextureCache::failure_text(std::string_view path, std::uint32_t size,
                                                           ListedVersion listed) const {
  const Failure* failure = current_failure(TextureKeyView{path, size}, listed);
  if (!failure) return std::nullopt;
  return std::string_view(failure->message);
}

bool TextureCache::is_in_flight(std::string_view path, std::uint32_t size) const {
  return contains(in_flight_, TextureKeyView{path, size});
}
bool TextureCache::is_wanted(std::string_view path, std::uint32_t size) const {
  return contains(wanted_, TextureKeyView{path, size});
}
bool TextureCache::is_over_budget(std::string_view path, std::uint32_t size) const {
  return contains(over_budget_, TextureKeyView{path, size});
}
bool TextureCache::has_failed(std::string_view path, std::uint32_t size, ListedVersion listed) const {
  return current_failure(TextureKeyView{path, size}, listed) != nullptr;
}

//-----------------------------------------------------------------------------
// Frame bookkeeping, folder reset, teardown
//-----------------------------------------------------------------------------

void TextureCache::clear_wanted() { wanted_.clear(); }

void TextureCache::withdraw_unwanted() {
  {
    std::lock_guard lock(loader_->mutex);
    std::erase_if(loader_->latest, [&](const auto& entry) {
      return entry.second.generation != generation_ || !contains(wanted_, entry.first.view());
    });
  }
  std::erase_if(in_flight_, [&](const TextureKey& key) { return !contains(wanted_, key.view()); });
  std::erase_if(over_budget_, [&](const TextureKey& key) { return !contains(wanted_, key.view()); });
}

void TextureCache::reset_for_folder() {
  ++generation_;
  textures_.clear();
  texture_budget_ = default_texture_budget;
  texture_bytes_ = 0;
  texture_clock_ = 0;
  animations_.clear();
  animation_budget_ = default_animation_budget;
  animation_bytes_ = 0;
  animation_clock_ = 0;
  in_flight_.clear();
  wanted_.clear();
  over_budget_.clear();
  failures_.clear();
  loaded_count_ = 0;
  animation_count_ = 0;
  // The dropped requests are destroyed outside the lock; no loader is woken.
  std::vector<LoadRequest> dropped;
  std::lock_guard lock(loader_->mutex);
  loader_->generation = generation_;
  loader_->latest.clear();
  dropped.swap(loader_->queue);
}

void TextureCache::shut_down_loaders() {
  {
    std::lock_guard lock(loader_->mutex);
    loader_->shutdown = true;
    loader_->latest.clear();
    loader_->queue.clear();
  }
  loader_->wake.notify_all();
}

TextureCache::~TextureCache() {
  if (!loader_) return;  // moved from
  shut_down_loaders();
  textures_.clear();
  animations_.clear();
  in_flight_.clear();
  wanted_.clear();
  over_budget_.clear();
  failures_.clear();
  loader_.reset();
  // Last: a loader blocked sending on the full channel now fails its send and ends.
  results_.release();
}

//-----------------------------------------------------------------------------
// Intake and uploads
//-----------------------------------------------------------------------------

void TextureCache::poll(toolkit::Context& context) {
  poll(context, [] { return std::chrono::steady_clock::now(); });
}

void TextureCache::poll(toolkit::Context& context, const MonotonicClock& clock) {
  const auto start = clock();
  std::size_t uploads = 0;
  for (;;) {
    if (uploads > 0) {
      const auto elapsed = std::max(clock() - start, std::chrono::steady_clock::duration::zero());
      if (elapsed >= upload_time_limit) return ask_frame_for_waiting_results(context);
    }
    auto received = results_.try_receive();
    if (!received) return;
    LoadResult result = std::move(*received.message);
    if (result.generation != generation_) continue;
    const auto in_flight = in_flight_.find(result.key.view());
    if (in_flight == in_flight_.end()) continue;  // withdrawn while it was loading
    in_flight_.erase(in_flight);

    Intake intake = Intake::next;
    if (auto* image = std::get_if<ImagePayload>(&result.payload)) {
      intake = upload_still(context, result.key, std::move(image->image), result.version);
    } else if (auto* frames = std::get_if<AnimationPayload>(&result.payload)) {
      intake = upload_animation(context, result.key, std::move(*frames), result.version);
    } else if (auto* failed = std::get_if<FailedPayload>(&result.payload)) {
      record_failure(std::move(result.key), std::move(failed->message), result.version);
    }
    if (intake == Intake::stop) return ask_frame_for_waiting_results(context);
    if (intake == Intake::uploaded) ++uploads;
  }
}

// A loader asks for a frame when it sends, not when its result is left waiting: without this the
// last results of a screen would come in one per 100 ms frame.
void TextureCache::ask_frame_for_waiting_results(toolkit::Context& context) {
  if (results_.has_message()) context.request_redraw();
}

// Pictures that the last frame asked for are protected, so that visible pictures that do not
// all fit leave the rest waiting instead of throwing each other out in turn. A grid thumbnail
// may still take the place of a protected larger size: every tile keeps at least its thumbnail.
bool TextureCache::shields(const TextureKey& entry, const TextureKey& incoming) const {
  if (entry == incoming || !contains(wanted_, entry.view())) return false;
  return incoming.size != thumbnail_size || entry.size == thumbnail_size;
}

void TextureCache::record_failure(TextureKey key, std::string message, const ListedVersion& version) {
  failures_.insert_or_assign(std::move(key), Failure{std::move(message), version});
}

TextureCache::Intake TextureCache::upload_still(toolkit::Context& context, const TextureKey& key,
                                                decode::DecodedImage image, const ListedVersion& version) {
  if (key.size == native_size && image.reduced) {
    record_failure(key, native_unavailable_text, version);
    return Intake::next;
  }
  const std::uint64_t bytes = image.rgba.size();
  if (bytes > texture_budget_) {
    record_failure(key, over_display_budget_text, version);
    return Intake::next;
  }
  // Pixels that do not match their sides would be read past their end by the GPU upload.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || bytes != expected) {
    record_failure(key, fmt::format("Decoded picture of {} has no valid pixels", catalog::display_text(key.path)),
                   version);
    return Intake::next;
  }
  // Tested before the upload, so that a refused picture costs the GPU nothing. The tile keeps
  // what it shows (its thumbnail) and asks again once it has been out of view for one frame.
  std::uint64_t shielded_bytes = 0;
  for (const auto& [other, entry] : textures_) {
    if (shields(other, key)) shielded_bytes += entry.bytes;
  }
  if (bytes + shielded_bytes > texture_budget_) {
    over_budget_.insert(key);
    return Intake::next;
  }
  auto texture = context.create_texture(catalog::display_text(key.path), static_cast<int>(image.width),
                                        static_cast<int>(image.height), image.rgba, toolkit::TextureFilter::trilinear);
  image.rgba = {};
  if (!texture) {
    record_failure(key, std::move(texture.error()), version);
    return Intake::next;
  }
  if (const auto same = textures_.find(key); same != textures_.end()) {
    texture_bytes_ -= same->second.bytes;
    textures_.erase(same);
  }
  while (texture_bytes_ + bytes > texture_budget_) {
    // Unprotected pictures the last frame did not ask for go first, then by last use; stamps
    // are unique, so the first smallest in key order is the one.
    auto victim = textures_.end();
    bool victim_wanted = false;
    for (auto entry = textures_.begin(); entry != textures_.end(); ++entry) {
      if (shields(entry->first, key)) continue;
      const bool wanted = contains(wanted_, entry->first.view());
      if (victim == textures_.end() || (!wanted && victim_wanted) ||
          (wanted == victim_wanted && entry->second.last_use < victim->second.last_use)) {
        victim = entry;
        victim_wanted = wanted;
      }
    }
    assert(victim != textures_.end() && "the fit test left room among the unprotected pictures");
    texture_bytes_ -= victim->second.bytes;
    textures_.erase(victim);
  }
  ++texture_clock_;
  texture_bytes_ += bytes;
  textures_.insert_or_assign(key, StillEntry{std::move(*texture), bytes, texture_clock_, version});
  ++loaded_count_;
  return bytes > large_upload_bytes ? Intake::stop : Intake::uploaded;
}

TextureCache::Intake TextureCache::upload_animation(toolkit::Context& context, const TextureKey& key,
                                                    AnimationPayload animation, const ListedVersion& version) {
  const std::uint64_t bytes = animation.bytes;
  const Intake refused = bytes > large_upload_bytes ? Intake::stop : Intake::next;
  const auto does_not_fit = [&] {
    over_budget_.insert(key);
    return refused;
  };
  // The fit test comes before the frames are made on the GPU: a refused animation then costs
  // no uploads. The outcome is the same as testing after making them.
  std::uint64_t protected_bytes = 0;
  for (const auto& [other, entry] : animations_) {
    if (other != key && contains(wanted_, other.view())) protected_bytes += entry.bytes;
  }
  if (bytes > animation_budget_ || bytes + protected_bytes > animation_budget_) return does_not_fit();

  auto uploaded = std::make_shared<AnimatedTexture>();
  uploaded->frames.reserve(animation.frames.size());
  for (toolkit::Image& frame : animation.frames) {
    const std::uint64_t expected = std::uint64_t(frame.width) * std::uint64_t(frame.height) * 4;
    if (frame.width <= 0 || frame.height <= 0 || frame.rgba.size() != expected) {
      record_failure(key,
                     fmt::format("Decoded animation of {} has no valid frames", catalog::display_text(key.path)),
                     version);
      return Intake::next;
    }
    auto texture = context.create_texture(catalog::display_text(key.path), frame.width, frame.height, frame.rgba);
    frame.rgba = {};
    if (!texture) {
      record_failure(key, std::move(texture.error()), version);
      return Intake::next;
    }
    uploaded->frames.push_back(std::move(*texture));
  }
  if (uploaded->frames.empty() || uploaded->frames.size() != animation.timeline.ends_ms.size()) {
    record_failure(key, fmt::format("Decoded animation of {} has no valid frames", catalog::display_text(key.path)),
                   version);
    return Intake::next;
  }
  uploaded->timeline = std::move(animation.timeline);
  uploaded->size = ImVec2(static_cast<float>(animation.canvas_width), static_cast<float>(animation.canvas_height));
  uploaded->start = context.input_time();

  if (const auto same = animations_.find(key); same != animations_.end()) {
    animation_bytes_ -= same->second.bytes;
    animations_.erase(same);
  }
  while (animation_bytes_ + bytes > animation_budget_) {
    auto oldest = animations_.end();
    for (auto entry = animations_.begin(); entry != animations_.end(); ++entry) {
      if (contains(wanted_, entry->first.view())) continue;
      if (oldest == animations_.end() || entry->second.last_use < oldest->second.last_use) oldest = entry;
    }
    if (oldest == animations_.end()) return does_not_fit();
    animation_bytes_ -= oldest->second.bytes;
    animations_.erase(oldest);
  }
  ++animation_clock_;
  animation_bytes_ += bytes;
  animations_.insert_or_assign(key, AnimationEntry{std::move(uploaded), bytes, animation_clock_, version});
  ++loaded_count_;
  ++animation_count_;
  return bytes > large_upload_bytes ? Intake::stop : Intake::uploaded;
}

}  // namespace textures
