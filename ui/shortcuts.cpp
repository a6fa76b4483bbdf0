// The effective key bindings of the user actions, recomputed from the settings on every call.
#include "ui/shortcuts.h"

#include <cassert>
#include <optional>

namespace shortcuts {
namespace {

// The row order must match ActionId, because an action's number is used directly as the index.
// Each id is also the name binding_for looks up in the settings map, so changing one cuts a stored
// binding off from its action. Z and R each serve two rows, told apart by a modifier: Ctrl+Z is
// undo, plain Z is zoom.
constexpr std::array<ActionInfo, action_count> actions = {{
    // id              display name                               default key    ctrl   shift
    {"keep",           "Keep photo",                              "ArrowUp",     false, false},
    {"reject",         "Reject photo",                            "ArrowDown",   false, false},
    {"undo",           "Undo",                                    "Z",           true,  false},
    {"expand",         "Open full screen",                        "Enter",       false, false},
    {"collapse",       "Back to grid",                            "Escape",      false, false},
    {"zoom",           "Fit / 100%",                              "Z",           false, false},
    {"rotate_right",   "Rotate right",                            "R",           false, false},
    {"rotate_left",    "Rotate left",                             "R",           false, true},
    {"next",           "Next photo",                              "ArrowRight",  false, false},
    {"previous",       "Previous photo",                          "ArrowLeft",   false, false},
    {"down",           "Next row",                                "",            false, false},
    {"up",             "Previous row",                            "",            false, false},
    {"open",           "Open photo folder",                       "",            false, false},
    {"keep_all",       "Keep all remaining",                      "",            false, false},
    {"reject_all",     "Reject all remaining",                    "",            false, false},
    {"open_kept",      "Open kept folder",                        "",            false, false},
    {"open_rejected",  "Open rejected folder",                    "",            false, false},
    {"open_source",    "Open source folder in the file manager",  "",            false, false},
}};

// The default is built from the table; a missing default key gives an unassigned shortcut.
settings::Shortcut default_binding(const ActionInfo& info) {
  if (info.default_key.empty()) return {};
  return {std::string(info.default_key), info.default_ctrl, info.default_shift, false};
}

// Compares parsed keys rather than stored names. An entry with an empty key claims no combination,
// and one with Alt cannot meet a default, since defaults never carry Alt. A name that does not
// parse yields nullopt, which never equals the default key.
bool blocks_default(const settings::Shortcut& entry, toolkit::Key default_key, const settings::Shortcut& default_shortcut) {
  if (entry.key.empty() || entry.alt) return false;
  const std::optional<toolkit::Key> key = toolkit::parse_key(entry.key);
  return key == default_key && entry.ctrl == default_shortcut.ctrl && entry.shift == default_shortcut.shift;
}

}  // namespace

const std::array<ActionInfo, action_count>& action_table() { return actions; }

const ActionInfo& action_info(Action action) {
  // The check disappears when NDEBUG is defined, so callers must rule out no_action (255) before
  // they index the 18 rows.
  assert(action < action_count && "no_action has no row");
  return actions[action];
}

settings::Shortcut binding_for(const settings::Settings& settings, Action action) {
  const ActionInfo& info = action_info(action);
  // A stored entry wins even with an empty key; otherwise a shortcut the user removed would come
  // back as its default.
  if (auto entry = settings.shortcuts.find(info.id); entry != settings.shortcuts.end()) return entry->second;

  settings::Shortcut default_shortcut = default_binding(info);
  const std::optional<toolkit::Key> default_key = toolkit::parse_key(default_shortcut.key);
  // Without a parsed key there is nothing to compare, so the scan is skipped. The scan never meets
  // this action's own entry, which would have been returned above. Example: with "keep" stored as
  // plain ArrowDown and no entry for "reject", reject's default is blocked and it comes back
  // unassigned.
  if (!default_key) return default_shortcut;
  // A default gives way to any stored entry with its combination, so moving a default key to
  // another action unbinds the action that had it without writing anything to the map.
  for (const auto& [id, entry] : settings.shortcuts)
    if (blocks_default(entry, *default_key, default_shortcut)) return {};
  return default_shortcut;
}

Action action_for_key(const settings::Settings& settings, toolkit::Key key, const toolkit::Modifiers& modifiers) {
  for (Action action = 0; action < action_count; ++action) {
    const settings::Shortcut binding = binding_for(settings, action);
    if (binding.key.empty()) continue;
    const std::optional<toolkit::Key> bound_key = toolkit::parse_key(binding.key);
    // An unparsable binding gives nullopt here and is passed over like a different key.
    if (bound_key != key) continue;
    // Modifiers must match exactly, in both directions. With the defaults, plain Z fails on undo's
    // Ctrl and goes on to zoom, while Shift+Z matches nothing.
    if (binding.ctrl == modifiers.ctrl && binding.shift == modifiers.shift && binding.alt == modifiers.alt)
      return action;
  }
  return no_action;
}

std::string binding_text(const settings::Shortcut& shortcut) {
  // Modifiers stored beside an empty key are not shown.
  if (shortcut.key.empty()) return "Not assigned";
  std::string text;
  if (shortcut.ctrl) text += "Ctrl+";
  if (shortcut.alt) text += "Alt+";
  if (shortcut.shift) text += "Shift+";
  text += shortcut.key;
  return text;
}

std::string action_label(const settings::Settings& settings, Action action) {
  // Uses the effective binding, so a default displaced by another entry leaves only the name,
  // while an untouched undo reads "Undo · Ctrl+Z".
  const settings::Shortcut binding = binding_for(settings, action);
  std::string label(action_info(action).display_name);
  if (binding.key.empty()) return label;
  label += " \u00b7 ";
  label += binding_text(binding);
  return label;
}

}  // namespace shortcuts
