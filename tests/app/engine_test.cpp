// The engine on real folders: opening, keep and reject, rollback, rotate, undo and
// recovery, and the capture-time order.
#include "app/engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <optional>

#include "platform/error.h"
#include "platform/fault.h"
#include "tests/app/engine_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/scoped_mount.h"

namespace engine_test {
namespace {

using engine::Decision;
using engine::Engine;
using platform::fault::Operation;
using platform::fault::ScopedFault;
using Names = std::vector<std::vector<std::string>>;

const std::string io_error = "Input/output error (os error 5)";

Decision decision_of(const Engine& engine, std::uint64_t id) { return engine.photo_states.states.at(id).decision; }

// Saves `content` under `path` as an editor does: a new file under a temporary name, renamed onto
// the old one.
void save_as_editor(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".editing";
  write_file(temporary, content);
  fs::rename(temporary, path);
}

// ---- Opening -------------------------------------------------------------------

TEST(EngineOpen, SnapshotBeforeAnyFolderIsEmpty) {
  const Engine engine = make_engine();
  const auto snapshot = engine.snapshot(std::nullopt, false, true);
  EXPECT_FALSE(snapshot.folder);
  EXPECT_TRUE(snapshot.photos.empty());
  EXPECT_EQ(snapshot.undo_depth, 0u);
  EXPECT_TRUE(snapshot.capture_times_final);
}

TEST(EngineOpen, ListsPhotosInPathOrderUnderTheCanonicalPath) {
  TempFolder root;
  fs::create_directory(root / "shoot");
  const std::string shoot = root / "shoot";
  make_files(root, {"shoot/b.jpg", "shoot/a.CR2", "shoot/a.JPG", "shoot/c.png", "shoot/notes.txt"});
  fs::create_directory_symlink(shoot, root / "link");

  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(root.path() + "/./link/"));
  auto snapshot = engine.snapshot("hello", true, false);
  EXPECT_EQ(snapshot.folder, shoot);
  EXPECT_EQ(photo_names(snapshot.photos), (Names{{"a.CR2", "a.JPG"}, {"b.jpg"}, {"c.png"}}));
  EXPECT_EQ(snapshot.photos[0].files[0], shoot + "/a.CR2");
  EXPECT_EQ(snapshot.photos[2].id, 2u);
  EXPECT_EQ(snapshot.quarter_turns, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(snapshot.notice, "hello");
  EXPECT_TRUE(snapshot.checking_copies);
  EXPECT_FALSE(snapshot.capture_times_final);
}

TEST(EngineOpen, IdsAndTurnsLastForTheRunAcrossFolders) {
  TempFolder first, second;
  make_files(first, {"b.jpg", "d.jpg"});
  make_files(second, {"a.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(first.path()));
  ASSERT_TRUE(engine.rotate(id_of(engine, "d.jpg"), true));
  ASSERT_TRUE(engine.open_folder(second.path()));
  EXPECT_EQ(engine.photos.front().id, 2u);

  // A new first file gets the next id, even when it sorts before the others.
  make_files(first, {"a.jpg"});
  ASSERT_TRUE(engine.open_folder(first.path()));
  const auto snapshot = engine.snapshot(std::nullopt, false, false);
  ASSERT_EQ(photo_names(snapshot.photos), (Names{{"a.jpg"}, {"b.jpg"}, {"d.jpg"}}));
  EXPECT_EQ(snapshot.photos[0].id, 3u);
  EXPECT_EQ(snapshot.photos[1].id, 0u);
  EXPECT_EQ(snapshot.photos[2].id, 1u);
  EXPECT_EQ(snapshot.quarter_turns, (std::vector<std::uint8_t>{0, 0, 1}));
}

TEST(EngineOpen, FailureKeepsTheOpenFolder) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "not-a-folder.txt"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));

  const std::string missing = folder / "missing";
  EXPECT_EQ(engine.open_folder(missing).error(),
            "Cannot open " + missing + ": No such file or directory (os error 2)");
  const std::string file = folder / "not-a-folder.txt";
  EXPECT_EQ(engine.open_folder(file).error(), "Cannot open " + file + ": Not a directory (os error 20)");
  EXPECT_EQ(engine.folder, folder.path());
  EXPECT_EQ(photo_names(engine.photos), (Names{{"a.jpg"}}));
}

// ---- Keep and reject -----------------------------------------------------------

TEST(EngineDecide, KeepAndRejectMoveEveryFileBesideThePhotos) {
  TempFolder folder;
  make_files(folder, {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.png", "b.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const auto raw = id_of(engine, "IMG_1.CR2");
  const auto b = id_of(engine, "b.jpg");

  ASSERT_TRUE(engine.decide({raw}, false));
  ASSERT_TRUE(engine.decide({b}, true));

  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{
                                       {"IMG_1.png", "IMG_1.png"},
                                       {"keep", "<dir>"},
                                       {"keep/IMG_1.CR2", "IMG_1.CR2"},
                                       {"keep/IMG_1.JPG", "IMG_1.JPG"},
                                       {"rejected", "<dir>"},
                                       {"rejected/b.jpg", "b.jpg"},
                                   }));
  EXPECT_EQ(photo_names(engine.photos), (Names{{"IMG_1.png"}}));
  EXPECT_EQ(decision_of(engine, raw), Decision::kept);
  EXPECT_EQ(decision_of(engine, b), Decision::rejected);
  EXPECT_EQ(engine.snapshot(std::nullopt, false, false).undo_depth, 2u);
  ASSERT_EQ(engine.move_journal.size(), 2u);
  EXPECT_EQ(engine.move_journal[0].moves,
            (std::vector<engine::FileMove>{{folder / "IMG_1.CR2", folder / "keep/IMG_1.CR2"},
                                           {folder / "IMG_1.JPG", folder / "keep/IMG_1.JPG"}}));
  EXPECT_EQ(engine.move_journal[0].created_folders, (std::vector<std::string>{folder / "keep"}));
  EXPECT_EQ(engine.move_journal[1].ids, (std::vector<std::uint64_t>{b}));
  EXPECT_FALSE(engine.recovery_pending);
}

TEST(EngineDecide, RefusedSelectionsChangeNothing) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({2}, false));  // c.jpg
  const auto before = layout(folder.path());

  struct Case {
    std::vector<std::uint64_t> ids;
    std::string message;
  };
  const Case cases[] = {
      {{}, "Empty or repeated selection"},
      {{0, 1, 0}, "Empty or repeated selection"},
      {{99, 99}, "Empty or repeated selection"},
      {{0, 99}, "Photo no longer available"},
      {{2}, "Photo no longer available"},  // decided already, so out of the list
  };
  for (const auto& c : cases) {
    for (const bool reject : {false, true}) {
      EXPECT_EQ(engine.decide(c.ids, reject).error(), c.message);
      EXPECT_EQ(layout(folder.path()), before);
      EXPECT_EQ(engine.history.size(), 1u);
      EXPECT_EQ(engine.photos.size(), 2u);
    }
  }
}

TEST(EngineDecide, PhotoMovedBackByHandStaysSorted) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({0}, false));
  fs::rename(folder / "keep/a.jpg", folder / "a.jpg");

  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_EQ(engine.photos.size(), 1u);
  EXPECT_EQ(engine.photos[0].id, 0u);
  EXPECT_EQ(engine.decide({0}, true).error(), "Photo already sorted");
  EXPECT_TRUE(fs::exists(folder / "a.jpg"));
  // A decided photo that is listed again can still be turned.
  EXPECT_TRUE(engine.rotate(0, true));
}

TEST(EngineDecide, TakenNamesGetOneSuffixForAllFilesOfThePhoto) {
  struct Case {
    std::vector<std::string> already_kept;
    std::string suffix;
  };
  const Case cases[] = {
      {{"IMG_0001.JPG"}, "_1"},
      {{"IMG_0001.CR2"}, "_1"},
      {{"IMG_0001.JPG", "IMG_0001_1.CR2"}, "_2"},
      {{"IMG_0001_1.CR2", "IMG_0001_1.JPG"}, ""},  // the plain names are free
  };
  for (const auto& c : cases) {
    TempFolder folder;
    make_files(folder, {"IMG_0001.CR2", "IMG_0001.JPG"});
    fs::create_directory(folder / "keep");
    for (const auto& name : c.already_kept) write_file(folder / ("keep/" + name), "other " + name);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    ASSERT_TRUE(engine.decide({0}, false));

    const auto after = layout(folder.path());
    EXPECT_EQ(after.at("keep/IMG_0001" + c.suffix + ".CR2"), "IMG_0001.CR2");
    EXPECT_EQ(after.at("keep/IMG_0001" + c.suffix + ".JPG"), "IMG_0001.JPG");
    for (const auto& name : c.already_kept) EXPECT_EQ(after.at("keep/" + name), "other " + name);
    EXPECT_EQ(after.size(), 3 + c.already_kept.size());
  }
}

TEST(EngineDecide, ALinkInTheFolderHoldsItsNameEvenWhenItLeadsNowhere) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  fs::create_directory(folder / "keep");
  fs::create_symlink(folder / "nowhere", folder / "keep/a.jpg");
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({0}, false));
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"keep", "<dir>"},
                                                                       {"keep/a.jpg", "-> " + (folder / "nowhere")},
                                                                       {"keep/a_1.jpg", "a.jpg"}}));
}

TEST(EngineDecide, DestinationNamesKeepStemAndExtension) {
  TempFolder folder;
  fs::create_directory(folder / "keep");
  const std::pair<std::string, std::string> cases[] = {
      {"notes", "notes_1"},
      {".jpg", ".jpg_1"},
      {"e.b.jpg", "e.b_1.jpg"},
      {"photo.", "photo_1."},
  };
  for (const auto& [name, expected] : cases) {
    write_file(folder / ("keep/" + name), "taken");
    engine::Photo photo;
    photo.files = {folder / name};
    EXPECT_EQ(engine::free_destination_names(photo, folder / "keep").value(),
              (std::vector<std::string>{folder / ("keep/" + expected)}));
  }
  EXPECT_EQ(engine::free_destination_names(engine::Photo{}, folder / "keep").value(), std::vector<std::string>{});
}

TEST(EngineDecide, ExistingKeepFolderIsUsedAndLeftInPlaceByUndo) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  fs::create_directory(folder / "keep");
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({0}, false));
  EXPECT_TRUE(engine.move_journal.back().created_folders.empty());
  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}, {"keep", "<dir>"}}));
}

TEST(EngineDecide, WhatAlreadyBearsTheFolderName) {
  struct Case {
    const char* what;
    void (*make)(const TempFolder&);
    std::optional<std::string> error;  // none: accepted, the file lands in `landed`
    const char* landed;
  };
  const Case cases[] = {
      {"file", [](const TempFolder& f) { write_file(f / "keep", "a file"); }, "File exists (os error 17)", ""},
      {"broken link", [](const TempFolder& f) { fs::create_symlink(f / "nowhere", f / "keep"); },
       "File exists (os error 17)", ""},
      {"link to a folder",
       [](const TempFolder& f) {
         fs::create_directory(f / "elsewhere");
         fs::create_directory_symlink(f / "elsewhere", f / "keep");
       },
       std::nullopt, "elsewhere/a.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    make_files(folder, {"a.jpg"});
    c.make(folder);
    const auto before = layout(folder.path());
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    const auto result = engine.decide({0}, false);
    if (c.error) {
      EXPECT_EQ(result.error(), "Could not create the folder " + (folder / "keep") + ": " + *c.error);
      EXPECT_EQ(layout(folder.path()), before);
      EXPECT_TRUE(engine.history.empty());
      EXPECT_FALSE(engine.recovery_pending);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(read_file(folder / c.landed), "a.jpg");
    ASSERT_TRUE(engine.undo());
    EXPECT_EQ(layout(folder.path()), before);
  }
}

TEST(EngineDecide, FailedFolderCreationSaysWhatFailedAndMovesNothing) {
  struct Case {
    bool reject;
    int error;
    const char* text;  // after the folder's path
  };
  const Case cases[] = {
      {false, EPERM, ": Operation not permitted (os error 1)"},
      {true, EIO, ": Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder folder;
    make_files(folder, {"a.jpg"});
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    {
      ScopedFault fault(Operation::mkdir, 1, c.error);
      EXPECT_EQ(engine.decide({0}, c.reject).error(),
                "Could not create the folder " + (folder / (c.reject ? "rejected" : "keep")) + c.text);
    }
    EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}}));
    EXPECT_TRUE(engine.history.empty());
  }
}

TEST(EngineDecide, FailedFirstKeepIsRolledBackAndItsFolderRemoved) {
  TempFolder folder;
  make_files(folder, {"g.CR2", "g.DNG", "g.JPG"});
  const auto before = layout(folder.path());
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  {
    // The third file fails after two have moved.
    ScopedFault fault(Operation::rename, 1, EIO, 2);
    EXPECT_EQ(engine.decide({0}, false).error(), "Could not move " + (folder / "g.JPG") + ": " + io_error);
  }
  EXPECT_EQ(layout(folder.path()), before);
  EXPECT_TRUE(engine.history.empty());
  EXPECT_TRUE(engine.move_journal.empty());
  EXPECT_FALSE(engine.recovery_pending);
  EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
  EXPECT_EQ(engine.photos.size(), 1u);
  // The user may simply try again.
  EXPECT_TRUE(engine.decide({0}, false));
}

// A card without the no-replace flag or links (exFAT through FUSE) whose file system reports
// an error after it has renamed the photo onto the name reserved for it: when the names show
// the photo moved, the keep is done; when they cannot be looked at, the notice says where to look,
// and the step holds the move though it is the photo's first, so that Undo brings the file back.
TEST(EngineDecide, ARenameCarriedOutAndFailedIsJudgedByWhatIsThere) {
  for (const bool looks_fail : {false, true}) {
    SCOPED_TRACE(looks_fail ? "the names cannot be looked at" : "the photo is at its new name");
    TempFolder folder;
    make_files(folder, {"a.jpg"});
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    ScopedFault refused_flag(Operation::exclusive_rename, 1, EINVAL);
    platform::fault::inject(Operation::hard_link, 1, EPERM);
    platform::fault::inject(Operation::reserved_rename, 1, EIO, 0, platform::fault::Effect::carried_out);
    // Armed as the move starts, past the engine's own looks; the move's look at the photo passes.
    if (looks_fail)
      platform::fault::set_rename_hook(
          [](const std::string&) { platform::fault::inject(Operation::stat, 100, EIO, 1); });
    const auto kept = engine.decide({0}, false);
    platform::fault::set_rename_hook({});
    platform::fault::clear();
    const std::map<std::string, std::string> moved = {{"keep", "<dir>"}, {"keep/a.jpg", "a.jpg"}};
    EXPECT_EQ(layout(folder.path()), moved) << "nothing was removed";
    if (looks_fail) {
      EXPECT_EQ(kept.error(), "Could not move " + (folder / "a.jpg") + ": " + io_error +
                                  "; the file system may have done part of the move, so nothing was removed: look "
                                  "for the file at " + (folder / "a.jpg") + " and " + (folder / "keep/a.jpg") +
                                  ". Recovery pending: the photo's files stay where they are. Use Undo to bring "
                                  "them back.");
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
      ASSERT_EQ(engine.history.size(), 1u);
      ASSERT_TRUE(engine.undo());
      EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}}));
      EXPECT_FALSE(engine.recovery_pending);
      continue;
    }
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(decision_of(engine, 0), Decision::kept);
    ASSERT_TRUE(engine.undo());
    EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}}));
  }
}

TEST(EngineDecide, FailedRollbackLeavesRecoveryForUndo) {
  TempFolder folder;
  make_files(folder, {"g.CR2", "g.JPG", "other.jpg"});
  const auto before = layout(folder.path());
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  {
    // g.CR2 moves, g.JPG fails, and moving g.CR2 back fails too.
    ScopedFault fault(Operation::rename, 2, EIO, 1);
    EXPECT_EQ(engine.decide({0}, false).error(),
              "Could not move " + (folder / "g.JPG") + ": " + io_error + ". Recovery pending for " +
                  (folder / "keep/g.CR2") + ": " + io_error + ". Use Undo to retry.");
  }
  EXPECT_TRUE(engine.recovery_pending);
  ASSERT_EQ(engine.history.size(), 1u);
  EXPECT_TRUE(engine.history[0].moved);
  EXPECT_FALSE(engine.history[0].states_changed);
  EXPECT_TRUE(engine.move_journal[0].ids.empty());
  EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
  EXPECT_EQ(engine.photos.size(), 2u);

  EXPECT_EQ(engine.decide({1}, true).error(), "Use Undo to finish recovering the previous operation first.");
  EXPECT_EQ(engine.decide({}, true).error(), "Use Undo to finish recovering the previous operation first.");
  EXPECT_EQ(engine.rotate(1, true).error(), "Finish recovery with Undo first.");
  ASSERT_TRUE(engine.undo());
  EXPECT_FALSE(engine.recovery_pending);
  EXPECT_EQ(layout(folder.path()), before);
  EXPECT_TRUE(engine.decide({0}, false));
}

// The second file of a pair meets a call that fails, carried out or not: when the names show the
// move done, the pair is kept; a move taken back leaves the file at its old name only, so the first
// moves back; where the file system may have moved it in part, moving the first back could part
// the pair, so nothing moves back. Either way the pair ends whole in one folder,
// or is left for the undo, which brings both files back from wherever the move left them, the
// file's own second link at its old name included.
TEST(EngineDecide, APairKeptThroughAFailedCallEndsWholeOrIsLeftForUndo) {
  using platform::fault::Effect;
  using Layout = std::map<std::string, std::string>;
  enum class Form { exclusive, links, reserved };  // reserved: the name is reserved by an empty file
  enum class Looks { answer, fail, listing_fails };  // the move's looks after the failure
  struct Case {
    const char* what;
    Form form;
    Operation failing;  // the JPEG's call
    Effect effect;
    int error;
    Looks looks;
    std::optional<Layout> uncertain;  // none: the keep is done, or taken back
    int times = 1;  // the JPEG's calls of `failing` that fail
    bool taken_back = false;  // the JPEG's move is taken back, so the CR2's is rolled back
  };
  const Case cases[] = {
      {"the exclusive rename made, then EIO", Form::exclusive, Operation::exclusive_rename, Effect::carried_out, EIO,
       Looks::answer, std::nullopt},
      {"the exclusive rename made, its looks showing the names as before it", Form::exclusive,
       Operation::exclusive_rename, Effect::carried_out_unseen, EIO, Looks::answer, std::nullopt},
      {"the rename made, its looks showing the names as before it", Form::reserved, Operation::reserved_rename,
       Effect::carried_out_unseen, EIO, Looks::answer, std::nullopt},
      {"the link made, then EEXIST", Form::links, Operation::hard_link, Effect::carried_out, EEXIST, Looks::answer,
       std::nullopt},
      {"the link not made, nothing can be looked at", Form::links, Operation::hard_link, Effect::none, EIO,
       Looks::fail, Layout{{"g.JPG", "g.JPG"}, {"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}}},
      {"the link made, the old name's unlink not made, the folder cannot be listed", Form::links,
       Operation::unlink_after_link, Effect::none, EIO, Looks::listing_fails,
       Layout{{"g.JPG", "g.JPG"}, {"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}, {"keep/g.JPG", "g.JPG"}}},
      {"the link made, the old name not unlinked twice", Form::links, Operation::unlink_after_link, Effect::none, EIO,
       Looks::answer, std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    make_files(folder, {"g.CR2", "g.JPG"});
    const auto before = layout(folder.path());
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    if (c.form != Form::exclusive) platform::fault::inject(Operation::exclusive_rename, 2, EINVAL);
    if (c.form == Form::reserved) platform::fault::inject(Operation::hard_link, 2, EPERM);
    platform::fault::inject(c.failing, c.times, c.error, 1, c.effect);
    // Past the engine's own looks, and the move's look at the file before it.
    platform::fault::set_rename_hook([&](const std::string& from) {
      if (!from.ends_with("g.JPG")) return;
      if (c.looks == Looks::fail) platform::fault::inject(Operation::stat, 100, EIO, 1);
      if (c.looks == Looks::listing_fails) platform::fault::inject(Operation::old_folder_listing, 1, EIO);
    });
    const auto kept = engine.decide({0}, false);
    platform::fault::set_rename_hook({});
    platform::fault::clear();
    if (c.taken_back) {
      EXPECT_EQ(kept.error(), "Could not move " + (folder / "g.JPG") + ": " + io_error);
      EXPECT_EQ(layout(folder.path()), before);
      EXPECT_EQ(fs::hard_link_count(folder / "g.JPG"), 1u);
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_TRUE(engine.history.empty());
      EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
      continue;
    }
    if (!c.uncertain) {
      ASSERT_TRUE(kept) << kept.error();
      EXPECT_EQ(layout(folder.path()), (Layout{{"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}, {"keep/g.JPG", "g.JPG"}}));
      EXPECT_EQ(decision_of(engine, 0), Decision::kept);
    } else {
      EXPECT_EQ(kept.error(), "Could not move " + (folder / "g.JPG") + ": " + io_error +
                                  "; the file system may have done part of the move, so nothing was removed: look "
                                  "for the file at " + (folder / "g.JPG") + " and " + (folder / "keep/g.JPG") +
                                  ". Recovery pending: the photo's files stay where they are. Use Undo to bring "
                                  "them back.");
      EXPECT_EQ(layout(folder.path()), *c.uncertain);
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
      EXPECT_EQ(engine.decide({0}, false).error(), "Use Undo to finish recovering the previous operation first.");
    }

    const auto undone = engine.undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(layout(folder.path()), before);
    EXPECT_EQ(fs::hard_link_count(folder / "g.JPG"), 1u);
    EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}}));
    EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
    EXPECT_TRUE(engine.history.empty());
  }
}

TEST(EngineDecide, RejectOfThreeWhoseSecondFailsKeepsTheFirstDone) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  {
    ScopedFault fault(Operation::rename, 1, EIO, 1);
    EXPECT_EQ(engine.decide({0, 1, 2}, true).error(), "Could not move " + (folder / "b.jpg") + ": " + io_error);
  }
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"b.jpg", "b.jpg"},
                                                                       {"c.jpg", "c.jpg"},
                                                                       {"rejected", "<dir>"},
                                                                       {"rejected/a.jpg", "a.jpg"}}));
  EXPECT_EQ(decision_of(engine, 0), Decision::rejected);
  EXPECT_EQ(decision_of(engine, 1), Decision::undecided);
  EXPECT_EQ(photo_names(engine.photos), (Names{{"b.jpg"}, {"c.jpg"}}));
  EXPECT_EQ(engine.snapshot(std::nullopt, false, false).undo_depth, 1u);
  EXPECT_TRUE(engine.recovery_pending);

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(folder.path()),
            (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}, {"c.jpg", "c.jpg"}}));
  EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
  EXPECT_EQ(engine.photos.size(), 3u);
}

TEST(EngineDecide, ClosingStopsABatchBetweenTwoPhotos) {
  TempFolder folder;
  make_files(folder, {"a.CR2", "a.JPG", "b.CR2", "b.JPG", "c.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  int checks = 0;
  engine.closing = [&] { return ++checks > 0; };
  ASSERT_TRUE(engine.decide({0, 1, 2}, false));
  EXPECT_EQ(checks, 1) << "asked once, before the second photo";
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{{"b.CR2", "b.CR2"},
                                                                       {"b.JPG", "b.JPG"},
                                                                       {"c.jpg", "c.jpg"},
                                                                       {"keep", "<dir>"},
                                                                       {"keep/a.CR2", "a.CR2"},
                                                                       {"keep/a.JPG", "a.JPG"}}));
  EXPECT_EQ(photo_names(engine.photos), (Names{{"b.CR2", "b.JPG"}, {"c.jpg"}}));
  EXPECT_FALSE(engine.recovery_pending);
  EXPECT_EQ(engine.history.size(), 1u);
}

TEST(EngineDecide, NameTakenAfterTheCheckIsNeverReplaced) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  fs::create_directory(folder / "keep");
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  // Another program's file appears between the check and the move.
  platform::fault::set_rename_hook(
      [&](const std::string&) { write_file(folder / "keep/a.jpg", "another program's file"); });
  const auto kept = engine.decide({0}, false);
  platform::fault::set_rename_hook({});
  EXPECT_EQ(kept.error(), "Could not move " + (folder / "a.jpg") + ": File exists (os error 17)");
  EXPECT_EQ(read_file(folder / "keep/a.jpg"), "another program's file");
  EXPECT_EQ(read_file(folder / "a.jpg"), "a.jpg");
}

constexpr std::int64_t listed_time = 1'700'000'000;

// Another file at the path: other bytes of the same size and last-write time, another node.
void replace_file(const std::string& path) {
  write_file(path + ".new", std::string(read_file(path).size(), '#'));
  set_write_time(path + ".new", listed_time);
  fs::rename(path + ".new", path);
}
// A byte more in place, the last-write time set back.
void grow_file(const std::string& path) {
  std::ofstream(path, std::ios::binary | std::ios::app) << "+";
  set_write_time(path, listed_time);
}
void touch_file(const std::string& path) { set_write_time(path, listed_time + 60); }

// Files changed by other programs after the folder was listed, as another card at the same place
// or a file manager leaves them: nothing of the step moves, the message names the first changed
// file, no recovery is pending, and the folder is listed again, so that the next decision takes
// the files there now. A file changed before its identity was read decides as ever.
TEST(EngineDecide, AFileChangedSinceTheListingMovesNothing) {
  using Layout = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> decided;  // first files of the photos, in command order
    void (*change)(const TempFolder&);
    std::string changed;  // the file the message names; empty: the step goes ahead as ever
    bool records = true;  // the listing's identities were read before the change
    bool reject = false;
  };
  const Case cases[] = {
      {"another node of the same name", {"a.jpg", "b.jpg"}, {"a.jpg"},
       [](const TempFolder& f) { replace_file(f / "a.jpg"); }, "a.jpg"},
      {"another size", {"a.jpg", "b.jpg"}, {"a.jpg"}, [](const TempFolder& f) { grow_file(f / "a.jpg"); }, "a.jpg"},
      {"another last-write time", {"a.jpg", "b.jpg"}, {"a.jpg"},
       [](const TempFolder& f) { touch_file(f / "a.jpg"); }, "a.jpg"},
      {"two photos' names swapped", {"a.jpg", "b.jpg"}, {"a.jpg"},
       [](const TempFolder& f) {
         fs::rename(f / "a.jpg", f / "t.tmp");
         fs::rename(f / "b.jpg", f / "a.jpg");
         fs::rename(f / "t.tmp", f / "b.jpg");
       },
       "a.jpg"},
      {"a pair whose RAW alone changed", {"g.CR2", "g.JPG", "z.jpg"}, {"g.CR2"},
       [](const TempFolder& f) { replace_file(f / "g.CR2"); }, "g.CR2"},
      {"a pair whose JPEG alone changed", {"g.CR2", "g.JPG", "z.jpg"}, {"g.CR2"},
       [](const TempFolder& f) { grow_file(f / "g.JPG"); }, "g.JPG"},
      {"the last photo of a rejected batch", {"p.jpg", "q.CR2", "q.JPG", "r.jpg", "z.jpg"},
       {"p.jpg", "q.CR2", "r.jpg"}, [](const TempFolder& f) { touch_file(f / "r.jpg"); }, "r.jpg", true, true},
      {"a photo in the middle of a kept batch", {"p.jpg", "q.CR2", "q.JPG", "r.jpg"}, {"p.jpg", "q.CR2", "r.jpg"},
       [](const TempFolder& f) { replace_file(f / "q.JPG"); }, "q.JPG"},
      {"changed before its identity was read", {"a.jpg", "b.jpg"}, {"a.jpg"},
       [](const TempFolder& f) { replace_file(f / "a.jpg"); }, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    make_files(folder, c.files);
    for (const auto& name : c.files) set_write_time(folder / name, listed_time);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    if (c.records) photos_with_records(engine);
    std::vector<std::uint64_t> ids;
    for (const auto& name : c.decided) ids.push_back(id_of(engine, name));

    c.change(folder);
    const Layout changed = layout(folder.path());
    const auto result = engine.decide(ids, c.reject);

    if (c.changed.empty()) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(engine.history.size(), 1u);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.changed + " changed since the folder was listed; it is listed again: decide again");
    EXPECT_EQ(layout(folder.path()), changed);
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_TRUE(engine.history.empty());
    EXPECT_TRUE(engine.move_journal.empty());
    for (const auto id : ids) EXPECT_EQ(decision_of(engine, id), Decision::undecided);
    // Listed again as a fresh opening lists it, with the identities of the files there now.
    Engine fresh = make_engine();
    ASSERT_TRUE(fresh.open_folder(folder.path()));
    EXPECT_EQ(engine.photos, photos_with_records(fresh));
    for (const auto& photo : engine.photos) {
      ASSERT_EQ(photo.identities.size(), photo.files.size());
      for (std::size_t i = 0; i < photo.files.size(); ++i)
        EXPECT_EQ(photo.identities[i], platform::file_identity(photo.files[i]).value()) << photo.files[i];
    }
    // Decided again, the step takes the files that are there.
    ASSERT_TRUE(engine.decide(ids, c.reject));
    const std::string target = c.reject ? "rejected/" : "keep/";
    EXPECT_EQ(read_file(folder / (target + c.changed)), changed.at(c.changed));
  }
}

// The program's own moves never make a file count as changed: a photo kept and brought back by an
// undo, or one whose move was rolled back, is decided again at once.
TEST(EngineDecide, OwnMovesLeaveAPhotoAsListed) {
  TempFolder folder;
  make_files(folder, {"g.CR2", "g.JPG", "z.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  photos_with_records(engine);
  ASSERT_TRUE(engine.decide({0}, false));
  ASSERT_TRUE(engine.undo());
  ASSERT_TRUE(engine.decide({0}, false));
  ASSERT_TRUE(engine.undo());
  {
    ScopedFault fault(Operation::rename, 1, EIO, 1);  // the JPEG's move, after the RAW's
    EXPECT_EQ(engine.decide({0}, true).error(), "Could not move " + (folder / "g.JPG") + ": " + io_error);
  }
  EXPECT_FALSE(engine.recovery_pending);
  ASSERT_TRUE(engine.decide({0}, true));
  EXPECT_EQ(read_file(folder / "rejected/g.CR2"), "g.CR2");
  EXPECT_EQ(read_file(folder / "rejected/g.JPG"), "g.JPG");
}

// Fails the k-th rename of a keep or reject for every k, also with the rollback
// failing, and checks that nothing is lost and undo brings everything back.
TEST(EngineFaults, EveryFailedRenameOfAStepIsRecoverable) {
  struct Scenario {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> decided;  // first files of the photos, in command order
    int renames;
  };
  const Scenario scenarios[] = {
      {"single photo", {"a.jpg", "z.jpg"}, {"a.jpg"}, 1},
      {"RAW+JPEG group", {"g.CR2", "g.DNG", "g.JPG", "z.jpg"}, {"g.CR2"}, 3},
      {"batch", {"p.jpg", "q.CR2", "q.JPG", "r.jpg", "z.jpg"}, {"r.jpg", "q.CR2", "p.jpg"}, 4},
  };
  for (const auto& scenario : scenarios) {
    for (const bool reject : {false, true}) {
      for (const int count : {1, 2, 100}) {
        for (int k = 0; k <= scenario.renames; ++k) {
          SCOPED_TRACE(fmt::format("{} reject={} count={} k={}", scenario.what, reject, count, k));
          TempFolder folder;
          make_files(folder, scenario.files);
          const auto before = layout(folder.path());
          Engine engine = make_engine();
          ASSERT_TRUE(engine.open_folder(folder.path()));
          const auto photos_before = photos_with_records(engine);
          std::vector<std::uint64_t> ids;
          for (const auto& name : scenario.decided) ids.push_back(id_of(engine, name));

          platform::fault::inject(Operation::rename, count, EIO, k);
          const auto result = engine.decide(ids, reject);
          platform::fault::clear();

          EXPECT_EQ(result.has_value(), k == scenario.renames);
          if (engine.history.empty()) {
            EXPECT_EQ(layout(folder.path()), before);
            EXPECT_FALSE(engine.recovery_pending);
          } else {
            EXPECT_EQ(engine.recovery_pending, !result.has_value());
          }
          // An undo lists the folder again; a step that put every file back itself does not.
          const bool listed_again = !engine.history.empty();
          while (!engine.history.empty()) ASSERT_TRUE(engine.undo());
          EXPECT_EQ(layout(folder.path()), before);
          EXPECT_EQ(engine.photos, listed_again ? with_versions_now(photos_before) : photos_before);
          EXPECT_FALSE(engine.recovery_pending);
        }
      }
    }
  }
}

TEST(EngineFaults, EveryFailedRenameOfAnUndoIsRecoverable) {
  for (const int count : {1, 2}) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(fmt::format("count={} k={}", count, k));
      TempFolder folder;
      make_files(folder, {"p.jpg", "q.CR2", "q.JPG", "r.jpg"});
      const auto before = layout(folder.path());
      Engine engine = make_engine();
      ASSERT_TRUE(engine.open_folder(folder.path()));
      ASSERT_TRUE(engine.decide({0, 1, 2}, false));

      platform::fault::inject(Operation::rename, count, EIO, k);
      const auto result = engine.undo();
      platform::fault::clear();
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("Cannot restore "));
      EXPECT_TRUE(result.error().ends_with(io_error + ". Resolve the conflict and retry Undo."));
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(engine.move_journal.back().moves.size(), static_cast<std::size_t>(4 - k));

      ASSERT_TRUE(engine.undo());
      EXPECT_FALSE(engine.recovery_pending);
      EXPECT_TRUE(engine.history.empty());
      EXPECT_EQ(layout(folder.path()), before);
    }
  }
}

// ---- Rotate --------------------------------------------------------------------

TEST(EngineRotate, QuarterTurnsWrapAndEachIsAStep) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const auto before = layout(folder.path());
  const std::uint8_t right_turns[] = {1, 2, 3, 0};
  for (const auto expected : right_turns) {
    ASSERT_TRUE(engine.rotate(1, true));
    EXPECT_EQ(engine.snapshot(std::nullopt, false, false).quarter_turns[1], expected);
  }
  EXPECT_EQ(engine.history.size(), 4u);
  ASSERT_TRUE(engine.rotate(0, false));
  EXPECT_EQ(engine.snapshot(std::nullopt, false, false).quarter_turns,
            (std::vector<std::uint8_t>{3, 0}));
  EXPECT_EQ(layout(folder.path()), before);

  EXPECT_EQ(engine.rotate(42, true).error(), "Photo no longer available");
  EXPECT_EQ(engine.history.size(), 5u);
  EXPECT_EQ(engine.photo_states.rotate(42, true).error(), "Photo is unavailable");
}

TEST(PhotoStates, DecidingJournalsTheFormerStates) {
  engine::PhotoStates states;
  states.states = {{1, {1, 2, Decision::undecided}}, {2, {2, 0, Decision::kept}}};
  EXPECT_EQ(states.mark_decided({}, false).error(), "Empty or repeated selection");
  EXPECT_EQ(states.mark_decided({1, 1}, false).error(), "Empty or repeated selection");
  EXPECT_EQ(states.mark_decided({1, 2}, false).error(), "Photo is unavailable");
  EXPECT_EQ(states.mark_decided({1, 7}, false).error(), "Photo is unavailable");
  EXPECT_TRUE(states.journal.empty());
  EXPECT_EQ(states.states.at(1).decision, Decision::undecided);

  ASSERT_TRUE(states.mark_decided({1}, true));
  EXPECT_EQ(states.states.at(1), (engine::PhotoState{1, 2, Decision::rejected}));
  ASSERT_TRUE(states.undo());
  EXPECT_EQ(states.states.at(1), (engine::PhotoState{1, 2, Decision::undecided}));
  EXPECT_EQ(states.undo().error(), "Nothing to undo");
}

// ---- Undo ----------------------------------------------------------------------

TEST(EngineUndo, NothingToUndo) {
  Engine engine = make_engine();
  EXPECT_EQ(engine.undo().error(), "Nothing to undo");
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.rotate(0, true));
  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(engine.undo().error(), "Nothing to undo");
}

TEST(EngineUndo, NewestStepFirstAndCreatedFoldersGo) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.CR2", "b.JPG", "c.jpg"});
  const auto before = layout(folder.path());
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const auto photos_before = photos_with_records(engine);
  ASSERT_TRUE(engine.decide({1}, false));
  ASSERT_TRUE(engine.rotate(2, true));
  ASSERT_TRUE(engine.decide({0, 2}, true));

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(photo_names(engine.photos), (Names{{"a.jpg"}, {"c.jpg"}}));
  EXPECT_FALSE(fs::exists(folder / "rejected"));
  EXPECT_TRUE(fs::exists(folder / "keep/b.CR2"));
  EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
  EXPECT_EQ(engine.snapshot(std::nullopt, false, false).undo_depth, 2u);

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(engine.photo_states.states.at(2).quarter_turns, 0);
  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(folder.path()), before);
  EXPECT_EQ(engine.photos, with_versions_now(photos_before));
  EXPECT_EQ(decision_of(engine, 1), Decision::undecided);
}

// Another program puts a file where the older of a pair's two moves came from. Seen before the
// undo, it stops the undo before any move, so the pair stays together in "keep"; taken between
// that look and the moves, the move itself refuses it. Either way the undo waits for the name.
TEST(EngineUndo, ConflictAtTheOldPlaceWaitsUntilResolved) {
  using Layout = std::map<std::string, std::string>;
  struct Case {
    const char* when;
    bool between_look_and_move;
    Layout meanwhile;
    bool link_to_kept_file = false;  // the intruder: a symbolic link to the kept file, not its own second link
  };
  const Case cases[] = {
      {"before the undo", false,
       {{"g.CR2", "intruder"}, {"h.jpg", "h.jpg"}, {"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}, {"keep/g.JPG", "g.JPG"}}},
      {"between the look and the moves", true,
       {{"g.CR2", "intruder"}, {"g.JPG", "g.JPG"}, {"h.jpg", "h.jpg"}, {"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}}},
      {"a link to the kept file, before the undo", false,
       {{"g.CR2", "-> keep/g.CR2"}, {"h.jpg", "h.jpg"}, {"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}, {"keep/g.JPG", "g.JPG"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    TempFolder folder;
    make_files(folder, {"g.CR2", "g.JPG", "h.jpg"});
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    ASSERT_TRUE(engine.decide({0}, false));
    const std::string intruder = folder / "g.CR2";
    if (c.between_look_and_move) {
      platform::fault::set_rename_hook([&](const std::string&) {
        if (!fs::exists(intruder)) write_file(intruder, "intruder");
      });
    } else if (c.link_to_kept_file) {
      fs::create_symlink("keep/g.CR2", intruder);
    } else {
      write_file(intruder, "intruder");
    }
    const auto undone = engine.undo();
    platform::fault::set_rename_hook({});

    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(),
              "Cannot restore " + intruder + ": File exists (os error 17). Resolve the conflict and retry Undo.");
    EXPECT_TRUE(engine.recovery_pending);
    EXPECT_FALSE(engine.awaited_folder);
    EXPECT_EQ(layout(folder.path()), c.meanwhile);
    // The list is not read again after a failed undo.
    EXPECT_EQ(photo_names(engine.photos), (Names{{"h.jpg"}}));
    EXPECT_EQ(engine.history.size(), 1u);
    EXPECT_EQ(engine.decide({1}, false).error(), "Use Undo to finish recovering the previous operation first.");
    EXPECT_EQ(engine.rotate(1, false).error(), "Finish recovery with Undo first.");

    fs::rename(intruder, folder / "intruder.bin");
    ASSERT_TRUE(engine.undo());
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(layout(folder.path()), (Layout{{"g.CR2", "g.CR2"},
                                             {"g.JPG", "g.JPG"},
                                             {"h.jpg", "h.jpg"},
                                             {"intruder.bin", c.link_to_kept_file ? "-> keep/g.CR2" : "intruder"}}));
    EXPECT_EQ(photo_names(engine.photos), (Names{{"g.CR2", "g.JPG"}, {"h.jpg"}}));
    EXPECT_TRUE(engine.decide({id_of(engine, "g.CR2")}, false));
  }
}

// How a card is put in at the photo folder "shoot". Bound: a folder of one scratch file system
// at "cards" is bound there, so every card has the one device number, as cards in one reader slot
// may. Overlaid: that folder is seen there through an overlay, which has a new device number at
// every mount, as a card that comes back through another reader or a FUSE mount has. Imaged:
// each card is an ext4 image of its own, formatted a minute after the other, mounted there in
// turn and, while out, at the place of its files.
enum class Card { none, bound, overlaid, imaged };

// The photo folder "shoot" below a temporary root, on a card or not.
struct Scene {
  TempFolder root;
  Card kind = Card::none;
  std::optional<testing_support::ScopedMount> cards;  // the file system that holds every card
  std::optional<testing_support::ScopedMount> mount;  // the card in at "shoot"
  // Overlaid: a scratch mount taken while the card is out, so that the number the card had is
  // in use when it comes back (the lowest free one would be handed out again).
  std::vector<testing_support::ScopedMount> spacers;
  int mounts = 0;
  std::optional<std::uint64_t> card_device;  // the number the card had when it was last in
  // Imaged: each card's loop device, and the mount of each card that is out.
  std::map<std::string, testing_support::LoopDevice, std::less<>> devices;
  std::map<std::string, testing_support::ScopedMount, std::less<>> out;
  std::string in_card;  // the card at "shoot"

  std::string operator/(std::string_view name) const { return root / name; }
  // Where card `name`'s files lie when it is out.
  std::string card(std::string_view name) const { return root / ("cards/" + std::string(name) + "/files"); }

  // Empty text once card "a" is in at "shoot", else why it could not be.
  std::string insert_card(Card how) {
    if (::geteuid() != 0) return "mounting a card needs root";
    kind = how;
    fs::create_directory(root / "cards");
    fs::create_directory(root / "shoot");
    if (how == Card::imaged) return insert_imaged_cards();
    auto made = testing_support::ScopedMount::scratch(root / "cards");
    if (!made) return made.error();
    cards.emplace(std::move(*made));
    fs::create_directory(root / "cards/empty");
    for (const char* name : {"a", "b"}) {
      fs::create_directories(card(name));
      fs::create_directory(root / ("cards/" + std::string(name) + "/work"));
    }
    return mount_card("a");
  }
  std::string mount_card(std::string_view name = "a") {
    // Tests beside this one mount and unmount too, and may free a lower number just before the
    // spacer takes one: the card comes back under a number of its own however often that happens.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (kind == Card::overlaid && mounts++ > 0) {
        const std::string spacer = root / fmt::format("spacer{}", spacers.size());
        fs::create_directory(spacer);
        auto held = testing_support::ScopedMount::scratch(spacer);
        if (!held) return held.error();
        spacers.push_back(std::move(*held));
      }
      auto mounted = kind == Card::overlaid
                         ? testing_support::ScopedMount::overlay(root / "cards/empty", card(name),
                                                                 root / ("cards/" + std::string(name) + "/work"),
                                                                 root / "shoot")
                         : testing_support::ScopedMount::bind(card(name), root / "shoot");
      if (!mounted) return mounted.error();
      const auto in = platform::file_identity(root / "shoot");
      if (!in) return "cannot look at the card in at " + (root / "shoot");
      if (kind == Card::overlaid && card_device == in->device) {
        if (auto unmounted = mounted->unmount(); !unmounted.empty()) return unmounted;
        continue;
      }
      card_device = in->device;
      mount.emplace(std::move(*mounted));
      return {};
    }
    return "the card came back under the number it had at every attempt";
  }
  std::string swap_card(std::string_view name) {
    if (auto unmounted = mount->unmount(); !unmounted.empty()) return unmounted;
    if (kind == Card::imaged) return swap_imaged_card(name);
    return mount_card(name);
  }
  std::string insert_imaged_cards() {
    if (!testing_support::have_command("mkfs.ext4")) return "mkfs.ext4 is not installed (e2fsprogs)";
    std::int64_t formatted = 1'700'000'000;
    for (const char* name : {"a", "b"}) {
      const std::string image = root / ("cards/" + std::string(name) + ".img");
      fs::resize_file(root.write("cards/" + std::string(name) + ".img", ""), 8 << 20);
      const std::string format =
          fmt::format("E2FSPROGS_FAKE_TIME={} mkfs.ext4 -q -F '{}' >/dev/null 2>&1", formatted, image);
      formatted += 60;
      if (std::system(format.c_str()) != 0) return "mkfs.ext4 " + image + " failed";
      auto attached = testing_support::LoopDevice::attach(image);
      if (!attached) return attached.error();
      devices.emplace(name, std::move(*attached));
      fs::create_directories(card(name));
      auto mounted = testing_support::ScopedMount::device(devices.at(name).path(), "ext4", card(name));
      if (!mounted) return mounted.error();
      fs::remove(card(name) + "/lost+found");
      out.emplace(name, std::move(*mounted));
    }
    return swap_imaged_card("a");
  }
  // Card `name` from its place out to "shoot", and the card that was in, out.
  std::string swap_imaged_card(std::string_view name) {
    if (const auto found = out.find(name); found != out.end()) {
      if (auto unmounted = found->second.unmount(); !unmounted.empty()) return unmounted;
      out.erase(found);
    }
    if (!in_card.empty()) {
      auto mounted = testing_support::ScopedMount::device(devices.at(in_card).path(), "ext4", card(in_card));
      if (!mounted) return mounted.error();
      out.emplace(in_card, std::move(*mounted));
    }
    auto mounted = testing_support::ScopedMount::device(devices.find(name)->second.path(), "ext4", root / "shoot");
    if (!mounted) return mounted.error();
    mount.emplace(std::move(*mounted));
    in_card = name;
    return {};
  }
};

// What became of a kept RAW+JPEG pair before its keep is undone. A file still in "keep" or
// already back at its place counts as undone, also one rewritten in place or saved over by an
// editor in the step's own folder; a file gone from both places while its folders are there is
// named once, and the step leaves the history so the session goes on. While a folder is away
// (renamed, a card unplugged, a link to a drive that is gone), cannot be read, or another card or
// folder is in its place, the undo waits as at a conflict and moves nothing; a keep is refused
// with the reason meanwhile, and once the folder is back the retry brings the files home. Another
// card is told by the folder's node and the step's files, never by its device number: cards in
// one reader share it, and a card may come back under another one.
TEST(EngineUndo, WhereTheFilesAreDecidesWhetherTheUndoWaits) {
  using Layout = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    void (*by_hand)(Scene&);  // the root holds the photo folder "shoot"
    int rename_error = 0;     // fails the undo's first rename
    int stat_error = 0;       // fails its first metadata query
    // Of the first undo, "{0}" the photo folder; empty for none.
    std::string message;
    void (*back)(Scene&) = nullptr;  // when it waits: what puts things right
    Layout after = {};               // the photo folder at the end, besides x.jpg
    std::string refusal = {};        // when it waits: a keep's refusal meanwhile
    Card card = Card::none;          // the photo folder is the root of a card
    std::optional<Layout> waiting = {};  // when it waits: the photo folder meanwhile, untouched
  };
  const auto none = [](Scene&) {};
  const Layout both = {{"g.CR2", "g.CR2"}, {"g.JPG", "g.JPG"}};
  const std::string refused = "Use Undo to finish recovering the previous operation first.";
  const std::string no_step_file = "none of the files moved out of that place is there";
  const auto waits = [&](const std::string& file, const std::string& folder, const std::string& reason) {
    return fmt::format("Cannot restore {{0}}/{}: the folder {} cannot be reached: {}. Retry Undo once it is back.",
                       file, folder, reason);
  };
  const auto refuses = [&](const std::string& folder, const std::string& reason) {
    return fmt::format("{} The folder {} cannot be reached: {}. Retry Undo once it is back.", refused, folder, reason);
  };
  // Another card or folder at the photo folder "{0}", and what tells it.
  const std::string own_back = ". Retry Undo once the photos' own card or folder is back there.";
  const auto waits_elsewhere = [&](const std::string& file, const std::string& found) {
    return fmt::format("Cannot restore {{0}}/{}: another card or folder is at {{0}}: {}{}", file, found, own_back);
  };
  const auto refuses_elsewhere = [&](const std::string& found) {
    return fmt::format("{} Another card or folder is at {{0}}: {}{}", refused, found, own_back);
  };
  const Case cases[] = {
      {"both still in keep", none, 0, 0, "", nullptr, both},
      {"both still in keep, the move back failing", none, EIO, 0,
       "Cannot restore {0}/g.JPG: Input/output error (os error 5). Resolve the conflict and retry Undo.", none, both,
       refused},
      {"another program's file at the JPEG's old place, then moved away",
       [](Scene& f) { write_file(f / "shoot/g.JPG", "intruder"); }, 0, 0,
       "Cannot restore {0}/g.JPG: File exists (os error 17). Resolve the conflict and retry Undo.",
       [](Scene& f) { fs::rename(f / "shoot/g.JPG", f / "intruder"); }, both, refused},
      {"JPEG moved back", [](Scene& f) { fs::rename(f / "shoot/keep/g.JPG", f / "shoot/g.JPG"); }, 0, 0, "",
       nullptr, both},
      {"both moved back",
       [](Scene& f) {
         fs::rename(f / "shoot/keep/g.CR2", f / "shoot/g.CR2");
         fs::rename(f / "shoot/keep/g.JPG", f / "shoot/g.JPG");
       },
       0, 0, "", nullptr, both},
      {"JPEG rewritten in place by another program",
       [](Scene& f) { write_file(f / "shoot/keep/g.JPG", "new bytes of g.JPG"); }, 0, 0, "", nullptr,
       {{"g.CR2", "g.CR2"}, {"g.JPG", "new bytes of g.JPG"}}},
      {"JPEG saved by an editor, a new file renamed onto its name",
       [](Scene& f) { save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG"); }, 0, 0, "", nullptr,
       {{"g.CR2", "g.CR2"}, {"g.JPG", "edited g.JPG"}}},
      // Every node is new: by names, sizes and times a copy is a look-alike card, whose files
      // must never move, so the step stays for a retry that nothing here puts right.
      {"photo folder copied back with its files' times, its JPEG saved by an editor",
       [](Scene& f) {
         save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG");
         fs::rename(f / "shoot", f / "backup");
         fs::copy(f / "backup", f / "shoot", fs::copy_options::recursive);
         for (const auto& entry : fs::recursive_directory_iterator(f / "backup")) {
           const fs::path copy = f / "shoot" / fs::relative(entry.path(), f / "backup");
           fs::last_write_time(copy, fs::last_write_time(entry.path()));
         }
         fs::remove_all(f / "backup");
       },
       0, 0, waits_elsewhere("g.JPG", "{0}/keep/g.JPG is not the file that was moved there"), nullptr, {},
       refuses_elsewhere("{0}/keep/g.JPG is not the file that was moved there"), Card::none,
       Layout{{"keep", "<dir>"}, {"keep/g.CR2", "g.CR2"}, {"keep/g.JPG", "edited g.JPG"}, {"x.jpg", "x.jpg"}}},
      {"both files saved by an editor: the folder is the one the step saw",
       [](Scene& f) {
         save_as_editor(f / "shoot/keep/g.CR2", "edited g.CR2");
         save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG");
       },
       0, 0, "", nullptr, {{"g.CR2", "edited g.CR2"}, {"g.JPG", "edited g.JPG"}}},
      {"RAW deleted", [](Scene& f) { fs::remove(f / "shoot/keep/g.CR2"); }, 0, 0,
       "Cannot restore {0}/g.CR2: the file is gone from {0}/keep/g.CR2", nullptr, {{"g.JPG", "g.JPG"}}},
      {"keep folder removed", [](Scene& f) { fs::remove_all(f / "shoot/keep"); }, 0, 0,
       "Cannot restore {0}/g.CR2: the file is gone from {0}/keep/g.CR2 (and 1 more file of this step)"},
      {"photo folder renamed away, then back", [](Scene& f) { fs::rename(f / "shoot", f / "away"); }, 0, 0,
       waits("g.JPG", "{0}", "No such file or directory (os error 2)"),
       [](Scene& f) { fs::rename(f / "away", f / "shoot"); }, both,
       refuses("{0}", "No such file or directory (os error 2)")},
      {"photo folder renamed away, an empty one made in its place, then the folder back",
       [](Scene& f) {
         fs::rename(f / "shoot", f / "away");
         fs::create_directory(f / "shoot");
       },
       0, 0, waits_elsewhere("g.JPG", no_step_file),
       [](Scene& f) {
         fs::remove(f / "shoot");
         fs::rename(f / "away", f / "shoot");
       },
       both, refuses_elsewhere(no_step_file), Card::none, Layout{}},
      {"photo folder failing to read, then read", none, EIO, EIO,
       waits("g.JPG", "{0}", io_error), none, both, refuses("{0}", io_error)},
      {"keep a link to a drive that is away, then back",
       [](Scene& f) {
         fs::rename(f / "shoot/keep", f / "drive");
         fs::create_directory_symlink(f / "card", f / "shoot/keep");
       },
       0, 0, waits("g.JPG", "{0}/keep", "No such file or directory (os error 2)"),
       [](Scene& f) { fs::rename(f / "drive", f / "card"); }, both,
       refuses("{0}/keep", "No such file or directory (os error 2)")},
      // Its mount point stays, an empty folder of the disk below, where "keep" is missing.
      {"photo folder a card unmounted, then mounted again", [](Scene& f) { ASSERT_EQ(f.mount->unmount(), ""); },
       0, 0, waits_elsewhere("g.JPG", no_step_file), [](Scene& f) { ASSERT_EQ(f.mount_card(), ""); }, both,
       refuses_elsewhere(no_step_file), Card::bound, Layout{}},
      // Card "b" was culled before: its own pair lies in its "keep" under the same names.
      {"another card at the mount point, its own pair in its keep, then the card back",
       [](Scene& f) {
         fs::create_directory(f.card("b") + "/keep");
         write_file(f.card("b") + "/keep/g.CR2", "card b's g.CR2");
         write_file(f.card("b") + "/keep/g.JPG", "card b's g.JPG");
         ASSERT_EQ(f.swap_card("b"), "");
       },
       0, 0, waits_elsewhere("g.JPG", "{0}/keep/g.JPG is not the file that was moved there"),
       [](Scene& f) { ASSERT_EQ(f.swap_card("a"), ""); }, both,
       refuses_elsewhere("{0}/keep/g.JPG is not the file that was moved there"), Card::bound,
       Layout{{"keep", "<dir>"}, {"keep/g.CR2", "card b's g.CR2"}, {"keep/g.JPG", "card b's g.JPG"}}},
      {"another card at the mount point, its own photos of the same names, then the card back",
       [](Scene& f) {
         write_file(f.card("b") + "/g.CR2", "card b's g.CR2");
         write_file(f.card("b") + "/g.JPG", "card b's g.JPG");
         ASSERT_EQ(f.swap_card("b"), "");
       },
       0, 0, waits_elsewhere("g.JPG", "{0}/g.JPG is not the file that was moved from there"),
       [](Scene& f) { ASSERT_EQ(f.swap_card("a"), ""); }, both,
       refuses_elsewhere("{0}/g.JPG is not the file that was moved from there"), Card::bound,
       Layout{{"g.CR2", "card b's g.CR2"}, {"g.JPG", "card b's g.JPG"}}},
      // Card "b" of the same camera, formatted later, culled: its own pair in its keep bears the
      // names, sizes and last-write times of card "a"'s, with other bytes.
      {"another card at the mount point, its look-alike pair in its keep, then the card back",
       [](Scene& f) {
         fs::create_directory(f.card("b") + "/keep");
         for (const char* name : {"g.CR2", "g.JPG"}) {
           const std::string alike = f.card("b") + "/keep/" + name;
           write_file(alike, "G" + std::string(name).substr(1));
           fs::last_write_time(alike, fs::last_write_time(f / ("shoot/keep/" + std::string(name))));
         }
         ASSERT_EQ(f.swap_card("b"), "");
       },
       0, 0, waits_elsewhere("g.JPG", "{0}/keep/g.JPG is not the file that was moved there"),
       [](Scene& f) { ASSERT_EQ(f.swap_card("a"), ""); }, both,
       refuses_elsewhere("{0}/keep/g.JPG is not the file that was moved there"), Card::imaged,
       Layout{{"keep", "<dir>"}, {"keep/g.CR2", "G.CR2"}, {"keep/g.JPG", "G.JPG"}}},
      // Its other photo too bears the name, size and last-write time of card "a"'s.
      {"another card at the mount point, its look-alike pair and other photo, then the card back",
       [](Scene& f) {
         fs::create_directory(f.card("b") + "/keep");
         const std::pair<const char*, const char*> alike_files[] = {
             {"keep/g.CR2", "G.CR2"}, {"keep/g.JPG", "G.JPG"}, {"x.jpg", "X.jpg"}};
         for (const auto& [name, bytes] : alike_files) {
           const std::string alike = f.card("b") + "/" + name;
           write_file(alike, bytes);
           fs::last_write_time(alike, fs::last_write_time(f / ("shoot/" + std::string(name))));
         }
         ASSERT_EQ(f.swap_card("b"), "");
       },
       0, 0, waits_elsewhere("g.JPG", "{0}/keep/g.JPG is not the file that was moved there"),
       [](Scene& f) { ASSERT_EQ(f.swap_card("a"), ""); }, both,
       refuses_elsewhere("{0}/keep/g.JPG is not the file that was moved there"), Card::imaged,
       Layout{{"keep", "<dir>"}, {"keep/g.CR2", "G.CR2"}, {"keep/g.JPG", "G.JPG"}, {"x.jpg", "X.jpg"}}},
      {"the card back under another device number, its RAW deleted by hand",
       [](Scene& f) {
         fs::remove(f / "shoot/keep/g.CR2");
         const auto before = platform::file_identity(f / "shoot");
         ASSERT_TRUE(before);
         ASSERT_EQ(f.swap_card("a"), "");
         ASSERT_NE(platform::file_identity(f / "shoot")->device, before->device) << "the card's device number stayed";
       },
       0, 0, "Cannot restore {0}/g.CR2: the file is gone from {0}/keep/g.CR2", nullptr, {{"g.JPG", "g.JPG"}}, {},
       Card::overlaid},
      {"the card back under another device number, its JPEG saved by an editor",
       [](Scene& f) {
         save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG");
         const auto before = platform::file_identity(f / "shoot");
         ASSERT_TRUE(before);
         ASSERT_EQ(f.swap_card("a"), "");
         ASSERT_NE(platform::file_identity(f / "shoot")->device, before->device) << "the card's device number stayed";
       },
       0, 0, "", nullptr, {{"g.CR2", "g.CR2"}, {"g.JPG", "edited g.JPG"}}, {}, Card::overlaid},
      {"the card out, then back under another device number", [](Scene& f) { ASSERT_EQ(f.mount->unmount(), ""); },
       0, 0, waits_elsewhere("g.JPG", no_step_file), [](Scene& f) { ASSERT_EQ(f.mount_card(), ""); }, both,
       refuses_elsewhere(no_step_file), Card::overlaid, Layout{}},
  };
  std::string card_skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    const std::string shoot = scene / "shoot";
    if (c.card == Card::none) {
      fs::create_directory(shoot);
    } else if (auto skipped = scene.insert_card(c.card); !skipped.empty()) {
      card_skipped = skipped;
      continue;
    }
    for (const char* name : {"g.CR2", "g.JPG", "x.jpg"}) write_file(shoot + "/" + name, name);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(shoot));
    photos_with_records(engine);
    const std::uint64_t g = id_of(engine, "g.CR2");
    ASSERT_TRUE(engine.decide({g}, false));
    c.by_hand(scene);
    if (::testing::Test::HasFatalFailure()) return;

    if (c.rename_error) platform::fault::inject(Operation::rename, 1, c.rename_error);
    if (c.stat_error) platform::fault::inject(Operation::stat, 1, c.stat_error);
    const auto undone = engine.undo();
    platform::fault::clear();
    if (c.message.empty()) {
      EXPECT_TRUE(undone) << undone.error();
    } else {
      ASSERT_FALSE(undone);
      EXPECT_EQ(undone.error(), fmt::format(fmt::runtime(c.message), shoot));
    }
    if (c.waiting) {
      EXPECT_EQ(layout(shoot), *c.waiting) << "the undo moved files of another card or folder";
    }
    if (c.back || c.waiting) {
      EXPECT_EQ(engine.history.size(), 1u);
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(decision_of(engine, g), Decision::kept);
      EXPECT_EQ(photo_names(engine.photos), (Names{{"x.jpg"}})) << "a failed undo lists nothing";
      EXPECT_EQ(engine.decide({id_of(engine, "x.jpg")}, true).error(), fmt::format(fmt::runtime(c.refusal), shoot));
    }
    if (c.waiting && !c.back) continue;
    if (c.back) {
      c.back(scene);
      if (::testing::Test::HasFatalFailure()) return;
      // Opening the folder again meanwhile lists it as it is; the step still waits.
      ASSERT_TRUE(engine.open_folder(shoot));
      EXPECT_EQ(photo_names(engine.photos), (Names{{"x.jpg"}}));
      EXPECT_TRUE(engine.recovery_pending);
      const auto retried = engine.undo();
      EXPECT_TRUE(retried) << retried.error();
    }
    auto expected = c.after;
    expected["x.jpg"] = "x.jpg";
    if (fs::is_symlink(scene / "shoot/keep")) expected["keep"] = "-> " + (scene / "card");
    EXPECT_EQ(layout(shoot), expected) << "the emptied keep folder is gone";
    EXPECT_TRUE(engine.history.empty());
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(decision_of(engine, g), Decision::undecided);
    if (c.after.contains("g.CR2")) {
      EXPECT_EQ(id_of(engine, "g.CR2"), g) << "listed again under its old id";
    }
    // Card "b", out again, as it was.
    if ((c.card == Card::bound || c.card == Card::imaged) && c.waiting && !c.waiting->empty()) {
      EXPECT_EQ(layout(scene.card("b")), *c.waiting);
    }
    // The session goes on.
    EXPECT_EQ(engine.undo().error(), "Nothing to undo");
    const std::uint64_t x = id_of(engine, "x.jpg");
    ASSERT_TRUE(engine.rotate(x, true));
    ASSERT_TRUE(engine.decide({x}, true));
    EXPECT_TRUE(engine.undo());
    EXPECT_TRUE(engine.undo());
  }
  // The other rows have run; only those of a card are left out.
  if (!card_skipped.empty()) GTEST_SKIP() << "the rows of a card did not run: " << card_skipped;
}

// The step's notes as a file system without creation times would give them when it numbers its
// nodes as they are looked up, as exFAT through FUSE does: whatever is under a noted name now,
// the step's file or another card's, bears the device and inode numbers that were noted.
void note_as_numbered_in_turn(engine::MoveRecord& record) {
  for (auto& [folder, noted] : record.photo_folders) {
    const auto now = platform::file_identity(folder);
    ASSERT_TRUE(now) << folder;
    noted = {noted.size, noted.last_write, now->device, now->inode, std::nullopt};
  }
  for (const auto& move : record.moves) {
    auto& noted = record.moved_files.at(move.destination);
    auto now = platform::file_identity(move.destination);
    if (!now) now = platform::file_identity(move.source);
    ASSERT_TRUE(now) << move.destination;
    noted = {noted.size, noted.last_write, now->device, now->inode, std::nullopt};
  }
}

// Without creation times the folder's node and a file's node are no evidence, as another card
// mounted in turn at the same place has the same numbers: a file of the step found by its size and
// last-write time, or the other photos still there as the listing saw them, make the folder the
// step's own, and there an edit comes back. Another card, culled or not, is never moved and the
// undo waits until the step's card is back; an edit with nothing to vouch for the place waits
// too, and each retry looks again.
TEST(EngineUndo, WithoutCreationTimesTheStepsFilesOrTheOtherPhotosTellThePlace) {
  using Layout = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    void (*by_hand)(const TempFolder&);  // the step's folder is "shoot"
    std::string wait;                    // "{0}" the photo folder; empty when the undo goes through
    void (*back)(const TempFolder&) = nullptr;
    Layout after = {};                // the photo folder once undone, besides x.jpg
    std::optional<Layout> card = {};  // the other card "b", taken out again; none when never in
  };
  // Card "b" in at "shoot", card "a" out at "a".
  static constexpr auto card_b = [](const TempFolder& f, bool culled) {
    fs::rename(f / "shoot", f / "a");
    fs::create_directories(f / (culled ? "shoot/keep" : "shoot"));
    for (const char* name : {"g.CR2", "g.JPG"})
      write_file(f / (std::string(culled ? "shoot/keep/" : "shoot/") + name), std::string("card b's ") + name);
  };
  const auto card_a_back = [](const TempFolder& f) {
    fs::rename(f / "shoot", f / "b");
    fs::rename(f / "a", f / "shoot");
  };
  const Layout both = {{"g.CR2", "g.CR2"}, {"g.JPG", "g.JPG"}};
  const Layout edited = {{"g.CR2", "edited g.CR2"}, {"g.JPG", "edited g.JPG"}};
  static constexpr auto save_both = [](const TempFolder& f) {
    save_as_editor(f / "shoot/keep/g.CR2", "edited g.CR2");
    save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG");
  };
  const Layout culled_b = {{"keep", "<dir>"}, {"keep/g.CR2", "card b's g.CR2"}, {"keep/g.JPG", "card b's g.JPG"}};
  Layout culled_b_alike = culled_b;
  culled_b_alike["x.jpg"] = "X.jpg";
  const Case cases[] = {
      {"another card culled, its own pair in its keep, then the card back",
       [](const TempFolder& f) { card_b(f, true); }, "{0}/keep/g.JPG is not the file that was moved there",
       card_a_back, both, culled_b},
      {"another card not culled, its photos of the same names, then the card back",
       [](const TempFolder& f) { card_b(f, false); }, "{0}/g.JPG is not the file that was moved from there",
       card_a_back, both, Layout{{"g.CR2", "card b's g.CR2"}, {"g.JPG", "card b's g.JPG"}}},
      {"another card culled, its other photo alike but for its creation time, then the card back",
       [](const TempFolder& f) {
         card_b(f, true);
         write_file(f / "shoot/x.jpg", "X.jpg");
         fs::last_write_time(f / "shoot/x.jpg", fs::last_write_time(f / "a/x.jpg"));
       },
       "{0}/keep/g.JPG is not the file that was moved there", card_a_back, both, culled_b_alike},
      {"the JPEG saved by an editor, the RAW still as it was moved",
       [](const TempFolder& f) { save_as_editor(f / "shoot/keep/g.JPG", "edited g.JPG"); }, "", nullptr,
       {{"g.CR2", "g.CR2"}, {"g.JPG", "edited g.JPG"}}},
      {"both saved by an editor, the other photo as listed", save_both, "", nullptr, edited},
      {"both saved by an editor, the other photo away: nothing tells the place, then the photo back",
       [](const TempFolder& f) {
         save_both(f);
         fs::rename(f / "shoot/x.jpg", f / "x.jpg");
       },
       "{0}/keep/g.JPG is not the file that was moved there",
       [](const TempFolder& f) { fs::rename(f / "x.jpg", f / "shoot/x.jpg"); }, edited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const std::string shoot = root / "shoot";
    fs::create_directory(shoot);
    for (const char* name : {"g.CR2", "g.JPG", "x.jpg"}) write_file(shoot + "/" + name, name);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(shoot));
    photos_with_records(engine);
    const std::uint64_t g = id_of(engine, "g.CR2");
    ASSERT_TRUE(engine.decide({g}, false));
    c.by_hand(root);
    note_as_numbered_in_turn(engine.move_journal.back());
    if (::testing::Test::HasFatalFailure()) return;
    const Layout before = layout(shoot);

    const auto undone = engine.undo();
    if (!c.wait.empty()) {
      ASSERT_FALSE(undone);
      const std::string found = "nothing at {0} tells that it is the photos' own folder: " + c.wait +
                                ", and the other photos listed there are not as they were. Retry Undo once they are.";
      EXPECT_EQ(undone.error(), fmt::format(fmt::runtime("Cannot restore {0}/g.JPG: " + found), shoot));
      EXPECT_EQ(engine.decide({id_of(engine, "x.jpg")}, true).error(),
                fmt::format(fmt::runtime("Use Undo to finish recovering the previous operation first. N" +
                                         found.substr(1)),
                            shoot));
      EXPECT_EQ(layout(shoot), before) << "the undo moved files that are not the step's";
      EXPECT_EQ(engine.history.size(), 1u);
      EXPECT_TRUE(engine.recovery_pending);
      EXPECT_EQ(decision_of(engine, g), Decision::kept);
      if (!c.back) continue;
      c.back(root);
      const auto retried = engine.undo();
      ASSERT_TRUE(retried) << retried.error();
    } else {
      ASSERT_TRUE(undone) << undone.error();
    }
    if (c.card) {
      EXPECT_EQ(layout(root / "b"), *c.card) << "the other card changed";
    } else {
      EXPECT_FALSE(fs::exists(root / "b"));
    }
    auto expected = c.after;
    expected["x.jpg"] = "x.jpg";
    EXPECT_EQ(layout(shoot), expected);
    EXPECT_TRUE(engine.history.empty());
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(decision_of(engine, g), Decision::undecided);
  }
}

// A kept or rejected photo opened in an editor and saved, the editor writing a new file and
// renaming it onto the old name: the undo brings the edit back, the list has its new version (the
// one the grid's pictures are made for), and the next decision moves the new bytes.
TEST(EngineUndo, APhotoEditedAfterItsDecisionComesBackEdited) {
  for (const bool reject : {false, true}) {
    SCOPED_TRACE(reject ? "rejected" : "kept");
    const std::string target = reject ? "rejected/" : "keep/";
    TempFolder folder;
    make_files(folder, {"a.jpg", "b.jpg"});
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(folder.path()));
    const std::uint64_t a = id_of(engine, "a.jpg");
    ASSERT_TRUE(engine.decide({a}, reject));
    save_as_editor(folder / (target + "a.jpg"), "edited a.jpg");

    std::vector<std::uint64_t> restored;
    const auto undone = engine.undo(&restored);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(layout(folder.path()),
              (std::map<std::string, std::string>{{"a.jpg", "edited a.jpg"}, {"b.jpg", "b.jpg"}}));
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(restored, (std::vector<std::uint64_t>{a}));
    ASSERT_EQ(engine.photos.size(), 2u);
    const engine::Photo& back = engine.photos[0].id == a ? engine.photos[0] : engine.photos[1];
    ASSERT_EQ(back.versions.size(), 1u);
    EXPECT_EQ(back.versions[0], catalog::file_version(folder / "a.jpg"));

    ASSERT_TRUE(engine.decide({a, id_of(engine, "b.jpg")}, reject));
    EXPECT_EQ(read_file(folder / (target + "a.jpg")), "edited a.jpg");
  }
}

TEST(EngineUndo, FolderHoldingOtherFilesStays) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({0}, false));
  write_file(folder / "keep/mine.txt", "mine");
  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{
                                       {"a.jpg", "a.jpg"}, {"keep", "<dir>"}, {"keep/mine.txt", "mine"}}));
}

// The user looks into the "keep" that the step made: the undo empties it but leaves it open.
TEST(EngineUndo, TheFolderOpenStaysThoughTheStepMadeIt) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({id_of(engine, "a.jpg")}, false));
  ASSERT_TRUE(engine.open_folder(folder / "keep"));
  ASSERT_EQ(photo_names(engine.photos), (Names{{"a.jpg"}}));

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(folder.path()), (std::map<std::string, std::string>{
                                       {"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}, {"keep", "<dir>"}}));
  const auto snapshot = engine.snapshot(std::nullopt, false, true);
  EXPECT_EQ(snapshot.folder, folder / "keep");
  EXPECT_TRUE(snapshot.photos.empty());
  // Back in the photo folder, a keep goes into the "keep" that stayed.
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({id_of(engine, "b.jpg")}, false));
  EXPECT_EQ(read_file(folder / "keep/b.jpg"), "b.jpg");
}

TEST(EngineUndo, ReachesBackAcrossAFolderChange) {
  TempFolder first, second;
  make_files(first, {"a.jpg"});
  make_files(second, {"x.jpg", "y.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(first.path()));
  ASSERT_TRUE(engine.decide({0}, true));
  ASSERT_TRUE(engine.open_folder(second.path()));
  const auto second_photos = photos_with_records(engine);

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(layout(first.path()), (std::map<std::string, std::string>{{"a.jpg", "a.jpg"}}));
  EXPECT_EQ(engine.folder, second.path());
  EXPECT_EQ(engine.photos, second_photos);
  EXPECT_EQ(decision_of(engine, 0), Decision::undecided);
}

TEST(EngineUndo, ListsTheFolderAgainInCaptureTimeOrder) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg"});
  set_write_time(folder / "a.jpg", 3000);
  set_write_time(folder / "b.jpg", 1000);
  set_write_time(folder / "c.jpg", 2000);
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.rotate(0, true));
  // Files that arrived meanwhile show up after the undo of a rotate too.
  make_files(folder, {"d.jpg"});
  set_write_time(folder / "d.jpg", 500);

  ASSERT_TRUE(engine.undo());
  EXPECT_EQ(photo_names(engine.photos), (Names{{"d.jpg"}, {"b.jpg"}, {"c.jpg"}, {"a.jpg"}}));
  EXPECT_EQ(engine.photo_states.states.at(0).quarter_turns, 0);
  EXPECT_EQ(engine.photos[0].id, 3u);
}

// A card import or a tethered camera adds a photo while a decision waits to be undone: the
// undo names the photo it brought back, never the newcomer that the order puts first.
TEST(EngineUndo, NamesThePhotosItBroughtBackNotThoseThatAppeared) {
  TempFolder folder;
  make_files(folder, {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"});
  for (int n = 1; n <= 4; ++n) set_write_time(folder / fmt::format("p{}.jpg", n), 1000 * n);
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const std::uint64_t p3 = id_of(engine, "p3.jpg");
  ASSERT_TRUE(engine.decide({p3}, true));
  make_files(folder, {"newcomer.jpg"});
  set_write_time(folder / "newcomer.jpg", 500);

  std::vector<std::uint64_t> restored{99};
  ASSERT_TRUE(engine.undo(&restored));
  EXPECT_EQ(photo_names(engine.photos), (Names{{"newcomer.jpg"}, {"p1.jpg"}, {"p2.jpg"}, {"p3.jpg"}, {"p4.jpg"}}));
  EXPECT_EQ(restored, (std::vector<std::uint64_t>{p3}));

  // A batch comes back in list order; an undone turn, or a step of a folder no longer open,
  // brings back nothing that the list shows.
  const std::uint64_t p1 = id_of(engine, "p1.jpg"), p4 = id_of(engine, "p4.jpg");
  ASSERT_TRUE(engine.decide({p4, p1}, false));
  ASSERT_TRUE(engine.undo(&restored));
  EXPECT_EQ(restored, (std::vector<std::uint64_t>{p1, p4}));
  ASSERT_TRUE(engine.rotate(p1, true));
  ASSERT_TRUE(engine.undo(&restored));
  EXPECT_TRUE(restored.empty());
  TempFolder other;
  make_files(other, {"x.jpg"});
  ASSERT_TRUE(engine.decide({p1}, false));
  ASSERT_TRUE(engine.open_folder(other.path()));
  restored = {99};
  ASSERT_TRUE(engine.undo(&restored));
  EXPECT_TRUE(restored.empty());
  EXPECT_EQ(engine.undo(&restored).error(), "Nothing to undo");
  EXPECT_TRUE(restored.empty());
}

// A kept RAW whose file was deleted by hand comes back as its JPEG alone, a photo of another id.
TEST(EngineUndo, APhotoBackWithoutItsFirstFileIsStillNamed) {
  TempFolder folder;
  make_files(folder, {"g.CR2", "g.JPG", "x.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  ASSERT_TRUE(engine.decide({id_of(engine, "g.CR2")}, false));
  fs::remove(folder / "keep/g.CR2");
  std::vector<std::uint64_t> restored;
  EXPECT_FALSE(engine.undo(&restored));
  EXPECT_EQ(restored, (std::vector<std::uint64_t>{id_of(engine, "g.JPG")}));
}

// An undo that stopped at a conflict lists nothing; the undo that finishes names the photo,
// whose files came back over both attempts.
TEST(EngineUndo, AFinishedRecoveryNamesThePhoto) {
  TempFolder folder;
  make_files(folder, {"g.CR2", "g.JPG", "h.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(folder.path()));
  const std::uint64_t g = id_of(engine, "g.CR2");
  ASSERT_TRUE(engine.decide({g}, false));
  write_file(folder / "g.CR2", "intruder");
  std::vector<std::uint64_t> restored;
  EXPECT_FALSE(engine.undo(&restored));
  EXPECT_TRUE(restored.empty());
  fs::rename(folder / "g.CR2", folder / "intruder.bin");
  ASSERT_TRUE(engine.undo(&restored));
  EXPECT_EQ(restored, (std::vector<std::uint64_t>{g}));
}

TEST(EngineUndo, FailedRelistingStillUndoes) {
  TempFolder root;
  fs::create_directory(root / "shoot");
  make_files(root, {"shoot/a.jpg"});
  Engine engine = make_engine();
  ASSERT_TRUE(engine.open_folder(root / "shoot"));
  ASSERT_TRUE(engine.rotate(0, true));
  {
    ScopedFault fault(Operation::stat, 1, EIO);
    EXPECT_EQ(engine.undo().error(),
              "Cannot open " + (root / "shoot") + ": Input/output error (os error 5)");
  }
  EXPECT_TRUE(engine.history.empty());
  EXPECT_EQ(engine.photo_states.states.at(0).quarter_turns, 0);
  EXPECT_TRUE(engine.photos.empty()) << "the old list may name files that are gone";
  EXPECT_EQ(engine.folder, root / "shoot");
}

// ---- Capture times -------------------------------------------------------------

TEST(CaptureTimes, FileTimesToSeconds) {
  const std::pair<platform::FileTime, std::int64_t> cases[] = {
      {{1'577'836'800, 0}, 1'577'836'800},  // 2020-01-01 00:00:00
      {{1, 500'000'000}, 1},                // 1.5 s after 1970
      {{0, 0}, 0},                          // 1970 itself
      {{-86'400, 0}, 0},                    // a day in 1969
      // The last FILETIME with the top bit clear, and the first with it set.
      {{910'692'730'085, 477'580'700}, 910'692'730'085},
      {{910'692'730'085, 477'580'800}, 0},
      {{INT64_MAX, 0}, 0},  // past every FILETIME
  };
  for (const auto& [time, seconds] : cases) EXPECT_EQ(engine::seconds_since_1970(time), seconds) << time.seconds;
}

engine::Photo photo_at(const std::string& path, std::uint64_t id) {
  engine::Photo photo;
  photo.files = {path};
  photo.id = id;
  return photo;
}

engine::CaptureRecord record_of(const std::string& path, std::optional<std::int64_t> exif, std::int64_t sort_time,
                                float aspect = 1.5f) {
  return engine::CaptureRecord{exif, path, sort_time, aspect};
}

std::vector<std::uint64_t> ids_of(const std::vector<engine::Photo>& photos) {
  std::vector<std::uint64_t> ids;
  for (const auto& photo : photos) ids.push_back(photo.id);
  return ids;
}

TEST(CaptureTimes, MergeOrdersByTimeThenPathThenFormerPlace) {
  struct Case {
    const char* what;
    std::vector<engine::Photo> photos;
    std::vector<engine::CaptureRecord> records;
    std::vector<std::uint64_t> order;
  };
  const Case cases[] = {
      {"equal times in path order",
       {photo_at("/f/c.jpg", 0), photo_at("/f/a.jpg", 1), photo_at("/f/b.jpg", 2)},
       {record_of("/f/a.jpg", 5, 5), record_of("/f/b.jpg", std::nullopt, 5), record_of("/f/c.jpg", 5, 5)},
       {1, 2, 0}},
      {"oldest first, before 1970 too",
       {photo_at("/f/a.jpg", 0), photo_at("/f/b.jpg", 1), photo_at("/f/c.jpg", 2)},
       {record_of("/f/a.jpg", 90, 90), record_of("/f/b.jpg", -10, -10), record_of("/f/c.jpg", std::nullopt, 20)},
       {1, 2, 0}},
      {"a photo without a record sorts at 0",
       {photo_at("/f/a.jpg", 0), photo_at("/f/b.jpg", 1), photo_at("/f/c.jpg", 2)},
       {record_of("/f/a.jpg", 100, 100), record_of("/f/c.jpg", -5, -5)},
       {2, 1, 0}},
      {"no records gives path order",
       {photo_at("/f/b.jpg", 0), photo_at("/f/B.jpg", 1), photo_at("/f/a.jpg", 2)},
       {},
       {1, 2, 0}},
      {"equal time and path keep their former order",
       {photo_at("/f/b.jpg", 7), photo_at("/f/a.jpg", 8), photo_at("/f/a.jpg", 9)},
       {record_of("/f/a.jpg", 1, 1), record_of("/f/b.jpg", 1, 1)},
       {8, 9, 7}},
      {"the later of two records for one path wins",
       {photo_at("/f/a.jpg", 0), photo_at("/f/b.jpg", 1)},
       {record_of("/f/a.jpg", 1, 1), record_of("/f/b.jpg", 50, 50), record_of("/f/a.jpg", 99, 99)},
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine = make_engine();
    engine.photos = c.photos;
    engine.apply_capture_times(c.records);
    EXPECT_EQ(ids_of(engine.photos), c.order);
  }
}

TEST(CaptureTimes, MergeSetsFieldsOfMatchedPhotosOnly) {
  Engine engine = make_engine();
  engine.photos = {photo_at("/f/a.jpg", 0), photo_at("/f/b.jpg", 1), photo_at("/f/c.jpg", 2)};
  engine.photos[1].capture_time = 77;
  engine.photos[1].aspect = 2.0f;
  engine.photos[2].capture_time = 88;
  engine.apply_capture_times({record_of("/f/a.jpg", 40, 40, 0.75f), record_of("/f/c.jpg", std::nullopt, 10, 1.0f),
                              record_of("/f/gone.jpg", 1, 1)});
  ASSERT_EQ(ids_of(engine.photos), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(engine.photos[0].capture_time, 77);  // no record: unchanged
  EXPECT_EQ(engine.photos[0].aspect, 2.0f);
  EXPECT_EQ(engine.photos[1].capture_time, std::nullopt);  // ordered by its file time
  EXPECT_EQ(engine.photos[1].aspect, 1.0f);
  EXPECT_EQ(engine.photos[2].capture_time, 40);
  EXPECT_EQ(engine.photos[2].aspect, 0.75f);

  engine.photos = {photo_at("/f/z.jpg", 5)};
  engine.apply_capture_times({record_of("/f/z.jpg", 3, 3, 0.5f)});
  EXPECT_EQ(engine.photos[0].capture_time, 3);
  EXPECT_EQ(engine.photos[0].aspect, 0.5f);
  engine.photos.clear();
  engine.apply_capture_times({record_of("/f/z.jpg", 3, 3)});
  EXPECT_TRUE(engine.photos.empty());
}

}  // namespace
}  // namespace engine_test
