// The XSETTINGS property as a desktop's settings manager publishes it, and the double-click
// time read from a stand-in manager on the X display.
#include "toolkit/double_click_time.h"
#include "toolkit/xsettings.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
// After gtest: Xlib's None and Bool macros would break its templates.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Writes a property in one byte order, as a settings manager does.
class PropertyWriter {
 public:
  explicit PropertyWriter(bool most_significant_first) : most_significant_first_(most_significant_first) {
    // The first byte tells a reader the order of all the numbers after it: 1 for most significant
    // first, 0 for least. Three zero bytes fill it up to four, so what follows starts on a
    // multiple of four.
    bytes.push_back(most_significant_first ? 1 : 0);
    bytes.insert(bytes.end(), 3, 0);
  }
  // Writes the low `size` bytes of the value. For card(7, 2) with the most significant byte first
  // the shifts are 8 and 0, giving 0 then 7; the other way round they are 0 and 8, giving 7 then
  // 0. A size above 4 would shift a 32-bit value too far.
  void card(std::uint32_t value, int size) {
    for (int index = 0; index < size; ++index) {
      const int shift = 8 * (most_significant_first_ ? size - 1 - index : index);
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void padded(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    // The outer remainder makes the padding 0, not 4, for text that already fills its last group:
    // 13 characters get 3 zeros, 12 get none, and so does empty text.
    bytes.insert(bytes.end(), (4 - text.size() % 4) % 4, 0);
  }
  // The part common to all setting types; the caller must write the value right after it. The
  // length counts the name without its padding, and type, filler and length make four bytes
  // together.
  void head(std::uint8_t type, const std::string& name) {
    card(type, 1);
    card(0, 1);
    card(static_cast<std::uint32_t>(name.size()), 2);
    padded(name);
    card(7, 4);  // last-change serial
  }
  void integer(const std::string& name, std::int32_t value) {
    head(0, name);
    // A negative value goes out as its two's complement bits, so -1 becomes 0xffffffff and a
    // reader has to turn it back into a signed number.
    card(static_cast<std::uint32_t>(value), 4);
  }
  void string(const std::string& name, const std::string& value) {
    head(1, name);
    card(static_cast<std::uint32_t>(value.size()), 4);
    padded(value);
  }
  // A colour has no length field: its value is four 2-byte channels, 8 bytes that need no padding.
  // A reader has to step over exactly these to find the next setting.
  void colour(const std::string& name) {
    head(2, name);
    for (const std::uint32_t channel : {0xffffu, 0x8000u, 0u, 0xffffu}) card(channel, 2);
  }

  std::vector<std::uint8_t> bytes;

 private:
  // Must agree with the first byte written, so it is set once in the constructor.
  bool most_significant_first_;
};

// What a GNOME session's manager publishes, in part: names and values of every padding length.
std::vector<std::uint8_t> desktop_property(bool most_significant_first, std::int32_t double_click_ms = 650) {
  PropertyWriter writer(most_significant_first);
  writer.card(42, 4);  // serial
  // Has to match the number of settings written below: three strings, three integers and one
  // colour.
  writer.card(7, 4);   // settings
  writer.string("Gtk/CursorThemeName", "Adwaita");
  writer.integer("Net/DoubleClickTime", double_click_ms);
  writer.colour("Gtk/ColorPalette");
  writer.integer("Net/DoubleClickDistance", 5);
  writer.string("Gtk/FontName", "Cantarell 11");
  writer.integer("Xft/Hinting", -1);
  // The empty value adds no bytes, so the property ends with its 4-byte length of zero.
  writer.string("Net/ThemeName", "");
  return writer.bytes;
}

TEST(XSettings, ReadsIntegersInBothByteOrders) {
  for (const bool most_significant_first : {false, true}) {
    const auto integers = toolkit::xsettings_integers(desktop_property(most_significant_first));
    ASSERT_TRUE(integers) << integers.error();
    // Only the integer settings are expected; the strings and the colour between them must be
    // skipped without losing the place.
    const std::map<std::string, std::int32_t> expected{
        {"Net/DoubleClickTime", 650}, {"Net/DoubleClickDistance", 5}, {"Xft/Hinting", -1}};
    EXPECT_EQ(*integers, expected) << "most significant first: " << most_significant_first;
  }
}

// A real manager's property, read off the display with xprop: least significant byte first,
// names and values of every padding length.
TEST(XSettings, ReadsAPropertyCapturedFromARealManager) {
  // These bytes do not come from PropertyWriter, so a misreading of the format shared by the
  // writer and the parser would show here.
  const std::vector<std::uint8_t> captured{
      0x0, 0x0, 0x0, 0x0, 0x1, 0x0, 0x0, 0x0, 0x5, 0x0, 0x0, 0x0, 0x0, 0x0, 0x13, 0x0,
      0x47, 0x74, 0x6b, 0x2f, 0x43, 0x75, 0x72, 0x73, 0x6f, 0x72, 0x54, 0x68, 0x65, 0x6d, 0x65, 0x53,
      0x69, 0x7a, 0x65, 0x0, 0x1, 0x0, 0x0, 0x0, 0x18, 0x0, 0x0, 0x0, 0x0, 0x0, 0xf, 0x0,
      0x4e, 0x65, 0x74, 0x2f, 0x43, 0x75, 0x72, 0x73, 0x6f, 0x72, 0x42, 0x6c, 0x69, 0x6e, 0x6b, 0x0,
      0x1, 0x0, 0x0, 0x0, 0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x13, 0x0, 0x4e, 0x65, 0x74, 0x2f,
      0x44, 0x6f, 0x75, 0x62, 0x6c, 0x65, 0x43, 0x6c, 0x69, 0x63, 0x6b, 0x54, 0x69, 0x6d, 0x65, 0x0,
      0x1, 0x0, 0x0, 0x0, 0x26, 0x2, 0x0, 0x0, 0x1, 0x0, 0xd, 0x0, 0x4e, 0x65, 0x74, 0x2f,
      0x54, 0x68, 0x65, 0x6d, 0x65, 0x4e, 0x61, 0x6d, 0x65, 0x0, 0x0, 0x0, 0x1, 0x0, 0x0, 0x0,
      0x7, 0x0, 0x0, 0x0, 0x41, 0x64, 0x77, 0x61, 0x69, 0x74, 0x61, 0x0, 0x0, 0x0, 0x7, 0x0,
      0x58, 0x66, 0x74, 0x2f, 0x44, 0x50, 0x49, 0x0, 0x1, 0x0, 0x0, 0x0, 0x0, 0x80, 0x1, 0x0,
  };
  const auto integers = toolkit::xsettings_integers(captured);
  ASSERT_TRUE(integers) << integers.error();
  const std::map<std::string, std::int32_t> expected{
      {"Gtk/CursorThemeSize", 24}, {"Net/CursorBlink", 1}, {"Net/DoubleClickTime", 550}, {"Xft/DPI", 98304}};
  EXPECT_EQ(*integers, expected);
}

// Each shorter copy sits in a buffer of its own size, so a read past its end is one the
// address sanitizer sees.
TEST(XSettings, EveryCutShortPropertyIsRejected) {
  for (const bool most_significant_first : {false, true}) {
    const std::vector<std::uint8_t> whole = desktop_property(most_significant_first);
    // Starts with the empty property and stops one byte short of the whole, so cuts fall inside
    // the header, names, padding and values alike.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const auto integers = toolkit::xsettings_integers(cut);
      ASSERT_FALSE(integers) << size << " of " << whole.size() << " bytes";
      EXPECT_EQ(integers.error(), "The desktop settings end too early");
    }
  }
}

TEST(XSettings, MalformedPropertiesAreRejected) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // Supplies the byte order and the serial; the callback goes on with the settings count, so that
  // a case can make it wrong.
  auto written = [](auto write) {
    PropertyWriter writer(false);
    writer.card(1, 4);
    write(writer);
    return writer.bytes;
  };
  std::vector<std::uint8_t> unknown_order = desktop_property(false);
  // The character's code is 108, the number in the expected message. The rest of the property
  // stays well formed.
  unknown_order[0] = 'l';
  const Case cases[] = {
      {"byte order", unknown_order, "The desktop settings have an unknown byte order 108"},
      {"setting type", written([](PropertyWriter& w) {
         w.card(1, 4);
         w.head(3, "Net/Future");
         // A complete 4-byte value, so that the type is what gets rejected and not a lack of
         // bytes.
         w.card(0, 4);
       }),
       "The desktop settings hold a setting of unknown type 3"},
      {"more settings than bytes", written([](PropertyWriter& w) {
         // Claims 4294967295 settings where one follows. That one is valid, so the bytes run out
         // at the second.
         w.card(0xffffffffu, 4);
         w.integer("Net/DoubleClickTime", 400);
       }),
       "The desktop settings end too early"},
      {"name past the end", written([](PropertyWriter& w) {
         w.card(1, 4);
         // The head is written by hand because head() would give the true name length. This one
         // claims 65535 bytes, and 20 follow with the padding.
         w.card(0, 1);
         w.card(0, 1);
         w.card(0xffff, 2);
         w.padded("Net/DoubleClickTime");
       }),
       "The desktop settings end too early"},
      {"string length near 2^32", written([](PropertyWriter& w) {
         w.card(2, 4);
         w.head(1, "Gtk/FontName");
         // With its 2 bytes of padding this length comes to 2^32, which is 0 in 32-bit arithmetic:
         // a bounds check done that way would let it through.
         w.card(0xfffffffeu, 4);
         w.padded("Sans");
         w.integer("Net/DoubleClickTime", 400);
       }),
       "The desktop settings end too early"},
  };
  for (const Case& c : cases) {
    const auto integers = toolkit::xsettings_integers(c.bytes);
    ASSERT_FALSE(integers) << c.what;
    EXPECT_EQ(integers.error(), c.message) << c.what;
  }
}

// A settings manager of the test's own: a window of its own connection that owns the screen's
// XSETTINGS selection and carries the property. Gone with the object.
class StandInManager {
 public:
  explicit StandInManager(const std::vector<std::uint8_t>& property) : display_(XOpenDisplay(nullptr)) {
    // Without a connection the object stays inert: running() is false and the destructor does
    // nothing.
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom settings = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
    // The property is in place before the selection is taken, so a client that finds the owner
    // finds the settings too. Format 8 makes the server treat them as plain bytes and leave their
    // order alone.
    XChangeProperty(display_, window_, settings, settings, 8, PropModeReplace, property.data(),
                    static_cast<int>(property.size()));
    const std::string selection = fmt::format("_XSETTINGS_S{}", DefaultScreen(display_));
    XSetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False), window_, CurrentTime);
    // Waits until the server has handled the requests, since the code under test looks from
    // another connection.
    XSync(display_, False);
  }
  ~StandInManager() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  // A copy would close the same connection twice.
  StandInManager(const StandInManager&) = delete;
  StandInManager& operator=(const StandInManager&) = delete;
  bool running() const { return display_ != nullptr; }

 private:
  Display* display_;
  Window window_ = None;
};

// True when a manager of the desktop's own runs: the test would take its selection away.
bool settings_manager_running() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const std::string selection = fmt::format("_XSETTINGS_S{}", DefaultScreen(display));
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

struct GlfwSession {
  GlfwSession() : started(glfwInit() == GLFW_TRUE) {}
  ~GlfwSession() {
    // Ends GLFW only if this object's glfwInit succeeded.
    if (started) glfwTerminate();
  }
  bool started;
};

TEST(DesktopDoubleClickTime, IsTheSettingsManagersElseTheDefault) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (settings_manager_running()) GTEST_SKIP() << "a settings manager runs on this display";
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> property;  // nothing: no manager runs
    std::chrono::milliseconds expected;
  };
  std::vector<std::uint8_t> cut = desktop_property(true);
  // Takes one byte off the last setting's length; the double-click time before it is still whole,
  // yet the default is expected.
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"no manager", std::nullopt, 400ms},
      {"least significant first", desktop_property(false), 650ms},
      {"most significant first", desktop_property(true, 1200), 1200ms},
      {"cut short", cut, 400ms},
      {"zero", desktop_property(false, 0), 400ms},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so one case's selection is gone before the next begins.
    std::optional<StandInManager> manager;
    if (c.property) {
      manager.emplace(*c.property);
      ASSERT_TRUE(manager->running());
    }
    // Starts once the manager is in place and, as the later local, ends before the manager goes.
    GlfwSession glfw;
    ASSERT_TRUE(glfw.started);
    EXPECT_EQ(toolkit::desktop_double_click_time(), c.expected) << c.what;
  }
}

}  // namespace
