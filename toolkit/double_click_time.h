#pragma once
// The desktop's double-click time: a second press closer than this to the first makes a double
// click. Here it is the XSETTINGS manager's Net/DoubleClickTime when one runs (GNOME, KDE and
// Xfce publish it); on Windows it would be GetDoubleClickTime().
#include <chrono>

namespace toolkit {

// What GTK and Qt take when the desktop says nothing.
inline constexpr std::chrono::milliseconds default_double_click_time{400};

// Asks the desktop; the default without a settings manager or with a property that does not
// read as one. GUI thread only, between glfwInit and glfwTerminate (GLFW's X connection).
std::chrono::milliseconds desktop_double_click_time();

}  // namespace toolkit
