#pragma once
// Puts the main window back where the user left it, through GLFW: the nearest
// monitor's work area and content scale, the window's frame, then one move and one
// resize, and maximizing last. GUI thread, before the App exists.
#include "app/settings.h"
#include "app/window_placement.h"

struct GLFWwindow;

namespace window {

// Leaves the window alone when a saved value is not finite or no monitor is known.
void restore_placement(GLFWwindow* native_window, const settings::Window& saved);

}  // namespace window
