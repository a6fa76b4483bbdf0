#pragma once
// The application object: everything the window shows and every end of the
// channels to the workers. The toolkit owns it and calls its hooks on the GUI
// thread only; it is never shared. What crosses threads goes through the channel
// ends it holds (commands, events, folder_dialog) and the texture cache's shared
// loader state, which guards itself.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channel.h"
#include "app/engine.h"
#include "app/photo.h"
#include "app/settings.h"
#include "toolkit/toolkit.h"
#include "ui/click_guard.h"
#include "ui/folder_picker.h"
#include "ui/layout.h"
#include "ui/shortcuts.h"
#include "ui/test_modes.h"
#include "ui/textures.h"

namespace launch {

inline constexpr float ctrl_wheel_factor_point = 1.0f;
inline constexpr float ctrl_wheel_factor_line = 40.0f;
inline constexpr float ctrl_wheel_factor_page = 200.0f;

enum class SortedFolder : std::uint8_t { keep = 0, rejected = 1 };

struct LastDecision {
  bool reject = false;
  std::optional<Clock::time_point> at;
};

// The grid's screen rectangle; the initial one holds no point.
struct ScreenRect {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  // Edges count as inside.
  bool contains(ImVec2 point) const {
    return min_x <= point.x && point.x <= max_x && min_y <= point.y && point.y <= max_y;
  }
};

// What construction builds before the App's fields exist (app.cpp).
struct AppParts;

class App final : public toolkit::App {
 public:
  // Builds the App once the window exists: theme, paths, settings, the photo
  // library's workers, the texture loaders and cache, the test-mode state, and last
  // the initial folder (`folder`, else the settings' last folder). GUI thread.
  App(toolkit::Context& context, std::optional<std::string> folder, std::optional<std::string> probe_dir,
      bool benchmark);
  // Releases the fields in their declaration order (the command channel first);
  // joins no thread.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // For the session words (with a probe directory): drops the self-test and records
  // the loaded resume point and window.
  void start_session_probe(std::optional<std::string> session_mode, std::optional<std::string> probe_dir);

  void raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) override;
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override;
  // Stores the viewer's resume point, lets a self-test report, waits until the engine has
  // ended its command in flight and saves the settings. The command channel is closed after.
  void on_exit() override;
  ImVec4 clear_color() const override;
  // Saves the settings to the settings path, unless the file there must stay as it is for this
  // run (it could not be read at start, or no copy of it could be kept): then fails with why.
  quillmar::Result<void> save_settings() const;

  // The one road to the engine: refused while a command is in flight; a taken
  // command marks the App busy until the next snapshot.
  bool send_command(engine::EngineCommand command);
  // Opens or reopens a folder, resetting the view and the texture state; dropped
  // while a command is in flight.
  void open_folder(std::string path);
  // Starts the folder picker, attached to the window and opened in the current folder. While
  // one is open already it is brought forward instead, or a notice says that it is open.
  void open_folder_dialog(toolkit::Context& context);
  // Carries out one of the eighteen actions.
  void perform(shortcuts::Action action, toolkit::Context& context);
  // Whether the user's keys and clicks may act now: no command is in flight and the shortcut
  // editor is closed. The keyboard, the tiles' clicks and rotate buttons and the viewer's
  // decisions wait on it; the buttons that open and leave the viewer and the viewer's rotate
  // button have rules of their own, written where they are.
  bool may_decide() const { return !command_in_flight && !editor_open; }
  // Keeps or rejects these photos in one command and stamps the decision glow when the command
  // is taken; an empty list sends nothing. The pan is reset either way.
  void sort_photos(std::vector<std::uint64_t> ids, bool reject);
  // What a click on photo `index` decides, for the grid and the viewer alike: a middle click or
  // a click with Ctrl held rejects every photo up to it; otherwise the primary button keeps and
  // the secondary one rejects, the reverse when the buttons are swapped. The photo becomes the
  // current one. `index` is an index of `photos`.
  void decide_by_click(std::uint64_t index, ImGuiMouseButton button, bool ctrl);
  // Shows the open folder's "keep" or "rejected" folder in the file manager, or says in the
  // status text that it does not exist yet. Nothing without an open folder.
  void open_sorted_folder(SortedFolder which);
  // Starts the file manager on the folder without waiting for it; "Could not open folder: {}"
  // in the status text when it cannot be started, or later, when it ends with a failure.
  void show_in_explorer(std::string path);

  // Fields. The first seventeen hold resources and are released in this order.
  quillmar::Sender<engine::EngineCommand> commands;
  quillmar::Receiver<engine::EngineSnapshot> events;
  std::vector<catalog::Photo> photos;
  std::vector<std::uint8_t> rotations;
  settings::Settings settings;
  std::string settings_path;
  std::optional<textures::TextureCache> textures;  // always present until the App is destroyed
  std::optional<std::string> folder;
  std::optional<TransientNotice> flash;
  std::optional<std::string> status_text;
  // Why the settings file was not used. No command clears it, only its Dismiss; a status text
  // shows over it while there is one.
  std::optional<std::string> settings_notice;
  std::optional<quillmar::Receiver<folder_picker::FolderChoice>> folder_dialog;
  std::optional<SelfTest> self_test;
  std::optional<Benchmark> benchmark;
  std::optional<SessionProbe> session_probe;
  std::optional<settings::Resume> pending_resume;
  layout::Layout layout;
  std::optional<std::string> editor_message;
  std::optional<std::string> settings_save_refusal;  // why no save may replace the file in this run
  bool editor_open = false;
  shortcuts::Action capturing = shortcuts::no_action;
  std::optional<Clock::time_point> command_sent_at;
  LastDecision last_decision;
  ScreenRect grid_rect;
  click_guard::ClickGuard click_guard;  // what the grid or the viewer last had under the pointer
  std::uint64_t current_index = 0;
  ImVec2 pan{0.0f, 0.0f};
  std::uint64_t undo_depth = 0;
  float scroll_offset = 0.0f;
  bool resume_pending = false;
  bool scrolling_down = true;
  bool viewer_open = false;
  bool actual_size = false;
  bool command_in_flight = false;
  bool copy_check_running = false;
  bool scroll_to_current = false;
  bool copy_check_requested = false;
  bool capture_times_final = true;
  // A fresh folder's selection stays on the first photo shown while its order settles, until
  // the user moves the selection or decides; a resume point for the folder wins over it.
  bool selection_on_first = false;
  // A snapshot moved the selected photo to another index while its tile was in view: the grid
  // scrolls to it unless its tile is in view already.
  bool reveal_current = false;
  // The current tile was at least partly in the grid's view in the last frame the grid drew. A
  // tile the user scrolled away stays away when a snapshot moves it.
  bool current_tile_shown = false;
  // Closes the pending folder dialog's picker when the App goes first.
  std::shared_ptr<platform::ChildStopper> folder_dialog_stopper;
  bool folder_dialog_attached = false;  // the picker's window is transient for the App's
  std::optional<Clock::time_point> folder_dialog_attach_tried;  // looks at other windows 10 times a second at most
  // The status texts of file managers that ended with a failure, sent by the threads that wait
  // for them; the App keeps a sender to hand one to each file manager it starts.
  quillmar::Sender<std::string> file_manager_failure_sender;
  quillmar::Receiver<std::string> file_manager_failures;
  toolkit::RedrawRequester redraw_requester;

 private:
  App(toolkit::Context& context, AppParts parts);
};

// The theme: dark, with the program's palette and spacings. Sets the context's style.
void install_theme(toolkit::Context& context);

// The thumbnail size after one Ctrl+wheel step.
float wheel_thumbnail_size(float size, const toolkit::MouseWheel& wheel);

}  // namespace launch
