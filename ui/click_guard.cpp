// Clicks held back after the view moved something under the pointer.
#include "ui/click_guard.h"

#include <algorithm>
#include <cstdint>

namespace click_guard {
namespace {

bool is_rotate_button(Part part) { return part == Part::tile_rotate || part == Part::viewer_rotate; }

}  // namespace

void record(ClickGuard& guard, ImVec2 pointer, float scroll, Target under, Target at_last_pointer,
            const toolkit::LatestPressTimes& press_times_ms, std::optional<std::uint32_t> now_ms) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool pointer_still = pointer.x == guard.pointer.x && pointer.y == guard.pointer.y;
  // Something else lies under the pointer, and also where it was before: the view moved, not
  // (only) the pointer or the scroll.
  if (under != guard.under && at_last_pointer != guard.under && !guard.user_moved) {
    guard.moved_in = under;
    guard.moved_in_ms = guard.press_answered ? std::nullopt : now_ms;
    guard.moved_in_since_press = true;
    guard.moved_in_by_turn = guard.turned && pointer_still && !is_rotate_button(under.part);
  } else if (!pointer_still || under != guard.moved_in) {
    guard.moved_in_by_turn = false;
  }
  guard.pointer = pointer;
  guard.scroll = scroll;
  guard.under = under;
  guard.user_moved = false;
  guard.turned = false;
  guard.press_answered = false;
  const auto window_ms = static_cast<std::uint32_t>(std::max(0.0f, io.MouseDoubleClickTime) * 1000.0f);
  const bool on_moved_in = under == guard.moved_in;
  for (std::size_t button = 0; button < guard.press_held_back.size(); ++button) {
    if (!io.MouseClicked[button]) continue;
    const std::uint32_t pressed_ms = press_times_ms[button];
    // Unsigned: the clock's wrap falls out, and a press stamped before the last one counts as
    // long after it.
    const bool soon_after_last =
        guard.last_press_ms && static_cast<std::uint32_t>(pressed_ms - *guard.last_press_ms) < window_ms;
    // Signed: a press stamped before the change, read only with it or after it, was made before
    // anything new was on screen.
    const bool soon_after_change =
        guard.moved_in_ms && static_cast<std::int32_t>(pressed_ms - *guard.moved_in_ms) < std::int64_t{window_ms};
    guard.press_held_back[button] =
        on_moved_in &&
        (guard.moved_in_by_turn || soon_after_change || (guard.moved_in_since_press && soon_after_last));
    guard.last_press_ms = pressed_ms;
    guard.moved_in_since_press = false;
    // A change that a press came long after is over; kept, the signed difference would turn
    // round after some weeks and hold every click again.
    if (!soon_after_change) guard.moved_in_ms.reset();
  }
}

bool held_back(const ClickGuard& guard, ImGuiMouseButton button) {
  if (button < 0 || static_cast<std::size_t>(button) >= guard.press_held_back.size()) return false;
  return guard.press_held_back[static_cast<std::size_t>(button)];
}

}  // namespace click_guard
