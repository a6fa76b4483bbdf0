#pragma once
// The eighteen user actions and their key bindings: the constant action table and
// the pure functions that turn the settings' shortcut map into bindings. GUI thread;
// nothing is cached, every call reads the map afresh.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "toolkit/toolkit.h"

namespace shortcuts {

using Action = std::uint8_t;
inline constexpr Action no_action = 255;
inline constexpr std::size_t action_count = 18;

// Action numbers, in the order of the table.
enum ActionId : Action {
  keep, reject, undo, expand, collapse, zoom, rotate_right, rotate_left, next, previous,
  down, up, open, keep_all, reject_all, open_kept, open_rejected, open_source,
};

struct ActionInfo {
  std::string_view id;            // the settings key of its binding
  std::string_view display_name;
  std::string_view default_key;   // empty: unassigned by default
};

const std::array<ActionInfo, action_count>& action_table();

// The effective binding: the map's entry, else the default unless another entry
// already holds that combination (then unassigned).
settings::Shortcut binding_for(const settings::Settings& settings, Action action);

// The lowest action bound to exactly this key and modifiers; no_action when none is
// (always with the Mac command flag).
Action action_for_key(const settings::Settings& settings, toolkit::Key key, const toolkit::Modifiers& modifiers);

// "Ctrl+Alt+Shift+F5", "ArrowUp", or "Not assigned" for an empty key.
std::string binding_text(const settings::Shortcut& shortcut);

// "Keep photo · ArrowUp", or the display name alone when unassigned.
std::string action_label(const settings::Settings& settings, Action action);

}  // namespace shortcuts
