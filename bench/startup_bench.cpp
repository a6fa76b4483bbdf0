// Start-up: from process start to the first engine snapshot of a 5,000-photo folder
// taken in by the gallery frame, and to the capture-time snapshot, in a real window
// (run under Xvfb). Goal: the first snapshot within 300 ms of process start.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/window_run.h"
#include "ui/app.h"
#include "ui/launch.h"

namespace {

// Seconds since this process started, from the kernel's own start time.
double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  // Field 22 (start time in clock ticks since boot) comes after the name in parentheses.
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started;
}

// The real App inside a real window; watches what the gallery frame has taken in.
class TimedApp : public toolkit::App {
 public:
  explicit TimedApp(std::unique_ptr<launch::App> app) : app_(std::move(app)) {}
  void raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) override { app_->raw_input_hook(context, input); }
  void logic(toolkit::Context& context) override { app_->logic(context); }
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override {
    app_->update(context, frame);
    if (!first_ && !app_->photos.empty()) first_ = seconds_since_process_start();
    if (first_ && !final_ && app_->capture_times_final) final_ = seconds_since_process_start();
    if (final_ || seconds_since_process_start() > 60) {
      context.send_viewport_command(toolkit::Close{});
      return;
    }
    context.request_redraw();
  }
  void on_exit() override {
    if (!first_ || !final_) {
      std::printf("start-up: the folder's snapshots did not arrive within 60 s\n");
      return;
    }
    std::printf("start-up: first snapshot %.1f ms after process start (goal: 300 ms) %s; capture-time snapshot %.1f ms\n",
                *first_ * 1000, *first_ <= 0.3 ? "met" : "NOT MET", *final_ * 1000);
  }
  ImVec4 clear_color() const override { return app_->clear_color(); }

 private:
  std::unique_ptr<launch::App> app_;
  std::optional<double> first_, final_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: startup_bench <folder of photos> <empty application folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  return bench::run_in_window(argv[2], [&](toolkit::CreationContext& creation) -> std::unique_ptr<toolkit::App> {
    const double window_ready = seconds_since_process_start();
    auto app = std::make_unique<launch::App>(creation.context, folder, std::nullopt, false);
    std::printf("start-up: window ready %.1f ms, application object built %.1f ms after process start\n", window_ready * 1000, seconds_since_process_start() * 1000);
    return std::make_unique<TimedApp>(std::move(app));
  });
}
