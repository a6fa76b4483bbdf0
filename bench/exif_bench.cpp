// Capture time of one JPEG photo with a warm file cache, against exiftool reading
// DateTimeOriginal of the same files in one process. Prints the per-file ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/exif.h"
#include "tests/app/exif_fixtures.h"

namespace {

constexpr int file_count = 20;

struct Photos {
  fixtures::TempFolder folder;
  std::vector<std::string> paths;
  std::string quoted_paths;

  Photos() {
    // A camera-like JPEG: a full EXIF block, then 1 MB of scan data the reader must not touch.
    fixtures::TiffContent fixture;
    fixture.big_endian = true;
    fixture.ifd0 = {fixtures::ascii_entry(271, "Camera maker"), fixtures::ascii_entry(272, "Model 7"),
                 fixtures::numbers_entry(fixtures::tag::orientation, fixtures::type::short_, {6}),
                 fixtures::ascii_entry(fixtures::tag::date_time, "2021:06:05 14:03:09")};
    fixture.exif = {fixtures::raw_entry(37500, fixtures::type::undefined, std::string(30000, 'm')),
                 fixtures::ascii_entry(fixtures::tag::date_time_original, "2021:06:05 14:03:09")};
    fixtures::Bytes photo = fixtures::jpeg_soi();
    fixtures::append(photo, fixtures::jpeg_exif_segment(fixtures::tiff(fixture)));
    fixtures::append(photo, fixtures::jpeg_scan());
    photo.resize(photo.size() + 1'000'000, std::byte{0x5A});
    fixtures::append(photo, fixtures::jpeg_eoi());
    for (int i = 0; i < file_count; ++i) {
      paths.push_back(folder.write("photo" + std::to_string(i) + ".jpg", photo));
      quoted_paths += " '" + paths.back() + "'";
    }
  }
};

Photos& photos() {
  static Photos instance;
  return instance;
}

void capture_time(benchmark::State& state) {
  const auto& paths = photos().paths;
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(exif::capture_time(paths[next]));
    next = (next + 1) % paths.size();
  }
}
BENCHMARK(capture_time);

// One exiftool process over every file; the time is divided by the file count below.
void exiftool_reference(benchmark::State& state) {
  const std::string command = "exiftool -q -s3 -DateTimeOriginal" + photos().quoted_paths + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed (libimage-exiftool-perl)");
  }
}
BENCHMARK(exiftool_reference)->Iterations(3)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("capture_time");
  const double reference = reporter.seconds("exiftool_reference/iterations:3") / file_count;
  if (ours <= 0.0 || reference <= 0.0) {
    std::printf("exif ratio: not measured\n");
    return 1;
  }
  std::printf("exif capture time per file: %.1f us, exiftool %.1f us; exiftool / ours = %.1f (goal: above 1)\n",
              ours * 1e6, reference * 1e6, reference / ours);
  benchmark::Shutdown();
  return 0;
}
