// The desktop's double-click time from its XSETTINGS manager (double_click_time.h).
#include "toolkit/double_click_time.h"
#include "toolkit/x11_ignored_errors.h"
#include "toolkit/xsettings.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

// glfw3native.h would pull in the XRandR headers for this one declaration.
extern "C" Display* glfwGetX11Display(void);

namespace toolkit {
namespace {

// Far more than any desktop publishes; a longer property reads as cut short.
constexpr long max_property_words = 65536;

// The manager's property, or nothing without a manager or with a property of another form.
std::optional<std::vector<std::uint8_t>> settings_property(Display* display) {
  const std::string selection_name = fmt::format("_XSETTINGS_S{}", DefaultScreen(display));
  // Atoms that do not exist yet: no manager ever ran on this display.
  const Atom selection = XInternAtom(display, selection_name.c_str(), True);
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
  if (selection == None || settings == None) return std::nullopt;
  IgnoredXErrors ignored(display);  // the manager may quit while its window is read
  const Window manager = XGetSelectionOwner(display, selection);
  if (manager == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, manager, settings, 0, max_property_words, False, settings, &type,
                                        &format, &count, &remaining, &data);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (status == Success && type == settings && format == 8 && data) bytes.emplace(data, data + count);
  if (data) XFree(data);
  return bytes;
}

}  // namespace

std::chrono::milliseconds desktop_double_click_time() {
  Display* display = glfwGetX11Display();
  if (!display) return default_double_click_time;
  const std::optional<std::vector<std::uint8_t>> property = settings_property(display);
  if (!property) return default_double_click_time;
  const auto integers = xsettings_integers(*property);
  if (!integers) return default_double_click_time;
  const auto found = integers->find("Net/DoubleClickTime");
  if (found == integers->end() || found->second <= 0) return default_double_click_time;
  return std::chrono::milliseconds(found->second);
}

}  // namespace toolkit
