#pragma once
// The diagnostic self-test's driver: a fixed script of 56 steps played against the real
// interface, one step per ready frame at least 700 ms after the last, each queuing input for
// the raw-input hook, sending a viewport command or checking the App's state. The verdict goes
// to "PASS.txt" or "FAIL.txt" in the probe directory, with screenshots "screen-{}.png" along
// the way; the run closes its own window and gives up after 45 s.
//
// GUI thread only, inside the gallery frame. Its state is the App's SelfTest record; nothing is
// kept here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/catalog.h"
#include "toolkit/toolkit.h"

namespace launch {
class App;
}

namespace self_test {

inline constexpr std::chrono::milliseconds step_spacing{700};
inline constexpr std::chrono::seconds time_limit{45};
inline constexpr std::uint64_t final_step = 55;

// Exactly 251 bytes, no line break.
inline constexpr std::string_view pass_text =
    "Keyboard, batch click, undo, full screen, zoom, rotation, resize/UI scale, collapse, shortcut "
    "editing/conflicts/persistence/dispatch keep/reject-all icons very large thumbnails, Ctrl+wheel, rotate on "
    "photo, decision glow and mouse swap notice verified";

// The driver step of the gallery frame, run while the App holds a SelfTest: saves the
// screenshots that arrived, enforces the time limit, then runs the next step when the App is
// idle, enough textures are in and the spacing has passed.
void drive(launch::App& app, toolkit::Context& context);

// What the checks read of the App's photo list.
struct Observed {
  std::span<const catalog::Photo> photos;
  std::span<const std::uint8_t> rotations;
  std::uint64_t undo_depth = 0;
};

// The check after the held press across a resize: it holds when nothing was sorted, or exactly
// the photo that was under the pointer at the press (`target_id`) and no more than one step.
bool gesture_holds(const Observed& observed, std::uint64_t expected_photos, std::optional<std::uint64_t> target_id);

// The quarter turns of the photo with `target_id`; nothing without a target, without such a
// photo or without its entry in the turn list.
std::optional<std::uint8_t> target_turns(const Observed& observed, std::optional<std::uint64_t> target_id);

// The rotation check of the rotate-button steps: nothing when the target shows the expected
// turns, every photo is listed and the undo depth is as expected; else the failure text, which
// names the step counter.
std::optional<std::string> rotation_failure(const Observed& observed, std::uint64_t counter,
                                            std::uint64_t expected_photos, std::optional<std::uint64_t> target_id,
                                            std::uint8_t expected_turns, std::uint64_t expected_undo_depth);

}  // namespace self_test
