#pragma once
// The command line: nothing, a folder, or an option word with a folder and a
// probe directory. Only the first argument can be an option word.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace launch {

struct CommandLine {
  std::optional<std::string> folder;
  std::optional<std::string> probe_dir;     // the test modes' settings, cache and results
  std::optional<std::string> session_mode;  // the session word as given, hyphens included
  bool benchmark = false;
  bool diagnostic = false;
};

// Why start-up stops before any window exists: an option word without its folder
// and probe directory. Its text is "probe directory".
struct MissingProbeDirectory {};

// The arguments without the program path. Option words compare exactly and
// case-sensitively; anything else first is a folder, later arguments ignored.
std::variant<CommandLine, MissingProbeDirectory> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace launch
