// Moves on a real exFAT card through FUSE, where neither the no-replace flag nor hard links
// exist: the card is an image file on a loop device, mounted with mount.exfat-fuse.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"
#include "support/file_contents.h"
#include "support/loop_device.h"
#include "support/scoped_mount.h"
#include "support/temp_folder.h"

namespace {

using testing_support::have_command;
using testing_support::LoopDevice;
using testing_support::read_file;
using testing_support::TempFolder;

// Writes to `path` until the file system is full; false when it never is within `limit` bytes.
bool fill(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOSPC;
  const std::string chunk(4096, 'x');
  bool full = false;
  for (std::size_t written = 0; written < limit && !full;) {
    const ssize_t count = ::write(fd, chunk.data(), chunk.size());
    if (count < 0) full = errno == ENOSPC;
    else written += static_cast<std::size_t>(count);
  }
  ::close(fd);
  return full;
}

// A move works there, a taken name is refused, and in a folder that cannot grow on a full card
// the move fails with the file system's error: the photo stays at its place, and no empty file
// is left under the new name to hold it once there is room again.
TEST(ExfatCard, MovesNeverLoseAPhotoOnAFullCard) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a card image to a loop device needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse"})
    if (!have_command(tool)) GTEST_SKIP() << tool << " is not installed (exfatprogs, exfat-fuse)";

  TempFolder folder;
  const std::string image = folder / "card.img";
  const std::string card = folder / "card";
  std::filesystem::create_directory(card);
  std::filesystem::resize_file(folder.write("card.img", ""), 4 << 20);
  ASSERT_EQ(std::system(("mkfs.exfat '" + image + "' >/dev/null").c_str()), 0);
  auto loop = LoopDevice::attach(image);
  if (!loop) GTEST_SKIP() << loop.error();
  auto mount = testing_support::ScopedMount::exfat_fuse(loop->path(), card);
  if (!mount) GTEST_SKIP() << mount.error();

  const std::string shoot = card + "/shoot";
  std::filesystem::create_directories(shoot + "/keep");
  for (const char* name : {"a.jpg", "b.jpg"}) {
    const std::string text = std::string("photo ") + name;
    ASSERT_TRUE(platform::write_new_file(shoot + "/" + name, std::as_bytes(std::span(text))));
  }
  ASSERT_TRUE(platform::rename_no_replace(shoot + "/a.jpg", shoot + "/keep/a.jpg"));
  EXPECT_FALSE(std::filesystem::exists(shoot + "/a.jpg"));
  EXPECT_EQ(read_file(shoot + "/keep/a.jpg"), "photo a.jpg");
  const auto taken = platform::rename_no_replace(shoot + "/b.jpg", shoot + "/keep/a.jpg");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, EEXIST);
  EXPECT_EQ(read_file(shoot + "/keep/a.jpg"), "photo a.jpg");

  // The card full, then keep/ filled until its folder would need room to grow.
  ASSERT_TRUE(fill(card + "/filler", 8 << 20)) << "a 4 MB card took 8 MB";
  int entries = 0;
  for (bool full = false; !full; ++entries) {
    ASSERT_LT(entries, 5000) << "keep/ never filled up";
    const int fd = ::open((shoot + "/keep/f" + std::to_string(entries)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    full = fd < 0;
    if (full) ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
    else ::close(fd);
  }

  const auto refused = platform::rename_no_replace(shoot + "/b.jpg", shoot + "/keep/b.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(platform::os_error_text(refused.error()), "No space left on device (os error 28)");
  EXPECT_TRUE(refused.error().file_in_place);
  EXPECT_EQ(read_file(shoot + "/b.jpg"), "photo b.jpg");
  EXPECT_FALSE(std::filesystem::exists(shoot + "/keep/b.jpg"));

  std::filesystem::remove(shoot + "/keep/f0");
  ASSERT_TRUE(platform::rename_no_replace(shoot + "/b.jpg", shoot + "/keep/b.jpg"));
  EXPECT_FALSE(std::filesystem::exists(shoot + "/b.jpg"));
  EXPECT_EQ(read_file(shoot + "/keep/b.jpg"), "photo b.jpg");
  EXPECT_EQ(mount->unmount(), "");
}

}  // namespace
