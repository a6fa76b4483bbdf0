// The benchmark run: its number parser, synthetic list, percentiles, report and verdict, and the
// step's stages on a real App under the windowless host, with a texture cache the test feeds.
#include "ui/benchmark.h"

#include "platform/files.h"
#include "tests/support/environment.h"
#include "tests/ui/app_fixture.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>
#include <random>

namespace app_test {
namespace {

// Doubles as the value of a figure whose event never happened: it prints as "inf" and is below no
// finite threshold.
constexpr double inf = std::numeric_limits<double>::infinity();

// The parser takes the whole text or nothing, so one space on either side already rejects it.
// Exponents beyond the range of a double saturate instead of failing: 1e400 gives infinity, 1e-400
// gives 0, and a zero mantissa stays 0 however large its exponent.
TEST(BenchmarkBudgetScale, TheWholeTextMustBeTheNumber) {
  struct Case {
    const char* text;
    std::optional<double> value;  // NaN stands for a NaN result
  } cases[] = {
      {"2", 2.0},         {" 2", std::nullopt}, {"2 ", std::nullopt}, {"+1.5e1", 15.0},     {"inf", inf},
      {"Infinity", inf},  {"-INF", -inf},       {"NaN", NAN},         {"", std::nullopt},   {"1,5", std::nullopt},
      {"0", 0.0},         {"-0.25", -0.25},     {".5", 0.5},          {"5.", 5.0},          {".", std::nullopt},
      {"1e", std::nullopt}, {"e5", std::nullopt}, {"1e+", std::nullopt}, {"2E-1", 0.2},     {"+", std::nullopt},
      {"0x10", std::nullopt}, {"nan(1)", std::nullopt}, {"infin", std::nullopt}, {"++1", std::nullopt},
      {"1e400", inf},     {"-1e400", -inf},     {"1e-400", 0.0},      {"0.00e999999999999999999", 0.0},
      {"12345e9223372036854775807", inf}, {"0.1e-99999999999999999999", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> parsed = benchmark::parse_budget_scale(c.text);
    // This must stop the test on a mismatch: the lines below dereference both optionals, and the
    // skip for an empty result relies on both being empty together.
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (!parsed) continue;
    // NaN is unequal to itself, so an equality check could not confirm it.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*parsed));
    } else {
      EXPECT_EQ(*parsed, *c.value);
    }
  }
  // budget_scale adds the fallback to the parser: a null or rejected text gives the neutral factor
  // 1.
  EXPECT_EQ(benchmark::budget_scale(nullptr), 1.0) << "unset";
  EXPECT_EQ(benchmark::budget_scale(" 2"), 1.0) << "does not parse";
  EXPECT_EQ(benchmark::budget_scale("0.5"), 0.5);
}

// The numbers are offset so that none can pass for a list index: photo(3) carries 1003 and 103.
// The two files share a stem, the .jpg first.
catalog::Photo photo(std::uint64_t id, float aspect = 1.5f) {
  return catalog::Photo{static_cast<std::int64_t>(1000 + id), {fmt::format("/p/{}.jpg", id), fmt::format("/p/{}.cr2", id)},
                        id + 100, aspect};
}

TEST(BenchmarkEntries, SevenPhotosRepeatUpToFiftyThousandWithTheirIndexAsId) {
  std::vector<catalog::Photo> source;
  // Each source photo gets its own aspect, 0.5 to 6.5, so a wrong source index also shows in that
  // field.
  for (std::uint64_t i = 0; i < 7; ++i) source.push_back(photo(i, 0.5f + static_cast<float>(i)));
  const std::vector<catalog::Photo> copy = benchmark::clone_entries(source);
  EXPECT_EQ(copy, source);

  // The two bounds form a half-open range of indices, here the whole list.
  const std::vector<catalog::Photo> entries = benchmark::synthetic_entries(copy, 0, 50000);
  ASSERT_EQ(entries.size(), 50000u);
  for (std::uint64_t i = 0; i < entries.size(); ++i) {
    // The source index wraps by the modulus and only the id is replaced; the other fields must
    // come through unchanged. The first mismatch ends the test rather than reporting thousands.
    catalog::Photo expected = source[i % 7];
    expected.id = i;
    ASSERT_EQ(entries[i], expected) << "entry " << i;
  }
  // 7 x 7,142 = 49,994: the last six are the first six photos once more.
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(entries[49994 + i].files, source[i].files);

  // A part starting at 10 must match the same part of the full list: ids count from 10, and 10 % 7
  // = 3 picks the fourth source photo, not the first.
  const auto middle = benchmark::synthetic_entries(source, 10, 12);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0].id, 10u);
  EXPECT_EQ(middle[0].files, source[3].files);
}

// The index is 95 percent of the count, rounded down: 150 samples give 142.5, so index 142, and a
// single sample gives index 0. An empty set gives infinity, so a figure that was never measured
// cannot pass.
TEST(BenchmarkPercentile, TheElementAtNinetyFivePercentOfTheSortedSamples) {
  std::vector<double> samples(150);
  std::iota(samples.begin(), samples.end(), 1.0);  // the k-th smallest is k
  // The function has to order the samples itself; the fixed seed keeps the shuffle the same on
  // repeated runs.
  std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
  EXPECT_EQ(benchmark::percentile_95(samples), 143.0) << "150 samples: index 142";

  std::vector<float> floats(samples.begin(), samples.end());
  EXPECT_EQ(benchmark::percentile_95(floats), 143.0f);
  EXPECT_EQ(benchmark::percentile_95(std::vector<float>{}), std::numeric_limits<float>::infinity());
  EXPECT_EQ(benchmark::percentile_95(std::vector<double>{}), inf);
  EXPECT_EQ(benchmark::percentile_95(std::vector<double>{3.0}), 3.0);
  // Total order: a NaN sorts above infinity, so a few of them do not hide the slow frames.
  std::vector<double> with_nan(19, 1.0);
  // Sorted, the 20 samples are eighteen 1s, the 9 and the NaN, so index 19 is the NaN. One more
  // sample, 2.0, makes 21: 19.95 still rounds down to 19, which now holds the 9, with the NaN
  // above it.
  with_nan.push_back(NAN);
  with_nan[0] = 9.0;
  EXPECT_TRUE(std::isnan(benchmark::percentile_95(with_nan)));  // index 19 of 20
  with_nan.push_back(2.0);
  EXPECT_EQ(benchmark::percentile_95(with_nan), 9.0);  // index 19 of 21
}

// A set that passes at scale 1, from which the tests change single figures. Several values have a
// fourth decimal so that the report has something to round.
benchmark::Figures good_figures() {
  benchmark::Figures figures;
  figures.provisional_catalog_ms = 24.0084;
  figures.first_preview_ms = 496.1195;
  figures.first_viewport_ms = 928.4;
  figures.final_metadata_ms = 1200.0;
  figures.list_construction_ms = 10.9585;
  figures.cpu_p95_ms = 5.91f;
  figures.interval_p95_ms = 16.0;
  // Just below the threshold of 50 yet printed as 50.000: the verdict has to use the unrounded
  // figure.
  figures.preload_ms = 49.9996;
  figures.animations = 2;
  return figures;
}

// The text is compared whole, so the order of the lines, the units and the final newline are fixed
// too. A missing figure keeps its line, with inf in place of the number.
TEST(BenchmarkReport, ElevenLinesWithThreeDecimalsAndInfForWhatNeverHappened) {
  EXPECT_EQ(benchmark::report_text(good_figures()),
            "Grid entries: 50000\n"
            "Provisional catalog: 24.008 ms\n"
            "First preview: 496.120 ms\n"
            "First viewport: 928.400 ms\n"
            "Final metadata: 1200.000 ms\n"
            "List construction: 10.959 ms\n"
            "Rendered frame CPU p95: 5.910 ms\n"
            "Frame interval p95: 16.000 ms\n"
            "Preloaded next image: 50.000 ms\n"
            "Animations loaded: 2\n"
            "Cache: runtime\n");
  benchmark::Figures missing = good_figures();
  missing.provisional_catalog_ms = inf;
  missing.first_viewport_ms = inf;
  missing.cpu_p95_ms = std::numeric_limits<float>::infinity();
  missing.preload_ms = inf;
  missing.animations = 0;
  EXPECT_EQ(benchmark::report_text(missing),
            "Grid entries: 50000\n"
            "Provisional catalog: inf ms\n"
            "First preview: 496.120 ms\n"
            "First viewport: inf ms\n"
            "Final metadata: 1200.000 ms\n"
            "List construction: 10.959 ms\n"
            "Rendered frame CPU p95: inf ms\n"
            "Frame interval p95: 16.000 ms\n"
            "Preloaded next image: inf ms\n"
            "Animations loaded: 0\n"
            "Cache: runtime\n");
}

// A figure equal to its threshold fails. The scale multiplies the thresholds: at 2, 1999 is below
// 2000 and 33 is below 33.4. At 0 or less no time can be below the result, and a comparison with
// NaN is false, so those scales fail too.
TEST(BenchmarkVerdict, EveryJudgedFigureMustBeStrictlyBelowItsScaledThreshold) {
  using Figures = benchmark::Figures;
  struct Case {
    const char* name;
    void (*change)(Figures&);
    double scale;
    bool passes;
  } cases[] = {
      {"all below", [](Figures&) {}, 1.0, true},
      {"catalogue at its threshold", [](Figures& f) { f.provisional_catalog_ms = 1000.0; }, 1.0, false},
      {"catalogue missing", [](Figures& f) { f.provisional_catalog_ms = inf; }, 1.0, false},
      {"first preview over", [](Figures& f) { f.first_preview_ms = 500.5; }, 1.0, false},
      {"list construction over", [](Figures& f) { f.list_construction_ms = 1000.0; }, 1.0, false},
      {"CPU over", [](Figures& f) { f.cpu_p95_ms = 16.8f; }, 1.0, false},
      {"CPU not measured", [](Figures& f) { f.cpu_p95_ms = std::numeric_limits<float>::infinity(); }, 1.0, false},
      {"interval over", [](Figures& f) { f.interval_p95_ms = 16.7; }, 1.0, false},
      {"preload over", [](Figures& f) { f.preload_ms = 50.0; }, 1.0, false},
      {"preload NaN", [](Figures& f) { f.preload_ms = NAN; }, 1.0, false},
      {"not judged: viewport and metadata", [](Figures& f) { f.first_viewport_ms = f.final_metadata_ms = inf; }, 1.0, true},
      {"scale 2 doubles the thresholds", [](Figures& f) { f.provisional_catalog_ms = 1999.0; f.interval_p95_ms = 33.0; }, 2.0, true},
      {"scale 0.5 halves them", [](Figures& f) { f.interval_p95_ms = 8.4; }, 0.5, false},
      {"scale 0", [](Figures&) {}, 0.0, false},
      {"negative scale", [](Figures&) {}, -1.0, false},
      {"NaN scale", [](Figures&) {}, NAN, false},
      {"infinite scale", [](Figures& f) { f.interval_p95_ms = 1e9; }, inf, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each case, so that one case's change does not reach the next.
    Figures figures = good_figures();
    c.change(figures);
    EXPECT_EQ(benchmark::passes(figures, c.scale), c.passes);
  }
}

// ---------------------------------------------------------------------------------------------
// The step

std::optional<std::string> read(const std::string& path) {
  // A file that cannot be read becomes an empty optional, which is unequal to any text, even an
  // empty one.
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  return *text;
}

// Calls the step directly, without drawing a frame, so each call advances the run by one step with
// a CPU time the test chooses. Textures arrive only when a test delivers them, which lets it stop
// the run at a chosen stage.
class BenchmarkStep : public testing::Test {
 protected:
  // Delegates because the channel's two ends part: the sender stays with the test and the receiver
  // moves into the app's texture cache.
  BenchmarkStep() : BenchmarkStep(quillmar::make_bounded_channel<textures::LoadResult>(64)) {}

  // The CPU time is given in seconds and recorded in milliseconds, so the default 0.004 appears as
  // 4.0. An empty optional stands for a frame without a measurement.
  void step(std::optional<float> cpu_seconds = 0.004f) { benchmark::step(app, harness.context(), cpu_seconds); }

  // What the loaders do for a key asked earlier: take it, send its picture; then the intake.
  void deliver(const std::string& path, std::uint32_t size) {
    {
      // The queued requests are dropped because the test answers them itself. The inner block
      // releases the lock before the result is sent and polled.
      std::lock_guard lock(shared->mutex);
      shared->queue.clear();
      shared->latest.clear();
    }
    // Four by four pixels at four bytes each make the 64 bytes assigned below.
    decode::DecodedImage picture;
    picture.width = picture.height = 4;
    picture.rgba.assign(64, 0x80);
    // The result carries the cache's generation at the moment of sending, so it belongs to the
    // folder now open.
    ASSERT_FALSE(sender.try_send(textures::LoadResult{textures::TextureKey{path, size},
                                                      textures::ImagePayload{std::move(picture)},
                                                      app.textures->generation()}));
    // The clock handed to the poll stands still, so a slow machine cannot use up time during the
    // intake.
    app.textures->poll(harness.context(), [] { return std::chrono::steady_clock::time_point{}; });
  }
  void upload(const std::string& path) {
    // The request comes first so that the key is already in flight when its picture arrives.
    app.textures->request(path, textures::thumbnail_size, textures::priority_visible);
    deliver(path, textures::thumbnail_size);
  }
  // Past the milestones and the gate: twelve textures (of no entry) and the final capture times.
  void open_the_gate() {
    // Takes no step itself: the next step records both milestones and passes the gate at once. The
    // /t/ paths match no photo, so entry 1 still lacks a texture when the preload stage is
    // reached.
    for (int i = 0; i < 12; ++i) upload(fmt::format("/t/{}.jpg", i));
    run().final_metadata_ms = 5.0;
  }
  launch::Benchmark& run() { return *app.benchmark; }
  bool exists(const char* name) { return platform::file_metadata(probe + "/" + name).has_value(); }
  // The close command is carried out by the next frame, which no longer runs the step.
  bool window_closes() {
    harness.frame();
    return harness.host().close_requested();
  }

  // Members are initialised in this order, and each needs those before it: the harness takes the
  // folder and the probe path, and app refers into the harness. The probe directory lies two
  // levels below the temporary folder and does not exist at first.
  TempFolder data, root;
  std::string probe = root / "runs/probe";
  AppHarness harness{data.path(), std::nullopt, probe, true};
  launch::App& app = harness.app();
  std::shared_ptr<textures::LoaderShared> shared = std::make_shared<textures::LoaderShared>();
  textures::ResultSender sender;

 private:
  explicit BenchmarkStep(std::pair<textures::ResultSender, textures::ResultReceiver> channel)
      : sender(std::move(channel.first)) {
    // The test plays the loaders: what it delivers is what the step sees uploaded.
    app.textures.emplace(std::move(channel.second), shared);
    app.textures->reset_for_folder();
  }
};

// The frame counter marks the stage: 0 waits at the gate, 1 to 180 scroll, 181 waits for the next
// image and 182 writes the report.
TEST_F(BenchmarkStep, AWholeRunFromTheGateToTheReport) {
  app.photos = {photo(0), photo(1), photo(2)};
  // Nonzero, so that the zeros expected after the gate show that the rotations were replaced along
  // with the list.
  app.rotations = {1, 2, 3};
  step();
  EXPECT_TRUE(harness.host().take_redraw_request()) << "the run never idles";
  EXPECT_FALSE(run().first_preview_ms);

  upload("/t/0.jpg");
  step();
  ASSERT_TRUE(run().first_preview_ms);
  EXPECT_FALSE(run().first_viewport_ms);
  // With the one above these make twelve, the number that completes the first viewport.
  for (int i = 1; i < 12; ++i) upload(fmt::format("/t/{}.jpg", i));
  step();
  ASSERT_TRUE(run().first_viewport_ms);
  EXPECT_GE(*run().first_viewport_ms, *run().first_preview_ms);
  EXPECT_EQ(run().frame, 0u) << "no final capture times yet";

  // From here the final capture times are in place, and each remaining obstacle is set alone and
  // cleared before the next, so each is shown to hold the gate by itself.
  run().final_metadata_ms = 5.0;
  app.command_in_flight = true;
  step();
  EXPECT_EQ(run().frame, 0u) << "a command is in flight";
  app.command_in_flight = false;
  app.copy_check_running = true;
  step();
  EXPECT_EQ(run().frame, 0u) << "the exact-copy check runs";
  app.copy_check_running = false;

  // Requested but not delivered, so it stays in flight. Clearing the wanted set and withdrawing
  // then empties the count without an upload.
  app.textures->request("/p/late.jpg", textures::thumbnail_size, textures::priority_visible);
  step();
  EXPECT_EQ(run().frame, 0u) << "a texture load is in flight";
  EXPECT_EQ(app.photos.size(), 3u);
  app.textures->clear_wanted();
  app.textures->withdraw_unwanted();
  ASSERT_EQ(app.textures->in_flight_count(), 0u);
  step();
  ASSERT_EQ(run().frame, 1u);
  ASSERT_EQ(app.photos.size(), 50000u);
  // 49,999 = 3 x 16,666 + 1, so the last entry repeats the second photo.
  EXPECT_EQ(app.photos[49999].files, photo(1).files);
  EXPECT_EQ(app.rotations, std::vector<std::uint8_t>(50000, 0));
  EXPECT_TRUE(app.layout.dirty);

  // Steps 1 to 180 scroll; the toolkit stops measuring CPU time after step 100.
  for (std::uint32_t k = 1; k <= 180; ++k) {
    // Each step scrolls 125 further, reaching 22,500 at step 180, whether or not a CPU time came
    // with it.
    step(k <= 100 ? std::optional<float>(0.004f) : std::nullopt);
    ASSERT_EQ(run().forced_scroll, 125.0f * static_cast<float>(k));
  }
  EXPECT_EQ(run().frame, 181u);
  // The first 30 of the 180 steps are left out of the samples, which leaves 150 intervals.
  EXPECT_EQ(run().interval_ms.size(), 150u);
  ASSERT_EQ(run().cpu_ms.size(), 70u) << "steps 31 to 100";
  EXPECT_EQ(run().cpu_ms.front(), 4.0f);

  // Opens the viewer on entry 0 and asks for entry 1 in native size. The counter then stays at
  // 181, however many steps follow, until that texture is uploaded.
  step();
  EXPECT_TRUE(app.viewer_open);
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_EQ(run().frame, 181u) << "entry 1 has no texture yet";
  EXPECT_TRUE(app.textures->is_in_flight("/p/1.jpg", textures::native_size));
  step();
  EXPECT_EQ(run().frame, 181u);
  // No request is made here: the step's own request is the one being answered.
  deliver("/p/1.jpg", textures::native_size);
  step();
  EXPECT_EQ(app.current_index, 1u);
  EXPECT_EQ(run().frame, 182u);
  ASSERT_TRUE(run().preload_started);
  EXPECT_FALSE(exists("performance.txt"));

  // The report comes one step after the move to entry 1, which is why no file existed above.
  step();
  EXPECT_TRUE(run().finished);
  const auto report = read(probe + "/performance.txt");
  ASSERT_TRUE(report) << "the final step creates the probe directory";
  EXPECT_TRUE(report->starts_with("Grid entries: 50000\nProvisional catalog: inf ms\n")) << *report;
  EXPECT_NE(report->find("\nRendered frame CPU p95: 4.000 ms\n"), std::string::npos) << *report;
  // The verdict file repeats the report word for word; only its name tells pass from fail.
  EXPECT_EQ(read(probe + "/FAIL.txt"), report) << "no provisional catalogue time: the run fails";
  EXPECT_FALSE(exists("PASS.txt"));
  EXPECT_TRUE(window_closes());
}

TEST_F(BenchmarkStep, AFastRunPassesAndTheScaleChangesTheVerdict) {
  open_the_gate();
  run().provisional_catalog_ms = 1.0;
  app.photos = {photo(0), photo(1)};
  std::filesystem::create_directories(probe);
  // 181 steps: the first passes the gate and the other 180 scroll.
  for (std::uint32_t k = 0; k <= 180; ++k) step(0.001f);
  // The intervals are the test's own loop: far below 16.7 ms each, so only the scale decides.
  upload("/p/1.jpg");
  // A thumbnail of entry 1 is enough, and it is already uploaded, so this one step opens the
  // viewer and moves on to 182.
  step();
  ASSERT_EQ(run().frame, 182u);
  {
    // The scale is read from the environment during the final step, so the variable only has to be
    // set around it.
    const testing_support::ScopedEnvironment scale("QUILLMAR_BUDGET_SCALE", "0");
    step();
  }
  EXPECT_TRUE(exists("FAIL.txt")) << "scale 0 fails every threshold";
  EXPECT_FALSE(exists("PASS.txt"));

  // The old verdict is removed and the run put back to its last stage, so the same final step
  // judges once more without scrolling again.
  std::filesystem::remove(probe + "/FAIL.txt");
  run().finished = false;
  run().frame = 182;
  // The clock-measured figures are set far below their thresholds, so that a busy machine
  // cannot decide this verdict; a preload started in the future measures 0 ms.
  run().first_preview_ms = 1.0;
  run().list_construction_ms = 1.0;
  // The number of samples is kept and only their values change, which makes the percentile 1 ms.
  run().interval_ms.assign(run().interval_ms.size(), 1.0);
  run().preload_started = benchmark::Clock::now() + std::chrono::hours(1);
  {
    const testing_support::ScopedEnvironment scale("QUILLMAR_BUDGET_SCALE", "not a number");
    step();
  }
  EXPECT_EQ(read(probe + "/PASS.txt"), read(probe + "/performance.txt")) << "an unparsable scale is 1";
  EXPECT_FALSE(exists("FAIL.txt"));
}

// The limit is compared in whole seconds: 50.9 s counts as 50 and goes on, 51 s ends the run. The
// gate was never opened, so the limit also covers a run still waiting at the start.
TEST_F(BenchmarkStep, FiftyOneSecondsEndTheRunWithOnlyTheTimeOutInFail) {
  std::filesystem::create_directories(probe);
  // A step that a busy machine held up for a tenth of a second saw 51 s and says nothing about
  // 50.9: the run is set back and the step taken again.
  bool seen_in_time = false;
  for (int attempt = 0; attempt < 100 && !seen_in_time; ++attempt) {
    // Taken before the step, so the measured span covers it whole: below 100 ms, the step cannot
    // have seen 51 s.
    const auto before = benchmark::Clock::now();
    run().started = before - std::chrono::milliseconds(50900);
    step();
    seen_in_time = benchmark::Clock::now() - before < std::chrono::milliseconds(100);
    if (seen_in_time) {
      EXPECT_FALSE(run().finished) << "50.9 s is 50 whole seconds";
    }
    // Undoes a time-out that a slow attempt may have caused; removing a file that is not there is
    // no error.
    run().finished = false;
    std::filesystem::remove(probe + "/FAIL.txt");
  }
  ASSERT_TRUE(seen_in_time) << "no step of a hundred came within a tenth of a second";
  run().started = benchmark::Clock::now() - std::chrono::seconds(51);
  step();
  EXPECT_TRUE(run().finished);
  EXPECT_EQ(read(probe + "/FAIL.txt"), "Benchmark timed out");
  EXPECT_FALSE(exists("performance.txt"));
  EXPECT_FALSE(exists("PASS.txt"));
  EXPECT_TRUE(window_closes());
}

// Only the final step creates the directory. A time-out without one still finishes the run but
// leaves no file.
TEST_F(BenchmarkStep, TheTimeOutDoesNotCreateAMissingProbeDirectory) {
  run().started = benchmark::Clock::now() - std::chrono::seconds(60);
  step();
  EXPECT_TRUE(run().finished);
  EXPECT_FALSE(std::filesystem::exists(probe));
}

// Moving to entry 1 needs a second photo. Without it the run ends at once with a reason instead of
// waiting for a texture that cannot come, and no report is written.
TEST_F(BenchmarkStep, AListShorterThanTwoEntriesAtThePreloadEndsTheRunWithItsReason) {
  std::filesystem::create_directories(probe);
  open_the_gate();
  app.photos = {photo(0), photo(1)};
  for (std::uint32_t k = 0; k <= 180; ++k) step();
  ASSERT_EQ(run().frame, 181u);
  // A one-photo folder's snapshot replaced the synthetic list.
  app.photos = {photo(0)};
  step();
  EXPECT_TRUE(run().finished);
  EXPECT_EQ(read(probe + "/FAIL.txt"), benchmark::too_few_entries_text);
  EXPECT_FALSE(exists("performance.txt"));
  EXPECT_TRUE(window_closes());
}

}  // namespace
}  // namespace app_test
