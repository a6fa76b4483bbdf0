// Exact-copy detection against jdupes on the same folder of photo-sized files: 200
// camera JPEGs of 2.5 to 9 MB (every size its own), 20 of them imported twice under
// another name, and 8 uncompressed RAW files of one camera, all of 24 MB but each its
// own picture. jdupes runs at its fastest setting (-Q: trust its hashes, no byte
// comparison; we still compare). Goal: no slower than jdupes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>

#include "app/catalog.h"
#include "app/duplicates.h"
#include "bench/ratio_reporter.h"
#include "platform/launching.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int jpeg_count = 200, copy_count = 20, raw_count = 8;
constexpr std::size_t raw_size = 24 << 20;

class CopyFolder {
 public:
  CopyFolder() {
    std::mt19937_64 random(42);
    // Every file is a different turn of one random block, so files differ throughout,
    // as photos do, without generating a gigabyte of random numbers.
    std::vector<char> block(32 << 20);
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(block.data() + i, &value, 8);
    }
    auto write = [&](const std::string& name, std::size_t size, std::size_t turn) {
      std::ofstream out(folder_ / name, std::ios::binary);
      for (std::size_t written = 0; written < size;) {
        const std::size_t at = (turn + written) % block.size();
        const std::size_t piece = std::min(size - written, block.size() - at);
        out.write(block.data() + at, static_cast<std::streamsize>(piece));
        written += piece;
      }
    };
    std::uniform_int_distribution<std::size_t> jpeg_size(2'500'000, 9'000'000), turn(0, block.size() - 1);
    std::vector<std::size_t> sizes;
    for (int i = 1; i <= jpeg_count; ++i) {
      std::size_t size = jpeg_size(random);
      while (std::find(sizes.begin(), sizes.end(), size) != sizes.end()) ++size;
      sizes.push_back(size);
      const std::size_t where = turn(random);
      write(fmt::format("IMG_{:04}.JPG", i), size, where);
      if (i <= copy_count) write(fmt::format("IMG_{:04} (1).JPG", i), size, where);
    }
    for (int i = 1; i <= raw_count; ++i) write(fmt::format("DSC_{:04}.NEF", i), raw_size, turn(random));
    photos_ = catalog::scan_folder(folder_.path()).value();
  }
  const std::string& path() const { return folder_.path(); }
  const std::vector<catalog::Photo>& photos() const { return photos_; }

 private:
  testing_support::TempFolder folder_;
  std::vector<catalog::Photo> photos_;
};

const CopyFolder& folder() {
  static CopyFolder instance;
  return instance;
}

void FindExactCopies(benchmark::State& state) {
  for (auto _ : state) {
    auto copies = duplicates::find_exact_copies(folder().photos());
    if (!copies || copies->size() != copy_count) state.SkipWithError("wrong number of copies");
    benchmark::DoNotOptimize(copies);
  }
}

void Jdupes(benchmark::State& state) {
  for (auto _ : state) {
    auto finished = platform::run_and_capture({"jdupes", "-q", "-Q", folder().path()});
    if (!finished || finished->exit_status != 0) state.SkipWithError("jdupes failed");
    // One line per file of every set of copies, the sets parted by an empty line.
    if (finished && std::count(finished->output.begin(), finished->output.end(), '\n') != 3 * copy_count) {
      state.SkipWithError("jdupes found other copies");
    }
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
