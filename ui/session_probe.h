#pragma once
// The session-probe driver: one run of "--session-store", "--session-restore" or
// "--session-other" moves the grid and the window (store), or checks that the resume point
// and the window geometry came back (restore) or stayed with their own folder (other), then
// writes its verdict file into the probe directory and closes the window.
//
// GUI thread only, inside the gallery frame. The runs hand their state to one another only
// through the probe directory's settings file, which the exit hook writes.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "toolkit/toolkit.h"
#include "ui/test_modes.h"

namespace launch {
class App;
}

namespace gallery {

// Past this (15.000 s is still in time) the run fails with "Session probe timeout".
inline constexpr std::chrono::seconds session_probe_limit{15};
// The verdict waits this long, so the window and the grid have settled.
inline constexpr std::chrono::seconds session_verdict_after{3};
inline constexpr float session_store_thumbnail_size = 700.0f;
inline constexpr std::uint64_t session_store_index = 18;
inline constexpr float session_store_inner_width = 1000.0f;  // points
inline constexpr float session_store_inner_height = 700.0f;
inline constexpr float session_store_outer_x = 80.0f;  // pixels
inline constexpr float session_store_outer_y = 80.0f;

// True as soon as one pair is not closer than 3.0: a difference of 3.0 or more, or NaN.
// The two lists have the same length.
bool any_differs_by_three(std::span<const float> a, std::span<const float> b);

// The verdict of the probe's mode on the live settings and scroll offset.
bool session_verdict(const launch::SessionProbe& probe, const settings::Settings& live, float scroll_offset);

// "{mode}.PASS.txt" without the mode's leading hyphens, or "FAIL.txt".
std::string session_result_file(std::string_view mode, bool result);

// "{mode}: result={}, offset={}, resume={}, window={}", the offset in its shortest plain
// decimal form (plain_shortest) and the records in their debug texts.
std::string session_report(std::string_view mode, bool result, float scroll_offset,
                           const std::optional<settings::Resume>& resume,
                           const std::optional<settings::Window>& window);

// The shortest decimal that reads back as the same float, in plain notation and without an
// added ".0": 0, 120.5, 100000000000000000000; NaN, inf and -inf for the rest.
std::string plain_shortest(float value);

// "None", or "Some(Resume { folder: \"…\", photo: \"…\", index: 3, fraction: 0.25 })": each
// path in quotes with '\\' and '"' escaped, the fraction as debug_float gives it.
std::string resume_debug_text(const std::optional<settings::Resume>& resume);

// "None", or "Some(Window { position_pixels: [x, y], size: [w, h], maximized: false })",
// the numbers as debug_float gives them.
std::string window_debug_text(const std::optional<settings::Window>& window);

// The shortest form that reads back as the same float, with ".0" on whole numbers, exponent
// notation from 1e16 up and below 1e-4 ("9e-5"); NaN, inf and -inf for the rest.
std::string debug_float(float value);

// Once a frame while the App holds a SessionProbe: time limit, readiness, the store step,
// the verdict. Write errors of the verdict file are ignored; the window closes in any case.
void session_probe_driver(launch::App& app, toolkit::Context& context);

}  // namespace gallery
