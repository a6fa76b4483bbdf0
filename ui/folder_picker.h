#pragma once
// The system's folder picker, shown on a short-lived thread of its own so the
// window keeps drawing. The thread sends exactly one FolderChoice; the gallery
// frame polls for it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channel.h"
#include "platform/launching.h"

namespace folder_picker {

struct FolderChoice {
  enum class Kind { picked, cancelled, failed };
  Kind kind = Kind::cancelled;
  std::string text;  // the folder when picked, the message when failed
};

// One way to ask the desktop for a folder: the command, and the exit status that
// means the user closed the picker.
struct PickerProgram {
  std::vector<std::string> command;
  int cancelled_status = 1;
};

// Where the picker appears. Attached to the program's window, it stays above it (also above
// the full-screen viewer) instead of getting lost behind it.
struct PickerPlace {
  std::optional<std::uint64_t> window;  // the X window to attach the picker to
  std::optional<std::string> folder;    // the folder shown first; the home folder when absent
};

// The desktop pickers in the order they are tried, zenity then kdialog, placed as asked.
// Reads the environment (HOME): call it on the GUI thread, not the dialog thread.
std::vector<PickerProgram> desktop_pickers(const PickerPlace& place);

// Shows the first installed picker and returns the answer. Dialog thread only:
// blocks until the user answers, or until `stopper` closes the picker.
FolderChoice pick_folder_with(const std::vector<PickerProgram>& pickers, platform::ChildStopper* stopper = nullptr);

// The dialog thread's body: pick, send, end. A receiver that is gone is ignored.
// The picker closes with the process; the GUI closes it earlier through `stopper`.
void picker_thread_with(quillmar::Sender<FolderChoice> sender, std::vector<PickerProgram> pickers,
                        std::shared_ptr<platform::ChildStopper> stopper = nullptr);

}  // namespace folder_picker
