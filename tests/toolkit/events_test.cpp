#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

using namespace toolkit;

namespace {

KeyEvent key(Key which, bool pressed, Modifiers modifiers = {}) { return KeyEvent{which, std::nullopt, pressed, false, modifiers}; }

}  // namespace

TEST(EventList, RemovesOnlyPressesOfThatKeyWithExactlyThoseModifiersKeepingOrder) {
  const Modifiers ctrl{.ctrl = true};
  std::vector<Event> events = {
      PointerMoved{{1, 2}}, key(Key::z, true), key(Key::z, true, ctrl), key(Key::z, false),
      key(Key::r, true),    key(Key::z, true), MouseWheel{},
  };
  EXPECT_EQ(remove_key_presses(events, Key::z, {}), 2u);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<PointerMoved>(events[0]));
  EXPECT_EQ(std::get<KeyEvent>(events[1]).modifiers, ctrl);
  EXPECT_FALSE(std::get<KeyEvent>(events[2]).pressed);
  EXPECT_EQ(std::get<KeyEvent>(events[3]).key, Key::r);
  EXPECT_TRUE(std::holds_alternative<MouseWheel>(events[4]));
  EXPECT_EQ(remove_key_presses(events, Key::a, {}), 0u);
  EXPECT_EQ(events.size(), 5u);
}
