// An undo through the engine thread in a folder of 20,000 camera photos, every fifth with its
// RAW twin, timed from the command to its snapshot, against a listing of the same folder that
// reads each file's metadata (readdir and a stat of every file), in one run. Goal: at most 5
// times the listing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/decode.h"
#include "app/exif.h"
#include "app/workers.h"
#include "bench/ratio_reporter.h"
#include "platform/files.h"
#include "tests/support/samples.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int photo_count = 20'000;
constexpr int raw_every = 5;

using Clock = std::chrono::steady_clock;

std::string read_bytes(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  auto bytes = file->read_to_end();
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return std::move(*bytes);
}

// Writes the first `head` bytes of `bytes` and leaves the rest of their size a hole.
void write_head(const std::string& path, const std::string& bytes, std::size_t head) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool written = ::write(fd, bytes.data(), head) == static_cast<ssize_t>(head) &&
                       ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

// The shortest head of the camera file, in pages, whose capture time and aspect are the whole
// file's: all that the capture-time step reads of it.
std::size_t head_read(const std::string& source, const std::string& bytes, const std::string& trial) {
  const auto time = exif::capture_time(source);
  const auto aspect = decode::probe_size(source);
  if (!time) throw std::runtime_error("no capture time in " + source);
  for (std::size_t head = 4096; head < bytes.size(); head += 4096) {
    write_head(trial, bytes, head);
    const bool same = exif::capture_time(trial) == time && decode::probe_size(trial) == aspect;
    std::filesystem::remove(trial);
    if (same) return head;
  }
  return bytes.size();
}

// Camera JPEGs DSC_00000.JPG... with a CR2 beside every fifth, each a file of its own at the
// camera file's size: the camera's bytes as far as a listing reads them, the image data a hole,
// so that the folder is made in seconds on a few hundred megabytes.
struct CameraFolder {
  testing_support::TempFolder folder;
  std::size_t files = 0;
  std::size_t written = 0;  // bytes, the holes left out

  CameraFolder() {
    struct Camera {
      std::string bytes;
      std::size_t head;
    };
    const auto camera = [&](const char* name) {
      const std::string source = testing_support::sample_file(name);
      std::string bytes = read_bytes(source);
      const std::size_t head = head_read(source, bytes, folder / "trial");
      return Camera{std::move(bytes), head};
    };
    const Camera jpeg = camera("sony-alpha-6000.jpg");
    const Camera raw = camera("IMG_5952.CR2");
    for (int i = 0; i < photo_count; ++i) {
      const std::string stem = folder / fmt::format("DSC_{:05}", i);
      write_head(stem + ".JPG", jpeg.bytes, jpeg.head);
      ++files;
      written += jpeg.head;
      if (i % raw_every == raw_every - 1) {
        write_head(stem + ".CR2", raw.bytes, raw.head);
        ++files;
        written += raw.head;
      }
    }
  }
};

const CameraFolder& camera_folder() {
  static const CameraFolder instance;
  return instance;
}

void ListingWithMetadata(benchmark::State& state) {
  const std::string& path = camera_folder().folder.path();
  for (auto _ : state) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) {
      state.SkipWithError("cannot open the folder");
      break;
    }
    std::size_t files = 0;
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      struct stat info {};
      if (::fstatat(::dirfd(folder), entry->d_name, &info, 0) == 0) ++files;
      benchmark::DoNotOptimize(info.st_mtim);
    }
    ::closedir(folder);
    if (files != camera_folder().files) state.SkipWithError("a file is missing");
  }
}

std::optional<engine::EngineSnapshot> next_snapshot(workers::LibraryEnds& library) {
  auto received = library.snapshots.receive_until(Clock::now() + std::chrono::minutes(2));
  if (!received) return std::nullopt;
  return std::move(*received.message);
}

// The photo library on its threads, with the folder open and its capture times merged.
struct OpenLibrary {
  workers::LibraryEnds library;
  std::uint64_t decided = 0;  // the photo each round keeps and undoes

  OpenLibrary() : library(workers::start_workers(std::make_shared<const std::function<void()>>([] {}))) {
    if (library.commands.try_send(engine::OpenFolder{camera_folder().folder.path()}))
      throw std::runtime_error("the engine is gone");
    for (;;) {
      auto snapshot = next_snapshot(library);
      if (!snapshot || snapshot->notice) throw std::runtime_error("the folder did not open");
      if (!snapshot->capture_times_final) continue;
      if (snapshot->photos.size() != photo_count) throw std::runtime_error("not every photo is listed");
      decided = snapshot->photos[photo_count / 2].id;
      return;
    }
  }
};

void UndoToSnapshot(benchmark::State& state) {
  static OpenLibrary open;
  for (auto _ : state) {
    if (open.library.commands.try_send(engine::Decide{{open.decided}, false})) {
      state.SkipWithError("the engine is gone");
      break;
    }
    const auto kept = next_snapshot(open.library);
    if (!kept || kept->notice || kept->photos.size() != photo_count - 1) {
      state.SkipWithError("the keep failed");
      break;
    }
    const auto start = Clock::now();
    if (open.library.commands.try_send(engine::Undo{})) {
      state.SkipWithError("the engine is gone");
      break;
    }
    const auto undone = next_snapshot(open.library);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!undone || undone->notice || undone->photos.size() != photo_count || undone->restored.size() != 1) {
      state.SkipWithError("the undo failed");
      break;
    }
  }
}

BENCHMARK(ListingWithMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(UndoToSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("%d photos, %zu files, %.0f MB of camera bytes\n", photo_count, camera_folder().files,
              static_cast<double>(camera_folder().written) / 1e6);
  RatioReporter reporter("UndoToSnapshot", "ListingWithMetadata");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("undo to its snapshot / listing with metadata", 5.0);
  return 0;
}
