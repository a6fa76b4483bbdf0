// The session probes: their verdicts and report, and the three runs of the driver under the
// windowless host with a real photo library and real texture loaders.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "tests/app/image_fixtures.h"
#include "tests/support/file_contents.h"
#include "tests/ui/app_fixture.h"
#include "ui/session_probe.h"

namespace app_test {
namespace {

using settings::Resume;
using settings::Window;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::read_file;

const float nan = std::nanf("");
const float inf = std::numeric_limits<float>::infinity();

// One axis differing is enough, and a difference of exactly 3 counts: 82.9 against 80 passes as
// equal, 83 does not. A value that is not a number must count as different on either side, which a
// plain "difference >= 3" would miss because such comparisons are false.
TEST(SessionProbe, AnyDiffersByThree) {
  struct Case {
    std::array<float, 2> a, b;
    bool differs;
  };
  const Case cases[] = {
      {{80.0f, 80.0f}, {80.0f, 80.0f}, false}, {{82.9f, 80.0f}, {80.0f, 80.0f}, false},
      {{77.1f, 80.0f}, {80.0f, 80.0f}, false}, {{83.0f, 80.0f}, {80.0f, 80.0f}, true},
      {{80.0f, 77.0f}, {80.0f, 80.0f}, true},  {{nan, 80.0f}, {80.0f, 80.0f}, true},
      {{80.0f, 80.0f}, {80.0f, nan}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gallery::any_differs_by_three(c.a, c.b), c.differs) << c.a[0] << ", " << c.a[1] << " against " << c.b[0]
                                                                  << ", " << c.b[1];
  }
}

// The index and fraction are the same for every point made here, so the cases below differ in
// folder and photo alone.
Resume resume_at(std::string folder, std::string photo) {
  return Resume{std::move(folder), std::move(photo), 18, 0.5f};
}
// The defaults are the size of the stored window in the verdict table, so a case spells out just
// what it changes.
Window window_at(float x, float y, float width = 1000.0f, float height = 700.0f, bool maximized = false) {
  return Window{{x, y}, {width, height}, maximized};
}

// A verdict weighs the records the run started with against the live settings and the scroll
// offset. A store run needs a live resume point, a live window and an offset strictly above 100,
// and the absence of initial records does not count against it.
TEST(SessionProbe, VerdictsOfTheThreeModes) {
  const std::optional<Resume> none;
  const std::optional<Resume> here = resume_at("/p/a", "/p/a/IMG_0019.jpg");
  const Window stored = window_at(80.0f, 80.0f);
  struct Case {
    const char* what;
    const char* mode;
    std::optional<Resume> initial_resume, live_resume;
    std::optional<Window> initial_window, live_window;
    float offset;
    bool result;
  };
  // A restore run needs an offset above 100, the same photo on both sides and two windows less
  // than 3 apart in each coordinate of position and size. Paths are compared by their parts, so
  // doubled or trailing separators are ignored but letter case is not. Two absent resume points
  // match; an absent window fails. An other run needs an offset below 1 and a resume point that
  // changed: another folder, or present on one side only. A trailing separator does not make
  // "/p/a/" another folder.
  const Case cases[] = {
      {"store: deep, with both records", "--session-store", none, here, std::nullopt, stored, 100.5f, true},
      {"store: not past 100", "--session-store", none, here, std::nullopt, stored, 100.0f, false},
      {"store: no resume point", "--session-store", none, none, std::nullopt, stored, 4000.0f, false},
      {"store: no window", "--session-store", none, here, std::nullopt, std::nullopt, 4000.0f, false},

      {"restore: all came back", "--session-restore", here, here, stored, stored, 4047.0f, true},
      {"restore: same photo written with other separators", "--session-restore", here,
       resume_at("/p//a/", "/p//a//IMG_0019.jpg/"), stored, stored, 4047.0f, true},
      {"restore: letter case counts", "--session-restore", here, resume_at("/p/a", "/p/a/img_0019.jpg"), stored,
       stored, 4047.0f, false},
      {"restore: another photo", "--session-restore", here, resume_at("/p/a", "/p/a/IMG_0018.jpg"), stored, stored,
       4047.0f, false},
      {"restore: no resume point either side", "--session-restore", none, none, stored, stored, 4047.0f, true},
      {"restore: the resume point was lost", "--session-restore", here, none, stored, stored, 4047.0f, false},
      {"restore: not scrolled", "--session-restore", here, here, stored, stored, 100.0f, false},
      {"restore: 2.9 pixels away", "--session-restore", here, here, stored, window_at(82.9f, 77.1f), 4047.0f, true},
      {"restore: 3.0 pixels away", "--session-restore", here, here, stored, window_at(80.0f, 83.0f), 4047.0f, false},
      {"restore: 3.0 points larger", "--session-restore", here, here, stored, window_at(80.0f, 80.0f, 1003.0f),
       4047.0f, false},
      {"restore: a position that is not a number", "--session-restore", here, here, stored, window_at(nan, 80.0f),
       4047.0f, false},
      {"restore: maximized is not compared", "--session-restore", here, here, stored,
       window_at(80.0f, 80.0f, 1000.0f, 700.0f, true), 4047.0f, true},
      {"restore: no window stored", "--session-restore", here, here, std::nullopt, stored, 4047.0f, false},
      {"restore: no window now", "--session-restore", here, here, stored, std::nullopt, 4047.0f, false},

      {"other: a point of its own folder", "--session-other", here, resume_at("/p/b", "/p/b/IMG_0001.jpg"), stored,
       stored, 0.0f, true},
      {"other: still the stored folder", "--session-other", here, resume_at("/p/a/", "/p/a/IMG_0001.jpg"), stored,
       stored, 0.0f, false},
      {"other: scrolled", "--session-other", here, resume_at("/p/b", "/p/b/IMG_0001.jpg"), stored, stored, 1.0f, false},
      {"other: a point where none was stored", "--session-other", none, here, stored, stored, 0.5f, true},
      {"other: the stored point dropped", "--session-other", here, none, stored, stored, 0.0f, true},
      {"other: none either side", "--session-other", none, none, stored, stored, 0.0f, false},
  };
  for (const Case& c : cases) {
    // A fresh probe for each case keeps records from leaking from one case into the next.
    launch::SessionProbe probe;
    probe.mode = c.mode;
    probe.initial_resume = c.initial_resume;
    probe.initial_window = c.initial_window;
    settings::Settings live;
    live.resume = c.live_resume;
    live.window = c.live_window;
    // The verdict depends on these three values alone, so no App or folder is needed to test it.
    EXPECT_EQ(gallery::session_verdict(probe, live, c.offset), c.result) << c.what;
  }
}

// A passing run gets a file named after its mode without the leading dashes, so passes of
// different modes can share a folder. Every failure goes to the one name FAIL.txt.
TEST(SessionProbe, ResultFileAndReportLine) {
  EXPECT_EQ(gallery::session_result_file("--session-store", true), "session-store.PASS.txt");
  EXPECT_EQ(gallery::session_result_file("--session-restore", true), "session-restore.PASS.txt");
  EXPECT_EQ(gallery::session_result_file("--session-other", true), "session-other.PASS.txt");
  EXPECT_EQ(gallery::session_result_file("--session-other", false), "FAIL.txt");

  EXPECT_EQ(gallery::session_report("--session-other", false, 0.0f, std::nullopt, std::nullopt),
            "--session-other: result=false, offset=0, resume=None, window=None");
  // The backslashes and quotes check escaping: inside the report each backslash is doubled and
  // each quote gets a backslash in front.
  const Resume quoted{"C:\\Photos", "C:\\Photos\\a \"b\".jpg", 3, 0.25f};
  // The two number styles meet in this line. The offset prints as 4047, while whole numbers inside
  // the records keep their decimal, as in 80.0.
  EXPECT_EQ(gallery::session_report("--session-restore", true, 4047.0f, quoted, window_at(80.0f, 80.0f)),
            R"(--session-restore: result=true, offset=4047, resume=Some(Resume { folder: "C:\\Photos", photo: )"
            R"("C:\\Photos\\a \"b\".jpg", index: 3, fraction: 0.25 }), window=Some(Window { position_pixels: )"
            R"([80.0, 80.0], size: [1000.0, 700.0], maximized: false }))");

  // The offset: the shortest decimal that reads back, never with an exponent or an added ".0".
  const std::pair<float, const char*> offsets[] = {
      {120.5f, "120.5"}, {0.1f, "0.1"}, {100.0f, "100"}, {1e20f, "100000000000000000000"}, {1.5e-5f, "0.000015"}};
  for (const auto& [offset, text] : offsets) {
    EXPECT_EQ(gallery::session_report("--session-store", true, offset, std::nullopt, std::nullopt),
              fmt::format("--session-store: result=true, offset={}, resume=None, window=None", text));
  }
}

// The records in the report.
TEST(SessionProbe, DebugTexts) {
  EXPECT_EQ(gallery::resume_debug_text(std::nullopt), "None");
  EXPECT_EQ(gallery::window_debug_text(std::nullopt), "None");
  // A backslash directly before a quote is the hard case: each is escaped separately, giving three
  // backslashes and then the quote.
  EXPECT_EQ(gallery::resume_debug_text(Resume{.folder = "C:\\Fotos\\\"x\"", .photo = "/p/a.jpg", .index = 7, .fraction = 0.25f}),
            R"(Some(Resume { folder: "C:\\Fotos\\\"x\"", photo: "/p/a.jpg", index: 7, fraction: 0.25 }))");
  // Unlike the offset, numbers inside the records may use an exponent: 1.5e-5 stays as it is here
  // but is written 0.000015 as an offset. A negative position keeps its sign.
  EXPECT_EQ(gallery::window_debug_text(Window{.position_pixels = {80.0f, -8.0f}, .size = {1e16f, 1.5e-5f}, .maximized = true}),
            "Some(Window { position_pixels: [80.0, -8.0], size: [1e16, 1.5e-5], maximized: true })");

  struct Case {
    float value;
    const char* text;
  };
  // The pairs sit on both sides of the switch to exponents: 1e15 is written out and 1e16 above is
  // not, 0.0001 is written out and 9e-5 is not. Infinities and the value that is not a number have
  // spellings of their own.
  const Case floats[] = {{0.0f, "0.0"},     {1000.0f, "1000.0"}, {1e15f, "1000000000000000.0"}, {0.0001f, "0.0001"},
                         {9e-5f, "9e-5"},   {0.1f, "0.1"},       {-inf, "-inf"},                {inf, "inf"},
                         {std::nanf(""), "NaN"}};
  for (const auto& [value, text] : floats) {
    // The fraction field merely carries the number to be formatted. Doubled braces stand for
    // literal ones in the format string.
    EXPECT_EQ(gallery::resume_debug_text(Resume{.folder = "f", .photo = "p", .index = 0, .fraction = value}),
              fmt::format(R"(Some(Resume {{ folder: "f", photo: "p", index: 0, fraction: {} }}))", text));
  }
}

// ---------------------------------------------------------------------------------------------
// The runs

// Real JPEG photos, each of its own colour so the exact-copy check keeps them all.
void write_photos(const TempFolder& folder, int count) {
  // Every third photo is portrait, 48 by 64, and the others are landscape, 64 by 48. The red
  // channel is the index times 11, so twenty photos reach 209 and still fit in a byte, each with
  // its own value.
  for (int index = 0; index < count; ++index) {
    const auto colour = static_cast<std::uint8_t>(index * 11);
    const auto bytes = fixtures::jpeg(index % 3 == 2 ? 48 : 64, index % 3 == 2 ? 64 : 48,
                                      [&](std::uint32_t x, std::uint32_t y) {
                                        return fixtures::Rgba{colour, static_cast<std::uint8_t>(x * 3),
                                                              static_cast<std::uint8_t>(y * 3)};
                                      });
    // Numbers start at 1 and are padded to four digits, so index 0 is IMG_0001 and sorting by name
    // keeps the order of creation.
    folder.write(fmt::format("IMG_{:04}.jpg", index + 1), std::string(bytes.begin(), bytes.end()));
  }
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A session run under the windowless host. The probe's start is moved ahead while the library
// settles, so that neither the verdict nor the time-out can come from a slow machine, then back
// instead of waiting out its three seconds once the grid has settled.
class SessionRun {
 public:
  // The caller owns the data and probe folders, so successive runs can share them and a later run
  // finds what an earlier one left.
  SessionRun(const TempFolder& data, const std::string& folder, const TempFolder& probe, const char* mode)
      : harness_(data.path(), folder, probe.path(), false, std::string(mode)) {}

  launch::App& app() { return harness_.app(); }
  AppHarness& harness() { return harness_; }

  // Frames until the library has settled and a texture is up, then a second of frames for
  // the scroll and the window to follow, then the verdict.
  void run_to_verdict() {
    // The assertions in here end this function only, as fatal gtest failures do in a helper, so
    // the caller's own checks still run after one fails.
    launch::App& app = harness_.app();
    // With a start an hour ahead the elapsed time is negative, which is short of both the verdict
    // delay and the time limit.
    app.session_probe->started = launch::Clock::now() + 1h;
    // Each condition covers separate background work: the pending command, the copy check, the
    // capture times and the first texture. An empty folder can never satisfy this, so such tests
    // drive the frames themselves.
    ASSERT_TRUE(harness_.frames_until([&] {
      return !app.command_in_flight && !app.copy_check_running && app.capture_times_final && !app.photos.empty() &&
             app.textures->loaded_count() > 0;
    }, 30s));
    for (int frame = 0; frame < 60; ++frame) harness_.frame();
    ASSERT_FALSE(harness_.host().close_requested()) << "no verdict before three seconds";
    // The elapsed time becomes exactly the verdict delay, enough to be judged and still below the
    // limit that would give a time-out instead.
    app.session_probe->started = launch::Clock::now() - gallery::session_verdict_after;
    ASSERT_TRUE(harness_.frames_until([&] { return harness_.host().close_requested(); }));
  }

 private:
  AppHarness harness_;
};

// The three runs follow one another on the same data and probe folders. Each has its own scope
// because a run's settings are saved when it is destroyed, and the next step depends on them.
TEST(SessionProbeRuns, StoreRestoreAndOtherPassOnRealPhotos) {
  TempFolder data, probe, photos, other;
  write_photos(photos, 20);
  write_photos(other, 5);
  {
    SessionRun store(data, photos.path(), probe, "--session-store");
    store.run_to_verdict();
    launch::App& app = store.app();
    EXPECT_TRUE(app.session_probe->store_step_done);
    EXPECT_EQ(app.settings.thumbnail_size, 700.0f);
    const auto& commands = store.harness().host().commands();
    // Finds the first resize and then looks at the command right after it, since the order matters
    // and not just the presence of both. The end checks guard the dereferences that follow.
    const auto size = std::find_if(commands.begin(), commands.end(), [](const toolkit::ViewportCommand& command) {
      return std::holds_alternative<toolkit::InnerSize>(command);
    });
    ASSERT_NE(size, commands.end());
    EXPECT_EQ(std::get<toolkit::InnerSize>(*size).size.x, 1000.0f);
    ASSERT_NE(size + 1, commands.end());
    // The type is asserted first because std::get throws when the variant holds another command.
    ASSERT_TRUE(std::holds_alternative<toolkit::OuterPosition>(*(size + 1))) << "moved after the resize";
    EXPECT_EQ(std::get<toolkit::OuterPosition>(*(size + 1)).position_pixels.y, 80.0f);
    const std::string report = read_file(probe / "session-store.PASS.txt");
    EXPECT_THAT(report, StartsWith("--session-store: result=true, offset="));
    // The match stops at the file name's prefix, as the exact photo depends on where the scrolling
    // came to rest.
    EXPECT_THAT(report, HasSubstr(fmt::format(R"(resume=Some(Resume {{ folder: "{}", photo: "{}/IMG_)",
                                              photos.path(), photos.path())));
    EXPECT_THAT(report, HasSubstr("window=Some(Window { position_pixels: [80.0, 80.0], size: [1000.0, 700.0], "
                                  "maximized: false })"));
    // The same strict bound that the verdict for a store run uses.
    EXPECT_GT(app.scroll_offset, 100.0f);
    EXPECT_FALSE(exists(probe / "FAIL.txt"));
  }  // the exit hook saves the settings into the probe directory

  const settings::Settings stored = settings::Settings::load(probe / "settings.json");
  // Both records must be present before going on: the resume point is dereferenced below, and the
  // restore verdict fails without a stored window.
  ASSERT_TRUE(stored.resume && stored.window);
  EXPECT_EQ(stored.resume->folder, photos.path());
  {
    // Started on the same probe folder, where the store run has just left settings.json, which
    // supplies the records to be restored.
    SessionRun restore(data, photos.path(), probe, "--session-restore");
    // There is no native window to place: do what start-up does with the stored geometry.
    restore.harness().context().send_viewport_command(toolkit::InnerSize{{1000.0f, 700.0f}});
    // The restore verdict compares the live window with the stored one, so without these two
    // commands the host's own geometry would be judged. They go out in the order the store run
    // used, size and then position.
    restore.harness().context().send_viewport_command(toolkit::OuterPosition{{80.0f, 80.0f}});
    restore.run_to_verdict();
    // The photo is compared here instead of the offset, which is also how the verdict decides that
    // the place was restored.
    EXPECT_EQ(restore.app().settings.resume->photo, stored.resume->photo);
    EXPECT_THAT(read_file(probe / "session-restore.PASS.txt"), StartsWith("--session-restore: result=true, offset="));
    EXPECT_FALSE(exists(probe / "FAIL.txt"));
  }
  {
    // The settings in the probe folder still point into the first photo folder. Opening a
    // different one must begin at the top with a resume point of its own.
    SessionRun run(data, other.path(), probe, "--session-other");
    run.run_to_verdict();
    // The offset has to print as a plain 0, and the folder must be the one just opened, not the
    // stored one.
    EXPECT_THAT(read_file(probe / "session-other.PASS.txt"),
                StartsWith(fmt::format(
                    R"(--session-other: result=true, offset=0, resume=Some(Resume {{ folder: "{}", )", other.path())));
    // The probe folder is shared by all three runs, so a FAIL.txt from any of them would still be
    // found here.
    EXPECT_FALSE(exists(probe / "FAIL.txt"));
  }
}

// A failed verdict still writes the full report line, but under the shared failure name and with
// no PASS file beside it. The resume point at index 0 must be shown as a record and not taken for
// a missing one.
TEST(SessionProbeRuns, AStoreRunOnOnePhotoFailsWithItsReport) {
  TempFolder data, probe, photos;
  write_photos(photos, 1);
  SessionRun store(data, photos.path(), probe, "--session-store");
  store.run_to_verdict();
  EXPECT_EQ(store.app().current_index, 0u);
  EXPECT_FALSE(exists(probe / "session-store.PASS.txt"));
  const std::string report = read_file(probe / "FAIL.txt");
  EXPECT_THAT(report, StartsWith("--session-store: result=false, offset="));
  EXPECT_THAT(report, HasSubstr("index: 0, "));
}

TEST(SessionProbeRuns, ARunPastFifteenSecondsTimesOut) {
  TempFolder data, probe, photos;
  SessionRun run(data, photos.path(), probe, "--session-restore");  // an empty folder never becomes ready
  // One millisecond past the limit is enough for a single frame to end the run. The time-out does
  // not wait for the folder to be ready, and it writes a fixed sentence in place of the report
  // line.
  run.app().session_probe->started -= gallery::session_probe_limit + std::chrono::milliseconds(1);
  run.harness().frame();
  EXPECT_TRUE(run.harness().host().close_requested());
  EXPECT_EQ(read_file(probe / "FAIL.txt"), "Session probe timeout");
}

// The counterpart of the time-out test: the elapsed time has reached the verdict delay but not the
// limit.
TEST(SessionProbeRuns, NothingIsJudgedBeforeTheFolderIsReady) {
  TempFolder data, probe, photos;
  SessionRun run(data, photos.path(), probe, "--session-other");
  run.app().session_probe->started -= gallery::session_verdict_after;
  // Thirty frames give a premature verdict ample chance to appear, while taking far less time than
  // what is left before the limit.
  for (int frame = 0; frame < 30; ++frame) run.harness().frame();
  EXPECT_FALSE(run.harness().host().close_requested()) << "an empty folder is never ready";
  // Neither file may exist, because a run that is not ready has neither passed nor failed.
  EXPECT_FALSE(exists(probe / "FAIL.txt"));
  EXPECT_FALSE(exists(probe / "session-other.PASS.txt"));
}

}  // namespace
}  // namespace app_test
