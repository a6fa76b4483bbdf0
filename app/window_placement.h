#pragma once
// Where the main window goes when it is restored: the saved geometry fitted into
// the nearest monitor's work area at that monitor's scale. Pure arithmetic in
// 32-bit floats; the toolkit host applies the result. GUI thread, before the
// application object exists.
#include <cstdint>
#include <optional>

namespace window {

struct WorkArea {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // physical pixels
};

// The monitor nearest to the saved position.
struct MonitorInfo {
  WorkArea work_area;
  std::optional<std::uint32_t> dpi;  // none when it cannot be read: 96
};

// The window frame's thickness around the inner area, physical pixels.
struct FrameExtents {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Placement {
  std::int32_t outer_x = 0, outer_y = 0;            // outer top-left corner, physical pixels
  std::int32_t inner_width = 0, inner_height = 0;   // physical pixels
  std::int32_t outer_width = 0, outer_height = 0;   // inner size widened by the frame
  bool maximized = false;                           // maximize after placing
};

inline constexpr float minimum_width = 820.0f;
inline constexpr float minimum_height = 560.0f;
// The window's size when no geometry is saved, points.
inline constexpr float first_width = 1240.0f;
inline constexpr float first_height = 820.0f;

struct Size {
  float width = 0.0f, height = 0.0f;  // points
};

// The placement of a saved window (outer position in pixels, inner size in
// points); nothing when a saved value is NaN or infinite.
std::optional<Placement> fit_placement(float x, float y, float width, float height, bool maximized,
                                       const MonitorInfo& monitor, const FrameExtents& frame);

// The minimum inner size, giving way to the work area where it would not fit: never more than a
// fitted window (saved or first) gets, so the window manager holds no window past the screen.
Size minimum_size(const MonitorInfo& monitor, const FrameExtents& frame);

// The first window, when none is saved: the first size fitted into the work area with its frame
// and the 40-point allowance, and its outer position (pixels, where the window manager put it)
// moved just far enough that the whole window lies within the work area.
Placement fit_first_window(float x, float y, const MonitorInfo& monitor, const FrameExtents& frame);

// Saturating float to 32-bit integer conversion after rounding half away from
// zero; NaN gives 0.
std::int32_t round_to_int(float value);

}  // namespace window
