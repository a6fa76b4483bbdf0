// Capture times of JPEGs without an EXIF block (exports, stripped copies), whose scan
// runs through the whole file to its end marker, against a plain read of the same
// files' bytes, in one run. The files are real photos at camera and export sizes made
// at start with libjpeg-turbo, which writes no EXIF block. Goal: less than twice the
// read. Camera files, whose EXIF block comes first, are timed beside them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/exif.h"
#include "bench/photo_fixtures.h"
#include "bench/ratio_reporter.h"
#include "platform/files.h"
#include "tests/support/samples.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int camera_file_count = 32;

struct Files {
  testing_support::TempFolder folder;
  std::vector<std::string> exports;
  std::vector<std::string> camera;

  Files() {
    const bench_photos::PhotoSize sizes[] = {{6000, 4000, 92}, {6000, 4000, 85}, {5472, 3648, 90}, {4000, 3000, 90},
                                             {3024, 4032, 88}, {2000, 1333, 92}, {2000, 1333, 80}, {1333, 2000, 90}};
    for (const auto& size : sizes) {
      exports.push_back(folder / fmt::format("export_{}.jpg", exports.size()));
      bench_photos::write_jpeg(exports.back(), bench_photos::picture_of(size.width, size.height), size.quality);
    }
    const std::string sources[] = {testing_support::sample_file("sony-alpha-6000.jpg"),
                                   testing_support::sample_file("panoramic.jpg")};
    for (int i = 0; i < camera_file_count; ++i) {
      camera.push_back(folder / fmt::format("DSC_{:04}.jpg", i));
      std::filesystem::create_hard_link(sources[i % 2], camera.back());
    }
  }
};

Files& files() {
  static Files instance;
  return instance;
}

void exports_capture_times(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& path : files().exports) {
      if (exif::capture_time(path)) state.SkipWithError("an export has a capture time");
    }
  }
}

// Every byte of each file in large pieces, as a copy would read it.
void exports_plain_read(benchmark::State& state) {
  std::vector<std::byte> piece(1 << 20);
  for (auto _ : state) {
    for (const std::string& path : files().exports) {
      auto file = platform::ReadFile::open(path);
      if (!file) {
        state.SkipWithError("an export cannot be opened");
        continue;
      }
      for (;;) {
        const auto count = file->read(piece);
        if (!count || *count == 0) break;
        benchmark::DoNotOptimize(piece.data());
      }
    }
  }
}

void camera_capture_times(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& path : files().camera) {
      if (!exif::capture_time(path)) state.SkipWithError("a camera file has no capture time");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("exports_capture_times", exports_capture_times)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exports_plain_read", exports_plain_read)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("camera_capture_times", camera_capture_times)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  std::uintmax_t bytes = 0;
  for (const std::string& path : files().exports) bytes += std::filesystem::file_size(path);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double exports = static_cast<double>(files().exports.size());
  std::printf("JPEGs without EXIF: %zu files, %.1f MB each on average\n", files().exports.size(),
              static_cast<double>(bytes) / exports / 1e6);
  for (const char* name : {"exports_capture_times", "exports_plain_read"}) {
    const double seconds = reporter.seconds(name);
    if (seconds > 0) std::printf("%s: %.2f ms per file\n", name, seconds * 1e3 / exports);
  }
  if (const double seconds = reporter.seconds("camera_capture_times"); seconds > 0)
    std::printf("camera_capture_times: %.1f us per file\n", seconds * 1e6 / camera_file_count);
  reporter.print_ratio("capture times without EXIF / plain read", "exports_capture_times", "exports_plain_read", 2.0);
  benchmark::Shutdown();
  return 0;
}
