#pragma once
// Program start: the command line into the run mode, the saved window read before
// the window exists, the window options with the program icon, and the app creator
// that restores the window and builds the App. Main thread, which becomes the GUI
// thread once the toolkit's run call has it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/settings.h"
#include "platform/result.h"
#include "toolkit/toolkit.h"

namespace launch {

// What start-up hands to the app creator.
struct LaunchOptions {
  std::optional<std::string> folder;
  std::optional<std::string> probe_dir;
  std::optional<std::string> session_mode;  // the session word as given
  std::optional<settings::Window> window;   // read before the window exists
  bool benchmark = false;
};

// Start-up stopped before any window exists; the process ends with exit code 101.
struct StartupStop {
  std::string message;  // "probe directory", "probe directory {path}: {cause}", "embedded icon: …"
};

// The toolkit's run call failed; the process ends with exit code 1.
struct ToolkitFailure {
  std::string description;
};

using RunError = std::variant<StartupStop, ToolkitFailure>;

// A run's settings file: the probe directory's when a test mode gave one, else the
// application folder's. Reads the environment; creates nothing.
std::string settings_path(const std::optional<std::string>& probe_dir);
// A run's thumbnail cache folder, by the same rule.
std::string cache_path(const std::optional<std::string>& probe_dir);

// The arguments (without the program path) and the saved window: from the
// application folder's settings file, from the probe directory's for the session
// words, from nowhere for the benchmark and the self-test. Opens no window.
std::variant<LaunchOptions, StartupStop> launch_options(const std::vector<std::string>& arguments);

// Readies a test mode's probe directory before the window opens, so that the verdict
// found there afterwards is this run's: creates it with its parents, proves it takes
// files (a file named with the process id is written and removed), then removes the
// verdict files an earlier run of the same mode left. The settings file and the
// thumbnail cache stay: the session probes hand them from one run to the next. Nothing
// for a normal run. Stops with "probe directory {path}: {cause}".
std::optional<StartupStop> prepare_probe_dir(const LaunchOptions& options);

// The program icon's PNG bytes as 8-bit RGBA; fails with the decoder's message.
quillmar::Result<toolkit::IconImage> decode_icon(std::span<const std::uint8_t> png);

// Title "Quillmar", 1240 x 820, at least 820 x 560, vsync off only in the benchmark.
toolkit::WindowOptions window_options(bool benchmark, toolkit::IconImage icon);

// The app creator: restores the saved placement, then builds the App. Never fails.
std::unique_ptr<toolkit::App> create_app(toolkit::CreationContext& creation, LaunchOptions options);

// The whole run; returns when the window has closed or `end` was requested (which may be
// null). `end_begun`, when given, is told as the run's end begins, however it began.
// `icon_png` is the program icon stored in the program.
std::optional<RunError> run(const std::vector<std::string>& arguments, std::span<const std::uint8_t> icon_png,
                            toolkit::EndRequest* end = nullptr, std::function<void()> end_begun = {});

}  // namespace launch
