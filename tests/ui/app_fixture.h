#pragma once
// The App with a real photo library and real texture loaders under the windowless
// host, its settings and cache in a temporary application folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"
#include "toolkit/null_host.h"
#include "ui/app.h"

namespace app_test {

using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::thread_ids;
using testing_support::threads_started_since;

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

class AppHarness {
 public:
  explicit AppHarness(const std::string& app_data, std::optional<std::string> folder = std::nullopt,
                      std::optional<std::string> probe_dir = std::nullopt, bool benchmark = false,
                      std::optional<std::string> session_mode = std::nullopt)
      : threads_before_(thread_ids()) {
    ::setenv("LOCALAPPDATA", app_data.c_str(), 1);
    host_ = std::make_unique<toolkit::NullHost>(
        toolkit::NullHostOptions{}, [&](toolkit::CreationContext& creation) -> std::unique_ptr<toolkit::App> {
          auto app = std::make_unique<launch::App>(creation.context, folder, probe_dir, benchmark);
          app->start_session_probe(session_mode, probe_dir);
          return app;
        });
  }

  // The App's threads are detached and end on their own once it is gone, but a loader still
  // stores the picture it was making, and the engine finishes its command: both write into the
  // test's folders, which must not be removed before they are done.
  ~AppHarness() {
    host_.reset();
    if (!eventually([&] { return threads_started_since(threads_before_) == 0; }, 20000ms))
      ADD_FAILURE() << threads_started_since(threads_before_) << " threads the App started still run";
  }
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  launch::App& app() { return static_cast<launch::App&>(host_->app()); }
  toolkit::NullHost& host() { return *host_; }
  toolkit::Context& context() { return host_->context(); }
  void frame(toolkit::ScriptedFrame scripted = {}) { host_->run_frame(std::move(scripted)); }
  // Runs frames until the condition holds (the engine answers on its own thread).
  bool frames_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    return eventually([&] {
      frame();
      return condition();
    }, limit);
  }
  // Closes the window: the exit hook, then the App's destruction.
  void close() { host_.reset(); }

 private:
  std::set<pid_t> threads_before_;
  std::unique_ptr<toolkit::NullHost> host_;
};

// Frames until an opening of decodable photos is quiet: its capture times are in and the
// exact-copy check it starts at the first upload has answered. That check's snapshots come on
// their own and each ends the command in flight, so a test that clicks or marks the App busy
// right after opening would race them.
inline bool settle_opening(AppHarness& harness, const std::function<bool()>& condition = [] { return true; },
                           std::chrono::milliseconds limit = 10000ms) {
  launch::App& app = harness.app();
  // Asked for in the frame of the first upload, after that frame took its snapshots.
  if (!harness.frames_until([&] { return app.copy_check_requested; }, limit)) return false;
  app.copy_check_running = true;  // until the engine's answers to the request say otherwise
  return harness.frames_until(
      [&] { return !app.copy_check_running && !app.command_in_flight && app.capture_times_final && condition(); }, limit);
}

// A SelfTest as App::new makes it, writing into `probe_dir`, whose first step is an hour away
// rather than 700 ms, so that a test that runs a few frames sees only what the drawing records
// however slow the frames are.
inline launch::SelfTest& start_self_test(launch::App& app, const std::string& probe_dir) {
  launch::SelfTest& test = app.self_test.emplace();
  test.probe_dir = probe_dir;
  test.started = launch::Clock::now();
  test.stage_started = test.started + 1h;
  return test;
}

// An App under the windowless host with its own application folder.
class AppFixture : public testing::Test {
 protected:
  TempFolder data;
  AppHarness harness{data.path()};
  launch::App& app = harness.app();
};

// The ids of the App's photos, in its order.
inline std::vector<std::uint64_t> ids_of(const launch::App& app) {
  std::vector<std::uint64_t> ids;
  for (const auto& photo : app.photos) ids.push_back(photo.id);
  return ids;
}

// A folder of `count` tiny files that the scan takes for photos.
inline void make_photos(const TempFolder& folder, int count) {
  for (int index = 0; index < count; ++index) folder.write("photo" + std::to_string(index) + ".jpg", "p" + std::to_string(index));
}

}  // namespace app_test
