#pragma once
// The gallery frame: the body of the window's central panel, run once a frame on
// the GUI thread. It takes in what the workers produced (engine snapshots, finished
// texture loads, the folder picker's answer), records the window geometry, runs at
// most one keyboard action, opens a dropped folder, draws the panels and asks for
// the next frame within 100 ms. It keeps no state of its own: all of it is the App's.
#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/engine.h"
#include "app/settings.h"
#include "toolkit/toolkit.h"

namespace launch {
class App;
}

namespace gallery {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds redraw_interval{100};
inline constexpr std::chrono::milliseconds slow_after{300};
inline constexpr std::chrono::milliseconds flash_duration{2500};

// Sets the vertical item spacing to 4 points and runs the gallery frame.
void central_panel_contents(launch::App& app, toolkit::Context& context);
void show_gallery(launch::App& app, toolkit::Context& context);

// The engine's redraw callback: a frame of the window at once. Any thread.
void request_redraw(const toolkit::RedrawRequester& requester);

// One engine snapshot taken over by the App: the selection kept by photo id (held on
// the first photo of a fresh folder, moved to the first photo an undo brought back),
// newest first applied, the resume trigger, and an empty list closing the viewer.
void take_snapshot(launch::App& app, engine::EngineSnapshot snapshot, toolkit::Context& context);

// Records the window's geometry into the settings held in memory: nothing while
// minimized or full screen, only the flag while maximized.
void record_window_geometry(settings::Settings& settings, const toolkit::ViewportInfo& viewport,
                            float pixels_per_point);

// 1 for 0.15 s after a decision, then fading to 0 at 0.70 s.
float decision_glow(float seconds);

// While no folder is open: heading, hint, "Open folder", the mouse legend, the undo
// binding and the footer.
void welcome_panel(launch::App& app, toolkit::Context& context);

// What the notice shows at `now`: a failure (the status text, else the settings file's notice)
// in red with "Dismiss", else a flash younger than 2.5 s in blue, else nothing. The result
// refers into the App and is valid until the App's notices change.
struct ShownNotice {
  const std::string& text;
  ImU32 colour;
  std::optional<std::string>* dismisses;  // what "Dismiss" clears; none for a flash, which has no button
};
std::optional<ShownNotice> shown_notice(launch::App& app, Clock::time_point now);

// The notice at the bottom centre, in its box; nothing when there is none.
void status_notice(launch::App& app, Clock::time_point now);
// The box's body: the text, wrapped within the window, and "Dismiss" beside or below it.
void status_notice_contents(const ShownNotice& notice);

}  // namespace gallery
