/*
 * Pins down how a settings record is parsed from JSON, written back as exact text, saved to disk
 * and loaded at start, and how environment variables decide the application folder. Text or a file
 * becomes a Settings record, and to_text turns the record into the bytes a save must leave; the
 * round-trip tests join both directions. Many tests run a table of cases through one loop, and
 * good_files and location_cases each serve two tests. The disk tests work in a temporary folder,
 * and scoped faults make chosen system calls fail. Environment variables and the umask belong to
 * the whole process, so a test that changes them here puts them back or does so in a child
 * process.
 */
#include "app/settings.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/ended_process.h"
#include "tests/support/environment.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace settings {
// Failures show the record as the file would hold it.
void PrintTo(const Settings& record, std::ostream* out) { *out << record.to_text(); }
}  // namespace settings

namespace {

using settings::JsonValue;
using settings::Resume;
using settings::Settings;
using settings::Shortcut;
using settings::Window;
namespace fs = std::filesystem;

// JSON has no number for infinity. It arises here when a number that fits a double is too large
// for a float, and it is written as null.
constexpr float inf = std::numeric_limits<float>::infinity();

using testing_support::TempFolder;
using testing_support::read_file;

// Replaces the whole content, byte for byte, and follows a link to its target. The folder must
// exist already, since a stream does not create one.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string text_of(const Settings& record) { return record.to_text(); }

// nested(3) gives "[[[]]]". Inside an object the whole is one level deeper than the argument, so
// nested(127) as a member makes 128 levels.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// The first temporary name a save tries for settings.json. It holds this process's id, so it has
// to be worked out at run time.
std::string temp_name() { return fmt::format("settings.{}.tmp", platform::process_id()); }

// ---------------------------------------------------------------------------
// Reading: anything wrong anywhere gives the default record as a whole.

struct BadFile {
  const char* what;
  std::string bytes;
};

// Every file carries a good "swapped" and an unknown entry, so that a reader that
// kept part of a bad file would show it.
std::string with_good_parts(std::string_view member) {
  // Doubled braces stand for single ones in a format string. For the member "a": 1 the result is
  // {"swapped": true, "extra": {"kept": 1}, "a": 1}, a file that would be taken.
  return fmt::format(R"({{"swapped": true, "extra": {{"kept": 1}}, {}}})", member);
}

// The rows sit just past a limit or break one rule. 18446744073709551616 is 2^64, one more than
// the index can hold; 1e400 is past the largest double and is refused even under an unknown key;
// the outer object and 127 arrays make 128 levels. A known key given twice is refused, even when
// both values are the same.
TEST(SettingsLoad, AnyFaultGivesTheDefaultRecordAsAWhole) {
  const std::vector<BadFile> cases = {
      {"empty file", ""},
      {"blank file", " \t\r\n "},
      {"byte-order mark", "\xEF\xBB\xBF" + with_good_parts(R"("a": 1)")},
      {"top-level array", R"([{"swapped": true}])"},
      {"top-level string", R"("swapped")"},
      {"trailing byte", with_good_parts(R"("a": 1)") + " x"},
      {"second object", with_good_parts(R"("a": 1)") + "{}"},
      {"trailing nul", with_good_parts(R"("a": 1)") + std::string(1, '\0')},
      {"comment", R"({"swapped": true, /* note */ "a": 1})"},
      {"line comment", "{\"swapped\": true, // note\n \"a\": 1}"},
      {"comma before brace", R"({"swapped": true, "a": 1,})"},
      {"comma before bracket", with_good_parts(R"("a": [1, 2,])")},
      {"unclosed object", R"({"swapped": true)"},
      {"single quotes", with_good_parts(R"('a': 1)")},
      {"bare NaN", with_good_parts(R"("a": NaN)")},
      {"capitalised literal", with_good_parts(R"("a": True)")},
      {"leading zero", with_good_parts(R"("a": 01)")},
      {"invalid UTF-8 in a string", with_good_parts("\"a\": \"\xC3\x28\"")},
      {"lone surrogate escape", with_good_parts(R"("a": "\ud800")")},
      {"raw control character", with_good_parts("\"a\": \"x\ty\"")},
      {"known key twice", R"({"swapped": true, "newest_first": true, "swapped": true, "a": 1})"},
      {"known key twice with null", with_good_parts(R"("resume": null, "resume": null)")},
      {"number beyond a double", with_good_parts(R"("a": 1e400)")},
      {"size beyond a double", with_good_parts(R"("thumbnail_size": -1e400)")},
      {"size as a string", with_good_parts(R"("thumbnail_size": "190")")},
      {"size null", with_good_parts(R"("thumbnail_size": null)")},
      {"swapped as a number", R"({"newest_first": true, "swapped": 1, "a": 1})"},
      {"swapped null", R"({"newest_first": true, "swapped": null})"},
      {"last_folder as a number", with_good_parts(R"("last_folder": 3)")},
      {"index with fraction", with_good_parts(R"("resume": ["/f", "/f/a.jpg", 3.0, 0.5])")},
      {"index negative", with_good_parts(R"("resume": ["/f", "/f/a.jpg", -1, 0.5])")},
      {"index with exponent", with_good_parts(R"("resume": ["/f", "/f/a.jpg", 1e2, 0.5])")},
      {"index beyond 64 bits", with_good_parts(R"("resume": ["/f", "/f/a.jpg", 18446744073709551616, 0.5])")},
      {"resume of three", with_good_parts(R"("resume": ["/f", "/f/a.jpg", 3])")},
      {"resume of five", with_good_parts(R"("resume": ["/f", "/f/a.jpg", 3, 0.5, 0])")},
      {"resume without fraction", with_good_parts(R"("resume": {"folder": "/f", "photo": "/f/a", "index": 3})")},
      {"resume field twice",
       with_good_parts(R"("resume": {"folder": "/f", "folder": "/f", "photo": "/p", "index": 3, "fraction": 0})")},
      {"resume as a string", with_good_parts(R"("resume": "/f")")},
      {"fraction as a string", with_good_parts(R"("resume": ["/f", "/p", 3, "0.5"])")},
      {"window without maximized", with_good_parts(R"("window": {"position_pixels": [1, 2], "size": [3, 4]})")},
      {"window of two", with_good_parts(R"("window": [[1, 2], [3, 4]])")},
      {"size of three numbers", with_good_parts(R"("window": [[1, 2], [3, 4, 5], false])")},
      {"position of one number", with_good_parts(R"("window": [[1], [3, 4], false])")},
      {"position as an object", with_good_parts(R"("window": [{"x": 1, "y": 2}, [3, 4], false])")},
      {"maximized as a number", with_good_parts(R"("window": [[1, 2], [3, 4], 0])")},
      {"shortcuts null", with_good_parts(R"("shortcuts": null)")},
      {"shortcuts as an array", with_good_parts(R"("shortcuts": [])")},
      {"shortcut null", with_good_parts(R"("shortcuts": {"keep": null})")},
      {"shortcut of five", with_good_parts(R"("shortcuts": {"keep": ["K", true, false, false, false]})")},
      {"shortcut key as a number", with_good_parts(R"("shortcuts": {"keep": [7]})")},
      {"shortcut flag as a string", with_good_parts(R"("shortcuts": {"keep": {"key": "K", "ctrl": "yes"}})")},
      {"shortcut field twice", with_good_parts(R"("shortcuts": {"keep": {"key": "K", "key": "L"}})")},
      {"nesting of 128 levels", with_good_parts("\"a\": " + nested(127))},
  };
  for (const auto& [what, bytes] : cases) {
    // The whole record is compared, so a leaked unknown entry, shortcut or window shows as well as
    // a leaked "swapped".
    EXPECT_EQ(Settings::parse(bytes), Settings{}) << what;
  }
}

TEST(SettingsLoad, MissingOrUnreadableFileGivesDefaults) {
  TempFolder folder;
  // Nothing exists at the path yet: a missing file is the ordinary first run and gives the
  // defaults.
  EXPECT_EQ(Settings::load(folder.path("settings.json")), Settings{});
  // A folder by that name.
  fs::create_directory(folder.path("settings.json"));
  EXPECT_EQ(Settings::load(folder.path("settings.json")), Settings{});

  // The content is valid. The read after the block shows that the defaults inside it came from the
  // refused open and not from the bytes.
  write_file(folder.path("good.json"), R"({"swapped": true})");
  {
    platform::fault::ScopedFault fault(platform::fault::Operation::open, 1, EACCES);
    EXPECT_EQ(Settings::load(folder.path("good.json")), Settings{});
  }
  EXPECT_TRUE(Settings::load(folder.path("good.json")).swapped);
}

// Why a file is not taken, said well enough to mend it by hand: where a fault of the JSON
// text stands, and which key holds a value outside the file format.
TEST(SettingsLoad, TheReasonSaysWhereAndWhat) {
  struct Case {
    const char* what;
    // Given with an explicit length where a NUL byte is wanted, since building a string from a C
    // literal stops at the first one.
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"comma before a brace", "{\n  \"swapped\": true,\n}",
       "line 3, column 1: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"cut short", "{\n  \"swapped\": true,\n  \"shortcuts\": {\"keep\": [\"K\"",
       "line 3, column 29: syntax error while parsing array - unexpected end of input; expected ']'"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "line 1, column 1: a byte-order mark; the file must be saved as UTF-8 without one"},
      {"top-level array", "\n [{}]", "line 2, column 2: the settings must be one JSON object, beginning with \"{\""},
      {"text after the object", "{}\n}",
       "line 2, column 1: syntax error while parsing value - unexpected '}'; expected end of input"},
      {"a NUL byte", std::string("{\"a\": \"x\0\"}", 10), "line 1, column 9: a NUL byte"},
      {"number beyond a double", "{\n  \"a\": 1e400}", "line 2, column 12: number overflow parsing '1e400'"},
      {"nesting of 128 levels", "{\"a\":\n" + nested(127) + "}",
       "line 2, column 127: arrays and objects nest deeper than 127 levels"},
      {"wrong type", R"({"swapped": "yes"})", "\"swapped\" must be true or false"},
      {"size as a string", R"({"thumbnail_size": "190"})", "\"thumbnail_size\" must be a number"},
      {"last folder as a number", R"({"last_folder": 3})", "\"last_folder\" must be a string or null"},
      {"index negative", R"({"resume": ["/f", "/f/a.jpg", -1, 0.5]})",
       "\"index\" in \"resume\" must be a whole number from 0 up, written without a fraction or exponent"},
      {"resume of three", R"({"resume": ["/f", "/f/a.jpg", 3]})",
       "\"resume\" must be an object, an array of 4 values or null"},
      {"resume field twice", R"({"resume": {"folder": "/f", "folder": "/f"}})",
       "\"folder\" in \"resume\" is given twice"},
      {"window without maximized", R"({"window": {"position_pixels": [1, 2], "size": [3, 4]}})",
       "\"window\" lacks \"maximized\""},
      {"size of three numbers", R"({"window": [[1, 2], [3, 4, 5], false]})",
       "\"size\" in \"window\" must be an array of two numbers"},
      {"shortcuts as an array", R"({"shortcuts": []})", "\"shortcuts\" must be an object"},
      {"shortcut null", R"({"shortcuts": {"keep": null}})",
       "\"keep\" in \"shortcuts\" must be an object or an array of up to 4 values"},
      {"shortcut flag as a string", R"({"shortcuts": {"keep": {"key": "K", "ctrl": "yes"}}})",
       "\"ctrl\" in \"keep\" in \"shortcuts\" must be true or false"},
      {"known key twice", R"({"swapped": true, "swapped": true})", "\"swapped\" is given twice"},
  };
  for (const auto& [what, bytes, reason] : cases) {
    const auto parsed = Settings::parse_checked(bytes);
    // Ends the test if the text was accepted, because the error may be read only when there is no
    // value.
    ASSERT_FALSE(parsed.has_value()) << what;
    EXPECT_EQ(parsed.error(), reason) << what;
  }
  // Nothing to lose: no reason.
  for (const std::string blank : {"", " \t\r\n "}) EXPECT_EQ(Settings::parse_checked(blank), Settings{});
}

// ---------------------------------------------------------------------------
// Reading: the accepted forms.

Settings with(auto change) {
  // Starts from the defaults, so an expected record differs only in what the change sets, and a
  // field that the parser altered by mistake shows up in the comparison.
  Settings record;
  change(record);
  return record;
}

// One accepted text and the whole record it must give, fields left at their defaults included.
struct GoodFile {
  const char* what;
  std::string bytes;
  Settings expected;
};

// Shared by two tests: one compares the parsed record with expected, the other uses only the bytes
// and checks that saving settles. A new row is therefore also checked for a stable written form.
std::vector<GoodFile> good_files() {
  // 0.25, 820.5 and the whole numbers are exact in binary, so they compare equal without a
  // tolerance.
  const Resume resume{.folder = "/photos/trip", .photo = "/photos/trip/b.jpg", .index = 3, .fraction = 0.25f};
  const Window window{.position_pixels = {10.0f, -8.0f}, .size = {1240.0f, 820.5f}, .maximized = true};
  return {
      {"empty object", "{}", Settings{}},
      {"whitespace around", " \t\r\n{\"swapped\": true}\r\n\t ", with([](Settings& s) { s.swapped = true; })},
      {"all known keys",
       R"({"newest_first": true, "last_folder": "/photos/trip", "thumbnail_size": 320,
           "swapped": false, "window": null, "resume": null, "shortcuts": {}})",
       with([](Settings& s) {
         // Only three fields are set, since the file gives the other known keys the values they
         // have by default: false, null, null and no shortcuts.
         s.newest_first = true;
         s.last_folder = "/photos/trip";
         s.thumbnail_size = 320.0f;
       })},
      {"resume object", R"({"resume": {"fraction": 0.25, "index": 3, "photo": "/photos/trip/b.jpg", "folder": "/photos/trip"}})",
       with([&](Settings& s) { s.resume = resume; })},
      {"resume array", R"({"resume": ["/photos/trip", "/photos/trip/b.jpg", 3, 0.25]})",
       with([&](Settings& s) { s.resume = resume; })},
      {"resume with an extra key",
       R"({"resume": {"folder": "/photos/trip", "photo": "/photos/trip/b.jpg", "index": 3, "fraction": 0.25,
                      "zoom": {"deep": [1, 2]}, "zoom": 2}})",
       with([&](Settings& s) { s.resume = resume; })},
      {"largest index and a fraction taken as stored", R"({"resume": ["/f", "/f/a", 18446744073709551615, 7.5]})",
       with([](Settings& s) {
         // 18446744073709551615 is 2^64 - 1, the largest index that can be stored; one more is
         // refused among the bad files. The fraction is not limited to 0 to 1 on reading.
         s.resume = Resume{.folder = "/f", .photo = "/f/a", .index = std::numeric_limits<std::uint64_t>::max(), .fraction = 7.5f};
       })},
      {"index -0 is 0", R"({"resume": ["/f", "/f/a", -0, 0]})",
       with([](Settings& s) { s.resume = Resume{.folder = "/f", .photo = "/f/a", .index = 0, .fraction = 0.0f}; })},
      {"window object", R"({"window": {"maximized": true, "size": [1240, 820.5], "position_pixels": [10, -8.0]}})",
       with([&](Settings& s) { s.window = window; })},
      {"window array", R"({"window": [[10, -8], [1240, 8.205e2], true]})", with([&](Settings& s) { s.window = window; })},
      {"window position beyond 32 bits", R"({"window": [[1e39, 0], [1, 1], false], "swapped": true})",
       with([](Settings& s) {
         // 1e39 fits a double but is past the largest float, about 3.4e38, so it narrows to
         // infinity. The file is still taken as a whole, which the good "swapped" beside it shows.
         // 1e400, which does not fit a double either, is refused.
         s.window = Window{.position_pixels = {inf, 0.0f}, .size = {1.0f, 1.0f}, .maximized = false};
         s.swapped = true;
       })},
      {"shortcut forms",
       R"({"shortcuts": {"keep": {}, "reject": [], "undo": ["Z"], "open": ["O", true, false, true],
           "zoom_in": {"alt": true, "key": "Plus", "note": "x"}, "no_such_action": {"key": "Q"}}})",
       with([](Settings& s) {
         // The array form is read in the order key, ctrl, shift, alt, so ["O", true, false, true]
         // sets ctrl and alt. Values that are absent in either form keep their defaults, an extra
         // field such as "note" is dropped, and an action id that nobody knows is kept with its
         // binding.
         s.shortcuts = {{"keep", Shortcut{}},
                        {"reject", Shortcut{}},
                        {"undo", Shortcut{.key = "Z"}},
                        {"open", Shortcut{.key = "O", .ctrl = true, .alt = true}},
                        {"zoom_in", Shortcut{.key = "Plus", .alt = true}},
                        {"no_such_action", Shortcut{.key = "Q"}}};
       })},
      {"action id twice keeps the later binding", R"({"shortcuts": {"keep": ["K"], "keep": ["L", false, true]}})",
       with([](Settings& s) { s.shortcuts = {{"keep", Shortcut{.key = "L", .shift = true}}}; })},
      {"size 50 becomes 100", R"({"thumbnail_size": 50})", with([](Settings& s) { s.thumbnail_size = 100.0f; })},
      {"size 5000 becomes 2400", R"({"thumbnail_size": 5e3})", with([](Settings& s) { s.thumbnail_size = 2400.0f; })},
      {"size beyond 32 bits becomes 190", R"({"thumbnail_size": 1e39, "swapped": true})",
       with([](Settings& s) { s.swapped = true; })},
      {"negative size beyond 32 bits becomes 190", R"({"thumbnail_size": -1e39, "swapped": true})",
       with([](Settings& s) { s.swapped = true; })},
      {"size with fraction", R"({"thumbnail_size": 250.5})", with([](Settings& s) { s.thumbnail_size = 250.5f; })},
      {"negative size becomes 100", R"({"thumbnail_size": -3})", with([](Settings& s) { s.thumbnail_size = 100.0f; })},
      {"unknown entries and their number kinds",
       R"({"n": [10, -3, 1.50, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 0, -0],
           "o": {"b": true, "a": null, "b": "later"}, "e": {}, "n": "overwritten", "n": [10, -3, 1.50, 18446744073709551615,
           18446744073709551616, -9223372036854775808, -9223372036854775809, 0, -0]})",
       with([](Settings& s) {
         // The kind of number is part of equality. Whole numbers from 0 up are unsigned, negative
         // ones signed, and those outside both 64-bit ranges become doubles: 2^64 and one below
         // the lowest signed value. A -0 without a fraction is the unsigned 0. For an unknown key
         // given twice the last value counts, so "overwritten" does not stay.
         s.unknown_entries["n"] = JsonValue{JsonValue::Array{
             JsonValue{std::uint64_t{10}}, JsonValue{std::int64_t{-3}}, JsonValue{1.5},
             JsonValue{std::numeric_limits<std::uint64_t>::max()}, JsonValue{18446744073709551616.0},
             JsonValue{std::numeric_limits<std::int64_t>::min()}, JsonValue{-9223372036854775809.0},
             JsonValue{std::uint64_t{0}}, JsonValue{std::uint64_t{0}}}};
         // The same rule holds inside an unknown object: "b" is true at first and "later" in the
         // end. A member that is null is kept as a null value, not dropped.
         s.unknown_entries["o"] = JsonValue{JsonValue::Object{{"a", JsonValue{nullptr}}, {"b", JsonValue{std::string("later")}}}};
         // An empty object is a value of its own and must not vanish.
         s.unknown_entries["e"] = JsonValue{JsonValue::Object{}};
       })},
      {"nesting of 127 levels", "{\"deep\": " + nested(126) + "}", with([](Settings& s) {
         JsonValue value{JsonValue::Array{}};
         // Begins with the innermost empty array and wraps it 125 times, which makes 126 arrays.
         // With the file's outer object that is 127 levels, the deepest that is taken.
         for (int level = 1; level < 126; ++level) value = JsonValue{JsonValue::Array{value}};
         s.unknown_entries["deep"] = value;
       })},
      {"escapes and letters beyond ASCII", R"({"last_folder": "C:\\Fotos \"Sommer\" \u00e9t\u00E9\/\ud83d\ude00\n"})",
       with([](Settings& s) { s.last_folder = "C:\\Fotos \"Sommer\" \xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80\n"; })},
  };
}

// Compares whole records, so each row also proves that nothing beyond the named fields has
// changed.
TEST(SettingsLoad, ReadsEveryAcceptedForm) {
  for (const auto& [what, bytes, expected] : good_files()) {
    EXPECT_EQ(Settings::parse(bytes), expected) << what;
  }
}

// ---------------------------------------------------------------------------
// Writing: the exact bytes.

TEST(SettingsWrite, DefaultRecordWritesAllSevenKeys) {
  // Each known key is written even at its default, with null for what is not set. The size keeps
  // its ".0", and no newline follows the last brace.
  EXPECT_EQ(text_of(Settings::parse("{}")),
            "{\n"
            "  \"last_folder\": null,\n"
            "  \"resume\": null,\n"
            "  \"window\": null,\n"
            "  \"thumbnail_size\": 190.0,\n"
            "  \"swapped\": false,\n"
            "  \"newest_first\": false,\n"
            "  \"shortcuts\": {}\n"
            "}");
}

// The known keys come in a fixed order, followed by the unknown ones. Shortcuts, unknown entries
// and their members are sorted by name whatever order they were set in: "reject" is set first here
// but "keep" is written first, and "Alpha" comes before "zeta" because capitals sort lower.
TEST(SettingsWrite, FullRecordLayout) {
  Settings record;
  record.last_folder = "C:\\Users\\\xC3\x89lise\\Fotos";
  // Letters beyond ASCII are written as their UTF-8 bytes, while quotes and backslashes are
  // escaped. The fraction 0.1f has to appear as 0.1, without the digits that a widening to double
  // would add.
  record.resume = Resume{.folder = "/photos/\xE6\x97\xA5", .photo = "/photos/a \"b\".jpg", .index = 42, .fraction = 0.1f};
  record.window = Window{.position_pixels = {-8.0f, 0.0f}, .size = {1240.0f, 820.25f}, .maximized = false};
  record.thumbnail_size = 212.5f;
  record.swapped = true;
  record.newest_first = true;
  record.shortcuts = {{"reject", Shortcut{.key = "ArrowDown"}}, {"keep", Shortcut{.key = "K", .ctrl = true, .shift = true}}};
  record.unknown_entries["zeta"] = JsonValue{JsonValue::Array{}};
  record.unknown_entries["Alpha"] = JsonValue{JsonValue::Object{
      {"list", JsonValue{JsonValue::Array{JsonValue{std::uint64_t{1}}, JsonValue{std::int64_t{-2}}, JsonValue{0.5},
                                          JsonValue{false}, JsonValue{nullptr}}}},
      {"control", JsonValue{std::string("\b\t\n\f\r\x01\x1f\x7f")}}}};
  EXPECT_EQ(text_of(record),
            "{\n"
            "  \"last_folder\": \"C:\\\\Users\\\\\xC3\x89lise\\\\Fotos\",\n"
            "  \"resume\": {\n"
            "    \"folder\": \"/photos/\xE6\x97\xA5\",\n"
            "    \"photo\": \"/photos/a \\\"b\\\".jpg\",\n"
            "    \"index\": 42,\n"
            "    \"fraction\": 0.1\n"
            "  },\n"
            "  \"window\": {\n"
            "    \"position_pixels\": [\n"
            "      -8.0,\n"
            "      0.0\n"
            "    ],\n"
            "    \"size\": [\n"
            "      1240.0,\n"
            "      820.25\n"
            "    ],\n"
            "    \"maximized\": false\n"
            "  },\n"
            "  \"thumbnail_size\": 212.5,\n"
            "  \"swapped\": true,\n"
            "  \"newest_first\": true,\n"
            "  \"shortcuts\": {\n"
            "    \"keep\": {\n"
            "      \"key\": \"K\",\n"
            "      \"ctrl\": true,\n"
            "      \"shift\": true,\n"
            "      \"alt\": false\n"
            "    },\n"
            "    \"reject\": {\n"
            "      \"key\": \"ArrowDown\",\n"
            "      \"ctrl\": false,\n"
            "      \"shift\": false,\n"
            "      \"alt\": false\n"
            "    }\n"
            "  },\n"
            "  \"Alpha\": {\n"
            "    \"control\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\n"
            "    \"list\": [\n"
            "      1,\n"
            "      -2,\n"
            "      0.5,\n"
            "      false,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": []\n"
            "}");
}

TEST(SettingsWrite, LoadedFileComesBackInTheFixedOrder) {
  // The keys are out of order on purpose, and "z" is given twice, of which the last value, 2, is
  // kept.
  const Settings record = Settings::parse(
      R"({"b": {"z": 1, "a": [1.50, 10, -0.0], "z": 2}, "shortcuts": {"b": [], "a": []}, "swapped": true,
          "a": 1, "B": null, "last_folder": "/x"})");
  // Unknown keys sort by their bytes: "B", "a", "b". Numbers keep their kind but not their
  // spelling: 1.50 becomes 1.5, 10 stays whole without ".0", and -0.0 keeps its sign. A shortcut
  // given as an empty array comes back as a full object.
  EXPECT_EQ(text_of(record),
            "{\n"
            "  \"last_folder\": \"/x\",\n"
            "  \"resume\": null,\n"
            "  \"window\": null,\n"
            "  \"thumbnail_size\": 190.0,\n"
            "  \"swapped\": true,\n"
            "  \"newest_first\": false,\n"
            "  \"shortcuts\": {\n"
            "    \"a\": {\n"
            "      \"key\": \"\",\n"
            "      \"ctrl\": false,\n"
            "      \"shift\": false,\n"
            "      \"alt\": false\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"key\": \"\",\n"
            "      \"ctrl\": false,\n"
            "      \"shift\": false,\n"
            "      \"alt\": false\n"
            "    }\n"
            "  },\n"
            "  \"B\": null,\n"
            "  \"a\": 1,\n"
            "  \"b\": {\n"
            "    \"a\": [\n"
            "      1.5,\n"
            "      10,\n"
            "      -0.0\n"
            "    ],\n"
            "    \"z\": 2\n"
            "  }\n"
            "}");
}

TEST(SettingsWrite, Numbers) {
  struct Case {
    float value;
    const char* text;
  };
  // Floats get the fewest digits that read back as the same float. Plain notation still holds at
  // 1e12 and at 0.000001; 1e13 and 1.5e-7 are written with an exponent. Infinities and NaN become
  // null.
  const Case floats[] = {
      {190.0f, "190.0"},       {0.25f, "0.25"},         {-8.0f, "-8.0"},        {0.1f, "0.1"},
      {-0.0f, "-0.0"},         {16777216.0f, "16777216.0"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},     {1e-6f, "0.000001"},     {1.5e-7f, "1.5e-7"},   {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},       {inf, "null"},           {-inf, "null"},        {std::nanf(""), "null"},
  };
  for (const auto& [value, text] : floats) {
    Settings record;
    // Writing does not limit the size: 0.25 goes out unchanged. The range of 100 to 2400 is
    // applied when a file is read.
    record.thumbnail_size = value;
    // The comma and the line end belong to the search, so that 0.1 cannot match the beginning of a
    // longer number.
    EXPECT_NE(text_of(record).find(fmt::format("\"thumbnail_size\": {},\n", text)), std::string::npos) << text;
  }

  struct DoubleCase {
    double value;
    const char* text;
  };
  // Doubles change notation at other points than floats: 1e15 is still plain and 1e16 is not,
  // 1.5e-5 is plain and 1e-6 is not. The rows with 1.797e308 and 5e-324 are the largest and the
  // smallest positive double.
  const DoubleCase doubles[] = {
      {1.5, "1.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {0.1, "0.1"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : doubles) {
    Settings record;
    record.unknown_entries["n"] = JsonValue{value};
    // The unknown entry is the last one in the file, so a line end and no comma follows it.
    EXPECT_NE(text_of(record).find(fmt::format("\"n\": {}\n", text)), std::string::npos) << text;
  }
}

// A single float that is not finite makes its whole record null: the resume point through its
// fraction, the window through one coordinate. The rest of the settings is written as usual.
TEST(SettingsWrite, RecordsWithInfiniteOrNaNFloatsAreWrittenAsNone) {
  Settings record;
  record.swapped = true;
  record.resume = Resume{.folder = "/f", .photo = "/f/a", .index = 1, .fraction = std::nanf("")};
  record.window = Window{.position_pixels = {0.0f, -inf}, .size = {800.0f, 600.0f}, .maximized = false};
  Settings expected;
  expected.swapped = true;
  // The texts are compared because NaN is not equal to itself, so the record could not be compared
  // with a copy.
  EXPECT_EQ(text_of(record), text_of(expected));
  EXPECT_EQ(Settings::parse(text_of(record)), expected);
  // The position is made finite before the size is spoiled, so that the window is now left out
  // because of its size alone.
  record.window->position_pixels[1] = 0.0f;
  record.window->size[0] = inf;
  EXPECT_EQ(text_of(record), text_of(expected));
}

// A folder name that is not UTF-8 cannot stand in the file: only the paths that hold
// it are left out, and everything else is written.
TEST(SettingsWrite, PathsThatAreNotUtf8AreLeftOut) {
  // One path for each way to break UTF-8: a byte that cannot occur, a two-byte letter cut short,
  // an encoded surrogate, an overlong "/" and a code point above U+10FFFF.
  const char* bad_paths[] = {"/photos/\xFF", "/photos/\xC3", "/photos/\xED\xA0\x80", "/photos/\xC0\xAF",
                             "/photos/\xF4\x90\x80\x80"};
  for (const char* bad : bad_paths) {
    SCOPED_TRACE(bad);
    Settings record;
    record.thumbnail_size = 320.0f;
    record.shortcuts["keep"] = Shortcut{.key = "K", .ctrl = true};
    // Copied before the bad paths are set, so it holds what must survive: the size and the
    // shortcut.
    Settings expected = record;
    record.last_folder = bad;
    record.resume = Resume{.folder = bad, .photo = std::string(bad) + "/a.jpg", .index = 2, .fraction = 0.5f};
    EXPECT_EQ(Settings::parse(text_of(record)), expected);

    // Now the folder is good in both places and only the photo name is bad. The last folder is
    // written, but the resume point is left out as a whole, since it needs both names.
    record.last_folder = "/ok";
    record.resume = Resume{.folder = "/ok", .photo = bad};
    expected.last_folder = "/ok";
    EXPECT_EQ(Settings::parse(text_of(record)), expected) << "a photo name alone leaves out the resume point";
  }
}

// What the user is told of the paths left out: each folder once, invalid bytes as U+FFFD.
TEST(SettingsWrite, PathsLeftOutAreSaidOncePerPlace) {
  struct Case {
    const char* what;
    std::optional<std::string> last_folder;
    std::optional<Resume> resume;
    std::vector<std::string> said;
  };
  // Holds the letter with the replacement character, as it is shown to the user. The message must
  // itself be valid UTF-8, which the raw byte 0xE9 is not.
  const std::string folder_line = "The folder /caf\xEF\xBF\xBD is not remembered: its name is not valid UTF-8";
  const Case cases[] = {
      {"all UTF-8", "/caf\xC3\xA9", Resume{.folder = "/caf\xC3\xA9", .photo = "/caf\xC3\xA9/a.jpg"}, {}},
      {"nothing to remember", std::nullopt, std::nullopt, {}},
      {"a Latin-1 folder with its resume point", "/caf\xE9", Resume{.folder = "/caf\xE9", .photo = "/caf\xE9/a.jpg"},
       {folder_line}},
      {"a Latin-1 folder without a resume point", "/caf\xE9", std::nullopt, {folder_line}},
      {"a resume point in another Latin-1 folder", "/ok", Resume{.folder = "/caf\xE9", .photo = "/caf\xE9/a.jpg"},
       {folder_line}},
      {"a Latin-1 photo name", "/ok", Resume{.folder = "/ok", .photo = "/ok/\xE9t\xE9.jpg"},
       {"The place in the folder /ok is not remembered: the name of its photo /ok/\xEF\xBF\xBDt\xEF\xBF\xBD.jpg is "
        "not valid UTF-8"}},
  };
  for (const Case& c : cases) {
    Settings record;
    record.last_folder = c.last_folder;
    record.resume = c.resume;
    // A resume point in the same bad folder adds no second line, and a bad folder hides the
    // complaint about its photo. When only the photo name is bad, the message names folder and
    // photo, and each of the two bad bytes becomes one replacement character.
    EXPECT_EQ(record.unremembered(), c.said) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Round trips

std::string random_text(std::mt19937_64& random) {
  // Quotes, backslashes and control characters call for escapes, and the longer pieces are letters
  // of two to four bytes. Each piece is whole UTF-8, so a text joined from them is too; a broken
  // one would make a path be left out and the record read back unequal.
  static const std::vector<std::string> pieces = {"a", "Z", "/", "\\", "\"", " ", "\n", "\t", "\x01", "\x7f",
                                                  "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "0", "."};
  std::string text;
  // 0 to 7 pieces, so empty names and paths occur as well.
  const auto length = random() % 8;
  for (std::uint64_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
  return text;
}

float random_float(std::mt19937_64& random) {
  for (;;) {
    // Takes any bit pattern, which brings up tiny values, huge ones and negative zero far more
    // often than an even spread would. Infinities and NaN are drawn again, since they are written
    // as null and cannot come back.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(value)) return value;
  }
}

JsonValue random_json(std::mt19937_64& random, int depth) {
  // The last two of the eight kinds are arrays and objects. From depth 4 on only the six plain
  // kinds are drawn, so the recursion ends: called with depth 1, a value nests at most three
  // containers.
  switch (random() % (depth > 3 ? 6 : 8)) {
    case 0: return JsonValue{nullptr};
    case 1: return JsonValue{random() % 2 == 0};
    // The random shift spreads the numbers over all lengths from 1 to 64 bits; without it nearly
    // all would be huge.
    case 2: return JsonValue{random() >> (random() % 64)};
    // The shift by at least 1 keeps the value within 2^63 - 1, so the result runs from -1 down to
    // -2^63 without overflow. It is never 0 or more, because such a number would be read back as
    // unsigned and compare unequal.
    case 3: return JsonValue{-static_cast<std::int64_t>(random() >> (1 + random() % 63)) - 1};
    case 4: {
      for (;;) {
        // Drawn again until it is finite, for the same reason as in random_float.
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) return JsonValue{value};
      }
    }
    case 5: return JsonValue{random_text(random)};
    case 6: {
      JsonValue::Array elements(random() % 4);
      for (auto& element : elements) element = random_json(random, depth + 1);
      return JsonValue{std::move(elements)};
    }
    default: {
      JsonValue::Object members;
      // A name drawn twice replaces the earlier member, so there may be fewer members than the
      // count.
      for (auto count = random() % 4; count > 0; --count) members[random_text(random)] = random_json(random, depth + 1);
      return JsonValue{std::move(members)};
    }
  }
}

// Makes only records that writing and reading can carry: valid text, finite floats, a size within
// its range and no unknown entry under a known name. A new field with a limit of its own needs the
// same care here.
Settings random_record(std::mt19937_64& random) {
  Settings record;
  if (random() % 2) record.last_folder = random_text(random);
  if (random() % 2)
    record.resume = Resume{.folder = random_text(random), .photo = random_text(random), .index = random(),
                           .fraction = random_float(random)};
  if (random() % 2)
    record.window = Window{.position_pixels = {random_float(random), random_float(random)},
                           .size = {random_float(random), random_float(random)},
                           .maximized = random() % 2 == 0};
  // A size outside this range would be brought to 100 or 2400 on reading and not come back equal.
  record.thumbnail_size = std::uniform_real_distribution<float>(100.0f, 2400.0f)(random);
  record.swapped = random() % 2;
  record.newest_first = random() % 2;
  for (auto count = random() % 4; count > 0; --count)
    record.shortcuts[random_text(random)] =
        Shortcut{.key = random_text(random), .ctrl = random() % 2 == 0, .shift = random() % 2 == 0, .alt = random() % 2 == 0};
  // The record's own keys. An unknown entry under one of them would clash with the field of that
  // name, so such a name is passed over.
  const std::string known[] = {"last_folder", "resume", "window", "thumbnail_size", "swapped", "newest_first", "shortcuts"};
  for (auto count = random() % 4; count > 0; --count) {
    const std::string name = random_text(random);
    if (std::find(std::begin(known), std::end(known), name) == std::end(known))
      record.unknown_entries[name] = random_json(random, 1);
  }
  return record;
}

TEST(SettingsRoundTrip, RandomRecordsReadBackEqual) {
  // The fixed seed draws the same records on each run with a given library, so a failure can be
  // repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 2000; ++i) {
    const Settings record = random_record(random);
    const std::string text = text_of(record);
    // Stops at the first record that differs and prints its text, rather than going on through all
    // 2000.
    ASSERT_EQ(Settings::parse(text), record) << text;
  }
}

// The first save may change the text, but the next must not. Texts are compared and not records,
// since one of the files reads as a window at infinity, which the first save writes as null and
// which stays null afterwards.
TEST(SettingsRoundTrip, SavingALoadedFileIsAFixedPoint) {
  for (const auto& [what, bytes, expected] : good_files()) {
    const std::string once = text_of(Settings::parse(bytes));
    EXPECT_EQ(text_of(Settings::parse(once)), once) << what;
  }
}

// ---------------------------------------------------------------------------
// Saving

TEST(SettingsSave, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempFolder root;
  // None of the three folders on the way exists, so the save has to create them all.
  const std::string path = root.path("a/b/Quillmar/settings.json");
  const Settings record = with([](Settings& s) { s.swapped = true; });
  ASSERT_TRUE(record.save(path).has_value());
  EXPECT_EQ(read_file(path), text_of(record));
  EXPECT_FALSE(fs::exists(root.path("a/b/Quillmar/" + temp_name())));
  EXPECT_EQ(Settings::load(path), record);

  // A bad file stays until the next save replaces it.
  write_file(path, "{\"swapped\": 1}");
  EXPECT_EQ(Settings::load(path), Settings{});
  ASSERT_TRUE(Settings{}.save(path).has_value());
  EXPECT_EQ(read_file(path), text_of(Settings{}));
}

TEST(SettingsSave, FailuresLeaveTheOldFileAndSayWhy) {
  TempFolder root;
  const std::string path = root.path("settings.json");
  const std::string old_text = "{\"swapped\": true}";
  Settings changed;
  changed.newest_first = true;

  // The old text differs from anything to_text gives, so each comparison below would notice even a
  // partial rewrite.
  write_file(path, old_text);
  {
    // The rename is the step that puts the new text in place. When it fails, the temporary file
    // has already been written, so the save also has to remove it.
    platform::fault::ScopedFault fault(platform::fault::Operation::rename, 1, EACCES);
    auto saved = changed.save(path);
    ASSERT_FALSE(saved.has_value());
    // The message is the path, the system's text for the error and its number. It names the
    // settings file and not the temporary one, which means nothing to the user.
    EXPECT_EQ(saved.error(), path + ": Permission denied (os error 13)");
  }
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_FALSE(fs::exists(root.path(temp_name())));

  {
    // Fails at an open instead, with another error, to show that the text follows the cause.
    platform::fault::ScopedFault fault(platform::fault::Operation::open, 1, ENOSPC);
    auto saved = changed.save(path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), path + ": No space left on device (os error 28)");
  }
  EXPECT_EQ(read_file(path), old_text);

  {
    // Fails while the missing folder is being made, so neither the folder nor a file in it may
    // appear.
    platform::fault::ScopedFault fault(platform::fault::Operation::mkdir, 1, EACCES);
    auto saved = changed.save(root.path("new/settings.json"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), root.path("new/settings.json") + ": Permission denied (os error 13)");
  }
  EXPECT_FALSE(fs::exists(root.path("new")));

}

TEST(SettingsSave, RealFailuresAndTakenTemporaryNames) {
  TempFolder root;
  // A folder by the settings file's name is refused before anything is written.
  const std::string path = root.path("settings.json");
  fs::create_directory(path);
  // Something inside, to show that the refused save leaves the folder's content alone.
  write_file(path + "/inside", "x");
  auto saved = Settings{}.save(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), path + " is not a regular file");
  EXPECT_FALSE(fs::exists(root.path(temp_name())));
  EXPECT_EQ(read_file(path + "/inside"), "x");

  // A folder that takes no new files (even for root): the write fails and names the path.
  saved = Settings{}.save("/proc/self/settings.json");
  ASSERT_FALSE(saved.has_value());
  // Only the two ends of the message are compared, because which error the system gives here is
  // not for this test to fix.
  EXPECT_TRUE(saved.error().starts_with("/proc/self/settings.json: ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(")")) << saved.error();

  // The temporary name is taken by a folder: the save takes the next free name and
  // leaves the folder alone.
  const std::string other = root.path("other/settings.json");
  const std::string taken = root.path("other/" + temp_name());
  fs::create_directories(taken);
  // The second name in the row is taken too, by an ordinary file. The save has to go on to a third
  // name, and must neither overwrite this file nor remove it.
  write_file(root.path("other/" + fmt::format("settings.{}.1.tmp", platform::process_id())), "y");
  write_file(other, "{}");
  const Settings record = with([](Settings& s) { s.swapped = true; });
  saved = record.save(other);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(other), text_of(record));
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(read_file(root.path("other/" + fmt::format("settings.{}.1.tmp", platform::process_id()))), "y");
  // The three are the settings file, the folder and the planted file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path("other")), {}), 3) << "a temporary file stayed behind";
}

// A settings file that a dotfile manager links in: the save replaces the file where the
// links end, and every link stays as it was.
TEST(SettingsSave, LinkedSettingsFileStaysALink) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name under root, its target
    std::string target;                                       // where the new text lands
  };
  TempFolder root;
  // A relative target counts from the folder that holds the link, so "../dotfiles" leads out of
  // "app" or "links". In the last row the target does not exist but its folder does, and the save
  // creates the file there.
  const std::vector<Case> cases = {
      {"absolute link", {{"app/settings.json", root.path("dotfiles/quillmar.json")}}, "dotfiles/quillmar.json"},
      {"relative link", {{"app/settings.json", "../dotfiles/quillmar.json"}}, "dotfiles/quillmar.json"},
      {"chain of links",
       {{"app/settings.json", "../links/hop"}, {"links/hop", "../dotfiles/quillmar.json"}},
       "dotfiles/quillmar.json"},
      {"dangling link", {{"app/settings.json", "../dotfiles/new.json"}}, "dotfiles/new.json"},
  };
  const Settings record = with([](Settings& s) { s.swapped = true; });
  for (const auto& c : cases) {
    // Each case starts from empty folders, so that a link or file of the case before cannot help
    // or disturb it.
    fs::remove_all(root.path());
    fs::create_directories(root.path("app"));
    fs::create_directories(root.path("links"));
    fs::create_directories(root.path("dotfiles"));
    write_file(root.path("dotfiles/quillmar.json"), "{}");
    for (const auto& [name, target] : c.links) fs::create_symlink(target, root.path(name));

    const std::string path = root.path("app/settings.json");
    auto saved = record.save(path);
    ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error();
    for (const auto& [name, target] : c.links) {
      // With an error code the call gives an empty path for something that is no longer a link, so
      // a replaced link fails the comparison instead of throwing.
      std::error_code not_a_link;
      EXPECT_EQ(fs::read_symlink(root.path(name), not_a_link), target) << c.what << ": " << name;
    }
    EXPECT_EQ(read_file(root.path(c.target)), text_of(record)) << c.what;
    EXPECT_EQ(Settings::load(path), record) << c.what;
    // Looks in all three folders, since a temporary file could lie beside a link as well as beside
    // the target.
    for (const char* folder : {"app", "links", "dotfiles"}) {
      for (const auto& entry : fs::directory_iterator(root.path(folder)))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << c.what << ": " << entry.path();
    }
  }
}

TEST(SettingsSave, LinkToSomethingElseIsNotWrittenThrough) {
  struct Case {
    const char* what;
    std::string link_target;
    std::string error;
  };
  TempFolder root;
  const std::string path = root.path("settings.json");
  // The link to itself never ends and gives the system's own error. In the last row the target's
  // folder is missing: behind a link it is not created, while for a plain path a save creates
  // missing folders.
  const std::vector<Case> cases = {
      {"a folder", root.path("folder"), path + " (a link to " + root.path("folder") + ") is not a regular file"},
      {"a pipe", root.path("pipe"), path + " (a link to " + root.path("pipe") + ") is not a regular file"},
      {"a device", "/dev/zero", path + " (a link to /dev/zero) is not a regular file"},
      {"a cycle", "settings.json", path + ": Too many levels of symbolic links (os error 40)"},
      {"a missing folder", "missing/settings.json",
       path + " (a link to " + root.path("missing/settings.json") + "): No such file or directory (os error 2)"},
  };
  fs::create_directory(root.path("folder"));
  write_file(root.path("folder/inside"), "x");
  // Opening a pipe normally waits for the other end, and there is none here, so a save that opened
  // it could hang the test.
  ASSERT_EQ(::mkfifo(root.path("pipe").c_str(), 0600), 0);
  for (const auto& c : cases) {
    // Removes the link of the case before and not what it leads to.
    fs::remove(path);
    fs::create_symlink(c.link_target, path);
    // The record differs from the defaults, though nothing of it may reach the disk in any of
    // these cases.
    auto saved = with([](Settings& s) { s.swapped = true; }).save(path);
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_EQ(saved.error(), c.error) << c.what;
    std::error_code not_a_link;
    EXPECT_EQ(fs::read_symlink(path, not_a_link), c.link_target) << c.what;
  }
  // After all cases, what the links led to is still there and unchanged, and the missing folder is
  // still missing.
  EXPECT_TRUE(fs::is_fifo(root.path("pipe")));
  EXPECT_EQ(read_file(root.path("folder/inside")), "x");
  EXPECT_FALSE(fs::exists(root.path("missing")));
  for (const auto& entry : fs::recursive_directory_iterator(root.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// Files at the settings path that are no settings file: read within bounds and never
// written through. `saved` is what a save gives: an error text, or nothing when it replaces
// the file like any other; a run that found such a file does not save over it at all.
TEST(SettingsFile, DevicesPipesAndHugeFilesAreRefusedUnread) {
  struct Case {
    const char* what;
    // Puts the case's file at the given path, which is empty when it is called.
    std::function<void(const std::string& path)> make;
    // What the start's messages add after the path, which is the link's target, or nothing when
    // there is no link.
    std::string where;   // after the path
    std::string reason;
    // Empty when the save succeeds: a file that is merely too large is an ordinary file and can be
    // replaced.
    std::optional<std::string> save_error;
  };
  TempFolder root;
  const std::string path = root.path("settings.json");
  // Valid settings, so a reader that took the file would show it.
  auto padded = [](std::uint64_t size) {
    // Spaces after the object are valid JSON, so size alone decides whether the text is taken. If
    // its "swapped" turned up in the record, the file would have been read.
    std::string text = R"({"swapped": true})";
    text.resize(size, ' ');
    return text;
  };
  // 20u << 20 is 20 MiB. The last row is one byte too long, and together with the check after the
  // loop it fixes the exact bound.
  const std::vector<Case> cases = {
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       " (a link to /dev/zero)", "not a regular file", " (a link to /dev/zero) is not a regular file"},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "", "not a regular file",
       " is not a regular file"},
      {"a 20 MiB file", [&](const std::string& p) { write_file(p, padded(20u << 20)); }, "", "larger than 16 MiB",
       std::nullopt},
      {"one byte over the bound", [&](const std::string& p) { write_file(p, padded(settings::max_file_bytes + 1)); },
       "", "larger than 16 MiB", std::nullopt},
  };
  const Settings record = with([](Settings& s) { s.newest_first = true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    c.make(path);
    // Taken without following the link, so that after a refused save it shows whether the link or
    // pipe was replaced by a file.
    const auto kind = fs::symlink_status(path).type();
    const auto loaded = Settings::load_checked(path);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_EQ(loaded.outcome, Settings::Loaded::Outcome::unreadable);
    EXPECT_EQ(loaded.reason, c.reason);
    EXPECT_EQ(Settings::load(path), Settings{});
    const settings::StartupSettings startup = settings::load_at_start(path);
    EXPECT_EQ(startup.notice, "Settings not read: " + path + c.where + ": " + c.reason +
                                  ". The file is left as it is, and this run does not save over it; the default "
                                  "settings are in use.");
    // The bytes could not be read and so could not be copied either. The start therefore hands
    // over a reason not to save, which the caller must heed: the save further down does not know
    // of it and replaces the large files.
    EXPECT_EQ(startup.save_refusal,
              path + c.where + ": not saved over, since it could not be read at start: " + c.reason);

    auto saved = record.save(path);
    if (c.save_error) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), path + *c.save_error);
      EXPECT_EQ(fs::symlink_status(path).type(), kind) << "replaced";
    } else {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      EXPECT_EQ(Settings::load(path), record);
    }
    // The only entry is the one made for the case, whether the save was refused or not.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 1) << "a temporary file or a copy was made";
  }

  // At the bound itself the file is read.
  fs::remove(path);
  // Exactly at the bound the file is taken, so the limit itself is included.
  write_file(path, padded(settings::max_file_bytes));
  const auto loaded = Settings::load_checked(path);
  EXPECT_TRUE(loaded.settings.swapped);
  EXPECT_EQ(loaded.outcome, Settings::Loaded::Outcome::taken);
  EXPECT_EQ(loaded.reason, "");
}

// Names beside the settings file that someone else made: the save never writes through
// them, never removes them, and keeps the permissions of the file it replaces.
TEST(SettingsSave, WritesOnlyTheSettingsFile) {
  TempFolder root;
  const std::string path = root.path("settings.json");
  const std::string victim = root.path("victim");
  const Settings record = with([](Settings& s) { s.swapped = true; });

  struct Planted {
    const char* what;
    std::string link_target;
  };
  // In the first case a save that followed the link would overwrite the victim, in the second it
  // would create "new". Both links sit on the name that the save tries first.
  for (const Planted& planted : {Planted{"a link to a file", victim}, Planted{"a link to nowhere", root.path("new")}}) {
    SCOPED_TRACE(planted.what);
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    write_file(victim, "keep me");
    write_file(path, "{}");
    // The name is free until here, since the folder was emptied above, so making the link cannot
    // fail on something left over.
    fs::create_symlink(planted.link_target, root.path(temp_name()));
    auto saved = record.save(path);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_FALSE(fs::exists(root.path("new")));
    std::error_code removed;
    // The link must still be there with its target; if it were gone, the call would give an empty
    // path.
    EXPECT_EQ(fs::read_symlink(root.path(temp_name()), removed), planted.link_target);
    // Moving the planted link into place instead of a file of the save's own would leave a link
    // here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(read_file(path), text_of(record));
  }

  struct Mode {
    const char* what;
    std::optional<fs::perms> before;  // none: no file yet
    bool linked;
    fs::perms after;
  };
  // The umask can only be read by setting it, so it is set to some value and put back at once. It
  // holds for the whole process, and no file may be made between the two calls.
  const mode_t umask = ::umask(022);
  ::umask(umask);
  // What a file made in the ordinary way gets: with a umask of 022, 0666 becomes 0644.
  const auto default_mode = static_cast<fs::perms>(0666 & ~umask);
  // Under a umask of 022 a new file cannot get 0664 at creation, since the write bit of the group
  // is cut off. That row passes only if the save sets the permissions of the old file itself.
  const Mode modes[] = {
      {"0600", fs::perms(0600), false, fs::perms(0600)},
      {"0664, wider than the umask", fs::perms(0664), false, fs::perms(0664)},
      {"0600 behind a link", fs::perms(0600), true, fs::perms(0600)},
      {"a new file", std::nullopt, false, default_mode},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    // Behind a link the permissions that count are those of the file it ends at, so that is the
    // one prepared and checked.
    const std::string file = m.linked ? root.path("linked.json") : path;
    if (m.linked) fs::create_symlink("linked.json", path);
    if (m.before) {
      write_file(file, "{}");
      fs::permissions(file, *m.before);
    }
    ASSERT_TRUE(record.save(path).has_value());
    EXPECT_EQ(read_file(file), text_of(record));
    EXPECT_EQ(fs::status(file).permissions(), m.after);
  }
}

// ---------------------------------------------------------------------------
// The run's own load: a file that was not taken is kept before a save may replace it.

std::string not_read_notice(const std::string& where, const std::string& reason, const std::string& copy) {
  // The copy is given with its full path. The tests pass the place as the path alone or as the
  // path with its link target added.
  return fmt::format("Settings not read: {}: {}. A copy of the file is kept as {}; the default settings are in use.",
                     where, reason, copy);
}

// Each row is one start. A start ended before its save (a SIGKILL, a crash) leaves the bad file,
// so the next start finds it again; a closed run saves over it.
TEST(SettingsStartup, AFileNotTakenIsKeptOnceUnderAFreshNameWithItsPermissions) {
  TempFolder root;
  const std::string path = root.path("settings.json");
  const std::string reason = "\"swapped\" must be true or false";
  // All the bad texts of this test fail for the same reason, so the notices differ only in the
  // name of the copy.
  const std::string first = R"({"swapped": "yes", "extra": 1})";
  const std::string second = R"({"swapped": "no"})";
  const std::string third = R"({"swapped": 0})";
  const std::string victim = root.path("victim");
  // Holds the same bytes as the third text. A search for an earlier copy that followed links would
  // take a link to this file for one.
  write_file(victim, third);

  struct Start {
    const char* what;
    std::string bytes;
    std::string copy;  // the name it is kept under
    // Runs after the bad file is written and before the start, to change what lies beside it.
    std::function<void()> before = [] {};
    bool closed = false;  // the run ends with its save
  };
  // Grows from row to row and describes which copies must exist by now. The rows build on one
  // another, so their order matters.
  std::map<std::string, std::string> kept;  // copy name to bytes
  // A copy with the same bytes is used again, so the repeated starts add no file. Other bytes take
  // the first free name. Once the first copy is deleted its name is free, and "on" goes there
  // although "no" has the same length, which shows that contents are compared and not sizes. For
  // the third text the plain name and 1 hold other bytes, 2 is a link and 3 a pipe, so the copy
  // becomes 4.
  const Start starts[] = {
      {"the first start", first, "settings.invalid.json"},
      {"a start after one killed", first, "settings.invalid.json"},
      {"a third start", first, "settings.invalid.json"},
      {"a closed run", first, "settings.invalid.json", [] {}, true},
      {"other bytes", second, "settings.invalid.1.json"},
      {"those again, the first copy gone", second, "settings.invalid.1.json",
       [&] {
         fs::remove(root.path("settings.invalid.json"));
         kept.erase("settings.invalid.json");
       }},
      {"as many bytes as a copy, other ones", R"({"swapped": "on"})", "settings.invalid.json"},
      {"the same bytes where a link and a pipe take names", third, "settings.invalid.4.json",
       [&] {
         fs::create_symlink(victim, root.path("settings.invalid.2.json"));
         ASSERT_EQ(::mkfifo(root.path("settings.invalid.3.json").c_str(), 0600), 0);
       }},
      {"those again", third, "settings.invalid.4.json"},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    // Puts the bad file back, since a closed run has replaced it with the defaults.
    write_file(path, start.bytes);
    fs::permissions(path, fs::perms(0640));
    start.before();
    const settings::StartupSettings startup = settings::load_at_start(path);
    EXPECT_EQ(startup.settings, Settings{});
    EXPECT_EQ(startup.notice, not_read_notice(path, reason, root.path(start.copy)));
    // With a copy kept, a save may replace the file, unlike when nothing could be read or copied.
    EXPECT_EQ(startup.save_refusal, std::nullopt);
    EXPECT_EQ(read_file(path), start.bytes) << "the load itself changed the file";
    // Leaves an entry that exists as it is, so a copy that is used again is compared with the
    // bytes it was first kept with.
    kept.emplace(start.copy, start.bytes);
    if (start.closed) {
      ASSERT_TRUE(startup.settings.save(path).has_value());
      EXPECT_EQ(read_file(path), text_of(Settings{}));
    }
    // Collects each name in the folder, so the comparison at the end also finds files that nobody
    // asked for.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path())) names.insert(entry.path().filename());
    std::set<std::string> expected = {"settings.json", "victim"};
    for (const auto& [name, bytes] : kept) {
      expected.insert(name);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root.path(name)))) << name;
      EXPECT_EQ(read_file(root.path(name)), bytes) << name;
      // A copy open to more users than the settings file would show them its content.
      EXPECT_EQ(fs::status(root.path(name)).permissions(), fs::perms(0640)) << name;
    }
    // From the row that makes them on, the link and the pipe must stay. Their state is read
    // without following the link.
    if (fs::exists(fs::symlink_status(root.path("settings.invalid.2.json")))) {
      expected.insert("settings.invalid.2.json");
      expected.insert("settings.invalid.3.json");
    }
    EXPECT_EQ(names, expected);
  }
  EXPECT_EQ(read_file(victim), third);
  EXPECT_TRUE(fs::is_symlink(root.path("settings.invalid.2.json")));

  // Nothing to lose: nothing is kept, and a save may write the file.
  for (const std::optional<std::string>& bytes : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{" \n "}}) {
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    if (bytes) write_file(path, *bytes);
    // A missing file, an empty one and one of blanks count alike: there is no notice, no copy and
    // no bar to saving.
    const settings::StartupSettings startup = settings::load_at_start(path);
    EXPECT_EQ(startup.settings, Settings{});
    EXPECT_EQ(startup.notice, std::nullopt);
    EXPECT_EQ(startup.save_refusal, std::nullopt);
    // Loading does not create the settings file, so the folder stays empty when there was none.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), bytes ? 1 : 0);
  }
}

// A dotfile manager's link: the copy goes beside the file the link ends at, and the link stays.
TEST(SettingsStartup, BehindALinkTheCopyIsBesideTheFileItEndsAt) {
  TempFolder root;
  fs::create_directories(root.path("app"));
  fs::create_directories(root.path("dotfiles"));
  const std::string target = root.path("dotfiles/quillmar.json");
  const std::string path = root.path("app/settings.json");
  // The comma is in column 17 and the brace after it in column 18, where the notice puts the
  // fault.
  const std::string bytes = "{\"swapped\": true,}";
  write_file(target, bytes);
  fs::create_symlink("../dotfiles/quillmar.json", path);

  const settings::StartupSettings startup = settings::load_at_start(path);
  // The target is shown as the link's folder with the link's text added, so "app/.." stays in the
  // path. The copy takes its name from the file at the end of the link, not from the link.
  EXPECT_EQ(startup.notice,
            not_read_notice(path + " (a link to " + root.path("app/../dotfiles/quillmar.json") + ")",
                            "line 1, column 18: syntax error while parsing object key - unexpected '}'; expected "
                            "string literal",
                            root.path("app/../dotfiles/quillmar.invalid.json")));
  EXPECT_EQ(read_file(root.path("dotfiles/quillmar.invalid.json")), bytes);
  EXPECT_EQ(fs::read_symlink(path), "../dotfiles/quillmar.json");
  // Beside the link nothing was added: the link is the folder's only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path("app")), {}), 1);

  // The save that follows replaces the file where the link ends, and the copy stays.
  const Settings record = with([](Settings& s) { s.swapped = true; });
  ASSERT_TRUE(record.save(path).has_value());
  EXPECT_EQ(read_file(target), text_of(record));
  EXPECT_EQ(read_file(root.path("dotfiles/quillmar.invalid.json")), bytes);
}

// A run whose end was forced in the middle of its save left its temporary file: the next start
// removes it, and only it, beside the file where the settings' links end. A running instance's,
// and whatever else lies there, stay.
TEST(SettingsStartup, TemporaryFilesOfEndedRunsAreRemoved) {
  TempFolder root;
  // The id of a process that has finished, so no running instance owns files with it. The test's
  // own id plays the running instance.
  const unsigned ended = testing_support::ended_process_id();
  const unsigned running = platform::process_id();
  const std::string record = text_of(with([](Settings& s) { s.swapped = true; }));
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "behind a link" : "the file itself");
    const std::string app = root.path(linked ? "linked" : "plain");
    const std::string files = linked ? root.path("dotfiles") : app;
    fs::create_directories(app);
    fs::create_directories(files);
    // A save names its temporary file after the file it really replaces, so behind a link the
    // leftovers carry the target's name.
    const std::string stem = linked ? "quillmar" : "settings";
    auto at = [&](const std::string& name) { return files + "/" + name; };
    write_file(at(stem + ".json"), record);
    const std::string path = app + "/settings.json";
    if (linked) fs::create_symlink("../dotfiles/quillmar.json", path);
    const std::vector<std::string> removed = {fmt::format("{}.{}.tmp", stem, ended),
                                              fmt::format("{}.{}.3.tmp", stem, ended),
                                              // a running id, but older than any save: the id was given again
                                              fmt::format("{}.1.tmp", stem)};
    // These stay, in this order: the file of this running process; a new file of process 1, which
    // runs too; one for another settings file; a longer ending; an id with a leading zero; the
    // number 100 after the id; and letters in place of the id.
    const std::vector<std::string> kept = {
        fmt::format("{}.{}.tmp", stem, running), fmt::format("{}.1.4.tmp", stem),
        fmt::format("other.{}.tmp", ended),      fmt::format("{}.{}.tmp.bak", stem, ended),
        fmt::format("{}.0{}.tmp", stem, ended),  fmt::format("{}.{}.100.tmp", stem, ended),
        fmt::format("{}.x.tmp", stem)};
    for (const std::string& name : removed) write_file(at(name), "{}");
    for (const std::string& name : kept) write_file(at(name), "{}");
    // Process 1 is running, so its id alone would protect the file. Two hours of age show that it
    // belongs to an earlier process with that number.
    fs::last_write_time(at(removed[2]), fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Names of the form that are no files of a save: a folder, and a link to the settings file.
    const std::string folder_name = fmt::format("{}.{}.2.tmp", stem, ended);
    // The name fits an ended run, but it is a link to the settings file itself: it has to stay,
    // and so does what it leads to.
    const std::string link_name = fmt::format("{}.{}.5.tmp", stem, ended);
    fs::create_directory(at(folder_name));
    fs::create_symlink(stem + ".json", at(link_name));

    const settings::StartupSettings startup = settings::load_at_start(path);
    EXPECT_EQ(startup.notice, std::nullopt);
    EXPECT_TRUE(startup.settings.swapped) << "the settings were read as before";
    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(at(name))) << name;
    // Checked by name in each round, so that a pattern that matches too much is caught along with
    // the file it would cost.
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(at(name))) << name;
    EXPECT_TRUE(fs::is_directory(at(folder_name)));
    EXPECT_TRUE(fs::is_symlink(at(link_name)));
    EXPECT_EQ(read_file(at(stem + ".json")), record);
  }
}

// No copy could be made: the file is the only place its bytes are, so the run leaves it.
TEST(SettingsStartup, WithoutACopyTheFileIsLeftForTheRun) {
  TempFolder root;
  const std::string path = root.path("settings.json");
  const std::string bytes = R"({"swapped": "yes"})";
  write_file(path, bytes);
  // Declared outside the block because the result is examined after the fault has ended.
  settings::StartupSettings startup;
  {
    // The file's own open and the looks for an earlier copy pass; the copy's fails.
    platform::fault::ScopedFault fault(platform::fault::Operation::open, 1, ENOSPC, 1 + platform::fresh_name_count);
    startup = settings::load_at_start(path);
  }
  // The notice gives both reasons: why the file was not taken, and why no copy could be made.
  EXPECT_EQ(startup.notice, "Settings not read: " + path +
                                ": \"swapped\" must be true or false. No copy of it could be made (No space left on "
                                "device (os error 28)), so the file is left as it is, and this run does not save "
                                "over it; the default settings are in use.");
  // A caller that saved regardless would destroy the only copy of the user's text, so the reason
  // not to save is handed over beside the notice.
  EXPECT_EQ(startup.save_refusal,
            path + ": not saved over, since no copy of it could be made at start: No space left on device (os "
                   "error 28)");
  EXPECT_EQ(read_file(path), bytes);
  // The failed copy leaves no empty file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 1);
}

// ---------------------------------------------------------------------------
// The application folder

// The variables the application folder is found from, put back after the test.
struct Environment {
  // No value means that the variable is unset, which is not the same as empty. Needs no object,
  // but only a living Environment puts the old values back afterwards.
  static void set(const char* name, const std::optional<std::string>& value) {
    testing_support::ScopedEnvironment::set(name, value);
  }
  // Each member remembers one variable, so a variable that a location case sets has to be listed
  // here too.
  testing_support::ScopedEnvironment local_app_data{"LOCALAPPDATA"}, data_home{"XDG_DATA_HOME"}, home{"HOME"},
      tmpdir{"TMPDIR"};
};

// One environment and where it puts the application folder. "~" stands for the
// password database's home folder of the account; `without_account` is the folder
// for an account that has no entry there.
struct LocationCase {
  const char* what;
  std::optional<std::string> local_app_data, data_home, home, tmpdir;
  std::string expected;
  // Differs from expected only in the rows that get as far as the account's home: there the
  // temporary folder takes its place.
  std::string without_account;
};

// The order is LOCALAPPDATA, XDG_DATA_HOME, HOME with .local/share, the account's home with the
// same, then TMPDIR and last /tmp. A value that is unset, empty or relative is passed over. With
// everything relative but a TMPDIR of /t, the account's home is used, and an account without an
// entry gets /t.
const std::vector<LocationCase>& location_cases() {
  static const std::vector<LocationCase> cases = {
      {"LOCALAPPDATA first", "/lad", "/xdg", "/home/u", "/t", "/lad/Quillmar", "/lad/Quillmar"},
      {"LOCALAPPDATA with a slash", "/lad/", "/xdg", "/home/u", "/t", "/lad/Quillmar", "/lad/Quillmar"},
      {"empty LOCALAPPDATA ignored", "", "/xdg", "/home/u", "/t", "/xdg/Quillmar", "/xdg/Quillmar"},
      {"relative LOCALAPPDATA ignored", "lad", std::nullopt, "/home/u", "/t", "/home/u/.local/share/Quillmar",
       "/home/u/.local/share/Quillmar"},
      {"XDG_DATA_HOME next", std::nullopt, "/xdg", "/home/u", "/t", "/xdg/Quillmar", "/xdg/Quillmar"},
      {"empty XDG_DATA_HOME ignored", std::nullopt, "", "/home/u", "/t", "/home/u/.local/share/Quillmar",
       "/home/u/.local/share/Quillmar"},
      {"relative XDG_DATA_HOME ignored", std::nullopt, "data", "/home/u", "/t", "/home/u/.local/share/Quillmar",
       "/home/u/.local/share/Quillmar"},
      {"HOME next", std::nullopt, std::nullopt, "/home/u", "/t", "/home/u/.local/share/Quillmar",
       "/home/u/.local/share/Quillmar"},
      {"unset HOME: the account's home", std::nullopt, std::nullopt, std::nullopt, "/t", "~/.local/share/Quillmar",
       "/t/Quillmar"},
      {"empty HOME: the account's home", std::nullopt, std::nullopt, "", std::nullopt, "~/.local/share/Quillmar",
       "/tmp/Quillmar"},
      {"relative HOME: the account's home", std::nullopt, std::nullopt, "home/u", "/t", "~/.local/share/Quillmar",
       "/t/Quillmar"},
      {"dot HOME: the account's home", std::nullopt, std::nullopt, ".", "/t", "~/.local/share/Quillmar",
       "/t/Quillmar"},
      {"relative HOME after XDG_DATA_HOME", std::nullopt, "/xdg", "home/u", "/t", "/xdg/Quillmar", "/xdg/Quillmar"},
      {"relative HOME after LOCALAPPDATA", "/lad", "data", "home/u", "/t", "/lad/Quillmar", "/lad/Quillmar"},
      {"everything relative", "lad", "data", "home/u", "/t", "~/.local/share/Quillmar", "/t/Quillmar"},
      {"everything empty", "", "", "", "", "~/.local/share/Quillmar", "/tmp/Quillmar"},
      {"relative TMPDIR skipped", std::nullopt, std::nullopt, std::nullopt, "t", "~/.local/share/Quillmar",
       "/tmp/Quillmar"},
      {"dot TMPDIR skipped", std::nullopt, std::nullopt, "home/u", ".", "~/.local/share/Quillmar", "/tmp/Quillmar"},
  };
  return cases;
}

// Sets all four each time, unset ones included, so that nothing of the case before or of the
// caller's environment shows through.
void set_location_environment(const LocationCase& c) {
  Environment::set("LOCALAPPDATA", c.local_app_data);
  Environment::set("XDG_DATA_HOME", c.data_home);
  Environment::set("HOME", c.home);
  Environment::set("TMPDIR", c.tmpdir);
}

TEST(SettingsPaths, ApplicationFolderFallbacks) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // Copied at once, because the next lookup in the password database may overwrite the entry that
  // the pointer leads to.
  const std::string account_home = account->pw_dir;
  ASSERT_TRUE(account_home.starts_with('/')) << account_home;
  Environment environment;
  for (const auto& c : location_cases()) {
    set_location_environment(c);
    std::string expected = c.expected;
    // Puts the real home folder in place of the "~", which only the table uses and which the
    // folder functions never return.
    if (expected.starts_with('~')) expected.replace(0, 1, account_home);
    EXPECT_EQ(settings::paths::app_folder(), expected) << c.what;
    // The settings file and the cache are checked in each case too, so that all three keep
    // following the same folder.
    EXPECT_EQ(settings::paths::settings_file(), expected + "/settings.json") << c.what;
    EXPECT_EQ(settings::paths::cache_folder(), expected + "/cache") << c.what;
  }
}

// The child becomes an account that the password database does not know, which takes
// root; the tests run as root.
TEST(SettingsPathsDeathTest, AccountWithoutAnEntryFallsBackToTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become an unknown account";
  // Where the search begins: the loop below goes up until it meets an id without an entry.
  uid_t unknown = 0x7ffff000;
  while (::getpwuid(unknown)) ++unknown;
  // Runs the block in a child process. Giving up root cannot be undone, and the changed variables
  // would reach other tests, but both end with the child, so no Environment is needed here.
  EXPECT_EXIT(
      {
        if (::setuid(unknown) != 0) {
          std::fprintf(stderr, "setuid failed\n");
          // Its own exit code, so that a failed setuid is told apart from a wrong folder, which
          // gives 1.
          std::_Exit(2);
        }
        int wrong = 0;
        for (const auto& c : location_cases()) {
          set_location_environment(c);
          const std::string folder = settings::paths::app_folder();
          if (folder == c.without_account) continue;
          // Each mismatch is printed and the loop goes on, so one run shows all wrong cases; the
          // exit code only says whether there were any.
          std::fprintf(stderr, "%s: %s, not %s\n", c.what, folder.c_str(), c.without_account.c_str());
          ++wrong;
        }
        std::fflush(stderr);
        std::_Exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SettingsPaths, NamingTheFoldersCreatesNothing) {
  TempFolder root;
  Environment environment;
  // Comes first in the order of places, so a function that created its folder would do so under
  // this root.
  Environment::set("LOCALAPPDATA", root.path("base"));
  (void)settings::paths::app_folder();
  (void)settings::paths::settings_file();
  (void)settings::paths::cache_folder();
  // Even the base is missing, so finding a path makes no folder at all; that is left to the save.
  EXPECT_FALSE(fs::exists(root.path("base")));
}

}  // namespace
