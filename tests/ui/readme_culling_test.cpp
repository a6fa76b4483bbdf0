// The README's "How to cull" section against the action table, so that its keys cannot drift
// from the program's defaults.
#include "ui/shortcuts.h"
#include "ui/toolbar.h"
#include "tests/support/file_contents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Returns the section from the line break before its heading up to the next second-level heading,
// or to the end of the text. Deeper headings stay inside, since the search wants a space right
// after two hashes. A missing heading gives an empty string.
std::string culling_section() {
  const std::string text = testing_support::read_file(std::string(QUILLMAR_SOURCE_DIR) + "/README.md");
  const std::string heading = "\n## How to cull\n";
  const std::size_t start = text.find(heading);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n## ", start + heading.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The README breaks lines at spaces: prose is compared with every run of white space as one space.
std::string flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    // Drops a space or line break when the last kept character is already a space, so a name
    // wrapped across two lines can still be found.
    if (space && !flat.empty() && flat.back() == ' ') continue;
    flat.push_back(space ? ' ' : c);
  }
  return flat;
}

// Strips spaces only. A blank cell returns early because the length below cannot be computed
// without a first character.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The (key, action) pairs of the section's table: rows whose first cell is a key in backticks.
std::set<std::pair<std::string, std::string>> table_rows(const std::string& section) {
  std::set<std::pair<std::string, std::string>> rows;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    // Offset 3 is just past the opening backtick. In "| `K` | Keep |" the key ends at 4, the name
    // cell runs from the bar at 6 to the bar at 13, and trimming leaves "Keep".
    const std::size_t key_end = line.find('`', 3);
    const std::size_t name_start = line.find('|', key_end);
    const std::size_t name_end = line.find('|', name_start + 1);
    if (key_end == std::string::npos || name_end == std::string::npos) {
      ADD_FAILURE() << "a row of the key table without two cells: " << line;
      continue;
    }
    rows.emplace(line.substr(3, key_end - 3), trimmed(line.substr(name_start + 1, name_end - name_start - 1)));
  }
  return rows;
}

TEST(ReadmeCulling, KeyTableIsTheDefaultBindings) {
  const std::string section = culling_section();
  ASSERT_FALSE(section.empty()) << "README.md has no \"## How to cull\" section";

  const std::string prose = flattened(section);
  const settings::Settings defaults;
  std::set<std::pair<std::string, std::string>> expected;
  for (shortcuts::Action action = 0; action < shortcuts::action_count; ++action) {
    const settings::Shortcut binding = shortcuts::binding_for(defaults, action);
    const std::string name(shortcuts::action_info(action).display_name);
    // An action without a default key has no row to match, so its display name must appear
    // somewhere in the section's text instead.
    if (binding.key.empty()) {
      EXPECT_NE(prose.find(name), std::string::npos) << "the section does not name the unbound action " << name;
      continue;
    }
    expected.emplace(shortcuts::binding_text(binding), name);
  }
  // Comparing whole sets catches a missing row, a stale row and a wrong key alike, while the
  // README stays free to order its rows.
  EXPECT_EQ(table_rows(section), expected);
}

// The notice must appear word for word inside double quotes, though it may wrap across lines
// because the section is flattened first.
TEST(ReadmeCulling, QuotesTheSwapNotice) {
  const std::string flat = flattened(culling_section());
  const std::string notice = toolbar::swap_notice_text(true);
  EXPECT_NE(flat.find("\"" + notice + "\""), std::string::npos) << "the section does not quote " << notice;
}

}  // namespace
