/*
 * Runs the parser over a table of argument lists and compares each result with the expected run
 * mode. A first argument that is a mode word takes the next two as folder and probe directory, and
 * fewer than two stop the run. Without a mode word the first argument is the folder, and further
 * ones are ignored.
 */
#include "ui/command_line.h"

#include <gtest/gtest.h>

namespace {

using launch::CommandLine;
using launch::MissingProbeDirectory;
using launch::parse_command_line;

struct LineCase {
  std::vector<std::string> arguments;
  std::optional<CommandLine> expected;  // none: stops with "probe directory"
};

// Compares field by field; a field added to CommandLine is checked only once it is added here too.
bool same(const CommandLine& a, const CommandLine& b) {
  return a.folder == b.folder && a.probe_dir == b.probe_dir && a.session_mode == b.session_mode &&
         a.benchmark == b.benchmark && a.diagnostic == b.diagnostic;
}

// A word starting with --session- is kept as given, even an unknown one such as --session-other.
TEST(CommandLine, ReadsTheRunMode) {
  const std::vector<LineCase> cases = {
      {{}, CommandLine{}},
      {{"/photos"}, CommandLine{"/photos", {}, {}, false, false}},
      {{"/photos", "/ignored", "/too"}, CommandLine{"/photos", {}, {}, false, false}},
      {{"--session-restore", "/photos"}, std::nullopt},
      {{"--session-store"}, std::nullopt},
      {{"--session-store", "/photos", "/probe", "/ignored"}, CommandLine{"/photos", "/probe", "--session-store", false, false}},
      {{"--session-other", "/p", "/q"}, CommandLine{"/p", "/q", "--session-other", false, false}},
      {{"--diagnostic", "/photos", "/probe"}, CommandLine{"/photos", "/probe", {}, false, true}},
      {{"--benchmark", "/photos", "/probe"}, CommandLine{"/photos", "/probe", {}, true, false}},
      {{"--benchmark", "/photos"}, std::nullopt},
      {{"--diagnostic"}, std::nullopt},
      // Case and hyphens count: these are folders.
      {{"--Benchmark", "/p", "/q"}, CommandLine{"--Benchmark", {}, {}, false, false}},
      {{"-session-store", "/p", "/q"}, CommandLine{"-session-store", {}, {}, false, false}},
      {{"---diagnostic", "/p", "/q"}, CommandLine{"---diagnostic", {}, {}, false, false}},
      {{"/photos", "--benchmark"}, CommandLine{"/photos", {}, {}, false, false}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.arguments);
    std::string shown;
    for (const auto& a : c.arguments) shown += a + " ";
    if (!c.expected) {
      EXPECT_TRUE(std::holds_alternative<MissingProbeDirectory>(parsed)) << shown;
      continue;
    }
    // Has to stop the test: std::get throws when the variant holds the other type.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << shown;
    EXPECT_TRUE(same(std::get<CommandLine>(parsed), *c.expected)) << shown;
  }
}

}  // namespace
