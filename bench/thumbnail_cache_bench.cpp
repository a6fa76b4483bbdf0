// A second opening of a folder of 500 real JPEG photos: 256 thumbnails served from the
// disk cache against decoding them, per thumbnail, in one run (goal: a hit costs under a
// tenth of a decode). The folder holds hard links to the real files, each its own path
// and therefore its own entry; the cache is filled as a first opening leaves it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/samples.h"
#include "app/decode.h"
#include "app/thumbnail_cache.h"
#include "bench/ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
constexpr int photo_count = 500;

struct Folder {
  std::vector<std::string> photos;
  std::unique_ptr<thumbnail_cache::ThumbnailCache> cache;
};

Folder& folder() {
  static Folder made = [] {
    const fs::path root = fs::temp_directory_path() / "quillmar-bench-cache";
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    const std::string sources[] = {testing_support::sample_file("sony-alpha-6000.jpg"),
                                   testing_support::sample_file("panoramic.jpg")};
    Folder result;
    result.cache = std::make_unique<thumbnail_cache::ThumbnailCache>((root / "cache/v3").string(),
                                                                     thumbnail_cache::default_capacity);
    fs::create_directories(root / "cache/v3");
    std::map<int, decode::DecodedImage> thumbnails;
    for (int i = 0; i < 2; ++i) thumbnails[i] = *decode::decode_image(sources[i], decode::DecodeMode::Thumbnail, 256);
    for (int i = 0; i < photo_count; ++i) {
      const fs::path link = root / "photos" / fmt::format("IMG_{:04}.jpg", i);
      fs::create_hard_link(sources[i % 2], link);
      result.photos.push_back(link.string());
    }
    // Only once every link is made: a new link changes its file's status-change time,
    // which is part of every entry's key.
    for (int i = 0; i < photo_count; ++i) {
      const std::string entry = *result.cache->entry_path(result.photos[static_cast<std::size_t>(i)], 256);
      (void)thumbnail_cache::write_cache_file(entry, thumbnails[i % 2], entry);
    }
    return result;
  }();
  return made;
}

void cache_hit(benchmark::State& state) {
  Folder& f = folder();
  std::size_t i = 0;
  for (auto _ : state) {
    auto image = f.cache->load_or_decode(f.photos[i++ % f.photos.size()], 256);
    if (!image || !image->reduced) state.SkipWithError("not served");
    benchmark::DoNotOptimize(image);
  }
}

void decode_thumbnail(benchmark::State& state) {
  Folder& f = folder();
  std::size_t i = 0;
  for (auto _ : state) {
    auto image = decode::decode_image(f.photos[i++ % f.photos.size()], decode::DecodeMode::Thumbnail, 256);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("cache_hit_256", cache_hit)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("decode_256", decode_thumbnail)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("cache_hit_256", "decode_256");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("cache hit / decode, per 256 thumbnail", 0.1);
  benchmark::Shutdown();
  return 0;
}
