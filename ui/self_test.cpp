// The self-test driver: the frame step (screenshots, time limit, readiness) and the script.
//
// Index:
//   - result files and screenshots
//   - the words of the script (queue, press, release, screenshot, fail)
//   - the script, step by step
//   - the checks shared by several steps
//   - the frame step
//
// GUI thread only. The files it writes (screenshots, the verdict, nothing else) are whole-file
// writes whose errors are ignored: a run that cannot write its verdict still closes.
#include "ui/self_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "app/codecs.h"
#include "app/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ui/app.h"
#include "ui/launch.h"
#include "ui/shortcuts.h"

namespace self_test {
namespace {

using launch::Clock;
using launch::SelfTest;
using toolkit::Key;

// Plays a scripted session against the running App and writes down whether it behaved. On each
// frame drive saves arrived screenshots, enforces the time limit and, once the App is idle and the
// spacing has passed, raises the stage and hands the old number to run_step. A step either injects
// input or checks what earlier steps caused, since the effect of input shows only in later frames.
// Steps build on each other: a check that changed the photo list is followed by an undo, so later
// checks can compare with the photo count taken in step 0. Failures write their text and ask the
// window to close.
constexpr std::size_t third_photo = 2;
// Upper bound of the wait in drive: with 5 photos 5 textures are enough, with 500 the script goes
// on at 12.
constexpr std::uint64_t ready_textures = 12;
constexpr float largest_thumbnails = 2400.0f;
constexpr float usual_thumbnails = 190.0f;
constexpr float wide_first_tile = 700.0f;
const ImVec2 resized_window{900.0f, 620.0f};
constexpr float zoomed_interface = 1.25f;

// ---------------------------------------------------------------------------------------------
// Result files and screenshots

void write_text(const std::string& path, std::string_view text) {
  (void)platform::write_whole_file(path, std::as_bytes(std::span(text)));
}

// Named by the counter as it stands when the picture arrives, normally the asking step + 1.
void save_screenshot(const SelfTest& test, const toolkit::Image& image) {
  (void)platform::create_folders(test.probe_dir);
  // The sizes are signed here, so they are tested before the casts below, which would turn a
  // negative one into a huge unsigned size.
  if (image.width <= 0 || image.height <= 0) return;
  const auto png = codecs::encode_png(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                      image.rgba);
  if (!png) return;
  (void)platform::write_whole_file(platform::join_path(test.probe_dir, fmt::format("screen-{}.png", test.stage)),
                                   std::as_bytes(std::span(*png)));
}

// Takes the place of a missing centre in the failure text, so a click that had no target can be
// told from one that missed. A centre at 12.34, 5 reads Some([12.3 5.0]).
std::string centre_text(std::optional<ImVec2> centre) {
  if (!centre) return "None";
  return fmt::format("Some([{:.1f} {:.1f}])", centre->x, centre->y);
}

std::string turns_text(std::optional<std::uint8_t> turns) {
  if (!turns) return "None";
  // The cast makes fmt print the value as a plain integer, whatever it does with a narrow type.
  return fmt::format("Some({})", static_cast<unsigned>(*turns));
}

// ---------------------------------------------------------------------------------------------
// The words of the script

// One running step: `counter` is the step counter after it was raised (the step's number + 1),
// the number the failure texts carry.
struct Script {
  // References to the App's own state: what a step changes through them is seen by the rest of the
  // frame and by later steps. The Script itself lives for one step, so anything that must outlast
  // it goes into test.
  launch::App& app;
  toolkit::Context& context;
  SelfTest& test;
  std::uint64_t counter;

  std::uint64_t count() const { return app.photos.size(); }
  std::uint64_t expected() const { return test.expected_photos; }
  // The spans look into the App's lists without copying them, so the result is meant to be used at
  // once, before photos are sorted or restored.
  Observed observed() const { return {app.photos, app.rotations, app.undo_depth}; }
  std::optional<std::uint64_t> third_photo_id() const {
    // The index is 2, so at least three photos must be listed; with two or fewer there is no
    // target.
    if (app.photos.size() <= third_photo) return std::nullopt;
    return app.photos[third_photo].id;
  }

  // Appends to the queue and returns; the key takes effect after this step, which is why its check
  // sits in a later one.
  void queue(Key key, bool ctrl = false) { test.key_queue.push_back({key, ctrl}); }
  void undo() { queue(Key::z, true); }
  // A centre never recorded injects nothing; the next check then fails with its own text.
  void pointer(std::optional<ImVec2> at, std::uint8_t button) {
    if (!at) {
      // Clearing the button keeps an earlier press or release that may still be pending from being
      // sent for this step.
      test.pending_button = launch::pointer_none;
      return;
    }
    test.pending_position = *at;
    test.pending_button = button;
  }
  // A click is a press in one step and a release in a later one, so the interface sees the button
  // held over several frames, as with a real mouse.
  void press(std::optional<ImVec2> at) { pointer(at, launch::pointer_press); }
  void release(std::optional<ImVec2> at) { pointer(at, launch::pointer_release); }
  void screenshot() { context.send_viewport_command(toolkit::TakeScreenshot{}); }
  void close() { context.send_viewport_command(toolkit::Close{}); }
  void fail(std::string_view text) {
    // The text is written before the close is requested, so the verdict is on disk by the time the
    // window goes.
    write_text(platform::join_path(test.probe_dir, "FAIL.txt"), text);
    close();
  }
  // Text D: the checks without a text of their own.
  void fail_with_state() {
    fail(fmt::format("Stage {} failed: photos {}, history {}, viewer {}, zoom {}", counter, count(), app.undo_depth,
                     app.viewer_open, app.actual_size));
  }
  // The check's actions run only when it holds.
  bool check(bool holds) {
    // The result is handed back so that a step can chain its follow-up, such as an undo or a
    // screenshot, to a check that held.
    if (!holds) fail_with_state();
    return holds;
  }
  // The caller builds the failure text before the call, passing or not, so it describes the state
  // before the step's own actions.
  bool check(bool holds, std::string_view failure) {
    if (!holds) fail(failure);
    return holds;
  }
};

// ---------------------------------------------------------------------------------------------
// Checks shared by several steps

bool all_listed_none_sorted(const Script& s) { return s.count() == s.expected() && s.app.undo_depth == 0; }

// Both batch buttons must empty the list and add exactly one undo step. A single undo then brings
// back all photos, which the next batch click and the later count checks depend on.
void check_batch_icon(Script& s) {
  if (s.check(s.count() == 0 && s.app.undo_depth == 1, fmt::format("Batch icon failed at stage {}", s.counter))) s.undo();
}

// Compares the target photo, found by its id, and returns whether the check held, so that the
// caller can go on with its next input.
bool check_rotation(Script& s, std::uint8_t expected_turns, std::uint64_t expected_undo_depth) {
  const auto failure =
      rotation_failure(s.observed(), s.counter, s.expected(), s.test.target_id, expected_turns, expected_undo_depth);
  if (failure) s.fail(*failure);
  return !failure;
}

bool check_swap(Script& s, bool swapped) {
  // The notice must still be showing when this runs, a step after the release, so the check covers
  // both the setting and how long the notice stays up.
  return s.check(s.app.settings.swapped == swapped && s.app.flash.has_value(),
                 fmt::format("Mouse swap notice failed at stage {}", s.counter));
}

bool current_photo_turned_once(const launch::App& app) {
  // The bounds test comes first because the turn list may be shorter than the current index; a
  // missing entry counts as not turned.
  return app.current_index < app.rotations.size() && app.rotations[app.current_index] == 1;
}

bool space_keeps_in_saved_settings(const SelfTest& test) {
  // Reads the settings back from the probe directory instead of asking the App, so the check holds
  // only if the new binding reached the disk.
  const settings::Settings saved = settings::Settings::load(launch::settings_path(test.probe_dir));
  return shortcuts::action_for_key(saved, Key::space, toolkit::Modifiers{}) == shortcuts::keep;
}

std::optional<ImVec2> grid_centre(const launch::ScreenRect& rect) {
  // Before the grid was ever drawn the rectangle holds no point.
  if (!(rect.min_x <= rect.max_x && rect.min_y <= rect.max_y)) return std::nullopt;
  return ImVec2((rect.min_x + rect.max_x) * 0.5f, (rect.min_y + rect.max_y) * 0.5f);
}

void final_verdict(Script& s) {
  // The closing state must match the start: all photos listed, nothing left to undo and the viewer
  // shut. Anything else goes through the exit report with the same three values.
  if (s.count() == s.expected() && s.app.undo_depth == 0 && !s.app.viewer_open) {
    write_text(platform::join_path(s.test.probe_dir, "PASS.txt"), pass_text);
  } else {
    s.test.write_exit_report(s.app.photos.size(), s.app.undo_depth, s.app.viewer_open);
  }
  s.close();
}

// ---------------------------------------------------------------------------------------------
// The script

void run_step(Script& s, std::uint64_t step) {
  launch::App& app = s.app;
  SelfTest& test = s.test;
  switch (step) {
    case 0:
      // The baseline for the later count checks. It is taken here because drive runs step 0 only
      // after loading has settled.
      test.expected_photos = s.count();
      s.screenshot();
      return;
    case 1: s.queue(Key::up); return;  // keep the current photo
    case 2:
      // The one is added to the count rather than taken from the expected number, since both are
      // unsigned and a subtraction could wrap around below zero.
      if (s.check(s.count() + 1 == s.expected() && app.last_decision.at && !app.last_decision.reject)) s.screenshot();
      return;
    case 3: s.undo(); return;
    case 4:
      if (s.check(all_listed_none_sorted(s))) s.screenshot();
      return;
    case 5: test.batch_click = true; return;  // Ctrl+click on the third tile: rejects it and those before
    case 6:
      // Three photos are gone: the third tile and the two before it. With 10 at the start, 7 must
      // remain.
      if (s.check(s.count() + 3 == s.expected())) s.screenshot();
      return;
    case 7: s.undo(); return;
    case 8:
      if (s.check(all_listed_none_sorted(s))) s.screenshot();
      return;
    case 9: s.queue(Key::enter); return;
    case 10:
      if (s.check(app.viewer_open)) s.screenshot();
      return;
    // Z without Ctrl switches to actual size; with Ctrl, as undo() sends it, the same key undoes.
    case 11: s.queue(Key::z); return;
    case 12:
      if (s.check(app.actual_size)) s.screenshot();
      return;
    case 13: s.queue(Key::r); return;
    case 14:
      if (s.check(current_photo_turned_once(app))) s.screenshot();
      return;
    // Takes the rotation back while the viewer is still open; the Escape of the next step then
    // closes it.
    case 15: s.undo(); return;
    case 16: s.queue(Key::escape); return;
    case 17:
      // Held across a resize and a new UI scale: the click must not land on another photo.
      test.held_press_position = test.tile_two_centre;
      // The id is stored, not the index, because an index would name another photo once the list
      // changes.
      test.target_id = s.third_photo_id();
      s.press(test.held_press_position);
      return;
    case 18:
      s.context.send_viewport_command(toolkit::InnerSize{resized_window});
      s.context.set_zoom_factor(zoomed_interface);
      return;
    // Releases at the position of the press, although the layout has changed underneath since
    // then.
    case 19: s.release(test.held_press_position); return;
    case 20:
      // Two outcomes pass: nothing was sorted, or just the target was. Only the second leaves
      // something to undo, so the undo depends on the depth; an undo in the first case would have
      // nothing of this gesture to take back.
      if (s.check(gesture_holds(s.observed(), s.expected(), test.target_id),
                  "Resize/scale changed the gesture target or caused repeated sorting") &&
          app.undo_depth == 1)
        s.undo();
      return;
    // Tile and button centres used from here on belong to the normal scale, and step 45 expects a
    // factor of exactly 1.
    case 21: s.context.set_zoom_factor(1.0f); return;  // the window keeps its new size
    case 22: s.queue(Key::enter); return;
    case 23: s.press(test.collapse_centre); return;
    case 24: s.release(test.collapse_centre); return;
    case 25:
      // The failure text lists the button's centre as well, because a centre that was not recorded
      // makes the press and release do nothing and leaves the viewer open.
      if (s.check(all_listed_none_sorted(s) && !app.viewer_open,
                  fmt::format("Collapse changed sorting state: photos={}/{}, undo={}, viewer={}, target={}", s.count(),
                              s.expected(), app.undo_depth, app.viewer_open, centre_text(test.collapse_centre)))) {
        s.screenshot();
        s.press(test.editor_button_centre);
      }
      return;
    case 26: s.release(test.editor_button_centre); return;  // the shortcut editor opens
    case 27: s.press(test.keep_binding_centre); return;
    case 28: s.release(test.keep_binding_centre); return;  // capturing a key for keep
    case 29: s.queue(Key::down); return;                   // already reject's: a conflict
    case 30:
      // The shortcut map must still be empty, so the conflicting key was refused and not stored,
      // and the count shows that it did not sort a photo either. Space is then offered to the same
      // capture that is still running.
      if (s.check(app.editor_message.has_value() && app.settings.shortcuts.empty() && s.count() == s.expected(),
                  "Shortcut editor did not reject conflict or sorted while capturing"))
        s.queue(Key::space);
      return;
    case 31:
      // Checks the saved file, the photo count and that capturing has ended, because a capture
      // still running would swallow the keys of the next steps.
      if (s.check(space_keeps_in_saved_settings(test) && s.count() == s.expected() &&
                      app.capturing == shortcuts::no_action,
                  "Remapping was not persisted or changed photos"))
        s.screenshot();
      return;
    case 32: s.queue(Key::escape); return;  // closes the editor
    case 33: s.queue(Key::up); return;      // keep's old key, now unbound
    case 34:
      // The Up key of the step before must have done nothing, and the editor must be closed,
      // before Space is tried as the new keep key.
      if (s.check(s.count() == s.expected() && !app.editor_open, "Old shortcut still active or editor did not close"))
        s.queue(Key::space);
      return;
    case 35:
      // One photo fewer shows that Space now keeps; the undo restores the full count for the batch
      // buttons.
      if (s.check(s.count() + 1 == s.expected(), "New shortcut did not keep photo")) s.undo();
      return;
    case 36: s.press(test.keep_all_centre); return;
    case 37: s.release(test.keep_all_centre); return;
    case 38: check_batch_icon(s); return;
    case 39: s.press(test.reject_all_centre); return;
    case 40: s.release(test.reject_all_centre); return;
    case 41: check_batch_icon(s); return;
    case 42: app.settings.thumbnail_size = largest_thumbnails; return;
    case 43:
      // The empty test guards front(). The width is measured on the laid-out tile, in the window
      // that step 18 made 900 wide.
      if (s.check(!app.layout.tiles.empty() &&
                      app.layout.tiles.front().right - app.layout.tiles.front().left >= wide_first_tile,
                  "Maximum size did not enlarge photos across the window"))
        s.screenshot();
      return;
    case 44:
      // Goes back to the usual size first, so that the next step can read growth above 190 as the
      // effect of the wheel alone.
      app.settings.thumbnail_size = usual_thumbnails;
      test.wheel_target = grid_centre(app.grid_rect);
      return;
    case 45:
      // The size must have grown while the interface scale stayed at 1, which shows that
      // Ctrl+wheel reached the thumbnails and did not zoom the whole interface.
      if (s.check(app.settings.thumbnail_size > usual_thumbnails && s.context.zoom_factor() == 1.0f &&
                      s.count() == s.expected(),
                  "Ctrl+wheel failed or changed UI scale/sorted a photo"))
        app.settings.thumbnail_size = usual_thumbnails;
      return;
    case 46:
      test.target_id = s.third_photo_id();
      // Remembers the turns before the click, so the checks work for a photo that already starts
      // out rotated. Without an entry it counts as 0.
      test.saved_turns = app.rotations.size() > third_photo ? app.rotations[third_photo] : std::uint8_t{0};
      s.press(test.tile_two_rotate_centre);
      return;
    case 47: s.release(test.tile_two_rotate_centre); return;
    case 48:
      // Quarter turns wrap around: from 3 the next click gives (3 + 1) % 4 = 0. The depth of 1
      // shows that the rotation was recorded as one undoable step.
      if (check_rotation(s, static_cast<std::uint8_t>((test.saved_turns + 1) % 4), 1)) {
        s.screenshot();
        s.undo();
      }
      return;
    case 49: return;  // a pause for the undo
    case 50:
      // After the undo the turns must be back at the remembered value and the depth at 0; only
      // then does the swap test start.
      if (check_rotation(s, test.saved_turns, 0)) s.press(test.swap_pictogram_centre);
      return;
    case 51: s.release(test.swap_pictogram_centre); return;  // swapped, with its notice
    case 52:
      if (check_swap(s, true)) {
        s.screenshot();
        s.press(test.swap_pictogram_centre);
      }
      return;
    case 53: s.release(test.swap_pictogram_centre); return;  // swapped back, notice again
    case 54: check_swap(s, false); return;
    // Reached at step 55, after the numbered cases 0 to 54.
    default: final_verdict(s); return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checks

bool gesture_holds(const Observed& observed, std::uint64_t expected_photos, std::optional<std::uint64_t> target_id) {
  const std::uint64_t count = observed.photos.size();
  // More photos than expected count as none gone, which keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t gone = count <= expected_photos ? expected_photos - count : 0;
  if (gone == 1) {
    const bool target_listed =
        target_id && std::ranges::any_of(observed.photos, [&](const catalog::Photo& photo) { return photo.id == *target_id; });
    // With exactly one photo gone it must be the target: if the target is still listed, the click
    // landed on another photo.
    return !target_listed && observed.undo_depth <= 1;
  }
  return gone < 2 && observed.undo_depth < 2;
}

std::optional<std::uint8_t> target_turns(const Observed& observed, std::optional<std::uint64_t> target_id) {
  if (!target_id) return std::nullopt;
  const auto found = std::ranges::find_if(observed.photos, [&](const catalog::Photo& photo) { return photo.id == *target_id; });
  // The turn list runs parallel to the photo list, so the position found in one is the index into
  // the other. It is checked against both lengths before use.
  const auto index = static_cast<std::size_t>(found - observed.photos.begin());
  if (found == observed.photos.end() || index >= observed.rotations.size()) return std::nullopt;
  return observed.rotations[index];
}

std::optional<std::string> rotation_failure(const Observed& observed, std::uint64_t counter,
                                            std::uint64_t expected_photos, std::optional<std::uint64_t> target_id,
                                            std::uint8_t expected_turns, std::uint64_t expected_undo_depth) {
  const std::optional<std::uint8_t> turns = target_turns(observed, target_id);
  const std::uint64_t count = observed.photos.size();
  // An empty optional is unequal to any number, so a target that has vanished fails here even when
  // 0 turns are expected.
  if (turns == expected_turns && count == expected_photos && observed.undo_depth == expected_undo_depth)
    return std::nullopt;
  return fmt::format("Rotate on photo failed at stage {}: turns {}, photos {}/{}, undo {}", counter, turns_text(turns),
                     count, expected_photos, observed.undo_depth);
}

// ---------------------------------------------------------------------------------------------
// The frame step

void drive(launch::App& app, toolkit::Context& context) {
  SelfTest& test = *app.self_test;
  // Screenshots are saved before the time limit and the waiting below, so a picture is not lost in
  // a frame that runs no step.
  for (const toolkit::Event& event : context.input().events) {
    const auto* shot = std::get_if<toolkit::Screenshot>(&event);
    if (shot && shot->image) save_screenshot(test, *shot->image);
  }

  const Clock::time_point now = Clock::now();
  // Tested before the readiness conditions, so a load or command that hangs still ends the run
  // with a report.
  if (now - test.started > time_limit) {
    test.write_exit_report(app.photos.size(), app.undo_depth, app.viewer_open);
    context.send_viewport_command(toolkit::Close{});
    return;
  }

  const std::uint64_t needed = std::min<std::uint64_t>(app.photos.size(), ready_textures);
  // Returns without touching stage_started: time spent loading counts towards the spacing, and the
  // step may run as soon as the App is ready.
  if (app.command_in_flight || app.copy_check_running || app.textures->loaded_count() < needed) return;
  const Clock::duration waited = now - test.stage_started;
  if (waited < step_spacing) {
    // On time to the frame, not to the gallery's next 100 ms poll.
    context.request_redraw_after(step_spacing - waited);
    return;
  }
  // Both fields are updated before the step runs. The spacing is thus measured from start to
  // start, and a screenshot asked for in step 0 arrives with the stage at 1 and becomes
  // screen-1.png.
  test.stage_started = now;
  const std::uint64_t step = test.stage;
  test.stage = step + 1;
  Script script{app, context, test, step + 1};
  run_step(script, step);
}

}  // namespace self_test
