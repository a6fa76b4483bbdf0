// The thumbnail grid. GUI thread only; it takes no lock of its own (the texture cache takes the
// loader queue's when it queues a request).
#include "ui/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "app/catalog.h"
#include "toolkit/widgets.h"
#include "ui/app.h"
#include "ui/click_guard.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/shortcuts.h"
#include "ui/textures.h"

namespace grid {
namespace {

constexpr float widget_spacing = 6.0f;
constexpr float scroll_bar_width = 8.0f;
// ImGui insets the handle by 3 points on either side of its bar: a bar as wide as the layout's
// reserve (a margin of 6 and the bar) holds a handle of 8.
static_assert(layout::scroll_bar_reserve == scroll_bar_width + 6.0f);
constexpr float tile_rounding = 8.0f;
constexpr float outline_width = 2.0f;
constexpr float tile_text_size = 13.0f;
constexpr float button_side = 28.0f;
constexpr float button_inset = 6.0f;
constexpr float button_gap = 6.0f;
constexpr std::size_t prefetch_rows = 2;
constexpr float direction_dead_band = 0.1f;

constexpr std::array<std::uint32_t, 4> gif_tiers{160, 320, 480, 640};
constexpr std::array<std::uint32_t, 3> still_tiers{800, 1600, 3200};
constexpr std::uint32_t largest_tier = 4096;
// A picture the viewer may have left in the cache.
constexpr std::uint32_t viewer_leftover_size = 800;

ImRect screen_rect(const layout::TileRect& tile, ImVec2 origin) {
  return ImRect(origin.x + tile.left, origin.y + tile.top, origin.x + tile.right, origin.y + tile.bottom);
}

float clamped_fraction(float fraction) { return std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f); }

const std::string& tile_path(const catalog::Photo& photo) { return catalog::representative_file(photo, false); }

std::optional<float> tile_top(const layout::Layout& layout, std::size_t index) {
  if (index >= layout.tiles.size()) return std::nullopt;
  return layout.tiles[index].top;
}

// Where the top of the view goes for a resume point at photo `index`; nothing without a tile.
std::optional<float> resume_offset(const layout::Layout& layout, std::size_t index, float fraction) {
  if (index >= layout.tiles.size()) return std::nullopt;
  const layout::TileRect& tile = layout.tiles[index];
  return tile.top + (tile.bottom - tile.top) * clamped_fraction(fraction);
}

// Whether the tile of `index` is wholly inside a view of `height` points whose top was at `top`
// (a tile taller than the view: its top is). The content may have shrunk below that top.
bool tile_in_view(const layout::Layout& layout, std::size_t index, float top, float height) {
  if (index >= layout.tiles.size()) return true;
  constexpr float slack = 0.5f;  // the toolkit scrolls by whole points
  top = std::min(top, std::max(layout.height - height, 0.0f));
  const float bottom = top + height;
  const layout::TileRect& tile = layout.tiles[index];
  if (tile.top < top - slack || tile.top >= bottom) return false;
  return tile.bottom <= bottom + slack || tile.bottom - tile.top > height;
}

// Whether some of the tile of `index` is inside the view from `top` to `bottom`.
bool tile_partly_in_view(const layout::Layout& layout, std::size_t index, float top, float bottom) {
  if (index >= layout.tiles.size()) return false;
  constexpr float slack = 0.5f;  // the toolkit scrolls by whole points
  const layout::TileRect& tile = layout.tiles[index];
  return tile.bottom > top + slack && tile.top < bottom - slack;
}

// The scroll offset this frame asks for, or nothing to leave the area's own.
std::optional<float> chosen_offset(launch::App& app, float view_height) {
  std::optional<float> offset;
  if (auto pending = std::exchange(app.pending_resume, std::nullopt)) {
    // Applied once, or dropped when its photo has no tile.
    if (const auto index = app.folder ? catalog::resume_index(*pending, *app.folder, app.photos) : std::nullopt) {
      if (const auto at = resume_offset(app.layout, *index, pending->fraction)) {
        app.current_index = *index;
        offset = at;
      }
    }
  } else if (app.resume_pending && !app.command_in_flight) {
    offset = 0.0f;
    if (app.settings.resume && app.folder) {
      if (const auto index = catalog::resume_index(*app.settings.resume, *app.folder, app.photos)) {
        app.current_index = *index;
        if (const auto at = resume_offset(app.layout, *index, app.settings.resume->fraction)) offset = at;
      }
    }
    app.resume_pending = false;
  }
  // A resume point places the view and the selection itself.
  if (std::exchange(app.reveal_current, false) && !offset &&
      !tile_in_view(app.layout, app.current_index, app.scroll_offset, view_height))
    app.scroll_to_current = true;
  if (app.scroll_to_current) offset = tile_top(app.layout, app.current_index).value_or(0.0f);
  if (app.benchmark) offset = app.benchmark->forced_scroll;
  return offset;
}

// The top of the view is saved as the folder's resume point, once the final order is shown and
// the saved one has been applied.
void record_resume_point(launch::App& app, const RowRange& rows, Viewport viewport) {
  if (rows.first >= app.layout.rows.size() || app.resume_pending || app.command_in_flight ||
      !app.capture_times_final || !app.folder)
    return;
  const std::uint64_t index = app.layout.rows[rows.first].start;
  if (index >= app.photos.size() || index >= app.layout.tiles.size()) return;
  const layout::TileRect& tile = app.layout.tiles[index];
  const float fraction = (viewport.top - tile.top) / (tile.bottom - tile.top);
  app.settings.resume = settings::Resume{*app.folder, tile_path(app.photos[index]), index, clamped_fraction(fraction)};
}

ImVec2 texture_size(const textures::FoundTexture& texture) {
  if (const auto* still = std::get_if<toolkit::TextureHandle>(&texture))
    return ImVec2(static_cast<float>((*still)->width()), static_cast<float>((*still)->height()));
  return std::get<textures::AnimatedTextureHandle>(texture)->size;
}

// The picture of one tile, letterboxed into it; a text while there is none.
void paint_tile_picture(launch::App& app, toolkit::Context& context, ImDrawList& painter, const ImRect& rect,
                        std::size_t index) {
  textures::TextureCache& cache = *app.textures;
  const std::string& path = tile_path(app.photos[index]);
  const textures::ListedVersion version = catalog::listed_version(app.photos[index], path);
  const std::uint32_t tier = tile_tier(path, rect.GetWidth(), rect.GetHeight(), context.pixels_per_point());

  std::optional<textures::FoundTexture> shown = cache.find(path, tier, version);
  if (shown) {
    cache.request(path, tier, textures::priority_visible, version);
  } else {
    const auto thumbnail = cache.request(path, textures::thumbnail_size, textures::priority_visible, version);
    shown = cache.request(path, tier, thumbnail ? textures::priority_visible : textures::priority_tier_before_thumbnail,
                          version);
    if (!shown) shown = thumbnail;
    if (!shown) shown = cache.find(path, viewer_leftover_size, version);
  }

  if (!shown) {
    const char* text = cache.failure_text(path, tier, version) ? "Preview unavailable" : "Loading…";
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(tile_text_size, FLT_MAX, 0.0f, text);
    const ImVec2 at(rect.GetCenter().x - size.x * 0.5f, rect.GetCenter().y - size.y * 0.5f);
    painter.AddText(font, tile_text_size, at, palette::weak_text, text);
    return;
  }

  const std::uint8_t turns = index < app.rotations.size() ? app.rotations[index] : 0;
  ImVec2 size = texture_size(*shown);
  if (turns % 2 == 1) std::swap(size.x, size.y);
  const float scale = std::min(rect.GetWidth() / size.x, rect.GetHeight() / size.y);
  const ImVec2 fitted(size.x * scale, size.y * scale);
  const ImVec2 centre = rect.GetCenter();
  const toolkit::Rect target{{centre.x - fitted.x * 0.5f, centre.y - fitted.y * 0.5f},
                             {centre.x + fitted.x * 0.5f, centre.y + fitted.y * 0.5f}};
  textures::paint_texture(context, painter, target, *shown, turns);
}

enum class Click : std::uint8_t { none, primary, secondary, middle };

// The tile's own widget: senses clicks of the three buttons and lets the tile buttons above it
// take the pointer. A press that turned into a drag scrolls the area instead of deciding.
Click tile_widget(const ImRect& rect, ImGuiID id) {
  // The id is hashed by hand, which ImGui 1.86 does not keep alive: without this a press held
  // into a later frame, and so every drag, would be dropped.
  ImGui::KeepAliveID(id);
  if (!ImGui::ItemAdd(rect, id)) return Click::none;
  const ImGuiContext& g = *GImGui;
  const ImGuiMouseButton button = g.ActiveId == id ? g.ActiveIdMouseButton : ImGuiMouseButton_Left;
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(
      rect, id, &hovered, &held,
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle |
          ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  const bool mouse_button = button >= 0 && button < ImGuiMouseButton_COUNT;
  if (held && mouse_button && ImGui::IsMouseDragPastThreshold(button))
    ImGui::SetScrollY(ImGui::GetScrollY() - g.IO.MouseDelta.y);
  if (!pressed) return Click::none;
  // A release after a drag is the end of a scroll, not a click.
  if (mouse_button && g.IO.MouseReleased[button] && ImGui::IsMouseDragPastThreshold(button)) return Click::none;
  if (mouse_button && g.IO.MouseReleased[button]) {
    if (button == ImGuiMouseButton_Right) return Click::secondary;
    if (button == ImGuiMouseButton_Middle) return Click::middle;
  }
  return Click::primary;  // also the keyboard's activation of the focused tile
}

ImGuiMouseButton mouse_button_of(Click click) {
  switch (click) {
    case Click::none:
    case Click::primary: return ImGuiMouseButton_Left;
    case Click::secondary: return ImGuiMouseButton_Right;
    case Click::middle: return ImGuiMouseButton_Middle;
  }
  return ImGuiMouseButton_Left;
}

// What a press at `point` reaches with the grid's view at `view` scrolled by `scroll`: a tile,
// one of the buttons it shows under the pointer, or nothing (a gap, the scroll bar, outside).
click_guard::Target target_at(const launch::App& app, const ImRect& view, ImVec2 point, float scroll) {
  if (!view.Contains(point)) return {};
  const layout::Layout& layout = app.layout;
  const float y = point.y - view.Min.y + scroll;
  const auto row = std::partition_point(layout.rows.begin(), layout.rows.end(), [&](const layout::RowSpan& span) {
    return span.start < layout.tiles.size() && layout.tiles[span.start].bottom <= y;
  });
  if (row == layout.rows.end()) return {};
  const ImVec2 origin(view.Min.x, view.Min.y - scroll);
  for (std::uint64_t i = row->start; i < row->end && i < layout.tiles.size() && i < app.photos.size(); ++i) {
    const ImRect rect = screen_rect(layout.tiles[i], origin);
    if (!rect.Contains(point)) continue;
    const std::uint64_t id = app.photos[i].id;
    const TileButtons buttons = tile_buttons(rect);
    if (buttons.rotate && buttons.rotate->Contains(point)) return {click_guard::Part::tile_rotate, id};
    if (buttons.expand.Contains(point)) return {click_guard::Part::tile_expand, id};
    return {click_guard::Part::tile, id};
  }
  return {};
}

void show_tile(launch::App& app, toolkit::Context& context, ImVec2 origin, std::size_t index) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList& painter = *window->DrawList;
  const catalog::Photo& photo = app.photos[index];
  const ImRect rect = screen_rect(app.layout.tiles[index], origin);
  const ImGuiID id = ImHashData(&photo.id, sizeof photo.id, window->IDStack.back());
  Click click = tile_widget(rect, id);
  const TileButtons places = tile_buttons(rect);
  if (app.self_test && index == 2) {
    app.self_test->tile_two_centre = rect.GetCenter();
    app.self_test->tile_two_rotate_centre =
        places.rotate ? std::optional<ImVec2>(places.rotate->GetCenter()) : std::nullopt;
  }

  painter.AddRectFilled(rect.Min, rect.Max, palette::background_dark, tile_rounding);
  paint_tile_picture(app, context, painter, rect, index);
  if (index == app.current_index) {
    const float half = outline_width * 0.5f;
    painter.AddRect(ImVec2(rect.Min.x + half, rect.Min.y + half), ImVec2(rect.Max.x - half, rect.Max.y - half),
                    palette::accent, tile_rounding - half, 0, outline_width);
  }

  // A press that came right after the view moved this tile or its buttons under the pointer
  // does nothing: it was aimed at what lay there before.
  const bool primary_held_back = click_guard::held_back(app.click_guard, ImGuiMouseButton_Left);
  if (click != Click::none && click_guard::held_back(app.click_guard, mouse_button_of(click))) click = Click::none;

  const auto expand = icons::tile_icon_button(rect, places.expand, {"expand", photo.id}, icons::Icon::Expand);
  if (expand && expand->hovered) ImGui::SetTooltip("%s", shortcuts::action_label(app.settings, shortcuts::expand).c_str());
  std::optional<icons::ButtonResponse> rotate;
  if (places.rotate) {
    rotate = icons::tile_icon_button(rect, *places.rotate, {"rotate", photo.id}, icons::Icon::Rotate);
    if (rotate && rotate->hovered) {
      const std::string label = shortcuts::action_label(app.settings, shortcuts::rotate_right);
      ImGui::SetTooltip("%s · Shift+click: rotate left", label.c_str());
    }
  }

  if (rotate && rotate->clicked && !primary_held_back && app.may_decide()) {
    app.current_index = index;
    if (app.send_command(engine::Rotate{photo.id, !ImGui::GetIO().KeyShift}))
      click_guard::note_press_command(app.click_guard);
  } else if (expand && expand->clicked && !primary_held_back && !app.editor_open) {
    // Opening the viewer sends nothing, so a command in flight does not hold it back.
    app.current_index = index;
    app.viewer_open = true;
    app.actual_size = false;
    app.pan = ImVec2(0.0f, 0.0f);
    context.send_viewport_command(toolkit::Fullscreen{true});
  } else if (click != Click::none && app.may_decide()) {
    app.decide_by_click(index, mouse_button_of(click), ImGui::GetIO().KeyCtrl);
  }

  if (app.scroll_to_current && index == app.current_index) {
    const float centre = app.layout.tiles[index].top + (rect.GetHeight() - ImGui::GetWindowHeight()) * 0.5f;
    toolkit::animate_scroll_to(context, centre);
    app.scroll_to_current = false;
  }
}

void prefetch(launch::App& app, const RowRange& rows, Viewport viewport) {
  const float moved = viewport.top - app.scroll_offset;
  if (!(std::abs(moved) < direction_dead_band)) app.scrolling_down = moved > 0.0f;
  const std::size_t row_count = app.layout.rows.size();
  const std::size_t first = app.scrolling_down ? rows.end : (rows.first >= prefetch_rows ? rows.first - prefetch_rows : 0);
  const std::size_t end = app.scrolling_down ? std::min(rows.end + prefetch_rows, row_count) : rows.first;
  for (std::size_t row = first; row < end; ++row) {
    const layout::RowSpan& span = app.layout.rows[row];
    for (std::uint64_t i = span.start; i < span.end && i < app.photos.size(); ++i) {
      const std::string& path = tile_path(app.photos[i]);
      app.textures->request(path, textures::thumbnail_size, textures::priority_prefetch,
                            catalog::listed_version(app.photos[i], path));
    }
  }
}

}  // namespace

RowRange visible_rows(const layout::Layout& layout, Viewport viewport) {
  const auto& rows = layout.rows;
  const auto first_tile = [&](const layout::RowSpan& row) -> const layout::TileRect& { return layout.tiles[row.start]; };
  // Rows whose first tile ends above the view, then rows whose first tile starts inside or above it.
  const auto first = std::partition_point(rows.begin(), rows.end(), [&](const layout::RowSpan& row) {
    return first_tile(row).bottom < viewport.top;
  });
  const auto end = std::partition_point(rows.begin(), rows.end(), [&](const layout::RowSpan& row) {
    return first_tile(row).top <= viewport.bottom;
  });
  const auto first_index = static_cast<std::size_t>(first - rows.begin());
  return {first_index, std::max(first_index, static_cast<std::size_t>(end - rows.begin()))};
}

std::uint32_t tile_tier(std::string_view path, float width, float height, float pixels_per_point) {
  // A width that is not a number stays: no tier covers it.
  const float pixels = std::max(width, height) * pixels_per_point;
  if (catalog::lower_extension(path) == "gif") {
    for (std::uint32_t tier : gif_tiers)
      if (static_cast<float>(tier) >= pixels) return tier;
  }
  for (std::uint32_t tier : still_tiers)
    if (static_cast<float>(tier) >= pixels) return tier;
  return largest_tier;
}

TileButtons tile_buttons(const ImRect& tile) {
  const ImVec2 side(std::min(button_side, tile.GetWidth()), std::min(button_side, tile.GetHeight()));
  const ImVec2 inset(std::min((tile.GetWidth() - side.x) * 0.5f, button_inset),
                     std::min((tile.GetHeight() - side.y) * 0.5f, button_inset));
  TileButtons buttons;
  buttons.expand = ImRect(tile.Max.x - inset.x - side.x, tile.Max.y - inset.y - side.y, tile.Max.x - inset.x,
                          tile.Max.y - inset.y);
  const float rotate_left = tile.Min.x + inset.x;
  if (rotate_left + side.x + button_gap <= buttons.expand.Min.x)
    buttons.rotate = ImRect(rotate_left, buttons.expand.Min.y, rotate_left + side.x, buttons.expand.Max.y);
  return buttons;
}

void show_grid_tiles(launch::App& app, toolkit::Context& context, ImVec2 origin, Viewport viewport) {
  const RowRange rows = visible_rows(app.layout, viewport);
  record_resume_point(app, rows, viewport);
  for (std::size_t row = rows.first; row < rows.end; ++row) {
    const layout::RowSpan& span = app.layout.rows[row];
    for (std::uint64_t i = span.start; i < span.end && i < app.photos.size(); ++i) show_tile(app, context, origin, i);
  }
  prefetch(app, rows, viewport);
}

void show_grid(launch::App& app, toolkit::Context& context) {
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  app.grid_rect = launch::ScreenRect{corner.x, corner.y, corner.x + available.x, corner.y + available.y};

  layout::justify_rows(app.layout, available.x, app.settings.thumbnail_size, app.photos, app.rotations);

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(widget_spacing, widget_spacing));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, layout::scroll_bar_reserve);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, palette::weak_text);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, palette::accent);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, ImGui::GetColorU32(ImGuiCol_Text));

  const std::optional<float> offset = chosen_offset(app, available.y);
  if (offset) ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max(*offset, 0.0f)));
  // The content's size is known before the area begins, so an offset far down is not cut short.
  ImGui::SetNextWindowContentSize(ImVec2(app.layout.width, app.layout.height));
  ImGui::BeginChild("grid", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoBackground);
  // A chosen offset wins over a scroll still on its way.
  if (offset) toolkit::stop_scroll_animation();
  toolkit::advance_scroll_animation(context);
  const float scroll = ImGui::GetScrollY();
  const ImVec2 origin(ImGui::GetWindowPos().x, ImGui::GetWindowPos().y - scroll);
  const ImRect view(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                   ImGui::GetWindowPos().y + ImGui::GetWindowHeight()));
  click_guard::watch(app.click_guard, context, ImGui::GetIO().MousePos, scroll,
                     [&](ImVec2 point, float at_scroll) { return target_at(app, view, point, at_scroll); });
  const Viewport viewport{scroll, scroll + ImGui::GetWindowHeight()};
  show_grid_tiles(app, context, origin, viewport);
  app.scroll_offset = scroll;
  app.current_tile_shown = tile_partly_in_view(app.layout, app.current_index, viewport.top, viewport.bottom);
  ImGui::EndChild();

  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace grid
