// The click guard's rule on the window system's press times: the frames are recorded one by one
// with a still pointer, so only the view, the presses' times and the clock change.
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

// One frame below the still pointer.
struct Frame {
  Target under;
  std::optional<std::uint32_t> press_ms{};  // a press of the primary button in this frame
  std::optional<std::uint32_t> now_ms{};    // the presses' clock now; none: not known yet
  bool by_pointer = false;                  // the pointer, not the view, brought `under`
};

class ClickGuardTimes : public testing::Test {
 protected:
  ClickGuardTimes() { ImGui::GetIO().MouseDoubleClickTime = 0.4f; }

  // Returns whether the frame's press is held back.
  bool frame(const Frame& f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseClicked[0] = f.press_ms.has_value();
    toolkit::LatestPressTimes times{};
    if (f.press_ms) times[0] = *f.press_ms;
    click_guard::record(guard, spot, 0.0f, f.under, f.by_pointer ? guard.under : f.under, times, f.now_ms);
    io.MouseClicked[0] = false;
    return click_guard::held_back(guard, ImGuiMouseButton_Left);
  }
  bool frame(Target under, std::optional<std::uint32_t> press_ms = std::nullopt, bool by_pointer = false) {
    return frame({under, press_ms, std::nullopt, by_pointer});
  }
  // The answer to a command that a click sent comes before the next frame.
  void answer_to_a_click() {
    click_guard::note_press_command(guard);
    click_guard::note_snapshot(guard);
  }

  testing_support::HeadlessImGui imgui;
  click_guard::ClickGuard guard;
};

// A press, its command's answer slides the neighbour under the pointer, and a second press comes
// `apart` ms after the first, read by the next frame however late.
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
    answer_to_a_click();
    // The change comes 60 ms after the first press: the press's own change is not timed, so
    // a second press 450 ms after the first decides although it is 390 ms after the change.
    frame({neighbour, std::nullopt, c.first_ms + 60});
    frame(neighbour);
    EXPECT_EQ(frame(neighbour, static_cast<std::uint32_t>(c.first_ms + c.apart)), c.held);
  }
}

// A key's decision, an undo, a new order or copies leaving slide the neighbour under the pointer
// at 5000 ms on the presses' clock (or at the clock's wrap), with no press before; a press `after`
// ms later (negative: stamped before the change, read only with it or after it) is held back
// within the double-click time.
TEST_F(ClickGuardTimes, APressWithinTheDoubleClickTimeOfAChangeNoPressMadeIsHeldBack) {
  struct Case {
    const char* what;
    std::uint32_t change_ms;
    std::int32_t after;
    bool same_frame;  // the press is read in the frame that shows the change
    bool held;
  } cases[] = {{"100 ms after", 5'000, 100, false, true},
               {"399 ms after", 5'000, 399, false, true},
               {"400 ms after", 5'000, 400, false, false},
               {"a second after", 5'000, 1'000, false, false},
               {"stamped 30 ms before, read with the change", 5'000, -30, true, true},
               {"stamped 30 ms before, read after the change", 5'000, -30, false, true},
               {"100 ms after across the clock's wrap", 0xFFFF'FFC0u, 100, false, true},
               {"a second after across the clock's wrap", 0xFFFF'FFC0u, 1'000, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guard = {};
    frame({first, std::nullopt, c.change_ms - 1'000});
    const auto press_ms = static_cast<std::uint32_t>(c.change_ms + static_cast<std::uint32_t>(c.after));
    if (c.same_frame) {
      EXPECT_EQ(frame({neighbour, press_ms, c.change_ms}), c.held);
      continue;
    }
    frame({neighbour, std::nullopt, c.change_ms});
    frame({neighbour, std::nullopt, c.change_ms + 16});
    EXPECT_EQ(frame({neighbour, press_ms, press_ms}), c.held);
  }
}

TEST_F(ClickGuardTimes, AChangeNoPressMadeHoldsBackEveryPressWithinTheDoubleClickTimeAndNoMore) {
  frame({first, std::nullopt, 4'000});
  frame({neighbour, std::nullopt, 5'000});
  EXPECT_TRUE(frame({neighbour, 5'100, 5'100}));
  EXPECT_TRUE(frame({neighbour, 5'250, 5'250})) << "the second press of a double click on what slid in";
  EXPECT_FALSE(frame({neighbour, 5'700, 5'700}));
  // Weeks later, half the clock's round after the change, with the same photo still there.
  EXPECT_FALSE(frame({neighbour, 5'000u + 0x8000'0000u + 100u, 5'000u + 0x8000'0000u + 100u}));
}

TEST_F(ClickGuardTimes, OnlyAChangeOfTheViewUnderThePointerIsTimed) {
  frame({first, std::nullopt, 4'000});
  frame({neighbour, std::nullopt, 5'000, true});
  EXPECT_FALSE(frame({neighbour, 5'100, 5'100})) << "the pointer went to the neighbour itself";

  click_guard::note_user_move(guard);
  frame({first, std::nullopt, 6'000});
  EXPECT_FALSE(frame({first, 6'100, 6'100})) << "the next or previous photo by the user's own key";
}

TEST_F(ClickGuardTimes, AChangeAfterAClicksAnswerIsTimedAgain) {
  frame({first, std::nullopt, 3'000});
  EXPECT_FALSE(frame({first, 4'000, 4'000}));
  answer_to_a_click();
  click_guard::note_snapshot(guard);  // the exact-copy check's answer, read in the same frame
  frame({neighbour, std::nullopt, 4'100});
  EXPECT_FALSE(frame({neighbour, 4'450, 4'450})) << "a calm second click, 350 ms after the first one's answer";
  // A key's decision two seconds later: its answer owes nothing to the clicks.
  click_guard::note_snapshot(guard);
  frame({first, std::nullopt, 6'500});
  EXPECT_TRUE(frame({first, 6'600, 6'600}));
}

TEST_F(ClickGuardTimes, WithoutTheClockOnlyThePressesAreTimed) {
  frame(first);
  frame(neighbour);
  EXPECT_FALSE(frame({neighbour, 5'100, 5'100}));
}

TEST_F(ClickGuardTimes, OnlyAChangeOfTheViewBetweenThePressesHoldsTheSecondBack) {
  frame(first);
  frame(first, 1'000);
  frame(neighbour, std::nullopt, true);
  EXPECT_FALSE(frame(neighbour, 1'100)) << "the pointer went to the neighbour itself";

  frame(first, std::nullopt, true);
  EXPECT_FALSE(frame(first, 1'200)) << "nothing changed since the press before";

  answer_to_a_click();
  frame(neighbour);
  EXPECT_TRUE(frame(neighbour, 1'300)) << "the view moved the neighbour in";
  EXPECT_FALSE(frame(neighbour, 1'400)) << "a third press: nothing moved since the second";
}

TEST_F(ClickGuardTimes, APressStampedBeforeThePreviousOneCountsAsLongAfterIt) {
  frame(first);
  frame(first, 10'000);
  answer_to_a_click();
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
