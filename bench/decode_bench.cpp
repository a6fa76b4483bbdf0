// Grid thumbnails (256) against vipsthumbnail, like with like, in one run:
// - sixteen photo-sized JPEGs (8 to 24 MP, a third portrait) through four threads that
//   call decode::decode_image as the four texture loaders do, against four vipsthumbnail
//   processes of one thread each, every process given a quarter of the same files;
// - a 12 MP HEIC with a phone's 320-pixel thumbnail item and one without, one file
//   through our decoder on one thread against one vipsthumbnail process on it;
// - the sample CR2 (8 MP, with its camera JPEG) on one thread, and the same CR2 carrying
//   a 20 MP camera JPEG, against a fixed goal.
// The fixtures are made once per run; every ratio is ours / theirs (goal: at most 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/decode.h"
#include "bench/photo_fixtures.h"
#include "bench/ratio_reporter.h"
#include "platform/launching.h"
#include "tests/app/image_fixtures.h"
#include "tests/support/samples.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
constexpr int loader_count = 4;

struct Fixtures {
  testing_support::TempFolder folder;
  std::vector<std::string> photos;
  std::string heic_with_thumbnail, heic_plain, cr2, cr2_20mp;

  Fixtures() {
    photos = bench_photos::make_photos(fs::path(folder.path()) / "photos");
    const pixels::Picture phone = bench_photos::picture_of(4032, 3024);
    const fixtures::Painter paint = [&phone](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = phone.rgba.data() + (std::size_t{y} * phone.width + x) * 4;
      return fixtures::Rgba{p[0], p[1], p[2], 255};
    };
    fixtures::HeicSpec spec;
    spec.preset = "ultrafast";
    heic_plain = folder / "IMG_0001.HEIC";
    fixtures::write_file(heic_plain, fixtures::heic(phone.width, phone.height, paint, spec));
    spec.thumbnail_side = 320;
    heic_with_thumbnail = folder / "IMG_0002.HEIC";
    fixtures::write_file(heic_with_thumbnail, fixtures::heic(phone.width, phone.height, paint, spec));
    cr2 = testing_support::sample_file("IMG_5952.CR2");
    cr2_20mp = folder / "IMG_5952_20MP.CR2";
    write_cr2_with_camera_jpeg(cr2, cr2_20mp, 5472, 3648);
  }

  // The sample CR2 with a camera JPEG of the given sides appended and named by IFD 0's
  // strip tags in place of its own 1728 × 1152 one.
  static void write_cr2_with_camera_jpeg(const std::string& source, const std::string& target, std::uint32_t width,
                                         std::uint32_t height) {
    fixtures::Bytes file = fixtures::read_file(source);
    const std::string jpeg_path = target + ".jpg";
    bench_photos::write_jpeg(jpeg_path, bench_photos::picture_of(width, height), 92);
    const fixtures::Bytes jpeg = fixtures::read_file(jpeg_path);
    fs::remove(jpeg_path);
    const auto offset = static_cast<std::uint32_t>(file.size());
    fixtures::set_first_ifd_values(file, {{256, width}, {257, height}, {273, offset},
                                          {279, static_cast<std::uint32_t>(jpeg.size())}});
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    fixtures::write_file(target, file);
  }
};

Fixtures& made() {
  static Fixtures fixtures;
  return fixtures;
}

void four_loaders(benchmark::State& state) {
  const auto& photos = made().photos;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> loaders;
    for (int i = 0; i < loader_count; ++i) {
      loaders.emplace_back([&] {
        for (std::size_t k; (k = next++) < photos.size();) {
          auto image = decode::decode_image(photos[k], decode::DecodeMode::Thumbnail, 256);
          if (!image) failed = true;
          benchmark::DoNotOptimize(image);
        }
      });
    }
    for (auto& loader : loaders) loader.join();
    if (failed) state.SkipWithError("a thumbnail failed");
  }
  state.counters["thumbnails/s"] =
      benchmark::Counter(static_cast<double>(photos.size() * state.iterations()), benchmark::Counter::kIsRate);
}

// vipsthumbnail writes its own uncompressed format, its cheapest output.
bool run_vipsthumbnail(const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> command = {"vipsthumbnail", "-s", "256", "-o", out + "/%s.v"};
  command.insert(command.end(), files.begin(), files.end());
  auto finished = platform::run_and_capture(command);
  return finished && finished->exit_status == 0;
}

void four_vipsthumbnails(benchmark::State& state) {
  const auto& photos = made().photos;
  const std::string out = made().folder / "vips";
  fs::create_directories(out);
  std::vector<std::vector<std::string>> quarters(loader_count);
  for (std::size_t k = 0; k < photos.size(); ++k) quarters[k % loader_count].push_back(photos[k]);
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> processes;
    for (const auto& quarter : quarters) {
      processes.emplace_back([&] {
        if (!run_vipsthumbnail(quarter, out)) failed = true;
      });
    }
    for (auto& process : processes) process.join();
    if (failed) state.SkipWithError("vipsthumbnail failed (libvips-tools)");
  }
  state.counters["thumbnails/s"] =
      benchmark::Counter(static_cast<double>(photos.size() * state.iterations()), benchmark::Counter::kIsRate);
}

void one_thumbnail(benchmark::State& state, std::string Fixtures::*file) {
  const std::string& path = made().*file;
  for (auto _ : state) {
    auto image = decode::decode_image(path, decode::DecodeMode::Thumbnail, 256);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void one_vipsthumbnail(benchmark::State& state, std::string Fixtures::*file) {
  const std::string& path = made().*file;
  const std::string out = made().folder / "vips";
  fs::create_directories(out);
  for (auto _ : state) {
    if (!run_vipsthumbnail({path}, out)) state.SkipWithError("vipsthumbnail failed (libvips-tools)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One thread per vipsthumbnail process, as each of our loaders is one thread.
  ::setenv("VIPS_CONCURRENCY", "1", 1);
  benchmark::RegisterBenchmark("thumbnails_256/4_loaders", four_loaders)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thumbnails_256/4_vipsthumbnails", four_vipsthumbnails)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  const std::pair<const char*, std::string Fixtures::*> heics[] = {
      {"heic_12mp_thumbnail_item", &Fixtures::heic_with_thumbnail}, {"heic_12mp_plain", &Fixtures::heic_plain}};
  for (const auto& [name, file] : heics) {
    benchmark::RegisterBenchmark(fmt::format("thumbnail_256/{}", name).c_str(), one_thumbnail, file)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("vipsthumbnail_256/{}", name).c_str(), one_vipsthumbnail, file)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("thumbnail_256/cr2_8mp", one_thumbnail, &Fixtures::cr2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("thumbnail_256/cr2_20mp_camera_jpeg", one_thumbnail, &Fixtures::cr2_20mp)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("thumbnails_256/4_loaders/real_time");
  const double theirs = reporter.seconds("thumbnails_256/4_vipsthumbnails/real_time");
  const double count = static_cast<double>(made().photos.size());
  if (ours > 0 && theirs > 0) {
    std::printf("thumbnails per second, 4 loaders: %.1f, 4 vipsthumbnail processes: %.1f\n", count / ours,
                count / theirs);
  }
  reporter.print_ratio("4 loaders / 4 vipsthumbnails", "thumbnails_256/4_loaders/real_time",
                       "thumbnails_256/4_vipsthumbnails/real_time", 1.0);
  for (const auto& [name, file] : heics) {
    reporter.print_ratio(fmt::format("{} / vipsthumbnail", name).c_str(), fmt::format("thumbnail_256/{}", name),
                         fmt::format("vipsthumbnail_256/{}/real_time", name), 1.0);
  }
  reporter.print_time("cr2 8 MP thumbnail, one core", "thumbnail_256/cr2_8mp", 150);
  reporter.print_time("cr2 with a 20 MP camera JPEG, one core", "thumbnail_256/cr2_20mp_camera_jpeg", 150);
  benchmark::Shutdown();
  return 0;
}
