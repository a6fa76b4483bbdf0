// Capture times of 1,002 photo files in one process against exiftool (at its fastest,
// -fast2) and exiv2, each one process over the same files, in one run. The files are
// hard links to three real camera files (a 24 MP Sony JPEG with its maker notes, a
// Canon CR2 and an 8 MB panorama), so every reader meets real EXIF in photo-sized
// files, all in the page cache alike. Goal: per file, no slower than either peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/exif.h"
#include "bench/ratio_reporter.h"
#include "platform/launching.h"
#include "tests/support/samples.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int file_count = 1'002;

struct Photos {
  testing_support::TempFolder folder;
  std::vector<std::string> paths;

  Photos() {
    const std::string sources[] = {testing_support::sample_file("sony-alpha-6000.jpg"),
                                   testing_support::sample_file("IMG_5952.CR2"),
                                   testing_support::sample_file("panoramic.jpg")};
    for (int i = 0; i < file_count; ++i) {
      const std::string& source = sources[i % 3];
      paths.push_back(folder / fmt::format("IMG_{:04}{}", i, std::filesystem::path(source).extension().string()));
      std::filesystem::create_hard_link(source, paths.back());
    }
  }
};

Photos& photos() {
  static Photos instance;
  return instance;
}

void capture_times(benchmark::State& state) {
  for (auto _ : state) {
    int found = 0;
    for (const std::string& path : photos().paths) found += exif::capture_time(path).has_value();
    if (found != file_count) state.SkipWithError("a capture time was not found");
  }
}

// One process over every file; one output line per file that has the time.
void peer(benchmark::State& state, std::vector<std::string> command, const char* package) {
  command.insert(command.end(), photos().paths.begin(), photos().paths.end());
  for (auto _ : state) {
    auto finished = platform::run_and_capture(command);
    if (!finished || finished->exit_status != 0) {
      state.SkipWithError(fmt::format("failed ({})", package).c_str());
      continue;
    }
    if (std::count(finished->output.begin(), finished->output.end(), '\n') != file_count) {
      state.SkipWithError("a capture time was not found");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("capture_times", capture_times)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exiftool", peer,
                               std::vector<std::string>{"exiftool", "-q", "-fast2", "-T", "-DateTimeOriginal"},
                               "libimage-exiftool-perl")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("exiv2", peer,
                               std::vector<std::string>{"exiv2", "-q", "-g", "Exif.Photo.DateTimeOriginal", "-Pv"},
                               "exiv2")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  photos();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"capture_times", "exiftool", "exiv2"}) {
    const double seconds = reporter.seconds(name);
    if (seconds > 0) std::printf("%s: %.1f us per file\n", name, seconds * 1e6 / file_count);
  }
  reporter.print_ratio("capture times / exiftool", "capture_times", "exiftool", 1.0);
  reporter.print_ratio("capture times / exiv2", "capture_times", "exiv2", 1.0);
  benchmark::Shutdown();
  return 0;
}
