#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_folder.h"

namespace {

using folder_picker::FolderChoice;
using folder_picker::PickerProgram;
using testing_support::TempFolder;

// A picker stand-in: a shell script that answers as the test says.
std::string fake_picker(const TempFolder& folder, const std::string& name, const std::string& body) {
  const std::string path = folder.write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(PickFolder, PickedCancelledAndFailed) {
  TempFolder folder;
  const auto picked = fake_picker(folder, "picked", "printf '%s\\n' '/photos/with space/$(not run)'");
  const auto cancelled = fake_picker(folder, "cancelled", "exit 1");
  const auto broken = fake_picker(folder, "broken", "exit 5");

  auto choice = folder_picker::pick_folder_with({{{picked}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::picked);
  EXPECT_EQ(choice.text, "/photos/with space/$(not run)");

  EXPECT_EQ(folder_picker::pick_folder_with({{{cancelled}, 1}}).kind, FolderChoice::Kind::cancelled);

  auto failed = folder_picker::pick_folder_with({{{broken}, 1}});
  EXPECT_EQ(failed.kind, FolderChoice::Kind::failed);
  EXPECT_EQ(failed.text, "The folder picker " + broken + " failed (exit status 5)");
}

TEST(PickFolder, TriesTheNextPickerWhenOneIsNotInstalled) {
  TempFolder folder;
  const auto second = fake_picker(folder, "second", "echo /chosen");
  auto choice = folder_picker::pick_folder_with({{{folder / "missing-picker"}, 1}, {{second}, 1}});
  EXPECT_EQ(choice.kind, FolderChoice::Kind::picked);
  EXPECT_EQ(choice.text, "/chosen");

  auto none = folder_picker::pick_folder_with({{{folder / "missing-picker"}, 1}});
  EXPECT_EQ(none.kind, FolderChoice::Kind::failed);
  EXPECT_EQ(none.text, "No folder picker is installed: install zenity or kdialog");
}

TEST(PickerThread, SendsExactlyOneAnswer) {
  TempFolder folder;
  const auto picker = fake_picker(folder, "picker", "echo /chosen");
  auto [sender, receiver] = quillmar::make_unbounded_channel<FolderChoice>();
  std::thread thread(folder_picker::picker_thread_with, std::move(sender), std::vector<PickerProgram>{{{picker}, 1}});
  thread.join();
  auto answer = receiver.try_receive();
  ASSERT_EQ(answer.status, quillmar::ReceiveStatus::message);
  EXPECT_EQ(answer.message->text, "/chosen");
  EXPECT_EQ(receiver.try_receive().status, quillmar::ReceiveStatus::closed);
}

}  // namespace
