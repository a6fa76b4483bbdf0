// A forced end of the program (a later second signal, or the grace time of a signal's end or of
// a window's close) while a keep or an undo is stuck between the two files of a RAW+JPEG pair, as
// on a slow or stalled card: the process ends once that photo's files have all moved, before the
// next photo, and after the hold bound whatever the stuck move does. Each case runs the engine in
// a child process of its own, with the real end signals; a rename hook stands in for the stalled
// card.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/engine.h"
#include "engine_fixture.h"
#include "platform/end_signals.h"
#include "platform/fault.h"

namespace {

using namespace std::chrono_literals;
using engine_test::TempFolder;
namespace fs = std::filesystem;

constexpr int pairs = 10;
constexpr int stuck_photo = 5;  // 1-based, in name order
constexpr platform::EndTiming timing{.grace = 600ms, .same_end = 150ms, .hold_bound = 1000ms};

enum class Operation { keep, undo };

struct Case {
  const char* name;
  Operation operation;
  // The first at once when the move is stuck, the rest 300 ms later; none: the window closes
  // then, an end without a signal.
  std::vector<int> sent;
  std::optional<std::chrono::milliseconds> stuck_for;  // none: never comes back
  int ends_by;  // 0: exit status 1
  // From the first signal, which comes a moment after the move got stuck; when none is sent,
  // from the moment the child began its end.
  std::chrono::milliseconds not_before, within;
};

std::string pair_name(int number) { return fmt::format("IMG_{:03}", number); }

// Where the photo's two files lie: "keep", "folder", or "split".
std::string place_of(const TempFolder& folder, int number) {
  const bool raw_kept = fs::exists(folder / ("keep/" + pair_name(number) + ".CR2"));
  const bool jpeg_kept = fs::exists(folder / ("keep/" + pair_name(number) + ".JPG"));
  const bool raw_here = fs::exists(folder / (pair_name(number) + ".CR2"));
  const bool jpeg_here = fs::exists(folder / (pair_name(number) + ".JPG"));
  if (raw_kept && jpeg_kept && !raw_here && !jpeg_here) return "keep";
  if (!raw_kept && !jpeg_kept && raw_here && jpeg_here) return "folder";
  return "split";
}

// The child: keeps every photo (and, for an undo, first keeps them unhindered and then undoes),
// with the second move of the stuck photo held up after it says so on `stuck`.
[[noreturn]] void run_child(const Case& c, const std::string& folder, int stuck) {
  platform::EndSignals signals(timing);
  engine::Engine engine = engine_test::make_engine();
  if (!engine.open_folder(folder)) ::_exit(3);
  std::vector<std::uint64_t> ids;
  for (const auto& photo : engine.photos) ids.push_back(photo.id);
  const engine::Photo photo = engine.photos[stuck_photo - 1];
  if (c.operation == Operation::undo && !engine.decide(ids, false)) ::_exit(4);
  // Undo moves a photo's files back newest first: its first file comes last.
  const std::string held = c.operation == Operation::keep
                               ? photo.files[1]
                               : engine.move_journal.back().moves[2 * (stuck_photo - 1)].destination;
  platform::fault::set_rename_hook([&](const std::string& from) {
    if (from != held) return;
    // The monotonic clock is one for all processes: the parent counts from this moment, which
    // it cannot see itself.
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (c.sent.empty()) signals.end_begun();
    [[maybe_unused]] auto written = ::write(stuck, &now, sizeof now);
    if (!c.stuck_for) {
      for (;;) ::pause();
    }
    std::this_thread::sleep_for(*c.stuck_for);
  });
  if (c.operation == Operation::keep) (void)engine.decide(ids, false);
  if (c.operation == Operation::undo) (void)engine.undo();
  ::_exit(0);  // the whole step went through: the end came too late
}

// Runs the case on a folder of `pairs` pairs in a child and checks how and when it ended.
void run_case(const Case& c, const TempFolder& folder) {
  for (int number = 1; number <= pairs; ++number) {
    folder.write(pair_name(number) + ".CR2", "raw " + pair_name(number));
    folder.write(pair_name(number) + ".JPG", "jpeg " + pair_name(number));
  }
  int stuck[2];
  ASSERT_EQ(::pipe(stuck), 0);
  const pid_t child = ::fork();
  if (child == 0) run_child(c, folder.path(), stuck[1]);
  ::close(stuck[1]);
  pollfd poller{stuck[0], POLLIN, 0};
  std::int64_t stuck_at = 0;
  const bool got_stuck = ::poll(&poller, 1, 5000) == 1 &&
                         ::read(stuck[0], &stuck_at, sizeof stuck_at) == sizeof stuck_at;
  ::close(stuck[0]);
  if (!got_stuck) ::kill(child, SIGKILL);
  ASSERT_TRUE(got_stuck) << "the move never got stuck";
  const auto got_stuck_at =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stuck_at));
  const auto started = std::chrono::steady_clock::now();
  if (!c.sent.empty()) ::kill(child, c.sent.front());
  for (std::size_t i = 1; i < c.sent.size(); ++i) {
    std::this_thread::sleep_until(started + 300ms);
    ::kill(child, c.sent[i]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto ended = std::chrono::steady_clock::now();
  if (c.ends_by == 0) {
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.ends_by);
  }
  // The least time counts from the earliest moment the end's clock can have started, the most
  // from the latest, so a loaded machine's delays can fail neither.
  EXPECT_GE(ended - got_stuck_at, c.not_before);
  EXPECT_LT(ended - (c.sent.empty() ? got_stuck_at : started), c.within);
}

TEST(ForcedEnd, WaitsForThePhotoInHandAndStartsNoOther) {
  const std::vector<Case> cases = {
      {"a later second signal during a keep", Operation::keep, {SIGTERM, SIGHUP}, 600ms, SIGHUP, 550ms, 900ms},
      {"the grace time during a keep", Operation::keep, {SIGTERM}, 900ms, SIGTERM, 850ms, 1200ms},
      {"a later second signal during an undo", Operation::undo, {SIGINT, SIGTERM}, 600ms, SIGTERM, 550ms, 900ms},
      {"the grace time during an undo", Operation::undo, {SIGHUP}, 900ms, SIGHUP, 850ms, 1200ms},
      {"the grace time of a window's close during a keep", Operation::keep, {}, 900ms, 0, 850ms, 1200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    run_case(c, folder);
    // A keep goes up from the first photo, an undo down from the last one.
    const bool keep = c.operation == Operation::keep;
    for (int number = 1; number <= pairs; ++number) {
      const bool done = keep ? number <= stuck_photo : number >= stuck_photo;
      EXPECT_EQ(place_of(folder, number), done == keep ? "keep" : "folder") << pair_name(number);
    }
  }
}

// A move that never comes back holds the end off for the bound only: the process ends then,
// with that one photo parted, and no other started.
TEST(ForcedEnd, EndsAfterTheHoldBoundWhateverTheMoveDoes) {
  const std::vector<Case> cases = {
      {"two signals", Operation::keep, {SIGTERM, SIGTERM}, std::nullopt, SIGTERM, 1300ms, 1700ms},
      {"a window's close", Operation::keep, {}, std::nullopt, 0, 1600ms, 2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    run_case(c, folder);
    EXPECT_EQ(place_of(folder, stuck_photo), "split");
    EXPECT_EQ(place_of(folder, stuck_photo + 1), "folder");
  }
}

}  // namespace
