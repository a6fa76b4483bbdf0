// The top bar.
//
// Index:
//   - row placement (left to right, right to left)
//   - right group items (pictogram, undo badge, busy spinner, counter, title)
//   - bar set-up and the left group (show_top_bar)
//   - the right group (top_bar_contents)
//   - thumbnail-size slider and icons
//   - texts and the decision glow
//
// GUI thread only; no state between frames.
#include "ui/toolbar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

#include "app/catalog.h"
#include "app/path_order.h"
#include "toolkit/painter.h"
#include "toolkit/widgets.h"
#include "ui/app.h"
#include "ui/gallery.h"
#include "ui/mouse.h"
#include "ui/palette.h"
#include "ui/shortcuts.h"

namespace toolbar {
namespace {

using icons::Icon;

constexpr float button_side = 32.0f;
const ImVec2 button_size{button_side, button_side};
constexpr ImU32 slider_rail_colour = IM_COL32(0x3d, 0x48, 0x56, 0xff);
constexpr float badge_font_size = 9.0f;
constexpr float slider_frame_padding = 2.0f;  // a handle 14 points tall
constexpr float slider_grab_rounding = 5.0f;
constexpr float slider_rail_height = 6.0f;
constexpr float spinner_size = 18.0f;
// The pictogram keeps the mouse's 15 : 23 proportions at 32 points tall.
const ImVec2 pictogram_half_extents{10.434783f, 16.0f};

// ---------------------------------------------------------------------------------------------
// Row placement: every item is centred on the row's middle line.

float centred_top(float row_top, float height) { return row_top + std::floor((bar_height - height) * 0.5f); }

// `x` is the left edge of the next item. The size given to `place` must be the size the caller
// then draws, because the row advances by that figure and never looks at the item itself: after a
// 32-point button at x = 10, the next item starts at 42 plus `item_spacing`.
struct LeftToRight {
  float x;
  float top;
  // Moves the layout cursor to where the next item of this size goes.
  void place(ImVec2 size) {
    ImGui::SetCursorScreenPos(ImVec2(x, centred_top(top, size.y)));
    x += size.x + item_spacing;
  }
};

// Mirror of `LeftToRight` for a group anchored to the bar's right end. Callers add items in the
// reverse of reading order, and each width must be known before drawing. Afterwards `x` already
// has the gap taken off, so `title_region` can read it as the right limit of the space still free.
struct RightToLeft {
  float x;  // the right edge of the next item
  float top;
  void place(ImVec2 size) {
    // The width comes off first because the layout cursor wants the item's top left corner, while
    // `x` holds its right edge.
    x -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, centred_top(top, size.y)));
    x -= item_spacing;
  }
};

// A vertical line in the separator colour (the theme's non-interactive stroke), across the bar.
void vertical_separator() {
  // Read before `Dummy`, which moves the layout cursor on. Callers place the row with this same
  // `separator_room` by `bar_height` size, so the centring offset is 0 and the line spans the bar
  // from top to bottom.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(separator_room, bar_height));
  const float x = at.x + separator_room * 0.5f;
  toolkit::add_crisp_line(*ImGui::GetWindowDrawList(), ImVec2(x, at.y), ImVec2(x, at.y + bar_height), 1.0f,
                          ImGui::GetColorU32(ImGuiCol_Separator));
}

// The tooltip names the button; "###id" keeps the widget when the user rebinds the key.
std::string action_button_label(const launch::App& app, shortcuts::Action action) {
  return fmt::format("{}###{}", shortcuts::action_label(app.settings, action), shortcuts::action_info(action).id);
}

// Seconds from `earlier` to `later`, with a reversed pair counted as 0, so that a decision stamped
// after the frame's `now` reaches the glow as brand new and not with a negative age.
float seconds_between(Clock::time_point earlier, Clock::time_point later) {
  if (later < earlier) return 0.0f;
  return std::chrono::duration<float>(later - earlier).count();
}

// ---------------------------------------------------------------------------------------------
// Right group items

void mouse_pictogram(launch::App& app, Clock::time_point now, RightToLeft& row) {
  // The whole 32-point cell takes the click, not just the narrower drawing. The click is handled
  // before painting, so the picture, the tooltip and the notice all show the new assignment in the
  // same frame.
  row.place(button_size);
  const bool clicked = ImGui::InvisibleButton("###swap-mouse", button_size);
  const ImRect cell(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const bool hovered = ImGui::IsItemHovered();
  if (app.self_test) app.self_test->swap_pictogram_centre = cell.GetCenter();
  if (clicked) {
    app.settings.swapped = !app.settings.swapped;
    // Built from the setting after the flip, and replaces whatever notice was in `flash`. `now` is
    // the start of its display time.
    app.flash = launch::TransientNotice{swap_notice_text(app.settings.swapped), now};
  }

  // Centring the box in the cell gives a drawing about 20.87 by 32 points, which fills the cell's
  // height and leaves about 5.6 points free on either side.
  const ImVec2 centre = cell.GetCenter();
  const ImRect box(centre.x - pictogram_half_extents.x, centre.y - pictogram_half_extents.y,
                   centre.x + pictogram_half_extents.x, centre.y + pictogram_half_extents.y);
  mouse::paint_mouse(*ImGui::GetWindowDrawList(), box, app.settings.swapped);
  if (!hovered) return;
  const MouseLegends legends = mouse_legends(app.settings.swapped);
  ImGui::SetTooltip("%s · %s\nMiddle / Ctrl+click: reject through\nClick to swap buttons", legends.left,
                    legends.right);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Sits in the button's top right corner; painted also while the button is disabled.
void undo_badge(toolkit::Context& context, const ImRect& button, std::uint64_t depth) {
  // The text goes straight into the draw list, so it takes no room in the row and does not replace
  // the button as ImGui's last item. It must be called after the button is drawn, or the button
  // would cover it.
  const std::string text = undo_badge_text(depth);
  if (text.empty()) return;
  ImFont* font = context.fonts().monospace ? context.fonts().monospace : ImGui::GetFont();
  // Measured at the badge's own font size, not the current one, so that the text ends exactly 1
  // point inside the button's right edge whether it has one character or three.
  const float width = font->CalcTextSizeA(badge_font_size, FLT_MAX, 0.0f, text.c_str()).x;
  ImGui::GetWindowDrawList()->AddText(font, badge_font_size, ImVec2(button.Max.x - 1.0f - width, button.Min.y + 1.0f),
                                      palette::weak_text, text.c_str());
}

// The text is measured first because the right-to-left row needs the width before anything is
// drawn. Start and end pointers are passed throughout, since a `string_view` need not end in a
// null character.
void text_with_tooltip(std::string_view text, std::string_view tooltip, RightToLeft& row) {
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  row.place(ImVec2(size.x, ImGui::GetTextLineHeight()));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  toolkit::tooltip_on_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), tooltip);
}

// Spinner and counter share one slot and are never shown together. When the app is slow and a copy
// check is running, the tooltip names the copy check. The two differ in width, so the title,
// placed next, gains or loses room when they change over.
void busy_or_counter(launch::App& app, toolkit::Context& context, bool slow, RightToLeft& row) {
  if (slow || app.copy_check_running) {
    row.place(ImVec2(spinner_size, spinner_size));
    toolkit::spinner(context, spinner_size, palette::text);
    toolkit::tooltip_on_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                             app.copy_check_running ? "Checking exact copies…" : "Working…");
    return;
  }
  const std::string counter = counter_text(app.current_index, app.photos.size(), app.viewer_open);
  text_with_tooltip(counter, app.viewer_open ? "Position among the photos remaining" : "Photos remaining", row);
}

// One line in weak text, cut with an ellipsis; the whole title on hover.
void title_region(const launch::App& app, float left, RightToLeft& row) {
  // Takes all that is left between the left group and the last item placed, so it must come last
  // in the row. With `row.x` at 500 and `left` at 200 the width is 300 and the title starts
  // exactly at 200, provided 300 is not below `min_title_width`.
  const float width = std::max(row.x - left, min_title_width);
  row.place(ImVec2(width, bar_height));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, bar_height));
  const std::string title = folder_title(app.folder);
  if (title.empty()) return;

  const char* end = title.data() + title.size();
  const ImVec2 text_size = ImGui::CalcTextSize(title.data(), end);
  const ImVec2 text_min(at.x, centred_top(at.y, ImGui::GetTextLineHeight()));
  const ImVec2 text_max(at.x + width, text_min.y + ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, palette::weak_text);
  // This call draws in the current text colour, hence the push around it. Handing over the size
  // measured above spares a second measurement, and a title that fits is drawn without an
  // ellipsis.
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_min, text_max, text_max.x, text_max.x, title.data(), end,
                            &text_size);
  ImGui::PopStyleColor();
  toolkit::tooltip_on_rect(at, ImVec2(at.x + width, at.y + bar_height), title);
}

// The grid's middle group, read from left to right: sort toggle, small icon, slider, large icon.
void grid_controls(launch::App& app, RightToLeft& row) {
  // The large icon is placed first because the row runs from right to left. The slider's height
  // repeats what ImGui computes from the font size and the frame padding pushed in
  // `thumbnail_size_slider`; at a 14-point font that is 18. If one changes without the other, the
  // slider is no longer centred.
  row.place(size_icon_cell);
  thumbnail_size_icon(Icon::LargeThumbnails);
  row.place(ImVec2(slider_width, ImGui::GetFontSize() + 2.0f * slider_frame_padding));
  thumbnail_size_slider(app.settings.thumbnail_size);
  row.place(size_icon_cell);
  thumbnail_size_icon(Icon::SmallThumbnails);

  row.place(button_size);
  const bool newest = app.settings.newest_first;
  // The part after "###" is the same in both texts, so the button keeps its identity when a click
  // changes the wording.
  const char* label = newest ? "Newest first · Switch to oldest first###sort" : "Oldest first · Switch to newest first###sort";
  if (!icons::icon_button(newest ? Icon::NewestFirst : Icon::OldestFirst, label, true, 0.0f).clicked) return;
  // The engine keeps its own order; later snapshots are turned round by the gallery frame.
  app.settings.newest_first = !newest;
  // Both lists are turned round together, so that a photo and its rotation still share an index:
  // with 5 photos, index 1 becomes 3 in each. Reversing only one would attach rotations to the
  // wrong photos.
  std::reverse(app.photos.begin(), app.photos.end());
  std::reverse(app.rotations.begin(), app.rotations.end());
  app.layout.dirty = true;
  app.current_index = 0;
  app.scroll_to_current = true;  // the first photo, at the top, is what the next key decides
}

// The icon shows the mode in force, not the one a click leads to. The pan is cleared with the
// switch, so an offset from one mode is not carried into the other.
void zoom_button(launch::App& app, RightToLeft& row) {
  row.place(button_size);
  const Icon icon = app.actual_size ? Icon::ActualSize : Icon::Fit;
  if (!icons::icon_button(icon, action_button_label(app, shortcuts::zoom), true, 0.0f).clicked) return;
  app.actual_size = !app.actual_size;
  app.pan = ImVec2(0.0f, 0.0f);
}

// The count is part of the visible label, while the fixed "###undo" keeps the widget's identity as
// the count changes. A click only sends the command; `undo_depth` is not touched here.
void undo_button(launch::App& app, toolkit::Context& context, bool slow, RightToLeft& row) {
  row.place(button_size);
  const std::string label = fmt::format("{} ({})###undo", shortcuts::action_label(app.settings, shortcuts::undo),
                                        app.undo_depth);
  const icons::ButtonResponse undo = icons::icon_button(Icon::Undo, label, !slow && app.undo_depth > 0, 0.0f);
  undo_badge(context, undo.rect, app.undo_depth);
  if (undo.clicked) app.send_command(engine::Undo{});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The bar

void show_top_bar(launch::App& app, toolkit::Context& context, bool slow, Clock::time_point now) {
  // Origin and width are read before any item moves the cursor; the right group's area and the
  // closing `Dummy` both depend on them.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  LeftToRight row{origin.x, origin.y};

  const bool folder_open = app.folder.has_value();
  // At most one of the two folder buttons glows, the one that received the last decision.
  const FolderGlow glow = folder_glow(app.last_decision.reject, app.last_decision.at, now);
  row.place(button_size);
  if (icons::icon_button(Icon::OpenFolder, action_button_label(app, shortcuts::open), !slow, 0.0f).clicked)
    app.open_folder_dialog(context);
  row.place(button_size);
  if (icons::icon_button(Icon::SourceFolder, action_button_label(app, shortcuts::open_source), folder_open, 0.0f).clicked)
    app.perform(shortcuts::open_source, context);
  row.place(button_size);
  if (icons::icon_button(Icon::KeptFolder, action_button_label(app, shortcuts::open_kept), folder_open, glow.kept).clicked)
    app.perform(shortcuts::open_kept, context);
  row.place(button_size);
  if (icons::icon_button(Icon::RejectedFolder, action_button_label(app, shortcuts::open_rejected), folder_open,
                         glow.rejected)
          .clicked)
    app.perform(shortcuts::open_rejected, context);
  row.place(ImVec2(separator_room, bar_height));
  vertical_separator();

  // `row.x` already includes the gap after the separator, so this is exactly the space the left
  // group did not use.
  const ImRect rest(ImVec2(row.x, origin.y), ImVec2(origin.x + width, origin.y + bar_height));
  top_bar_contents(app, context, slow, now, rest);

  // The row's own extent, whatever its items moved the cursor to.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, bar_height));
}

// Fills `area` from its right edge inwards, so the calls below run opposite to what the user
// reads. Moving a call moves its item on screen, and `title_region` has to stay last because it
// takes the remaining width.
void top_bar_contents(launch::App& app, toolkit::Context& context, bool slow, Clock::time_point now,
                      const ImRect& area) {
  RightToLeft row{area.Max.x, area.Min.y};

  row.place(button_size);
  const icons::ButtonResponse editor =
      icons::icon_button(Icon::Keyboard, "Edit shortcuts · Mouse & keyboard###shortcut-editor", true, 0.0f);
  if (editor.clicked) app.editor_open = true;
  row.place(ImVec2(separator_room, bar_height));
  vertical_separator();

  // Computed once for both buttons. Their commands run only after both are drawn, so a command
  // that changes the photos cannot alter the state of the other button halfway through the frame.
  const bool batch_enabled = !slow && !app.photos.empty();
  row.place(button_size);
  const icons::ButtonResponse reject_all =
      icons::icon_button(Icon::RejectAll, action_button_label(app, shortcuts::reject_all), batch_enabled, 0.0f);
  row.place(button_size);
  const icons::ButtonResponse keep_all =
      icons::icon_button(Icon::KeepAll, action_button_label(app, shortcuts::keep_all), batch_enabled, 0.0f);
  if (app.self_test) {
    app.self_test->editor_button_centre = editor.rect.GetCenter();
    app.self_test->reject_all_centre = reject_all.rect.GetCenter();
    app.self_test->keep_all_centre = keep_all.rect.GetCenter();
  }
  if (reject_all.clicked) app.perform(shortcuts::reject_all, context);
  if (keep_all.clicked) app.perform(shortcuts::keep_all, context);

  mouse_pictogram(app, now, row);
  row.place(ImVec2(separator_room, bar_height));
  vertical_separator();

  // The two groups differ in width, so the undo button, the counter and the title shift when the
  // viewer opens or closes.
  if (app.viewer_open) {
    zoom_button(app, row);
  } else {
    grid_controls(app, row);
  }
  row.place(ImVec2(separator_room, bar_height));
  vertical_separator();

  undo_button(app, context, slow, row);
  busy_or_counter(app, context, slow, row);
  title_region(app, area.Min.x, row);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail size

void thumbnail_size_slider(float& thumbnail_size) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  // The rail is painted underneath, after the slider has taken this frame's drag; the frame
  // itself stays invisible so that the rail can be thinner than the handle.
  painter.ChannelsSplit(2);
  // Channel 1 is painted over channel 0 at the merge. The slider goes here and the rail into
  // channel 0 later, once the value is final. The split must reach `ChannelsMerge` below, so there
  // can be no early return in between.
  painter.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, slider_frame_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, slider_grab_rounding);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(slider_width);
  // The empty format hides the number, `NoInput` turns off typing a value, and the logarithmic
  // scale makes equal drags multiply the size by equal factors.
  ImGui::SliderFloat("###thumbnail-size", &thumbnail_size, settings::min_thumbnail_size, settings::max_thumbnail_size,
                     "", ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  // Taken at once, because ImGui reports the rectangle of the last item submitted.
  const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());

  if (ImGui::IsItemHovered()) {
    ImGuiIO& io = ImGui::GetIO();
    const float dy = io.MouseWheel * points_per_wheel_unit;
    if (dy != 0.0f) {
      // Consumes the wheel, so code reading it later in this frame sees no movement.
      io.MouseWheel = 0.0f;
      // The exponential makes each step a factor, so the same scroll up and back down returns to
      // the starting size unless a limit was hit.
      thumbnail_size = std::clamp(thumbnail_size * std::exp(slider_wheel_factor * dy), settings::min_thumbnail_size,
                                  settings::max_thumbnail_size);
    }
    ImGui::SetTooltip("Thumbnail size · Scroll to resize");
  }

  // Where ImGui puts the middle of the grab for this value (2 points of padding at either end).
  constexpr float grab_padding = 2.0f;
  // The handle's centre runs between two insets of padding plus half a grab. With a frame 100 wide
  // and a grab of 12, `usable` is 84 and the centre moves from 8 to 92.
  const float grab = std::min(ImGui::GetStyle().GrabMinSize, frame.GetWidth() - 2.0f * grab_padding);
  const float usable = frame.GetWidth() - 2.0f * grab_padding - grab;
  // Position on the logarithmic scale, which has to match the slider's flag. With limits of 100
  // and 400, for example, a size of 200 gives log 2 / log 4 = 0.5, the middle of the rail. The
  // clamp keeps a size outside the limits on the rail.
  const float ratio = std::clamp(std::log(thumbnail_size / settings::min_thumbnail_size) /
                                     std::log(settings::max_thumbnail_size / settings::min_thumbnail_size),
                                 0.0f, 1.0f);
  const float handle_x = frame.Min.x + grab_padding + grab * 0.5f + ratio * usable;
  const float middle = (frame.Min.y + frame.Max.y) * 0.5f;
  const ImRect rail(frame.Min.x, middle - slider_rail_height * 0.5f, frame.Max.x, middle + slider_rail_height * 0.5f);
  painter.ChannelsSetCurrent(0);
  icons::fill_rounded_rect(painter, rail, slider_rail_height * 0.5f, slider_rail_colour);
  // The accent part ends at the handle's centre, so its rounded end lies beneath the handle.
  icons::fill_rounded_rect(painter, ImRect(rail.Min, ImVec2(handle_x, rail.Max.y)), slider_rail_height * 0.5f,
                           palette::accent);
  painter.ChannelsMerge();
}

// Only a label for the slider's end: it takes no clicks and no wheel, which is why its tooltip
// points to the slider. The caller must have placed the row with `size_icon_cell`.
void thumbnail_size_icon(Icon icon) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size_icon_cell);
  const ImRect cell(at, ImVec2(at.x + size_icon_cell.x, at.y + size_icon_cell.y));
  icons::paint_icon(*ImGui::GetWindowDrawList(), cell, icon, palette::weak_text);
  toolkit::tooltip_on_rect(cell.Min, cell.Max, "Thumbnail size · Scroll over the slider to resize");
}

// ---------------------------------------------------------------------------------------------
// Texts and the glow

FolderGlow folder_glow(bool reject, std::optional<Clock::time_point> decided_at, Clock::time_point now) {
  // Without a decision neither folder glows. Otherwise the first field is the kept folder's glow
  // and the second the rejected one's, and the other stays at 0.
  if (!decided_at) return {};
  const float glow = gallery::decision_glow(seconds_between(*decided_at, now));
  return reject ? FolderGlow{0.0f, glow} : FolderGlow{glow, 0.0f};
}

// Never longer than three characters, to fit the button's corner: 99 gives "99" and 100 gives
// "99+". An empty text tells `undo_badge` to draw nothing.
std::string undo_badge_text(std::uint64_t depth) {
  if (depth == 0) return {};
  if (depth >= 100) return "99+";
  return fmt::format("{}", depth);
}

std::string counter_text(std::uint64_t current_index, std::size_t count, bool viewer_open) {
  if (viewer_open) {
    // Must come before the line below, where `count - 1` would wrap round for an empty list.
    if (count == 0) return "0 / 0";
    // The index counts from 0 and the display from 1, so index 4 of 10 reads "5 / 10". An index
    // past the end is held at the last photo: 10 of 10 reads "10 / 10".
    return fmt::format("{} / {}", std::min<std::uint64_t>(current_index, count - 1) + 1, count);
  }
  return fmt::format("{} {}", count, count == 1 ? "pic" : "pics");
}

// No folder gives the invitation to open one, whereas a path without a final name gives an empty
// text, which `title_region` leaves blank.
std::string folder_title(const std::optional<std::string>& folder) {
  if (!folder) return "Open a photo folder";
  const std::optional<std::string_view> name = catalog::file_name(*folder);
  if (!name) return {};
  return catalog::display_text(*name);
}

// Source of the wording for both the pictogram's tooltip and the swap notice, so the two cannot
// disagree.
MouseLegends mouse_legends(bool swapped) {
  if (swapped) return {"Left click: reject", "Right click: keep"};
  return {"Left click: keep", "Right click: reject"};
}

// The opening words are the same in both directions; the legends tell which assignment now holds.
// For `swapped` true it reads "Buttons swapped · Left click: reject · Right click: keep".
std::string swap_notice_text(bool swapped) {
  const MouseLegends legends = mouse_legends(swapped);
  return fmt::format("Buttons swapped · {} · {}", legends.left, legends.right);
}

}  // namespace toolbar
