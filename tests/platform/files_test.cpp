/*
 * Runs the platform's file calls on real files in temporary folders, and checks both the answer a
 * call gives and what is then left on disk. Failures that a healthy disk would not give are armed
 * beforehand through `platform::fault`: an armed operation fails its next calls with a chosen
 * error, and can also carry the call out or leave later looks out of date. Faults are state shared
 * with the code under test, so each one has to be armed before the call it is meant for and be
 * gone before the next case. Files are checked afterwards with the standard library or
 * `read_file`, next to the platform's own answers.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace {

using platform::fault::Operation;
using platform::fault::ScopedFault;
using testing_support::read_file;
using testing_support::TempFolder;

// Each form of the rename never replaces: the no-replace flag; a hard link where the
// file system refuses the flag; a name reserved by an exclusive create where it refuses
// links too (as exFAT through FUSE does, with EINVAL and EPERM).
TEST(RenameNoReplace, MovesButNeverReplaces) {
  // The two errors close the earlier ways of moving, so that each row is left with one: nothing
  // refused uses the flag, EINVAL for the flag leaves the hard link, and EPERM for the link as
  // well leaves the reserved name.
  struct Form {
    const char* what;
    int flag_error;  // 0: the call is made
    int link_error;
  };
  const Form forms[] = {{"no-replace flag", 0, 0}, {"hard link", EINVAL, 0}, {"reserved name", EINVAL, EPERM}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    TempFolder folder;
    // With no error the count is 0 too, so nothing is armed. Otherwise 100 is far more than the
    // three moves below can use up, and none of them slips back to the flag.
    ScopedFault refused_flag(Operation::exclusive_rename, form.flag_error ? 100 : 0, form.flag_error);
    if (form.link_error) platform::fault::inject(Operation::hard_link, 100, form.link_error);
    const auto from = folder.write("a.jpg", "photo");
    const auto taken = folder.write("b.jpg", "other");
    // The refusal comes first, while both files are in place: it has to leave `from` untouched, as
    // the same photo is then moved to a free name.
    auto refused = platform::rename_no_replace(from, taken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_file(taken), "other");
    EXPECT_EQ(read_file(from), "photo");

    ASSERT_TRUE(platform::rename_no_replace(from, folder / "c.jpg"));
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(read_file(folder / "c.jpg"), "photo");

    // A rename that fails leaves nothing behind, a reserved name included.
    auto missing = platform::rename_no_replace(folder / "gone.jpg", folder / "d.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(folder / "d.jpg"));
  }
}

// What a folder holds: each file's name and contents.
std::map<std::string, std::string> contents(const TempFolder& folder) {
  // Sorted by name, so the order in which the folder lists its files does not matter. Compared
  // whole with a `Layout`, an extra file fails the case just as a missing one does.
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    found[entry.path().filename().string()] = read_file(entry.path().string());
  return found;
}

// A file system that reports an error for a call it carried out (a network one repeating a
// call whose answer was lost): every failed call of each form is judged by the nodes at both
// names, in the folders' listings too, as the looks may still show the names as before the call
// (FUSE and NFS caches do after a failed call). The move is done when the photo is at its new
// name only; a second link of its own there is finished, or else taken back; nothing is removed
// that the names cannot tell.
TEST(RenameNoReplace, EveryFailedCallIsJudgedByWhatIsAtBothNames) {
  using platform::fault::Effect;
  using Layout = std::map<std::string, std::string>;
  // The usual ends of a move from a.jpg to b.jpg. Where the name was reserved and the empty file
  // stays, the row spells out its own layout, with b.jpg holding an empty text.
  const Layout moved = {{"b.jpg", "photo"}};
  const Layout in_place = {{"a.jpg", "photo"}};
  const Layout both = {{"a.jpg", "photo"}, {"b.jpg", "photo"}};
  enum class Form { exclusive, links, reserved };  // reserved: the name is reserved by an empty file
  // `answer` arms nothing more. `fail` makes the looks after the first one fail, and
  // `listing_fails` leaves the looks working but fails one listing of the old folder.
  enum class Looks { answer, fail, listing_fails };  // after the failure
  // unsure: failed, and the photo said to be perhaps not at its old place
  enum class Outcome { done, file_in_place, unsure };
  // One failing call and the verdict it must lead to. `effect` says what the call really did on
  // disk despite its error, `looks` what can still be found out afterwards, and `after` what the
  // folder truly holds, also where the outcome is `unsure`.
  struct Case {
    const char* what;
    Form form;
    Operation failing;
    Effect effect;
    int reported;  // by the failing call
    Looks looks;
    Outcome outcome;
    Layout after;
    // One failure lets a second attempt succeed: with the old name not unlinked once, the move
    // ends as `moved`. With 2 the second attempt fails as well, the new link is taken back, and
    // the folder ends as `in_place`.
    int times = 1;  // calls of `failing` that fail
    // When set, this is the error the move must return in place of `reported`: a link answered
    // with EEXIST but made, then an unlink failing with EIO, is told as EIO, since the name was
    // not really taken.
    int unlink_error = 0;  // the clean-up's unlink of the old name fails with it, and it is told
    // The new name then seems to hold the photo though nothing is there. Taking the old name away
    // on that evidence would lose the only one, so the row expects `unsure` and a.jpg still in its
    // place.
    bool older_cache = false;  // the new name is looked at and listed as the photo from before
  };
  // Rows that differ in one field show what decides the verdict. With `carried_out_unseen` the
  // looks are out of date but the listing is right, and the move is `done`; with
  // `carried_out_stale` the listing is out of date too, and the same unlink ends as `unsure` with
  // the one link left alone.
  const Case cases[] = {
      {"exclusive rename made, then EIO", Form::exclusive, Operation::exclusive_rename, Effect::carried_out, EIO,
       Looks::answer, Outcome::done, moved},
      {"exclusive rename made, then EIO, the looks showing both names as before it", Form::exclusive,
       Operation::exclusive_rename, Effect::carried_out_unseen, EIO, Looks::answer, Outcome::done, moved},
      {"exclusive rename made, then nothing can be looked at", Form::exclusive, Operation::exclusive_rename,
       Effect::carried_out, EIO, Looks::fail, Outcome::unsure, moved},
      {"exclusive rename not made", Form::exclusive, Operation::exclusive_rename, Effect::none, EIO, Looks::answer,
       Outcome::file_in_place, in_place},
      {"rename onto the reserved name made, then EIO", Form::reserved, Operation::reserved_rename, Effect::carried_out,
       EIO, Looks::answer, Outcome::done, moved},
      {"rename onto the reserved name not made", Form::reserved, Operation::reserved_rename, Effect::none, EIO,
       Looks::answer, Outcome::file_in_place, in_place},
      {"rename made, then nothing can be looked at", Form::reserved, Operation::reserved_rename, Effect::carried_out,
       EIO, Looks::fail, Outcome::unsure, moved},
      {"rename not made, nothing can be looked at: the empty file stays", Form::reserved, Operation::reserved_rename,
       Effect::none, EIO, Looks::fail, Outcome::unsure, {{"a.jpg", "photo"}, {"b.jpg", ""}}},
      {"rename made, then EIO, the looks showing both names as before it", Form::reserved, Operation::reserved_rename,
       Effect::carried_out_unseen, EIO, Looks::answer, Outcome::done, moved},
      {"rename not made, the folder cannot be listed: the empty file stays", Form::reserved, Operation::reserved_rename,
       Effect::none, EIO, Looks::listing_fails, Outcome::unsure, {{"a.jpg", "photo"}, {"b.jpg", ""}}},
      {"old name unlinked, then ENOENT", Form::links, Operation::unlink_after_link, Effect::carried_out, ENOENT,
       Looks::answer, Outcome::done, moved},
      {"old name not unlinked: the move finishes", Form::links, Operation::unlink_after_link, Effect::none, EIO,
       Looks::answer, Outcome::done, moved},
      {"old name not unlinked twice: the second link goes", Form::links, Operation::unlink_after_link, Effect::none,
       EIO, Looks::answer, Outcome::file_in_place, in_place, 2},
      {"old name not unlinked, the folder cannot be listed: both links stay", Form::links, Operation::unlink_after_link,
       Effect::none, EIO, Looks::listing_fails, Outcome::unsure, both},
      {"old name unlinked, then EIO, the looks showing both names as before it", Form::links,
       Operation::unlink_after_link, Effect::carried_out_unseen, EIO, Looks::answer, Outcome::done, moved},
      {"link made, then EIO: the move finishes", Form::links, Operation::hard_link, Effect::carried_out, EIO,
       Looks::answer, Outcome::done, moved},
      {"link not made", Form::links, Operation::hard_link, Effect::none, EIO, Looks::answer, Outcome::file_in_place,
       in_place},
      {"link made, then nothing can be looked at", Form::links, Operation::hard_link, Effect::carried_out, EIO,
       Looks::fail, Outcome::unsure, both},
      {"link made, then EIO, the folder cannot be listed: it stays", Form::links, Operation::hard_link,
       Effect::carried_out, EIO, Looks::listing_fails, Outcome::unsure, both},
      {"link made, then EEXIST: the move finishes", Form::links, Operation::hard_link, Effect::carried_out, EEXIST,
       Looks::answer, Outcome::done, moved},
      {"link not made, EEXIST", Form::links, Operation::hard_link, Effect::none, EEXIST, Looks::answer,
       Outcome::file_in_place, in_place},
      {"link made, then EEXIST, old name not unlinked: the link goes, the unlink's error told", Form::links,
       Operation::hard_link, Effect::carried_out, EEXIST, Looks::answer, Outcome::file_in_place, in_place, 1, EIO},
      {"old name unlinked, then EIO, looks and listings showing both names as before it: the only link stays",
       Form::links, Operation::unlink_after_link, Effect::carried_out_stale, EIO, Looks::answer, Outcome::unsure,
       moved},
      {"exclusive rename not made, an older cache showing the photo at the new name: nothing is removed",
       Form::exclusive, Operation::exclusive_rename, Effect::none, EIO, Looks::answer, Outcome::unsure, in_place, 1,
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const auto from = folder.write("a.jpg", "photo");
    // A single refusal is enough, as each case makes one move. These two lines steer the move to
    // the wanted form, and no row of that form has the steered operation as its `failing` one, so
    // the faults do not mix.
    if (c.form != Form::exclusive) platform::fault::inject(Operation::exclusive_rename, 1, EINVAL);
    if (c.form == Form::reserved) platform::fault::inject(Operation::hard_link, 1, EPERM);
    // The 0 is the number of calls let through first: the very next call of `failing` is the one
    // that fails.
    platform::fault::inject(c.failing, c.times, c.reported, 0, c.effect);
    // The look at the photo before the move is let through.
    if (c.looks == Looks::fail) platform::fault::inject(Operation::stat, 100, EIO, 1);
    if (c.looks == Looks::listing_fails) platform::fault::inject(Operation::old_folder_listing, 1, EIO);
    if (c.unlink_error) platform::fault::inject(Operation::unlink_after_link, 1, c.unlink_error);
    if (c.older_cache) {
      struct stat photo {};
      ASSERT_EQ(::lstat(from.c_str(), &photo), 0);
      // The stale entry carries the photo's own device, inode and size, so a look at b.jpg cannot
      // be told from one at a real second link. They have to be read before the move, while a.jpg
      // is certain to be there.
      platform::fault::keep_stale(folder / "b.jpg", {true, photo.st_dev, photo.st_ino, photo.st_size});
    }
    const auto result = platform::rename_no_replace(from, folder / "b.jpg");
    // Disarmed before the checks: a failing ASSERT leaves the test at once, and what remains of
    // the 100 failing looks would otherwise reach the tests that run after it.
    platform::fault::clear();
    if (c.outcome == Outcome::done) {
      EXPECT_TRUE(result) << platform::os_error_text(result.error());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.unlink_error ? c.unlink_error : c.reported);
      // `unsure` expects false even where the photo never moved, as in the older-cache row: true
      // is a promise that it is at its old name, given only when that could be established.
      EXPECT_EQ(result.error().file_in_place, c.outcome == Outcome::file_in_place);
    }
    EXPECT_EQ(contents(folder), c.after);
  }
}

// The counterpart to the moves above: here a taken name is no obstacle. The old contents give way
// to the new ones and the source name is gone, as when a finished temporary file takes the place
// of the settings.
TEST(RenameReplace, ReplacesTheTarget) {
  TempFolder folder;
  const auto from = folder.write("settings.json.1.tmp", "new");
  const auto to = folder.write("settings.json", "old");
  ASSERT_TRUE(platform::rename_replace(from, to));
  EXPECT_EQ(read_file(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
}

TEST(Folders, CreateOneLevelAndRemoveOnlyWhenEmpty) {
  TempFolder folder;
  // Only the last level is made: with a/ missing, a/b fails and a/ is not created on the way.
  // `create_folders` below makes the missing levels too.
  EXPECT_EQ(platform::create_folder(folder / "a/b").error().code, ENOENT);
  ASSERT_TRUE(platform::create_folder(folder / "keep"));
  EXPECT_EQ(platform::create_folder(folder / "keep").error().code, EEXIST);
  folder.write("keep/x.jpg");
  // A folder with something in it must be refused and not emptied, so the photo inside has to
  // survive the call.
  EXPECT_EQ(platform::remove_empty_folder(folder / "keep").error().code, ENOTEMPTY);
  EXPECT_TRUE(std::filesystem::exists(folder / "keep/x.jpg"));
  ASSERT_TRUE(platform::create_folders(folder / "deep/er/still"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "deep/er/still"));
  folder.write("photo.jpg");
  // A file at the wanted name gives ENOTDIR, not the EEXIST of `create_folder`, and so does a file
  // further up the path. The caller sees one error for a file in the way, wherever it stands.
  EXPECT_EQ(platform::create_folders(folder / "photo.jpg").error().code, ENOTDIR);
  EXPECT_EQ(platform::create_folders(folder / "photo.jpg/under").error().code, ENOTDIR);
}

TEST(Metadata, SizeKindAndFiletimeTicks) {
  TempFolder folder;
  const auto file = folder.write("a.jpg", "12345");
  // The file clock may count from another epoch than the system clock, hence the conversion. A
  // whole second is used so that the time read back can be compared exactly.
  const std::filesystem::file_time_type when = std::filesystem::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}});
  std::filesystem::last_write_time(file, when);
  auto metadata = platform::file_metadata(file);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->size, 5u);
  EXPECT_EQ(metadata->kind, platform::FileKind::file);
  // FILETIME counts steps of 100 ns from 1601. 1,700,000,000 s are 17,000,000,000,000,000 steps,
  // and with the 116,444,736,000,000,000 between 1601 and 1970 the result is
  // 133,444,736,000,000,000.
  EXPECT_EQ(platform::filetime_ticks(metadata->last_write), 1'700'000'000ull * 10'000'000ull + 116'444'736'000'000'000ull);
  EXPECT_EQ(metadata->last_write, (platform::FileTime{1'700'000'000, 0}));
  // The status change is the setting of the last-write time itself, with its nanoseconds.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(metadata->status_change.seconds, info.st_ctim.tv_sec);
  EXPECT_EQ(metadata->status_change.nanoseconds, static_cast<std::uint32_t>(info.st_ctim.tv_nsec));
  // Setting the last-write time back does not set back the status change, which the system stamps
  // with the current time. The two fields must therefore differ here, and a mix-up between them
  // would show.
  EXPECT_GT(metadata->status_change.seconds, 1'700'000'000);
  EXPECT_EQ(platform::file_metadata(folder.path())->kind, platform::FileKind::directory);
}

TEST(Metadata, FiletimeTicksOfWholeTimes) {
  // The steps from 1601 to 1970: 11,644,473,600 s times 10,000,000.
  constexpr std::uint64_t epoch = 116'444'736'000'000'000ull;
  // Nanoseconds count forwards from the second, also before 1970: {-1, 500'000'000} is 10,000,000
  // steps back and 5,000,000 forward, so 5,000,000 below the epoch. Times outside the range stop
  // at 0 or at the largest value and do not wrap round, which would make a very old file look new.
  const struct {
    platform::FileTime time;
    std::uint64_t ticks;
  } cases[] = {
      {{0, 0}, epoch},
      {{1, 999'999'999}, epoch + 19'999'999},  // the nanoseconds past the last 100 dropped
      {{-1, 500'000'000}, epoch - 5'000'000},  // half a second before 1970
      {{-11'644'473'600, 0}, 0},               // 1601-01-01
      {{-11'644'473'601, 999'999'999}, 0},     // before 1601
      {{INT64_MAX, 0}, UINT64_MAX},            // past the last FILETIME
  };
  for (const auto& c : cases) EXPECT_EQ(platform::filetime_ticks(c.time), c.ticks) << c.time.seconds;
}

// What a rename keeps: size, last-write time, device, inode and creation time, all as stat has them.
TEST(Metadata, IdentityIsKeptByARename) {
  TempFolder folder;
  const auto file = folder.write("a.jpg", "12345");
  const auto before = platform::file_identity(file);
  ASSERT_TRUE(before);
  struct stat info {};
  // Asked of the system directly, so the expected values do not come from the code under test.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(before->size, 5u);
  EXPECT_EQ(before->last_write,
            (platform::FileTime{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)}));
  EXPECT_EQ(before->device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(before->inode, static_cast<std::uint64_t>(info.st_ino));

  ASSERT_TRUE(platform::rename_no_replace(file, folder / "b.jpg"));
  const auto after = platform::file_identity(folder / "b.jpg");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->last_write, before->last_write);
  EXPECT_EQ(after->inode, before->inode);
  // Compared only with the value from before the move, as `struct stat` has no creation time on
  // Linux to check it against.
  EXPECT_EQ(after->birth, before->birth);
  EXPECT_EQ(platform::file_identity(folder / "a.jpg").error().code, ENOENT);
  // Armed last, so that it hits this look and none above. A failed look has to come back as its
  // own error, distinct from the ENOENT of a name that is gone.
  ScopedFault fault(Operation::stat, 1, EIO);
  EXPECT_EQ(platform::file_identity(folder / "b.jpg").error().code, EIO);
}

TEST(Metadata, AnEntryExistsWithoutFollowingLinks) {
  TempFolder folder;
  const auto file = folder.write("a.jpg");
  std::filesystem::create_symlink(folder / "nowhere", folder / "link.jpg");
  EXPECT_EQ(platform::entry_exists(file), true);
  EXPECT_EQ(platform::entry_exists(folder / "link.jpg"), true) << "a link that leads nowhere";
  // `file_metadata` follows the link and finds nothing, while `entry_exists` reports the link
  // itself. For the question whether a name is free, the link counts as taking it.
  EXPECT_FALSE(platform::file_metadata(folder / "link.jpg"));
  EXPECT_EQ(platform::entry_exists(folder / "b.jpg"), false);
  EXPECT_EQ(platform::entry_exists(file + "/inside"), false) << "a file on the way";
  // There are three answers: there, not there, and not known. An I/O error must not pass for a
  // free name.
  ScopedFault fault(Operation::stat, 1, EIO);
  EXPECT_EQ(platform::entry_exists(file).error().code, EIO);
}

TEST(CanonicalPath, ResolvesLinksAndDots) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  // Step by step: link leads to real, `..` goes up to the temporary folder, link leads to real
  // again, and `.` stays there.
  auto canonical = platform::canonical_path(folder / "link/../link/.");
  ASSERT_TRUE(canonical);
  // The temporary folder may itself be reached through a link, so the expected path is resolved as
  // well before /real is added.
  EXPECT_EQ(*canonical, std::filesystem::canonical(folder.path()).string() + "/real");
  EXPECT_EQ(platform::canonical_path(folder / "missing").error().code, ENOENT);
}

TEST(Listing, GivesKindsFromTheListing) {
  TempFolder folder;
  folder.write("a.jpg");
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::create_symlink(folder / "a.jpg", folder / "link.jpg");
  auto listing = platform::DirectoryListing::open(folder.path());
  ASSERT_TRUE(listing);
  std::map<std::string, platform::EntryKind> kinds;
  for (;;) {
    // `next()` has three results: an error, an empty value at the end of the folder, and an entry.
    // The error is ruled out first, as only a successful answer may be opened to see whether it is
    // empty.
    auto entry = listing->next();
    ASSERT_TRUE(entry);
    if (!*entry) break;
    kinds[(*entry)->name] = (*entry)->kind;
  }
  // link.jpg leads to a regular file but is listed as a link, so a listing does not follow links.
  // The exact comparison also shows that `.` and `..` are left out.
  EXPECT_EQ(kinds, (std::map<std::string, platform::EntryKind>{{"a.jpg", platform::EntryKind::file},
                                                               {"link.jpg", platform::EntryKind::symbolic_link},
                                                               {"sub", platform::EntryKind::directory}}));
}

TEST(ReadAndWrite, WholeFiles) {
  TempFolder folder;
  // Longer than three pieces of 64 KiB, so a read or write that stopped after a first piece of
  // that size would come back short.
  const std::string text(200'000, 'q');
  ASSERT_TRUE(platform::write_whole_file(folder / "big", std::as_bytes(std::span(text))));
  auto back = platform::read_whole_file(folder / "big");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  // Linux lets a folder be opened for reading and refuses only the read itself, so the error from
  // that later step must be reported and not turned into an empty text.
  EXPECT_EQ(platform::read_whole_file(folder.path()).error().code, EISDIR);
}

// A name that is taken in any way is never opened: nothing is written through a link,
// and a link that leads nowhere does not create its target.
TEST(ReadAndWrite, NewFilesNeverOpenATakenName) {
  TempFolder folder;
  const std::string victim = folder.write("victim", "keep me");
  std::filesystem::create_symlink(victim, folder / "to-victim");
  std::filesystem::create_symlink(folder / "nowhere", folder / "to-nowhere");
  std::filesystem::create_directory(folder / "folder");
  folder.write("file", "mine");
  const std::string text = "new";
  // A link to a file, a link to nowhere, a folder and a plain file: each one counts as a taken
  // name, with the same EEXIST.
  for (const char* taken : {"to-victim", "to-nowhere", "folder", "file"}) {
    SCOPED_TRACE(taken);
    auto written = platform::write_new_file(folder / taken, std::as_bytes(std::span(text)));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EEXIST);
    auto fresh = platform::write_fresh_file(folder / taken, ".tmp", std::as_bytes(std::span(text)));
    ASSERT_TRUE(fresh);
    // `write_fresh_file` adds the suffix to the path and does not try the bare name. The second
    // call finds that file there and puts a number before the suffix: file.tmp, then file.1.tmp.
    EXPECT_EQ(*fresh, folder / taken + ".tmp");
    fresh = platform::write_fresh_file(folder / taken, ".tmp", std::as_bytes(std::span(text)));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, folder / taken + ".1.tmp");
    EXPECT_EQ(read_file(*fresh), "new");
  }
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(folder / "file"), "mine");
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));

  // Permissions given are set as they are, the umask not applied.
  ASSERT_TRUE(platform::write_new_file(folder / "shared", {}, 0664));
  // Under the common umask 022, a plain create with 0664 would give 0644, without write access for
  // the group.
  EXPECT_EQ(std::filesystem::status(folder / "shared").permissions(), std::filesystem::perms(0664));
  // The permission bits alone, without the file type that `st_mode` carries beside them.
  EXPECT_EQ(platform::file_metadata(folder / "shared")->permissions, 0664u);
}

TEST(ErrorTexts, SystemMessageAndCode) {
  // The words are the C library's for the code, and the number in brackets is the code itself.
  EXPECT_EQ(platform::os_error_text({ENOENT}), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text({EXDEV}), "Invalid cross-device link (os error 18)");
  EXPECT_EQ(platform::os_error_text({EEXIST}), "File exists (os error 17)");
}

TEST(FaultInjection, FailsTheNextCallsThenRecovers) {
  TempFolder folder;
  const auto a = folder.write("a.jpg");
  {
    // Both kinds of rename draw on this one count: the first failure goes to `rename_no_replace`,
    // the second to `rename_replace`, and the third call is a real one.
    ScopedFault fault(Operation::rename, 2, EIO);
    auto first = platform::rename_no_replace(a, folder / "b.jpg");
    ASSERT_FALSE(first);
    EXPECT_EQ(platform::os_error_text(first.error()), "Input/output error (os error 5)");
    EXPECT_FALSE(platform::rename_replace(a, folder / "b.jpg"));
    EXPECT_TRUE(std::filesystem::exists(a)) << "an injected failure touches nothing";
    EXPECT_TRUE(platform::rename_no_replace(a, folder / "b.jpg")) << "only two calls were armed";
  }
  // Each function reads `error()` without asking whether the call failed, which is valid only
  // while it does. They must therefore be run with their own operation armed, as the loop below
  // does.
  const std::vector<std::pair<Operation, std::function<int()>>> operations = {
      {Operation::mkdir, [&] { return platform::create_folder(folder / "m").error().code; }},
      {Operation::rmdir, [&] { return platform::remove_empty_folder(folder.path()).error().code; }},
      {Operation::stat, [&] { return platform::file_metadata(folder.path()).error().code; }},
      {Operation::open, [&] { return platform::ReadFile::open(folder / "b.jpg").error().code; }},
      {Operation::read, [&] {
         // Opening is a different operation and is not armed here, so it succeeds and the failure
         // falls on the read alone.
         auto file = platform::ReadFile::open(folder / "b.jpg");
         std::byte buffer[4];
         return file->read(buffer).error().code;
       }},
  };
  for (const auto& [operation, call] : operations) {
    // None of these calls would give ENOSPC here by itself: removing the folder, which holds
    // b.jpg, would give ENOTEMPTY. The code therefore shows that the fault was met.
    ScopedFault fault(operation, 1, ENOSPC);
    EXPECT_EQ(call(), ENOSPC) << static_cast<int>(operation);
  }
  // It also shows that the failed call made nothing: a folder left over from it would give EEXIST
  // here.
  EXPECT_TRUE(platform::create_folder(folder / "m")) << "the scope disarmed every fault";
  {
    // The last argument lets one call through: n is made, o is refused once, and the repeated call
    // makes o.
    ScopedFault later(Operation::mkdir, 1, EROFS, 1);
    EXPECT_TRUE(platform::create_folder(folder / "n")) << "the first call is let through";
    EXPECT_EQ(platform::create_folder(folder / "o").error().code, EROFS);
    EXPECT_TRUE(platform::create_folder(folder / "o"));
  }
}

TEST(FaultInjection, CanLetTheFirstCallsThrough) {
  TempFolder folder;
  const auto a = folder.write("a.jpg");
  // One failure after two calls let through: a to b and b to c are real moves, c to d fails, and
  // its repeat succeeds because the failure left c.jpg in place.
  ScopedFault fault(Operation::rename, 1, EIO, 2);
  EXPECT_TRUE(platform::rename_no_replace(a, folder / "b.jpg"));
  EXPECT_TRUE(platform::rename_no_replace(folder / "b.jpg", folder / "c.jpg"));
  EXPECT_EQ(platform::rename_no_replace(folder / "c.jpg", folder / "d.jpg").error().code, EIO);
  EXPECT_TRUE(platform::rename_no_replace(folder / "c.jpg", folder / "d.jpg"));
}

TEST(Process, TempFolderAndProcessId) {
  EXPECT_GT(platform::process_id(), 0u);
  const testing_support::ScopedEnvironment saved("TMPDIR");
  // A relative one would be read against the current folder.
  for (const char* relative : {"tmp", ".", ""}) {
    ::setenv("TMPDIR", relative, 1);
    // An empty value counts as relative too, so all three fall back to /tmp.
    EXPECT_EQ(platform::temp_folder(), "/tmp") << relative;
  }
  ::setenv("TMPDIR", "/var/scratch", 1);
  // An absolute path is returned as it is given; the test does not create the folder.
  EXPECT_EQ(platform::temp_folder(), "/var/scratch");
}

}  // namespace
