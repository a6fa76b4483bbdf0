// The GUI host's costs in a real window (run under Xvfb):
//   idle: process CPU time over 10 s with only 100 ms redraw requests (goal: < 2% of a core);
//   drawing 60 textured 256x256 quads in a 1240x820 window: CPU and wall time per frame.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/window_run.h"
#include "toolkit/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::process_cpu_seconds;

// Idles with a redraw every 100 ms, then closes.
class IdleApp : public toolkit::App {
 public:
  explicit IdleApp(double seconds) : seconds_(seconds) {}
  void update(toolkit::Context& context, const toolkit::FrameInfo&) override {
    const auto now = Clock::now();
    if (!started_) {
      started_ = now;
      cpu_at_start_ = process_cpu_seconds();
    }
    ImGui::Begin("idle");
    ImGui::TextUnformatted("Nothing to do");
    ImGui::End();
    const double elapsed = std::chrono::duration<double>(now - *started_).count();
    if (elapsed >= seconds_) {
      const double cpu = process_cpu_seconds() - cpu_at_start_;
      std::printf("idle: %.3f s of CPU over %.3f s: %.2f%% of one core (goal: under 2%%) %s\n", cpu, elapsed,
                  100.0 * cpu / elapsed, cpu / elapsed < 0.02 ? "met" : "NOT MET");
      context.send_viewport_command(toolkit::Close{});
      return;
    }
    context.request_redraw_after(std::chrono::milliseconds(100));
  }

 private:
  double seconds_;
  std::optional<Clock::time_point> started_;
  double cpu_at_start_ = 0;
};

// Draws 60 textured quads every frame as fast as it can, then reports.
class QuadsApp : public toolkit::App {
 public:
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override {
    if (textures_.empty()) {
      std::vector<std::uint8_t> rgba(256 * 256 * 4);
      for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 31);
      for (int i = 0; i < 60; ++i) {
        auto texture = context.create_texture("quad", 256, 256, rgba);
        if (!texture) {
          std::printf("quads: %s\n", texture.error().c_str());
          context.send_viewport_command(toolkit::Close{});
          return;
        }
        textures_.push_back(*texture);
      }
    }
    const auto now = Clock::now();
    if (frame.cpu_seconds && frames_ >= warmup) {
      cpu_total_ += *frame.cpu_seconds;
      if (!measuring_since_) measuring_since_ = now;
    }
    ++frames_;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    // A frame that draws what the last one did is not rasterised: the quads move by a pixel.
    const float shift = static_cast<float>(frames_ % 2);
    for (int i = 0; i < 60; ++i) {
      const float x = static_cast<float>((i % 10) * 122) + shift, y = static_cast<float>((i / 10) * 134);
      list->AddImage(textures_[i]->id(), ImVec2(x, y), ImVec2(x + 120, y + 130));
    }
    if (frames_ >= warmup + measured) {
      const double wall = std::chrono::duration<double>(now - *measuring_since_).count() / (measured - 1);
      std::printf("60 quads: %.3f ms CPU per frame, %.3f ms wall per frame\n", 1000.0 * cpu_total_ / measured,
                  1000.0 * wall);
      context.send_viewport_command(toolkit::Close{});
      return;
    }
    context.request_redraw();
  }

 private:
  static constexpr int warmup = 10, measured = 200;
  std::vector<toolkit::TextureHandle> textures_;
  int frames_ = 0;
  double cpu_total_ = 0;
  std::optional<Clock::time_point> measuring_since_;
};

template <class MakeApp>
bool run(const char* title, bool vsync, MakeApp make) {
  toolkit::WindowOptions options;
  options.title = title;
  options.vsync = vsync;
  auto result = toolkit::run_native("QuillmarBench", options,
                                    [&](toolkit::CreationContext&) -> std::unique_ptr<toolkit::App> { return make(); });
  if (!result) std::fprintf(stderr, "%s: %s\n", title, result.error().c_str());
  return result.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  double idle_seconds = 10.0;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--short") idle_seconds = 3.0;
  const bool idle = run("idle", true, [&] { return std::make_unique<IdleApp>(idle_seconds); });
  const bool quads = run("quads", false, [] { return std::make_unique<QuadsApp>(); });
  return idle && quads ? 0 : 1;
}
