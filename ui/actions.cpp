// Decisions on a list of photos and by a click on one, and the open folder and its "keep" and
// "rejected" folders shown in the desktop's file manager.
//
// Threads: GUI thread only, like every App method. The file manager is a separate process that
// nothing here waits for; platform::start_detached reaps it on a thread of its own, which sends a
// failure's status text to the App over a channel and asks for a frame to show it.
#include <fmt/format.h>

#include <cassert>

#include "app/catalog.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/launching.h"
#include "ui/app.h"
#include "ui/viewer.h"

namespace launch {
namespace {

std::string_view sorted_folder_name(SortedFolder which) {
  switch (which) {
    case SortedFolder::keep: return "keep";
    case SortedFolder::rejected: return "rejected";
  }
  return "keep";
}

// Links are followed: a link to a folder counts, one whose target is gone does not.
bool is_existing_folder(const std::string& path) {
  auto metadata = platform::file_metadata(path);
  return metadata && metadata->kind == platform::FileKind::directory;
}

}  // namespace

void App::sort_photos(std::vector<std::uint64_t> ids, bool reject) {
  if (ids.empty()) return;
  if (send_command(engine::Decide{std::move(ids), reject})) {
    last_decision = {reject, Clock::now()};
    selection_on_first = false;
  }
  pan = {0.0f, 0.0f};
}

void App::decide_by_click(std::uint64_t index, ImGuiMouseButton button, bool ctrl) {
  assert(index < photos.size() && "a click on a photo past the list");
  current_index = index;
  if (ctrl || button == ImGuiMouseButton_Middle)
    sort_photos(viewer::collect_photo_ids(viewer::photo_range(photos, 0, index)), true);
  else
    sort_photos({photos[index].id}, (button == ImGuiMouseButton_Right) != settings.swapped);
  if (command_in_flight) click_guard::note_press_command(click_guard);
}

void App::open_sorted_folder(SortedFolder which) {
  if (!folder) return;
  std::string target = platform::join_path(*folder, sorted_folder_name(which));
  if (!is_existing_folder(target)) {
    status_text = fmt::format("{} is not available yet. Sort a photo into this folder first.", target);
    return;
  }
  show_in_explorer(std::move(target));
}

void App::show_in_explorer(std::string path) {
  // xdg-open starts, finds no file manager or cannot open the folder, and says so only by its
  // exit status (3: no file manager at all).
  auto report = [failures = file_manager_failure_sender, redraw = redraw_requester,
                 folder = catalog::display_text(path)](std::optional<int> status) mutable {
    // A status that could not be seen says nothing against the file manager.
    if (!status || *status == 0) return;
    (void)failures.try_send(fmt::format("Could not open folder: the file manager did not open {} (xdg-open exit status {})",
                                        folder, *status));
    redraw.request_redraw();
  };
  // The file manager would read a leading "-" as an option; "./" names the same folder.
  if (path.starts_with('-')) path.insert(0, "./");
  auto started = platform::start_detached({"xdg-open", std::move(path)}, std::move(report));
  if (!started) status_text = fmt::format("Could not open folder: {}", platform::os_error_text(started.error()));
}

}  // namespace launch
