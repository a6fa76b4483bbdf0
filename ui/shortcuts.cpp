// The action table and the binding rules.
#include "ui/shortcuts.h"

#include <fmt/format.h>

#include <optional>

namespace shortcuts {
namespace {

constexpr std::array<ActionInfo, action_count> actions{{
    {"keep", "Keep photo", "ArrowUp"},
    {"reject", "Reject photo", "ArrowDown"},
    {"undo", "Undo", "Z"},
    {"expand", "Open full screen", "Enter"},
    {"collapse", "Back to grid", "Escape"},
    {"zoom", "Fit / 100%", "Z"},
    {"rotate_right", "Rotate right", "R"},
    {"rotate_left", "Rotate left", "R"},
    {"next", "Next photo", "ArrowRight"},
    {"previous", "Previous photo", "ArrowLeft"},
    {"down", "Next row", ""},
    {"up", "Previous row", ""},
    {"open", "Open photo folder", ""},
    {"keep_all", "Keep all remaining", ""},
    {"reject_all", "Reject all remaining", ""},
    {"open_kept", "Open kept folder", ""},
    {"open_rejected", "Open rejected folder", ""},
    {"open_source", "Open source folder in the file manager", ""},
}};

settings::Shortcut default_binding(Action action) {
  return {std::string(actions[action].default_key), action == undo, action == rotate_left, false};
}

std::optional<toolkit::Key> parsed_key(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return toolkit::parse_key(name);
}

// Defaults carry no Alt, so an entry with Alt never takes a default's combination.
bool blocks(const settings::Shortcut& entry, const settings::Shortcut& fallback, toolkit::Key fallback_key) {
  if (entry.alt || entry.ctrl != fallback.ctrl || entry.shift != fallback.shift) return false;
  const auto key = parsed_key(entry.key);
  return key && *key == fallback_key;
}

}  // namespace

const std::array<ActionInfo, action_count>& action_table() { return actions; }

settings::Shortcut binding_for(const settings::Settings& settings, Action action) {
  if (const auto entry = settings.shortcuts.find(actions[action].id); entry != settings.shortcuts.end()) {
    return entry->second;
  }
  settings::Shortcut fallback = default_binding(action);
  const auto fallback_key = parsed_key(fallback.key);
  if (!fallback_key) return fallback;
  for (const auto& [id, entry] : settings.shortcuts) {
    if (blocks(entry, fallback, *fallback_key)) return {};
  }
  return fallback;
}

Action action_for_key(const settings::Settings& settings, toolkit::Key key, const toolkit::Modifiers& modifiers) {
  if (modifiers.mac_cmd) return no_action;
  const auto pressed = toolkit::parse_key(toolkit::key_name(key));
  if (!pressed) return no_action;
  for (Action action = 0; action < action_count; ++action) {
    const settings::Shortcut binding = binding_for(settings, action);
    const auto bound = parsed_key(binding.key);
    if (!bound || *bound != *pressed) continue;
    if (binding.ctrl == modifiers.ctrl && binding.shift == modifiers.shift && binding.alt == modifiers.alt) {
      return action;
    }
  }
  return no_action;
}

std::string binding_text(const settings::Shortcut& shortcut) {
  if (shortcut.key.empty()) return "Not assigned";
  std::string text;
  if (shortcut.ctrl) text += "Ctrl+";
  if (shortcut.alt) text += "Alt+";
  if (shortcut.shift) text += "Shift+";
  return text + shortcut.key;
}

std::string action_label(const settings::Settings& settings, Action action) {
  const settings::Shortcut binding = binding_for(settings, action);
  if (binding.key.empty()) return std::string(actions[action].display_name);
  return fmt::format("{} · {}", actions[action].display_name, binding_text(binding));
}

}  // namespace shortcuts
