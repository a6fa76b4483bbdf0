// Random sequences of open, keep, reject, rotate and undo, with failing renames,
// folder creations and metadata queries, and with another program dropping files
// at the names the engine wants. After every command no file is lost, copied or
// overwritten; undoing the whole history restores the original folders exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <random>
#include <set>

#include "app/engine.h"
#include "platform/fault.h"
#include "tests/app/engine_fixture.h"

namespace engine_test {
namespace {

using platform::fault::Operation;

constexpr std::string_view original_tag = "original:";
constexpr std::string_view foreign_tag = "foreign:";

// Every regular file below `root`: content -> relative path. Contents are unique,
// so a lost, copied or overwritten file shows as a missing or extra content.
struct Census {
  std::map<std::string, std::string> by_content;
  std::size_t files = 0;
};

Census take_census(const std::string& root) {
  Census census;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++census.files;
    census.by_content[read_file(entry.path().string())] = entry.path().string().substr(root.size() + 1);
  }
  return census;
}

// "IMG_1.JPG" may sit in its folder, or in "keep"/"rejected" beside it as itself
// or as "IMG_1_<n>.JPG".
bool is_allowed_place(const std::string& original, const std::string& now) {
  const fs::path from(original), to(now);
  if (to == from) return true;
  const std::string folder = to.parent_path().filename().string();
  if (to.parent_path().parent_path() != from.parent_path() || (folder != "keep" && folder != "rejected"))
    return false;
  const std::string name = from.filename().string(), moved = to.filename().string();
  if (moved == name) return true;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
  if (!moved.starts_with(stem + "_") || !moved.ends_with(extension)) return false;
  const std::string number = moved.substr(stem.size() + 1, moved.size() - stem.size() - 1 - extension.size());
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

class RandomSession {
 public:
  explicit RandomSession(std::uint64_t seed) : random_(seed), engine_(make_engine()) {
    const std::vector<std::string> files = {
        "a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_2.jpg", "a/IMG_3.CR2", "a/IMG_3.JPG", "a/IMG_3.png",
        "a/IMG_3_1.JPG", "a/notes.jpeg", "a/Z.NEF", "b/b1.jpg", "b/b2.DNG", "b/b2.jpg", "b/b2.JPEG"};
    for (const auto& file : files) root_.write(file, std::string(original_tag) + file);
    original_ = layout(root_.path());
    for (const auto& file : files) expected_.insert(std::string(original_tag) + file);
  }

  void run(int commands) {
    EXPECT_TRUE(engine_.open_folder(root_ / "a"));
    for (step_ = 0; step_ < commands; ++step_) {
      one_command();
      check_invariants();
      if (::testing::Test::HasFatalFailure()) return;
    }
    undo_everything();
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
  std::string trace() const { return fmt::format("step {}: {}", step_, last_command_); }

  void arm_faults() {
    if (chance(30)) platform::fault::inject(Operation::rename, 1 + int(pick(3)), EIO, int(pick(4)));
    if (chance(8)) platform::fault::inject(Operation::mkdir, 1, ENOSPC, int(pick(2)));
    if (chance(5)) platform::fault::inject(Operation::stat, 1 + int(pick(5)), EIO, int(pick(4)));
  }

  std::vector<std::uint64_t> random_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& photo : engine_.photos) ids.push_back(photo.id);
    std::shuffle(ids.begin(), ids.end(), random_);
    ids.resize(std::min(ids.size(), 1 + pick(3)));
    if (chance(5) && !ids.empty()) ids.push_back(ids.front());  // repeated
    if (chance(5)) ids.push_back(1000);                          // never a photo
    if (chance(5) && !engine_.photo_ids.empty()) ids.push_back(pick(engine_.photo_ids.size()));  // maybe decided
    return ids;
  }

  void one_command() {
    const std::size_t roll = pick(100);
    if (roll < 8) {
      drop_foreign_file();
      return;
    }
    const auto before = layout(root_.path());
    const std::size_t depth = engine_.history.size();
    arm_faults();
    if (roll < 18) {
      const char* names[] = {"a", "b", "missing"};
      const std::string folder = root_ / names[pick(3)];
      last_command_ = "open " + folder;
      (void)engine_.open_folder(folder);
    } else if (roll < 60) {
      const auto ids = random_ids();
      const bool reject = chance(50);
      last_command_ = fmt::format("{} {}", reject ? "reject" : "keep", fmt::join(ids, ","));
      const auto result = engine_.decide(ids, reject);
      platform::fault::clear();
      if (!result && engine_.history.size() == depth) {
        EXPECT_EQ(layout(root_.path()), before) << trace() << ": a step that journaled nothing left files moved";
      }
      if (!result && engine_.history.size() > depth) {
        EXPECT_TRUE(engine_.recovery_pending) << trace() << ": " << result.error();
      }
      if (result) {
        EXPECT_FALSE(engine_.recovery_pending) << trace();
      }
    } else if (roll < 72) {
      const std::uint64_t id = engine_.photos.empty() || chance(10) ? 1000 : engine_.photos[pick(engine_.photos.size())].id;
      last_command_ = fmt::format("rotate {}", id);
      (void)engine_.rotate(id, chance(50));
    } else {
      last_command_ = "undo";
      const auto result = engine_.undo();
      if (!result && result.error().starts_with("Cannot restore")) {
        EXPECT_TRUE(engine_.recovery_pending) << trace();
        platform::fault::clear();
        if (chance(60)) clear_conflict(result.error());
      }
    }
    platform::fault::clear();
  }

  // Another program creates a file where the engine is about to put one: a name
  // in "keep"/"rejected", or the old place of a file that undo has to bring back.
  void drop_foreign_file() {
    std::vector<std::string> places;
    for (const char* folder : {"a", "b"}) {
      for (const char* target : {"keep", "rejected"}) {
        const std::string into = root_ / (std::string(folder) + "/" + target);
        if (!fs::is_directory(into)) continue;
        for (const auto& photo : engine_.photos) {
          const std::string name = fs::path(photo.files.front()).filename().string();
          places.push_back(into + "/" + name);
          places.push_back(into + "/" + fs::path(name).stem().string() + "_1" + fs::path(name).extension().string());
        }
      }
    }
    for (const auto& record : engine_.move_journal)
      for (const auto& move : record.moves) places.push_back(move.source);
    if (places.empty()) return;
    const std::string place = places[pick(places.size())];
    if (fs::exists(fs::symlink_status(place))) return;  // another program would not overwrite either
    const std::string content = fmt::format("{}{}", foreign_tag, foreign_count_++);
    write_file(place, content);
    expected_.insert(content);
    folders_with_foreign_files_.insert(fs::path(place).parent_path().string());
    last_command_ = "drop " + place;
  }

  void check_invariants() {
    const Census census = take_census(root_.path());
    ASSERT_EQ(census.files, census.by_content.size()) << trace() << ": a file was copied";
    std::set<std::string> present;
    for (const auto& [content, place] : census.by_content) present.insert(content);
    ASSERT_EQ(present, expected_) << trace() << ": a file was lost, overwritten or made up";
    for (const auto& [content, place] : census.by_content) {
      if (!content.starts_with(original_tag)) continue;
      EXPECT_TRUE(is_allowed_place(content.substr(original_tag.size()), place)) << trace() << ": " << place;
    }
    // A photo whose step awaits recovery stays listed while some of its files are away.
    if (engine_.recovery_pending) return;
    for (const auto& photo : engine_.photos)
      for (const auto& file : photo.files) EXPECT_TRUE(fs::exists(file)) << trace() << ": listed " << file;
  }

  // The user moves away the file at the place that the undo's message names, when it is not a
  // rename that failed (a place that is free then).
  void clear_conflict(const std::string& message) {
    constexpr std::string_view lead = "Cannot restore ";
    const std::string blocked = message.substr(lead.size(), message.find(": ", lead.size()) - lead.size());
    if (!fs::exists(fs::symlink_status(blocked))) return;
    const std::string content = read_file(blocked);
    ASSERT_TRUE(content.starts_with(foreign_tag)) << trace() << ": an original file blocks undo at " << blocked;
    fs::rename(blocked, quarantine_ / fmt::format("{}", cleared_++));
    expected_.erase(content);
  }

  // Undo the whole history, clearing each conflicting name the way a user would.
  void undo_everything() {
    last_command_ = "undo everything";
    for (int attempts = 0; !engine_.history.empty(); ++attempts) {
      ASSERT_LT(attempts, 10'000) << "undo does not finish";
      const auto result = engine_.undo();
      if (result) continue;
      if (!result.error().starts_with("Cannot restore")) continue;  // the relisting failed; the undo is done
      clear_conflict(result.error());
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_FALSE(engine_.recovery_pending);
    check_invariants();

    // The other program takes its files away; the original layout must be back.
    for (const auto& [content, place] : take_census(root_.path()).by_content)
      if (content.starts_with(foreign_tag)) fs::remove(root_ / place);
    auto now = layout(root_.path());
    for (const auto& folder : folders_with_foreign_files_) {
      const std::string relative = folder.substr(root_.path().size() + 1);
      if (now.contains(relative) && now[relative] == "<dir>" && fs::is_empty(folder)) now.erase(relative);
    }
    EXPECT_EQ(now, original_) << "undoing everything did not restore the folders";
  }

  std::mt19937_64 random_;
  TempFolder root_;
  TempFolder quarantine_;
  engine::Engine engine_;
  std::map<std::string, std::string> original_;
  std::set<std::string> expected_;
  std::set<std::string> folders_with_foreign_files_;
  int foreign_count_ = 0;
  int cleared_ = 0;
  int step_ = 0;
  std::string last_command_;
};

TEST(EngineProperty, RandomSessionsLoseNothingAndUndoRestoresEverything) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    RandomSession session(seed);
    session.run(400);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace engine_test
