#pragma once
// The benchmark run: the step that App::update runs after the gallery frame while a Benchmark
// exists and is not finished, and the pieces it is made of (the synthetic grid list, the
// percentiles, the report and its verdict).
//
// The step's stages, one gated step at a time (`Benchmark.frame`):
//   0        build the 50,000-entry list once no texture load is in flight
//   1..180   scroll the grid 125 points a step; steps 31..180 take the frame samples
//   181      open the viewer and preload entry 1 at its native size
//   182      write the report and the verdict, close the window
// The milestones are taken in every step, gated or not; 51 s after the start the run ends with
// "Benchmark timed out" whatever its stage.
//
// GUI thread only. The result files are written whole from the frame; their errors are ignored.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/photo.h"
#include "toolkit/toolkit.h"

namespace launch {
class App;
}

namespace benchmark {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t grid_entries = 50000;
inline constexpr std::uint32_t scroll_steps = 180;
// Steps up to this one let the list's first layout and the caches settle: no samples.
inline constexpr std::uint32_t unsampled_steps = 30;
inline constexpr float scroll_per_step = 125.0f;  // points
inline constexpr std::uint32_t preload_stage = scroll_steps + 1;
inline constexpr std::uint32_t final_stage = scroll_steps + 2;
inline constexpr std::chrono::seconds time_limit{51};
inline constexpr std::uint64_t viewport_textures = 12;

inline constexpr const char* timed_out_text = "Benchmark timed out";
inline constexpr const char* too_few_entries_text =
    "Benchmark stopped: the grid list held fewer than two entries to preload";

// (whole seconds + nanoseconds / 10^9) x 1000 from `start` to `now`; 0 when `now` is earlier.
double milliseconds_since(Clock::time_point start, Clock::time_point now);

// The text as a decimal number: an optional sign, digits with an optional fraction, an optional
// exponent, or the words inf, infinity and nan in any letter case. The whole text must be the
// number (no spaces). Zero, negative, infinite and NaN values come back as they are.
std::optional<double> parse_budget_scale(std::string_view text);
// The threshold factor from the value of QUILLMAR_BUDGET_SCALE (null when unset): 1 unless it
// parses.
double budget_scale(const char* variable);

// A deep copy, element for element.
std::vector<catalog::Photo> clone_entries(const std::vector<catalog::Photo>& photos);
// For each i in [first, end): source entry (i mod n) with the id i. Nothing from an empty source.
std::vector<catalog::Photo> synthetic_entries(const std::vector<catalog::Photo>& source, std::uint64_t first,
                                              std::uint64_t end);

// The element at floor(n x 95 / 100) of the samples in ascending IEEE total order; infinity
// when there are none.
float percentile_95(std::vector<float> samples);
double percentile_95(std::vector<double> samples);

// What the report shows; a measurement that never happened is infinity.
struct Figures {
  double provisional_catalog_ms = 0.0;
  double first_preview_ms = 0.0;
  double first_viewport_ms = 0.0;
  double final_metadata_ms = 0.0;
  double list_construction_ms = 0.0;
  float cpu_p95_ms = 0.0f;
  double interval_p95_ms = 0.0;
  double preload_ms = 0.0;
  std::uint64_t animations = 0;
};

// The eleven lines, each ended by a line feed.
std::string report_text(const Figures& figures);
// Every judged threshold (multiplied by `scale`) is beaten strictly; NaN and infinity fail.
bool passes(const Figures& figures, double scale);

// One step of the run; `previous_cpu_seconds` is the CPU time of the previous frame when the
// toolkit measured it. Requires app.benchmark present and not finished.
void step(launch::App& app, toolkit::Context& context, std::optional<float> previous_cpu_seconds);

}  // namespace benchmark
