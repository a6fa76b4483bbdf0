// The folder picker: the desktop's own dialog run as a child process, without a shell.
#include "ui/folder_picker.h"

#include <cerrno>
#include <fmt/format.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/launching.h"

namespace folder_picker {
namespace {

// Links are followed: a link to a folder counts, a broken one does not.
bool is_existing_folder(const std::string& path) {
  if (path.empty()) return false;
  auto metadata = platform::file_metadata(path);
  return metadata && metadata->kind == platform::FileKind::directory;
}

}  // namespace

const std::vector<PickerProgram>& desktop_pickers() {
  static const std::vector<PickerProgram> pickers = {
      {{"zenity", "--file-selection", "--directory", "--title=Open photo folder"}, 1},
      {{"kdialog", "--getexistingdirectory"}, 1},
  };
  return pickers;
}

FolderChoice pick_folder(platform::ChildStopper* stopper) { return pick_folder_with(desktop_pickers(), stopper); }

FolderChoice pick_folder_with(const std::vector<PickerProgram>& pickers, platform::ChildStopper* stopper) {
  for (const auto& picker : pickers) {
    auto finished = platform::run_and_capture(picker.command, stopper);
    if (!finished && finished.error().code == ENOENT) continue;  // not installed: try the next
    if (!finished)
      return {FolderChoice::Kind::failed,
              fmt::format("Cannot show the folder picker: {}", platform::os_error_text(finished.error()))};
    if (finished->exit_status == picker.cancelled_status) return {FolderChoice::Kind::cancelled, {}};
    if (finished->exit_status != 0)
      return {FolderChoice::Kind::failed,
              fmt::format("The folder picker {} failed (exit status {})", picker.command.front(), finished->exit_status)};
    std::string path = std::move(finished->output);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    // The answer is opened as a folder; anything else would end as a confusing scan error.
    if (!is_existing_folder(path))
      return {FolderChoice::Kind::failed,
              fmt::format("The folder picker {} answered \"{}\", which is not an existing folder", picker.command.front(), path)};
    return {FolderChoice::Kind::picked, std::move(path)};
  }
  return {FolderChoice::Kind::failed, "No folder picker is installed: install zenity or kdialog"};
}

void picker_thread(quillmar::Sender<FolderChoice> sender, std::shared_ptr<platform::ChildStopper> stopper) {
  picker_thread_with(std::move(sender), desktop_pickers(), std::move(stopper));
}

void picker_thread_with(quillmar::Sender<FolderChoice> sender, std::vector<PickerProgram> pickers,
                        std::shared_ptr<platform::ChildStopper> stopper) {
  (void)sender.send(pick_folder_with(pickers, stopper.get()));
}

}  // namespace folder_picker
