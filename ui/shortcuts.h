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

// The order is the action number, which the self-test and the editor use as well.
enum class Action : std::uint8_t {
  keep,
  reject,
  undo,
  expand,
  collapse,
  zoom,
  rotate_right,
  rotate_left,
  next,
  previous,
  down,
  up,
  open,
  keep_all,
  reject_all,
  open_kept,
  open_rejected,
  open_source,
  none = 255,  // no action: a key press that matches nothing, the editor waiting for a key
};
inline constexpr std::size_t action_count = 18;

struct ActionInfo {
  Action action;
  std::string_view id;            // the key of its binding in the settings file
  std::string_view display_name;  // tooltips and the shortcut editor
  std::string_view default_key;   // a key name; empty: unassigned until the user binds it
  bool default_ctrl;
  bool default_shift;  // a default never carries Alt
};

// Indexed by the action number.
inline constexpr std::array<ActionInfo, action_count> action_table = {{
    // action               id                display name                               default key    ctrl   shift
    {Action::keep,          "keep",           "Keep photo",                              "ArrowUp",     false, false},
    {Action::reject,        "reject",         "Reject photo",                            "ArrowDown",   false, false},
    {Action::undo,          "undo",           "Undo",                                    "Z",           true,  false},
    {Action::expand,        "expand",         "Open full screen",                        "Enter",       false, false},
    {Action::collapse,      "collapse",       "Back to grid",                            "Escape",      false, false},
    {Action::zoom,          "zoom",           "Fit / 100%",                              "Z",           false, false},
    {Action::rotate_right,  "rotate_right",   "Rotate right",                            "R",           false, false},
    {Action::rotate_left,   "rotate_left",    "Rotate left",                             "R",           false, true},
    {Action::next,          "next",           "Next photo",                              "ArrowRight",  false, false},
    {Action::previous,      "previous",       "Previous photo",                          "ArrowLeft",   false, false},
    {Action::down,          "down",           "Next row",                                "",            false, false},
    {Action::up,            "up",             "Previous row",                            "",            false, false},
    {Action::open,          "open",           "Open photo folder",                       "",            false, false},
    {Action::keep_all,      "keep_all",       "Keep all remaining",                      "",            false, false},
    {Action::reject_all,    "reject_all",     "Reject all remaining",                    "",            false, false},
    {Action::open_kept,     "open_kept",      "Open kept folder",                        "",            false, false},
    {Action::open_rejected, "open_rejected",  "Open rejected folder",                    "",            false, false},
    {Action::open_source,   "open_source",    "Open source folder in the file manager",  "",            false, false},
}};

// The row of an action; `action` must not be Action::none.
const ActionInfo& action_info(Action action);

// The effective binding: the map's entry when there is one (returned as stored, an empty key
// meaning unassigned); else the default, unless some entry of the map (another action's, or one
// under an id that names no action) holds the same key after parsing with the same ctrl and
// shift and no alt, which leaves the action unbound.
settings::Shortcut binding_for(const settings::Settings& settings, Action action);

// The lowest-numbered action whose binding names `key` with exactly these ctrl, shift and alt;
// Action::none when nothing matches or the Mac command flag is set.
Action action_for_key(const settings::Settings& settings, toolkit::Key key, const toolkit::Modifiers& modifiers);

// "Ctrl", "Alt", "Shift" and the key name as stored, joined with "+"; "Not assigned" for an
// empty key.
std::string binding_text(const settings::Shortcut& shortcut);

// "Keep photo · ArrowUp", or the display name alone when the action is unbound.
std::string action_label(const settings::Settings& settings, Action action);

}  // namespace shortcuts
