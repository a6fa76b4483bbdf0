// The shortcut editor.
//
// Index:
//   - key capture and swallowing
//   - the editor step, once a frame
//   - commit
//   - the dialog
//
// GUI thread only. The settings file is written synchronously from the editor step, and only
// when the bindings changed, so an idle frame of the editor writes nothing.
#include "ui/shortcut_editor.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "toolkit/widgets.h"
#include "ui/app.h"
#include "ui/palette.h"
#include "ui/shortcuts.h"

namespace shortcuts {
namespace {

constexpr ImU32 backdrop_colour = IM_COL32(0, 0, 0, 100);
constexpr ImU32 selected_fill = palette::with_alpha(palette::accent, 0x59);
constexpr ImU32 selected_hover_fill = palette::with_alpha(palette::accent, 0x73);
constexpr float column_width = 430.0f;
constexpr float heading_size = 20.0f;
const ImVec2 binding_button_size{140.0f, 25.0f};
const ImVec2 grid_spacing{20.0f, 7.0f};
// The list's room is the screen less what the dialog needs around it, but never too small to use.
constexpr float list_margin = 220.0f;
constexpr float min_list_height = 120.0f;

// Ctrl, Shift, Alt and Super pressed on their own: the host reports them as keys, but they are
// the start of a combination, not one.
bool is_modifier_key(toolkit::Key key) {
  switch (key) {
    case toolkit::Key::shift_left:
    case toolkit::Key::shift_right:
    case toolkit::Key::control_left:
    case toolkit::Key::control_right:
    case toolkit::Key::alt_left:
    case toolkit::Key::alt_right:
    case toolkit::Key::super_left:
    case toolkit::Key::super_right: return true;
    default: return false;
  }
}

const toolkit::KeyEvent* fresh_press(const toolkit::Event& event) {
  const auto* key = std::get_if<toolkit::KeyEvent>(&event);
  if (!key || !key->pressed || key->repeat) return nullptr;
  return key;
}

// The first other action that already answers to this combination, or no_action.
Action conflicting_action(const settings::Settings& settings, Action captured, toolkit::Key key,
                          const settings::Shortcut& candidate) {
  for (Action action = 0; action < action_count; ++action) {
    if (action == captured) continue;
    const settings::Shortcut binding = binding_for(settings, action);
    if (binding.key.empty() || toolkit::parse_key(binding.key) != key) continue;
    if (binding.ctrl == candidate.ctrl && binding.shift == candidate.shift && binding.alt == candidate.alt)
      return action;
  }
  return no_action;
}

// Stores the pressed combination for the captured action unless the key is unknown or taken;
// then the capture goes on with a message. True when the bindings changed.
bool take_candidate(launch::App& app, settings::Shortcut candidate) {
  const std::optional<toolkit::Key> key = toolkit::parse_key(candidate.key);
  if (!key) {
    app.editor_message = "Unknown key";
    return false;
  }
  if (const Action owner = conflicting_action(app.settings, app.capturing, *key, candidate); owner != no_action) {
    app.editor_message = fmt::format("{} is already used for {}.", binding_text(candidate), action_info(owner).display_name);
    return false;
  }
  app.settings.shortcuts.insert_or_assign(std::string(action_info(app.capturing).id), std::move(candidate));
  app.capturing = no_action;
  app.editor_message.reset();
  return true;
}

// The first fresh key press of the frame decides; Escape cancels and is never stored. True when
// the bindings changed.
bool capture_key(launch::App& app, toolkit::Context& context) {
  if (app.capturing == no_action) return false;
  for (const toolkit::Event& event : context.input().events) {
    const toolkit::KeyEvent* press = fresh_press(event);
    if (!press) continue;
    if (press->key == toolkit::Key::escape) {
      app.capturing = no_action;
      app.editor_message.reset();
      return false;
    }
    if (is_modifier_key(press->key)) continue;
    settings::Shortcut candidate{std::string(toolkit::key_name(press->key)), press->modifiers.ctrl,
                                 press->modifiers.shift, press->modifiers.alt};
    return take_candidate(app, std::move(candidate));
  }
  return false;
}

// Every key event of the frame goes, so that Enter or Space do not press a button and the Escape
// that cancels a capture does not also close the editor.
void swallow_key_events(toolkit::Context& context) {
  auto& events = context.input().events;
  // Presses through the context, which also hides them from the widgets.
  for (;;) {
    const auto press = std::find_if(events.begin(), events.end(), [](const toolkit::Event& event) {
      const auto* key = std::get_if<toolkit::KeyEvent>(&event);
      return key && key->pressed;
    });
    if (press == events.end()) break;
    const toolkit::KeyEvent& key = std::get<toolkit::KeyEvent>(*press);
    const toolkit::Key pressed = key.key;
    const toolkit::Modifiers modifiers = key.modifiers;
    context.remove_key_presses(pressed, modifiers);
  }
  std::erase_if(events, [](const toolkit::Event& event) { return std::holds_alternative<toolkit::KeyEvent>(event); });
}

bool escape_pressed(toolkit::Context& context) {
  return std::any_of(context.input().events.begin(), context.input().events.end(), [](const toolkit::Event& event) {
    const auto* key = std::get_if<toolkit::KeyEvent>(&event);
    return key && key->pressed && key->key == toolkit::Key::escape;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The editor step

void editor_step(launch::App& app, toolkit::Context& context) {
  settings::ShortcutMap backup = app.settings.shortcuts;
  const bool was_capturing = app.capturing != no_action;

  const bool captured = capture_key(app, context);
  if (was_capturing) swallow_key_events(context);
  if (captured) commit_shortcuts(app, std::move(backup));

  settings::ShortcutMap dialog_backup = app.settings.shortcuts;
  toolkit::begin_modal("shortcut-editor", backdrop_colour);
  const bool edited = shortcut_editor(app, context);
  toolkit::end_modal();
  if (edited) commit_shortcuts(app, std::move(dialog_backup));

  if (!was_capturing && escape_pressed(context)) app.editor_open = false;
  if (!app.editor_open) {
    app.capturing = no_action;
    app.editor_message.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Commit

void commit_shortcuts(launch::App& app, settings::ShortcutMap backup) {
  const quillmar::Result<void> saved = app.save_settings();
  if (saved) return;
  app.settings.shortcuts = std::move(backup);
  app.editor_message = "Could not save shortcuts: " + saved.error();
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

void coloured_text(std::string_view text, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void wrapped_text(std::string_view text, ImU32 colour) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column_width);
  coloured_text(text, colour);
  ImGui::PopTextWrapPos();
}

float button_width(const char* label) { return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f; }

// "Shortcuts" on the left, "Done" at the right end, both centred on the row; the row is the
// column's full width.
void header_row(launch::App& app) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const char* heading = "Shortcuts";
  ImFont* font = ImGui::GetFont();
  const float heading_scale = heading_size / toolkit::proportional_font_size;
  const ImVec2 heading_extent(ImGui::CalcTextSize(heading).x * heading_scale, ImGui::GetTextLineHeight() * heading_scale);
  const float row_height = std::max(heading_extent.y, ImGui::GetFrameHeight());

  ImGui::Dummy(ImVec2(heading_extent.x, row_height));
  ImGui::GetWindowDrawList()->AddText(font, ImGui::GetFontSize() * heading_scale,
                                      ImVec2(top.x, top.y + (row_height - heading_extent.y) * 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Text), heading);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(top.x + column_width - button_width("Done"),
                                   top.y + (row_height - ImGui::GetFrameHeight()) * 0.5f));
  if (ImGui::Button("Done")) app.editor_open = false;
}

// One row of the grid: name, binding button, remove button. True when "×" was clicked.
bool action_row(launch::App& app, Action action, float name_width, float remove_width) {
  const ActionInfo& info = action_info(action);
  const bool captured = app.capturing == action;
  ImGui::PushID(static_cast<int>(action));

  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 name_extent = ImGui::CalcTextSize(info.display_name.data(),
                                                 info.display_name.data() + info.display_name.size(), false, name_width);
  const float row_height = std::max(name_extent.y, binding_button_size.y);
  // Anchors the row's line at its top with its full height; the cells are placed within it.
  ImGui::Dummy(ImVec2(0.0f, row_height));

  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row_height - name_extent.y) * 0.5f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + name_width);
  ImGui::TextUnformatted(info.display_name.data(), info.display_name.data() + info.display_name.size());
  ImGui::PopTextWrapPos();

  const float buttons_y = top.y + (row_height - binding_button_size.y) * 0.5f;
  // The theme's padding is for taller buttons; these labels sit centred in 25 points.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, (binding_button_size.y - ImGui::GetFontSize()) * 0.5f));
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(top.x + name_width + grid_spacing.x, buttons_y));
  const std::string label =
      fmt::format("{}###binding", captured ? std::string("Press keys\u2026") : binding_text(binding_for(app.settings, action)));
  if (captured) {
    ImGui::PushStyleColor(ImGuiCol_Button, selected_fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, selected_hover_fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, selected_hover_fill);
    ImGui::PushStyleColor(ImGuiCol_Border, palette::accent);
  }
  if (ImGui::Button(label.c_str(), binding_button_size)) {
    app.capturing = action;
    app.editor_message.reset();
  }
  if (captured) ImGui::PopStyleColor(4);
  if (action == keep && app.self_test) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    app.self_test->keep_binding_centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  }

  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(top.x + name_width + grid_spacing.x + binding_button_size.x + grid_spacing.x, buttons_y));
  bool removed = false;
  if (ImGui::Button("\u00d7", ImVec2(remove_width, binding_button_size.y))) {
    app.settings.shortcuts.insert_or_assign(std::string(info.id), settings::Shortcut{});
    app.capturing = no_action;
    app.editor_message.reset();
    removed = true;
  }
  toolkit::tooltip_on_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), "Remove this shortcut");
  ImGui::PopStyleVar();

  ImGui::PopID();
  return removed;
}

void mouse_section(launch::App& app, ImFont* strong) {
  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  toolkit::separator();
  if (strong) ImGui::PushFont(strong);
  coloured_text("Mouse", palette::text);
  if (strong) ImGui::PopFont();
  ImGui::TextUnformatted(app.settings.swapped ? "Left: reject \u00b7 Right: keep" : "Left: keep \u00b7 Right: reject");
  coloured_text("Middle / Ctrl+click: reject through this photo", weak);
  coloured_text("Drag at 100%: pan \u00b7 Wheel over size: resize thumbnails", weak);
  // In memory only: the file gets it with the next save.
  ImGui::Checkbox("Swap left and right clicks", &app.settings.swapped);
}

// The scroll area holds the grid and the mouse section; it is as tall as its contents (measured
// in the previous frame) up to the room the screen leaves.
bool scroll_area(launch::App& app, ImFont* strong) {
  const float room = std::max(ImGui::GetMainViewport()->WorkSize.y - list_margin, min_list_height);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID content_height_id = ImGui::GetID("list-content-height");
  const float height = std::min(storage->GetFloat(content_height_id, room), room);

  bool changed = false;
  ImGui::BeginChild("list", ImVec2(column_width, height), false);
  const float remove_width = button_width("\u00d7");
  const float name_width = std::max(
      ImGui::GetContentRegionAvail().x - 2.0f * grid_spacing.x - binding_button_size.x - remove_width, 60.0f);
  ImGui::PushID("editable-shortcuts");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, grid_spacing);
  for (Action action = 0; action < action_count; ++action) changed |= action_row(app, action, name_width, remove_width);
  ImGui::PopStyleVar();
  ImGui::PopID();
  mouse_section(app, strong);
  const float content_height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  storage->SetFloat(content_height_id, content_height);
  return changed;
}

}  // namespace

bool shortcut_editor(launch::App& app, toolkit::Context& context) {
  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  bool changed = false;
  header_row(app);
  wrapped_text("Click a shortcut, then press your new combination.", weak);
  if (app.capturing != no_action)
    wrapped_text(fmt::format("{}: press keys \u00b7 Esc cancels", action_info(app.capturing).display_name), palette::accent);
  if (app.editor_message) wrapped_text(*app.editor_message, palette::reject);
  toolkit::separator();
  changed |= scroll_area(app, context.fonts().strong);
  toolkit::separator();
  if (ImGui::Button("Restore default shortcuts")) {
    app.settings.shortcuts.clear();
    app.capturing = no_action;
    app.editor_message.reset();
    changed = true;
  }
  return changed;
}

}  // namespace shortcuts
