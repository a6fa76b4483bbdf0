// The native host: a GLFW window with an OpenGL 3.3 context, Dear ImGui's GLFW and OpenGL 3
// backends, and the frame loop.
//
// Threads: everything here runs on the thread that called run_native, the one thread that uses
// the X connection. Other threads only wake the loop: RedrawRequester (host_state.h) and
// EndRequest call LoopWaker::wake (x11_wait.h). Input arrives through GLFW callbacks during
// glfwPollEvents on this thread.
#include "toolkit/double_click_time.h"
#include "toolkit/frame_skip.h"
#include "toolkit/full_screen_exit.h"
#include "toolkit/host_state.h"
#include "toolkit/x11_errors.h"
#include "toolkit/x11_press_times.h"
#include "toolkit/x11_wait.h"
#include "toolkit/x11_windows.h"

#include "platform/threads.h"

// glGenerateMipmap is OpenGL 3.0: beyond what GL/gl.h declares without this.
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <fmt/format.h>

// glfw3native.h would pull in the XRandR headers for this one declaration.
extern "C" struct _XDisplay* glfwGetX11Display(void);
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include <algorithm>
#include <cmath>
#include <cstring>

namespace toolkit {
namespace {

std::string glfw_error_text() {
  const char* description = nullptr;
  const int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR || !description) return "unknown error";
  return fmt::format("{} (GLFW error 0x{:x})", description, code);
}

class GlTextureBackend final : public TextureBackend {
 public:
  GlTextureBackend() { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side_); }

  std::uint64_t create(int width, int height, const std::uint8_t* rgba, TextureFilter filter) override {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const bool mipmaps = filter == TextureFilter::trilinear;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    set_unpack_layout();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    return name;
  }

  void refill(std::uint64_t id, int width, int height, const std::uint8_t* rgba, TextureFilter filter) override {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
    set_unpack_layout();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (filter == TextureFilter::trilinear) glGenerateMipmap(GL_TEXTURE_2D);
  }

  void destroy(std::uint64_t id) override {
    const GLuint name = static_cast<GLuint>(id);
    glDeleteTextures(1, &name);
  }

  int max_side() const override { return max_side_; }

 private:
  static void set_unpack_layout() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  GLint max_side_ = 0;
};

// The host's state beyond HostState; one per run_native call, reached from the GLFW callbacks
// through the window's user pointer.
struct NativeHost {
  HostState& state;
  GLFWwindow* window;
  std::optional<ImVec2> min_inner_size;
  std::vector<Event> incoming;
  std::vector<std::filesystem::path> dropped;
  Modifiers modifiers;
  bool screenshot_wanted = false;
  std::shared_ptr<const Image> screenshot;
  std::optional<WindowBox> before_fullscreen;
  std::optional<float> last_cpu_seconds;
  float limits_pixels_per_point = 0.0f;
  const XErrorWatch* x_errors = nullptr;
  const LoopWaker* waker = nullptr;
  PresentedFrame presented;
  ServerTimes server_times{};
  // The window manager is asked for the frame once, when the window is new.
  bool frame_asked = false;
  // From the request to leave full screen until the window manager has brought the window back.
  std::optional<FullScreenExit> leaving_fullscreen{};
  bool maximized_before_fullscreen = false;
};

NativeHost& host_of(GLFWwindow* window) { return *static_cast<NativeHost*>(glfwGetWindowUserPointer(window)); }

Modifiers read_modifiers(GLFWwindow* window) {
  auto down = [&](int key) { return glfwGetKey(window, key) == GLFW_PRESS; };
  Modifiers modifiers;
  modifiers.alt = down(GLFW_KEY_LEFT_ALT) || down(GLFW_KEY_RIGHT_ALT);
  modifiers.ctrl = down(GLFW_KEY_LEFT_CONTROL) || down(GLFW_KEY_RIGHT_CONTROL);
  modifiers.shift = down(GLFW_KEY_LEFT_SHIFT) || down(GLFW_KEY_RIGHT_SHIFT);
  return modifiers;
}

void note_modifiers(NativeHost& host) {
  const Modifiers now = read_modifiers(host.window);
  if (now == host.modifiers) return;
  host.modifiers = now;
  host.incoming.push_back(ModifiersChanged{now});
}

ImVec2 cursor_points(NativeHost& host) {
  double x = 0.0, y = 0.0;
  glfwGetCursorPos(host.window, &x, &y);
  const float scale = pixels_per_point(host.state);
  return ImVec2(static_cast<float>(x) / scale, static_cast<float>(y) / scale);
}

// A single ASCII character as the layout labels the key, or nothing.
std::optional<Key> layout_key(int glfw_key, int scancode) {
  const char* label = glfwGetKeyName(glfw_key, scancode);
  if (!label || std::strlen(label) != 1) return std::nullopt;
  return key_from_character(static_cast<unsigned char>(label[0]));
}

void on_cursor_pos(GLFWwindow* window, double x, double y) {
  NativeHost& host = host_of(window);
  const float scale = pixels_per_point(host.state);
  host.incoming.push_back(PointerMoved{ImVec2(static_cast<float>(x) / scale, static_cast<float>(y) / scale)});
}

void on_cursor_enter(GLFWwindow* window, int entered) {
  if (!entered) host_of(window).incoming.push_back(PointerGone{});
}

void on_mouse_button(GLFWwindow* window, int button, int action, int) {
  NativeHost& host = host_of(window);
  std::optional<PointerButton> which;
  if (button == GLFW_MOUSE_BUTTON_LEFT) which = PointerButton::primary;
  if (button == GLFW_MOUSE_BUTTON_RIGHT) which = PointerButton::secondary;
  if (button == GLFW_MOUSE_BUTTON_MIDDLE) which = PointerButton::middle;
  if (!which) return;
  note_modifiers(host);
  const bool pressed = action == GLFW_PRESS;
  // X numbers the buttons left, middle, right.
  const unsigned int x_button = *which == PointerButton::primary ? 1 : *which == PointerButton::middle ? 2 : 3;
  const std::optional<std::uint32_t> time = pressed ? host.server_times.take(x_button, glfwGetTime()) : std::nullopt;
  host.incoming.push_back(PointerButtonEvent{cursor_points(host), *which, pressed, host.modifiers, time});
}

void on_scroll(GLFWwindow* window, double x, double y) {
  NativeHost& host = host_of(window);
  note_modifiers(host);
  host.incoming.push_back(MouseWheel{WheelUnit::line, ImVec2(static_cast<float>(x), static_cast<float>(y)),
                                     WheelPhase::move, host.modifiers});
}

void on_key(GLFWwindow* window, int glfw_key, int scancode, int action, int) {
  NativeHost& host = host_of(window);
  const std::optional<Key> physical = key_from_glfw(glfw_key);
  std::optional<Key> key = layout_key(glfw_key, scancode);
  if (!key) key = physical;
  // A modifier key reports itself after the modifier state it changes.
  if (!key) {
    note_modifiers(host);
    return;
  }
  const bool pressed = action != GLFW_RELEASE;
  const bool modifier_key = physical >= Key::shift_left && physical <= Key::super_right;
  if (!modifier_key) note_modifiers(host);
  host.incoming.push_back(KeyEvent{*key, physical, pressed, action == GLFW_REPEAT, host.modifiers});
  if (modifier_key) note_modifiers(host);
}

void on_char(GLFWwindow*, unsigned int character) { ImGui::GetIO().AddInputCharacter(character); }

void on_drop(GLFWwindow* window, int count, const char** paths) {
  NativeHost& host = host_of(window);
  for (int index = 0; index < count; ++index) host.dropped.emplace_back(paths[index]);
}

// Keys and buttons held when the focus goes never report their release; let them go now.
void on_focus(GLFWwindow* window, int focused) {
  NativeHost& host = host_of(window);
  ImGui::GetIO().AddFocusEvent(focused != 0);
  if (focused) return;
  for (std::size_t index = 0; index < key_count; ++index) {
    if (host.state.key_down[index]) host.incoming.push_back(KeyEvent{static_cast<Key>(index), std::nullopt, false, false, {}});
  }
  for (std::size_t index = 0; index < host.state.button_down.size(); ++index) {
    if (host.state.button_down[index]) {
      host.incoming.push_back(PointerButtonEvent{cursor_points(host), static_cast<PointerButton>(index), false, {}});
    }
  }
  if (!(host.modifiers == Modifiers{})) {
    host.modifiers = {};
    host.incoming.push_back(ModifiersChanged{});
  }
}

void on_window_changed(GLFWwindow* window) { host_of(window).state.redraw_now = true; }
// The window's pixels were lost or stretched: the next frame is presented even when it draws
// what the last one did.
void on_content_lost(GLFWwindow* window) {
  host_of(window).presented.invalidate();
  on_window_changed(window);
}
void on_size(GLFWwindow* window, int, int) { on_content_lost(window); }
void on_position(GLFWwindow* window, int, int) { on_window_changed(window); }
void on_flag(GLFWwindow* window, int) { on_window_changed(window); }
void on_scale(GLFWwindow* window, float, float) { on_window_changed(window); }

void install_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, on_cursor_pos);
  glfwSetCursorEnterCallback(window, on_cursor_enter);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetDropCallback(window, on_drop);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetWindowRefreshCallback(window, on_content_lost);
  glfwSetFramebufferSizeCallback(window, on_size);
  glfwSetWindowPosCallback(window, on_position);
  glfwSetWindowIconifyCallback(window, on_flag);
  glfwSetWindowMaximizeCallback(window, on_flag);
  glfwSetWindowContentScaleCallback(window, on_scale);
}

void read_viewport(NativeHost& host) {
  HostState& state = host.state;
  float scale_x = 1.0f, scale_y = 1.0f;
  glfwGetWindowContentScale(host.window, &scale_x, &scale_y);
  state.native_pixels_per_point = scale_x > 0.0f ? scale_x : 1.0f;
  const float scale = pixels_per_point(state);
  int x = 0, y = 0, width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowPos(host.window, &x, &y);
  if (host.x_errors && host.x_errors->window_lost()) return;
  glfwGetWindowSize(host.window, &width, &height);
  // Full screen has no frame, as GLFW counts it.
  if (!glfwGetWindowMonitor(host.window)) {
    const FrameExtents frame = frame_extents(host.window, !host.frame_asked);
    host.frame_asked = true;
    left = frame.left;
    top = frame.top;
    right = frame.right;
    bottom = frame.bottom;
  }
  auto points = [&](int value) { return static_cast<float>(value) / scale; };
  ViewportInfo& info = state.viewport;
  info.inner_rect = Rect{ImVec2(points(x), points(y)), ImVec2(points(x + width), points(y + height))};
  info.outer_rect = Rect{ImVec2(points(x - left), points(y - top)), ImVec2(points(x + width + right), points(y + height + bottom))};
  info.minimized = glfwGetWindowAttrib(host.window, GLFW_ICONIFIED) != 0;
  const bool maximized = glfwGetWindowAttrib(host.window, GLFW_MAXIMIZED) != 0;
  info.maximized = maximized;
  if (host.leaving_fullscreen &&
      !still_leaving(*host.leaving_fullscreen, WindowBox{x, y, width, height}, maximized, glfwGetTime())) {
    host.leaving_fullscreen.reset();
  }
  // Full screen too: on the way out, and while the manager holds it so (not let go yet, or by a
  // key of its own); the window is the screen's size either way.
  info.fullscreen = glfwGetWindowMonitor(host.window) != nullptr || host.leaving_fullscreen.has_value() ||
                    manager_full_screen(host.window);
  info.native_pixels_per_point = state.native_pixels_per_point;
}

int to_pixels(float points, float scale) { return static_cast<int>(std::lround(points * scale)); }

void apply_size_limits(NativeHost& host) {
  const float scale = pixels_per_point(host.state);
  if (!host.min_inner_size || host.limits_pixels_per_point == scale) return;
  host.limits_pixels_per_point = scale;
  glfwSetWindowSizeLimits(host.window, to_pixels(host.min_inner_size->x, scale), to_pixels(host.min_inner_size->y, scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// The monitor under the window's centre, else the primary one.
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int x = 0, y = 0, width = 0, height = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &width, &height);
  const int centre_x = x + width / 2, centre_y = y + height / 2;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int index = 0; index < count; ++index) {
    int monitor_x = 0, monitor_y = 0;
    glfwGetMonitorPos(monitors[index], &monitor_x, &monitor_y);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[index]);
    if (!mode) continue;
    if (centre_x >= monitor_x && centre_x < monitor_x + mode->width && centre_y >= monitor_y &&
        centre_y < monitor_y + mode->height) {
      return monitors[index];
    }
  }
  return glfwGetPrimaryMonitor();
}

void set_fullscreen(NativeHost& host, bool on) {
  GLFWwindow* window = host.window;
  const bool is_fullscreen = glfwGetWindowMonitor(window) != nullptr;
  if (on == is_fullscreen) return;
  if (!on) {
    const WindowBox back = host.before_fullscreen.value_or(WindowBox{100, 100, 1240, 820});
    glfwSetWindowMonitor(window, nullptr, back.x, back.y, back.width, back.height, GLFW_DONT_CARE);
    // Not every manager maximizes the window again by itself.
    if (host.maximized_before_fullscreen) glfwMaximizeWindow(window);
    host.before_fullscreen.reset();
    host.leaving_fullscreen =
        FullScreenExit{back, glfwGetTime() + full_screen_exit_seconds, host.maximized_before_fullscreen};
    return;
  }
  GLFWmonitor* monitor = monitor_of(window);
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode) return;
  WindowBox placement{};
  glfwGetWindowPos(window, &placement.x, &placement.y);
  glfwGetWindowSize(window, &placement.width, &placement.height);
  // The reads above fail on a window destroyed meanwhile, and GLFW would wait for it to be shown.
  if (host.x_errors && host.x_errors->window_lost()) return;
  host.before_fullscreen = placement;
  host.maximized_before_fullscreen = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) != 0;
  host.leaving_fullscreen.reset();
  // The monitor's own mode: the screen goes full without a mode change.
  glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

void apply_command(NativeHost& host, const ViewportCommand& command) {
  GLFWwindow* window = host.window;
  const float scale = pixels_per_point(host.state);
  const bool fullscreen = glfwGetWindowMonitor(window) != nullptr;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Close>) {
          glfwSetWindowShouldClose(window, GLFW_TRUE);
        } else if constexpr (std::is_same_v<T, Fullscreen>) {
          set_fullscreen(host, c.on);
        } else if constexpr (std::is_same_v<T, InnerSize>) {
          // In full screen the size belongs to the monitor; GLFW would change its video mode.
          if (!fullscreen) glfwSetWindowSize(window, to_pixels(c.size.x, scale), to_pixels(c.size.y, scale));
        } else if constexpr (std::is_same_v<T, OuterPosition>) {
          const FrameExtents frame = fullscreen ? FrameExtents{} : frame_extents(window, !host.frame_asked);
          host.frame_asked = true;
          const int x = static_cast<int>(std::lround(c.position_pixels.x));
          const int y = static_cast<int>(std::lround(c.position_pixels.y));
          if (!fullscreen) glfwSetWindowPos(window, x + frame.left, y + frame.top);
        } else if constexpr (std::is_same_v<T, TakeScreenshot>) {
          host.screenshot_wanted = true;
          host.state.redraw_now = true;
        }
      },
      command);
}

// The back buffer as the user will see it: rows top to bottom, opaque.
std::shared_ptr<const Image> read_back_buffer(int width, int height) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image->rgba.data());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> swap(row);
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = image->rgba.data() + static_cast<std::size_t>(top) * row;
    std::uint8_t* b = image->rgba.data() + static_cast<std::size_t>(bottom) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  for (std::size_t index = 3; index < image->rgba.size(); index += 4) image->rgba[index] = 255;
  return image;
}

void run_frame(NativeHost& host, App& app) {
  const auto cpu_started = platform::thread_cpu_time();
  HostState& state = host.state;
  state.textures->begin_frame();
  read_viewport(host);
  if (host.x_errors && host.x_errors->window_lost()) return;
  apply_size_limits(host);
  if (fonts_outdated(state)) {
    build_fonts(state);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    host.presented.invalidate();
  }

  RawInput input;
  input.events = std::move(host.incoming);
  input.dropped_files = std::move(host.dropped);
  host.incoming.clear();
  host.dropped.clear();
  input.time = glfwGetTime();
  if (host.screenshot) input.events.push_back(Screenshot{std::move(host.screenshot)});
  host.screenshot.reset();
  take_input(state, app, std::move(input));

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  int width = 0, height = 0;
  glfwGetFramebufferSize(host.window, &width, &height);
  const float scale = pixels_per_point(state);
  feed_imgui(state, ImVec2(static_cast<float>(width) / scale, static_cast<float>(height) / scale));
  run_app_frame(state, app, FrameInfo{host.last_cpu_seconds});

  const ImVec4 clear = app.clear_color();
  const TextureStats textures = state.textures->stats();
  const FrameSurroundings surroundings{width, height, clear, textures.created + textures.reused};
  const bool present = host.presented.needs_present(*ImGui::GetDrawData(), surroundings) || host.screenshot_wanted;
  if (present) {
    glViewport(0, 0, width, height);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }
  host.last_cpu_seconds = cpu_seconds_since(cpu_started);

  if (host.screenshot_wanted && width > 0 && height > 0) {
    host.screenshot = read_back_buffer(width, height);
    host.screenshot_wanted = false;
    state.redraw_now = true;
  }
  if (present) glfwSwapBuffers(host.window);
  const std::vector<ViewportCommand> commands = take_commands(state);
  // A vanished window takes no command: entering full screen would wait for it to be shown.
  if (host.x_errors && host.x_errors->window_lost()) return;
  for (const ViewportCommand& command : commands) apply_command(host, command);
}

bool frame_due(NativeHost& host) {
  const bool input_waiting = !host.incoming.empty() || !host.dropped.empty();
  return take_redraw_due(host.state, Clock::now()) || input_waiting;
}

// Sleeps until input arrives, a redraw request wakes the loop or the earliest delayed request
// falls due, so an idle window costs next to nothing.
void wait_for_work(NativeHost& host) {
  HostState& state = host.state;
  const bool ready = state.redraw_now || state.requester->requested.load() || !host.incoming.empty() ||
                     !host.dropped.empty();
  std::optional<std::chrono::nanoseconds> timeout;
  if (state.redraw_at) timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(*state.redraw_at - Clock::now());
  if (!ready && (!timeout || timeout->count() > 0)) host.waker->wait(glfwGetX11Display(), timeout);
  host.server_times.look(glfwGetX11Display(), glfwGetX11Window(host.window), glfwGetTime());
  glfwPollEvents();
}

struct GlfwSession {
  ~GlfwSession() { glfwTerminate(); }
};

struct WindowHandle {
  GLFWwindow* window;
  ~WindowHandle() { glfwDestroyWindow(window); }
};

struct ImGuiBackends {
  bool platform = false;
  bool renderer = false;
  ~ImGuiBackends() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (platform) ImGui_ImplGlfw_Shutdown();
  }
};

}  // namespace

quillmar::Result<void> run_native(std::string_view app_name, WindowOptions options, AppCreator create_app) {
  XErrorWatch x_errors;
  const LoopWaker waker;
  if (!waker.valid()) return quillmar::failure("Cannot start the window system: no file descriptor left");
  if (!glfwInit()) return quillmar::failure(fmt::format("Cannot start the window system: {}", glfw_error_text()));
  GlfwSession session;
  DisplayLossEnd display_loss(glfwGetX11Display());

  const std::string class_name(app_name);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Sizes are given in points: GLFW scales the first size by the monitor's content scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // Full screen stays on screen when another window (the folder picker) takes the focus.
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, class_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, class_name.c_str());
  GLFWwindow* window = glfwCreateWindow(std::max(1, static_cast<int>(std::lround(options.inner_size.x))),
                                        std::max(1, static_cast<int>(std::lround(options.inner_size.y))),
                                        options.title.c_str(), nullptr, nullptr);
  if (!window) return quillmar::failure(fmt::format("Cannot open the window: {}", glfw_error_text()));
  WindowHandle window_handle{window};
  x_errors.watch(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(options.vsync ? 1 : 0);
  if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
    GLFWimage icon{options.icon->width, options.icon->height, options.icon->rgba.data()};
    glfwSetWindowIcon(window, 1, &icon);
  }

  // Torn down in reverse: the App, textures, the ImGui backends, the ImGui context, the window, GLFW.
  HostState state;
  state.window = window;
  // ImGui's double clicks, and the clicks held back after a change, keep to the desktop's time.
  ImGui::GetIO().MouseDoubleClickTime = std::chrono::duration<float>(desktop_double_click_time()).count();
  ImGuiBackends backends;
  backends.platform = ImGui_ImplGlfw_InitForOpenGL(window, false);
  backends.renderer = backends.platform && ImGui_ImplOpenGL3_Init("#version 330");
  if (!backends.renderer) return quillmar::failure("Cannot set up OpenGL 3.3 drawing for the window");
  use_toolkit_key_map();
  state.textures = std::make_shared<TextureStore>(std::make_unique<GlTextureBackend>());
  {
    std::lock_guard lock(state.requester->mutex);
    state.requester->wake = [&waker] { waker.wake(); };
  }
  EndRequest* const end_request = options.end_request;
  struct EndWake {
    EndRequest* request;
    ~EndWake() {
      if (request) request->set_wake(nullptr);
    }
  } end_wake{end_request};
  if (end_request) end_request->set_wake([&waker] { waker.wake(); });

  NativeHost host{state, window, options.min_inner_size, {}, {}, {}, false, nullptr, std::nullopt, std::nullopt, 0.0f,
                  &x_errors, &waker, {}};
  glfwSetWindowUserPointer(window, &host);
  state.window_clock_ms = [&host] { return host.server_times.estimate(glfwGetTime()); };
  install_callbacks(window);
  read_viewport(host);
  apply_size_limits(host);

  CreationContext creation{state.context, window, [&host](ImVec2 points) {
                              host.min_inner_size = points;
                              host.limits_pixels_per_point = 0.0f;
                              apply_size_limits(host);
                            }};
  std::unique_ptr<App> app = create_app(creation);
  if (!app) {
    state.window_clock_ms = {};  // it reads this host, which ends here
    state.textures->shutdown();
    return quillmar::failure("The application could not be created");
  }
  // From here a lost display still runs the exit hook, once.
  auto end_begun = [&options] {
    if (options.end_begun) options.end_begun();
  };
  display_loss.set_end([&app, &end_begun] {
    end_begun();
    app->on_exit();
  });
  state.redraw_now = true;
  // A window destroyed from outside, or an end asked from outside, ends the loop like a close.
  auto closing = [&] {
    return glfwWindowShouldClose(window) || x_errors.window_lost() || (end_request && end_request->requested());
  };
  while (!closing()) {
    wait_for_work(host);
    if (closing()) break;
    if (!frame_due(host)) continue;
    run_frame(host, *app);
  }
  display_loss.set_end(nullptr);
  end_begun();
  app->on_exit();
  app.reset();
  state.textures->shutdown();
  glfwSetWindowUserPointer(window, nullptr);
  state.window_clock_ms = nullptr;
  return {};
}

}  // namespace toolkit
