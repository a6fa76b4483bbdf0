// The benchmark run: the step and its stages, the synthetic list, the percentiles, the report
// and the verdict.
//
// GUI thread only: the step reads and writes the App between two frames' drawing.
#include "ui/benchmark.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <compare>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>

#include "app/catalog.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ui/app.h"

namespace benchmark {
namespace {

// Stands in for a measurement that never happened. It stays above every budget in passes, since
// infinity is not less than infinity even with an infinite scale.
constexpr double infinity = std::numeric_limits<double>::infinity();

// The thresholds at scale 1, in milliseconds.
constexpr double provisional_catalog_budget = 1000.0;
constexpr double first_preview_budget = 500.0;
constexpr double list_construction_budget = 1000.0;
// Judges two figures, the CPU time and the frame interval, each by its 95th percentile.
constexpr double frame_budget = 16.7;
constexpr double preload_budget = 50.0;

// Only `text` is lowered, so `word` must be given in lower case. The casts matter because
// std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return std::ranges::equal(text, word, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

// Counts the digits in a row from `at`; 0 when there is none there or `at` is the end of the text.
std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}

// Whether `text` (its sign removed) is digits with an optional fraction and exponent, with at
// least one digit before the exponent.
bool is_decimal(std::string_view text) {
  // `at` moves past each part in turn. For "1.5e-3" it goes 0, 1 after the whole part, 3 after the
  // fraction, 5 after the e and its sign, and 6 at the end.
  std::size_t at = 0;
  const std::size_t whole = digits_from(text, at);
  at += whole;
  std::size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    fraction = digits_from(text, ++at);
    at += fraction;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and ".e5" do not.
  if (whole + fraction == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digits_from(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  // Anything left over, such as a trailing space or a second point, makes the text no number.
  return at == text.size();
}

// For a decimal too large or too small for a double: whether its first significant digit lies
// at or above the units place once the exponent is applied (then it overflowed).
bool overflows(std::string_view digits) {
  // find_first_of gives npos when there is no exponent; the min turns that into the end of the
  // text, so all of it is the mantissa.
  const std::size_t exponent_at = std::min(digits.find_first_of("eE"), digits.size());
  long long exponent = 0;
  if (exponent_at < digits.size()) {
    std::string_view written = digits.substr(exponent_at + 1);
    const bool negative = !written.empty() && written.front() == '-';
    if (!written.empty() && (written.front() == '+' || written.front() == '-')) written.remove_prefix(1);
    // A billion is beyond any double's range either way; the cap keeps the sum below from wrapping.
    constexpr long long cap = 1'000'000'000;
    // An out-of-range parse leaves `exponent` at 0, so the error code has to be looked at as well
    // as the value. The sign was taken off before, which lets one cap serve both directions.
    const auto parsed = std::from_chars(written.data(), written.data() + written.size(), exponent);
    if (parsed.ec == std::errc::result_out_of_range || exponent > cap) exponent = cap;
    if (negative) exponent = -exponent;
  }
  const std::string_view mantissa = digits.substr(0, exponent_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros is zero whatever its exponent, so it cannot have overflowed.
  if (first == std::string_view::npos) return false;
  // The power of ten of the first significant digit: "12.5" has point 2 and first 0, giving 1;
  // "0.05" has point 1 and first 3, giving -2.
  const long long place = first < point ? static_cast<long long>(point - first - 1)
                                        : -static_cast<long long>(first - point);
  // "1e400" gives 0 + 400, an overflow; "0.001e-400" gives -3 - 400, an underflow. The sign alone
  // decides because the caller asks only about values already out of a double's range.
  return place + exponent >= 0;
}

void write_result(const std::string& probe_dir, std::string_view name, std::string_view text) {
  (void)platform::write_whole_file(platform::join_path(probe_dir, name), std::as_bytes(std::span(text)));
}

// Close is only a request to the window, so the flag is what marks the run as over if another
// frame is still drawn.
void finish(launch::Benchmark& run, toolkit::Context& context) {
  run.finished = true;
  context.send_viewport_command(toolkit::Close{});
}

template <class Sample>
Sample percentile_of(std::vector<Sample> samples) {
  if (samples.empty()) return std::numeric_limits<Sample>::infinity();
  // With a plain less-than, a NaN sample would break the ordering that sort requires; the total
  // order gives NaN a fixed place.
  std::ranges::sort(samples, [](Sample a, Sample b) { return std::strong_order(a, b) < 0; });
  // The 150 intervals of a full run give 150 * 95 / 100 = 142, the 143rd smallest. The index stays
  // below the size for any non-empty list.
  return samples[samples.size() * 95 / 100];
}

// Stage 0: the App's list becomes 50,000 entries made of the folder's real photos.
void build_list(launch::App& app, launch::Benchmark& run) {
  const Clock::time_point started = Clock::now();
  std::vector<catalog::Photo> copy = clone_entries(app.photos);
  app.photos = synthetic_entries(copy, 0, grid_entries);
  // 50,000 zeros; sized by the list so that the two never disagree.
  app.rotations.assign(app.photos.size(), 0);
  app.layout.dirty = true;
  // Destroys the copied entries before the second clock reading, so that the cost counts as list
  // construction.
  copy = {};
  const Clock::time_point now = Clock::now();
  run.list_construction_ms = milliseconds_since(started, now);
  // Starts the chain of frame intervals that scroll continues, and frame 1 hands the next open
  // step to it.
  run.last_frame = now;
  run.frame = 1;
}

// Stages 1 to 180: the grid moves one step; the frame just drawn is sampled after the first 30.
void scroll(launch::Benchmark& run, std::optional<float> previous_cpu_seconds) {
  const Clock::time_point now = Clock::now();
  if (run.frame > unsampled_steps) {
    // A frame the toolkit did not measure adds no CPU sample, so this list can be shorter than the
    // interval list.
    if (previous_cpu_seconds) run.cpu_ms.push_back(*previous_cpu_seconds * 1000.0f);
    run.interval_ms.push_back(milliseconds_since(run.last_frame, now));
  }
  // Updated in the unsampled steps too; otherwise the first sampled interval would reach back over
  // all of them.
  run.last_frame = now;
  // An absolute position worked out from the step number: 125 points at step 1, 22,500 at step
  // 180.
  run.forced_scroll = static_cast<float>(run.frame) * scroll_per_step;
  ++run.frame;
}

// Stage 181: the viewer switches to entry 1 once its picture is on the GPU. Returns false when
// the list is too short to have an entry 1.
bool preload(launch::App& app, launch::Benchmark& run) {
  app.viewer_open = true;
  app.current_index = 0;
  // Only a snapshot of a one-photo folder, taken after the list was built, can leave it short.
  if (app.photos.size() < 2) return false;
  const catalog::Photo& photo = app.photos[1];
  // While the texture is not ready, true only means that nothing failed: the stage stays at 181,
  // the next open step asks again, and the time limit bounds the wait.
  if (!app.textures->viewer_texture(photo.files.front(), 0, catalog::listed_version(photo, photo.files.front())))
    return true;
  app.current_index = 1;
  // The clock starts at the switch to entry 1 and stops in conclude, which runs in a later step,
  // so the figure covers the frame in between.
  run.preload_started = Clock::now();
  run.frame = final_stage;
  return true;
}

void conclude(launch::App& app, launch::Benchmark& run, toolkit::Context& context) {
  // Read before anything else, so that sorting samples and writing files do not add to the preload
  // time.
  const Clock::time_point now = Clock::now();
  const auto or_infinity = [](std::optional<double> value) { return value.value_or(infinity); };
  Figures figures;
  figures.provisional_catalog_ms = or_infinity(run.provisional_catalog_ms);
  figures.first_preview_ms = or_infinity(run.first_preview_ms);
  figures.first_viewport_ms = or_infinity(run.first_viewport_ms);
  figures.final_metadata_ms = or_infinity(run.final_metadata_ms);
  figures.list_construction_ms = run.list_construction_ms;
  figures.cpu_p95_ms = percentile_95(run.cpu_ms);
  figures.interval_p95_ms = percentile_95(run.interval_ms);
  figures.preload_ms = run.preload_started ? milliseconds_since(*run.preload_started, now) : infinity;
  figures.animations = app.textures->animation_count();

  const std::string report = report_text(figures);
  (void)platform::create_folders(run.probe_dir);
  // Written whatever the verdict; the same text then goes into PASS.txt or FAIL.txt, and the name
  // of that file carries the result.
  write_result(run.probe_dir, "performance.txt", report);
  const bool passed = passes(figures, budget_scale(std::getenv("QUILLMAR_BUDGET_SCALE")));
  write_result(run.probe_dir, passed ? "PASS.txt" : "FAIL.txt", report);
  finish(run, context);
}

}  // namespace

double milliseconds_since(Clock::time_point start, Clock::time_point now) {
  if (now < start) return 0.0;
  const auto elapsed = now - start;
  // Splits the time into whole seconds and the rest: 2.5 s becomes 2 and 500,000,000 ns, which
  // gives 2500 ms.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
}

std::optional<double> parse_budget_scale(std::string_view text) {
  std::string_view unsigned_text = text;
  const bool negative = !text.empty() && text.front() == '-';
  // Takes off one sign only, so "+-5" fails in is_decimal.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) unsigned_text.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(unsigned_text, "inf") || equals_ignoring_case(unsigned_text, "infinity"))
    return sign * infinity;
  if (equals_ignoring_case(unsigned_text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Checked first because from_chars has a grammar of its own: it would also take forms such as
  // "nan(1)".
  if (!is_decimal(unsigned_text)) return std::nullopt;
  double value = 0.0;
  const auto parsed = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  // from_chars does not say which end of the range was passed and leaves `value` alone, so
  // overflows chooses: "1e400" gives infinity, "-1e-400" gives negative zero.
  if (parsed.ec == std::errc::result_out_of_range) return sign * (overflows(unsigned_text) ? infinity : 0.0);
  if (parsed.ec != std::errc{} || parsed.ptr != unsigned_text.data() + unsigned_text.size()) return std::nullopt;
  return sign * value;
}

double budget_scale(const char* variable) {
  if (!variable) return 1.0;
  return parse_budget_scale(variable).value_or(1.0);
}

std::vector<catalog::Photo> clone_entries(const std::vector<catalog::Photo>& photos) {
  std::vector<catalog::Photo> copy;
  copy.reserve(photos.size());
  for (const catalog::Photo& photo : photos) copy.push_back(photo);
  return copy;
}

std::vector<catalog::Photo> synthetic_entries(const std::vector<catalog::Photo>& source, std::uint64_t first,
                                              std::uint64_t end) {
  std::vector<catalog::Photo> entries;
  // The second test also keeps the unsigned `end - first` below from wrapping into a huge
  // reservation.
  if (source.empty() || end <= first) return entries;
  entries.reserve(end - first);
  for (std::uint64_t index = first; index < end; ++index) {
    // With three source photos and `first` 0, entry 4 copies source[1] and gets the id 4, so ids
    // stay distinct although the photos repeat.
    catalog::Photo& entry = entries.emplace_back(source[index % source.size()]);
    entry.id = index;
  }
  return entries;
}

float percentile_95(std::vector<float> samples) { return percentile_of(std::move(samples)); }
double percentile_95(std::vector<double> samples) { return percentile_of(std::move(samples)); }

// The entry count is fixed text and has to be changed together with grid_entries. A missing
// measurement prints as "inf".
std::string report_text(const Figures& figures) {
  return fmt::format(
      "Grid entries: 50000\n"
      "Provisional catalog: {:.3f} ms\n"
      "First preview: {:.3f} ms\n"
      "First viewport: {:.3f} ms\n"
      "Final metadata: {:.3f} ms\n"
      "List construction: {:.3f} ms\n"
      "Rendered frame CPU p95: {:.3f} ms\n"
      "Frame interval p95: {:.3f} ms\n"
      "Preloaded next image: {:.3f} ms\n"
      "Animations loaded: {}\n"
      "Cache: runtime\n",
      figures.provisional_catalog_ms, figures.first_preview_ms, figures.first_viewport_ms,
      figures.final_metadata_ms, figures.list_construction_ms, figures.cpu_p95_ms, figures.interval_p95_ms,
      figures.preload_ms, figures.animations);
}

// The first viewport and final metadata times are reported but not judged. A scale of 2 lets
// frames take just under 33.4 ms; a scale of 0 fails every run.
bool passes(const Figures& figures, double scale) {
  return figures.provisional_catalog_ms < provisional_catalog_budget * scale &&
         figures.first_preview_ms < first_preview_budget * scale &&
         figures.list_construction_ms < list_construction_budget * scale &&
         static_cast<double>(figures.cpu_p95_ms) < frame_budget * scale &&
         figures.interval_p95_ms < frame_budget * scale && figures.preload_ms < preload_budget * scale;
}

void step(launch::App& app, toolkit::Context& context, std::optional<float> previous_cpu_seconds) {
  launch::Benchmark& run = *app.benchmark;
  const Clock::time_point now = Clock::now();
  // The cast drops fractions, so 50.9 s still counts as 50 and the run goes on. This comes before
  // the gate, so a run stuck waiting also ends.
  if (now >= run.started && std::chrono::duration_cast<std::chrono::seconds>(now - run.started) >= time_limit) {
    write_result(run.probe_dir, "FAIL.txt", timed_out_text);
    finish(run, context);
    return;
  }
  // Asks for the next frame even when nothing on screen changes; the waits below advance only when
  // another step runs.
  context.request_redraw();

  const double elapsed = milliseconds_since(run.started, now);
  const std::uint64_t loaded = app.textures->loaded_count();
  // Each milestone keeps the first time it was reached; later steps leave it alone.
  if (loaded >= 1 && !run.first_preview_ms) run.first_preview_ms = elapsed;
  if (loaded >= viewport_textures && !run.first_viewport_ms) run.first_viewport_ms = elapsed;

  // The stages hold still while the engine works or either milestone is missing. The final
  // metadata time is only read here, not set.
  if (app.command_in_flight || app.copy_check_running || !run.first_viewport_ms || !run.final_metadata_ms) return;
  if (run.frame == 0) {
    // Loads still running would otherwise fall into the timed construction and the scrolling after
    // it.
    if (app.textures->in_flight_count() == 0) build_list(app, run);
    return;
  }
  if (run.frame <= scroll_steps) {
    scroll(run, previous_cpu_seconds);
    return;
  }
  if (run.frame == preload_stage) {
    if (!preload(app, run)) {
      write_result(run.probe_dir, "FAIL.txt", too_few_entries_text);
      finish(run, context);
    }
    return;
  }
  conclude(app, run, context);
}

}  // namespace benchmark
