// The frame steps both hosts share: the ImGui context, fonts, the event list and its feed into
// ImGui, redraw requests and the Context's services. GUI thread only, except
// RedrawRequester::request_redraw (see host_state.h).
#include "toolkit/host_state.h"
#include "toolkit/x11_windows.h"

#include "platform/threads.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace toolkit::embedded {
extern const unsigned char ui_font[];
extern const std::size_t ui_font_size;
extern const unsigned char strong_font[];
extern const std::size_t strong_font_size;
extern const unsigned char monospace_font[];
extern const std::size_t monospace_font_size;
}  // namespace toolkit::embedded

namespace toolkit {
namespace {

// Latin-1, Latin Extended-A and General Punctuation ("…" and the dashes).
constexpr ImWchar glyph_ranges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0};

constexpr float min_zoom = 0.2f;
constexpr float max_zoom = 5.0f;

struct ImGuiKeyBinding {
  ImGuiKey imgui_key;
  Key key;
};

// The keys ImGui's own widgets (text fields) read through io.KeyMap.
constexpr ImGuiKeyBinding imgui_keys[] = {
    {ImGuiKey_Tab, Key::tab}, {ImGuiKey_LeftArrow, Key::left}, {ImGuiKey_RightArrow, Key::right},
    {ImGuiKey_UpArrow, Key::up}, {ImGuiKey_DownArrow, Key::down}, {ImGuiKey_PageUp, Key::page_up},
    {ImGuiKey_PageDown, Key::page_down}, {ImGuiKey_Home, Key::home}, {ImGuiKey_End, Key::end},
    {ImGuiKey_Insert, Key::insert}, {ImGuiKey_Delete, Key::delete_key}, {ImGuiKey_Backspace, Key::backspace},
    {ImGuiKey_Space, Key::space}, {ImGuiKey_Enter, Key::enter}, {ImGuiKey_Escape, Key::escape},
    {ImGuiKey_KeyPadEnter, Key::enter}, {ImGuiKey_A, Key::a}, {ImGuiKey_C, Key::c}, {ImGuiKey_V, Key::v},
    {ImGuiKey_X, Key::x}, {ImGuiKey_Y, Key::y}, {ImGuiKey_Z, Key::z},
};

std::size_t key_index(Key key) { return static_cast<std::size_t>(key); }

std::size_t button_index(PointerButton button) { return static_cast<std::size_t>(button); }

// The input time on a press clock: milliseconds, wrapping as the window system's clock does.
std::uint32_t input_ms(double input_time) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(input_time * 1000.0)));
}

ImFont* add_font(const unsigned char* data, std::size_t size, float pixels) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are the program's own constants
  // ImGui takes a non-const pointer but only reads bytes it does not own.
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size),
                                                    pixels, &config, glyph_ranges);
}

// One wheel unit of ImGui scrolls by five lines of text.
float imgui_wheel_units(WheelUnit unit, float delta, float display_height) {
  const float points_per_unit = 5.0f * proportional_font_size;
  switch (unit) {
    case WheelUnit::point: return delta / points_per_unit;
    case WheelUnit::line: return delta;
    case WheelUnit::page: return delta * display_height / points_per_unit;
  }
  return delta;
}

}  // namespace

HostState::HostState() {
  IMGUI_CHECKVERSION();
  imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini or log in the working folder: the program keeps its own settings.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Keyboard navigation stays off: the program reads keys from the event list.
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
  use_toolkit_key_map();
}

void use_toolkit_key_map() {
  static_assert(key_count <= 512, "ImGui's KeysDown holds 512 keys");
  ImGuiIO& io = ImGui::GetIO();
  for (const ImGuiKeyBinding& binding : imgui_keys) io.KeyMap[binding.imgui_key] = static_cast<int>(binding.key);
}

HostState::~HostState() {
  {
    std::lock_guard lock(requester->mutex);
    requester->open = false;
    requester->wake = nullptr;
  }
  ImGui::DestroyContext(imgui);
}

float pixels_per_point(const HostState& state) { return state.native_pixels_per_point * state.zoom; }

bool fonts_outdated(const HostState& state) { return state.fonts_pixels_per_point != pixels_per_point(state); }

void build_fonts(HostState& state) {
  const float scale = pixels_per_point(state);
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  // Rasterized in physical pixels and drawn at 1/scale, so text is sharp at any zoom.
  state.fonts.proportional = add_font(embedded::ui_font, embedded::ui_font_size, proportional_font_size * scale);
  state.fonts.strong = add_font(embedded::strong_font, embedded::strong_font_size, proportional_font_size * scale);
  state.fonts.monospace = add_font(embedded::monospace_font, embedded::monospace_font_size, monospace_font_size * scale);
  io.FontGlobalScale = 1.0f / scale;
  io.Fonts->Build();
  state.fonts_pixels_per_point = scale;
}

std::size_t remove_key_presses(std::vector<Event>& events, Key key, const Modifiers& modifiers) {
  return std::erase_if(events, [&](const Event& event) {
    const KeyEvent* key_event = std::get_if<KeyEvent>(&event);
    return key_event && key_event->pressed && key_event->key == key && key_event->modifiers == modifiers;
  });
}

void take_input(HostState& state, App& app, RawInput incoming) {
  ++state.frame_number;
  state.input = std::move(incoming);
  const std::uint32_t now_ms = input_ms(state.input.time);
  for (Event& event : state.input.events) {
    if (auto* button = std::get_if<PointerButtonEvent>(&event); button && !button->time_ms) button->time_ms = now_ms;
  }
  app.raw_input_hook(state.context, state.input);
  for (const Event& event : state.input.events) {
    if (const auto* moved = std::get_if<PointerMoved>(&event)) state.pointer = moved->position;
    if (std::holds_alternative<PointerGone>(event)) state.pointer.reset();
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) state.pointer = button->position;
    if (std::holds_alternative<Screenshot>(event)) continue;
    state.feed.push_back({event, state.frame_number});
  }
}

// ImGui 1.86 reads input as state once per frame, so two transitions of one button or key in one
// frame would cancel out. The feed therefore stops, for this frame, before:
//   - a second transition of the same button or key;
//   - a pointer move, or a transition of another button elsewhere, after a button transition
//     (ImGui takes a click's position from where the pointer is at the end of the frame);
//   - a modifier change after a key or button transition (it would lose its modifiers);
//   - a button transition away from where the pointer was when the frame began: widgets that
//     others may overlap (a tile under its buttons) take a press only where they had the hover
//     in the frame before, so the pointer moves there first and the press follows a frame later.
// The rest waits for the next frames, in order, and asks for them at once.
void feed_imgui(HostState& state, ImVec2 display_size_points) {
  ImGuiIO& io = ImGui::GetIO();
  std::array<bool, 3> button_changed{};
  bool any_button_changed = false;
  std::bitset<key_count> key_changed;
  const ImVec2 pointer_at_start = state.imgui_pointer;
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;

  auto try_feed = [&](const Event& event) -> bool {
    if (const auto* moved = std::get_if<PointerMoved>(&event)) {
      if (any_button_changed) return false;
      state.imgui_pointer = moved->position;
      return true;
    }
    if (std::holds_alternative<PointerGone>(event)) {
      if (any_button_changed) return false;
      state.imgui_pointer = ImVec2(-FLT_MAX, -FLT_MAX);
      return true;
    }
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
      const std::size_t index = button_index(button->button);
      if (state.button_down[index] == button->pressed) return true;  // no transition
      if (button_changed[index]) return false;
      const bool moved = state.imgui_pointer.x != button->position.x || state.imgui_pointer.y != button->position.y;
      if (any_button_changed && moved) return false;
      if (pointer_at_start.x != button->position.x || pointer_at_start.y != button->position.y) {
        state.imgui_pointer = button->position;
        return false;
      }
      state.imgui_pointer = button->position;
      state.button_down[index] = button->pressed;
      if (button->pressed) state.press_times_ms[index] = button->time_ms.value_or(0);
      state.modifiers = button->modifiers;
      button_changed[index] = true;
      any_button_changed = true;
      return true;
    }
    if (const auto* wheel = std::get_if<MouseWheel>(&event)) {
      io.MouseWheelH += imgui_wheel_units(wheel->unit, wheel->delta.x, display_size_points.y);
      io.MouseWheel += imgui_wheel_units(wheel->unit, wheel->delta.y, display_size_points.y);
      return true;
    }
    if (const auto* changed = std::get_if<ModifiersChanged>(&event)) {
      const bool transition_fed = key_changed.any() || any_button_changed;
      if (transition_fed && !(changed->modifiers == state.modifiers)) return false;
      state.modifiers = changed->modifiers;
      return true;
    }
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
      const std::size_t index = key_index(key->key);
      if (state.key_down[index] == key->pressed) return true;  // a repeat: ImGui repeats by itself
      if (key_changed[index]) return false;
      if (key_changed.any() && !(key->modifiers == state.modifiers)) return false;
      state.key_down[index] = key->pressed;
      if (!key->pressed) state.key_hidden[index] = false;
      state.modifiers = key->modifiers;
      key_changed[index] = true;
      return true;
    }
    return true;  // screenshots never reach the feed
  };

  while (!state.feed.empty() && try_feed(state.feed.front().event)) state.feed.pop_front();
  if (!state.feed.empty()) state.redraw_now = true;

  io.DisplaySize = display_size_points;
  const float scale = pixels_per_point(state);
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  io.MousePos = state.imgui_pointer;
  for (std::size_t index = 0; index < state.button_down.size(); ++index) io.MouseDown[index] = state.button_down[index];
  for (std::size_t index = 0; index < key_count; ++index) {
    io.KeysDown[index] = state.key_down[index] && !state.key_hidden[index];
  }
  io.KeyCtrl = state.modifiers.ctrl;
  io.KeyShift = state.modifiers.shift;
  io.KeyAlt = state.modifiers.alt;
}

void run_app_frame(HostState& state, App& app, const FrameInfo& frame) {
  ImGui::NewFrame();
  app.logic(state.context);
  app.update(state.context, frame);
  ImGui::Render();
}

std::vector<ViewportCommand> take_commands(HostState& state) {
  std::vector<ViewportCommand> commands;
  commands.swap(state.commands);
  return commands;
}

std::optional<float> cpu_seconds_since(std::optional<std::chrono::nanoseconds> started) {
  const std::optional<std::chrono::nanoseconds> now = platform::thread_cpu_time();
  if (!started || !now) return std::nullopt;
  return std::chrono::duration<float>(*now - *started).count();
}

bool take_redraw_due(HostState& state, Clock::time_point now) {
  bool due = state.redraw_now;
  state.redraw_now = false;
  if (state.requester->requested.exchange(false)) due = true;
  if (state.redraw_at && *state.redraw_at <= now) {
    state.redraw_at.reset();
    due = true;
  }
  return due;
}

// -------------------------------------------------------------------------------------------
// Context

ImGuiContext* Context::imgui() const { return state_->imgui; }

GLFWwindow* Context::native_window() const { return state_->window; }

std::optional<std::uint64_t> Context::native_window_id() const { return x11_window_id(state_->window); }

RawInput& Context::input() { return state_->input; }

double Context::input_time() const { return state_->input.time; }

const LatestPressTimes& Context::press_times_ms() const { return state_->press_times_ms; }

std::optional<std::uint32_t> Context::press_clock_ms() const {
  if (state_->window_clock_ms) return state_->window_clock_ms();
  return input_ms(state_->input.time);
}

std::size_t Context::remove_key_presses(Key key, const Modifiers& modifiers) {
  const std::size_t removed = toolkit::remove_key_presses(state_->input.events, key, modifiers);
  if (removed == 0) return 0;
  // The press may already have reached ImGui this frame, or still wait in the feed.
  const std::uint64_t frame = state_->frame_number;
  const auto waiting = std::erase_if(state_->feed, [&](const FeedEntry& entry) {
    const KeyEvent* event = std::get_if<KeyEvent>(&entry.event);
    return entry.frame == frame && event && event->pressed && event->key == key && event->modifiers == modifiers;
  });
  if (waiting < removed && state_->key_down[key_index(key)]) {
    state_->key_hidden[key_index(key)] = true;
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key_index(key)] = false;
    io.KeysDownDuration[key_index(key)] = -1.0f;
  }
  return removed;
}

std::optional<ImVec2> Context::pointer_position() const { return state_->pointer; }

float Context::pixels_per_point() const { return toolkit::pixels_per_point(*state_); }

float Context::zoom_factor() const { return state_->zoom; }

void Context::set_zoom_factor(float zoom) {
  if (!std::isfinite(zoom)) return;
  const float next = std::clamp(zoom, min_zoom, max_zoom);
  // A size sent earlier in this frame was meant in the points of the zoom it was sent under;
  // the commands are carried out after the frame, under the new one.
  for (ViewportCommand& command : state_->commands) {
    if (auto* inner = std::get_if<InnerSize>(&command))
      inner->size = ImVec2(inner->size.x * state_->zoom / next, inner->size.y * state_->zoom / next);
  }
  state_->zoom = next;
  state_->redraw_now = true;
}

const Fonts& Context::fonts() const { return state_->fonts; }

const ViewportInfo& Context::viewport() const { return state_->viewport; }

void Context::send_viewport_command(ViewportCommand command) {
  state_->commands.push_back(std::move(command));
  state_->redraw_now = true;
}

bool Context::attach_windows_of_process(int pid) {
  return state_->window ? attach_process_windows(state_->window, pid) : false;
}

std::size_t Context::activate_attached_windows() {
  return state_->window ? activate_transient_windows(state_->window) : 0;
}

void Context::request_redraw() { state_->redraw_now = true; }

void Context::request_redraw_after(std::chrono::duration<double> delay) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(delay, decltype(delay)::zero()));
  if (!state_->redraw_at || at < *state_->redraw_at) state_->redraw_at = at;
}

RedrawRequester Context::redraw_requester() const { return RedrawRequester(state_->requester); }

quillmar::Result<TextureHandle> Context::create_texture(std::string name, int width, int height,
                                                        std::span<const std::uint8_t> rgba, TextureFilter filter) {
  return state_->textures->create(std::move(name), width, height, rgba, filter);
}

TextureStats Context::texture_stats() const { return state_->textures->stats(); }

void RedrawRequester::request_redraw() const {
  if (!shared_) return;
  shared_->requested.store(true);
  std::lock_guard lock(shared_->mutex);
  if (shared_->open && shared_->wake) shared_->wake();
}

void EndRequest::request() {
  requested_.store(true);
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

void EndRequest::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace toolkit
