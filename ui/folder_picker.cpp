// The folder picker: the desktop's own dialog run as a child process, without a shell.
#include "ui/folder_picker.h"

#include <cerrno>
#include <fmt/format.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/launching.h"
#include "platform/process.h"

namespace folder_picker {
namespace {

// Links are followed: a link to a folder counts, a broken one does not.
bool is_existing_folder(const std::string& path) {
  if (path.empty()) return false;
  auto metadata = platform::file_metadata(path);
  return metadata && metadata->kind == platform::FileKind::directory;
}

std::optional<std::string> start_folder(const PickerPlace& place) {
  if (place.folder && !place.folder->empty()) return place.folder;
  return platform::home_folder();
}

}  // namespace

std::vector<PickerProgram> desktop_pickers(const PickerPlace& place) {
  PickerProgram zenity{{"zenity", "--file-selection", "--directory", "--title=Open photo folder"}, 1};
  PickerProgram kdialog{{"kdialog"}, 1};
  if (place.window) {
    zenity.command.push_back(fmt::format("--attach={}", *place.window));
    kdialog.command.push_back("--attach");
    kdialog.command.push_back(fmt::format("{}", *place.window));
  }
  kdialog.command.push_back("--getexistingdirectory");
  if (const std::optional<std::string> folder = start_folder(place)) {
    // The "=" form keeps a folder that starts with "-" from becoming an option; the final "/"
    // opens the folder itself rather than its parent with the folder selected.
    zenity.command.push_back("--filename=" + *folder + (folder->ends_with('/') ? "" : "/"));
    // kdialog takes the folder as a word of its own: "./" keeps a leading "-" from being an option.
    kdialog.command.push_back(folder->starts_with('-') ? "./" + *folder : *folder);
  }
  return {std::move(zenity), std::move(kdialog)};
}

FolderChoice pick_folder_with(const std::vector<PickerProgram>& pickers, platform::ChildStopper* stopper) {
  for (const auto& picker : pickers) {
    auto finished = platform::run_and_capture(picker.command, stopper);
    if (!finished && finished.error().code == ENOENT) continue;  // not installed: try the next
    if (!finished)
      return {FolderChoice::Kind::failed,
              fmt::format("Cannot show the folder picker: {}", platform::os_error_text(finished.error()))};
    const std::optional<int> status = finished->exit_status;
    if (status == picker.cancelled_status) return {FolderChoice::Kind::cancelled, {}};
    if (status && *status != 0)
      return {FolderChoice::Kind::failed,
              fmt::format("The folder picker {} failed (exit status {})", picker.command.front(), *status)};
    std::string path = std::move(finished->output);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    // A status that could not be seen is no failure: a picker answers only when a folder was chosen.
    if (!status && path.empty()) return {FolderChoice::Kind::cancelled, {}};
    // The answer is opened as a folder; anything else would end as a confusing scan error.
    if (!is_existing_folder(path))
      return {FolderChoice::Kind::failed,
              fmt::format("The folder picker {} answered \"{}\", which is not an existing folder", picker.command.front(), path)};
    return {FolderChoice::Kind::picked, std::move(path)};
  }
  return {FolderChoice::Kind::failed, "No folder picker is installed: install zenity or kdialog"};
}

void picker_thread_with(quillmar::Sender<FolderChoice> sender, std::vector<PickerProgram> pickers,
                        std::shared_ptr<platform::ChildStopper> stopper) {
  (void)sender.send(pick_folder_with(pickers, stopper.get()));
}

}  // namespace folder_picker
