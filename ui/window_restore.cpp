// Applies the fitted placement of a saved window through GLFW.
#include "ui/window_restore.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace window {
namespace {

// Treats the span as half-open: low belongs to it, high does not. For a monitor covering 0 to
// 1920, 1919 gives 0, 1920 gives 1 and -5 gives 5, so a point on the edge shared by two
// side-by-side monitors belongs to the right one.
std::int64_t distance_to_span(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low) return low - value;
  if (value >= high) return value - high + 1;
  return 0;
}

// The monitor whose area holds the point, else the one nearest to it.
GLFWmonitor* nearest_monitor(std::int32_t x, std::int32_t y) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* nearest = nullptr;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (int index = 0; index < count; ++index) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[index]);
    // Without a video mode there is no width or height to measure against, so such a monitor is
    // passed over.
    if (!mode) continue;
    int left = 0, top = 0;
    glfwGetMonitorPos(monitors[index], &left, &top);
    const std::int64_t dx = distance_to_span(x, left, std::int64_t{left} + mode->width);
    const std::int64_t dy = distance_to_span(y, top, std::int64_t{top} + mode->height);
    // Squared distance is enough for comparing, and it is 0 when the point lies on the monitor.
    const std::int64_t distance = dx * dx + dy * dy;
    // The strict comparison keeps the earlier monitor in GLFW's list on a tie. With no usable
    // monitor the result stays null, which callers must check.
    if (distance < best) {
      best = distance;
      nearest = monitors[index];
    }
  }
  return nearest;
}

// Casting a NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and large
// values stop at the limits. 2147483647 has no exact float and rounds up to 2147483648, hence >=
// catches the first value that does not fit. In range, -12.7 gives -12.
std::int32_t truncate_toward_zero(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The work area and scale of the monitor nearest to the point (physical pixels); none when no
// monitor is known or it has no work area.
std::optional<MonitorInfo> monitor_near(std::int32_t x, std::int32_t y) {
  GLFWmonitor* monitor = nearest_monitor(x, y);
  if (!monitor) return std::nullopt;
  MonitorInfo info;
  int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_width, &area_height);
  if (area_width <= 0 || area_height <= 0) return std::nullopt;
  // GLFW reports an origin and a size, while work_area holds edges: x 100 with width 800 becomes
  // 100 and 900.
  info.work_area = {area_x, area_y, area_x + area_width, area_y + area_height};
  float scale_x = 0.0f, scale_y = 0.0f;
  glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
  // 96 dpi stands for 100%, so a scale of 1.5 gives 144. An unusable scale leaves the dpi that
  // MonitorInfo starts with.
  if (scale_x > 0.0f && std::isfinite(scale_x)) info.dpi = static_cast<std::uint32_t>(std::lround(scale_x * 96.0f));
  return info;
}

FrameExtents frame_of(GLFWwindow* native_window) {
  FrameExtents frame;
  glfwGetWindowFrameSize(native_window, &frame.left, &frame.top, &frame.right, &frame.bottom);
  return frame;
}

// The window's outer top-left corner, physical pixels.
std::pair<std::int32_t, std::int32_t> outer_position(GLFWwindow* native_window, const FrameExtents& frame) {
  int x = 0, y = 0;
  glfwGetWindowPos(native_window, &x, &y);
  // GLFW reports the corner of the content area. With a left border of 8 and a title bar of 31,
  // content at (108, 131) means an outer corner at (100, 100).
  return {x - frame.left, y - frame.top};
}

}  // namespace

void fit_minimum_size(GLFWwindow* native_window, const std::optional<settings::Window>& saved,
                      const std::function<void(ImVec2)>& set_min_inner_size) {
  if (!native_window) return;
  const FrameExtents frame = frame_of(native_window);
  // The window's current corner picks the monitor unless both saved coordinates are finite.
  auto [x, y] = outer_position(native_window, frame);
  // A restored window goes to the monitor of its saved position.
  if (saved && std::isfinite(saved->position_pixels[0]) && std::isfinite(saved->position_pixels[1])) {
    x = truncate_toward_zero(saved->position_pixels[0]);
    y = truncate_toward_zero(saved->position_pixels[1]);
  }
  const auto monitor = monitor_near(x, y);
  if (!monitor) return;
  const Size minimum = minimum_size(*monitor, frame);
  set_min_inner_size(ImVec2(minimum.width, minimum.height));
}

void place_first_window(GLFWwindow* native_window) {
  if (!native_window) return;
  const FrameExtents frame = frame_of(native_window);
  const auto [x, y] = outer_position(native_window, frame);
  const auto monitor = monitor_near(x, y);
  if (!monitor) return;
  const Placement placement = fit_first_window(static_cast<float>(x), static_cast<float>(y), *monitor, frame);
  int width = 0, height = 0;
  glfwGetWindowSize(native_window, &width, &height);
  // A window that already fits is left as the window manager placed it.
  if (placement.outer_x != x || placement.outer_y != y)
    glfwSetWindowPos(native_window, placement.outer_x + frame.left, placement.outer_y + frame.top);
  if (placement.inner_width != width || placement.inner_height != height)
    glfwSetWindowSize(native_window, placement.inner_width, placement.inner_height);
}

void restore_placement(GLFWwindow* native_window, const settings::Window& saved) {
  const auto [x, y] = saved.position_pixels;
  const auto [width, height] = saved.size;
  // Checked before any call that changes the window, so a damaged saved value leaves it untouched.
  if (!native_window || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
    return;
  // The truncated position only picks the monitor; the fitting below gets the saved floats.
  const auto info = monitor_near(truncate_toward_zero(x), truncate_toward_zero(y));
  if (!info) return;
  const FrameExtents frame = frame_of(native_window);

  const auto placement = fit_placement(x, y, width, height, saved.maximized, *info, frame);
  if (!placement) return;
  // GLFW places the content area; the saved position is the frame's corner.
  glfwSetWindowPos(native_window, placement->outer_x + frame.left, placement->outer_y + frame.top);
  glfwSetWindowSize(native_window, placement->inner_width, placement->inner_height);
  // Maximizing comes after the move and resize, so that the fitted geometry is what the window
  // returns to when it is un-maximized.
  if (placement->maximized) glfwMaximizeWindow(native_window);
}

}  // namespace window
