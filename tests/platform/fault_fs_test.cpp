// Moves on a real FUSE mount that refuses the no-replace flag and links, as a card through FUSE
// does, and that carries a call out and then answers EIO: the kernel then keeps the names it had
// cached as they were before the call, so a look shows the photo still at its old name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace {

using testing_support::read_file;
using testing_support::TempFolder;

#ifdef QUILLMAR_FAULT_FS
// The pass-through mounted over a folder; unmounted by its owner, also when the test fails, and
// its daemon ends with the mount.
class FaultMount {
 public:
  static std::expected<FaultMount, std::string> mount(const std::string& mode, const std::string& backing,
                                                      const std::string& target) {
    if (backing.find('\'') != std::string::npos || target.find('\'') != std::string::npos)
      return std::unexpected("a quote in " + backing + " or " + target);
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0) return std::unexpected("cannot look at " + target);
    const std::string command =
        std::string("'") + QUILLMAR_FAULT_FS + "' " + mode + " '" + backing + "' '" + target + "'";
    if (const int status = std::system(command.c_str()); status != 0)
      return std::unexpected("the pass-through did not mount: status " + std::to_string(status));
    FaultMount mounted(target);
    struct stat after {};
    if (::stat(target.c_str(), &after) != 0 || after.st_dev == before.st_dev)
      return std::unexpected("the pass-through left " + target + " unmounted");
    return mounted;
  }

  FaultMount(FaultMount&& other) noexcept : target_(std::exchange(other.target_, {})) {}
  FaultMount& operator=(FaultMount&&) = delete;
  FaultMount(const FaultMount&) = delete;
  ~FaultMount() { (void)unmount(); }

  // Empty text on success; a busy mount is detached, so it is gone for every later look.
  std::string unmount() {
    if (target_.empty()) return {};
    const std::string target = std::exchange(target_, {});
    if (std::system(("fusermount3 -u '" + target + "'").c_str()) == 0) return {};
    (void)std::system(("fusermount3 -u -z '" + target + "' >/dev/null 2>&1").c_str());
    return "cannot unmount " + target;
  }

 private:
  explicit FaultMount(std::string target) : target_(std::move(target)) {}
  std::string target_;  // empty once unmounted
};
#endif

// Onto a reserved name (the rename answered EIO) and by link and unlink (the unlink answered EIO):
// the photo is never lost, and a move that fails says the photo may not be at its old place.
TEST(FaultFsMoves, ACallCarriedOutThenFailedNeverLosesThePhoto) {
#ifndef QUILLMAR_FAULT_FS
  GTEST_SKIP() << "the FUSE pass-through was not built: pkg-config found no fuse3 (libfuse3-dev)";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the FUSE pass-through needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no fusermount3 (fuse3)";
  for (const char* mode : {"pass", "rename-eio", "unlink-eio"}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    const std::string backing = folder / "backing";
    const std::string card = folder / "card";
    std::filesystem::create_directories(backing + "/shoot/keep");
    std::filesystem::create_directory(card);
    folder.write("backing/shoot/a.jpg", "photo a");
    auto mount = FaultMount::mount(mode, backing, card);
    if (!mount) GTEST_SKIP() << mount.error();

    // Looked at first, as the program has the photo listed and its names cached.
    ASSERT_TRUE(std::filesystem::exists(card + "/shoot/a.jpg"));
    const auto moved = platform::rename_no_replace(card + "/shoot/a.jpg", card + "/shoot/keep/a.jpg");
    if (!moved) {
      EXPECT_EQ(platform::os_error_text(moved.error()), "Input/output error (os error 5)");
      EXPECT_FALSE(moved.error().file_in_place) << "a photo that left its place is said to be there";
      EXPECT_NE(std::string(mode), "pass");
    }
    EXPECT_EQ(mount->unmount(), "");
    EXPECT_EQ(read_file(backing + "/shoot/keep/a.jpg"), "photo a");
    EXPECT_FALSE(std::filesystem::exists(backing + "/shoot/a.jpg"));
  }
#endif
}

}  // namespace
