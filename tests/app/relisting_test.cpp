// Listing the open folder again after an undo or a changed file: only the photos that changed
// are read again, and the list is the one a full reading gives. What is read is seen through the
// kernel's own notice of every file opened in the folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "app/engine.h"
#include "tests/app/engine_fixture.h"
#include "tests/app/exif_fixtures.h"

namespace engine_test {
namespace {

using engine::Engine;
using Names = std::vector<std::vector<std::string>>;

// The names of the files opened in one folder since the last look.
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("cannot watch " + folder);
  }
  ~OpenedFiles() { ::close(fd_); }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  // The kernel queues the notice before the open returns, so all of them are there.
  std::set<std::string> take() {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      if (count <= 0) return names;
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("notices lost");
        if (event->len > 0 && !(event->mask & IN_ISDIR)) names.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// A real JPEG of width x height whose EXIF block holds its orientation and DateTimeOriginal.
std::string camera_jpeg(int width, int height, std::string_view taken, std::uint32_t orientation = 1) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 90);
  tjhandle encoder = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &encoded, &size, TJSAMP_444, 90, 0);
  const std::string picture(reinterpret_cast<const char*>(encoded), status == 0 ? size : 0);
  tjFree(encoded);
  tjDestroy(encoder);
  if (picture.size() < 2) throw std::runtime_error("cannot encode a JPEG");
  fixtures::TiffContent block;
  block.ifd0 = {fixtures::numbers_entry(fixtures::tag::orientation, fixtures::type::short_, {orientation})};
  block.exif = {fixtures::ascii_entry(fixtures::tag::date_time_original, taken)};
  const fixtures::Bytes segment = fixtures::jpeg_exif_segment(fixtures::tiff(block));
  return picture.substr(0, 2) + std::string(reinterpret_cast<const char*>(segment.data()), segment.size()) +
         picture.substr(2);
}

// A RAW file's TIFF structure, with its capture time only.
std::string raw_file(std::string_view taken) {
  fixtures::TiffContent block;
  block.exif = {fixtures::ascii_entry(fixtures::tag::date_time_original, taken)};
  const fixtures::Bytes bytes = fixtures::tiff(block);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A new file under the old name, as an editor saves.
void save_as_editor(const std::string& path, const std::string& content) {
  write_file(path + ".editing", content);
  fs::rename(path + ".editing", path);
}

constexpr std::int64_t listed_time = 1'700'000'000;

std::optional<float> aspect_of(const std::vector<engine::Photo>& photos, const std::string& first_file_name) {
  for (const auto& photo : photos)
    if (fs::path(photo.files.front()).filename() == first_file_name) return photo.aspect;
  return std::nullopt;
}

TEST(Relisting, ReadsOnlyThePhotosThatChanged) {
  struct Case {
    const char* what;
    bool undo;  // else a keep of the changed photo b.jpg, which lists the folder again
    std::set<std::string> read;
  };
  const Case cases[] = {
      // c.jpg came back from "keep": not in the listing before, so it is read.
      {"an undo of a keep", true, {"b.jpg", "c.jpg", "d.CR2", "d.JPG", "e.jpg"}},
      {"a keep of a changed photo", false, {"b.jpg", "d.CR2", "d.JPG", "e.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_file(folder / "a.jpg", camera_jpeg(64, 32, "2021:01:01 00:00:00"));
    write_file(folder / "b.jpg", camera_jpeg(32, 32, "2022:01:01 00:00:00"));
    write_file(folder / "c.jpg", camera_jpeg(48, 48, "2023:01:01 00:00:00"));
    write_file(folder / "d.CR2", raw_file("2020:01:01 00:00:00"));
    write_file(folder / "d.JPG", camera_jpeg(32, 64, "2020:01:01 00:00:00"));
    const std::string e_before = camera_jpeg(64, 32, "2024:01:01 00:00:00", 1);
    const std::string e_turned = camera_jpeg(64, 32, "2024:01:01 00:00:00", 6);
    ASSERT_EQ(e_before.size(), e_turned.size());
    write_file(folder / "e.jpg", e_before);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.CR2", "d.JPG", "e.jpg"})
      set_write_time(folder / name, listed_time);

    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    ASSERT_EQ(photo_names(photos_with_records(engine)),
              (Names{{"d.CR2", "d.JPG"}, {"a.jpg"}, {"b.jpg"}, {"c.jpg"}, {"e.jpg"}}));
    const std::uint64_t b = id_of(engine, "b.jpg");
    if (c.undo) {
      ASSERT_TRUE(engine.decide({id_of(engine, "c.jpg")}, false));
    }

    // b.jpg saved anew, taken earlier and wider; the JPEG twin of d alone replaced; e.jpg turned
    // in place by its orientation tag, its size and last-write time as they were.
    save_as_editor(folder / "b.jpg", camera_jpeg(48, 16, "2019:01:01 00:00:00"));
    save_as_editor(folder / "d.JPG", camera_jpeg(64, 16, "2020:01:01 00:00:00"));
    {
      std::fstream in_place(folder / "e.jpg", std::ios::in | std::ios::out | std::ios::binary);
      in_place.write(e_turned.data(), static_cast<std::streamsize>(e_turned.size()));
      ASSERT_TRUE(in_place.good());
    }
    set_write_time(folder / "e.jpg", listed_time);

    OpenedFiles opened(folder.path());
    if (c.undo) {
      const auto undone = engine.undo();
      ASSERT_TRUE(undone) << undone.error();
    } else {
      const auto kept = engine.decide({b}, false);
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error(), "b.jpg changed since the folder was listed; it is listed again: decide again");
    }
    EXPECT_EQ(opened.take(), c.read);

    // What a full reading of the folder gives, times, aspects, versions and identities alike.
    Engine fresh = make_engine();
    ASSERT_TRUE(fresh.open_folder(folder.path()));
    EXPECT_EQ(engine.photos, photos_with_records(fresh));
    EXPECT_EQ(photo_names(engine.photos), (Names{{"b.jpg"}, {"d.CR2", "d.JPG"}, {"a.jpg"}, {"c.jpg"}, {"e.jpg"}}));
    EXPECT_EQ(aspect_of(engine.photos, "a.jpg"), 2.0f);
    EXPECT_EQ(aspect_of(engine.photos, "b.jpg"), 3.0f);
    EXPECT_EQ(aspect_of(engine.photos, "d.CR2"), 4.0f);
    EXPECT_EQ(aspect_of(engine.photos, "e.jpg"), 0.5f);
  }
}

// Before its capture times are in, a listing has nothing to hand on: the undo reads every photo.
TEST(Relisting, BeforeTheCaptureTimesEveryPhotoIsRead) {
  TempFolder folder;
  write_file(folder / "a.jpg", camera_jpeg(64, 32, "2021:01:01 00:00:00"));
  write_file(folder / "b.jpg", camera_jpeg(32, 64, "2020:01:01 00:00:00"));
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.rotate(id_of(engine, "a.jpg"), true));

  OpenedFiles opened(folder.path());
  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(opened.take(), (std::set<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(photo_names(engine.photos), (Names{{"b.jpg"}, {"a.jpg"}}));
  EXPECT_EQ(aspect_of(engine.photos, "b.jpg"), 0.5f);
}

}  // namespace
}  // namespace engine_test
