// Keep and undo of a RAW+JPEG pair on a real FUSE mount whose calls are carried out and then
// answered with an error, as shares do that repeat a call whose answer was lost; the kernel keeps
// its cached names and attributes as they were before such a call. Every row runs with the
// kernel's caches off and with caches that cannot expire within the row, so that no moment at which
// the kernel forgets a name picks the verdict.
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

constexpr const char* cache_states[] = {"entry_timeout=0,attr_timeout=0", "entry_timeout=86400,attr_timeout=86400"};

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
      {"unlink-refused", Meets::nothing},
      {"unlink-refused,no-ino", Meets::nothing},
      {"link-eexist,no-ino", Meets::nothing},
      {"unlink-eio,no-ino", Meets::nothing},
      {"rename-eio", Meets::nothing, true},
      {"unlink-eio", Meets::nothing, true},
      {"noreplace-eio", Meets::nothing, true},
      {"link-eexist", Meets::nothing, true},
      {"unlink-refused,no-ino", Meets::nothing, true},
      {"noreplace-eio", Meets::other_file},
      {"link-eexist", Meets::other_file},
      {"rename-eio", Meets::other_file},
      {"link-eexist,no-ino", Meets::other_file},
      {"pass", Meets::second_link},
      {"noreplace-eio", Meets::second_link},
      {"unlink-refused,no-ino", Meets::second_link},
  };
  for (const char* cache : cache_states) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}{}, {}", c.mode,
                               c.meets == Meets::other_file    ? ", another file at the new name"
                               : c.meets == Meets::second_link ? ", a second link at the old name"
                                                               : "",
                               c.mounted_again ? ", mounted again before the undo" : "", cache));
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
      auto mounted = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card, cache);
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
      EXPECT_EQ(fs::hard_link_count(backing + "/shoot/keep/g.CR2"), 1u);
      EXPECT_EQ(fs::hard_link_count(backing + "/shoot/keep/g.JPG"), 1u);
      EXPECT_EQ(engine.photo_states.states.at(0).decision, Decision::kept);
      if (c.meets == Meets::second_link) fs::create_hard_link(backing + "/shoot/keep/g.JPG", backing + "/shoot/g.JPG");
      if (c.mounted_again) {
        ASSERT_EQ(mount->unmount(), "");
        mount.reset();
        auto again = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card, cache);
        ASSERT_TRUE(again) << again.error();
        mount.emplace(std::move(*again));
      }

      const auto undone = engine.undo();
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}}));
      EXPECT_EQ(mount->unmount(), "");
      EXPECT_EQ(layout(backing), before);
      EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.CR2"), 1u);
      EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.JPG"), 1u);
    }
  }
#endif
}

// The share answers the RAW's first call, carried out in whole or in part, with an error, and then
// answers every call with EIO until it is back, as a connection lost just after the answer leaves
// it. The keep says that Undo will bring the file back; while the share is away the undo waits and
// moves nothing; once it is back the undo leaves the pair whole at its place, each file under one
// name, and the next keep works.
TEST(FaultFsEngine, AFirstFileLeftUnknownByALostConnectionComesBackWithUndo) {
#ifndef QUILLMAR_FAULT_FS
  GTEST_SKIP() << "the FUSE pass-through was not built: pkg-config found no fuse3 (libfuse3-dev)";
#else
  if (const std::string why = testing_support::fault_mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* mode;
    Layout left;  // on the share once it is back, before the undo
  };
  const Layout raw_in_keep = {{"shoot", "<dir>"},
                              {"shoot/g.JPG", "g.JPG"},
                              {"shoot/h.JPG", "h.JPG"},
                              {"shoot/keep", "<dir>"},
                              {"shoot/keep/g.CR2", "g.CR2"}};
  const Layout raw_twice = {{"shoot", "<dir>"},          {"shoot/g.CR2", "g.CR2"},     {"shoot/g.JPG", "g.JPG"},
                            {"shoot/h.JPG", "h.JPG"},      {"shoot/keep", "<dir>"},      {"shoot/keep/g.CR2", "g.CR2"}};
  const Case cases[] = {
      {"noreplace-eio,down", raw_in_keep},     // the exclusive rename
      {"rename-eio,down", raw_in_keep},        // the rename onto the reserved name
      {"link-eexist,down", raw_twice},         // the link, as NFS answers a repeated one
      {"unlink-refused,down", raw_twice},      // the link made, the old name's unlink refused
      {"unlink-refused,no-ino,down", raw_twice},
      {"link-eexist,no-ino,down", raw_twice},
  };
  for (const char* cache : cache_states) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.mode, cache));
      TempFolder root;
      const std::string backing = root / "backing";
      const std::string card = root / "card";
      const std::string down_flag = backing + ".down";
      fs::create_directories(backing + "/shoot");
      fs::create_directory(card);
      root.write("backing/shoot/g.CR2", "g.CR2");
      root.write("backing/shoot/g.JPG", "g.JPG");
      root.write("backing/shoot/h.JPG", "h.JPG");
      const Layout before = layout(backing);
      auto mount = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card, cache);
      ASSERT_TRUE(mount) << mount.error();

      Engine engine = make_engine();
      ASSERT_TRUE(engine.open_folder(card + "/shoot"));
      ASSERT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}, {"h.JPG"}}));
      const auto kept = engine.decide({0}, false);
      ASSERT_FALSE(kept);
      const std::string raw = card + "/shoot/g.CR2";
      EXPECT_TRUE(kept.error().starts_with("Could not move " + raw + ": ")) << kept.error();
      EXPECT_TRUE(kept.error().ends_with("; the file system may have done part of the move, so nothing was removed: "
                                         "look for the file at " + raw + " and " + card + "/shoot/keep/g.CR2" +
                                         ". Recovery pending: the photo's files stay where they are. Use Undo to "
                                         "bring them back."))
          << kept.error();
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(engine.history.size(), 1u);
      ASSERT_TRUE(fs::exists(down_flag)) << "the share went down";

      const auto waiting = engine.undo();
      ASSERT_FALSE(waiting);
      EXPECT_EQ(waiting.error(), "Cannot restore " + raw + ": the folder " + card +
                                     "/shoot cannot be reached: Input/output error (os error 5). Retry Undo once it "
                                     "is back.");
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_FALSE(engine.decide({id_of(engine, "h.JPG")}, false)) << "a keep waits for the undo";

      fs::remove(down_flag);
      EXPECT_EQ(layout(backing), c.left);
      const auto undone = engine.undo();
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_TRUE(engine.history.empty());
      EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}, {"h.JPG"}}));
      EXPECT_EQ(layout(backing), before);
      EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.CR2"), 1u);

      const auto next = engine.decide({id_of(engine, "h.JPG")}, false);
      EXPECT_TRUE(next) << next.error();
      EXPECT_EQ(mount->unmount(), "");
      EXPECT_EQ(read_file(backing + "/shoot/keep/h.JPG"), "h.JPG");
    }
  }
#endif
}

// A move that the share leaves unknown, on a route that makes a name of its own at the new place
// or on a share that cannot tell a second link from another file: the empty file reserved for the
// move and its rename refused, a link answered 0 and the old name's unlink refused where every
// file shows one link, and another program's copy of the photo met at its new name. Where the
// share counts links, the copy is a plain failure and stays untouched; elsewhere one undo, once the
// share answers, brings every file of the pair back, takes back what the move made, leaves the copy
// as it is and names it, and the next keep works.
TEST(FaultFsEngine, AnUnknownMoveEndsWithTheFirstUndoOnceTheShareAnswers) {
#ifndef QUILLMAR_FAULT_FS
  GTEST_SKIP() << "the FUSE pass-through was not built: pkg-config found no fuse3 (libfuse3-dev)";
#else
  if (const std::string why = testing_support::fault_mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* mode;
    const char* file;  // whose move fails
    bool pending;      // recovery pending after the keep; else a plain failure
    Layout kept;       // on the share once it answers, before the undo
    bool copy_left;    // another program's copy stays at keep/g.JPG
    const char* raw = "g.CR2";  // the RAW's bytes
  };
  const Layout raw_reserved = {{"shoot", "<dir>"},        {"shoot/g.CR2", "g.CR2"}, {"shoot/g.JPG", "g.JPG"},
                               {"shoot/keep", "<dir>"},   {"shoot/keep/g.CR2", ""}};
  const Layout jpeg_reserved = {{"shoot", "<dir>"},          {"shoot/g.JPG", "g.JPG"},
                                {"shoot/keep", "<dir>"},     {"shoot/keep/g.CR2", "g.CR2"},
                                {"shoot/keep/g.JPG", ""}};
  const Layout raw_linked = {{"shoot", "<dir>"},      {"shoot/g.CR2", "g.CR2"},      {"shoot/g.JPG", "g.JPG"},
                             {"shoot/keep", "<dir>"}, {"shoot/keep/g.CR2", "g.CR2"}};
  const Layout jpeg_linked = {{"shoot", "<dir>"},      {"shoot/g.JPG", "g.JPG"},      {"shoot/keep", "<dir>"},
                              {"shoot/keep/g.CR2", "g.CR2"}, {"shoot/keep/g.JPG", "g.JPG"}};
  const Layout copied = {{"shoot", "<dir>"},      {"shoot/g.CR2", "g.CR2"}, {"shoot/g.JPG", "g.JPG"},
                         {"shoot/keep", "<dir>"}, {"shoot/keep/g.JPG", "g.JPG"}};
  // An empty RAW moved onto the empty file reserved for it, unseen: the name may keep the reserved
  // file's node, and only its times tell the photo.
  const Layout empty_raw_moved = {
      {"shoot", "<dir>"}, {"shoot/g.JPG", "g.JPG"}, {"shoot/keep", "<dir>"}, {"shoot/keep/g.CR2", ""}};
  const Case cases[] = {
      {"rename-eio,no-ino,down,once", "g.CR2", true, empty_raw_moved, false, ""},
      {"rename-refused,down", "g.CR2", true, raw_reserved, false},
      {"rename-refused,skip=1,down", "g.JPG", true, jpeg_reserved, false},
      {"rename-refused,no-ino,down", "g.CR2", true, raw_reserved, false},
      {"rename-refused,no-ino,skip=1,down", "g.JPG", true, jpeg_reserved, false},
      {"unlink-refused,no-ino,nlink1,eperm", "g.CR2", true, raw_linked, false},
      {"unlink-refused,no-ino,nlink1,eperm,skip=1", "g.JPG", true, jpeg_linked, false},
      {"unlink-refused,no-ino,nlink1,eperm,down", "g.CR2", true, raw_linked, false},
      {"noreplace-eio,copy-first,skip=1,once", "g.JPG", false, copied, true},
      {"link-eexist,copy-first,skip=1,once", "g.JPG", false, copied, true},
      {"link-eexist,no-ino,copy-first,skip=1,once", "g.JPG", false, copied, true},
      {"link-eexist,no-ino,nlink1,copy-first,skip=1,once", "g.JPG", true, jpeg_linked, true},
  };
  // A row's failed assertion ends that row only.
  const auto row = [&](const Case& c, const char* cache) {
    TempFolder root;
    const std::string backing = root / "backing";
    const std::string card = root / "card";
    const std::string down_flag = backing + ".down";
    fs::create_directories(backing + "/shoot");
    fs::create_directory(card);
    root.write("backing/shoot/g.CR2", c.raw);
    root.write("backing/shoot/g.JPG", "g.JPG");
    Layout before = layout(backing);
    auto mount = testing_support::FaultMount::mount(QUILLMAR_FAULT_FS, c.mode, backing, card, cache);
    ASSERT_TRUE(mount) << mount.error();

    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(card + "/shoot"));
    const auto kept = engine.decide({0}, false);
    ASSERT_FALSE(kept);
    const std::string failed = card + "/shoot/" + c.file;
    EXPECT_TRUE(kept.error().starts_with("Could not move " + failed + ": ")) << kept.error();
    EXPECT_EQ(engine.recovery_pending, c.pending);
    if (c.pending) {
      EXPECT_TRUE(kept.error().ends_with(". Recovery pending: the photo's files stay where they are. Use Undo to "
                                         "bring them back."))
          << kept.error();
    } else {
      EXPECT_EQ(kept.error(), "Could not move " + failed + ": File exists (os error 17)");
      EXPECT_TRUE(engine.history.empty()) << "nothing stayed moved";
    }
    if (std::string(c.mode).find("down") != std::string::npos) {
      ASSERT_TRUE(fs::exists(down_flag)) << "the share went down";
      const auto waiting = engine.undo();
      ASSERT_FALSE(waiting);
      EXPECT_TRUE(waiting.error().ends_with("Retry Undo once it is back.")) << waiting.error();
      fs::remove(down_flag);
    }
    EXPECT_EQ(layout(backing), c.kept);

    if (c.copy_left) before["shoot/keep"] = "<dir>", before["shoot/keep/g.JPG"] = "g.JPG";
    if (c.pending) {
      const auto undone = engine.undo();
      if (c.copy_left) {
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error(), card + "/shoot/keep/g.JPG was left as it is: " + card +
                                      "/shoot/g.JPG is back at its place, and nothing tells whether this is a "
                                      "second name of it or another program's file");
      } else {
        EXPECT_TRUE(undone) << undone.error();
      }
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_TRUE(engine.history.empty());
    }
    EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}}));
    EXPECT_EQ(layout(backing), before);
    std::error_code missing;
    EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.CR2", missing), 1u);
    EXPECT_EQ(fs::hard_link_count(backing + "/shoot/g.JPG", missing), 1u);

    const auto next = engine.decide({engine.photos.at(0).id}, false);
    EXPECT_TRUE(next) << next.error();
    EXPECT_EQ(mount->unmount(), "");
    const std::string stem = c.copy_left ? "g_1" : "g";
    EXPECT_EQ(read_file(backing + "/shoot/keep/" + stem + ".CR2"), c.raw);
    EXPECT_EQ(read_file(backing + "/shoot/keep/" + stem + ".JPG"), "g.JPG");
    if (c.copy_left) {
      EXPECT_EQ(read_file(backing + "/shoot/keep/g.JPG"), "g.JPG");
    }
  };
  for (const char* cache : cache_states) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.mode, cache));
      row(c, cache);
    }
  }
#endif
}

}  // namespace
}  // namespace engine_test
