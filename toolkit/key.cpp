// Key names, the key-name parser and the GLFW key-code mapping.
#include "toolkit/key.h"

#include <GLFW/glfw3.h>

#include <array>
#include <cassert>

namespace toolkit {
namespace {

// Translates between key values, their stored names, GLFW codes and characters, using constant
// tables and no mutable state. The key's numeric value is the index into this name table, so its
// order must match the enum: Key::down is 0 and reads "Down". A key inserted in only one of the
// two shifts every later name. Runs of letters, digits and function keys are converted by offset
// from their first key, and the rest by scanning small tables; an input that matches nothing gives
// nullopt.
constexpr std::array<std::string_view, key_count> key_names = {
    "Down", "Left", "Right", "Up",
    "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "Exclamationmark", "OpenBracket",
    "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick", "Minus", "Period", "Plus", "Equals",
    "Semicolon", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
    "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
    "F32", "F33", "F34", "F35",
    "BrowserBack",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "SuperLeft", "SuperRight",
    "IntlBackslash",
};

// No range check: the index must be below key_count, which the loop bound in parse_key guarantees.
Key key_at(std::size_t index) { return static_cast<Key>(index); }

// Relies on the enum declaring each run without gaps, so Key::a plus 2 is Key::c. Callers check
// the range first, which keeps the offset inside the run.
Key offset_key(Key first, int offset) { return key_at(static_cast<std::size_t>(first) + static_cast<std::size_t>(offset)); }

struct GlfwKey {
  int code;
  Key key;
};

// Codes outside the letter, digit and function-key runs, which key_from_glfw maps arithmetically.
constexpr GlfwKey glfw_keys[] = {
    {GLFW_KEY_DOWN, Key::down}, {GLFW_KEY_LEFT, Key::left}, {GLFW_KEY_RIGHT, Key::right}, {GLFW_KEY_UP, Key::up},
    {GLFW_KEY_ESCAPE, Key::escape}, {GLFW_KEY_TAB, Key::tab}, {GLFW_KEY_BACKSPACE, Key::backspace},
    {GLFW_KEY_ENTER, Key::enter}, {GLFW_KEY_KP_ENTER, Key::enter}, {GLFW_KEY_SPACE, Key::space},
    {GLFW_KEY_INSERT, Key::insert}, {GLFW_KEY_DELETE, Key::delete_key}, {GLFW_KEY_HOME, Key::home},
    {GLFW_KEY_END, Key::end}, {GLFW_KEY_PAGE_UP, Key::page_up}, {GLFW_KEY_PAGE_DOWN, Key::page_down},
    {GLFW_KEY_COMMA, Key::comma}, {GLFW_KEY_BACKSLASH, Key::backslash}, {GLFW_KEY_SLASH, Key::slash},
    {GLFW_KEY_KP_DIVIDE, Key::slash}, {GLFW_KEY_LEFT_BRACKET, Key::open_bracket},
    {GLFW_KEY_RIGHT_BRACKET, Key::close_bracket}, {GLFW_KEY_GRAVE_ACCENT, Key::backtick},
    {GLFW_KEY_MINUS, Key::minus}, {GLFW_KEY_KP_SUBTRACT, Key::minus}, {GLFW_KEY_PERIOD, Key::period},
    {GLFW_KEY_KP_DECIMAL, Key::period}, {GLFW_KEY_KP_ADD, Key::plus}, {GLFW_KEY_EQUAL, Key::equals},
    {GLFW_KEY_KP_EQUAL, Key::equals}, {GLFW_KEY_SEMICOLON, Key::semicolon}, {GLFW_KEY_APOSTROPHE, Key::quote},
    {GLFW_KEY_LEFT_SHIFT, Key::shift_left}, {GLFW_KEY_RIGHT_SHIFT, Key::shift_right},
    {GLFW_KEY_LEFT_CONTROL, Key::control_left}, {GLFW_KEY_RIGHT_CONTROL, Key::control_right},
    {GLFW_KEY_LEFT_ALT, Key::alt_left}, {GLFW_KEY_RIGHT_ALT, Key::alt_right},
    {GLFW_KEY_LEFT_SUPER, Key::super_left}, {GLFW_KEY_RIGHT_SUPER, Key::super_right},
    // X11 names the extra key beside the left shift of ISO keyboards "LSGT"; GLFW calls it WORLD_1.
    {GLFW_KEY_WORLD_1, Key::intl_backslash},
};

struct CharacterKey {
  char32_t character;
  Key key;
};

// Shifted symbols have keys of their own: ':' gives Key::colon, not Key::semicolon with a
// modifier. Letters and digits are absent because key_from_character handles them by range.
constexpr CharacterKey character_keys[] = {
    {U':', Key::colon}, {U',', Key::comma}, {U'\\', Key::backslash}, {U'/', Key::slash}, {U'|', Key::pipe},
    {U'?', Key::questionmark}, {U'!', Key::exclamationmark}, {U'[', Key::open_bracket},
    {U']', Key::close_bracket}, {U'{', Key::open_curly_bracket}, {U'}', Key::close_curly_bracket},
    {U'`', Key::backtick}, {U'-', Key::minus}, {U'.', Key::period}, {U'+', Key::plus}, {U'=', Key::equals},
    {U';', Key::semicolon}, {U'\'', Key::quote},
};

}  // namespace

// A direct table lookup, so the argument must be a real key; the assert checks this only in builds
// without NDEBUG.
std::string_view key_name(Key key) {
  assert(key != Key::key_count && "key_count names no key");
  return key_names[static_cast<std::size_t>(key)];
}

// The aliases are accepted on input only: "ArrowUp" parses to Key::up, which key_name writes back
// as "Up".
std::optional<Key> parse_key(std::string_view name) {
  if (name == "ArrowUp") return Key::up;
  if (name == "ArrowDown") return Key::down;
  if (name == "ArrowLeft") return Key::left;
  if (name == "ArrowRight") return Key::right;
  // The table holds only capitals, so "c" is resolved here: offset 2 from Key::a gives Key::c, the
  // same key as "C".
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return offset_key(Key::a, name[0] - 'a');
  // Digits and capital letters are found here too, as one-character names. An empty name matches
  // no entry.
  for (std::size_t index = 0; index < key_count; ++index) {
    if (key_names[index] == name) return key_at(index);
  }
  return std::nullopt;
}

// Several codes may give one key, as both Enter keys do, so the code cannot be recovered from the
// result.
std::optional<Key> key_from_glfw(int glfw_key) {
  if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z) return offset_key(Key::a, glfw_key - GLFW_KEY_A);
  if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9) return offset_key(Key::num0, glfw_key - GLFW_KEY_0);
  if (glfw_key >= GLFW_KEY_KP_0 && glfw_key <= GLFW_KEY_KP_9) return offset_key(Key::num0, glfw_key - GLFW_KEY_KP_0);
  // GLFW's function keys end at F25, so Key::f26 to Key::f35 never come from this function, though
  // parse_key accepts their names.
  if (glfw_key >= GLFW_KEY_F1 && glfw_key <= GLFW_KEY_F25) return offset_key(Key::f1, glfw_key - GLFW_KEY_F1);
  for (const GlfwKey& entry : glfw_keys) {
    if (entry.code == glfw_key) return entry.key;
  }
  return std::nullopt;
}

// Both letter cases fold to one key, so 'c' and 'C' each give Key::c. Space and accented letters
// are in no range or table and give nullopt.
std::optional<Key> key_from_character(char32_t character) {
  if (character >= U'a' && character <= U'z') return offset_key(Key::a, static_cast<int>(character - U'a'));
  if (character >= U'A' && character <= U'Z') return offset_key(Key::a, static_cast<int>(character - U'A'));
  if (character >= U'0' && character <= U'9') return offset_key(Key::num0, static_cast<int>(character - U'0'));
  for (const CharacterKey& entry : character_keys) {
    if (entry.character == character) return entry.key;
  }
  return std::nullopt;
}

}  // namespace toolkit
