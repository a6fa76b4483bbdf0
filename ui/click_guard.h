#pragma once
// Holds back a click on a photo or a tile button that the view itself has only just put under
// the pointer: a decision, an undo, a turn, a resize or a new order moved it there, so the press
// was most likely the second half of a double click meant for what lay there before. What the
// pointer or the scroll brings under the pointer is never held back. A press on what the view
// moved in is held back when the two presses around the change lie less than the double-click
// time apart; and, when no press made the change (a key, a new order, copies leaving), also when
// the press came less than that time after the change. A press's own change is not timed: the
// engine may answer late, and a calm second click must still decide. Times are the window
// system's, as the user made the presses (toolkit PointerButtonEvent::time_ms), and the change's
// is taken on the same clock (toolkit Context::press_clock_ms), so a press read late by a slow
// frame keeps its place. The double-click time is ImGui's io.MouseDoubleClickTime, which the
// window's host takes from the desktop.
//
// A turn is different: the user was turning a photo, not deciding photo after photo, so what a
// turn puts under a still pointer stays held back however late the press, until the pointer
// moves. A rotate button that a turn puts there is held back only by the rule above: a press
// on it turns, which decides nothing.
//
// GUI thread only, inside a frame. The grid or the viewer watches once per frame, before it
// evaluates its clicks; the state lives in the App between frames.
#include <array>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <utility>

#include <imgui.h>

#include "toolkit/toolkit.h"

namespace click_guard {

// What a press at some point would reach.
enum class Part : std::uint8_t { none, tile, tile_expand, tile_rotate, viewer_photo, viewer_rotate, viewer_collapse };

struct Target {
  Part part = Part::none;
  std::uint64_t photo = 0;  // the photo's id; 0 for Part::none
  bool operator==(const Target&) const = default;
};

struct ClickGuard {
  // The last watched frame: the pointer (screen points), the grid's scroll and what lay there.
  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  float scroll = 0.0f;
  Target under;
  // What the view last put under the pointer by itself; when, on the presses' clock, if no press
  // made the change (none also while that clock was not known); whether it did since the latest
  // press.
  Target moved_in;
  std::optional<std::uint32_t> moved_in_ms;
  bool moved_in_since_press = false;
  // A click sent the command in flight; its answer came since the last watch.
  bool press_command = false;
  bool press_answered = false;
  // The window system's time of the latest press of any button (PointerButtonEvent::time_ms).
  std::optional<std::uint32_t> last_press_ms;
  // A turn put `moved_in` under a pointer that has not moved since.
  bool moved_in_by_turn = false;
  // Per mouse button (left, right, middle): its latest press came too soon after a change.
  std::array<bool, 3> press_held_back{};
  // The user's own key moved the view (the next or previous photo): what lies under the pointer
  // at the next watch is what they asked to see, not a change to hold clicks back for.
  bool user_moved = false;
  // The photos' turns changed, and nothing else, since the last watch.
  bool turned = false;
};

// Records one frame: the pointer and scroll now, what lies under the pointer now, what lies now
// where the pointer was in the last watched frame, the times of the presses behind this frame's
// io.MouseClicked, and now on their clock.
void record(ClickGuard& guard, ImVec2 pointer, float scroll, Target under, Target at_last_pointer,
            const toolkit::LatestPressTimes& press_times_ms, std::optional<std::uint32_t> now_ms);

// Records this frame. `find(point, scroll)` says what lies at a screen point with the grid
// scrolled by `scroll`, in this frame's view; it is asked about the pointer now and about where
// the pointer was in the last watched frame, so a change the pointer did not make is told apart
// from one it did.
template <class Find>
void watch(ClickGuard& guard, const toolkit::Context& context, ImVec2 pointer, float scroll, const Find& find) {
  record(guard, pointer, scroll, find(pointer, scroll), find(guard.pointer, guard.scroll), context.press_times_ms(),
         context.press_clock_ms());
}

// The user moved the view by key: the next watch takes what it finds as wanted.
inline void note_user_move(ClickGuard& guard) { guard.user_moved = true; }

// A turn (or its undo) reshaped the rows: what the next watch finds moved in came with a turn.
inline void note_turn(ClickGuard& guard) { guard.turned = true; }

// A click sent a command, taken now.
inline void note_press_command(ClickGuard& guard) { guard.press_command = true; }

// A snapshot came: when it, or another since the last watch, answers a click's command, what
// the next watch finds moved in came from that press.
inline void note_snapshot(ClickGuard& guard) {
  if (std::exchange(guard.press_command, false)) guard.press_answered = true;
}

// Whether the click of `button` that ends now began with a press that was held back.
bool held_back(const ClickGuard& guard, ImGuiMouseButton button);

}  // namespace click_guard
