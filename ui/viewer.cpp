// The viewer step: choose the texture for the zoom, size and pan it, paint it or a message, then
// the overlay buttons, the clicks and the neighbours' preloads.
//
// GUI thread only, inside a frame.
#include "ui/viewer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "app/catalog.h"
#include "app/path_order.h"
#include "toolkit/widgets.h"
#include "ui/app.h"
#include "ui/click_guard.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/shortcuts.h"
#include "ui/textures.h"

namespace viewer {
namespace {

ImVec2 texture_pixels(const textures::FoundTexture& texture) {
  if (const auto* still = std::get_if<toolkit::TextureHandle>(&texture)) {
    if (!*still) return {0.0f, 0.0f};
    return {static_cast<float>((*still)->width()), static_cast<float>((*still)->height())};
  }
  const auto& animated = std::get<textures::AnimatedTextureHandle>(texture);
  if (!animated) return {0.0f, 0.0f};
  return animated->size;
}

std::uint8_t turns_of(const launch::App& app, std::size_t index) {
  return index < app.rotations.size() ? app.rotations[index] : std::uint8_t{0};
}

// What the zoom decided to show.
struct Shown {
  std::optional<textures::FoundTexture> texture;
  bool native = false;     // painted at one pixel per physical pixel
  bool jpeg_note = false;  // the RAW's native image failed and its JPEG twin stands in
  std::string failure_path;
  std::uint32_t failure_size = 0;
  textures::ListedVersion failure_version;
};

Shown choose_texture(launch::App& app, const catalog::Photo& photo, std::uint32_t tier) {
  textures::TextureCache& cache = *app.textures;
  const std::string& fitted_file = catalog::representative_file(photo, false);
  const textures::ListedVersion fitted_version = catalog::listed_version(photo, fitted_file);
  Shown shown;
  if (!app.actual_size) {
    shown.texture = cache.viewer_texture(fitted_file, tier, fitted_version);
    shown.failure_path = fitted_file;
    shown.failure_size = tier;
    shown.failure_version = fitted_version;
    return shown;
  }
  const std::string& native_file = catalog::representative_file(photo, true);
  std::string_view source = native_file;
  textures::ListedVersion source_version = catalog::listed_version(photo, native_file);
  if (cache.has_failed(native_file, textures::native_size, source_version) &&
      !catalog::paths_equal(fitted_file, native_file)) {
    source = fitted_file;
    source_version = fitted_version;
    shown.jpeg_note = true;
  }
  auto fallback = cache.viewer_texture(source, textures::native_size, source_version);
  if (auto native = cache.find(source, textures::native_size, source_version)) {
    shown.texture = std::move(native);
    shown.native = true;
  } else if (auto fitted = cache.find(fitted_file, tier, fitted_version)) {
    shown.texture = std::move(fitted);
  } else {
    shown.texture = std::move(fallback);
  }
  shown.failure_path = std::string(source);
  shown.failure_size = textures::native_size;
  shown.failure_version = source_version;
  return shown;
}

void centred_message(ImDrawList& painter, const toolkit::Context& context, const ImRect& area,
                     std::string_view text) {
  ImFont* font = context.fonts().proportional;
  const char* end = text.data() + text.size();
  const ImVec2 extent = font->CalcTextSizeA(message_font_size, FLT_MAX, 0.0f, text.data(), end);
  const ImVec2 at(std::round(area.GetCenter().x - extent.x * 0.5f), std::round(area.GetCenter().y - extent.y * 0.5f));
  painter.AddText(font, message_font_size, at, palette::weak_text, text.data(), end);
}

// Which button a click of the region was made with: the one that held it, or the primary one
// for a keyboard activation. Nothing for a press that moved past the drag threshold.
std::optional<ImGuiMouseButton> click_button(int held_by) {
  if (held_by < 0) return ImGuiMouseButton_Left;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDragMaxDistanceSqr[held_by] >= io.MouseDragThreshold * io.MouseDragThreshold) return std::nullopt;
  return held_by;
}

// What a press at `point` reaches: an overlay button, the photo, or nothing outside the area.
click_guard::Target target_at(const ImRect& area, const OverlayButtons& buttons, std::uint64_t photo, ImVec2 point) {
  if (!area.Contains(point)) return {};
  if (buttons.rotate && buttons.rotate->Contains(point)) return {click_guard::Part::viewer_rotate, photo};
  if (buttons.collapse.Contains(point)) return {click_guard::Part::viewer_collapse, photo};
  return {click_guard::Part::viewer_photo, photo};
}

void preload_neighbours(launch::App& app, ImVec2 area, float pixels_per_point) {
  const std::size_t current = app.current_index;
  const std::size_t neighbours[] = {current == 0 ? 0 : current - 1, current + 1};
  for (const std::size_t index : neighbours) {
    if (index >= app.photos.size()) continue;
    const catalog::Photo& photo = app.photos[index];
    const std::uint32_t tier = textures::display_size_tier(photo, turns_of(app, index), area.x, area.y, pixels_per_point);
    const std::string& file = catalog::representative_file(photo, false);
    (void)app.textures->viewer_texture(file, tier, catalog::listed_version(photo, file));
  }
}

}  // namespace

std::span<const catalog::Photo> photo_range(std::span<const catalog::Photo> photos, std::size_t first,
                                            std::size_t last) {
  if (first >= photos.size() || last < first) return {};
  return photos.subspan(first, std::min(last, photos.size() - 1) - first + 1);
}

std::vector<std::uint64_t> collect_photo_ids(std::span<const catalog::Photo> photos) {
  std::vector<std::uint64_t> ids;
  ids.reserve(photos.size());
  for (const catalog::Photo& photo : photos) ids.push_back(photo.id);
  return ids;
}

ImVec2 picture_size(ImVec2 pixels, std::uint8_t quarter_turns, bool native, ImVec2 area, float pixels_per_point) {
  if (quarter_turns % 2 == 1) std::swap(pixels.x, pixels.y);
  if (native) return {pixels.x / pixels_per_point, pixels.y / pixels_per_point};
  const float across = area.x / pixels.x;
  const float down = area.y / pixels.y;
  const float scale = std::isnan(std::min(across, down)) ? across : std::min(across, down);
  return {pixels.x * scale, pixels.y * scale};
}

ImVec2 clamp_pan(ImVec2 pan, ImVec2 picture, ImVec2 area) {
  const float reach_x = std::max(picture.x - area.x, 0.0f) / 2.0f;
  const float reach_y = std::max(picture.y - area.y, 0.0f) / 2.0f;
  return {std::clamp(pan.x, -reach_x, reach_x), std::clamp(pan.y, -reach_y, reach_y)};
}

OverlayButtons overlay_buttons(const ImRect& area) {
  const ImVec2 size = area.GetSize();
  const ImVec2 side(std::min(button_side, size.x), std::min(button_side, size.y));
  const ImVec2 inset(std::min((size.x - side.x) / 2.0f, button_inset), std::min((size.y - side.y) / 2.0f, button_inset));
  OverlayButtons buttons;
  const ImVec2 collapse_max(area.Max.x - inset.x, area.Max.y - inset.y);
  buttons.collapse = ImRect(ImVec2(collapse_max.x - side.x, collapse_max.y - side.y), collapse_max);
  const ImRect rotate(ImVec2(area.Min.x + inset.x, collapse_max.y - side.y), ImVec2(area.Min.x + inset.x + side.x, collapse_max.y));
  if (rotate.Max.x + button_gap <= buttons.collapse.Min.x) buttons.rotate = rotate;
  return buttons;
}

void show_viewer(launch::App& app, toolkit::Context& context) {
  // 1. A selection past the list draws nothing.
  if (app.current_index >= app.photos.size()) return;
  const catalog::Photo& photo = app.photos[app.current_index];
  const std::uint8_t turns = turns_of(app, app.current_index);

  // 2. The whole room below the top bar senses clicks of the three buttons and drags. The overlay
  // buttons come later and take the pointer from it.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 area_size(std::max(room.x, 0.0f), std::max(room.y, 0.0f));
  const ImRect area(origin, ImVec2(origin.x + area_size.x, origin.y + area_size.y));
  ImGui::ItemSize(area);
  // One identity per photo: a press held while another photo takes its place (a new order, the
  // next photo) does not decide the newcomer on release.
  const ImGuiID region_id = ImHashData(&photo.id, sizeof photo.id, window->GetID("viewer"));
  ImGui::KeepAliveID(region_id);
  const bool region_added = ImGui::ItemAdd(area, region_id);
  ImGuiContext& gui = *ImGui::GetCurrentContext();
  const int held_before = gui.ActiveId == region_id ? gui.ActiveIdMouseButton : -1;
  bool region_clicked = false;
  bool region_held = false;
  if (region_added) {
    bool hovered = false;
    region_clicked = ImGui::ButtonBehavior(area, region_id, &hovered, &region_held,
                                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                               ImGuiButtonFlags_MouseButtonMiddle | ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
  }
  const float ppp = context.pixels_per_point();

  // 3 - 5. The texture for the zoom: the display tier when fitted, the native picture at 100%.
  const std::uint32_t tier = textures::display_size_tier(photo, turns, area_size.x, area_size.y, ppp);
  Shown shown = choose_texture(app, photo, tier);

  // 6, 7. The picture's size and its pan. Only 100% pans; the clamp puts a fitted picture back in the centre.
  ImVec2 size(0.0f, 0.0f);
  if (shown.texture) size = picture_size(texture_pixels(*shown.texture), turns, shown.native, area_size, ppp);
  if (app.actual_size && region_held && gui.ActiveId == region_id && gui.ActiveIdMouseButton >= 0 &&
      ImGui::IsMouseDragging(gui.ActiveIdMouseButton)) {
    const ImVec2 moved = ImGui::GetIO().MouseDelta;
    app.pan = ImVec2(app.pan.x + moved.x, app.pan.y + moved.y);
  }
  app.pan = clamp_pan(app.pan, size, area_size);

  // 8, 9. The picture, or a message while there is none, and the note on a JPEG standing in.
  ImDrawList& painter = *window->DrawList;
  painter.PushClipRect(area.Min, area.Max, true);
  if (shown.texture) {
    const ImVec2 centre(area.GetCenter().x + app.pan.x, area.GetCenter().y + app.pan.y);
    const toolkit::Rect target{ImVec2(centre.x - size.x / 2.0f, centre.y - size.y / 2.0f),
                               ImVec2(centre.x + size.x / 2.0f, centre.y + size.y / 2.0f)};
    textures::paint_texture(context, painter, target, *shown.texture, turns);
  } else {
    const auto failure = app.textures->failure_text(shown.failure_path, shown.failure_size, shown.failure_version);
    centred_message(painter, context, area, failure ? *failure : std::string_view(loading_text));
  }
  if (shown.jpeg_note) {
    painter.AddText(context.fonts().proportional, note_font_size,
                    ImVec2(area.Min.x + note_offset, area.Min.y + note_offset), palette::warning, jpeg_note_text);
  }
  painter.PopClipRect();

  // 10. The overlay buttons, over the photo.
  const OverlayButtons buttons = overlay_buttons(area);
  const icons::ButtonResponse collapse =
      icons::overlay_icon_button(buttons.collapse, {"collapse", photo.id}, icons::Icon::Collapse);
  toolkit::tooltip_on_rect(buttons.collapse.Min, buttons.collapse.Max,
                           shortcuts::action_label(app.settings, shortcuts::collapse));
  if (app.self_test) app.self_test->collapse_centre = buttons.collapse.GetCenter();
  icons::ButtonResponse rotate;
  if (buttons.rotate) {
    rotate = icons::overlay_icon_button(*buttons.rotate, {"rotate", photo.id}, icons::Icon::Rotate);
    const std::string tip = shortcuts::action_label(app.settings, shortcuts::rotate_right) + " · Shift+click: rotate left";
    toolkit::tooltip_on_rect(buttons.rotate->Min, buttons.rotate->Max, tip);
  }

  click_guard::watch(app.click_guard, context, ImGui::GetIO().MousePos, 0.0f, [&](ImVec2 point, float) {
    return target_at(area, buttons, photo.id, point);
  });

  // 11. Rotate. Unlike the grid's, only the editor holds this button back: while a command is in
  // flight send_command refuses the turn anyway.
  if (rotate.clicked && !app.editor_open) {
    if (app.send_command(engine::Rotate{photo.id, !ImGui::GetIO().KeyShift}))
      click_guard::note_press_command(app.click_guard);
    return;
  }
  // 12. Leaving always works, busy or not.
  if (collapse.clicked) {
    app.viewer_open = false;
    app.scroll_to_current = true;
    context.send_viewport_command(toolkit::Fullscreen{false});
    return;
  }
  // 13. A click decides, only when fitted: at 100% a press pans instead.
  if (region_clicked && !app.actual_size) {
    const auto button = click_button(held_before);
    // Not when this photo took the place of another under the pointer just before the press.
    if (button && !click_guard::held_back(app.click_guard, *button) && app.may_decide())
      app.decide_by_click(app.current_index, *button, ImGui::GetIO().KeyCtrl);
  }
  // 14. The neighbours' fitted pictures, so that the next and the previous photo show at once.
  preload_neighbours(app, area_size, ppp);
}

}  // namespace viewer
