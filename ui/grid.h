#pragma once
// The thumbnail grid: the photos of the open folder in justified rows inside a vertical scroll
// area. A click on a tile keeps or rejects its photo, a middle click or Ctrl+click rejects every
// photo up to it, and two buttons on a tile open the viewer or rotate the photo. The grid keeps
// the folder's resume point up to date, applies it when a folder is reopened, and asks for the
// textures of the visible tiles and of the next two rows in the scroll direction.
//
// GUI thread only, inside the gallery frame. All state lives in the App; nothing is kept here
// between frames.
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "toolkit/toolkit.h"
#include "ui/layout.h"

namespace launch {
class App;
}

namespace grid {

// The grid step of the gallery frame: records the grid's rectangle, styles the area, brings the
// layout up to date, chooses the scroll offset, shows the tiles and keeps the resulting offset.
void show_grid(launch::App& app, toolkit::Context& context);

// The visible part of the content, in content coordinates (those of the layout's tiles).
struct Viewport {
  float top = 0.0f;
  float bottom = 0.0f;
};

// The scroll area's body: `origin` is the screen position of the content's top left corner.
void show_grid_tiles(launch::App& app, toolkit::Context& context, ImVec2 origin, Viewport viewport);

// Rows first .. end-1 are at least partly inside the viewport, by each row's first tile.
struct RowRange {
  std::size_t first = 0;
  std::size_t end = 0;
};
RowRange visible_rows(const layout::Layout& layout, Viewport viewport);

// The texture size a tile of width x height points asks for: a GIF by 160, 320, 480 or 640,
// anything else by 800, 1600, 3200 or 4096, the first that covers the long side in pixels.
std::uint32_t tile_tier(std::string_view path, float width, float height, float pixels_per_point);

// Where a tile's buttons go: expand in the bottom right corner, rotate in the bottom left when
// it leaves room between the two.
struct TileButtons {
  ImRect expand;
  std::optional<ImRect> rotate;
};
TileButtons tile_buttons(const ImRect& tile);

}  // namespace grid
