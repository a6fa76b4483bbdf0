// Program start and the app creator.
#include "ui/launch.h"

#include <spng.h>

#include <fmt/format.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/app.h"
#include "ui/command_line.h"
#include "ui/session_probe.h"
#include "ui/window_restore.h"

namespace launch {
namespace {

// Owns the decoder for the length of one decode_icon call, so its early returns all free it.
// Copying is deleted because two owners would free the same context twice.
struct SpngContext {
  spng_ctx* context = spng_ctx_new(0);
  ~SpngContext() { spng_ctx_free(context); }
  SpngContext() = default;
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
};

quillmar::Result<toolkit::IconImage> spng_failure(int code) { return quillmar::failure(spng_strerror(code)); }

// What a run of the mode writes as its verdict. A session run spares the other session
// words' passes: the three runs share one directory, and a script reads them all at the end.
std::vector<std::string> own_verdict_files(const LaunchOptions& options) {
  // The session word is looked at first, so it decides the list even if the benchmark flag is set
  // as well. PASS.txt is not in this list and survives a session run.
  if (options.session_mode) return {gallery::session_result_file(*options.session_mode, true), "FAIL.txt"};
  if (options.benchmark) return {"PASS.txt", "FAIL.txt", "performance.txt"};
  return {"PASS.txt", "FAIL.txt"};
}

// Joins directory, failed step and system error into one message: "probe directory /tmp/p: cannot
// be written: " and then the error's text.
StartupStop probe_dir_stop(const std::string& dir, std::string_view doing, platform::OsError error) {
  return StartupStop{fmt::format("probe directory {}: {}: {}", dir, doing, platform::os_error_text(error))};
}

}  // namespace

std::string settings_path(const std::optional<std::string>& probe_dir) {
  return probe_dir ? platform::join_path(*probe_dir, "settings.json") : settings::paths::settings_file();
}

std::string cache_path(const std::optional<std::string>& probe_dir) {
  return probe_dir ? platform::join_path(*probe_dir, "cache") : settings::paths::cache_folder();
}

// The command line settles the mode first, because the mode decides whether a saved window is read
// and from which settings file. Without a probe directory the path falls back to the application
// folder's.
std::variant<LaunchOptions, StartupStop> launch_options(const std::vector<std::string>& arguments) {
  const auto parsed = parse_command_line(arguments);
  // This has to come before the std::get below, which throws when the variant holds the other
  // alternative.
  if (std::holds_alternative<MissingProbeDirectory>(parsed)) return StartupStop{"probe directory"};
  const CommandLine& line = std::get<CommandLine>(parsed);
  LaunchOptions options;
  options.folder = line.folder;
  options.probe_dir = line.probe_dir;
  options.session_mode = line.session_mode;
  options.benchmark = line.benchmark;
  // The benchmark and the self-test keep the toolkit's placement, so their windows
  // never depend on an earlier run.
  if (!line.probe_dir || line.session_mode)
    options.window = settings::Settings::load(settings_path(line.probe_dir)).window;
  return options;
}

// The steps build on each other: the directory must exist before the trial file can be written,
// and the trial shows that files can be removed before the old verdicts are. The first step that
// fails ends the start.
std::optional<StartupStop> prepare_probe_dir(const LaunchOptions& options) {
  if (!options.probe_dir) return std::nullopt;
  const std::string& dir = *options.probe_dir;
  if (auto made = platform::create_folders(dir); !made) return probe_dir_stop(dir, "cannot be created", made.error());
  // Only a real write tells: root passes every permission check, a read-only mount still refuses.
  // A new file, so a link planted at the name is never written through.
  const std::string trial_name = fmt::format(".write-test-{}", platform::process_id());
  // The content is empty because only the creation matters. The process id in the name keeps two
  // runs that share the directory from using the same trial file.
  auto trial = platform::write_fresh_file(platform::join_path(dir, trial_name), "", {});
  if (!trial) return probe_dir_stop(dir, "cannot be written", trial.error());
  // Removes the path that the write returned. A directory that takes new files but refuses to
  // delete them stops the run here.
  if (auto removed = platform::remove_file(*trial); !removed)
    return probe_dir_stop(dir, "cannot remove files in it", removed.error());
  for (const std::string& name : own_verdict_files(options)) {
    auto removed = platform::remove_file(platform::join_path(dir, name));
    // ENOENT means there was no earlier verdict, which is the state wanted here. Other errors stop
    // the run, since a leftover PASS.txt could be read as this run's result.
    if (!removed && removed.error().code != ENOENT)
      return probe_dir_stop(dir, fmt::format("cannot remove the earlier {}", name), removed.error());
  }
  return std::nullopt;
}

// The decoder reads the PNG bytes in place, so they must stay valid until the return. The pixels
// are copied out into the returned image, which no longer depends on them.
quillmar::Result<toolkit::IconImage> decode_icon(std::span<const std::uint8_t> png) {
  SpngContext decoder;
  if (!decoder.context) return quillmar::failure("out of memory");
  // libspng returns 0 for success, so the body runs only for an error code, which becomes the
  // message.
  if (int code = spng_set_png_buffer(decoder.context, png.data(), png.size())) return spng_failure(code);
  spng_ihdr header{};
  if (int code = spng_get_ihdr(decoder.context, &header)) return spng_failure(code);
  std::size_t size = 0;
  // The size is that of the output format, not of the file: at four bytes a pixel, a 32 x 32 icon
  // needs 4096 bytes whatever its stored colour type.
  if (int code = spng_decoded_image_size(decoder.context, SPNG_FMT_RGBA8, &size)) return spng_failure(code);
  toolkit::IconImage icon;
  // The casts lose nothing, as PNG limits both sides to 2^31 - 1.
  icon.width = static_cast<int>(header.width);
  icon.height = static_cast<int>(header.height);
  // The buffer must have its full size before the decode, which writes straight into it.
  icon.rgba.resize(size);
  if (int code = spng_decode_image(decoder.context, icon.rgba.data(), size, SPNG_FMT_RGBA8, 0)) return spng_failure(code);
  return icon;
}

toolkit::WindowOptions window_options(bool benchmark, toolkit::IconImage icon) {
  toolkit::WindowOptions options;
  options.title = "Quillmar";
  options.inner_size = {window::first_width, window::first_height};
  options.min_inner_size = ImVec2{window::minimum_width, window::minimum_height};
  options.icon = std::move(icon);
  // With vsync on, the display's refresh would hold back the frame rate that a benchmark is there
  // to measure.
  options.vsync = !benchmark;
  return options;
}

std::unique_ptr<toolkit::App> create_app(toolkit::CreationContext& creation, LaunchOptions options) {
  // Without a native window the placement is skipped and the App is still built.
  if (GLFWwindow* native_window = creation.native_window) {
    // The minimum first: the window manager would hold the size set next to the old one.
    window::fit_minimum_size(native_window, options.window, creation.set_min_inner_size);
    if (options.window)
      window::restore_placement(native_window, *options.window);
    else
      window::place_first_window(native_window);
  }
  // The probe directory is copied here because the next statement moves it into the session probe.
  // Moving it already here would leave that call with an emptied string.
  auto app = std::make_unique<App>(creation.context, std::move(options.folder), options.probe_dir, options.benchmark);
  app->start_session_probe(std::move(options.session_mode), std::move(options.probe_dir));
  return app;
}

std::optional<RunError> run(const std::vector<std::string>& arguments, std::span<const std::uint8_t> icon_png,
                            toolkit::EndRequest* end, std::function<void()> end_begun) {
  auto options = launch_options(arguments);
  if (auto* stop = std::get_if<StartupStop>(&options)) return *stop;
  LaunchOptions launch = std::move(std::get<LaunchOptions>(options));
  // Runs before the icon is decoded, so a start that fails on the icon has already cleared this
  // mode's old verdicts.
  if (auto stop = prepare_probe_dir(launch)) return *stop;
  auto icon = decode_icon(icon_png);
  if (!icon) return StartupStop{fmt::format("embedded icon: {}", icon.error())};
  const bool benchmark = launch.benchmark;
  toolkit::WindowOptions window = window_options(benchmark, std::move(*icon));
  window.end_request = end;
  window.end_begun = std::move(end_begun);
  // The creator moves the options out of its capture, hence mutable, and can therefore serve only
  // one call. Failures up to this point are a StartupStop; from here on they are a ToolkitFailure.
  auto result = toolkit::run_native("Quillmar", std::move(window),
                                    [launch = std::move(launch)](toolkit::CreationContext& creation) mutable {
                                      return create_app(creation, std::move(launch));
                                    });
  if (!result) return ToolkitFailure{result.error()};
  return std::nullopt;
}

}  // namespace launch
