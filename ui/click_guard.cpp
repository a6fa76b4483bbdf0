// Clicks held back after the view moved something under the pointer.
#include "ui/click_guard.h"

namespace click_guard {

void record(ClickGuard& guard, ImVec2 pointer, float scroll, Target under, Target at_last_pointer) {
  const ImGuiIO& io = ImGui::GetIO();
  const double now = ImGui::GetTime();
  // Something else lies under the pointer, and also where it was before: the view moved, not
  // (only) the pointer or the scroll.
  if (under != guard.under && at_last_pointer != guard.under && !guard.user_moved) {
    guard.moved_in = under;
    guard.moved_in_at = now;
  }
  guard.pointer = pointer;
  guard.scroll = scroll;
  guard.under = under;
  guard.user_moved = false;
  const bool fresh = guard.moved_in_at && under == guard.moved_in && now - *guard.moved_in_at < io.MouseDoubleClickTime;
  for (std::size_t button = 0; button < guard.press_held_back.size(); ++button)
    if (io.MouseClicked[button]) guard.press_held_back[button] = fresh;
}

bool held_back(const ClickGuard& guard, ImGuiMouseButton button) {
  if (button < 0 || static_cast<std::size_t>(button) >= guard.press_held_back.size()) return false;
  return guard.press_held_back[static_cast<std::size_t>(button)];
}

}  // namespace click_guard
