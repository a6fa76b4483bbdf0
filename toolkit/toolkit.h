#pragma once
// The GUI host: one window, its frame loop, its input as an ordered event list, viewport commands,
// redraw requests and textures, over GLFW, Dear ImGui and OpenGL 3.3. Two hosts drive the same App:
// run_native (a real window, toolkit/glfw_host.cpp) and NullHost (no window, toolkit/null_host.h).
//
// Threads: everything here runs on the GUI thread (the thread that called run_native or owns the
// NullHost), except RedrawRequester and EndRequest, which any thread may use, and the release of a
// TextureHandle.
//
// Units: positions and sizes are logical points; pixels = points x pixels_per_point, and
// pixels_per_point = the window's content scale x the UI zoom factor.
#include "platform/result.h"
#include "toolkit/key.h"
#include "toolkit/texture.h"

#include <imgui.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct GLFWwindow;

namespace toolkit {

struct HostState;

// ---------------------------------------------------------------------------------------------
// Input events

// The modifiers a shortcut may hold; Super is not reported, so a shortcut ignores it.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { primary, secondary, middle };
enum class WheelUnit : std::uint8_t { point, line, page };
enum class WheelPhase : std::uint8_t { start, move, end, cancel };

struct PointerMoved {
  ImVec2 position;
};
// The pointer left the window.
struct PointerGone {};
// time_ms: when the press or release happened, on the window system's clock in milliseconds.
// That clock wraps at 2^32 and has nothing to do with the input time, so only the difference of
// two such times (taken modulo 2^32) means anything. None: the host stamps the event with its
// frame's input time.
struct PointerButtonEvent {
  ImVec2 position;
  PointerButton button = PointerButton::primary;
  bool pressed = false;
  Modifiers modifiers;
  std::optional<std::uint32_t> time_ms{};
};
// The time_ms of each button's latest press: primary, secondary, middle.
using LatestPressTimes = std::array<std::uint32_t, 3>;
// delta is in `unit`s; positive y is the wheel turned away from the user (scrolls up).
struct MouseWheel {
  WheelUnit unit = WheelUnit::line;
  ImVec2 delta;
  WheelPhase phase = WheelPhase::move;
  Modifiers modifiers;
};
struct ModifiersChanged {
  Modifiers modifiers;
};
// key follows the keyboard layout; physical_key is the key at that position on a US keyboard.
// A held key repeats with pressed = true and repeat = true.
struct KeyEvent {
  Key key = Key::space;
  std::optional<Key> physical_key;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};
// Straight-alpha RGBA, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
// The picture asked for with TakeScreenshot, in physical pixels.
struct Screenshot {
  std::shared_ptr<const Image> image;
};

using Event = std::variant<PointerMoved, PointerGone, PointerButtonEvent, MouseWheel, ModifiersChanged,
                           KeyEvent, Screenshot>;

// The input of one frame, in the order it happened.
struct RawInput {
  std::vector<Event> events;
  std::vector<std::filesystem::path> dropped_files;
  double time = 0.0;  // seconds since the host started (the frame's input time)
};

// Removes from `events` every key press (not release) of `key` with exactly `modifiers`,
// keeping the order of the rest. Returns how many went.
std::size_t remove_key_presses(std::vector<Event>& events, Key key, const Modifiers& modifiers);

// ---------------------------------------------------------------------------------------------
// Viewport

struct Rect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool operator==(const Rect& other) const {
    return min.x == other.min.x && min.y == other.min.y && max.x == other.max.x && max.y == other.max.y;
  }
};

// What the host knows of the window; a field is nullopt when the host cannot tell.
struct ViewportInfo {
  std::optional<Rect> inner_rect;  // the content area on the screen, points
  std::optional<Rect> outer_rect;  // the window with its decorations, points
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  float native_pixels_per_point = 1.0f;  // the monitor's content scale
};

struct Close {};
struct Fullscreen {
  bool on = false;
};
struct InnerSize {
  ImVec2 size;  // points
};
// Physical pixels, as a saved window position is kept, so a position taken from the screen goes
// back to the same pixel at any zoom.
struct OuterPosition {
  ImVec2 position_pixels;  // the top-left corner of the decorations
};
// The next rendered frame arrives as a Screenshot event in a later frame.
struct TakeScreenshot {};

using ViewportCommand = std::variant<Close, Fullscreen, InnerSize, OuterPosition, TakeScreenshot>;

// ---------------------------------------------------------------------------------------------
// Redraw requests from any thread

// A cheap, copyable handle that asks the host for a frame at once. Thread-safe; does nothing once
// the host has ended. Call it from a wakeup callback and do nothing else there.
class RedrawRequester {
 public:
  struct Shared;
  RedrawRequester() = default;
  explicit RedrawRequester(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void request_redraw() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------------------------
// The context handed to the application

// Fonts of the current frame. The pointers are valid until the next frame begins (they are
// rebuilt when pixels_per_point changes).
struct Fonts {
  ImFont* proportional = nullptr;  // also ImGui's default font
  ImFont* strong = nullptr;        // the proportional font's bold face, same size
  ImFont* monospace = nullptr;
};
inline constexpr float proportional_font_size = 14.0f;  // points
inline constexpr float monospace_font_size = 13.0f;     // points

class Context {
 public:
  explicit Context(HostState& state) : state_(&state) {}

  ImGuiContext* imgui() const;
  // The GLFW window of run_native; nullptr in the NullHost.
  GLFWwindow* native_window() const;
  // The window system's id of the window (the X window), which another program takes to attach
  // its dialog to the window; nullopt in the NullHost.
  std::optional<std::uint64_t> native_window_id() const;

  // This frame's input. The raw-input hook may add and remove events; the update may remove
  // them too, preferably with remove_key_presses below. Valid until the frame ends.
  RawInput& input();
  double input_time() const;
  // The time_ms of the latest press of each button (primary, secondary, middle) that ImGui was
  // given, so of the presses behind this frame's io.MouseClicked.
  const LatestPressTimes& press_times_ms() const;
  // Now on the presses' clock (time_ms): the latest time the window system gave, moved on by the
  // time since it came; without a window system, the input time. None while the window system
  // has given no time yet.
  std::optional<std::uint32_t> press_clock_ms() const;
  // Removes key presses from this frame's input and hides them from ImGui for the rest of the
  // frame, so that widgets drawn afterwards do not see them. Returns how many went.
  std::size_t remove_key_presses(Key key, const Modifiers& modifiers);
  // Where the pointer is: during the raw-input hook as of the previous frames, from the update
  // on including this frame's events. nullopt while the pointer is outside the window.
  std::optional<ImVec2> pointer_position() const;

  float pixels_per_point() const;
  float zoom_factor() const;
  // Takes effect from the next frame (fonts are rasterized again); viewport commands sent after
  // it are in its points, those sent before it in the old ones. Clamped to 0.2 .. 5.
  void set_zoom_factor(float zoom);
  const Fonts& fonts() const;

  // As of the start of this frame.
  const ViewportInfo& viewport() const;
  // Carried out after this frame has been drawn, in the order sent.
  void send_viewport_command(ViewportCommand command);
  // Makes the windows that process `pid` shows transient for this one, so that they stay above it,
  // for a program that was given native_window_id() but did not attach itself. True when the
  // process has such a window (attached now or before); false while it has none on screen,
  // without a window manager, and in the NullHost.
  bool attach_windows_of_process(int pid);
  // Asks the window manager to bring forward and focus the windows that other programs have
  // attached to this one (a dialog started with native_window_id()). Returns how many it asked
  // for: 0 when none is on screen yet, without a window manager, and in the NullHost.
  std::size_t activate_attached_windows();

  // Another frame as soon as this one is done.
  void request_redraw();
  // Another frame after `delay`; the earliest pending request wins.
  void request_redraw_after(std::chrono::duration<double> delay);
  RedrawRequester redraw_requester() const;

  // Makes a GPU texture of straight-alpha RGBA pixels (rows top to bottom, width x height x 4
  // bytes), sampled by `filter` when drawn smaller, clamped edges. Fails when a side exceeds what
  // the GPU takes. The texture lives while a handle does; see toolkit/texture.h.
  quillmar::Result<TextureHandle> create_texture(std::string name, int width, int height,
                                                 std::span<const std::uint8_t> rgba,
                                                 TextureFilter filter = TextureFilter::linear);
  TextureStats texture_stats() const;

 private:
  HostState* state_;
};

// ---------------------------------------------------------------------------------------------
// The application

struct FrameInfo {
  // The GUI thread's CPU time for the previous frame's work up to the buffer swap (input,
  // update, tessellation and GL submission; waiting does not count), in seconds; nullopt on
  // the first frame or when the system cannot measure it.
  std::optional<float> cpu_seconds;
};

// Every hook runs on the GUI thread; the host owns the App and destroys it after on_exit.
class App {
 public:
  virtual ~App() = default;
  // Before each frame begins, with the frame's input; may add and remove events.
  virtual void raw_input_hook(Context&, RawInput&) {}
  // Inside the ImGui frame, just before update.
  virtual void logic(Context&) {}
  // Draws the frame with ImGui.
  virtual void update(Context& context, const FrameInfo& frame) = 0;
  // Once, when the window closes, before the App is destroyed.
  virtual void on_exit() {}
  // RGBA 0..1, premultiplied; shows where nothing is drawn.
  virtual ImVec4 clear_color() const { return {0.0f, 0.0f, 0.0f, 0.0f}; }
};

struct CreationContext {
  Context& context;
  GLFWwindow* native_window;  // nullptr in the NullHost
  // Replaces the window options' minimum inner size (points) and hands it to the window manager
  // at once, so that a size set right after it is not held to the old minimum.
  std::function<void(ImVec2)> set_min_inner_size;
};

// Called once, on the GUI thread, after the window and the ImGui context exist.
using AppCreator = std::move_only_function<std::unique_ptr<App>(CreationContext&)>;

// Straight-alpha RGBA.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A request from outside the window to end the run as a close does: a signal that the desktop
// session is over. Any thread may call request(); the frame loop wakes at once and ends through
// its exit hook. Outlives the run call it is given to.
class EndRequest {
 public:
  void request();
  bool requested() const { return requested_.load(); }
  // The running host's way to unblock its loop; nullptr once the loop is gone.
  void set_wake(std::function<void()> wake);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;  // guards wake_ and its call
  std::function<void()> wake_;
};

struct WindowOptions {
  std::string title;
  EndRequest* end_request = nullptr;  // none: only the window's close ends the run
  // Called once when the run's end begins, however it began (the window's close, the window
  // gone, the display's loss, the end requested), just before the exit hook.
  std::function<void()> end_begun;
  ImVec2 inner_size{1240.0f, 820.0f};       // points
  std::optional<ImVec2> min_inner_size;     // points
  std::optional<IconImage> icon;
  bool vsync = true;
};

// Opens the window, calls `create_app` once, runs frames until the window closes or the end is
// requested, calls on_exit,
// destroys the App and closes the window. Blocks the calling thread (which becomes the GUI
// thread) throughout. Fails, before any App exists, when no window can be opened.
// `app_name` names the window's class for the window manager. When the connection to the display
// breaks, on_exit runs without another frame and the process exits with status 1 (x11_errors.h).
quillmar::Result<void> run_native(std::string_view app_name, WindowOptions options, AppCreator create_app);

}  // namespace toolkit
