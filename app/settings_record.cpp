// The settings record in the file: one table of its keys, what each holds and its range,
// from which the record is both read and written.
#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/catalog.h"
#include "app/settings.h"
#include "app/settings_json_reader.h"
#include "app/settings_json_writer.h"

namespace settings {
namespace {

using Kind = JsonReader::Kind;
using Token = JsonReader::Token;
using quillmar::failure;
using quillmar::Result;
using Pair = std::array<float, 2>;

// ---------------------------------------------------------------------------
// The table
//
// Each record lists its keys in the order the file holds them, which is also the order of
// its array form. A member's C++ type says what the file holds there:
//   std::string        a string                      (written only as valid UTF-8)
//   bool               true or false
//   float              any number, kept as the nearest 32-bit float
//   std::uint64_t      a whole number from 0, without fraction or exponent
//   Pair               an array of two numbers
//   std::optional<T>   T or null; written as null when T cannot be written whole
//   a record           an object of its keys, or an array of its values in order
//   ShortcutMap        an object of action ids, each holding a Shortcut
// A key the file lacks keeps the record's default (its member initialiser in settings.h).

// Where a number the file may hold at any value is brought for use: into [low, high], and
// to `fallback` when it is not finite.
struct FloatRange {
  float low;
  float high;
  float fallback;
};

template <class Record, class Value>
struct Member {
  std::string_view key;
  Value Record::*field;
  std::optional<FloatRange> range = std::nullopt;
};

template <class Record>
struct Layout;

template <>
struct Layout<Resume> {
  static constexpr std::tuple members{
      Member<Resume, std::string>{"folder", &Resume::folder},
      Member<Resume, std::string>{"photo", &Resume::photo},
      Member<Resume, std::uint64_t>{"index", &Resume::index},
      Member<Resume, float>{"fraction", &Resume::fraction},
  };
  static constexpr std::size_t required = 4;  // the first this many keys must all be given
  static constexpr std::string_view forms = "an object, an array of 4 values or null";
};

template <>
struct Layout<Window> {
  static constexpr std::tuple members{
      Member<Window, Pair>{"position_pixels", &Window::position_pixels},
      Member<Window, Pair>{"size", &Window::size},
      Member<Window, bool>{"maximized", &Window::maximized},
  };
  static constexpr std::size_t required = 3;
  static constexpr std::string_view forms = "an object, an array of 3 values or null";
};

template <>
struct Layout<Shortcut> {
  static constexpr std::tuple members{
      Member<Shortcut, std::string>{"key", &Shortcut::key},
      Member<Shortcut, bool>{"ctrl", &Shortcut::ctrl},
      Member<Shortcut, bool>{"shift", &Shortcut::shift},
      Member<Shortcut, bool>{"alt", &Shortcut::alt},
  };
  static constexpr std::size_t required = 0;
  static constexpr std::string_view forms = "an object or an array of up to 4 values";
};

// The top level: an object only; keys it does not list are kept as they are.
template <>
struct Layout<Settings> {
  static constexpr std::tuple members{
      Member<Settings, std::optional<std::string>>{"last_folder", &Settings::last_folder},
      Member<Settings, std::optional<Resume>>{"resume", &Settings::resume},
      Member<Settings, std::optional<Window>>{"window", &Settings::window},
      Member<Settings, float>{"thumbnail_size", &Settings::thumbnail_size,
                              FloatRange{min_thumbnail_size, max_thumbnail_size, default_thumbnail_size}},
      Member<Settings, bool>{"swapped", &Settings::swapped},
      Member<Settings, bool>{"newest_first", &Settings::newest_first},
      Member<Settings, ShortcutMap>{"shortcuts", &Settings::shortcuts},
  };
};

// A record read from and written to the file as an object of its members.
template <class Record>
concept FileRecord = requires { Layout<Record>::required; };

template <class... Members>
constexpr auto keys_of(const std::tuple<Members...>& members) {
  return std::apply(
      [](const auto&... member) { return std::array<std::string_view, sizeof...(Members)>{member.key...}; }, members);
}

// Calls `visit` on member number `index` of `members`.
template <class Tuple, class Visit>
void visit_member(const Tuple& members, std::size_t index, Visit&& visit) {
  std::apply(
      [&](const auto&... member) {
        std::size_t at = 0;
        ((at++ == index ? visit(member) : void()), ...);
      },
      members);
}

// ---------------------------------------------------------------------------
// Reading
//
// A refused value is named by its key and the keys that hold it, innermost first:
// "ctrl" in "keep" in "shortcuts". That is all a user needs to find it by hand.

std::string key_name(std::string_view key) { return fmt::format("\"{}\"", key); }

std::string inside(std::string_view key, std::string_view holder) { return fmt::format("\"{}\" in {}", key, holder); }

std::unexpected<std::string> must_be(std::string_view name, std::string_view expected) {
  return failure(fmt::format("{} must be {}", name, expected));
}

// The nearest 32-bit float; beyond the 32-bit range the value becomes infinite.
float narrow_to_f32(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  constexpr double overflow = 0x1.ffffffp127;
  constexpr float infinity = std::numeric_limits<float>::infinity();
  if (std::fabs(value) >= overflow) return value > 0 ? infinity : -infinity;
  // Rounds to the largest float; said outright, since the cast would be out of range.
  if (std::fabs(value) > largest) return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return static_cast<float>(value);
}

std::optional<float> as_f32(const Token& token) {
  switch (token.kind) {
    case Kind::unsigned_integer: return static_cast<float>(token.unsigned_value);
    case Kind::signed_integer: return static_cast<float>(token.signed_value);
    case Kind::floating: return narrow_to_f32(token.float_value);
    default: return std::nullopt;
  }
}

// One reader per type of the table; `first` is the value's first token, `name` where it
// stands. Declared before the templates that call them.
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, std::string& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, bool& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, float& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, std::uint64_t& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, Pair& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, std::optional<std::string>& out);
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, ShortcutMap& out);
template <FileRecord Record>
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, Record& out);
template <FileRecord Record>
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, std::optional<Record>& out);

// Reads member number `index` of `record` from the value whose first token is `first`,
// bringing a ranged number into its range.
template <class Record>
Result<void> read_member(Record& record, std::size_t index, std::string_view name, JsonReader& reader,
                         const Token& first) {
  Result<void> result;
  visit_member(Layout<Record>::members, index, [&](const auto& member) {
    auto& out = record.*member.field;
    result = read_value(reader, first, name, out);
    if constexpr (std::same_as<std::remove_cvref_t<decltype(out)>, float>) {
      if (result && member.range) {
        if (!std::isfinite(out)) out = member.range->fallback;
        out = std::clamp(out, member.range->low, member.range->high);
      }
    }
  });
  return result;
}

// A record written as an object of named fields or as an array of the fields in order.
// In the object form a field given twice is an error and keys of other names are read
// over; the layout's `required` fields must all be there in either form.
template <FileRecord Record>
Result<Record> read_record(JsonReader& reader, const Token& first, std::string_view name) {
  using RecordLayout = Layout<Record>;
  static constexpr auto fields = keys_of(RecordLayout::members);
  static_assert(fields.size() <= 32, "field presence is kept in 32 bits");
  constexpr std::string_view forms = RecordLayout::forms;
  Record record;
  if (first.kind == Kind::begin_array) {
    for (std::size_t field = 0;; ++field) {
      const Token& value = reader.next();
      if (value.kind == Kind::end_array) {
        if (field < RecordLayout::required) return must_be(name, forms);
        return record;
      }
      if (field == fields.size()) return must_be(name, forms);
      if (auto read = read_member(record, field, inside(fields[field], name), reader, value); !read)
        return std::unexpected(read.error());
    }
  }
  if (first.kind != Kind::begin_object) return must_be(name, forms);
  std::uint32_t seen = 0;
  for (;;) {
    const Token& key = reader.next();
    if (key.kind == Kind::end_object) break;
    if (key.kind != Kind::key) return must_be(name, forms);
    const auto found = std::find(fields.begin(), fields.end(), key.text);
    const Token& value = reader.next();
    if (found == fields.end()) {
      skip_json_value(reader, value);
      continue;
    }
    const auto field = static_cast<std::size_t>(found - fields.begin());
    if (seen & (1u << field)) return failure(fmt::format("{} is given twice", inside(key.text, name)));
    seen |= 1u << field;
    if (auto read = read_member(record, field, inside(key.text, name), reader, value); !read)
      return std::unexpected(read.error());
  }
  for (std::size_t field = 0; field < RecordLayout::required; ++field) {
    if (!(seen & (1u << field))) return failure(fmt::format("{} lacks {}", name, key_name(fields[field])));
  }
  return record;
}

Result<void> read_value(JsonReader&, const Token& first, std::string_view name, std::string& out) {
  if (first.kind != Kind::string) return must_be(name, "a string");
  out = first.text;
  return {};
}

Result<void> read_value(JsonReader&, const Token& first, std::string_view name, bool& out) {
  if (first.kind != Kind::boolean) return must_be(name, "true or false");
  out = first.boolean;
  return {};
}

Result<void> read_value(JsonReader&, const Token& first, std::string_view name, float& out) {
  auto value = as_f32(first);
  if (!value) return must_be(name, "a number");
  out = *value;
  return {};
}

// Only a plain non-negative integer that fits: no fraction, no exponent.
Result<void> read_value(JsonReader&, const Token& first, std::string_view name, std::uint64_t& out) {
  if (first.kind != Kind::unsigned_integer)
    return must_be(name, "a whole number from 0 up, written without a fraction or exponent");
  out = first.unsigned_value;
  return {};
}

Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, Pair& out) {
  constexpr std::string_view expected = "an array of two numbers";
  if (first.kind != Kind::begin_array) return must_be(name, expected);
  auto x = as_f32(reader.next());
  if (!x) return must_be(name, expected);
  auto y = as_f32(reader.next());
  if (!y) return must_be(name, expected);
  if (reader.next().kind != Kind::end_array) return must_be(name, expected);
  out = Pair{*x, *y};
  return {};
}

Result<void> read_value(JsonReader&, const Token& first, std::string_view name, std::optional<std::string>& out) {
  if (first.kind == Kind::null) return {};
  if (first.kind != Kind::string) return must_be(name, "a string or null");
  out = first.text;
  return {};
}

// A repeated action id keeps its last binding.
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, ShortcutMap& out) {
  if (first.kind != Kind::begin_object) return must_be(name, "an object");
  for (;;) {
    const Token& id = reader.next();
    if (id.kind == Kind::end_object) return {};
    if (id.kind != Kind::key) return must_be(name, "an object");
    auto shortcut = read_record<Shortcut>(reader, reader.next(), inside(id.text, name));
    if (!shortcut) return std::unexpected(shortcut.error());
    out.insert_or_assign(id.text, std::move(*shortcut));
  }
}

template <FileRecord Record>
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, Record& out) {
  auto record = read_record<Record>(reader, first, name);
  if (!record) return std::unexpected(record.error());
  out = std::move(*record);
  return {};
}

template <FileRecord Record>
Result<void> read_value(JsonReader& reader, const Token& first, std::string_view name, std::optional<Record>& out) {
  if (first.kind == Kind::null) return {};
  auto record = read_record<Record>(reader, first, name);
  if (!record) return std::unexpected(record.error());
  out = std::move(*record);
  return {};
}

// ---------------------------------------------------------------------------
// Writing

// Whether a value can stand in the file as it is. A path that is not UTF-8 (a folder name
// on Linux can be any bytes) cannot, and an infinite or NaN float would be written as a
// null where a number must stand, so that the next load would drop the whole file.
bool writable(const std::string& text) { return is_valid_utf8(text); }
bool writable(bool) { return true; }
bool writable(float value) { return std::isfinite(value); }
bool writable(std::uint64_t) { return true; }
bool writable(const Pair& pair) { return std::isfinite(pair[0]) && std::isfinite(pair[1]); }
template <FileRecord Record>
bool writable(const Record& record) {
  return std::apply([&](const auto&... member) { return (writable(record.*member.field) && ...); },
                    Layout<Record>::members);
}

void write_value(PrettyWriter& writer, const std::string& text) { writer.string(text); }
void write_value(PrettyWriter& writer, bool flag) { writer.boolean(flag); }
void write_value(PrettyWriter& writer, float value) { writer.raw(json_f32(value)); }
void write_value(PrettyWriter& writer, std::uint64_t value) { writer.raw(fmt::format("{}", value)); }
void write_value(PrettyWriter& writer, const Pair& pair) {
  writer.begin_array();
  for (const float number : pair) {
    writer.element();
    writer.raw(json_f32(number));
  }
  writer.end_array();
}
void write_value(PrettyWriter& writer, const ShortcutMap& shortcuts);
template <FileRecord Record>
void write_value(PrettyWriter& writer, const Record& record);

// A value that cannot be written whole is written as none, so that the rest of the
// settings is still saved and every saved file reads back.
template <class Value>
void write_value(PrettyWriter& writer, const std::optional<Value>& value) {
  if (value && writable(*value)) {
    write_value(writer, *value);
  } else {
    writer.null();
  }
}

template <class Record>
void write_members(PrettyWriter& writer, const Record& record) {
  std::apply(
      [&](const auto&... member) {
        ((writer.key(member.key), write_value(writer, record.*member.field)), ...);
      },
      Layout<Record>::members);
}

template <FileRecord Record>
void write_value(PrettyWriter& writer, const Record& record) {
  writer.begin_object();
  write_members(writer, record);
  writer.end_object();
}

void write_value(PrettyWriter& writer, const ShortcutMap& shortcuts) {
  writer.begin_object();
  for (const auto& [id, shortcut] : shortcuts) {
    writer.key(id);
    write_value(writer, shortcut);
  }
  writer.end_object();
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

Settings Settings::parse(std::string_view bytes) { return parse_checked(bytes).value_or(Settings{}); }

quillmar::Result<Settings> Settings::parse_checked(std::string_view bytes) {
  const std::size_t start = bytes.find_first_not_of(" \t\n\r");
  // An empty or blank file holds nothing to lose.
  if (start == std::string_view::npos) return Settings{};
  if (bytes.substr(start).starts_with("\xEF\xBB\xBF"))
    return failure(fmt::format("{}: a byte-order mark; the file must be saved as UTF-8 without one",
                               line_and_column(bytes, start)));
  if (bytes[start] != '{')
    return failure(fmt::format("{}: the settings must be one JSON object, beginning with \"{{\"",
                               line_and_column(bytes, start)));
  // The JSON reader takes a NUL byte for the end of the input; valid JSON text never holds one.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
    return failure(fmt::format("{}: a NUL byte", line_and_column(bytes, nul)));

  auto reader = read_json(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  reader->next();  // the opening brace
  auto settings = from_json(*reader);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!reader->at_end()) return failure("text after the settings object");
  return settings;
}

quillmar::Result<Settings> Settings::from_json(JsonReader& reader) {
  static constexpr auto known_keys = keys_of(Layout<Settings>::members);
  Settings settings;
  std::uint32_t seen = 0;
  for (;;) {
    const Token& key = reader.next();
    if (key.kind == Kind::end_object) return settings;
    if (key.kind != Kind::key) return failure("the settings object is not closed");
    const Token& value = reader.next();
    const auto found = std::find(known_keys.begin(), known_keys.end(), key.text);
    if (found == known_keys.end()) {
      settings.unknown_entries.insert_or_assign(key.text, read_json_value(reader, value));
      continue;
    }
    const auto known = static_cast<std::size_t>(found - known_keys.begin());
    if (seen & (1u << known)) return failure(fmt::format("{} is given twice", key_name(key.text)));
    seen |= 1u << known;
    if (auto read = read_member(settings, known, key_name(key.text), reader, value); !read)
      return std::unexpected(read.error());
  }
}

std::string Settings::to_text() const {
  PrettyWriter writer;
  writer.begin_object();
  write_members(writer, *this);
  for (const auto& [name, value] : unknown_entries) {
    writer.key(name);
    write_json_value(writer, value);
  }
  writer.end_object();
  return writer.take();
}

std::vector<std::string> Settings::unremembered() const {
  std::vector<std::string> texts;
  auto folder_text = [](const std::string& folder) {
    return fmt::format("The folder {} is not remembered: its name is not valid UTF-8", catalog::display_text(folder));
  };
  const bool folder_said = last_folder && !writable(*last_folder);
  if (folder_said) texts.push_back(folder_text(*last_folder));
  if (!resume) return texts;
  if (!writable(resume->folder)) {
    if (!folder_said || resume->folder != *last_folder) texts.push_back(folder_text(resume->folder));
    return texts;
  }
  if (!writable(resume->photo))
    texts.push_back(
        fmt::format("The place in the folder {} is not remembered: the name of its photo {} is not valid UTF-8",
                    catalog::display_text(resume->folder), catalog::display_text(resume->photo)));
  return texts;
}

}  // namespace settings
