// Grid thumbnails of a folder of 500 real JPEG photos through the four texture loaders, from an
// empty disk cache and from a filled one, against vipsthumbnail run as four parallel processes
// on the same files in the same run (goal: at least as many thumbnails per second). The folder
// holds hard links to the real files, each its own path and so its own cache entry.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/samples.h"
#include "toolkit/null_host.h"
#include "ui/textures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int photo_count = 500;

struct IdleApp final : toolkit::App {
  void update(toolkit::Context&, const toolkit::FrameInfo&) override {}
};

// A folder of its own, so that runs side by side never remove each other's files.
const fs::path& root() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quillmar-bench-textures-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a folder in " + fs::temp_directory_path().string());
    return fs::path(pattern);
  }();
  return folder;
}

const std::vector<std::string>& photos() {
  static const std::vector<std::string> made = [] {
    fs::remove_all(root());
    fs::create_directories(root() / "photos");
    const std::string sources[] = {testing_support::sample_file("sony-alpha-6000.jpg"),
                                   testing_support::sample_file("panoramic.jpg")};
    std::vector<std::string> result;
    for (int i = 0; i < photo_count; ++i) {
      const fs::path link = root() / "photos" / fmt::format("IMG_{:04}.jpg", i);
      fs::create_hard_link(sources[i % 2], link);
      result.push_back(link.string());
    }
    return result;
  }();
  return made;
}

// Asks for every thumbnail and takes them in until none is outstanding; false on a failure.
bool load_all(textures::TextureCache& cache, toolkit::Context& context) {
  for (const std::string& photo : photos()) cache.request(photo, textures::thumbnail_size, textures::priority_visible);
  while (cache.in_flight_count() > 0) {
    cache.poll(context);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return cache.loaded_count() == photos().size();
}

// One folder opening with four fresh loaders over the disk cache in `cache_folder`.
bool open_folder_once(const fs::path& cache_folder) {
  toolkit::NullHost host({}, [](toolkit::CreationContext&) { return std::make_unique<IdleApp>(); });
  auto disk_cache = std::make_shared<thumbnail_cache::ThumbnailCache>(cache_folder.string(),
                                                                      thumbnail_cache::default_capacity);
  auto shared = std::make_shared<textures::LoaderShared>();
  auto [sender, receiver] = textures::make_result_channel();
  std::vector<std::thread> loaders;
  for (std::size_t i = 0; i < textures::loader_thread_count; ++i) {
    loaders.emplace_back(textures::loader_worker_main, sender, shared, disk_cache, host.context().redraw_requester());
  }
  sender.release();
  bool loaded = false;
  {
    textures::TextureCache cache(std::move(receiver), shared);
    cache.reset_for_folder();
    loaded = load_all(cache, host.context());
  }
  for (auto& loader : loaders) loader.join();
  return loaded;
}

void loaders_cold(benchmark::State& state) {
  photos();
  const fs::path cache_folder = root() / "cache-cold";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache_folder);
    state.ResumeTiming();
    if (!open_folder_once(cache_folder)) state.SkipWithError("a thumbnail failed");
  }
  state.SetItemsProcessed(state.iterations() * photo_count);
}

void loaders_warm(benchmark::State& state) {
  photos();
  const fs::path cache_folder = root() / "cache-warm";
  fs::remove_all(cache_folder);
  if (!open_folder_once(cache_folder)) state.SkipWithError("a thumbnail failed");
  for (auto _ : state) {
    if (!open_folder_once(cache_folder)) state.SkipWithError("a thumbnail failed");
  }
  state.SetItemsProcessed(state.iterations() * photo_count);
}

// Four vipsthumbnail processes, each given a quarter of the files, started without a shell.
bool run_vipsthumbnail(const fs::path& out) {
  std::vector<pid_t> children;
  const std::string output = (out / "%s.jpg").string();
  for (std::size_t part = 0; part < 4; ++part) {
    std::vector<std::string> args = {"vipsthumbnail", "--size=256", "-o", output};
    for (std::size_t i = part; i < photos().size(); i += 4) args.push_back(photos()[i]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) return false;
    children.push_back(child);
  }
  bool all_done = true;
  for (pid_t child : children) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_done = false;
  }
  return all_done;
}

void vipsthumbnail_four(benchmark::State& state) {
  photos();
  const fs::path out = root() / "vips";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    if (!run_vipsthumbnail(out)) state.SkipWithError("vipsthumbnail failed or is not installed");
  }
  state.SetItemsProcessed(state.iterations() * photo_count);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const auto vips = times_.find("vipsthumbnail_4_processes");
    if (vips == times_.end()) return;
    for (const char* name : {"loaders_cold_cache", "loaders_warm_cache"}) {
      const auto ours = times_.find(name);
      if (ours == times_.end()) continue;
      // Thumbnails per second, ours over vipsthumbnail's.
      fmt::print("ratio {} : vipsthumbnail_4_processes = {:.2f} (goal >= 1)\n", name, vips->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("loaders_cold_cache", loaders_cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("loaders_warm_cache", loaders_warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("vipsthumbnail_4_processes", vipsthumbnail_four)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  fs::remove_all(root());
  return 0;
}
