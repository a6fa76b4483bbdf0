// Capture records of real camera and sample files: the EXIF time of the first file,
// else its last-write time, the displayed aspect of the representative file and the
// version of each file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/catalog.h"
#include "app/engine.h"
#include "tests/app/engine_fixture.h"
#include "tests/support/samples.h"

namespace engine_test {
namespace {

using testing_support::sample_file;

engine::Photo photo_of(const TempFolder& folder, std::vector<std::string> names) {
  engine::Photo photo;
  for (const auto& name : names) photo.files.push_back(folder / name);
  return photo;
}

TEST(CaptureRecords, FromRealFiles) {
  TempFolder folder;
  fs::copy_file(sample_file("sony-alpha-6000.jpg"), folder / "DSC.jpg");
  fs::copy_file(sample_file("f6-exif.jpg"), folder / "turned.jpg");  // 80 x 40, turned a quarter
  fs::copy_file(sample_file("sample.jpg"), folder / "plain.jpg");    // 23 x 42, no EXIF time
  fs::copy_file(sample_file("IMG_5952.CR2"), folder / "IMG_5952.CR2");
  fs::copy_file(sample_file("f1-exif.jpg"), folder / "IMG_5952.JPG");  // 40 x 80
  // The first file decides the time even when a later one has EXIF data.
  folder.write("IMG_1.CR2", "no camera file");
  fs::copy_file(sample_file("sony-alpha-6000.jpg"), folder / "IMG_1.JPG");
  folder.write("broken.jpg", "not a picture");
  for (const char* name : {"plain.jpg", "IMG_1.CR2"}) set_write_time(folder / name, 1'577'836'800);
  fs::last_write_time(folder / "broken.jpg",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                          std::chrono::milliseconds(1'500))));
  folder.write("old.png", "old");
  set_write_time(folder / "old.png", -86'400);

  struct Case {
    std::vector<std::string> files;
    std::optional<std::int64_t> exif_time;
    std::int64_t sort_time;
    float aspect;
  };
  const Case cases[] = {
      {{"DSC.jpg"}, 1'397'853'233, 1'397'853'233, 1.5f},
      {{"turned.jpg"}, 1'352'007'752, 1'352'007'752, 0.5f},  // DateTime, as there is no DateTimeOriginal
      {{"plain.jpg"}, std::nullopt, 1'577'836'800, 23.0f / 42.0f},
      {{"IMG_5952.CR2", "IMG_5952.JPG"}, 1'248'181'400, 1'248'181'400, 0.5f},
      {{"IMG_1.CR2", "IMG_1.JPG"}, std::nullopt, 1'577'836'800, 1.5f},
      {{"broken.jpg"}, std::nullopt, 1, 1.5f},
      {{"old.png"}, std::nullopt, 0, 1.5f},
      {{"missing.jpg"}, std::nullopt, 0, 1.5f},
  };
  std::vector<engine::Photo> photos;
  for (const auto& c : cases) photos.push_back(photo_of(folder, c.files));
  photos.insert(photos.begin() + 1, engine::Photo{});  // a photo without files gets no record

  const auto records = engine::collect_capture_records(photos);
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].files.front());
    EXPECT_EQ(records[i].path, folder / cases[i].files.front());
    EXPECT_EQ(records[i].exif_time, cases[i].exif_time);
    EXPECT_EQ(records[i].sort_time, cases[i].sort_time);
    EXPECT_FLOAT_EQ(records[i].aspect, cases[i].aspect);
  }
}

// A last-write time in the year 30828 or later has no signed FILETIME: it sorts as no time.
TEST(CaptureRecords, FileTimeBeyondTheSignedFiletimeSortsAsNoTime) {
  TempFolder folder;
  const std::string path = folder.write("future.png", "no picture");
  constexpr std::int64_t seconds = 910'692'730'086;  // its FILETIME has the top bit set
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  if (info.st_mtim.tv_sec != seconds) {
    GTEST_SKIP() << "the temp folder's file system cannot hold a last-write time in the year 30828 (set TMPDIR "
                    "to a tmpfs folder)";
  }
  const auto records = engine::collect_capture_records({photo_of(folder, {"future.png"})});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sort_time, 0);
}

// Each file's version comes with the record and go into the engine's photo, where
// the picture of a file is told from the picture of other bytes under its name.
TEST(CaptureRecords, CarryTheVersionOfEachFileIntoThePhoto) {
  TempFolder folder;
  folder.write("IMG_1.CR2", "raw bytes");
  folder.write("IMG_1.JPG", "jpeg");
  set_write_time(folder / "IMG_1.CR2", 1'600'000'000);
  set_write_time(folder / "IMG_1.JPG", 1'600'000'060);
  const auto version_by_stat = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return catalog::FileVersion{static_cast<std::uint64_t>(info.st_size),
                                {info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)},
                                {info.st_ctim.tv_sec, static_cast<std::uint32_t>(info.st_ctim.tv_nsec)}};
  };
  const catalog::FileVersion raw = version_by_stat(folder / "IMG_1.CR2"), jpeg = version_by_stat(folder / "IMG_1.JPG");
  EXPECT_EQ(raw.bytes, 9u);
  EXPECT_EQ(raw.modified, (platform::FileTime{1'600'000'000, 0}));
  EXPECT_EQ(jpeg.modified, (platform::FileTime{1'600'000'060, 0}));

  const auto records = engine::collect_capture_records({photo_of(folder, {"IMG_1.CR2", "IMG_1.JPG"}),
                                                       photo_of(folder, {"gone.jpg"})});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].versions, (std::vector<std::optional<catalog::FileVersion>>{raw, jpeg}));
  EXPECT_EQ(records[1].versions, (std::vector<std::optional<catalog::FileVersion>>{std::nullopt}));

  engine::Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const engine::Photo& listed = engine.photos.at(0);
  EXPECT_EQ(catalog::listed_version(listed, listed.files[1]), std::nullopt) << "the scan reads no file";
  photos_with_records(engine);
  const engine::Photo& read = engine.photos.at(0);
  EXPECT_EQ(catalog::listed_version(read, read.files[0]), raw);
  EXPECT_EQ(catalog::listed_version(read, catalog::representative_file(read, false)), jpeg);
  EXPECT_EQ(catalog::listed_version(read, folder / "other.jpg"), std::nullopt);

  folder.write("IMG_1.JPG", "other jpeg");
  photos_with_records(engine);
  EXPECT_EQ(catalog::listed_version(engine.photos.at(0), engine.photos.at(0).files[1])->bytes, 10u);
}

}  // namespace
}  // namespace engine_test
