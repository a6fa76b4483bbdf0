// The application object: construction in its fixed order, the frame hooks, the
// exit hook, and the road from the user's intent to an engine command.
//
// Threads: every method runs on the GUI thread. The threads started here (three
// photo-library workers, four texture loaders, one folder-picker thread at a time)
// are detached; they end when the channel ends and the texture cache they depend on
// are released by the destructor.
#include "ui/app.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/catalog.h"
#include "app/workers.h"
#include "platform/end_signals.h"
#include "platform/paths.h"
#include "platform/standard_streams.h"
#include "platform/threads.h"
#include "ui/benchmark.h"
#include "ui/gallery.h"
#include "ui/launch.h"
#include "ui/palette.h"

namespace launch {
namespace {

constexpr std::uint64_t thumbnail_cache_capacity = 536870912;  // 512 MiB

// The colour a fraction of the way from `from` to `to`, opaque.
ImVec4 mix(ImVec4 from, ImVec4 to, float fraction) {
  // Rounding puts every channel on a step of 1/255, so the blend is a colour that 8 bits hold
  // exactly. From 0 to 1 at 0.35 gives 89.25 steps, which becomes 89/255.
  auto channel = [&](float a, float b) { return std::round((a + (b - a) * fraction) * 255.0f) / 255.0f; };
  return {channel(from.x, to.x), channel(from.y, to.y), channel(from.z, to.z), 1.0f};
}

// Callers need no recovery path after this. std::exit does not unwind the stack, so the locals of
// the calling functions are not destroyed.
[[noreturn]] void stop_thread_failure() {
  platform::write_error_line("failed to spawn thread");
  std::exit(101);
}

float wheel_factor(toolkit::WheelUnit unit) {
  switch (unit) {
    case toolkit::WheelUnit::point: return ctrl_wheel_factor_point;
    case toolkit::WheelUnit::line: return ctrl_wheel_factor_line;
    case toolkit::WheelUnit::page: return ctrl_wheel_factor_page;
  }
  // Reached only by a value outside the three enumerators, which then counts as points.
  return ctrl_wheel_factor_point;
}

toolkit::Modifiers ctrl_only(bool ctrl) {
  toolkit::Modifiers modifiers;
  modifiers.ctrl = ctrl;
  return modifiers;
}

}  // namespace

// Carries what build_parts made into the private constructor, so that everything exists before the
// first App member is initialised. build_parts fills it by position: a field added or moved here
// needs the same change in its return statement.
struct AppParts {
  std::string settings_path;
  settings::Settings settings;
  std::optional<std::string> settings_notice;
  std::optional<std::string> settings_save_refusal;
  std::optional<std::string> initial_folder;
  workers::LibraryEnds library;
  textures::TextureCache textures;
  // build_parts sets at most one of self_test and benchmark.
  std::optional<SelfTest> self_test;
  std::optional<Benchmark> benchmark;
  // Made by this initialiser, not by build_parts. The App keeps both ends: show_in_explorer copies
  // the sender into each report callback, and update drains the receiver.
  std::pair<quillmar::Sender<std::string>, quillmar::Receiver<std::string>> file_manager_failures =
      quillmar::make_unbounded_channel<std::string>();
};

// Builds a fresh style from ImGui's dark colours and replaces the context's whole style with it at
// the end. Slots not named here keep the dark defaults, and any style change made before this call
// is lost.
void install_theme(toolkit::Context& context) {
  // GetStyle below works on the current context, so this has to come first.
  ImGui::SetCurrentContext(context.imgui());
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  ImVec4* colours = style.Colors;
  const ImVec4 text = palette::style_colour(palette::text);
  const ImVec4 weak_text = palette::style_colour(palette::weak_text);
  const ImVec4 widget_fill = palette::style_colour(palette::widget_fill);
  const ImVec4 border = palette::style_colour(palette::border);
  const ImVec4 accent = palette::style_colour(palette::accent);
  const ImVec4 background = palette::style_colour(palette::background_darkest);
  const ImVec4 window = palette::style_colour(palette::background_dark);
  colours[ImGuiCol_Text] = text;
  colours[ImGuiCol_TextDisabled] = weak_text;
  // Hovered and active headers, tabs and frames share the resting fill, so they do not change
  // under the pointer; only buttons do, through the two blends below.
  for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Button,
                        ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive, ImGuiCol_Tab,
                        ImGuiCol_TabHovered, ImGuiCol_TabActive}) {
    colours[slot] = widget_fill;
  }
  // The theme marks a hovered or pressed button by an accent border; ImGui has one border colour
  // for every state, so the fill takes on the accent instead, more strongly while pressed.
  colours[ImGuiCol_ButtonHovered] = mix(widget_fill, accent, 0.2f);
  colours[ImGuiCol_ButtonActive] = mix(widget_fill, accent, 0.35f);
  colours[ImGuiCol_Border] = border;
  colours[ImGuiCol_Separator] = border;
  colours[ImGuiCol_SeparatorHovered] = accent;
  colours[ImGuiCol_SeparatorActive] = accent;
  colours[ImGuiCol_CheckMark] = text;
  colours[ImGuiCol_SliderGrab] = text;
  colours[ImGuiCol_SliderGrabActive] = accent;
  colours[ImGuiCol_TextSelectedBg] = widget_fill;
  colours[ImGuiCol_NavHighlight] = accent;
  colours[ImGuiCol_WindowBg] = window;
  colours[ImGuiCol_PopupBg] = window;
  colours[ImGuiCol_MenuBarBg] = background;
  colours[ImGuiCol_ScrollbarBg] = background;
  colours[ImGuiCol_TitleBg] = background;
  colours[ImGuiCol_TitleBgActive] = window;
  style.FrameBorderSize = 1.0f;
  style.WindowBorderSize = 1.0f;
  style.ItemSpacing = {12.0f, 10.0f};
  style.FramePadding = {14.0f, 9.0f};
  ImGui::GetStyle() = style;
}

// Scales by an exponential, so equal wheel steps change the size by equal ratios and a step up
// followed by a step down returns to the start, unless a limit cut in. With factor times delta at
// 100 the growth is exp(0.2), about 1.22: 200 becomes about 244 before the limits apply.
float wheel_thumbnail_size(float size, const toolkit::MouseWheel& wheel) {
  const float grown = size * std::exp(wheel_factor(wheel.unit) * wheel.delta.y * 0.002f);
  return std::min(settings::max_thumbnail_size, std::max(settings::min_thumbnail_size, grown));
}

namespace {

// In the order the application needs: theme, paths, settings, the photo library,
// the texture loaders and their cache, then the test-mode state.
AppParts build_parts(toolkit::Context& context, std::optional<std::string> command_line_folder,
                     std::optional<std::string> probe_dir, bool benchmark_flag) {
  install_theme(context);
  // Both paths are taken from probe_dir before the benchmark branch below moves its text away.
  std::string path = settings_path(probe_dir);
  const std::string cache_folder = cache_path(probe_dir);
  // The notice goes to stderr here and is also handed on to the App. The refusal, when there is
  // one, makes save_settings fail instead of writing.
  auto [loaded, notice, save_refusal] = settings::load_at_start(path);
  if (notice) platform::write_error_line(*notice);
  // A folder from the command line wins over the remembered one. The remembered one is copied,
  // because the loaded settings are still to be moved into the parts. With neither, the App starts
  // without opening a folder.
  std::optional<std::string> initial = command_line_folder ? std::move(command_line_folder) : loaded.last_folder;

  // The notifier captures its own copy of the requester, so it holds no reference to this
  // function's locals once the workers run on their own.
  const toolkit::RedrawRequester requester = context.redraw_requester();
  quillmar::RedrawNotifier notifier =
      std::make_shared<const std::function<void()>>([requester] { gallery::request_redraw(requester); });
  workers::LibraryEnds library = workers::start_workers(std::move(notifier));

  // "v2" held entries of the earlier format, which carried no key or checksum.
  auto thumbnails = std::make_shared<thumbnail_cache::ThumbnailCache>(
      platform::join_path(cache_folder, "v3"), thumbnail_cache_capacity,
      std::vector<std::string>{platform::join_path(cache_folder, "v2")});
  // The loader threads get the sending end and the cache the receiving one, while both sides share
  // ownership of the loader state.
  auto [results_sender, results_receiver] = textures::make_result_channel();
  auto loader = std::make_shared<textures::LoaderShared>();
  if (!textures::start_loader_threads(std::move(results_sender), loader, std::move(thumbnails), requester))
    stop_thread_failure();
  textures::TextureCache cache(std::move(results_receiver), std::move(loader));

  std::optional<SelfTest> diagnostic;
  std::optional<Benchmark> measured;
  // A probe folder with the flag starts the benchmark, a probe folder alone the self-test. The
  // flag without a probe folder starts neither.
  if (probe_dir && benchmark_flag) {
    measured.emplace();
    measured->probe_dir = std::move(*probe_dir);
    measured->started = Clock::now();
    measured->last_frame = Clock::now();
  } else if (probe_dir) {
    diagnostic.emplace();
    diagnostic->probe_dir = *probe_dir;
    diagnostic->started = Clock::now();
    diagnostic->stage_started = Clock::now();
  }
  // The order is that of the fields in AppParts. The list stops before file_manager_failures,
  // which its own initialiser fills.
  return AppParts{std::move(path),    std::move(loaded),  std::move(notice),     std::move(save_refusal),
                  std::move(initial), std::move(library), std::move(cache),      std::move(diagnostic),
                  std::move(measured)};
}

}  // namespace

// The delegation evaluates build_parts first, so the theme is installed and the worker and loader
// threads are running before any member of the App is initialised.
App::App(toolkit::Context& context, std::optional<std::string> initial_folder, std::optional<std::string> probe_dir,
         bool benchmark_flag)
    : App(context, build_parts(context, std::move(initial_folder), std::move(probe_dir), benchmark_flag)) {}

// Members are initialised in the order the class declares them, whatever the order here. Each
// initialiser takes a different part, so none depends on another having run.
App::App(toolkit::Context& context, AppParts parts)
    : commands(std::move(parts.library.commands)),
      events(std::move(parts.library.snapshots)),
      settings(std::move(parts.settings)),
      settings_path(std::move(parts.settings_path)),
      textures(std::move(parts.textures)),
      self_test(std::move(parts.self_test)),
      benchmark(std::move(parts.benchmark)),
      settings_save_refusal(std::move(parts.settings_save_refusal)),
      file_manager_failure_sender(std::move(parts.file_manager_failures.first)),
      file_manager_failures(std::move(parts.file_manager_failures.second)),
      redraw_requester(context.redraw_requester()) {
  settings_notice = std::move(parts.settings_notice);
  // Left to the body because open_folder uses the command channel, the texture cache and the view
  // state, which all have to be constructed by then.
  if (parts.initial_folder) open_folder(std::move(*parts.initial_folder));
}

App::~App() {
  // Members would go in reverse; the channels must close first so the engine ends
  // while the loaders are still being told to stop.
  commands.release();
  // When on_exit has run, it has released the command end and drained this one already; an App
  // destroyed without it closes both here.
  events.release();
  photos.clear();
  rotations.clear();
  settings = {};
  settings_path.clear();
  textures.reset();
  folder.reset();
  flash.reset();
  status_text.reset();
  settings_notice.reset();
  // Unanswered, the picker would stay on screen, its answer going nowhere.
  if (folder_dialog_stopper) folder_dialog_stopper->stop();
  // Dropped only after the stop above, so the picker is told to end before its answer has nowhere
  // to go.
  folder_dialog.reset();
  self_test.reset();
  benchmark.reset();
  session_probe.reset();
  pending_resume.reset();
  layout = {};
  editor_message.reset();
}

// Does nothing unless both the mode and the folder are given. build_parts starts a self-test for a
// probe folder without the benchmark flag, so that one is dropped here, or its input would be
// injected into the session probe's run.
void App::start_session_probe(std::optional<std::string> session_mode, std::optional<std::string> probe_dir) {
  if (!session_mode || !probe_dir) return;
  self_test.reset();
  session_probe = SessionProbe{std::move(*session_mode), std::move(*probe_dir), settings.resume, Clock::now(),
                               settings.window, false};
}

// Adds the self-test's queued input to the frame's events, then takes Ctrl+wheel over the grid out
// of them. The added events are in the list before the filter runs, so a simulated wheel takes the
// same path as a real one.
void App::raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) {
  if (self_test) {
    std::vector<toolkit::Event>& events_out = input.events;
    if (self_test->wheel_target) {
      const ImVec2 target = *std::exchange(self_test->wheel_target, std::nullopt);
      // The move has to precede the wheel: the filter below judges a wheel by the last pointer
      // position before it in the list.
      events_out.emplace_back(toolkit::PointerMoved{target});
      events_out.emplace_back(toolkit::MouseWheel{toolkit::WheelUnit::line, ImVec2(0.0f, 2.0f),
                                                  toolkit::WheelPhase::move, ctrl_only(true)});
    }
    // The slot holds one press or one release and is emptied when read, so a full click takes two
    // calls of this hook.
    if (self_test->pending_button != pointer_none) {
      const bool pressed = std::exchange(self_test->pending_button, pointer_none) == pointer_press;
      const ImVec2 at = self_test->pending_position;
      events_out.emplace_back(toolkit::PointerMoved{at});
      events_out.emplace_back(toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, pressed, {}});
    }
    // Clears the modifiers that the last queued key or the batch click of an earlier call left
    // set.
    events_out.emplace_back(toolkit::ModifiersChanged{});
    // The exchange empties the queue, so each key is sent once. Its press and release go out in
    // the same frame, both with the key's own Ctrl state.
    for (const QueuedKey& queued : std::exchange(self_test->key_queue, {})) {
      const toolkit::Modifiers modifiers = ctrl_only(queued.ctrl);
      events_out.emplace_back(toolkit::ModifiersChanged{modifiers});
      events_out.emplace_back(toolkit::KeyEvent{queued.key, std::nullopt, true, false, modifiers});
      events_out.emplace_back(toolkit::KeyEvent{queued.key, std::nullopt, false, false, modifiers});
    }
    // The flag is cleared before the tile's position is looked at, so a click asked for while the
    // position is unknown is dropped, not kept for later.
    if (std::exchange(self_test->batch_click, false) && self_test->tile_two_centre) {
      const ImVec2 centre = *self_test->tile_two_centre;
      events_out.emplace_back(toolkit::ModifiersChanged{ctrl_only(true)});
      events_out.emplace_back(toolkit::PointerMoved{centre});
      events_out.emplace_back(toolkit::PointerButtonEvent{centre, toolkit::PointerButton::primary, true, ctrl_only(true)});
      events_out.emplace_back(toolkit::PointerButtonEvent{centre, toolkit::PointerButton::primary, false, ctrl_only(true)});
    }
  }
  // With the viewer or the editor open the wheel events stay in the input untouched. The
  // self-test's events above are added in either case.
  if (viewer_open || editor_open) return;

  // The grid takes Ctrl+wheel for the thumbnail size, so the interface does not zoom.
  std::optional<ImVec2> pointer = context.pointer_position();
  // Follows the pointer through the events in order, starting from its position before this frame,
  // so each wheel is judged by where the pointer was at that moment. If the pointer moves onto the
  // grid, scrolls and leaves within one frame, the scroll still counts. The position is captured
  // by reference, so it survives a copy of the predicate.
  std::erase_if(input.events, [&](const toolkit::Event& event) {
    if (const auto* moved = std::get_if<toolkit::PointerMoved>(&event)) {
      pointer = moved->position;
      return false;
    }
    if (std::holds_alternative<toolkit::PointerGone>(event)) {
      pointer.reset();
      return false;
    }
    const auto* wheel = std::get_if<toolkit::MouseWheel>(&event);
    // A wheel without Ctrl, with the pointer gone or outside the grid stays in the list. Ctrl is
    // read from the wheel event itself, not from the ModifiersChanged events around it.
    if (!wheel || !wheel->modifiers.ctrl || !pointer || !grid_rect.contains(*pointer)) return false;
    // Each wheel starts from the size the one before it left, so several in one frame add up.
    settings.thumbnail_size = wheel_thumbnail_size(settings.thumbnail_size, *wheel);
    return true;
  });
}

// Runs once a frame: takes in file manager failures, of which the last one received stays in the
// status text, tries to attach an open folder dialog, draws the panel over the whole viewport and
// lets the benchmark take its step.
void App::update(toolkit::Context& context, const toolkit::FrameInfo& frame) {
  while (auto failure = file_manager_failures.try_receive()) status_text = std::move(*failure.message);
  // zenity takes the window id but leaves its folder dialog unattached: the App attaches it, once
  // it is on screen, so that it cannot go behind the window for good.
  if (folder_dialog && !folder_dialog_attached && folder_dialog_stopper &&
      (!folder_dialog_attach_tried || Clock::now() - *folder_dialog_attach_tried >= std::chrono::milliseconds(100))) {
    // Noted before the attempt, so a failed one also waits 100 ms before the next instead of
    // searching in every frame.
    folder_dialog_attach_tried = Clock::now();
    // Without a positive process id there is no window to look for. The flag then stays false, as
    // it does when the attempt fails, and a later frame tries again.
    if (const int pid = folder_dialog_stopper->child_pid(); pid > 0)
      folder_dialog_attached = context.attach_windows_of_process(pid);
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::background_darkest);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("central-panel", nullptr, flags);
  // Begin has already used the pushed colour and sizes for the panel. They are popped before the
  // contents are drawn, so windows and popups opened inside get the theme's values. The count of 3
  // must match the PushStyleVar calls above.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  gallery::central_panel_contents(*this, context);
  ImGui::End();
  // Comes after the panel, so the step sees the state this frame's contents left behind.
  if (benchmark && !benchmark->finished) benchmark::step(*this, context, frame.cpu_seconds);
}

void App::on_exit() {
  // The place to resume is stored only when the viewer is open on an existing photo; otherwise
  // settings.resume keeps the value it had.
  if (viewer_open && current_index < photos.size() && folder) {
    const catalog::Photo& photo = photos[current_index];
    settings.resume = settings::Resume{*folder, catalog::representative_file(photo, false), current_index, 0.0f};
  }
  if (self_test) self_test->write_exit_report(photos.size(), undo_depth, viewer_open);
  // The engine may be moving files: closing its command channel lets the command in
  // flight end (a batch stops between two photos), and the engine's end closes the
  // snapshot channel. Only then may the process end, with the settings saved last. An engine
  // stuck on a file system that does not answer is not waited for without end: the end's
  // grace time (main.cpp) forces it.
  commands.release();
  // Blocks until the channel is closed and empty. Each late snapshot still updates the last
  // folder, so a folder whose opening was in flight at the exit is remembered too.
  for (auto received = events.receive(); received; received = events.receive())
    settings.last_folder = received.message->folder;
  // The window is gone: stderr is the one place left to say it.
  if (auto saved = save_settings(); !saved) {
    platform::write_error_line(fmt::format("Could not save settings: {}", saved.error()));
    // What the settings could not remember is reported only after a save that worked.
    return;
  }
  for (const std::string& text : settings.unremembered()) platform::write_error_line(text);
}

// Writes nothing while a refusal from loading is set; the caller gets its text as the error.
quillmar::Result<void> App::save_settings() const {
  if (settings_save_refusal) return quillmar::failure(*settings_save_refusal);
  // A forced end waits for the rename, so that no temporary file of a save is left behind.
  const platform::ForcedEndHold hold;
  // The hold is a local, so it lasts until the save in this expression has finished.
  return settings.save(settings_path);
}

ImVec4 App::clear_color() const { return palette::float_colour(palette::window_clear); }

// Lets one command be in flight at a time. While one is, another is dropped with false and the
// status text stays as it is. The send does not wait for room, so the GUI thread is not held up,
// and a full or closed channel is reported in the status text.
bool App::send_command(engine::EngineCommand command) {
  if (command_in_flight) return false;
  auto refused = commands.try_send(std::move(command));
  // An empty result means the channel took the command.
  if (!refused) {
    command_in_flight = true;
    command_sent_at = Clock::now();
    status_text.reset();
    return true;
  }
  status_text = refused->error == quillmar::SendError::full ? "sending on a full channel" : "sending on a closed channel";
  return false;
}

// Resets the view for the new folder, then asks the engine to open it. The check comes first
// because send_command would turn the request down, and the view of the folder still shown would
// have been reset for nothing.
void App::open_folder(std::string path) {
  if (command_in_flight) return;
  resume_pending = true;
  scrolling_down = true;
  scroll_offset = 0.0f;
  viewer_open = false;
  current_index = 0;
  // Holds until the user moves the selection or a decision is sent: next, previous, the row steps
  // and sort_photos clear it.
  selection_on_first = true;
  textures->reset_for_folder();
  copy_check_requested = false;
  capture_times_final = false;
  pending_resume.reset();
  send_command(engine::OpenFolder{std::move(path)});
}

// Allows one picker at a time, with folder_dialog being set as the mark of an open one. A second
// request brings the open picker forward, or shows a notice when there was no window to activate.
void App::open_folder_dialog(toolkit::Context& context) {
  if (folder_dialog) {
    // The picker may have gone behind another window, or not be on screen yet.
    if (context.activate_attached_windows() == 0) flash = TransientNotice{"The folder picker is already open", Clock::now()};
    return;
  }
  auto [sender, receiver] = quillmar::make_unbounded_channel<folder_picker::FolderChoice>();
  // Shared by the picker thread and the App, so it stays valid whichever lets go first. The App
  // needs it to find the picker's process in update and to stop it in the destructor.
  auto stopper = std::make_shared<platform::ChildStopper>();
  auto pickers = folder_picker::desktop_pickers({context.native_window_id(), folder});
  auto started = platform::start_detached_thread(
      [sender = std::move(sender), pickers = std::move(pickers), stopper]() mutable {
        folder_picker::picker_thread_with(std::move(sender), std::move(pickers), std::move(stopper));
      },
      workers::thread_stack_bytes);
  if (!started) stop_thread_failure();
  // Set only once the thread runs, so a receiver here means there is a picker to wait for.
  folder_dialog = std::move(receiver);
  folder_dialog_stopper = std::move(stopper);
  folder_dialog_attached = false;
  // With no earlier attempt on record, update looks for the new picker's window in the next frame
  // without the 100 ms pause.
  folder_dialog_attach_tried.reset();
}

// Carries out one user action. Actions that need a photo do nothing on an empty list, and those
// that reach the engine go through send_command, so they have no effect while another command is
// in flight.
void App::perform(shortcuts::Action action, toolkit::Context& context) {
  using namespace shortcuts;
  const std::uint64_t count = photos.size();
  // Guards every use of photos[current_index] below: on an empty list the index 0 is already out
  // of range.
  const bool has_current = current_index < count;
  // A function, so the list is built only for the two actions that decide on every photo. On an
  // empty list it returns no ids and sort_photos does nothing.
  const auto all_ids = [&] {
    std::vector<std::uint64_t> ids;
    ids.reserve(photos.size());
    for (const catalog::Photo& photo : photos) ids.push_back(photo.id);
    return ids;
  };
  // There is no default case, so a value outside the list falls through without effect.
  switch (static_cast<ActionId>(action)) {
    case keep:
    case reject:
      if (has_current) sort_photos({photos[current_index].id}, action == reject);
      return;
    case undo:
      send_command(engine::Undo{});
      return;
    case expand:
      if (count == 0) return;
      viewer_open = true;
      actual_size = false;
      pan = {0.0f, 0.0f};
      context.send_viewport_command(toolkit::Fullscreen{true});
      return;
    case collapse:
      // Needs no photo, so the viewer can be left even when the list has become empty.
      viewer_open = false;
      scroll_to_current = true;
      context.send_viewport_command(toolkit::Fullscreen{false});
      return;
    case zoom:
      if (!viewer_open) return;
      actual_size = !actual_size;
      pan = {0.0f, 0.0f};
      return;
    case rotate_right:
    case rotate_left:
      if (has_current) send_command(engine::Rotate{photos[current_index].id, action == rotate_right});
      return;
    case next:
      selection_on_first = false;
      click_guard::note_user_move(click_guard);
      // Stops at the last photo: of 5, index 4 gives min(5, 4) and stays 4. The count is unsigned,
      // so an empty list needs its own case, as 0 - 1 would wrap to the largest value.
      current_index = std::min(current_index + 1, count == 0 ? 0 : count - 1);
      pan = {0.0f, 0.0f};
      scroll_to_current = true;
      return;
    case previous:
      selection_on_first = false;
      click_guard::note_user_move(click_guard);
      // The index is unsigned too, so stepping back from 0 has to stay there instead of wrapping.
      current_index = current_index == 0 ? 0 : current_index - 1;
      pan = {0.0f, 0.0f};
      scroll_to_current = true;
      return;
    case open:
      open_folder_dialog(context);
      return;
    case keep_all:
    case reject_all:
      sort_photos(all_ids(), action == reject_all);
      return;
    case down:
    case up:
      if (viewer_open) return;
      selection_on_first = false;
      // Before :: only namespaces and types are looked up, so layout:: means the namespace
      // although the member passed as an argument has the same name.
      current_index = layout::step_row(layout, current_index, action == down);
      pan = {0.0f, 0.0f};
      scroll_to_current = true;
      return;
    case open_kept:
      open_sorted_folder(SortedFolder::keep);
      return;
    case open_rejected:
      open_sorted_folder(SortedFolder::rejected);
      return;
    case open_source:
      if (folder) show_in_explorer(*folder);
      return;
  }
}

}  // namespace launch
