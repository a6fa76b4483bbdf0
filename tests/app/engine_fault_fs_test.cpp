// Keep and undo of a RAW+JPEG pair on a real FUSE mount whose calls are carried out and then
// answered with an error, as shares do that repeat a call whose answer was lost; the kernel keeps
// its cached names and attributes as they were before such a call.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>
#include <string>

#include "app/engine.h"
#include "platform/fault.h"
#include "tests/app/engine_fixture.h"
#include "tests/support/fault_mount.h"

namespace engine_test {
namespace {

using engine::Decision;
using engine::Engine;
using Layout = std::map<std::string, std::string>;
using Names = std::vector<std::vector<std::string>>;

// Each row of the pass-through's modes: the pair ends whole in one folder and the undo brings
// both files back, also once the share is mounted again with nothing cached; a name taken by
// another file as the JPEG moves is never touched, and the JPEG's own second link at its old
// place is no conflict for the undo.
TEST(FaultFsEngine, APairKeptThroughEachFaultEndsWholeAndComesBack) {
#ifndef QUILLMAR_FAULT_FS
  GTEST_SKIP() << "the FUSE pass-through was not built: pkg-config found no fuse3 (libfuse3-dev)";
#else
  if (const std::string why = testing_support::fault_mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  enum class Meets { nothing, other_file, second_link };
  struct Case {
    const char* mode;
    Meets meets;  // other_file: at the JPEG's new name as it moves; second_link: at its old name before the undo
    bool mounted_again = false;  // between the keep and the undo
  };
  const Case cases[] = {
      {"pass", Meets::nothing},
      {"rename-eio", Meets::nothing},
      {"unlink-eio", Meets::nothing},
      {"noreplace-eio", Meets::nothing},
      {"link-eexist", Meets::nothing},
      {"rename-eio", Meets::nothing, true},
      {"unlink-eio", Meets::nothing, true},
      {"noreplace-eio", Meets::nothing, true},
      {"link-eexist", Meets::nothing, true},
      {"noreplace-eio", Meets::other_file},
      {"link-eexist", Meets::other_file},
      {"rename-eio", Meets::other_file},
      {"pass", Meets::second_link},
      {"noreplace-eio", Meets::second_link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}{}", c.mode,
                             c.meets == Meets::other_file    ? ", another file at the new name"
                             : c.meets == Meets::second_link ? ", a second link at the old name"
                                                             : "",
                             c.mounted_again ? ", mounted again before the undo" : ""));
    TempFolder root;
    const std::string backing = root / "backing";
    const std::string card = root / "card";
    fs::create_directories(backing + "/shoot");
    fs::create_directory(card);
    root.write("backing/shoot/g.CR2", "g.CR2");
    root.write("backing/shoot/g.JPG", "g.JPG");
    const Layout before = layout(backing);
    const Layout kept_layout = {
        {"shoot", "<dir>"}, {"shoot/keep", "<dir>"}, {"shoot/keep/g.CR2", "g.CR2"}, {"shoot/keep/g.JPG", "g.JPG"}};
    auto mounted = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card);
    // Mounting can be done here: a mode that does not mount is a fault.
    ASSERT_TRUE(mounted) << mounted.error();
    std::optional<testing_support::FaultMount> mount(std::move(*mounted));

    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(card + "/shoot"));
    ASSERT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}}));
    if (c.meets == Meets::other_file)
      platform::fault::set_rename_hook([&](const std::string& from) {
        if (from.ends_with("g.JPG")) write_file(backing + "/shoot/keep/g.JPG", "another program's file");
      });
    const auto kept = engine.decide({0}, false);
    platform::fault::set_rename_hook({});

    if (c.meets == Meets::other_file) {
      EXPECT_EQ(kept.error(), "Could not move " + card + "/shoot/g.JPG: File exists (os error 17)");
      EXPECT_EQ(layout(backing), (Layout{{"shoot", "<dir>"},
                                         {"shoot/g.CR2", "g.CR2"},
                                         {"shoot/g.JPG", "g.JPG"},
                                         {"shoot/keep", "<dir>"},
                                         {"shoot/keep/g.JPG", "another program's file"}}));
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_TRUE(engine.history.empty()) << "nothing stayed moved";
      EXPECT_EQ(mount->unmount(), "");
      continue;
    }
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(layout(backing), kept_layout);
    EXPECT_EQ(engine.photo_states.states.at(0).decision, Decision::kept);
    if (c.meets == Meets::second_link) fs::create_hard_link(backing + "/shoot/keep/g.JPG", backing + "/shoot/g.JPG");
    if (c.mounted_again) {
      ASSERT_EQ(mount->unmount(), "");
      mount.reset();
      auto again = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card);
      ASSERT_TRUE(again) << again.error();
      mount.emplace(std::move(*again));
    }

    const auto undone = engine.undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}}));
    EXPECT_EQ(mount->unmount(), "");
    EXPECT_EQ(layout(backing), before);
    EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.JPG"), 1u);
  }
#endif
}

}  // namespace
}  // namespace engine_test
