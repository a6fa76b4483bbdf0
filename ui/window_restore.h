#pragma once
// Puts the main window back where the user left it, through GLFW: the nearest
// monitor's work area and content scale, the window's frame, then one move and one
// resize, and maximizing last. GUI thread, before the App exists.
#include <functional>
#include <optional>

#include <imgui.h>

#include "app/settings.h"
#include "app/window_placement.h"

struct GLFWwindow;

namespace window {

// Leaves the window alone when a saved value is not finite or no monitor is known.
void restore_placement(GLFWwindow* native_window, const settings::Window& saved);

// Lowers the window's minimum size (through `set_min_inner_size`) where the work area of its
// monitor, or of the saved window's, is too small for it; a window manager would otherwise hold
// the window past the screen's edge.
void fit_minimum_size(GLFWwindow* native_window, const std::optional<settings::Window>& saved,
                      const std::function<void(ImVec2)>& set_min_inner_size);

// Without a saved window: fits the first size, and the place the window manager gave, into the
// work area of the window's monitor, frame included. A window that fits is left alone.
void place_first_window(GLFWwindow* native_window);

}  // namespace window
