#pragma once
// The eighteen user actions and their key bindings: the one action table, and the pure functions
// that turn the user's ShortcutMap into effective bindings. Nothing is cached: every call
// recomputes from the map, so an edit in the shortcut editor takes effect on the next call.
// Pure functions over their arguments; the GUI thread calls them, but any thread may.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "toolkit/key.h"
#include "toolkit/toolkit.h"

namespace shortcuts {

// An action is its number, an unsigned byte 0..17 in the order of the table below; no_action
// (255) is a key press that matches nothing, or the editor waiting for a key.
using Action = std::uint8_t;
inline constexpr Action no_action = 255;
enum ActionId : Action {
  keep, reject, undo, expand, collapse, zoom, rotate_right, rotate_left, next, previous,
  down, up, open, keep_all, reject_all, open_kept, open_rejected, open_source,
};
inline constexpr std::size_t action_count = 18;

struct ActionInfo {
  std::string_view id;            // the key of its binding in the settings file
  std::string_view display_name;  // tooltips and the shortcut editor
  std::string_view default_key;   // a key name; empty: unassigned until the user binds it
  bool default_ctrl;
  bool default_shift;  // a default never carries Alt
};

// The action table, indexed by the action number.
const std::array<ActionInfo, action_count>& action_table();
// The row of an action; `action` must be below action_count.
const ActionInfo& action_info(Action action);

// The effective binding: the map's entry when there is one (returned as stored, an empty key
// meaning unassigned); else the default, unless some entry of the map (another action's, or one
// under an id that names no action) holds the same key after parsing with the same ctrl and
// shift and no alt, which leaves the action unbound.
settings::Shortcut binding_for(const settings::Settings& settings, Action action);

// The lowest-numbered action whose binding names `key` with exactly these ctrl, shift and alt;
// no_action when nothing matches.
Action action_for_key(const settings::Settings& settings, toolkit::Key key, const toolkit::Modifiers& modifiers);

// "Ctrl", "Alt", "Shift" and the key name as stored, joined with "+"; "Not assigned" for an
// empty key.
std::string binding_text(const settings::Shortcut& shortcut);

// "Keep photo · ArrowUp", or the display name alone when the action is unbound.
std::string action_label(const settings::Settings& settings, Action action);

}  // namespace shortcuts
