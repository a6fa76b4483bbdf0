#pragma once
// A host without a window or GL, for tests: the same Context, App hooks, event list and ImGui
// frame as run_native, driven frame by frame with scripted input. Textures get fake names; the
// screen has a fixed size and pixels-per-point.
//
// Viewport commands are recorded and mimicked (inner size, outer position, full screen, close);
// TakeScreenshot is recorded only: there is no picture, so a test scripts the Screenshot event.
// Threads: the thread that owns the NullHost is the GUI thread.
#include "toolkit/toolkit.h"

#include <memory>

namespace toolkit {

struct NullHostOptions {
  ImVec2 screen_size{1240.0f, 820.0f};  // points
  float native_pixels_per_point = 1.0f;
};

struct ScriptedFrame {
  std::vector<Event> events;
  std::vector<std::filesystem::path> dropped_files;
  double seconds = 1.0 / 60.0;  // how far the input time advances, > 0
};

class NullHost {
 public:
  // Builds the context and calls `create_app` once; the App must not be null.
  NullHost(NullHostOptions options, AppCreator create_app);
  // Calls the App's on_exit and destroys it.
  ~NullHost();
  NullHost(const NullHost&) = delete;
  NullHost& operator=(const NullHost&) = delete;

  // One whole frame: raw-input hook, ImGui frame with logic and update, Render, then the
  // viewport commands. ImGui::GetDrawData() is valid until the next call.
  void run_frame(ScriptedFrame frame = {});

  Context& context();
  App& app();
  // Every viewport command sent so far, in order.
  const std::vector<ViewportCommand>& commands() const { return commands_; }
  bool close_requested() const { return close_requested_; }
  // Whether the App asked for a frame at once since the last run_frame (and clears the request).
  bool take_redraw_request();
  // Seconds from now until the earliest delayed redraw request; nullopt when there is none.
  std::optional<double> delayed_redraw_seconds() const;

 private:
  std::unique_ptr<HostState> state_;
  std::unique_ptr<App> app_;
  ImVec2 screen_size_;
  ImVec2 position_{0.0f, 0.0f};
  bool fullscreen_ = false;
  bool close_requested_ = false;
  std::vector<ViewportCommand> commands_;
  std::optional<float> last_cpu_seconds_;
};

}  // namespace toolkit
