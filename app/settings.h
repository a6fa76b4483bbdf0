#pragma once
// The settings file "settings.json": the record kept from one run to the next, read all or
// nothing and written byte-exact. The record's keys, types and ranges are one table in
// settings_record.cpp; loading and saving are in settings_files.cpp.
//
// Only the GUI thread calls these; nothing is shared or locked. Loading never fails
// (any fault gives the default record); saving goes through a temporary file that
// one rename puts in place, so the old file survives every failed save. A run's own
// load keeps a copy of a file it did not take before any save can replace it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_folder.h"
#include "app/resume.h"
#include "platform/result.h"

namespace settings {

// The saved window geometry.
struct Window {
  std::array<float, 2> position_pixels{};  // outer top-left corner, physical pixels
  std::array<float, 2> size{};             // inner width and height, logical points
  bool maximized = false;

  bool operator==(const Window&) const = default;
};

// One key binding; an empty key means unassigned.
struct Shortcut {
  std::string key;  // the GUI toolkit's key name
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  bool operator==(const Shortcut&) const = default;
};

// Action id to binding, ordered byte-wise by id. Ids are not checked against the
// action table: an unknown one is kept and written back.
using ShortcutMap = std::map<std::string, Shortcut, std::less<>>;

// A JSON value carried along under a top-level key the program does not know.
// Numbers keep their kind: unsigned for a non-negative integer that fits 64 bits,
// signed for a negative one that fits, double for everything else. Object keys are
// ordered byte-wise; a repeated key keeps its last value.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value;

  bool operator==(const JsonValue&) const = default;
};

// Pull reader over one strictly parsed JSON text; see settings_json_reader.h.
class JsonReader;

inline constexpr float default_thumbnail_size = 190.0f;
inline constexpr float min_thumbnail_size = 100.0f;
inline constexpr float max_thumbnail_size = 2400.0f;

struct Settings {
  std::optional<std::string> last_folder;
  std::optional<Resume> resume;
  std::optional<Window> window;
  float thumbnail_size = default_thumbnail_size;  // 100..2400 after loading
  bool swapped = false;       // left and right clicks on a photo exchanged
  bool newest_first = false;  // photos shown in the reverse of the engine's order
  ShortcutMap shortcuts;
  std::map<std::string, JsonValue, std::less<>> unknown_entries;

  // What a load found: the record, and what became of the file that is there.
  struct Loaded;

  // Reads the file at `path`. Never fails: a missing, unreadable or invalid file
  // gives the default record as a whole, and the file is left as it is.
  static Settings load(const std::string& path);
  // `load`, saying why a file that is there gives the default record, and handing over
  // what was read of one that was read whole but not taken. Writes nothing.
  static Loaded load_checked(const std::string& path);
  // `load` on bytes already in memory.
  static Settings parse(std::string_view bytes);
  // `parse`, failing with why the bytes are not taken: "line L, column C: ..." for a
  // fault of the JSON text, the key and what it must hold for a value outside the file
  // format ("\"ctrl\" in \"keep\" in \"shortcuts\" must be true or false"). Empty or
  // blank bytes give the default record.
  static quillmar::Result<Settings> parse_checked(std::string_view bytes);
  // Reads the members of the top-level object, the reader standing just after its
  // opening brace, and brings the thumbnail size into its range. Fails on any key or value
  // the file format does not accept.
  static quillmar::Result<Settings> from_json(JsonReader& reader);

  // The file's exact bytes: two-space indent, LF only, no final line feed. A last
  // folder or resume point whose paths are not valid UTF-8 is written as none.
  std::string to_text() const;
  // For the user, one line for each place `to_text` leaves out because its path is not
  // valid UTF-8: "The folder PATH is not remembered: its name is not valid UTF-8", or, for
  // a resume point whose photo alone is such a name, "The place in the folder PATH is not
  // remembered: the name of its photo PHOTO is not valid UTF-8". Invalid bytes are shown
  // as U+FFFD. Empty when everything can be written.
  std::vector<std::string> unremembered() const;
  // Writes the record to `path` through a new file "<stem>.<pid>.tmp" in the same folder
  // (".<pid>.N.tmp" when that name is taken) and one replacing rename, keeping the
  // permissions of the file it replaces. A `path` that is a symbolic link stays one: the
  // file where its links end is replaced (or created, for a link that leads nowhere yet)
  // through a temporary file beside it; a link that ends at a folder, a device or a pipe
  // fails, and so does a `path` that is one. Fails with "PATH: " or "PATH (a link to
  // TARGET): " and the I/O or rename error text; the old file is never damaged.
  quillmar::Result<void> save(const std::string& path) const;

  bool operator==(const Settings&) const = default;
};

// Far above any real settings file; a larger one is refused unread.
inline constexpr std::uint64_t max_file_bytes = 16u << 20;

struct Settings::Loaded {
  enum class Outcome : std::uint8_t {
    taken,       // the file's record; or no file, an empty or a blank one: nothing to lose
    refused,     // read whole but not taken: `bytes` and `permissions` are the file's
    unreadable,  // there but not read: no permission, not a regular file, over the bound
  };
  Settings settings;  // the default record unless taken
  Outcome outcome = Outcome::taken;
  std::string reason;  // why not taken or not read: "larger than 16 MiB", "line 3, column 1: …"
  std::string bytes;
  std::uint32_t permissions = 0;
};

// The settings a run starts with (the application object's load) and what its saves may do.
struct StartupSettings {
  Settings settings;
  // For the user when the file there gave the default record: "Settings not read: PATH:
  // REASON." and where its copy is kept, or that it is left as it is.
  std::optional<std::string> notice;
  // Why no save of this run may replace the file: it could not be read, or no copy of it
  // could be made. Every save of the run fails with this text.
  std::optional<std::string> save_refusal;
};

// Loads the file at `path` for a run. A file that was read but not taken is first kept:
// its bytes, with its permissions, go into a new file beside it (beside the file its links
// end at, the links left as they are) named "<stem>.invalid<ext>", else
// "<stem>.invalid.1<ext>" and on; it is created without following or replacing any name.
// When one of those names already holds a regular file with the same bytes (a run that ended
// before its save made it), that file is the copy and no new one is made; a link there is
// neither read nor followed.
// After that a save may replace the file. Then the temporary files that saves of runs no
// longer running left beside it are removed. GUI thread.
StartupSettings load_at_start(const std::string& path);

}  // namespace settings
