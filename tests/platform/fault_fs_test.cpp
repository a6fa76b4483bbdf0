// Moves on a real FUSE mount that refuses the no-replace flag or links, as a card or a share
// through FUSE does, and that carries a call out and then answers an error: the kernel then keeps
// the names it had cached as they were before the call, so a look shows the photo still at its
// old name.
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
#include "support/fault_mount.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace {

using testing_support::read_file;
using testing_support::TempFolder;

// Through each mode of the pass-through, whose calls are carried out and then answered with an
// error: the move is judged by the nodes at both names, as the folders list them, so it is done
// whenever the photo is at its new name only; a name that holds another file is never touched,
// and a second link of the photo itself at the new name is the move's own to finish.
TEST(FaultFsMoves, EveryFailedCallIsJudgedByWhatIsAtBothNames) {
#ifndef QUILLMAR_FAULT_FS
  GTEST_SKIP() << "the FUSE pass-through was not built: pkg-config found no fuse3 (libfuse3-dev)";
#else
  if (const std::string why = testing_support::fault_mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  enum class AtNewName { nothing, other_file, second_link };
  struct Case {
    const char* mode;
    AtNewName before;
    int error;  // 0: the move is done
  };
  const Case cases[] = {
      {"pass", AtNewName::nothing, 0},
      {"rename-eio", AtNewName::nothing, 0},
      {"unlink-eio", AtNewName::nothing, 0},
      {"noreplace-eio", AtNewName::nothing, 0},
      {"link-eexist", AtNewName::nothing, 0},
      {"unlink-refused", AtNewName::nothing, 0},
      // Each name's node numbered apart: the photo's link at the new name is its own all the same.
      {"unlink-refused,no-ino", AtNewName::nothing, 0},
      {"unlink-eio,no-ino", AtNewName::nothing, 0},
      {"link-eexist,no-ino", AtNewName::nothing, 0},
      {"rename-eio,no-ino", AtNewName::nothing, 0},
      {"noreplace-eio", AtNewName::other_file, EEXIST},
      {"link-eexist", AtNewName::other_file, EEXIST},
      {"rename-eio", AtNewName::other_file, EEXIST},
      {"link-eexist,no-ino", AtNewName::other_file, EEXIST},
      {"unlink-refused,no-ino", AtNewName::other_file, EEXIST},
      {"pass", AtNewName::second_link, 0},
      {"noreplace-eio", AtNewName::second_link, 0},
      {"link-eexist,no-ino", AtNewName::second_link, 0},
  };
  // The kernel's caches off, and kept past the call: no moment at which it forgets a name picks the
  // verdict.
  const char* const cache_states[] = {"entry_timeout=0,attr_timeout=0", "entry_timeout=86400,attr_timeout=86400"};
  for (const char* cache : cache_states) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.mode) +
                   (c.before == AtNewName::other_file    ? ", another file at the new name"
                    : c.before == AtNewName::second_link ? ", a second link at the new name"
                                                         : "") +
                   ", " + cache);
      TempFolder folder;
      const std::string backing = folder / "backing";
      const std::string card = folder / "card";
      std::filesystem::create_directories(backing + "/shoot/keep");
      std::filesystem::create_directory(card);
      folder.write("backing/shoot/a.jpg", "photo a");
      if (c.before == AtNewName::other_file) folder.write("backing/shoot/keep/a.jpg", "another file");
      if (c.before == AtNewName::second_link)
        std::filesystem::create_hard_link(backing + "/shoot/a.jpg", backing + "/shoot/keep/a.jpg");
      auto mount = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card, cache);
      // Mounting can be done here: a mode that does not mount is a fault.
      ASSERT_TRUE(mount) << mount.error();

      // Looked at first, as the program has the photo listed, its names cached and the new name checked.
      ASSERT_TRUE(std::filesystem::exists(card + "/shoot/a.jpg"));
      (void)std::filesystem::exists(card + "/shoot/keep/a.jpg");
      const auto moved = platform::rename_no_replace(card + "/shoot/a.jpg", card + "/shoot/keep/a.jpg");
      if (c.error == 0) {
        EXPECT_TRUE(moved) << platform::os_error_text(moved.error());
      } else {
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, c.error);
        EXPECT_TRUE(moved.error().file_in_place);
      }
      EXPECT_EQ(mount->unmount(), "");
      if (c.error == 0) {
        EXPECT_EQ(read_file(backing + "/shoot/keep/a.jpg"), "photo a");
        EXPECT_FALSE(std::filesystem::exists(backing + "/shoot/a.jpg"));
      } else {
        EXPECT_EQ(read_file(backing + "/shoot/keep/a.jpg"), "another file");
        EXPECT_EQ(read_file(backing + "/shoot/a.jpg"), "photo a");
      }
      EXPECT_EQ(std::filesystem::hard_link_count(backing + "/shoot/keep/a.jpg"), 1u);
    }
  }
#endif
}

}  // namespace
