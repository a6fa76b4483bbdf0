#pragma once
// Clicks with a hand's timing through the windowless host: ImGui's clock moves by chosen
// amounts per frame while the engine answers in real time.
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "tests/ui/app_fixture.h"

namespace app_test {

inline constexpr double sixtieth = 1.0 / 60.0;

// One frame that moves ImGui's clock by `seconds`.
inline void step(AppHarness& harness, double seconds, std::vector<toolkit::Event> events = {}) {
  toolkit::ScriptedFrame scripted;
  scripted.events = std::move(events);
  scripted.seconds = seconds;
  harness.frame(std::move(scripted));
}

// Frames of a sixtieth of a second until ImGui's clock reads `time`; the last carries `events`.
inline void frames_to(AppHarness& harness, double time, std::vector<toolkit::Event> events = {}) {
  while (time - ImGui::GetTime() > sixtieth) step(harness, sixtieth);
  step(harness, std::max(time - ImGui::GetTime(), 0.001), std::move(events));
}

// The pointer comes to rest at `at`, presses at ImGui time `pressed_at` and lets go 80 ms later.
inline void hand_click(AppHarness& harness, ImVec2 at, double pressed_at) {
  step(harness, 0.001, {toolkit::PointerMoved{at}});
  frames_to(harness, pressed_at, {toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, true, {}}});
  frames_to(harness, pressed_at + 0.08, {toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, false, {}}});
}

// Millisecond frames until the engine has answered the command in flight: the ImGui time of
// the frame that showed the answer. ImGui's clock stands still until the answer is in, so a
// slow engine on a busy machine does not make it late on that clock.
inline double answered(AppHarness& harness) {
  const launch::App& app = harness.app();
  EXPECT_TRUE(eventually([&] { return app.events.has_message() || !app.command_in_flight; }, 30s));
  EXPECT_TRUE(eventually([&] {
    step(harness, 0.001);
    return !app.command_in_flight;
  }));
  return ImGui::GetTime();
}

}  // namespace app_test
