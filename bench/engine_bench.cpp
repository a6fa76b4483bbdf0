// Keep through the engine against a bare loop of rename calls on as many files:
// 1,000 photos kept one command each (each command looks its photo up in the whole
// list) and 10,000 photos kept in one batch. Goals: single commands within 5 times
// and the batch within 3 times the bare renames, per photo. Also reported: opening a
// folder of 1,000 real JPEGs and collecting their capture records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

#include "../tests/support/samples.h"
#include "app/engine.h"

namespace {

namespace fs = std::filesystem;

constexpr int single_count = 1'000;
constexpr int batch_count = 10'000;

// A fresh folder of `count` one-file photos, removed with everything in it.
class PhotoFolder {
 public:
  explicit PhotoFolder(int count) {
    std::string pattern = (fs::temp_directory_path() / "quillmar-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    for (int i = 0; i < count; ++i) std::ofstream(name(i)) << i;
  }
  ~PhotoFolder() { fs::remove_all(path_); }
  std::string name(int i) const { return path_ + "/IMG_" + std::to_string(i) + ".jpg"; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<engine::CaptureRecord> no_records(const std::vector<engine::Photo>&) { return {}; }

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void bare_renames(benchmark::State& state, int count) {
  for (auto _ : state) {
    PhotoFolder folder(count);
    const std::string keep = folder.path() + "/keep";
    const auto start = Clock::now();
    ::mkdir(keep.c_str(), 0777);
    for (int i = 0; i < count; ++i) {
      const std::string source = folder.name(i);
      const std::string destination = keep + source.substr(folder.path().size());
      if (std::rename(source.c_str(), destination.c_str()) != 0) state.SkipWithError("rename failed");
    }
    state.SetIterationTime(seconds_since(start));
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BareRenames1000(benchmark::State& state) { bare_renames(state, single_count); }
void BareRenames10000(benchmark::State& state) { bare_renames(state, batch_count); }

void KeepOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    PhotoFolder folder(single_count);
    engine::Engine engine(no_records);
    if (!engine.open_folder(folder.path())) state.SkipWithError("open failed");
    std::vector<std::uint64_t> ids;
    for (const auto& photo : engine.photos) ids.push_back(photo.id);
    const auto start = Clock::now();
    for (const auto id : ids)
      if (!engine.decide({id}, false)) state.SkipWithError("keep failed");
    state.SetIterationTime(seconds_since(start));
  }
  state.SetItemsProcessed(state.iterations() * single_count);
}

void KeepBatch(benchmark::State& state) {
  for (auto _ : state) {
    PhotoFolder folder(batch_count);
    engine::Engine engine(no_records);
    if (!engine.open_folder(folder.path())) state.SkipWithError("open failed");
    std::vector<std::uint64_t> ids;
    for (const auto& photo : engine.photos) ids.push_back(photo.id);
    const auto start = Clock::now();
    if (!engine.decide(ids, false)) state.SkipWithError("keep failed");
    state.SetIterationTime(seconds_since(start));
  }
  state.SetItemsProcessed(state.iterations() * batch_count);
}

// Real camera and sample JPEGs, copied round-robin.
void OpenAndCollect1000Jpegs(benchmark::State& state) {
  const char* samples[] = {"sony-alpha-6000.jpg", "f1-exif.jpg", "f6-exif.jpg", "sample.jpg", "panoramic.jpg"};
  PhotoFolder folder(0);
  for (int i = 0; i < single_count; ++i)
    fs::copy_file(testing_support::sample_file(samples[i % std::size(samples)]), folder.name(i));
  for (auto _ : state) {
    engine::Engine engine(engine::collect_capture_records);
    if (!engine.open_folder(folder.path())) state.SkipWithError("open failed");
    auto records = engine::collect_capture_records(engine.photos);
    engine.apply_capture_times(std::move(records));
    benchmark::DoNotOptimize(engine.photos.data());
  }
  state.SetItemsProcessed(state.iterations() * single_count);
}

BENCHMARK(BareRenames1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(KeepOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BareRenames10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(KeepBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenAndCollect1000Jpegs)->Unit(benchmark::kMillisecond);

std::map<std::string, double> mean_ns;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) mean_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratio(const char* what, const std::string& measured, const std::string& reference, double goal) {
  const auto m = mean_ns.find(measured), r = mean_ns.find(reference);
  if (m == mean_ns.end() || r == mean_ns.end() || r->second <= 0) return;
  const double ratio = m->second / r->second;
  std::printf("%s / bare renames: %.2f (goal: at most %.2f) %s\n", what, ratio, goal, ratio <= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Both sides handle the same number of files, so the time ratio is the per-photo ratio.
  print_ratio("keep one by one", "KeepOneByOne/iterations:5/manual_time", "BareRenames1000/iterations:5/manual_time", 5.0);
  print_ratio("batch keep", "KeepBatch/iterations:3/manual_time", "BareRenames10000/iterations:3/manual_time", 3.0);
  return 0;
}
