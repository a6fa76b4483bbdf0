/*
 * Runs the folder picker against small shell scripts in a temporary folder, so that a pick, a
 * cancel, a failure and a program that is not installed can each be provoked without a desktop
 * dialog. pick_folder_with gets a list of programs and returns a choice whose text is the folder
 * on success and the message on failure. The thread tests send the same scripts through
 * picker_thread_with and read the channel after joining the thread. desktop_pickers is checked by
 * the command words it builds, with HOME set for the test's duration.
 */
#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "support/child_signal.h"
#include "support/environment.h"
#include "support/temp_folder.h"

namespace {

using folder_picker::FolderChoice;
using folder_picker::PickerProgram;
using testing_support::TempFolder;

// A picker stand-in: a shell script that answers as the test says.
std::string fake_picker(const TempFolder& folder, const std::string& name, const std::string& body) {
  // The body goes into the script as it stands, so a caller that puts a path with spaces or shell
  // characters in it has to quote it for sh itself.
  const std::string path = folder.write(name, "#!/bin/sh\n" + body + "\n");
  // Without the execute permission the script could not be started, and a test would see that
  // instead of the scripted answer.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(PickFolder, PickedCancelledAndFailed) {
  TempFolder folder;
  // The space and the $( ) would be split or run if the answer went through a shell unquoted on
  // its way back; the path must return byte for byte.
  const std::string chosen = folder / "with space/$(not run)";
  std::filesystem::create_directories(chosen);
  // Single quotes stop sh from running the $(...) part, and printf adds the line feed that
  // choice.text must no longer contain.
  const auto picked = fake_picker(folder, "picked", "printf '%s\\n' '" + chosen + "'");
  // Neither this script nor the next prints anything, so the exit status tells them apart: 1
  // equals the number given beside the command and means cancelled, 5 does not and means failed.
  const auto cancelled = fake_picker(folder, "cancelled", "exit 1");
  const auto broken = fake_picker(folder, "broken", "exit 5");

  // The braces nest as the list of programs, one program, then its command words; the 1 is the
  // exit status that counts as a cancel for that program.
  auto choice = folder_picker::pick_folder_with({{{picked}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::picked);
  EXPECT_EQ(choice.text, chosen);

  EXPECT_EQ(folder_picker::pick_folder_with({{{cancelled}, 1}}).kind, FolderChoice::Kind::cancelled);

  auto failed = folder_picker::pick_folder_with({{{broken}, 1}});
  EXPECT_EQ(failed.kind, FolderChoice::Kind::failed);
  EXPECT_EQ(failed.text, "The folder picker " + broken + " failed (exit status 5)");
}

// With SIGCHLD ignored no exit status can be seen: the answer alone tells a choice from a close.
TEST(PickFolder, WithoutAStatusTheAnswerDecides) {
  TempFolder folder;
  const auto picked = fake_picker(folder, "picked", "echo " + folder.path());
  const auto closed = fake_picker(folder, "closed", "exit 1");
  // Stays in force to the end of the test, so both pickers run under it. On POSIX systems, ended
  // children are then reaped at once and waiting for them yields no status.
  testing_support::IgnoredChildSignal ignored;
  auto choice = folder_picker::pick_folder_with({{{picked}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::picked) << choice.text;
  EXPECT_EQ(choice.text, folder.path());
  // The script's exit status 1 is out of reach here; having printed nothing is what makes this a
  // cancel.
  choice = folder_picker::pick_folder_with({{{closed}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::cancelled) << choice.text;
}

TEST(PickFolder, AnAnswerThatIsNotAnExistingFolderFails) {
  TempFolder folder;
  const std::string file = folder.write("photo.jpg");
  std::filesystem::create_symlink(folder.path(), folder / "link-to-folder");
  // A symbolic link may be created before its target exists; here the target is never made, so the
  // link resolves to nothing.
  std::filesystem::create_symlink(folder / "gone", folder / "broken-link");
  struct Case {
    std::string answer;  // what the picker prints, a line feed added
    bool picked;
  };
  // The last case prints a lone line feed and exits with 0: with a good status an empty answer is
  // a failure, not a cancel.
  const Case cases[] = {
      {folder / "link-to-folder", true},
      {folder / "broken-link", false},
      {file, false},
      {folder / "missing", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto picker = fake_picker(folder, "picker", "printf '%s\\n' '" + c.answer + "'");
    auto choice = folder_picker::pick_folder_with({{{picker}, 1}});
    if (c.picked) {
      EXPECT_EQ(choice.kind, FolderChoice::Kind::picked) << c.answer;
      // The choice keeps the link's own path and does not replace it by the folder the link leads
      // to.
      EXPECT_EQ(choice.text, c.answer);
      continue;
    }
    EXPECT_EQ(choice.kind, FolderChoice::Kind::failed) << c.answer;
    EXPECT_EQ(choice.text, "The folder picker " + picker + " answered \"" + c.answer + "\", which is not an existing folder");
  }
}

TEST(PickFolder, TriesTheNextPickerWhenOneIsNotInstalled) {
  TempFolder folder;
  const auto second = fake_picker(folder, "second", "echo " + folder.path());
  // A program that cannot be found is passed over without a message of its own; the choice comes
  // from the second entry.
  auto choice = folder_picker::pick_folder_with({{{folder / "missing-picker"}, 1}, {{second}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::picked);
  EXPECT_EQ(choice.text, folder.path());

  // With the list used up, the message tells the user what to install instead of naming the
  // missing path.
  auto none = folder_picker::pick_folder_with({{{folder / "missing-picker"}, 1}});
  EXPECT_EQ(none.kind, FolderChoice::Kind::failed);
  EXPECT_EQ(none.text, "No folder picker is installed: install zenity or kdialog");
}

// HOME as the test sets it, while the object lives.
struct ScopedHome : testing_support::ScopedEnvironment {
  // No value means HOME is unset, which differs from an empty one.
  explicit ScopedHome(const std::optional<std::string>& home) : ScopedEnvironment("HOME", home) {}
};

// Attached to the window, opened inside the folder; no folder may turn into an option.
TEST(DesktopPickers, AttachedToTheWindowAndOpenedInTheFolder) {
  using Words = std::vector<std::string>;
  const Words zenity = {"zenity", "--file-selection", "--directory", "--title=Open photo folder"};
  // Takes the words by value, so the shared zenity start stays unchanged for the next case.
  auto with = [](Words words, const Words& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  ScopedHome home("/home/someone");
  struct Case {
    const char* name;
    folder_picker::PickerPlace place;
    Words zenity, kdialog;
  };
  // zenity gets the folder with a slash at its end, "/photos" as "/photos/", but the root stays a
  // single "/". kdialog gets the folder as a word of its own, so "-v" must become "./-v"; behind
  // "--filename=" it needs no such prefix.
  const std::vector<Case> cases = {
      {"window and folder", {4194311, "/photos/a b"},
       with(zenity, {"--attach=4194311", "--filename=/photos/a b/"}),
       {"kdialog", "--attach", "4194311", "--getexistingdirectory", "/photos/a b"}},
      {"no window: not attached", {std::nullopt, "/photos"}, with(zenity, {"--filename=/photos/"}),
       {"kdialog", "--getexistingdirectory", "/photos"}},
      {"no folder: the home folder", {7, std::nullopt}, with(zenity, {"--attach=7", "--filename=/home/someone/"}),
       {"kdialog", "--attach", "7", "--getexistingdirectory", "/home/someone"}},
      {"a folder that looks like an option", {std::nullopt, "-v"}, with(zenity, {"--filename=-v/"}),
       {"kdialog", "--getexistingdirectory", "./-v"}},
      {"the root", {std::nullopt, "/"}, with(zenity, {"--filename=/"}), {"kdialog", "--getexistingdirectory", "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pickers = folder_picker::desktop_pickers(c.place);
    // Fatal, because the next lines index both entries; the order matters too, zenity being the
    // first to try.
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[0].command, c.zenity);
    EXPECT_EQ(pickers[1].command, c.kdialog);
  }
  // Without a usable $HOME, the account's home folder, as for the settings.
  const std::optional<std::string> account = platform::account_home_folder();
  ASSERT_TRUE(account);
  // A relative HOME such as "rel" counts as unusable, just like an unset one.
  for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    ScopedHome no_home(unusable);
    EXPECT_EQ(folder_picker::desktop_pickers({}).front().command, with(zenity, {"--filename=" + *account + "/"}))
        << unusable.value_or("unset");
  }
}

TEST(PickerThread, SendsExactlyOneAnswer) {
  TempFolder folder;
  const auto picker = fake_picker(folder, "picker", "echo " + folder.path());
  auto [sender, receiver] = quillmar::make_unbounded_channel<FolderChoice>();
  // The sender moves into the thread, so this test keeps no end that could hold the channel open
  // after the thread is done.
  std::thread thread(folder_picker::picker_thread_with, std::move(sender), std::vector<PickerProgram>{{{picker}, 1}},
                     nullptr);
  // Joining first makes the reads below certain: whatever the thread sends is already in the
  // channel.
  thread.join();
  auto answer = receiver.try_receive();
  ASSERT_EQ(answer.status, quillmar::ReceiveStatus::message);
  EXPECT_EQ(answer.message->text, folder.path());
  // Closed, and not merely empty: no second answer is queued and none can follow.
  EXPECT_EQ(receiver.try_receive().status, quillmar::ReceiveStatus::closed);
}

// The App closes a picker nobody will answer; the thread then sends its last word and ends.
TEST(PickerThread, TheStopperClosesAPickerStillOpen) {
  TempFolder folder;
  // exec replaces the shell by sleep, so the process that gets the signal is the sleeping one and
  // no child of a shell is left running.
  const auto picker = fake_picker(folder, "picker", "exec sleep 30");
  for (const bool stop_first : {false, true}) {
    auto stopper = std::make_shared<platform::ChildStopper>();
    // Covers a stop that comes before the picker is even started: it must not be lost.
    if (stop_first) stopper->stop();
    auto [sender, receiver] = quillmar::make_unbounded_channel<FolderChoice>();
    const auto started = std::chrono::steady_clock::now();
    std::thread thread(folder_picker::picker_thread_with, std::move(sender), std::vector<PickerProgram>{{{picker}, 1}},
                       stopper);
    if (!stop_first) {
      // Gives the script time to start, so that this round stops a running picker.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stopper->stop();
    }
    thread.join();
    // The script sleeps for 30 seconds, so ending within 10 shows that the stop and not the
    // script's own end released the thread.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << stop_first;
    auto answer = receiver.try_receive();
    ASSERT_EQ(answer.status, quillmar::ReceiveStatus::message);
    EXPECT_EQ(answer.message->kind, FolderChoice::Kind::failed) << "ended by a signal, not by the user";
  }
}

}  // namespace
