#include "toolkit/key.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

using toolkit::Key;

TEST(KeyNames, EveryKeyHasADistinctNameThatParsesBack) {
  std::set<std::string_view> names;
  for (std::size_t index = 0; index < toolkit::key_count; ++index) {
    const Key key = static_cast<Key>(index);
    const std::string_view name = toolkit::key_name(key);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(toolkit::parse_key(name), key) << name;
  }
  EXPECT_EQ(names.size(), 117u);
}

TEST(KeyNames, ParserTable) {
  struct Case {
    std::string_view name;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {"ArrowUp", Key::up},       {"ArrowDown", Key::down},   {"ArrowLeft", Key::left},
      {"ArrowRight", Key::right}, {"Up", Key::up},            {"r", Key::r},
      {"R", Key::r},              {"a", Key::a},              {"z", Key::z},
      {"0", Key::num0},           {"9", Key::num9},           {"F1", Key::f1},
      {"F35", Key::f35},          {"Delete", Key::delete_key}, {"PageDown", Key::page_down},
      {"Questionmark", Key::questionmark}, {"IntlBackslash", Key::intl_backslash},
      {"BrowserBack", Key::browser_back},  {"ControlRight", Key::control_right},
      {"", std::nullopt},         {"up", std::nullopt},       {"ARROWUP", std::nullopt},
      {"arrowup", std::nullopt},  {"F36", std::nullopt},      {"F0", std::nullopt},
      {"Ctrl", std::nullopt},     {"rr", std::nullopt},       {" R", std::nullopt},
      {"enter", std::nullopt},    {"é", std::nullopt},        {"?", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(toolkit::parse_key(c.name), c.key) << "'" << c.name << "'";
}

TEST(KeyNames, GlfwCodesAndLayoutCharacters) {
  struct Case {
    int code;
    std::optional<Key> key;
  };
  const Case codes[] = {
      {GLFW_KEY_UP, Key::up},          {GLFW_KEY_A, Key::a},           {GLFW_KEY_Z, Key::z},
      {GLFW_KEY_0, Key::num0},         {GLFW_KEY_KP_7, Key::num7},     {GLFW_KEY_F25, Key::f25},
      {GLFW_KEY_KP_ENTER, Key::enter}, {GLFW_KEY_KP_ADD, Key::plus},   {GLFW_KEY_APOSTROPHE, Key::quote},
      {GLFW_KEY_WORLD_1, Key::intl_backslash}, {GLFW_KEY_RIGHT_SUPER, Key::super_right},
      {GLFW_KEY_CAPS_LOCK, std::nullopt}, {GLFW_KEY_KP_MULTIPLY, std::nullopt}, {GLFW_KEY_UNKNOWN, std::nullopt},
  };
  for (const Case& c : codes) EXPECT_EQ(toolkit::key_from_glfw(c.code), c.key) << c.code;
  EXPECT_EQ(toolkit::key_from_character(U'q'), Key::q);
  EXPECT_EQ(toolkit::key_from_character(U'Q'), Key::q);
  EXPECT_EQ(toolkit::key_from_character(U'?'), Key::questionmark);
  EXPECT_EQ(toolkit::key_from_character(U'{'), Key::open_curly_bracket);
  EXPECT_EQ(toolkit::key_from_character(U'<'), std::nullopt);
  EXPECT_EQ(toolkit::key_from_character(U'ß'), std::nullopt);
}
