// The windowless host for tests.
#include "toolkit/null_host.h"

#include "toolkit/host_state.h"

#include "platform/threads.h"

#include <cassert>

namespace toolkit {
namespace {

// Runs an App frame by frame with scripted input and no window. The constructor sets up a
// HostState whose textures are mere numbers, then creates the App. Each run_frame derives the
// viewport from the stored screen size, position and full-screen flag, runs the App's frame and
// then applies the commands it sent to those same fields. A resize or move therefore shows in the
// viewport from the next frame on.
class FakeTextureBackend final : public TextureBackend {
 public:
  std::uint64_t create(int, int, const std::uint8_t*, TextureFilter) override { return next_id_++; }
  void refill(std::uint64_t, int, int, const std::uint8_t*, TextureFilter) override {}
  void destroy(std::uint64_t) override {}
  int max_side() const override { return 16384; }

 private:
  std::uint64_t next_id_ = 1000;  // clear of the font atlas's name
};

constexpr std::uintptr_t fake_font_texture = 1;

}  // namespace

NullHost::NullHost(NullHostOptions options, AppCreator create_app) : screen_size_(options.screen_size) {
  state_ = std::make_unique<HostState>();
  // Must be owned by a shared_ptr: TextureStore::create calls shared_from_this, and each Texture
  // keeps the store alive.
  state_->textures = std::make_shared<TextureStore>(std::make_unique<FakeTextureBackend>());
  state_->native_pixels_per_point = options.native_pixels_per_point;
  state_->viewport.native_pixels_per_point = options.native_pixels_per_point;
  CreationContext creation{state_->context, nullptr, [](ImVec2) {}};
  app_ = create_app(creation);
  assert(app_ && "the app creator returned no App");
}

NullHost::~NullHost() {
  // The order matters: on_exit needs a living App, and destroying the App before the shutdown lets
  // the texture handles it owns go back to a store that still accepts them.
  app_->on_exit();
  app_.reset();
  state_->textures->shutdown();
}

Context& NullHost::context() { return state_->context; }

App& NullHost::app() { return *app_; }

bool NullHost::take_redraw_request() {
  const bool requested = state_->redraw_now || state_->requester->requested.load();
  state_->redraw_now = false;
  state_->requester->requested.store(false);
  return requested;
}

std::optional<double> NullHost::delayed_redraw_seconds() const {
  if (!state_->redraw_at) return std::nullopt;
  // Negative once the requested moment has passed.
  return std::chrono::duration<double>(*state_->redraw_at - Clock::now()).count();
}

void NullHost::run_frame(ScriptedFrame frame) {
  assert(frame.seconds > 0.0 && "ImGui needs time to pass between frames");
  const auto cpu_started = platform::thread_cpu_time();
  HostState& state = *state_;
  state.textures->begin_frame();
  if (fonts_outdated(state)) {
    build_fonts(state);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(fake_font_texture));
  }
  // screen_size_ is kept in points at zoom 1, so 1240 x 820 becomes 620 x 410 at zoom 2.
  const ImVec2 size(screen_size_.x / state.zoom, screen_size_.y / state.zoom);
  const ImVec2 position(position_.x / state.zoom, position_.y / state.zoom);
  const Rect rect{position, ImVec2(position.x + size.x, position.y + size.y)};
  state.viewport.inner_rect = rect;
  state.viewport.outer_rect = rect;
  state.viewport.minimized = false;
  state.viewport.maximized = false;
  state.viewport.fullscreen = fullscreen_;

  RawInput input;
  input.events = std::move(frame.events);
  input.dropped_files = std::move(frame.dropped_files);
  // Input time follows the script, not the real clock, so results do not depend on how fast a test
  // runs.
  input.time = state.input.time + frame.seconds;
  // Cleared before the App runs, so that a request made during this frame is still there for
  // take_redraw_request afterwards.
  state.redraw_now = false;
  state.requester->requested.store(false);
  take_input(state, *app_, std::move(input));
  ImGui::GetIO().DeltaTime = static_cast<float>(frame.seconds);
  feed_imgui(state, size);
  // Passes the previous frame's CPU time; the value is empty on the first frame.
  run_app_frame(state, *app_, FrameInfo{last_cpu_seconds_});
  last_cpu_seconds_ = cpu_seconds_since(cpu_started);

  for (ViewportCommand& command : take_commands(state)) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, Close>) close_requested_ = true;
          if constexpr (std::is_same_v<T, Fullscreen>) fullscreen_ = c.on;
          // The mimicked screen keeps its size in native pixels-per-point units.
          if constexpr (std::is_same_v<T, InnerSize>) screen_size_ = ImVec2(c.size.x * state.zoom, c.size.y * state.zoom);
          if constexpr (std::is_same_v<T, OuterPosition>) {
            // Divides by the native scale only, as position_ is kept at zoom 1: pixel 300 at scale
            // 2 is stored as 150.
            const float native = state.native_pixels_per_point;
            position_ = ImVec2(c.position_pixels.x / native, c.position_pixels.y / native);
          }
        },
        command);
    // Moved only after the visit, which still reads the command.
    commands_.push_back(std::move(command));
  }
}

}  // namespace toolkit
