#pragma once
// Keys as the host names them. The names are what the shortcut settings store, so they never change.
// Pure functions: any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace toolkit {

// Declared in the order of their names in key_names (key.cpp); key_count is not a key.
enum class Key : std::uint8_t {
  down, left, right, up,
  escape, tab, backspace, enter, space, insert, delete_key, home, end, page_up, page_down,
  copy, cut, paste,
  colon, comma, backslash, slash, pipe, questionmark, exclamationmark, open_bracket, close_bracket,
  open_curly_bracket, close_curly_bracket, backtick, minus, period, plus, equals, semicolon, quote,
  num0, num1, num2, num3, num4, num5, num6, num7, num8, num9,
  a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
  f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35,
  browser_back,
  shift_left, shift_right, control_left, control_right, alt_left, alt_right, super_left, super_right,
  intl_backslash,
  key_count,
};
inline constexpr std::size_t key_count = static_cast<std::size_t>(Key::key_count);

// The stored name of a key ("Down", "PageUp", "A", "F12", ...). The string is static.
std::string_view key_name(Key key);

// Every name key_name gives, plus "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight" and the
// lower-case single letters. Exact and case-sensitive otherwise; nullopt for anything else.
std::optional<Key> parse_key(std::string_view name);

// The key of a GLFW key code (GLFW_KEY_*); the keypad's digits and signs map to their main keys.
// nullopt for codes the host does not name (keypad *, Caps Lock, media keys, ...).
std::optional<Key> key_from_glfw(int glfw_key);

// The key of a printable character as the keyboard layout labels it (lower-case letters, digits,
// punctuation); nullopt for anything else. Lets shortcuts follow the user's layout.
std::optional<Key> key_from_character(char32_t character);

}  // namespace toolkit
