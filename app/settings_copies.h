#pragma once
// Names beside the settings file: the temporary file a save writes first (and those left by
// saves that never ended), the copy kept of a file that was read but not taken, and the path as
// messages name it. GUI thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace settings {

// "<stem>.<pid>" beside `path`, to which the save adds ".tmp": one process reuses one
// name, two processes never share one.
std::string temporary_prefix(const std::string& path);

// Removes the temporary files of saves to `path` (beside where its links end) that a process
// left when it ended before its rename, as a forced end can: never one whose writer still runs.
// Any other file stays.
void remove_leftover_temporaries(const std::string& path);

// The path as messages name it: with the file its links end at, when it is a link.
std::string described(const std::string& path, const std::string& target);

// Where a copy of the file at `target` is kept: "settings.json" gives "settings.invalid" and
// ".json", to which a fresh name may add ".1", ".2" ... between the two.
std::pair<std::string, std::string> kept_copy_name(const std::string& target);

// The copy name among those a copy may get that already holds exactly `bytes`; reads only
// regular files at the names themselves, never through a link, never more than `bytes` holds.
std::optional<std::string> earlier_copy(const std::string& prefix, const std::string& suffix,
                                        std::string_view bytes);

}  // namespace settings
