// Exact-copy detection against jdupes on the same folder: 2,000 photos, 200 of
// them byte-identical copies of others, 400 sharing a size with another photo
// but differing. Goal: no slower than jdupes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/catalog.h"
#include "app/duplicates.h"
#include "bench/ratio_reporter.h"
#include "platform/launching.h"

namespace {

class CopyFolder {
 public:
  CopyFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-copies-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    std::mt19937 random(42);
    auto bytes = [&](std::size_t size) {
      std::string data(size, '\0');
      for (auto& c : data) c = static_cast<char>(random());
      return data;
    };
    int file = 0;
    auto write = [&](const std::string& data) {
      std::ofstream(path_ + "/IMG_" + std::to_string(file++) + ".jpg", std::ios::binary) << data;
    };
    std::size_t size = 24'000;
    for (int i = 0; i < 1'200; ++i) write(bytes(size += 7));  // unique sizes
    for (int i = 0; i < 200; ++i) {                          // an original and its copy
      const std::string data = bytes(size += 7);
      write(data);
      write(data);
    }
    for (int i = 0; i < 200; ++i) {  // two of one size, different bytes
      size += 7;
      write(bytes(size));
      write(bytes(size));
    }
    photos_ = catalog::scan_folder(path_).value();
  }
  ~CopyFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  const std::vector<catalog::Photo>& photos() const { return photos_; }

 private:
  std::string path_;
  std::vector<catalog::Photo> photos_;
};

const CopyFolder& folder() {
  static CopyFolder instance;
  return instance;
}

void FindExactCopies(benchmark::State& state) {
  for (auto _ : state) {
    auto copies = duplicates::find_exact_copies(folder().photos());
    if (!copies || copies->size() != 200) state.SkipWithError("wrong number of copies");
    benchmark::DoNotOptimize(copies);
  }
}

void Jdupes(benchmark::State& state) {
  for (auto _ : state) {
    auto finished = platform::run_and_capture({"jdupes", "-q", folder().path()});
    if (!finished || finished->exit_status != 0) state.SkipWithError("jdupes failed");
    benchmark::DoNotOptimize(finished);
  }
}

BENCHMARK(FindExactCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Jdupes)->Unit(benchmark::kMillisecond)->UseRealTime();  // its work is in a child process

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  folder();
  RatioReporter reporter("FindExactCopies", "Jdupes");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("exact copies / jdupes", 1.0);
  return 0;
}
