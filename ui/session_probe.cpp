// The session-probe driver, its verdicts and the texts of its report.
#include "ui/session_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/path_order.h"
#include "app/shortest_float.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ui/app.h"

namespace gallery {
namespace {

using launch::Clock;

// Checks that a session is stored and restored across runs, judging one run by its mode and
// leaving a one-line report. The driver waits until the photos are in final order; in the store
// mode it first moves the gallery and the window once, then lets later frames settle. After the
// delay session_verdict compares the live settings and scroll offset with the values the probe
// recorded at the start, and the result picks the file name. The text helpers spell out optional
// values and floats for that report.
bool same_resume_photo(const std::optional<settings::Resume>& a, const std::optional<settings::Resume>& b) {
  if (!a || !b) return !a && !b;
  return catalog::paths_equal(a->photo, b->photo);
}

bool resume_left_its_folder(const std::optional<settings::Resume>& live,
                            const std::optional<settings::Resume>& initial) {
  // If just one side has a resume point, that counts as having left the folder; if both lack one,
  // it does not.
  if (!live || !initial) return live.has_value() != initial.has_value();
  return !catalog::paths_equal(live->folder, initial->folder);
}

// Size first, then position; whether the window was maximized is not compared.
bool window_came_back(const std::optional<settings::Window>& live, const std::optional<settings::Window>& initial) {
  // A missing window on either side fails, since there would be nothing to compare.
  if (!live || !initial) return false;
  return !any_differs_by_three(live->size, initial->size) &&
         !any_differs_by_three(live->position_pixels, initial->position_pixels);
}

std::string debug_path(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    // Backslashes and quotes get a backslash in front, so C:\a is written as "C:\\a" and the
    // closing quote stays unambiguous. Other bytes pass through unchanged.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void write_result(const std::string& probe_dir, const std::string& name, std::string_view text) {
  (void)platform::create_folders(probe_dir);
  (void)platform::write_whole_file(platform::join_path(probe_dir, name), std::as_bytes(std::span(text)));
}

}  // namespace

bool any_differs_by_three(std::span<const float> a, std::span<const float> b) {
  // Compares as many values as the shorter span has; two empty spans do not differ.
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t index = 0; index < count; ++index) {
    // Written as a negated "less than" so that NaN counts as a difference. A gap of 2.9 is
    // tolerated, one of exactly 3 is not.
    if (!(std::abs(a[index] - b[index]) < 3.0f)) return true;
  }
  return false;
}

bool session_verdict(const launch::SessionProbe& probe, const settings::Settings& live, float scroll_offset) {
  // The store run passes once the gallery has scrolled well down and both the resume point and the
  // window are in the live settings.
  if (probe.mode == "--session-store") return scroll_offset > 100.0f && live.resume && live.window;
  if (probe.mode == "--session-other")
    return scroll_offset < 1.0f && resume_left_its_folder(live.resume, probe.initial_resume);
  // Any other mode is judged as the restoring run: same photo, scrolled down again, and the window
  // back within the tolerance.
  return same_resume_photo(live.resume, probe.initial_resume) && scroll_offset > 100.0f &&
         window_came_back(live.window, probe.initial_window);
}

std::string session_result_file(std::string_view mode, bool result) {
  if (!result) return "FAIL.txt";
  const std::size_t word = mode.find_first_not_of('-');
  // For "--session-store" the first other character is at index 2, which gives
  // "session-store.PASS.txt". A mode made of dashes alone yields npos, which substr would answer
  // with an exception, hence the empty name.
  return fmt::format("{}.PASS.txt", word == std::string_view::npos ? std::string_view() : mode.substr(word));
}

std::string session_report(std::string_view mode, bool result, float scroll_offset,
                           const std::optional<settings::Resume>& resume,
                           const std::optional<settings::Window>& window) {
  return fmt::format("{}: result={}, offset={}, resume={}, window={}", mode, result,
                     plain_shortest(scroll_offset), resume_debug_text(resume), window_debug_text(window));
}

std::string plain_shortest(float value) {
  // NaN and the infinities are spelled out here, so the shortest-form routine receives finite
  // values only.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return settings::shortest_plain(value);
}

std::string resume_debug_text(const std::optional<settings::Resume>& resume) {
  if (!resume) return "None";
  // The doubled braces are fmt's escape for a literal brace; the single pairs are filled in.
  return fmt::format("Some(Resume {{ folder: {}, photo: {}, index: {}, fraction: {} }})", debug_path(resume->folder),
                     debug_path(resume->photo), resume->index, debug_float(resume->fraction));
}

std::string window_debug_text(const std::optional<settings::Window>& window) {
  if (!window) return "None";
  return fmt::format("Some(Window {{ position_pixels: [{}, {}], size: [{}, {}], maximized: {} }})",
                     debug_float(window->position_pixels[0]), debug_float(window->position_pixels[1]),
                     debug_float(window->size[0]), debug_float(window->size[1]), window->maximized);
}

std::string debug_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return settings::shortest_text(value, -4, 16);
}

void session_probe_driver(launch::App& app, toolkit::Context& context) {
  launch::SessionProbe& probe = *app.session_probe;
  const Clock::duration elapsed = Clock::now() - probe.started;

  // Comes before the waiting below, so a run whose photos never arrive still writes a verdict and
  // closes.
  if (elapsed > session_probe_limit) {
    write_result(probe.probe_dir, "FAIL.txt", "Session probe timeout");
    context.send_viewport_command(toolkit::Close{});
    return;
  }

  // The photos must be in their final order before anything is moved or judged.
  if (app.command_in_flight || app.copy_check_running || app.photos.empty() || !app.capture_times_final) return;

  if (probe.mode == "--session-store" && !probe.store_step_done) {
    app.settings.thumbnail_size = session_store_thumbnail_size;
    // The subtraction cannot wrap, because an empty list returned above. With 5 photos the index
    // is at most 4.
    app.current_index = std::min<std::uint64_t>(app.photos.size() - 1, session_store_index);
    app.scroll_to_current = true;
    context.send_viewport_command(toolkit::InnerSize{{session_store_inner_width, session_store_inner_height}});
    context.send_viewport_command(toolkit::OuterPosition{{session_store_outer_x, session_store_outer_y}});
    // Makes the changes a one-time action. Returning here leaves the scroll, resize and move to
    // the following frames, which fall through to the verdict.
    probe.store_step_done = true;
    return;
  }

  // The delay counts from the start of the probe, not from the store step, and at least one loaded
  // texture is required as well.
  if (elapsed < session_verdict_after || app.textures->loaded_count() == 0) return;
  const bool result = session_verdict(probe, app.settings, app.scroll_offset);
  write_result(probe.probe_dir, session_result_file(probe.mode, result),
               session_report(probe.mode, result, app.scroll_offset, app.settings.resume, app.settings.window));
  context.send_viewport_command(toolkit::Close{});
}

}  // namespace gallery
