// The gallery frame and its two small panels.
//
// Index:
//   - the frame, step by step (show_gallery)
//   - snapshot intake, window geometry, keyboard, dropped folder
//   - welcome panel
//   - status notice
//
// GUI thread only. The one lock it takes is the loader queue's, once a frame, inside
// TextureCache::withdraw_unwanted.
#include "ui/gallery.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "app/path_order.h"
#include "platform/files.h"
#include "toolkit/painter.h"
#include "toolkit/widgets.h"
#include "ui/app.h"
#include "ui/benchmark.h"
#include "ui/click_guard.h"
#include "ui/grid.h"
#include "ui/mouse.h"
#include "ui/palette.h"
#include "ui/self_test.h"
#include "ui/session_probe.h"
#include "ui/shortcut_editor.h"
#include "ui/shortcuts.h"
#include "ui/toolbar.h"
#include "ui/viewer.h"

namespace gallery {
namespace {

constexpr float heading_size = 20.0f;

bool same_folder(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return catalog::paths_equal(*a, *b);
}

bool has_resume_point(const settings::Settings& settings, const std::optional<std::string>& folder) {
  return settings.resume && folder && catalog::paths_equal(settings.resume->folder, *folder);
}

// The first photo of the list whose id is among `sorted` (a RAW and its JPEG share one id).
std::optional<std::uint64_t> first_photo_among(const std::vector<catalog::Photo>& photos,
                                               const std::vector<std::uint64_t>& sorted) {
  if (sorted.empty()) return std::nullopt;
  for (std::size_t index = 0; index < photos.size(); ++index)
    if (std::binary_search(sorted.begin(), sorted.end(), photos[index].id)) return index;
  return std::nullopt;
}

// After a decision on several photos the next key goes on with the photo that followed the last
// one it moved and is still listed, wherever it now stands; none when it moved nothing (refused,
// or failed on its first photo) or nothing follows. `before` is the list in the user's order.
std::optional<std::uint64_t> photo_after_step(const std::vector<catalog::Photo>& before,
                                              const std::vector<catalog::Photo>& after,
                                              const std::optional<engine::DecisionOutcome>& decided) {
  if (!decided || decided->asked < 2 || decided->completed.empty()) return std::nullopt;
  std::vector<std::uint64_t> moved = decided->completed;
  std::ranges::sort(moved);
  std::vector<std::uint64_t> remaining;
  remaining.reserve(after.size());
  for (const catalog::Photo& photo : after) remaining.push_back(photo.id);
  std::ranges::sort(remaining);
  const auto last_moved = std::find_if(before.rbegin(), before.rend(), [&](const catalog::Photo& photo) {
    return std::ranges::binary_search(moved, photo.id);
  });
  if (last_moved == before.rend()) return std::nullopt;
  const auto next = std::find_if(last_moved.base(), before.end(), [&](const catalog::Photo& photo) {
    return std::ranges::binary_search(remaining, photo.id);
  });
  if (next == before.end()) return std::nullopt;
  return next->id;
}

// The same photos in the same order, turned otherwise: a turn or its undo, which reshapes rows
// and decides nothing.
bool only_turned(const std::vector<catalog::Photo>& before, const std::vector<std::uint8_t>& turns_before,
                 const std::vector<catalog::Photo>& after, const std::vector<std::uint8_t>& turns_after) {
  return turns_before != turns_after &&
         std::ranges::equal(before, after, {}, &catalog::Photo::id, &catalog::Photo::id);
}

// ---------------------------------------------------------------------------------------------
// Keyboard and dropped folder

void dispatch_keyboard(launch::App& app, toolkit::Context& context) {
  if (!app.may_decide()) return;
  for (const toolkit::Event& event : context.input().events) {
    const auto* key = std::get_if<toolkit::KeyEvent>(&event);
    if (!key || !key->pressed || key->repeat) continue;
    const shortcuts::Action action = shortcuts::action_for_key(app.settings, key->key, key->modifiers);
    if (action == shortcuts::no_action) continue;
    // Copies: removing the presses invalidates the event.
    const toolkit::Key pressed = key->key;
    const toolkit::Modifiers modifiers = key->modifiers;
    context.remove_key_presses(pressed, modifiers);
    app.perform(action, context);
    return;
  }
}

void open_dropped_folder(launch::App& app, toolkit::Context& context) {
  const auto& dropped = context.input().dropped_files;
  if (dropped.empty() || app.editor_open) return;
  const std::string path = dropped.front().string();
  // Links are followed: a link to a folder opens that folder.
  const auto metadata = platform::file_metadata(path);
  if (!metadata || metadata->kind != platform::FileKind::directory) return;
  app.open_folder(path);
}

// ---------------------------------------------------------------------------------------------
// Regions that later modules draw into

void self_test_driver(launch::App& app, toolkit::Context& context) { self_test::drive(app, context); }

void top_bar_row(launch::App& app, toolkit::Context& context, bool slow, Clock::time_point now) {
  ImGui::BeginGroup();
  toolbar::show_top_bar(app, context, slow, now);
  ImGui::EndGroup();
  // A separator 4 points tall across the panel.
  constexpr float separator_spacing = 4.0f;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, separator_spacing));
  const float y = start.y + separator_spacing * 0.5f;
  toolkit::add_crisp_line(*ImGui::GetWindowDrawList(), ImVec2(start.x, y), ImVec2(start.x + width, y), 1.0f,
                          ImGui::GetColorU32(ImGuiCol_Separator));
}

// ---------------------------------------------------------------------------------------------
// Welcome panel helpers: every item is centred across the panel.

void centre_next(float item_width) {
  const float room = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (room - item_width) * 0.5f));
}

void centred_text(std::string_view text, std::optional<ImU32> colour = std::nullopt) {
  centre_next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (colour) ImGui::PopStyleColor();
}

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame

void central_panel_contents(launch::App& app, toolkit::Context& context) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
  show_gallery(app, context);
  ImGui::PopStyleVar();
}

void show_gallery(launch::App& app, toolkit::Context& context) {
  // 1. Every waiting snapshot, in order; a closed channel is as good as an empty one.
  while (auto received = app.events.try_receive()) take_snapshot(app, std::move(*received.message), context);

  // 2. Finished texture loads.
  app.textures->poll(context);

  // 3. The exact-copy check, once per opening, after its first upload; past the busy mark.
  if (!app.copy_check_requested && app.folder && app.textures->loaded_count() != 0) {
    if (!app.commands.try_send(engine::FindExactCopies{})) app.copy_check_requested = true;
  }

  // 4. The folder picker's answer.
  if (app.folder_dialog) {
    auto received = app.folder_dialog->try_receive();
    if (received) {
      app.folder_dialog.reset();
      folder_picker::FolderChoice choice = std::move(*received.message);
      switch (choice.kind) {
        case folder_picker::FolderChoice::Kind::picked: app.open_folder(std::move(choice.text)); break;
        case folder_picker::FolderChoice::Kind::cancelled: break;
        case folder_picker::FolderChoice::Kind::failed: app.status_text = std::move(choice.text); break;
      }
    }
  }

  // 5. Window geometry, as a user left it; the test modes and the viewer's full screen don't count.
  if (!app.self_test && !app.benchmark && !app.viewer_open)
    record_window_geometry(app.settings, context.viewport(), context.pixels_per_point());

  // 6. At most one keyboard action.
  dispatch_keyboard(app, context);

  // 7. A folder dropped on the window.
  open_dropped_folder(app, context);

  // 8. Whether the command in flight has waited long enough for the top bar to say it is busy; a
  // send time ahead of the clock counts as no wait.
  const Clock::time_point now = Clock::now();
  const bool slow = app.command_sent_at && now > *app.command_sent_at && now - *app.command_sent_at >= slow_after;

  // 9. The top bar.
  top_bar_row(app, context, slow, now);

  // 10. The welcome panel, or the viewer or the grid.
  if (!app.folder) {
    const float available = ImGui::GetContentRegionAvail().y;
    add_space(std::round(available * 0.2f * 32.0f) / 32.0f);
    ImGui::BeginChild("welcome", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    welcome_panel(app, context);
    ImGui::EndChild();
  } else {
    app.textures->clear_wanted();
    if (app.viewer_open) {
      viewer::show_viewer(app, context);
    } else {
      grid::show_grid(app, context);
    }
    // 11. Texture work this frame did not ask for.
    app.textures->withdraw_unwanted();
  }

  // 12. The status notice.
  const Clock::time_point notice_time = Clock::now();
  status_notice(app, notice_time);

  // 13. The decision glow fades frame by frame.
  if (app.last_decision.at) {
    const float seconds = notice_time < *app.last_decision.at
                              ? 0.0f
                              : std::chrono::duration<float>(notice_time - *app.last_decision.at).count();
    if (decision_glow(seconds) > 0.0f) context.request_redraw();
  }

  // 14 - 16. The shortcut editor over everything else, then the test-mode drivers.
  if (app.editor_open) shortcuts::editor_step(app, context);
  if (app.self_test) self_test_driver(app, context);
  if (app.session_probe) session_probe_driver(app, context);

  // 17. The channels are polled at least ten times a second.
  context.request_redraw_after(redraw_interval);
}

void request_redraw(const toolkit::RedrawRequester& requester) { requester.request_redraw(); }

// ---------------------------------------------------------------------------------------------
// Snapshot intake, window geometry

void take_snapshot(launch::App& app, engine::EngineSnapshot snapshot, toolkit::Context& context) {
  if (app.benchmark) {
    const double ms = benchmark::milliseconds_since(app.benchmark->started, Clock::now());
    auto& stamp = snapshot.capture_times_final ? app.benchmark->final_metadata_ms : app.benchmark->provisional_catalog_ms;
    if (!stamp) stamp = ms;
  }
  if (snapshot.capture_times_final && !app.capture_times_final && same_folder(snapshot.folder, app.folder))
    app.pending_resume = app.settings.resume;

  const std::size_t old_count = app.photos.size();
  std::optional<std::uint64_t> selected_id;
  if (app.current_index < old_count) selected_id = app.photos[app.current_index].id;
  std::vector<std::uint64_t> restored = std::move(snapshot.restored);
  std::sort(restored.begin(), restored.end());
  const std::optional<std::uint64_t> after_step = photo_after_step(app.photos, snapshot.photos, snapshot.decided);

  const std::vector<catalog::Photo> photos_before = std::exchange(app.photos, std::move(snapshot.photos));
  app.layout.dirty = true;
  const std::vector<std::uint8_t> turns_before = std::exchange(app.rotations, std::move(snapshot.quarter_turns));
  app.folder = std::move(snapshot.folder);
  app.undo_depth = snapshot.undo_depth;
  // A failure stays until dismissed or replaced: snapshots without a notice, such as the
  // exact-copy check's answer right after a failed command, leave it on screen.
  if (snapshot.notice) app.status_text = std::move(snapshot.notice);
  app.copy_check_running = snapshot.checking_copies;
  app.capture_times_final = snapshot.capture_times_final;
  app.command_in_flight = false;
  app.command_sent_at.reset();

  if (app.settings.newest_first) {
    std::reverse(app.photos.begin(), app.photos.end());
    std::reverse(app.rotations.begin(), app.rotations.end());
  }
  click_guard::note_snapshot(app.click_guard);
  if (only_turned(photos_before, turns_before, app.photos, app.rotations)) click_guard::note_turn(app.click_guard);

  // A selection elsewhere, or a photo looked at in the viewer, is the user's own choice.
  if (app.current_index != 0 || app.viewer_open) app.selection_on_first = false;
  const bool on_first = app.selection_on_first && !has_resume_point(app.settings, app.folder);
  std::uint64_t index = app.current_index;
  // An undo that brought photos back selects the first of them; one that brought none back
  // (a conflict, a failure, an undone turn) keeps the selection by id.
  if (const auto brought_back = first_photo_among(app.photos, restored)) {
    index = *brought_back;
    app.selection_on_first = false;
    app.pan = ImVec2(0.0f, 0.0f);
    app.scroll_to_current = true;  // the grid may have been scrolled away from it since
  } else if (const auto followed = after_step ? after_step : selected_id; followed && !on_first) {
    const auto found = std::find_if(app.photos.begin(), app.photos.end(),
                                    [&](const catalog::Photo& photo) { return photo.id == *followed; });
    if (found != app.photos.end()) index = static_cast<std::uint64_t>(found - app.photos.begin());
    // A new order, or photos gone before it, moved the selected photo: the next key decides it,
    // so the grid shows where it went, unless the user had scrolled it out of view.
    if (index != app.current_index && app.current_tile_shown) app.reveal_current = true;
  }
  const std::uint64_t count = app.photos.size();
  app.current_index = count == 0 ? 0 : std::min(index, count - 1);

  if (count == 0) {
    app.viewer_open = false;
    context.send_viewport_command(toolkit::Fullscreen{false});
  }
  app.settings.last_folder = app.folder;
}

void record_window_geometry(settings::Settings& settings, const toolkit::ViewportInfo& viewport,
                            float pixels_per_point) {
  if (viewport.fullscreen.value_or(false) || viewport.minimized.value_or(false)) return;
  if (viewport.maximized.value_or(false)) {
    if (settings.window) settings.window->maximized = true;
    return;
  }
  if (!viewport.inner_rect || !viewport.outer_rect) return;
  const toolkit::Rect& outer = *viewport.outer_rect;
  const toolkit::Rect& inner = *viewport.inner_rect;
  settings.window = settings::Window{{outer.min.x * pixels_per_point, outer.min.y * pixels_per_point},
                                     {inner.width(), inner.height()},
                                     false};
}

float decision_glow(float seconds) {
  if (seconds <= 0.15f) return 1.0f;
  return std::clamp(1.0f - (seconds - 0.15f) / 0.55f, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Welcome panel

void welcome_panel(launch::App& app, toolkit::Context& context) {
  const bool swapped = app.settings.swapped;

  ImGui::SetWindowFontScale(heading_size / toolkit::proportional_font_size);
  centred_text("Open a photo folder");
  ImGui::SetWindowFontScale(1.0f);

  add_space(12.0f);
  centred_text("Drop a folder of photos here, or open one to start sorting.");

  add_space(20.0f);
  const char* button = "Open folder";
  centre_next(ImGui::CalcTextSize(button).x + ImGui::GetStyle().FramePadding.x * 2.0f);
  if (ImGui::Button(button)) app.open_folder_dialog(context);

  add_space(28.0f);
  const ImVec2 pictogram_area{48.0f, 64.0f};
  centre_next(pictogram_area.x);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  ImGui::Dummy(pictogram_area);
  const ImVec2 centre(corner.x + pictogram_area.x * 0.5f, corner.y + pictogram_area.y * 0.5f);
  constexpr float half_width = 32.0f * 15.0f / 23.0f;
  constexpr float half_height = 32.0f;
  mouse::paint_mouse(*ImGui::GetWindowDrawList(),
                     ImRect(centre.x - half_width, centre.y - half_height, centre.x + half_width, centre.y + half_height),
                     swapped);

  add_space(8.0f);
  centred_text(swapped ? "Left click: reject" : "Left click: keep");
  centred_text(swapped ? "Right click: keep" : "Right click: reject");
  centred_text(shortcuts::action_label(app.settings, shortcuts::undo));

  add_space(20.0f);
  centred_text("Nothing is deleted. Keep and reject move photos into separate folders.",
               ImGui::GetColorU32(ImGuiCol_TextDisabled));
}

// ---------------------------------------------------------------------------------------------
// Status notice

namespace {

// The failure shown: the newest status text, else the settings file's notice.
std::optional<std::string>& shown_failure(launch::App& app) {
  return app.status_text ? app.status_text : app.settings_notice;
}

}  // namespace

std::optional<ShownNotice> shown_notice(launch::App& app, Clock::time_point now) {
  std::optional<std::string>& failure = shown_failure(app);
  if (failure) return ShownNotice{*failure, palette::reject, &failure};
  // A clock read before the flash counts as no time gone.
  if (app.flash && (now < app.flash->shown_at || now - app.flash->shown_at < flash_duration))
    return ShownNotice{app.flash->text, palette::accent, nullptr};
  return std::nullopt;
}

void status_notice(launch::App& app, Clock::time_point now) {
  const std::optional<ShownNotice> notice = shown_notice(app, now);
  if (!notice) return;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 8.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::background_dark);
  ImGui::PushStyleColor(ImGuiCol_Border, notice->colour);
  toolkit::begin_anchored_area("status-overlay", toolkit::Anchor::centre_bottom, ImVec2(0.0f, -16.0f));
  // The box has been framed; its button keeps the theme's colours.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  status_notice_contents(*notice);
  toolkit::end_anchored_area();
}

void status_notice_contents(const ShownNotice& notice) {
  const std::string& text = notice.text;
  const float max_width = std::max(ImGui::GetMainViewport()->WorkSize.x - 64.0f, 160.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float one_line = ImGui::CalcTextSize(text.c_str()).x;
  const float text_width = std::min(one_line, max_width);
  // "Dismiss" follows on the same row when it fits within the width, else below.
  const float button_width = ImGui::CalcTextSize("Dismiss").x + style.FramePadding.x * 2.0f;
  const bool button_beside = notice.dismisses && text_width + style.ItemSpacing.x + button_width <= max_width;
  // One line of text then, centred on the taller button.
  if (button_beside) ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, notice.colour);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (!notice.dismisses) return;
  if (button_beside) ImGui::SameLine();
  // The text goes with the failure: nothing reads it after this.
  if (ImGui::Button("Dismiss")) notice.dismisses->reset();
}

}  // namespace gallery
