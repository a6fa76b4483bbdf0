// The self-test's report when the window closes before the script has finished.
#include "ui/test_modes.h"

#include <fmt/format.h>

#include <span>

#include "platform/files.h"
#include "platform/paths.h"

namespace launch {

// Looks for an existing verdict first, so closing the window after a run that has already reported
// leaves its result in place. Otherwise FAIL.txt records how far the run got: stage, photos found
// against expected, undo depth and viewer state.
void SelfTest::write_exit_report(std::size_t photo_count, std::uint64_t undo_depth, bool viewer_open) const {
  const std::string pass = platform::join_path(probe_dir, "PASS.txt");
  const std::string fail = platform::join_path(probe_dir, "FAIL.txt");
  if (platform::file_metadata(pass) || platform::file_metadata(fail)) return;
  const std::string text = fmt::format("Diagnostic closed at stage {}: photos {}/{}, undo {}, viewer {}", stage,
                                       photo_count, expected_photos, undo_depth, viewer_open);
  (void)platform::write_whole_file(fail, std::as_bytes(std::span(text)));
}

}  // namespace launch
