// The folder scan against a bare readdir loop over the same 50,000-file folder.
// Goal: the scan costs at most 3 times the bare listing.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/catalog.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr int photo_count = 50'000;

// Made once per process, removed at exit.
class PhotoFolder {
 public:
  PhotoFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    // A realistic mix: RAW+JPEG pairs, lone JPEGs, some other kinds and non-photos.
    const char* extensions[] = {"CR2", "JPG", "jpg", "NEF", "png", "txt", "heic", "dng"};
    for (int i = 0; i < photo_count; ++i) {
      const std::string name = "IMG_" + std::to_string(i / 2) + "." + extensions[i % 8];
      std::ofstream(path_ + "/" + name);
    }
  }
  ~PhotoFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const PhotoFolder& folder() {
  static PhotoFolder instance;
  return instance;
}

void BareReaddir(benchmark::State& state) {
  for (auto _ : state) {
    DIR* dir = opendir(folder().path().c_str());
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
      benchmark::DoNotOptimize(entry->d_type);
      ++count;
    }
    closedir(dir);
    benchmark::DoNotOptimize(count);
  }
  state.counters["files"] = photo_count;
}

void ScanFolder(benchmark::State& state) {
  for (auto _ : state) {
    auto photos = catalog::scan_folder(folder().path());
    if (!photos) state.SkipWithError(photos.error().c_str());
    benchmark::DoNotOptimize(photos);
  }
}

BENCHMARK(BareReaddir)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFolder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  folder();
  RatioReporter reporter("ScanFolder", "BareReaddir");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("scan / bare listing", 3.0);
  return 0;
}
