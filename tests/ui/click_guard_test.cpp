// The click guard's rule on the window system's press times: the frames are recorded one by one
// with a still pointer, so only the view and the presses' times change.
#include "ui/click_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/headless_imgui.h"

namespace {

using click_guard::Part;
using click_guard::Target;

constexpr Target first{Part::tile, 1};
constexpr Target neighbour{Part::tile, 2};
const ImVec2 spot{100.0f, 100.0f};

class ClickGuardTimes : public testing::Test {
 protected:
  ClickGuardTimes() { ImGui::GetIO().MouseDoubleClickTime = 0.4f; }

  // One frame with `under` below the still pointer; the view put it there unless `by_pointer`.
  // A press of the primary button comes in it when `press_ms` is given. Returns whether that
  // press is held back.
  bool frame(Target under, std::optional<std::uint32_t> press_ms = std::nullopt, bool by_pointer = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseClicked[0] = press_ms.has_value();
    click_guard::PressTimes times{};
    if (press_ms) times[0] = *press_ms;
    click_guard::record(guard, spot, 0.0f, under, by_pointer ? guard.under : under, times);
    io.MouseClicked[0] = false;
    return click_guard::held_back(guard, ImGuiMouseButton_Left);
  }

  testing_support::HeadlessImGui imgui;
  click_guard::ClickGuard guard;
};

// A press, the view slides the neighbour under the pointer, and a second press comes `apart`
// ms after the first, read by the next frame however late.
TEST_F(ClickGuardTimes, ASecondPressWithinTheDoubleClickTimeOfTheFirstIsHeldBackAfterTheViewMoved) {
  struct Case {
    const char* what;
    std::uint32_t first_ms;
    std::uint32_t apart;
    bool held;
  } cases[] = {{"150 ms apart", 5'000, 150, true},
               {"380 ms apart", 5'000, 380, true},
               {"399 ms apart", 5'000, 399, true},
               {"400 ms apart", 5'000, 400, false},
               {"450 ms apart", 5'000, 450, false},
               {"380 ms apart across the clock's wrap", 0xFFFF'FF00u, 380, true},
               {"450 ms apart across the clock's wrap", 0xFFFF'FF00u, 450, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guard = {};
    frame(first);
    EXPECT_FALSE(frame(first, c.first_ms)) << "the first press";
    frame(first);
    frame(neighbour);
    frame(neighbour);
    EXPECT_EQ(frame(neighbour, static_cast<std::uint32_t>(c.first_ms + c.apart)), c.held);
  }
}

TEST_F(ClickGuardTimes, OnlyAChangeOfTheViewBetweenThePressesHoldsTheSecondBack) {
  frame(first);
  frame(first, 1'000);
  frame(neighbour, std::nullopt, true);
  EXPECT_FALSE(frame(neighbour, 1'100)) << "the pointer went to the neighbour itself";

  frame(first, std::nullopt, true);
  EXPECT_FALSE(frame(first, 1'200)) << "nothing changed since the press before";

  frame(neighbour);
  EXPECT_TRUE(frame(neighbour, 1'300)) << "the view moved the neighbour in";
  EXPECT_FALSE(frame(neighbour, 1'400)) << "a third press: nothing moved since the second";
}

TEST_F(ClickGuardTimes, APressStampedBeforeThePreviousOneCountsAsLongAfterIt) {
  frame(first);
  frame(first, 10'000);
  frame(neighbour);
  EXPECT_FALSE(frame(neighbour, 9'900));
}

TEST_F(ClickGuardTimes, WhatATurnPutUnderTheStillPointerIsHeldBackHoweverLateThePress) {
  frame(first);
  frame(first, 1'000);
  click_guard::note_turn(guard);
  frame(neighbour);
  EXPECT_TRUE(frame(neighbour, 4'000));
  EXPECT_TRUE(frame(neighbour, 9'000)) << "the pointer has not moved";
}

}  // namespace
