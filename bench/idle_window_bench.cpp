// An idle window: the real App in a real window (run under Xvfb) with a folder of photos open,
// once every picture on screen has loaded, left alone for a while. Prints the process's CPU time
// over that while as a share of one core. Goal: under 2% of a core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bench/window_run.h"
#include "ui/app.h"
#include "ui/launch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Loading counts as done once nothing is in flight and nothing was uploaded for this long.
constexpr auto quiet_before_measuring = 2s;
constexpr auto loading_limit = 120s;

// Wraps the App without adding frames of its own: the App's own 100 ms request drives the loop.
class IdleWindowApp : public toolkit::App {
 public:
  IdleWindowApp(std::unique_ptr<launch::App> app, double seconds) : app_(std::move(app)), seconds_(seconds) {}
  void raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) override { app_->raw_input_hook(context, input); }
  void logic(toolkit::Context& context) override { app_->logic(context); }
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override {
    app_->update(context, frame);
    const auto now = Clock::now();
    if (!measuring_since_) {
      wait_for_loading(now);
      return;
    }
    const double elapsed = std::chrono::duration<double>(now - *measuring_since_).count();
    if (elapsed < seconds_) return;
    const double cpu = bench::process_cpu_seconds() - cpu_at_start_;
    std::printf("idle window with %zu photos: %.3f s of CPU over %.3f s (%zu textures): %.2f%% of one core "
                "(goal: under 2%%) %s\n",
                app_->photos.size(), cpu, elapsed, app_->textures->texture_count(), 100.0 * cpu / elapsed,
                cpu / elapsed < 0.02 ? "met" : "NOT MET");
    context.send_viewport_command(toolkit::Close{});
    measuring_since_ = Clock::time_point::max();  // report once
  }
  void on_exit() override { app_->on_exit(); }
  ImVec4 clear_color() const override { return app_->clear_color(); }

 private:
  void wait_for_loading(Clock::time_point now) {
    if (!started_) started_ = now;
    const textures::TextureCache& cache = *app_->textures;
    const bool busy = !app_->capture_times_final || cache.loaded_count() == 0 || cache.in_flight_count() > 0 ||
                      cache.loaded_count() != last_loaded_;
    last_loaded_ = cache.loaded_count();
    if (busy) quiet_since_ = now;
    const bool timed_out = now - *started_ > loading_limit;
    if (now - quiet_since_ < quiet_before_measuring && !timed_out) return;
    std::printf("idle window: loading %s after %.1f s, %llu uploads\n", timed_out ? "still going" : "done",
                std::chrono::duration<double>(now - *started_).count(),
                static_cast<unsigned long long>(cache.loaded_count()));
    measuring_since_ = now;
    cpu_at_start_ = bench::process_cpu_seconds();
  }

  std::unique_ptr<launch::App> app_;
  double seconds_;
  std::optional<Clock::time_point> started_;
  Clock::time_point quiet_since_;
  std::uint64_t last_loaded_ = 0;
  std::optional<Clock::time_point> measuring_since_;
  double cpu_at_start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20.0;
  if (argc == 5 && std::string_view(argv[3]) == "--seconds") seconds = std::atof(argv[4]);
  if ((argc != 3 && argc != 5) || !(seconds > 0.0)) {
    std::fprintf(stderr, "usage: idle_window_bench <folder of photos> <empty application folder> [--seconds N]\n");
    return 2;
  }
  const std::string folder = argv[1];
  return bench::run_in_window(argv[2], [&](toolkit::CreationContext& creation) -> std::unique_ptr<toolkit::App> {
    auto app = std::make_unique<launch::App>(creation.context, folder, std::nullopt, false);
    return std::make_unique<IdleWindowApp>(std::move(app), seconds);
  });
}
