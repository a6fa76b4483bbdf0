// The way out of full screen: the window manager's steps on the way are not the window's own.
#include "toolkit/full_screen_exit.h"

#include <gtest/gtest.h>

namespace {

using toolkit::WindowBox;

TEST(FullScreenExit, TheWindowLeavesWhenMaximizedOrBackWhereItWasOrWhenTheManagerHadItsTime) {
  const toolkit::FullScreenExit exit{{100, 80, 1100, 700}, 5.0};
  const WindowBox screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    WindowBox now;
    bool maximized;
    double seconds;
    bool leaving;
  };
  const Case cases[] = {
      {"still the screen's size", screen, false, 1.0, true},
      {"frame back on, screen-sized, not yet maximized again", {0, 21, 1920, 1080}, false, 1.0, true},
      {"only the size back", {0, 0, 1100, 700}, false, 1.0, true},
      {"back where it was", {100, 80, 1100, 700}, false, 1.0, false},
      {"maximized again", {0, 21, 1920, 1059}, true, 1.0, false},
      {"maximized while still screen-sized", screen, true, 1.0, false},
      {"elsewhere when the time is up", {40, 30, 1100, 700}, false, 5.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolkit::still_leaving(exit, c.now, c.maximized, c.seconds), c.leaving);
  }
}

// Its box before full screen was the maximized one: at that box but not maximized (the manager
// gave it the asked box and maximizes a moment later, or never) is no size of the user's.
TEST(FullScreenExit, AWindowThatWasMaximizedLeavesOnlyMaximizedOrWhenTheManagerHadItsTime) {
  const WindowBox maximized_box{0, 21, 1920, 1059};
  const toolkit::FullScreenExit exit{maximized_box, 5.0, true};
  EXPECT_TRUE(toolkit::still_leaving(exit, maximized_box, false, 1.0));
  EXPECT_TRUE(toolkit::still_leaving(exit, {0, 0, 1920, 1080}, false, 1.0));
  EXPECT_FALSE(toolkit::still_leaving(exit, maximized_box, true, 1.0));
  EXPECT_FALSE(toolkit::still_leaving(exit, maximized_box, false, 5.0));
}

}  // namespace
