// Fits a saved window into the nearest monitor's work area: size first (width,
// then height), then the position with the limited size.
#include "app/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace window {
namespace {

// Sizes are worked out in points or pixels as floats, with `scale_of` giving the pixels per point,
// and become whole pixels only when stored in a Placement. `fit_placement` handles saved geometry
// and reserves a fixed allowance of height, while `fit_first_window` and `minimum_size` take their
// limits from `room_in`, which subtracts the given frame. The functions share no state, so they
// can be called in any order.
constexpr float reference_dpi = 96.0f;
constexpr float vertical_allowance = 40.0f;
constexpr float smallest_height_cap = 100.0f;

// Casting a float outside the int32 range is undefined, so the limits are tested first.
// 2147483647.0f is really 2^31; the next float below it, 2147483520, still fits.
std::int32_t truncate_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// A dpi below 96 counts as 96, so the scale is at least 1 and dividing by it is safe: 144 gives
// 1.5, 72 gives 1.
float scale_of(const MonitorInfo& monitor) {
  return std::max(static_cast<float>(monitor.dpi.value_or(96)), reference_dpi) / reference_dpi;
}

// The largest inner size, physical pixels, that keeps the window and its frame inside the work
// area, with the same height cap as a saved window; at least one pixel each way.
struct Room {
  float width = 0.0f, height = 0.0f;
};

Room room_in(const MonitorInfo& monitor, const FrameExtents& frame, float s) {
  const WorkArea& area = monitor.work_area;
  // The edges become floats before the subtraction, so far-apart values cannot overflow an int32.
  const float width = static_cast<float>(area.right) - static_cast<float>(area.left);
  const float height = static_cast<float>(area.bottom) - static_cast<float>(area.top);
  // The allowance is taken off in points, so it grows with the scale: 1560 px at 1.5 is 1040
  // points, less 40 is 1000, giving 1500 px.
  const float height_cap = std::max(height / s - vertical_allowance, smallest_height_cap) * s;
  const float frame_width = static_cast<float>(frame.left) + static_cast<float>(frame.right);
  const float frame_height = static_cast<float>(frame.top) + static_cast<float>(frame.bottom);
  return {std::max(width - frame_width, 1.0f), std::max(std::min(height_cap, height - frame_height), 1.0f)};
}

}  // namespace

std::int32_t round_to_int(float value) { return truncate_to_int(std::round(value)); }

std::optional<Placement> fit_placement(float x, float y, float width, float height, bool maximized,
                                       const MonitorInfo& monitor, const FrameExtents& frame) {
  // `std::min` and `std::max` pass on or drop a NaN depending on argument order, so such values
  // must be stopped before the clamps.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
    return std::nullopt;
  const float left = static_cast<float>(monitor.work_area.left);
  const float top = static_cast<float>(monitor.work_area.top);
  const float right = static_cast<float>(monitor.work_area.right);
  const float bottom = static_cast<float>(monitor.work_area.bottom);
  const float s = scale_of(monitor);

  // The work area outranks the minimum: 1200 px at scale 2 is 600 points, so the 820 minimum
  // yields and the width is 1200 px.
  const float inner_width = std::min((right - left) / s, std::max(width, minimum_width)) * s;
  const float x_max = std::max(right - inner_width, left);
  const float inner_height =
      std::min(std::max(height, minimum_height), std::max((bottom - top) / s - vertical_allowance, smallest_height_cap));
  // The allowance is added back below the inner height. With top 0, bottom 1040, scale 1 and
  // height 800, the lowest y is 200.
  const float y_max = std::max(bottom - (inner_height + vertical_allowance) * s, top);

  Placement placement;
  placement.inner_width = round_to_int(inner_width);
  placement.inner_height = round_to_int(inner_height * s);
  placement.outer_width = placement.inner_width + frame.left + frame.right;
  placement.outer_height = placement.inner_height + frame.top + frame.bottom;
  // The position is already in pixels and is not scaled. As `x_max` is at least `left`, an x
  // beyond either limit lands on that limit.
  placement.outer_x = round_to_int(std::min(x_max, std::max(left, x)));
  placement.outer_y = round_to_int(std::min(y_max, std::max(top, y)));
  placement.maximized = maximized;
  return placement;
}

Size minimum_size(const MonitorInfo& monitor, const FrameExtents& frame) {
  const float s = scale_of(monitor);
  const Room room = room_in(monitor, frame, s);
  // Room is in pixels, hence the division: 1184 px at scale 2 allows 592 points, which replaces
  // 820.
  return {std::min(minimum_width, room.width / s), std::min(minimum_height, room.height / s)};
}

Placement fit_first_window(float x, float y, const MonitorInfo& monitor, const FrameExtents& frame) {
  const float s = scale_of(monitor);
  const Room room = room_in(monitor, frame, s);
  Placement placement;
  placement.inner_width = round_to_int(std::min(first_width * s, room.width));
  placement.inner_height = round_to_int(std::min(first_height * s, room.height));
  placement.outer_width = placement.inner_width + frame.left + frame.right;
  placement.outer_height = placement.inner_height + frame.top + frame.bottom;
  const float left = static_cast<float>(monitor.work_area.left);
  const float top = static_cast<float>(monitor.work_area.top);
  // Uses the rounded outer size, frame included: right 1920 and outer width 1256 give 664, so an x
  // of 800 moves to 664.
  const float x_max = std::max(static_cast<float>(monitor.work_area.right) - static_cast<float>(placement.outer_width), left);
  const float y_max = std::max(static_cast<float>(monitor.work_area.bottom) - static_cast<float>(placement.outer_height), top);
  placement.outer_x = round_to_int(std::min(x_max, std::max(left, x)));
  placement.outer_y = round_to_int(std::min(y_max, std::max(top, y)));
  return placement;
}

}  // namespace window
