#pragma once
// The shortcut editor: a modal dialog over the gallery that rebinds the eighteen actions,
// unassigns them, restores the defaults and shows the mouse gestures. Every change of the
// bindings is written to the settings file at once; a failed write puts the previous bindings
// back and says so in the dialog.
//
// GUI thread only, inside the gallery frame. Its state is the App's: editor_open, capturing
// and editor_message, with Settings.shortcuts and Settings.swapped edited in place.
#include "app/settings.h"
#include "toolkit/toolkit.h"

namespace launch {
class App;
}

namespace shortcuts {

// One frame of the open editor: the key capture (which swallows every key event of the frame
// while a capture was running when the frame began), the dialog, the saves, and closing on
// Escape. Call only while App.editor_open is set.
void editor_step(launch::App& app, toolkit::Context& context);

// Writes the settings file. On failure the bindings return to `backup` and the dialog shows
// "Could not save shortcuts: " with the error; on success the message is left alone.
void commit_shortcuts(launch::App& app, settings::ShortcutMap backup);

// The dialog itself, drawn inside the modal. True when "×" or "Restore default shortcuts"
// changed the bindings in this frame.
bool shortcut_editor(launch::App& app, toolkit::Context& context);

}  // namespace shortcuts
