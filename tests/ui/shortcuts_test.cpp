/*
 * Checks how a key press finds its action and how a binding is worded, using plain settings values
 * with no window. An action's binding is its stored entry if there is one, else its default,
 * unless a stored entry of another id already uses that combination. The tests follow this rule in
 * both directions, from action to binding and from key press to action, and the two must agree.
 * Labels are built on the same bindings, so an action that has lost its key shows its name alone.
 */
#include "ui/shortcuts.h"
#include "tests/support/modifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using settings::Settings;
using settings::Shortcut;
using shortcuts::Action;
using toolkit::Key;
using toolkit::Modifiers;
using testing_support::mods;

// If an id is given twice, the later entry wins, because each one is assigned over the last.
Settings with(std::vector<std::pair<std::string, Shortcut>> entries) {
  Settings settings;
  for (auto& [id, shortcut] : entries) settings.shortcuts[id] = shortcut;
  return settings;
}

const Modifiers plain = mods(false, false, false);
const Modifiers ctrl = mods(true, false, false);
const Modifiers shift = mods(false, true, false);
const Modifiers alt = mods(false, false, true);

TEST(ActionTable, DistinctIdsAndParsableDefaults) {
  const auto& table = shortcuts::action_table();
  for (std::size_t index = 0; index < shortcuts::action_count; ++index) {
    const auto& row = table[index];
    // Starting after the current row compares each pair once. Stored entries are found by id, so
    // two actions with one id would share a binding.
    for (std::size_t other = index + 1; other < shortcuts::action_count; ++other) EXPECT_NE(row.id, table[other].id);
    // Every default must be a name the parser accepts, or the default could never fire.
    if (!row.default_key.empty()) {
      EXPECT_TRUE(toolkit::parse_key(row.default_key)) << row.id;
    }
  }
}

TEST(BindingFor, DefaultsOfAnEmptyMap) {
  const Settings settings;
  struct Case {
    Action action;
    Shortcut binding;
    std::string text;
    std::string label;
  };
  // The shortcut's fields are the key, then Ctrl, Shift and Alt: {"R", false, true, false} reads
  // as Shift+R. An action without a default has an empty key, which gives the text "Not assigned"
  // and a label without the dot.
  const Case cases[] = {
      {shortcuts::keep, {"ArrowUp", false, false, false}, "ArrowUp", "Keep photo \u00b7 ArrowUp"},
      {shortcuts::reject, {"ArrowDown", false, false, false}, "ArrowDown", "Reject photo \u00b7 ArrowDown"},
      {shortcuts::undo, {"Z", true, false, false}, "Ctrl+Z", "Undo \u00b7 Ctrl+Z"},
      {shortcuts::expand, {"Enter", false, false, false}, "Enter", "Open full screen \u00b7 Enter"},
      {shortcuts::collapse, {"Escape", false, false, false}, "Escape", "Back to grid \u00b7 Escape"},
      {shortcuts::zoom, {"Z", false, false, false}, "Z", "Fit / 100% \u00b7 Z"},
      {shortcuts::rotate_right, {"R", false, false, false}, "R", "Rotate right \u00b7 R"},
      {shortcuts::rotate_left, {"R", false, true, false}, "Shift+R", "Rotate left \u00b7 Shift+R"},
      {shortcuts::next, {"ArrowRight", false, false, false}, "ArrowRight", "Next photo \u00b7 ArrowRight"},
      {shortcuts::previous, {"ArrowLeft", false, false, false}, "ArrowLeft", "Previous photo \u00b7 ArrowLeft"},
      {shortcuts::down, {}, "Not assigned", "Next row"},
      {shortcuts::up, {}, "Not assigned", "Previous row"},
      {shortcuts::open, {}, "Not assigned", "Open photo folder"},
      {shortcuts::keep_all, {}, "Not assigned", "Keep all remaining"},
      {shortcuts::reject_all, {}, "Not assigned", "Reject all remaining"},
      {shortcuts::open_kept, {}, "Not assigned", "Open kept folder"},
      {shortcuts::open_rejected, {}, "Not assigned", "Open rejected folder"},
      {shortcuts::open_source, {}, "Not assigned", "Open source folder in the file manager"},
  };
  for (const Case& c : cases) {
    const auto binding = shortcuts::binding_for(settings, c.action);
    EXPECT_EQ(binding, c.binding) << c.label;
    EXPECT_EQ(shortcuts::binding_text(binding), c.text);
    EXPECT_EQ(shortcuts::action_label(settings, c.action), c.label);
  }
}

TEST(BindingText, ModifierOrderAndUnassigned) {
  // The text puts Alt before Shift although the struct has Shift before Alt, so the flags cannot
  // simply be printed in field order.
  EXPECT_EQ(shortcuts::binding_text({"F5", true, true, true}), "Ctrl+Alt+Shift+F5");
  EXPECT_EQ(shortcuts::binding_text({"F5", false, true, true}), "Alt+Shift+F5");
  // An empty key means unassigned whatever the modifier flags say.
  EXPECT_EQ(shortcuts::binding_text({"", true, true, true}), "Not assigned");
  // The key's name is copied into the text without being parsed, so a name the parser refuses is
  // still shown to the user.
  EXPECT_EQ(shortcuts::binding_text({"not a key", true, false, false}), "Ctrl+not a key");
}

// One map, several key presses: what each press triggers.
struct PressCase {
  std::string what;
  Settings settings;
  // These are independent look-ups against the same settings, and their order does not matter.
  std::vector<std::tuple<Key, Modifiers, Action>> presses;
};

// Modifiers must match exactly: Ctrl+Up does not fall back to Up. A stored entry suppresses a
// default on the same combination even when its id names no action, but not when its key cannot be
// parsed. Spellings are compared after parsing, so "Up" blocks or matches like "ArrowUp" and "r"
// like "R".
TEST(ActionForKey, Table) {
  const PressCase cases[] = {
      {"empty map",
       {},
       {{Key::up, plain, shortcuts::keep},
        {Key::z, ctrl, shortcuts::undo},
        {Key::z, plain, shortcuts::zoom},
        {Key::r, shift, shortcuts::rotate_left},
        {Key::r, plain, shortcuts::rotate_right},
        {Key::enter, plain, shortcuts::expand},
        {Key::escape, plain, shortcuts::collapse},
        {Key::left, plain, shortcuts::previous},
        {Key::right, plain, shortcuts::next},
        {Key::z, alt, shortcuts::no_action},
        {Key::z, mods(true, true, false), shortcuts::no_action},
        {Key::up, ctrl, shortcuts::no_action},
        {Key::a, plain, shortcuts::no_action}}},
      {"keep on Down unbinds reject",
       with({{"keep", {"Down", false, false, false}}}),
       {{Key::down, plain, shortcuts::keep}, {Key::up, plain, shortcuts::no_action}}},
      {"keep with an empty key is unassigned",
       with({{"keep", {"", false, false, false}}}),
       {{Key::up, plain, shortcuts::no_action}, {Key::down, plain, shortcuts::reject}}},
      {"undo on plain Z unbinds zoom",
       with({{"undo", {"Z", false, false, false}}}),
       {{Key::z, plain, shortcuts::undo}, {Key::z, ctrl, shortcuts::no_action}}},
      {"rotate_right on Shift+R unbinds rotate_left",
       with({{"rotate_right", {"R", false, true, false}}}),
       {{Key::r, shift, shortcuts::rotate_right}, {Key::r, plain, shortcuts::no_action}}},
      {"an Alt entry never blocks a default",
       with({{"next", {"ArrowUp", false, false, true}}}),
       {{Key::up, plain, shortcuts::keep}, {Key::up, alt, shortcuts::next}}},
      {"Up stored for reject is ArrowUp",
       with({{"reject", {"Up", false, false, false}}}),
       {{Key::up, plain, shortcuts::reject}, {Key::down, plain, shortcuts::no_action}}},
      {"lower-case r",
       with({{"open", {"r", true, false, false}}}),
       {{Key::r, ctrl, shortcuts::open}, {Key::r, plain, shortcuts::rotate_right}}},
      {"an unparsable key matches nothing and blocks nothing",
       with({{"keep", {"Hyper", false, false, false}}, {"down", {"NoSuchKey", false, false, false}}}),
       {{Key::up, plain, shortcuts::no_action}, {Key::down, plain, shortcuts::reject}}},
      {"an unknown id blocks a default but is never reached",
       with({{"make_coffee", {"Enter", false, false, false}}}),
       {{Key::enter, plain, shortcuts::no_action}}},
      {"two entries with one combination: the lower number wins",
       with({{"open_source", {"F2", false, false, false}}, {"keep_all", {"F2", false, false, false}}}),
       {{Key::f2, plain, shortcuts::keep_all}}},
  };
  // Each press is looked up by itself. In the last case open_source is listed first, yet F2 gives
  // keep_all, so the action's number decides and not the order of the entries.
  for (const PressCase& c : cases)
    for (const auto& [key, modifiers, action] : c.presses)
      EXPECT_EQ(shortcuts::action_for_key(c.settings, key, modifiers), action)
          << c.what << ": " << toolkit::key_name(key) << " ctrl " << modifiers.ctrl << " shift " << modifiers.shift
          << " alt " << modifiers.alt;
}

TEST(BindingFor, ADefaultTakenByAnotherActionLeavesItsOwnerUnbound) {
  const Settings settings = with({{"keep", {"Down", false, false, false}}});
  // Reject has no entry and its default Down now belongs to keep, so it gets an empty shortcut. It
  // does not move to another key.
  EXPECT_EQ(shortcuts::binding_for(settings, shortcuts::reject), Shortcut{});
  EXPECT_EQ(shortcuts::binding_text(shortcuts::binding_for(settings, shortcuts::reject)), "Not assigned");
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::reject), "Reject photo");
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::keep), "Keep photo \u00b7 Down");
  // The loss is worked out at look-up. The map keeps its one entry, so Reject regains Down as soon
  // as keep's entry is gone.
  EXPECT_TRUE(settings.shortcuts.size() == 1 && !settings.shortcuts.contains("reject"));
}

TEST(BindingFor, EntriesAreReturnedAsStored) {
  const Settings settings = with({{"keep", {"", true, true, false}},
                                  {"reject", {"Up", false, false, false}},
                                  {"down", {"r", true, false, false}},
                                  {"undo", {"Hyper", false, false, false}}});
  // The modifiers of an entry with an empty key come back unchanged, though they have no effect on
  // its text or label.
  EXPECT_EQ(shortcuts::binding_for(settings, shortcuts::keep), (Shortcut{"", true, true, false}));
  EXPECT_EQ(shortcuts::binding_text(shortcuts::binding_for(settings, shortcuts::keep)), "Not assigned");
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::keep), "Keep photo");
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::reject), "Reject photo \u00b7 Up");
  // The label shows the stored spelling, a small r, although the same entry would match the R key.
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::down), "Next row \u00b7 Ctrl+r");
  EXPECT_EQ(shortcuts::action_label(settings, shortcuts::undo), "Undo \u00b7 Hyper");
  // zoom's default Z is not blocked: undo's Hyper does not parse.
  EXPECT_EQ(shortcuts::binding_for(settings, shortcuts::zoom), (Shortcut{"Z", false, false, false}));
  // keep's empty entry blocks nothing and matches nothing: the up arrow is reject's alone.
  EXPECT_EQ(shortcuts::action_for_key(settings, Key::up, plain), shortcuts::reject);
}

}  // namespace
