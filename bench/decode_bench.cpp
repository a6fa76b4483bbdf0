// Grid thumbnails (256) through decode::decode_image against vipsthumbnail on the same
// files, both on one thread, plus the CR2's preview thumbnail and a full 24 MP decode.
// Prints the ratio of our time to vipsthumbnail's per file (goal: at most 1).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string>

#include "../tests/support/samples.h"
#include "app/decode.h"
#include "app/embedded.h"

namespace {

std::string made_jpeg() {
  const auto path = std::filesystem::temp_directory_path() / "quillmar-bench-24mp.jpg";
  if (!std::filesystem::exists(path)) {
    const std::string command = "convert -size 6000x4000 -seed 3 plasma:fractal -quality 90 '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("convert failed");
  }
  return path.string();
}

const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> all = {
      {"made_24mp", made_jpeg()},
      {"sony_24mp", testing_support::sample_file("sony-alpha-6000.jpg")},
  };
  return all;
}

void thumbnail(benchmark::State& state, const std::string& name) {
  const std::string& path = files().at(name);
  for (auto _ : state) {
    auto image = decode::decode_image(path, decode::DecodeMode::Thumbnail, 256);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void vipsthumbnail(benchmark::State& state, const std::string& name) {
  const std::string& path = files().at(name);
  const std::string out = (std::filesystem::temp_directory_path() / "quillmar-bench-vips.png").string();
  const std::string command = "VIPS_CONCURRENCY=1 vipsthumbnail '" + path + "' -s 256 -o '" + out + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("vipsthumbnail failed");
  }
}

void full_decode(benchmark::State& state) {
  const std::string& path = files().at("made_24mp");
  for (auto _ : state) {
    auto image = decode::decode_image(path, decode::DecodeMode::View, 0);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void raw_preview_thumbnail(benchmark::State& state) {
  const std::string path = testing_support::sample_file("IMG_5952.CR2");
  for (auto _ : state) {
    auto image = embedded::decode_embedded_preview(path, decode::DecodeMode::Thumbnail, 256);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

// Keeps every run's time so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const auto& [name, path] : files()) {
      const auto ours = times_.find("thumbnail_256/" + name);
      const auto theirs = times_.find("vipsthumbnail_256/" + name);
      if (ours == times_.end() || theirs == times_.end()) continue;
      fmt::print("ratio thumbnail_256/{} : vipsthumbnail = {:.2f} (goal <= 1)\n", name, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const std::string name : {"made_24mp", "sony_24mp"}) {
    benchmark::RegisterBenchmark(("thumbnail_256/" + name).c_str(), thumbnail, name)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("vipsthumbnail_256/" + name).c_str(), vipsthumbnail, name)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("raw_preview_thumbnail_256/cr2", raw_preview_thumbnail)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("full_decode/made_24mp", full_decode)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
