// Start-up without a window: the run mode and the saved window from the arguments,
// the program icon, the window options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "ui/launch.h"

namespace {

using launch::LaunchOptions;
using launch::StartupStop;
using testing_support::read_bytes;
using testing_support::read_file;
using testing_support::TempFolder;

// Only x varies: it marks which settings file a window was read from.
settings::Window saved_window(float x) { return settings::Window{{x, 20.0f}, {900.0f, 600.0f}, false}; }

// Returns void because ASSERT_TRUE leaves its function with a plain return; a failure here ends
// the helper, not the calling test.
void save_window(const std::string& settings_file, float x) {
  settings::Settings record;
  record.window = saved_window(x);
  ASSERT_TRUE(record.save(settings_file));
}

// Puts two settings files in place, one under the application data folder with the window at x =
// 10 and one in the probe directory at x = 30, so a test can tell from x alone which one was used.
// Both folders are fresh for each test.
class LaunchOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", app_data.path().c_str(), 1);
    std::filesystem::create_directories(app_data / "Quillmar");
    save_window(app_data / "Quillmar/settings.json", 10.0f);
    save_window(probe / "settings.json", 30.0f);
  }
  TempFolder app_data;
  TempFolder probe;
};

// Session runs read the window from the probe directory, normal runs from the application data,
// and the diagnostic and benchmark runs get none although both files exist. Arguments beyond those
// a mode needs are ignored, and a session word passes through unchanged, even "--session-other".
TEST_F(LaunchOptionsTest, ArgumentsGiveTheRunModeAndTheSavedWindow) {
  const std::string p = probe.path();
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> folder, probe_dir, session_mode;
    bool benchmark;
    std::optional<float> window_x;  // which settings file gave the window
  };
  const Case cases[] = {
      {{}, {}, {}, {}, false, 10.0f},
      {{"/photos"}, "/photos", {}, {}, false, 10.0f},
      {{"/photos", "two", "three"}, "/photos", {}, {}, false, 10.0f},
      {{"--session-store", "/photos", p, "extra"}, "/photos", p, "--session-store", false, 30.0f},
      {{"--session-restore", "/photos", p}, "/photos", p, "--session-restore", false, 30.0f},
      {{"--session-other", "/photos", p}, "/photos", p, "--session-other", false, 30.0f},
      {{"--diagnostic", "/photos", p}, "/photos", p, {}, false, {}},
      {{"--benchmark", "/photos", p, "extra"}, "/photos", p, {}, true, {}},
      // Not option words: a folder of a normal run.
      {{"--Benchmark", "/photos", p}, "--Benchmark", {}, {}, false, 10.0f},
      {{"-session-store", "/photos", p}, "-session-store", {}, {}, false, 10.0f},
      {{"---diagnostic", "/photos", p}, "---diagnostic", {}, {}, false, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto result = launch::launch_options(c.arguments);
    // std::get throws on the wrong alternative, so the kind of result is asserted first.
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(result));
    const LaunchOptions& options = std::get<LaunchOptions>(result);
    EXPECT_EQ(options.folder, c.folder);
    EXPECT_EQ(options.probe_dir, c.probe_dir);
    EXPECT_EQ(options.session_mode, c.session_mode);
    EXPECT_EQ(options.benchmark, c.benchmark);
    // Compared separately, so that a window present on one side only fails here instead of being
    // skipped by the condition below.
    EXPECT_EQ(options.window.has_value(), c.window_x.has_value());
    if (options.window && c.window_x) {
      EXPECT_EQ(options.window->position_pixels[0], *c.window_x);
    }
  }
}

// Covers both ways of falling short, the word alone and the word with just a folder. The result is
// a stop with a message, not a normal run that takes the word for a folder.
TEST_F(LaunchOptionsTest, OptionWordsWithoutFolderAndProbeDirectoryStop) {
  for (const char* word : {"--session-store", "--session-restore", "--session-other", "--benchmark", "--diagnostic"}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{word}, std::vector<std::string>{word, "/photos"}}) {
      SCOPED_TRACE(testing::PrintToString(arguments));
      const auto result = launch::launch_options(arguments);
      ASSERT_TRUE(std::holds_alternative<StartupStop>(result));
      EXPECT_EQ(std::get<StartupStop>(result).message, "probe directory");
    }
  }
}

TEST_F(LaunchOptionsTest, AMissingOrNullWindowLeavesThePlacementToTheToolkit) {
  std::filesystem::remove(app_data / "Quillmar/settings.json");
  EXPECT_FALSE(std::get<LaunchOptions>(launch::launch_options({})).window);
  // The stream is a temporary: it is closed at the end of this statement, so the null is in the
  // file before launch_options reads it. It replaces the file that the fixture saved.
  std::ofstream(probe / "settings.json") << R"({"window": null})";
  EXPECT_FALSE(std::get<LaunchOptions>(launch::launch_options({"--session-store", "/photos", probe.path()})).window);
}

// Builds the options by hand, so the tests of the probe directory do not depend on how arguments
// are parsed.
LaunchOptions probe_options(const std::string& probe_dir, std::optional<std::string> session_mode, bool benchmark) {
  LaunchOptions options;
  options.folder = "/photos";
  options.probe_dir = probe_dir;
  options.session_mode = std::move(session_mode);
  options.benchmark = benchmark;
  return options;
}

// A run clears the verdicts it could write itself: FAIL.txt in each mode, PASS.txt or the
// session's own PASS file, and performance.txt only for the benchmark. Verdicts of other sessions,
// settings, cache and screenshots stay.
TEST(ProbeDirectory, ARunRemovesOnlyItsOwnEarlierVerdicts) {
  const std::vector<std::string> files = {"PASS.txt",
                                          "FAIL.txt",
                                          "performance.txt",
                                          "session-store.PASS.txt",
                                          "session-restore.PASS.txt",
                                          "session-other.PASS.txt",
                                          "settings.json",
                                          "cache/v2/thumbnail",
                                          "screen-1.png"};
  struct Case {
    std::optional<std::string> session_mode;
    bool benchmark;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {{}, false, {"PASS.txt", "FAIL.txt"}},
      {{}, true, {"PASS.txt", "FAIL.txt", "performance.txt"}},
      {"--session-store", false, {"session-store.PASS.txt", "FAIL.txt"}},
      {"--session-restore", false, {"session-restore.PASS.txt", "FAIL.txt"}},
      {"--session-other", false, {"session-other.PASS.txt", "FAIL.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session_mode.value_or(c.benchmark ? "--benchmark" : "--diagnostic"));
    // A new folder per case, with the whole list written again, so that removals do not add up.
    TempFolder probe;
    for (const std::string& name : files) probe.write(name);
    // An empty result means that the directory is ready; a value would be the reason to stop.
    EXPECT_FALSE(launch::prepare_probe_dir(probe_options(probe.path(), c.session_mode, c.benchmark)));
    for (const std::string& name : files) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(std::filesystem::exists(probe / name), !removed) << name;
    }
    // The iterator does not descend, and each name in the list has its own top-level entry, with
    // cache/ counting once. Nine entries less two removed must leave seven; an eighth would be the
    // file of the write check.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(probe.path()), {}), files.size() - c.removed.size())
        << "the write test left a file behind";
  }
}

TEST(ProbeDirectory, AMissingOneIsCreatedWithItsParents) {
  TempFolder base;
  const std::string probe = base / "a/b/probe";
  EXPECT_FALSE(launch::prepare_probe_dir(probe_options(probe, "--session-store", false)));
  EXPECT_TRUE(std::filesystem::is_directory(probe));
  // Writing is tried in a new directory too, and the trial file has to be gone afterwards.
  EXPECT_TRUE(std::filesystem::is_empty(probe));
}

// Cases that fail for root too: CI runs as root, which passes every permission check.
TEST(ProbeDirectory, OneThatCannotTakeFilesStopsWithItsPathAndTheCause) {
  TempFolder base;
  const std::string file = base.write("photo.jpg", "keep me");
  struct Case {
    std::string probe_dir;
    std::string message;
  };
  // The first path is a regular file and the second lies below one, so creating a directory fails
  // for any user. /proc/self is an existing directory that takes no new files; its expected
  // message stops before the cause, whose wording is left open.
  const Case cases[] = {
      {file, "probe directory " + file + ": cannot be created: Not a directory (os error 20)"},
      {file + "/probe", "probe directory " + file + "/probe: cannot be created: Not a directory (os error 20)"},
      {"/proc/self", "probe directory /proc/self: cannot be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe_dir);
    const auto stop = launch::prepare_probe_dir(probe_options(c.probe_dir, {}, true));
    ASSERT_TRUE(stop);
    // Compared as a prefix, which lets the messages end in a cause that is not spelled out in the
    // table.
    EXPECT_TRUE(stop->message.starts_with(c.message)) << stop->message;
  }
  // The file in the way must be neither replaced nor emptied by the failed attempts.
  EXPECT_EQ(read_file(file), "keep me");
}

// The trial file's name contains the process id. The test runs in the same process as the code it
// calls, so it can work out that name and put a link to a photo there first.
TEST(ProbeDirectory, TheWriteCheckNeverWritesThroughALinkPlantedAtItsName) {
  TempFolder probe;
  const std::string victim = probe.write("photo.jpg", "keep me");
  const std::string planted = probe / fmt::format(".write-test-{}", platform::process_id());
  std::filesystem::create_symlink(victim, planted);
  // The name being taken is no reason to stop: the check has to succeed without opening the link.
  EXPECT_FALSE(launch::prepare_probe_dir(probe_options(probe.path(), {}, false)));
  EXPECT_EQ(read_file(victim), "keep me");
  std::error_code removed;
  // With an error code the call returns an empty path instead of throwing if the link is gone, so
  // the comparison fails as an ordinary expectation.
  EXPECT_EQ(std::filesystem::read_symlink(planted, removed), victim);
  // The two entries are the photo and the link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(probe.path()), {}), 2)
      << "the write test left a file behind";
}

TEST(ProbeDirectory, AnEarlierVerdictThatCannotBeRemovedStops) {
  TempFolder probe;
  probe.write("PASS.txt/inside");  // a folder by that name: unlink refuses it
  // A leftover PASS.txt could be taken for the result of this run, so failing to remove it ends
  // the start-up, and the message names the file.
  const auto stop = launch::prepare_probe_dir(probe_options(probe.path(), {}, false));
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->message.starts_with("probe directory " + probe.path() + ": cannot remove the earlier PASS.txt: "))
      << stop->message;
}

// Decodes the icon in the source tree, whose 256 by 256 pixels take four bytes each, 262144 in
// all.
TEST(ProgramIcon, DecodesToRgbaAndRejectsDamagedBytes) {
  const auto bytes = read_bytes(std::string(QUILLMAR_SOURCE_DIR) + "/program/resources/icon.png");
  const auto icon = launch::decode_icon(bytes);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);

  auto damaged = bytes;
  // The first half still begins with a valid PNG signature, so the decoder has to notice that the
  // image data is incomplete. The text on the last line fails at the signature already.
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(launch::decode_icon(damaged));
  EXPECT_FALSE(launch::decode_icon(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'}));
}

// The benchmark differs in vsync: waiting for the display would cap its frame rate at the refresh
// rate.
TEST(WindowOptions, FixedSizesAndVsyncOffOnlyInTheBenchmark) {
  const toolkit::WindowOptions normal = launch::window_options(false, {});
  EXPECT_EQ(normal.title, "Quillmar");
  EXPECT_EQ(normal.inner_size.x, 1240.0f);
  EXPECT_EQ(normal.inner_size.y, 820.0f);
  ASSERT_TRUE(normal.min_inner_size);
  EXPECT_EQ(normal.min_inner_size->x, 820.0f);
  EXPECT_EQ(normal.min_inner_size->y, 560.0f);
  EXPECT_TRUE(normal.icon);
  EXPECT_TRUE(normal.vsync);
  EXPECT_FALSE(launch::window_options(true, {}).vsync);
}

}  // namespace
