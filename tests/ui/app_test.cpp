// The App built and destroyed with a real photo library and real texture loaders.
#include "tests/ui/app_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <functional>
#include <map>
#include <vector>

#include "app/settings.h"
#include "platform/files.h"
#include "ui/shortcut_editor.h"

namespace app_test {
namespace {

// The path must exist, since the result is dereferenced unchecked. The App names its folder in
// canonical form, so expected paths go through this before they are compared.
std::string canonical(const std::string& path) { return *platform::canonical_path(path); }

// Dereferences the result unchecked too, so a test calls it only where the file must be there and
// readable.
std::string engine_read(const std::string& path) { return *platform::read_whole_file(path); }

TEST(AppConstruction, WithoutAnyFolderNothingIsSentAndTheWelcomePanelShows) {
  TempFolder data;
  AppHarness harness(data.path());
  launch::App& app = harness.app();
  EXPECT_FALSE(app.command_in_flight);
  EXPECT_FALSE(app.command_sent_at);
  EXPECT_FALSE(app.folder);
  // The generation is still 0 as no folder was opened; the next test sees it at 1 after one
  // opening.
  EXPECT_EQ(app.textures->generation(), 0u);
  EXPECT_EQ(app.settings_path, data.path() + "/Quillmar/settings.json");
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_TRUE(app.scrolling_down);
  EXPECT_TRUE(app.capture_times_final);
  EXPECT_FALSE(app.resume_pending);
  EXPECT_FALSE(app.grid_rect.contains(ImVec2(0.0f, 0.0f)));
  EXPECT_FALSE(app.self_test || app.benchmark || app.session_probe);
  // Drawing a frame must not send a command either, so the flag is checked again after it.
  harness.frame();
  EXPECT_FALSE(app.command_in_flight);
}

TEST(AppConstruction, AnInitialFolderIsOpenedBeforeTheFirstFrame) {
  TempFolder data, photos;
  make_photos(photos, 3);
  AppHarness harness(data.path(), photos.path());
  launch::App& app = harness.app();
  // No frame has run yet, so this state comes from the construction alone: the command is out, but
  // its answer is taken in only by the frames below.
  EXPECT_TRUE(app.command_in_flight);
  EXPECT_TRUE(app.command_sent_at);
  EXPECT_TRUE(app.resume_pending);
  EXPECT_FALSE(app.capture_times_final);
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_FALSE(app.viewer_open);
  EXPECT_EQ(app.textures->generation(), 1u);
  // The folder and the final capture times are both awaited, as an opening starts with
  // capture_times_final false.
  ASSERT_TRUE(harness.frames_until([&] { return app.folder && app.capture_times_final; }));
  EXPECT_EQ(*app.folder, canonical(photos.path()));
  EXPECT_EQ(app.photos.size(), 3u);
  EXPECT_EQ(app.settings.last_folder, app.folder);
}

TEST(AppConstruction, TheCommandLineFolderWinsOverTheLastFolder) {
  TempFolder data, last, given;
  make_photos(last, 1);
  make_photos(given, 2);
  settings::Settings saved;
  // Both folders exist and hold different numbers of photos, so whichever one opens is a real
  // choice and not a fallback.
  saved.last_folder = canonical(last.path());
  std::filesystem::create_directories(data / "Quillmar");
  ASSERT_TRUE(saved.save(data / "Quillmar/settings.json"));
  {
    // The inner scope ends this run before the next one starts, so its exit hook has replaced the
    // stored last folder with the given one.
    AppHarness harness(data.path(), given.path());
    ASSERT_TRUE(harness.frames_until([&] { return harness.app().folder.has_value(); }));
    EXPECT_EQ(*harness.app().folder, canonical(given.path()));
  }
  // Started without a folder, the App opens the last folder from the settings, which is now the
  // one given on the command line before.
  AppHarness harness(data.path());
  ASSERT_TRUE(harness.frames_until([&] { return harness.app().folder.has_value(); }));
  EXPECT_EQ(*harness.app().folder, canonical(given.path())) << "the exit hook saved the last folder";
}

TEST(AppConstruction, TestModesBuildTheirState) {
  TempFolder data, probe, photos;
  settings::Settings stored;
  stored.resume = settings::Resume{"/somewhere", "/somewhere/a.jpg", 4, 0.5f};
  stored.window = settings::Window{{10.0f, 20.0f}, {900.0f, 700.0f}, true};
  // Saved in the probe folder and not under the application folder: with a probe folder given,
  // settings_path points there, so the App loads these values at start.
  ASSERT_TRUE(stored.save(probe / "settings.json"));
  {
    // A session mode together with a probe folder gives the session probe alone, without the
    // self-test that a probe folder by itself starts.
    AppHarness harness(data.path(), photos.path(), probe.path(), false, "--session-store");
    launch::App& app = harness.app();
    EXPECT_FALSE(app.self_test);
    EXPECT_FALSE(app.benchmark);
    ASSERT_TRUE(app.session_probe);
    EXPECT_EQ(app.session_probe->mode, "--session-store");
    EXPECT_EQ(app.session_probe->probe_dir, probe.path());
    // The probe holds the resume point and window as they were loaded, before the run can change
    // them.
    EXPECT_EQ(app.session_probe->initial_resume, stored.resume);
    EXPECT_EQ(app.session_probe->initial_window, stored.window);
    EXPECT_FALSE(app.session_probe->store_step_done);
    EXPECT_EQ(app.settings_path, probe / "settings.json");
  }
  {
    AppHarness harness(data.path(), photos.path(), probe.path());
    launch::App& app = harness.app();
    ASSERT_TRUE(app.self_test);
    EXPECT_FALSE(app.benchmark || app.session_probe);
    EXPECT_EQ(app.self_test->probe_dir, probe.path());
    EXPECT_EQ(app.self_test->stage, 0u);
    EXPECT_EQ(app.self_test->pending_button, launch::pointer_none);
    EXPECT_EQ(app.settings_path, probe / "settings.json");
  }
  // The self-test was destroyed at stage 0 with the App when the scope above ended, and that is
  // what writes the report.
  EXPECT_TRUE(std::filesystem::exists(probe / "FAIL.txt")) << "an unfinished self-test reports at exit";
  // The photo folder is empty and no frame ran, hence photos 0/0 and stage 0.
  EXPECT_EQ(engine_read(probe / "FAIL.txt"), "Diagnostic closed at stage 0: photos 0/0, undo 0, viewer false");
  // The same probe folder with the benchmark flag set builds the benchmark in place of the
  // self-test.
  AppHarness harness(data.path(), photos.path(), probe.path(), true);
  launch::App& app = harness.app();
  ASSERT_TRUE(app.benchmark);
  EXPECT_FALSE(app.self_test || app.session_probe);
  EXPECT_EQ(app.benchmark->frame, 0u);
  EXPECT_FALSE(app.benchmark->finished);
  EXPECT_EQ(app.benchmark->probe_dir, probe.path());
}

TEST(AppConstruction, EveryWorkerAndLoaderThreadEndsAfterDestruction) {
  TempFolder data, photos;
  make_photos(photos, 4);
  // Taken before the App exists, so that the test's own threads are not counted as the App's.
  const auto before = thread_ids();
  AppHarness harness(data.path(), photos.path());
  EXPECT_EQ(threads_started_since(before), 7u) << "three library workers and four loaders";
  ASSERT_TRUE(harness.frames_until([&] { return harness.app().folder.has_value(); }));
  harness.close();
  // The threads are detached and cannot be joined, so their end is polled for after the window has
  // closed.
  EXPECT_TRUE(eventually([&] { return threads_started_since(before) == 0; }))
      << threads_started_since(before) << " threads";
}

TEST(AppExit, TheOpenViewerStoresTheResumePointWithTheJpegFile) {
  TempFolder data, photos;
  // Six files make five photos, as d.cr2 and d.jpg share a stem and count as one.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.cr2", "d.jpg", "e.jpg"}) photos.write(name, name);
  AppHarness harness(data.path(), photos.path());
  launch::App& app = harness.app();
  ASSERT_TRUE(harness.frames_until([&] { return app.capture_times_final && app.photos.size() == 5; }));
  // Sorting by the first file's name puts the pair at a known place: a, b, c, then d at index 3,
  // whichever of its two files comes first. No frame runs between here and the close, so nothing
  // reorders the list again.
  std::sort(app.photos.begin(), app.photos.end(),
            [](const catalog::Photo& a, const catalog::Photo& b) { return a.files.front() < b.files.front(); });
  app.viewer_open = true;
  app.current_index = 3;
  harness.close();
  const settings::Settings saved = settings::Settings::load(data / "Quillmar/settings.json");
  ASSERT_TRUE(saved.resume);
  EXPECT_EQ(saved.resume->folder, canonical(photos.path()));
  // Of the pair's two files, the JPEG is the one stored and not the raw file.
  EXPECT_EQ(saved.resume->photo, canonical(photos.path()) + "/d.jpg");
  EXPECT_EQ(saved.resume->index, 3u);
  EXPECT_EQ(saved.resume->fraction, 0.0f);
}

TEST(AppExit, WithTheGridShowingTheResumePointStays) {
  TempFolder data, photos;
  make_photos(photos, 2);
  settings::Settings stored;
  // The stored point lies in another folder than the one opened, so a resume point written by this
  // run would differ from it in every path.
  stored.resume = settings::Resume{"/elsewhere", "/elsewhere/x.jpg", 7, 0.25f};
  std::filesystem::create_directories(data / "Quillmar");
  ASSERT_TRUE(stored.save(data / "Quillmar/settings.json"));
  AppHarness harness(data.path(), photos.path());
  ASSERT_TRUE(harness.frames_until([&] { return harness.app().folder.has_value(); }));
  harness.close();
  // The viewer was never opened, so the exit hook must carry the loaded point over whole.
  EXPECT_EQ(settings::Settings::load(data / "Quillmar/settings.json").resume, stored.resume);
}

// The window gives no place for what goes wrong before it opens and after it closes.
TEST(AppExit, ARefusedLoadAndAFailedSaveAreSaidOnStderr) {
  struct Case {
    const char* what;
    // Puts the obstacle where the settings file belongs, before the App starts.
    std::function<void(const std::string& settings_file)> make;
    const char* said;  // {0}: the settings file, {1}: its folder
  };
  // The pipe fails twice: it is refused at load as not a regular file, and the save at exit then
  // refuses to replace it, giving two messages. The dangling link reads as no settings file at
  // all, so the load is silent and only the save fails, because the folder it points into does not
  // exist.
  const std::vector<Case> cases = {
      {"a pipe", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "Settings not read: {0}: not a regular file. The file is left as it is, and this run does not save over it; "
       "the default settings are in use.\nCould not save settings: {0}: not saved over, since it could not be read "
       "at start: not a regular file\n"},
      {"a link into a missing folder",
       [](const std::string& file) { std::filesystem::create_symlink("missing/settings.json", file); },
       "Could not save settings: {0} (a link to {1}/missing/settings.json): No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder data;
    const std::string folder = data / "Quillmar";
    const std::string file = folder + "/settings.json";
    std::filesystem::create_directories(folder);
    c.make(file);
    // The capture starts before the App is built, since the message about the load is written
    // during construction, and it is read only after the close, since the one about the save comes
    // from the exit hook.
    testing::internal::CaptureStderr();
    {
      AppHarness harness(data.path());
      harness.frame();
      harness.close();
    }
    // The format string comes from the table at run time, so it has to go through fmt::runtime
    // instead of being checked at compile time.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fmt::format(fmt::runtime(c.said), file, folder));
    // A failed save must not create the folder that the link points into.
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
  }
}

// Where each file of a photo folder lies ("" beside the photos, else the sub-folder),
// with its content, and the latest status change of any of them.
struct FolderState {
  std::map<std::string, std::pair<std::string, std::string>> files;  // name -> (folder, content)
  // In nanoseconds since the epoch, to be compared with the modification time of the settings
  // file.
  std::int64_t latest_change_ns = 0;
  int moved_meanwhile = 0;  // files met twice or gone before they were read
  // Only places and contents count. The time and the count of moving files are left out, so two
  // walks of an unchanged folder compare equal.
  bool operator==(const FolderState& other) const { return files == other.files; }
};

// Walks the tree while files may still be moving. Files are keyed by bare name, so one that moves
// to a sub-folder during the walk can be met twice and is then counted as moved.
FolderState folder_state(const std::string& root) {
  FolderState state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string parent = entry.path().parent_path().string();
    // Compared as text, so root has to be spelled as the iterator spells the parent: without a
    // trailing slash, for example.
    const std::string where = parent == root ? "" : entry.path().parent_path().filename().string();
    const std::string name = entry.path().filename().string();
    auto content = platform::read_whole_file(entry.path().string());
    // Has to come before the assignment below, which inserts the name and would make every file
    // look like one met twice.
    if (state.files.contains(name) || !content) ++state.moved_meanwhile;
    state.files[name] = {where, content.value_or("")};
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // The status change time is used because a rename updates it on the usual Linux file systems
    // while the modification time stays. 2 s and 5 ns become 2'000'000'005. The type is spelled
    // out for std::max, as its two arguments can be different 64-bit integer types.
    state.latest_change_ns = std::max<std::int64_t>(state.latest_change_ns,
                                                    info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec);
  }
  return state;
}

// Keep-all of thousands of RAW+JPEG pairs, and the window closed while it runs.
TEST(AppExit, ClosingDuringABatchSplitsNoPairLosesNothingAndSavesAfterIt) {
  TempFolder data, photos;
  constexpr int pairs = 5000;
  for (int index = 0; index < pairs; ++index) {
    // Zero-padded to four digits, so index 7 is IMG_0007 and the last one is IMG_4999.
    const std::string stem = fmt::format("IMG_{:04}", index);
    photos.write(stem + ".CR2", stem + " raw");
    photos.write(stem + ".JPG", stem + " jpeg");
  }
  AppHarness harness(data.path(), photos.path());
  launch::App& app = harness.app();
  // Each pair counts as one photo: 5000 photos from 10000 files. The limit is raised to 60 s for a
  // scan of that size.
  ASSERT_TRUE(harness.frames_until([&] { return app.capture_times_final && app.photos.size() == pairs; }, 60s));
  app.perform(shortcuts::keep_all, harness.context());
  ASSERT_TRUE(app.command_in_flight);
  ASSERT_TRUE(eventually([&] {
    std::error_code ignored;
    return !std::filesystem::is_empty(photos / "keep", ignored);
  }));
  // Returns once the App is destroyed. The walk below starts at once, so any move still running
  // after the destruction would show up in it.
  harness.close();

  const FolderState closed = folder_state(photos.path());
  // Asserted first, because with files still moving the comparisons below would say nothing about
  // pairs.
  ASSERT_EQ(closed.moved_meanwhile, 0) << "files still moving after the window had closed";
  ASSERT_EQ(closed.files.size(), 2u * pairs) << "nothing lost";
  // The batch may have stopped part of the way, so a pair may lie in either folder, but both of
  // its files must lie in the same one and hold the bytes written above.
  for (int index = 0; index < pairs; ++index) {
    const std::string stem = fmt::format("IMG_{:04}", index);
    const auto& raw = closed.files.at(stem + ".CR2");
    const auto& jpeg = closed.files.at(stem + ".JPG");
    ASSERT_EQ(raw.first, jpeg.first) << stem << " split between the folder and keep";
    EXPECT_EQ(raw.second, stem + " raw");
    EXPECT_EQ(jpeg.second, stem + " jpeg");
  }
  // Gives a late move time to happen, so that the second walk would differ from the first.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(folder_state(photos.path()), closed) << "a file moved after the window had closed";

  const std::string settings_file = data / "Quillmar/settings.json";
  struct stat info {};
  ASSERT_EQ(::stat(settings_file.c_str(), &info), 0);
  // The settings file must be written no earlier than the last status change among the photos,
  // which shows that the save at exit waited for the batch.
  EXPECT_GE(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, closed.latest_change_ns)
      << "the settings were saved before the last move";
  EXPECT_EQ(settings::Settings::load(settings_file).last_folder, canonical(photos.path()));
}

// The folder's name cannot stand in the settings file; the rest of the settings still can.
TEST(AppSettings, AFolderNamedOutsideUtf8KeepsAShortcutChangeAcrossARestart) {
  TempFolder data, root;
  // The byte 0xFF never occurs in UTF-8. The cut keeps the root, the slash and the six bytes of
  // the folder name, hence 7 more than the root's length.
  const std::string folder = root.write("shoot\xFF/a.jpg", "a").substr(0, root.path().size() + 7);
  {
    AppHarness harness(data.path(), folder);
    launch::App& app = harness.app();
    ASSERT_TRUE(harness.frames_until([&] { return app.settings.last_folder.has_value(); }));
    // The bindings before the change, which commit_shortcuts needs to take the change back if the
    // save fails.
    const settings::ShortcutMap before = app.settings.shortcuts;
    app.settings.shortcuts["keep"] = settings::Shortcut{"K", false, false, false};
    shortcuts::commit_shortcuts(app, before);
    // The save has to succeed although last_folder, set by now, cannot be written to the file.
    EXPECT_FALSE(app.editor_message) << *app.editor_message;
    // Changed after the shortcuts were saved and followed by no other save than the one at exit,
    // so finding 320 in the next run proves that the exit hook saved.
    app.settings.thumbnail_size = 320.0f;
    harness.close();
  }
  AppHarness restarted(data.path());
  const settings::Settings& loaded = restarted.app().settings;
  EXPECT_EQ(loaded.shortcuts, (settings::ShortcutMap{{"keep", settings::Shortcut{"K", false, false, false}}}));
  EXPECT_EQ(loaded.thumbnail_size, 320.0f) << "the exit hook saved too";
  // The folder's name is left out of the file, not stored in an altered form.
  EXPECT_FALSE(loaded.last_folder);
}

// Names from old cameras and archives in Latin-1: what the file cannot hold is said at the
// save, and the rest is saved.
TEST(AppExit, APathNotValidUtf8IsSaidAtTheSaveAndTheRestIsSaved) {
  struct Case {
    const char* what;
    const char* folder;
    const char* photo;
    bool folder_kept;
    const char* said;  // {0}: the folder's parent, {1}: the replacement character
  };
  // A folder that cannot be stored takes the resume point with it, and one message covers both.
  // With a bad photo name only the resume point is lost and the folder stays. In the messages each
  // invalid byte is shown as one replacement character, so the photo name has two.
  const Case cases[] = {
      {"a Latin-1 folder", "caf\xe9 shoot", "a.jpg", false,
       "The folder {0}/caf{1} shoot is not remembered: its name is not valid UTF-8\n"},
      {"a Latin-1 photo name", "shoot", "\xe9t\xe9.jpg", true,
       "The place in the folder {0}/shoot is not remembered: the name of its photo {0}/shoot/{1}t{1}.jpg is not "
       "valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder data, root;
    root.write(std::string(c.folder) + "/" + c.photo, "a");
    // Resolved only after the write above, because canonical needs the folder to exist.
    const std::string folder = canonical(root / c.folder);
    testing::internal::CaptureStderr();
    {
      AppHarness harness(data.path(), folder);
      launch::App& app = harness.app();
      ASSERT_TRUE(harness.frames_until([&] { return app.capture_times_final && app.photos.size() == 1; }));
      // With the viewer open, the exit hook stores a resume point, and that is what brings the
      // photo's name into the save.
      app.viewer_open = true;
      app.settings.thumbnail_size = 320.0f;
      app.settings.swapped = true;
      harness.close();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format(fmt::runtime(c.said), canonical(root.path()), "\xEF\xBF\xBD"));
    const settings::Settings saved = settings::Settings::load(data / "Quillmar/settings.json");
    EXPECT_EQ(saved.thumbnail_size, 320.0f);
    EXPECT_TRUE(saved.swapped);
    EXPECT_EQ(saved.last_folder, c.folder_kept ? std::optional(folder) : std::nullopt);
    EXPECT_FALSE(saved.resume);
  }
}

// A settings file the program could not use. The user is told at start, on stderr and in the
// window, until dismissed; its bytes outlive a save and the exit: kept under a fresh name when
// they were read, or left in place, with no save of the run replacing them, when they were not.
struct BadSettingsFile {
  const char* what;
  std::string bytes;
  // The words the App puts after the path, repeated in the notice, in the editor's message and on
  // stderr.
  std::string reason;
  bool unread = false;  // not read at all, so left in place
  bool denied = false;  // the running user may not read it, as another user's 0600 file
};

const std::vector<BadSettingsFile>& bad_settings_files() {
  // Valid JSON whose values differ from the defaults, so a run that took them would be noticed.
  // The cases below spoil it or keep it from being read.
  static const std::string good = R"({"swapped": true, "shortcuts": {"keep": {"key": "K"}}, "mine": [1, 2]})";
  // The cut at 51 bytes falls right after "K", so the parser misses the closing brace at column
  // 52. The file over the limit is good JSON followed by max_file_bytes spaces, so its size alone
  // is the reason to refuse it.
  static const std::vector<BadSettingsFile> files = {
      {"trailing comma", "{\n  \"swapped\": true,\n  \"shortcuts\": {\"keep\": {\"key\": \"K\"}},\n}",
       "line 4, column 1: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"wrong type", R"({"swapped": "yes", "shortcuts": {"keep": {"key": "K"}}})", "\"swapped\" must be true or false"},
      {"byte-order mark", "\xEF\xBB\xBF" + good,
       "line 1, column 1: a byte-order mark; the file must be saved as UTF-8 without one"},
      {"cut short", good.substr(0, 51),
       "line 1, column 52: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"over 16 MiB", good + std::string(settings::max_file_bytes, ' '), "larger than 16 MiB", true},
      {"unreadable", good, "Permission denied (os error 13)", true, true},
  };
  return files;
}

// What the process writes to stderr while it lives. Not gtest's capture, which a death test's
// child cannot start again.
class StderrToFile {
 public:
  StderrToFile() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    // Flushed before the switch, so that text already buffered still goes to the old stderr and
    // not into the file.
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Puts stderr back before the file is closed; after take() the restore does nothing.
  ~StderrToFile() {
    restore();
    std::fclose(file_);
  }
  // A copy would restore and close the same descriptor a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // Stops the redirection and returns all that was written. The duplicated descriptor shares its
  // position with file_, which therefore stands at the end and must be rewound before reading.
  std::string take() {
    restore();
    std::string said;
    std::rewind(file_);
    // Kept as an int, so that a byte 0xFF is not mistaken for EOF.
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) said += static_cast<char>(c);
    return said;
  }

 private:
  // Runs once: saved_ becomes -1 afterwards, and later calls return at once. The flush comes
  // first, so that buffered text still reaches the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Runs the App on the file and says what went otherwise than it should, without touching
// gtest, so that it can run as another user in a child process too.
std::vector<std::string> problems_of_a_run(const BadSettingsFile& file, const std::string& data,
                                           const std::string& photos) {
  std::vector<std::string> problems;
  // Collects a description of each failed check and goes on, so one run reports all that went
  // wrong.
  auto expect = [&](bool holds, std::string what) {
    if (!holds) problems.push_back(std::move(what));
  };
  const std::string path = data + "/Quillmar/settings.json";
  const std::string not_read = fmt::format("Settings not read: {}: {}. ", path, file.reason);
  const std::string notice =
      not_read +
      (file.unread ? "The file is left as it is, and this run does not save over it; "
                   : fmt::format("A copy of the file is kept as {}/Quillmar/settings.invalid.json; ", data)) +
      "the default settings are in use.";
  const std::string refusal = path + ": not saved over, since it could not be read at start: " + file.reason;

  // Set up before the App, which writes its notice during construction, and read after the inner
  // scope, when the message of the save at exit is in.
  StderrToFile stderr_file;
  {
    AppHarness harness(data, photos);
    launch::App& app = harness.app();
    expect(app.settings_notice == notice, "the window says " + app.settings_notice.value_or("nothing"));
    // The opening's command, which clears the status text, leaves the notice.
    expect(harness.frames_until([&] { return app.folder && !app.command_in_flight; }), "the folder did not open");
    expect(app.settings_notice == notice, "after the opening the window says " + app.settings_notice.value_or("nothing"));
    expect(app.settings.shortcuts.empty() && !app.settings.swapped, "not the default settings");

    const settings::ShortcutMap before = app.settings.shortcuts;
    // The key is J where the spoiled files have K, so the saved file shows whether a binding came
    // from this run or from the old bytes.
    app.settings.shortcuts["keep"] = settings::Shortcut{"J", false, false, false};
    shortcuts::commit_shortcuts(app, before);
    const std::optional<std::string> editor_says =
        file.unread ? std::optional<std::string>("Could not save shortcuts: " + refusal) : std::nullopt;
    expect(app.editor_message == editor_says, "the editor says " + app.editor_message.value_or("nothing"));
    // A binding that could not be saved is taken back: with an unread file "keep" must be missing,
    // otherwise it must be there.
    expect(app.settings.shortcuts.contains("keep") != file.unread, "the binding is in effect: " +
                                                                           std::to_string(file.unread));
    harness.close();
  }
  const std::string said = stderr_file.take();
  // For an unread file the save at exit is refused too and adds a second line. The refusal of the
  // shortcut save goes to the editor and not to stderr.
  const std::string expected_said =
      notice + "\n" + (file.unread ? "Could not save settings: " + refusal + "\n" : "");
  expect(said == expected_said, "stderr said: " + said);
  return problems;
}

// The account to become when root must meet a file it may not read, root reading every file.
std::optional<passwd> unprivileged_account() {
  // Empty also for a user other than root, who needs no other account, so the caller asks for the
  // effective user first.
  if (::geteuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  // A shallow copy: its strings still belong to the C library and last only until the next lookup
  // of an account.
  return *nobody;
}

TEST(AppSettings, AFileNotTakenOutlivesTheRunAndTheUserIsTold) {
  // The baseline for the wait before the fork below, taken before any run has started threads.
  const auto before = thread_ids();
  for (const BadSettingsFile& file : bad_settings_files()) {
    SCOPED_TRACE(file.what);
    TempFolder data, photos;
    make_photos(photos, 2);
    const std::string folder = data / "Quillmar";
    const std::string path = folder + "/settings.json";
    std::filesystem::create_directories(folder);
    data.write("Quillmar/settings.json", file.bytes);
    // An uncommon mode, so that finding it on the kept copy shows that the permissions were
    // carried over.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    // Remembers the inode and the owner, to tell a file left in place from one replaced by equal
    // bytes.
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);

    if (file.denied) {
      std::filesystem::permissions(path, std::filesystem::perms(0600));
      if (::geteuid() == 0) {
        const std::optional<passwd> account = unprivileged_account();
        if (!account) GTEST_SKIP() << "runs as root, and there is no account \"nobody\" to meet an unreadable file as";
        // The other user reaches the folders, and nothing more.
        for (const std::string& reachable : {data.path(), folder, photos.path()})
          std::filesystem::permissions(reachable, std::filesystem::perms(0755));
        // Forked once the threads of the earlier runs have ended, so no lock of theirs is held.
        ASSERT_TRUE(eventually([&] { return threads_started_since(before) == 0; }));
        // The child gives up its groups first and its user last, since after setuid it would no
        // longer have the right to change the groups. It ends with _Exit, which skips the exit
        // handlers and static destructors inherited from the parent. Code 2 means the account
        // could not be taken on, and 1 that the run had problems, which are printed.
        EXPECT_EXIT(
            {
              if (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0) {
                std::fprintf(stderr, "could not become %s\n", account->pw_name);
                std::_Exit(2);
              }
              const auto problems = problems_of_a_run(file, data.path(), photos.path());
              for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
              std::fflush(stderr);
              std::_Exit(problems.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
      } else {
        // Without root it is enough to take away every permission, as the owner is then refused as
        // well.
        std::filesystem::permissions(path, std::filesystem::perms::none);
        EXPECT_THAT(problems_of_a_run(file, data.path(), photos.path()), testing::IsEmpty());
      }
    } else {
      EXPECT_THAT(problems_of_a_run(file, data.path(), photos.path()), testing::IsEmpty());
    }

    // The bytes the user had are on disk after the exit.
    const std::string kept = folder + "/settings.invalid.json";
    if (file.unread) {
      // Makes the file readable again for the check; a change of mode alters neither the bytes nor
      // the inode.
      if (file.denied) std::filesystem::permissions(path, std::filesystem::perms(0600));
      // Compared inside EXPECT_TRUE, so a failure prints the message and not more than 16 MiB of
      // content.
      EXPECT_TRUE(engine_read(path) == file.bytes) << "the file was replaced";
      struct stat now {};
      ASSERT_EQ(::stat(path.c_str(), &now), 0);
      // A save that writes a new file and renames it over the old one would change the inode even
      // with the same bytes.
      EXPECT_EQ(now.st_ino, made.st_ino);
      EXPECT_EQ(now.st_uid, made.st_uid);
      EXPECT_FALSE(std::filesystem::exists(kept));
    } else {
      EXPECT_EQ(engine_read(kept), file.bytes);
      EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0640));
      // The run went on with the defaults and saved as usual.
      const settings::Settings saved = settings::Settings::load(path);
      // Only the J bound in this run is there, so nothing of the refused file has leaked into the
      // saved settings.
      EXPECT_EQ(saved.shortcuts, (settings::ShortcutMap{{"keep", settings::Shortcut{"J", false, false, false}}}));
      EXPECT_FALSE(saved.swapped);
    }
    // Nothing else may be left behind, such as a half-written file, and the kept copy is allowed
    // only where the bytes were read.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "settings.json" || name == "cache" || (!file.unread && name == "settings.invalid.json"))
          << name;
    }
  }
}

}  // namespace
}  // namespace app_test
