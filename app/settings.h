#pragma once
// The settings file "settings.json": the record kept from one run to the next, its
// strict all-or-nothing reader, its byte-exact writer, and the application folder.
//
// Only the GUI thread calls these; nothing is shared or locked. Loading never fails
// (any fault gives the default record); saving goes through a temporary file that
// one rename puts in place, so the old file survives every failed save.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/resume.h"
#include "platform/result.h"

namespace settings {

// The saved window geometry.
struct Window {
  std::array<float, 2> position_pixels{};  // outer top-left corner, physical pixels
  std::array<float, 2> size{};             // inner width and height, logical points
  bool maximized = false;

  // "None", or "Some(Window { position_pixels: [x, y], size: [w, h], maximized: false })".
  static std::string fmt_debug(const std::optional<Window>& window);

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

// Pull reader over one strictly parsed JSON text; defined in settings.cpp.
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

  // What a load found: the record, and why a file that is there was not read at all.
  struct Loaded;

  // Reads the file at `path`. Never fails: a missing, unreadable or invalid file
  // gives the default record as a whole, and the file is left as it is.
  static Settings load(const std::string& path);
  // `load`, saying why when the file is refused unread: not a regular file (a device,
  // a pipe, a folder, or a link to one), or larger than `max_file_bytes`.
  static Loaded load_checked(const std::string& path);
  // `load` on bytes already in memory.
  static Settings parse(std::string_view bytes);
  // Reads the members of the top-level object, the reader standing just after its
  // opening brace. Fails on any key or value the file format does not accept.
  static quillmar::Result<Settings> from_json(JsonReader& reader);

  // The file's exact bytes: two-space indent, LF only, no final line feed. A last
  // folder or resume point whose paths are not valid UTF-8 is written as none.
  std::string to_text() const;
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
  Settings settings;
  std::optional<std::string> refusal;  // "Settings not read: PATH is …"
};

// The shortest decimal that reads back as the same float, in plain notation and without an
// added ".0": 0, 120.5, 100000000000000000000; NaN, inf and -inf for the rest.
std::string plain_shortest(float value);

namespace paths {

// "Quillmar" under $LOCALAPPDATA when it is an absolute path, else under $XDG_DATA_HOME
// when it is one, else under .local/share of $HOME when that is absolute or else of the
// password database's home folder, else under the temporary folder. Creates nothing.
std::string app_folder();
// The application folder joined with "settings.json". Creates nothing.
std::string settings_file();
// The application folder joined with "cache". Creates nothing.
std::string cache_folder();

}  // namespace paths

}  // namespace settings
