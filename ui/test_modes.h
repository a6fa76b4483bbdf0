#pragma once
// The state records of the test modes (benchmark, diagnostic self-test, session
// probes) that the App holds, and the self-test's exit report. GUI thread only;
// the records are plain data that the App owns.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/settings.h"
#include "toolkit/key.h"

namespace launch {

using Clock = std::chrono::steady_clock;

// A short notice shown for 2.5 s.
struct TransientNotice {
  std::string text;
  Clock::time_point shown_at;
};

struct Benchmark {
  std::optional<double> provisional_catalog_ms;  // first snapshot without final capture times
  std::optional<double> first_preview_ms;
  std::optional<double> first_viewport_ms;
  std::optional<double> final_metadata_ms;       // first snapshot with final capture times
  std::string probe_dir;
  std::vector<float> cpu_ms;
  std::vector<double> interval_ms;
  Clock::time_point started;
  Clock::time_point last_frame;
  std::optional<Clock::time_point> preload_started;
  double list_construction_ms = 0.0;
  std::uint32_t frame = 0;
  float forced_scroll = 0.0f;  // the grid's scroll offset while a benchmark exists
  bool finished = false;
};

struct QueuedKey {
  toolkit::Key key = toolkit::Key::space;
  bool ctrl = false;
};

inline constexpr std::uint8_t pointer_release = 0;
inline constexpr std::uint8_t pointer_press = 1;
inline constexpr std::uint8_t pointer_none = 2;

struct SelfTest {
  std::optional<std::uint64_t> target_id;
  std::string probe_dir;
  std::vector<QueuedKey> key_queue;  // injected by the next raw-input hook, then emptied
  Clock::time_point started;
  Clock::time_point stage_started;
  std::uint64_t stage = 0;
  std::uint64_t expected_photos = 0;
  std::optional<ImVec2> tile_two_centre;
  std::optional<ImVec2> collapse_centre;
  std::optional<ImVec2> editor_button_centre;
  std::optional<ImVec2> keep_binding_centre;
  std::optional<ImVec2> keep_all_centre;
  std::optional<ImVec2> reject_all_centre;
  std::optional<ImVec2> tile_two_rotate_centre;
  std::optional<ImVec2> swap_pictogram_centre;
  std::optional<ImVec2> wheel_target;  // one Ctrl+wheel step is injected there
  std::optional<ImVec2> held_press_position;
  ImVec2 pending_position{0.0f, 0.0f};
  std::uint8_t pending_button = pointer_none;
  bool batch_click = false;
  std::uint8_t saved_turns = 0;

  // Writes "FAIL.txt" naming the stage unless PASS.txt or FAIL.txt exists already.
  // Write errors are ignored.
  void write_exit_report(std::size_t photo_count, std::uint64_t undo_depth, bool viewer_open) const;
};

struct SessionProbe {
  std::string mode;  // the option word as given, hyphens included
  std::string probe_dir;
  std::optional<settings::Resume> initial_resume;
  Clock::time_point started;
  std::optional<settings::Window> initial_window;
  bool store_step_done = false;
};

}  // namespace launch
