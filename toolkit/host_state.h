#pragma once
// State shared by the two hosts (glfw_host.cpp, null_host.cpp) and the frame steps of host.cpp.
//
// Threads: HostState lives on the GUI thread. RedrawRequester::Shared is the only part other
// threads touch: `requested` is atomic; `mutex` guards `open` and the call of `wake`, so that no
// thread wakes a loop whose GLFW has been terminated.
#include "toolkit/texture_store.h"
#include "toolkit/toolkit.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cfloat>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace toolkit {

using Clock = std::chrono::steady_clock;

struct RedrawRequester::Shared {
  std::atomic<bool> requested{false};
  std::mutex mutex;
  bool open = true;
  std::function<void()> wake;  // unblocks the waiting loop; called with `mutex` held
};

// An event still to be given to ImGui, with the frame whose input it came in.
struct FeedEntry {
  Event event;
  std::uint64_t frame;
};

struct HostState {
  HostState();
  ~HostState();
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  ImGuiContext* imgui = nullptr;
  GLFWwindow* window = nullptr;
  Context context{*this};

  RawInput input;
  std::uint64_t frame_number = 0;
  std::optional<ImVec2> pointer;

  float native_pixels_per_point = 1.0f;
  float zoom = 1.0f;
  float fonts_pixels_per_point = 0.0f;  // 0 until the atlas is built
  Fonts fonts;

  ViewportInfo viewport;
  std::vector<ViewportCommand> commands;

  bool redraw_now = false;
  std::optional<Clock::time_point> redraw_at;
  std::shared_ptr<RedrawRequester::Shared> requester = std::make_shared<RedrawRequester::Shared>();
  std::shared_ptr<TextureStore> textures;

  // What ImGui has been told; ImGui keeps input as state, so events reach it one transition per
  // button and key per frame (see feed_imgui).
  std::deque<FeedEntry> feed;
  std::array<bool, 3> button_down{};
  LatestPressTimes press_times_ms{};
  // The window system's clock now (Context::press_clock_ms); empty without a window system.
  std::function<std::optional<std::uint32_t>()> window_clock_ms;
  std::bitset<key_count> key_down;
  std::bitset<key_count> key_hidden;  // removed presses, hidden from ImGui until released
  Modifiers modifiers;
  ImVec2 imgui_pointer{-FLT_MAX, -FLT_MAX};
};

// Points ImGui's io.KeyMap at the toolkit's keys; call again after a backend's init.
void use_toolkit_key_map();
float pixels_per_point(const HostState& state);
// True when the font atlas must be built again for the current pixels per point.
bool fonts_outdated(const HostState& state);
// Builds the atlas's CPU side; the host uploads its texture afterwards.
void build_fonts(HostState& state);

// Runs the raw-input hook on `incoming`, tracks the pointer and queues the events for ImGui.
void take_input(HostState& state, App& app, RawInput incoming);
// Gives ImGui the queued events, as many as it can take this frame, and the display size.
void feed_imgui(HostState& state, ImVec2 display_size_points);
// NewFrame, the App's logic and update, Render. The draw data is valid until the next call.
void run_app_frame(HostState& state, App& app, const FrameInfo& frame);
std::vector<ViewportCommand> take_commands(HostState& state);
// The GUI thread's CPU time since `started` (a reading of platform::thread_cpu_time), in
// seconds; nothing when either reading is missing.
std::optional<float> cpu_seconds_since(std::optional<std::chrono::nanoseconds> started);
// Whether a frame is due at `now`; clears the requests it reports.
bool take_redraw_due(HostState& state, Clock::time_point now);

}  // namespace toolkit
