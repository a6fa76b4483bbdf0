// Reads the command line into the run mode's fields.
#include "ui/command_line.h"

#include <array>
#include <string_view>

namespace launch {
namespace {

constexpr std::array<std::string_view, 3> session_words = {"--session-store", "--session-restore",
                                                           "--session-other"};

bool is_session_word(std::string_view word) {
  for (auto session : session_words)
    if (word == session) return true;
  return false;
}

}  // namespace

std::variant<CommandLine, MissingProbeDirectory> parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) return line;
  const std::string& first = arguments.front();
  const bool session = is_session_word(first);
  const bool benchmark = first == "--benchmark";
  const bool diagnostic = first == "--diagnostic";
  if (!session && !benchmark && !diagnostic) {
    line.folder = first;
    return line;
  }
  // A test mode without its probe directory would write its results nowhere;
  // the benchmark and diagnostic words stop like the session words.
  if (arguments.size() < 3) return MissingProbeDirectory{};
  line.folder = arguments[1];
  line.probe_dir = arguments[2];
  if (session) line.session_mode = first;
  line.benchmark = benchmark;
  line.diagnostic = diagnostic;
  return line;
}

}  // namespace launch
