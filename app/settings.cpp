// The settings file: strict all-or-nothing reading, byte-exact writing, and the
// application folder. Runs on the GUI thread only.
#include "app/settings.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace settings {

// The tokens of one JSON text that the strict parser has accepted whole, read one
// at a time. Past the last token it keeps answering `end_of_input`, which no
// reader accepts as a value, so a reading fault can never run off the end.
class JsonReader {
 public:
  enum class Kind : std::uint8_t {
    begin_object,
    end_object,
    begin_array,
    end_array,
    key,
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    floating,
    string,
    end_of_input,
  };

  struct Token {
    Kind kind = Kind::end_of_input;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;  // a key or a string value
  };

  explicit JsonReader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  const Token& next() {
    if (position_ >= tokens_.size()) return end_;
    return tokens_[position_++];
  }
  bool at_end() const { return position_ >= tokens_.size(); }

 private:
  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  Token end_;
};

namespace {

using Kind = JsonReader::Kind;
using Token = JsonReader::Token;
using quillmar::failure;
using quillmar::Result;

// Arrays and objects nest at most this deep, the top-level object counted as the first.
constexpr int max_nesting = 127;

// ---------------------------------------------------------------------------
// Strict parsing into tokens

// Receives the events of nlohmann's strict parser and keeps them as tokens.
class TokenCollector {
 public:
  using json = nlohmann::json;

  bool null() {
    push(Kind::null);
    return true;
  }
  bool boolean(bool value) {
    push(Kind::boolean).boolean = value;
    return true;
  }
  // The parser reports every integer with a minus sign here; "-0" is not negative
  // and is held like 0.
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(value));
    push(Kind::signed_integer).signed_value = value;
    return true;
  }
  // Integers without sign, fraction or exponent that fit 64 bits; larger ones
  // arrive as floats.
  bool number_unsigned(json::number_unsigned_t value) {
    push(Kind::unsigned_integer).unsigned_value = value;
    return true;
  }
  // Always finite: the parser itself refuses a number beyond the range of a double.
  bool number_float(json::number_float_t value, const json::string_t&) {
    push(Kind::floating).float_value = value;
    return true;
  }
  bool string(json::string_t& value) {
    push(Kind::string).text = std::move(value);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t& value) {
    push(Kind::key).text = std::move(value);
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::begin_object); }
  bool end_object() { return close(Kind::end_object); }
  bool start_array(std::size_t) { return open(Kind::begin_array); }
  bool end_array() { return close(Kind::end_array); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& error) {
    error_position_ = position;
    error_text_ = error.what();
    return false;
  }

  std::vector<Token> take() { return std::move(tokens_); }
  // Where the parser gave up, counted in bytes read including the one it stopped at, and its
  // message; nothing when a callback stopped it (nesting too deep).
  std::optional<std::size_t> error_position() const { return error_position_; }
  const std::string& error_text() const { return error_text_; }

 private:
  Token& push(Kind kind) {
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    return token;
  }
  bool open(Kind kind) {
    if (++depth_ > max_nesting) return false;
    push(kind);
    return true;
  }
  bool close(Kind kind) {
    --depth_;
    push(kind);
    return true;
  }

  std::vector<Token> tokens_;
  int depth_ = 0;
  std::optional<std::size_t> error_position_;
  std::string error_text_;
};

// "line L, column C" of the byte at `offset`, both counted from 1, columns in bytes as
// editors on UTF-8 text mostly count them. An offset at the end names the place after the
// last byte.
std::string line_and_column(std::string_view bytes, std::size_t offset) {
  offset = std::min(offset, bytes.size());
  const std::string_view before = bytes.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return fmt::format("line {}, column {}", line, column);
}

// The parser's message without its codes: "line 3, column 1: syntax error while parsing
// object key - unexpected '}'; expected string literal". Its own messages carry the place
// already; the others (a number beyond the range of a double) get it from `position`.
std::string syntax_error_text(std::string_view bytes, std::size_t position, std::string_view message) {
  if (message.starts_with('[')) {
    const std::size_t code_end = message.find("] ");
    if (code_end != std::string_view::npos) message.remove_prefix(code_end + 2);
  }
  constexpr std::string_view parse_error_at = "parse error at ";
  if (message.starts_with(parse_error_at)) return std::string(message.substr(parse_error_at.size()));
  return fmt::format("{}: {}", line_and_column(bytes, position == 0 ? 0 : position - 1), message);
}

// The bracket that opens level `max_nesting + 1`, in text that the parser has taken up to
// there; the end of the text when there is none.
std::size_t too_deep_offset(std::string_view bytes) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_nesting) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return bytes.size();
}

// ---------------------------------------------------------------------------
// Reading values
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

Result<float> read_f32(const Token& token, std::string_view name) {
  auto value = as_f32(token);
  if (!value) return must_be(name, "a number");
  return *value;
}

Result<bool> read_bool(const Token& token, std::string_view name) {
  if (token.kind != Kind::boolean) return must_be(name, "true or false");
  return token.boolean;
}

Result<std::string> read_string(const Token& token, std::string_view name) {
  if (token.kind != Kind::string) return must_be(name, "a string");
  return token.text;
}

// Reads over a value whose first token is `first`.
void skip_value(JsonReader& reader, const Token& first) {
  if (first.kind != Kind::begin_object && first.kind != Kind::begin_array) return;
  int depth = 1;
  while (depth > 0) {
    const Token& token = reader.next();
    switch (token.kind) {
      case Kind::begin_object:
      case Kind::begin_array: ++depth; break;
      case Kind::end_object:
      case Kind::end_array: --depth; break;
      case Kind::end_of_input: return;
      default: break;
    }
  }
}

JsonValue read_json_value(JsonReader& reader, const Token& first) {
  switch (first.kind) {
    case Kind::boolean: return JsonValue{first.boolean};
    case Kind::unsigned_integer: return JsonValue{first.unsigned_value};
    case Kind::signed_integer: return JsonValue{first.signed_value};
    case Kind::floating: return JsonValue{first.float_value};
    case Kind::string: return JsonValue{first.text};
    case Kind::begin_array: {
      JsonValue::Array elements;
      for (;;) {
        const Token& token = reader.next();
        if (token.kind == Kind::end_array || token.kind == Kind::end_of_input) break;
        elements.push_back(read_json_value(reader, token));
      }
      return JsonValue{std::move(elements)};
    }
    case Kind::begin_object: {
      JsonValue::Object members;
      for (;;) {
        const Token& key = reader.next();
        if (key.kind != Kind::key) break;
        members.insert_or_assign(key.text, read_json_value(reader, reader.next()));
      }
      return JsonValue{std::move(members)};
    }
    default: return JsonValue{nullptr};
  }
}

// A record written as an object of named fields or as an array of the fields in order;
// `name` says where it stands in the file and `forms` which forms it takes.
// `read_field(record, field, field_name, reader, value)` reads field number `field`. In the
// object form a field given twice is an error and keys of other names are read over;
// `required` fields must all be there in either form.
template <class Record, class ReadField>
Result<Record> read_record(JsonReader& reader, const Token& first, std::string_view name, std::string_view forms,
                           std::span<const std::string_view> fields, std::size_t required, ReadField read_field) {
  Record record;
  if (first.kind == Kind::begin_array) {
    for (std::size_t field = 0;; ++field) {
      const Token& value = reader.next();
      if (value.kind == Kind::end_array) {
        if (field < required) return must_be(name, forms);
        return record;
      }
      if (field == fields.size()) return must_be(name, forms);
      if (auto read = read_field(record, field, inside(fields[field], name), reader, value); !read)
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
      skip_value(reader, value);
      continue;
    }
    const auto field = static_cast<std::size_t>(found - fields.begin());
    if (seen & (1u << field)) return failure(fmt::format("{} is given twice", inside(key.text, name)));
    seen |= 1u << field;
    if (auto read = read_field(record, field, inside(key.text, name), reader, value); !read)
      return std::unexpected(read.error());
  }
  for (std::size_t field = 0; field < required; ++field) {
    if (!(seen & (1u << field))) return failure(fmt::format("{} lacks {}", name, key_name(fields[field])));
  }
  return record;
}

constexpr std::string_view resume_fields[] = {"folder", "photo", "index", "fraction"};
constexpr std::string_view window_fields[] = {"position_pixels", "size", "maximized"};
constexpr std::string_view shortcut_fields[] = {"key", "ctrl", "shift", "alt"};

Result<Resume> read_resume(JsonReader& reader, const Token& first) {
  auto read_field = [](Resume& resume, std::size_t field, std::string_view name, JsonReader&,
                       const Token& value) -> Result<void> {
    switch (field) {
      case 0: {
        auto folder = read_string(value, name);
        if (!folder) return std::unexpected(folder.error());
        resume.folder = std::move(*folder);
        return {};
      }
      case 1: {
        auto photo = read_string(value, name);
        if (!photo) return std::unexpected(photo.error());
        resume.photo = std::move(*photo);
        return {};
      }
      case 2:
        // Only a plain non-negative integer that fits: no fraction, no exponent.
        if (value.kind != Kind::unsigned_integer)
          return must_be(name, "a whole number from 0 up, written without a fraction or exponent");
        resume.index = value.unsigned_value;
        return {};
      default: {
        auto fraction = read_f32(value, name);
        if (!fraction) return std::unexpected(fraction.error());
        resume.fraction = *fraction;
        return {};
      }
    }
  };
  return read_record<Resume>(reader, first, key_name("resume"), "an object, an array of 4 values or null",
                             resume_fields, 4, read_field);
}

Result<std::array<float, 2>> read_pair(JsonReader& reader, const Token& first, std::string_view name) {
  constexpr std::string_view expected = "an array of two numbers";
  if (first.kind != Kind::begin_array) return must_be(name, expected);
  auto x = as_f32(reader.next());
  if (!x) return must_be(name, expected);
  auto y = as_f32(reader.next());
  if (!y) return must_be(name, expected);
  if (reader.next().kind != Kind::end_array) return must_be(name, expected);
  return std::array<float, 2>{*x, *y};
}

Result<Window> read_window(JsonReader& reader, const Token& first) {
  auto read_field = [](Window& window, std::size_t field, std::string_view name, JsonReader& fields,
                       const Token& value) -> Result<void> {
    if (field == 2) {
      auto maximized = read_bool(value, name);
      if (!maximized) return std::unexpected(maximized.error());
      window.maximized = *maximized;
      return {};
    }
    auto pair = read_pair(fields, value, name);
    if (!pair) return std::unexpected(pair.error());
    (field == 0 ? window.position_pixels : window.size) = *pair;
    return {};
  };
  return read_record<Window>(reader, first, key_name("window"), "an object, an array of 3 values or null",
                             window_fields, 3, read_field);
}

Result<Shortcut> read_shortcut(JsonReader& reader, const Token& first, std::string_view name) {
  auto read_field = [](Shortcut& shortcut, std::size_t field, std::string_view field_name, JsonReader&,
                       const Token& value) -> Result<void> {
    if (field == 0) {
      auto key = read_string(value, field_name);
      if (!key) return std::unexpected(key.error());
      shortcut.key = std::move(*key);
      return {};
    }
    auto flag = read_bool(value, field_name);
    if (!flag) return std::unexpected(flag.error());
    (field == 1 ? shortcut.ctrl : field == 2 ? shortcut.shift : shortcut.alt) = *flag;
    return {};
  };
  return read_record<Shortcut>(reader, first, name, "an object or an array of up to 4 values", shortcut_fields, 0,
                               read_field);
}

Result<ShortcutMap> read_shortcuts(JsonReader& reader, const Token& first) {
  if (first.kind != Kind::begin_object) return must_be(key_name("shortcuts"), "an object");
  ShortcutMap shortcuts;
  for (;;) {
    const Token& id = reader.next();
    if (id.kind == Kind::end_object) return shortcuts;
    if (id.kind != Kind::key) return must_be(key_name("shortcuts"), "an object");
    auto shortcut = read_shortcut(reader, reader.next(), inside(id.text, key_name("shortcuts")));
    if (!shortcut) return std::unexpected(shortcut.error());
    shortcuts.insert_or_assign(id.text, std::move(*shortcut));
  }
}

// ---------------------------------------------------------------------------
// Writing

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The shortest decimal digits that read back as the same value, and the decimal
// exponent of the first digit: value = d.ddd × 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <class Float>
ShortestDecimal shortest_decimal(Float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  ShortestDecimal decimal;
  std::size_t i = 0;
  if (text[i] == '-') {
    decimal.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') decimal.digits += text[i];
  }
  ++i;  // the 'e'
  if (text[i] == '+') ++i;
  std::from_chars(text.data() + i, text.data() + text.size(), decimal.exponent);
  return decimal;
}

// Plain decimal notation, with ".0" after a whole number when `mark_whole`.
std::string plain_notation(const ShortestDecimal& decimal, bool mark_whole = true) {
  std::string out = decimal.negative ? "-" : "";
  const int count = static_cast<int>(decimal.digits.size());
  const int whole_digits = decimal.exponent + 1;
  if (whole_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole_digits), '0');
    out += decimal.digits;
  } else if (whole_digits >= count) {
    out += decimal.digits;
    out.append(static_cast<std::size_t>(whole_digits - count), '0');
    if (mark_whole) out += ".0";
  } else {
    out.append(decimal.digits, 0, static_cast<std::size_t>(whole_digits));
    out += '.';
    out.append(decimal.digits, static_cast<std::size_t>(whole_digits));
  }
  return out;
}

// Exponent notation: "1e16", "1.5e-7".
std::string exponent_notation(const ShortestDecimal& decimal) {
  std::string out = decimal.negative ? "-" : "";
  out += decimal.digits[0];
  if (decimal.digits.size() > 1) {
    out += '.';
    out.append(decimal.digits, 1);
  }
  out += fmt::format("e{}", decimal.exponent);
  return out;
}

// A finite number as the file stores it: plain notation from 10^low_exponent up to
// below 10^high_exponent, exponent notation outside (the usual JSON writer limits:
// 1e-6..1e13 for 32-bit floats, 1e-5..1e16 for doubles).
template <class Float>
std::string json_number(Float value, int low_exponent, int high_exponent) {
  const ShortestDecimal decimal = shortest_decimal(value);
  if (value == 0 || (decimal.exponent >= low_exponent && decimal.exponent < high_exponent))
    return plain_notation(decimal);
  return exponent_notation(decimal);
}

std::string json_f32(float value) {
  if (!std::isfinite(value)) return "null";
  return json_number(value, -6, 13);
}

std::string json_f64(double value) {
  if (!std::isfinite(value)) return "null";
  return json_number(value, -5, 16);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Pretty JSON: each member or element on a line of its own, two spaces per level,
// "{}" and "[]" for empty containers, no line feed after the last closing brace.
class PrettyWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name) {
    new_line();
    append_json_string(out_, name);
    out_ += ": ";
  }
  // Starts the line of the next array element.
  void element() { new_line(); }

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view text) { append_json_string(out_, text); }

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket) {
    out_ += bracket;
    has_members_.push_back(false);
  }
  void close(char bracket) {
    const bool had_members = has_members_.back();
    has_members_.pop_back();
    if (had_members) {
      out_ += '\n';
      indent();
    }
    out_ += bracket;
  }
  void new_line() {
    out_ += has_members_.back() ? ",\n" : "\n";
    has_members_.back() = true;
    indent();
  }
  void indent() { out_.append(2 * has_members_.size(), ' '); }

  std::string out_;
  std::vector<bool> has_members_;  // one per open container
};

void write_json_value(PrettyWriter& writer, const JsonValue& value) {
  struct Visitor {
    PrettyWriter& writer;
    void operator()(std::nullptr_t) const { writer.null(); }
    void operator()(bool flag) const { writer.boolean(flag); }
    void operator()(std::uint64_t number) const { writer.raw(fmt::format("{}", number)); }
    void operator()(std::int64_t number) const { writer.raw(fmt::format("{}", number)); }
    void operator()(double number) const { writer.raw(json_f64(number)); }
    void operator()(const std::string& text) const { writer.string(text); }
    void operator()(const JsonValue::Array& elements) const {
      writer.begin_array();
      for (const JsonValue& element : elements) {
        writer.element();
        write_json_value(writer, element);
      }
      writer.end_array();
    }
    void operator()(const JsonValue::Object& members) const {
      writer.begin_object();
      for (const auto& [name, member] : members) {
        writer.key(name);
        write_json_value(writer, member);
      }
      writer.end_object();
    }
  };
  std::visit(Visitor{writer}, value.value);
}

bool is_finite(const std::array<float, 2>& pair) { return std::isfinite(pair[0]) && std::isfinite(pair[1]); }

void write_pair(PrettyWriter& writer, const std::array<float, 2>& pair) {
  writer.begin_array();
  for (const float number : pair) {
    writer.element();
    writer.raw(json_f32(number));
  }
  writer.end_array();
}

// ---------------------------------------------------------------------------
// Debug texts

// Shortest round-trip form with ".0" on whole numbers; exponent form from 1e16 up
// and below 1e-4.
std::string debug_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return json_number(value, -4, 16);
}

std::string debug_path(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// Paths

std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

// "<stem>.<pid>" beside `path`, to which the save adds ".tmp": one process reuses one
// name, two processes never share one.
std::string temporary_prefix(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(path).substr(name_start);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot != std::string_view::npos && dot > 0 && name != "..") name = name.substr(0, dot);
  return fmt::format("{}{}.{}", std::string_view(path).substr(0, name_start), name, platform::process_id());
}

// The path as messages name it: with the file its links end at, when it is a link.
std::string described(const std::string& path, const std::string& target) {
  if (target == path) return path;
  return fmt::format("{} (a link to {})", path, target);
}

// Where a copy of the file at `target` is kept: "settings.json" gives "settings.invalid" and
// ".json", to which a fresh name may add ".1", ".2" ... between the two.
std::pair<std::string, std::string> kept_copy_name(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = target.find_last_of('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name_start) return {target + ".invalid", ""};
  return {target.substr(0, dot) + ".invalid", target.substr(dot)};
}

// The copy name among those a copy may get that already holds exactly `bytes`. A run that
// ended before its save (killed, a crash, a power cut) left the bad file, and each later
// start would copy it once more until no name is left. Only a regular file at the name
// itself is read, never one a link leads to, and never more than `bytes` holds.
std::optional<std::string> earlier_copy(const std::string& prefix, const std::string& suffix,
                                        std::string_view bytes) {
  for (int attempt = 0; attempt < platform::fresh_name_count; ++attempt) {
    std::string name = platform::fresh_file_name(prefix, suffix, attempt);
    auto file = platform::ReadFile::open_no_follow(name);
    if (!file) continue;
    auto metadata = file->metadata();
    if (!metadata || metadata->kind != platform::FileKind::file || metadata->size != bytes.size()) continue;
    auto held = file->read_to_end(bytes.size());
    if (held && *held == bytes) return name;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

Settings Settings::load(const std::string& path) { return load_checked(path).settings; }

Settings::Loaded Settings::load_checked(const std::string& path) {
  auto unreadable = [](std::string reason) {
    Loaded loaded;
    loaded.outcome = Loaded::Outcome::unreadable;
    loaded.reason = std::move(reason);
    return loaded;
  };
  constexpr std::string_view not_regular = "not a regular file";
  const std::string too_large = fmt::format("larger than {} MiB", max_file_bytes >> 20);
  // Opened without blocking, so a pipe by that name cannot hold up the start; the kind
  // is then read from the open file, so no name swapped in meanwhile is read instead.
  auto file = platform::ReadFile::open(path);
  if (!file) {
    const int code = file.error().code;
    // Nothing there, so nothing to lose: a save may write the file.
    if (code == ENOENT || code == ENOTDIR) return {};
    if (code == EISDIR) return unreadable(std::string(not_regular));
    return unreadable(platform::os_error_text(file.error()));
  }
  auto metadata = file->metadata();
  if (!metadata) return unreadable(platform::os_error_text(metadata.error()));
  if (metadata->kind != platform::FileKind::file) return unreadable(std::string(not_regular));
  if (metadata->size > max_file_bytes) return unreadable(too_large);
  // A file that grows while it is read is bounded too.
  auto bytes = file->read_to_end(max_file_bytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return unreadable(too_large);
    return unreadable(platform::os_error_text(bytes.error()));
  }
  auto parsed = parse_checked(*bytes);
  Loaded loaded;
  if (parsed) {
    loaded.settings = std::move(*parsed);
    return loaded;
  }
  loaded.outcome = Loaded::Outcome::refused;
  loaded.reason = std::move(parsed.error());
  loaded.bytes = std::move(*bytes);
  loaded.permissions = metadata->permissions;
  return loaded;
}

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
  // nlohmann takes a NUL byte for the end of the input; valid JSON text never holds one.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
    return failure(fmt::format("{}: a NUL byte", line_and_column(bytes, nul)));

  TokenCollector collector;
  bool parsed = false;
  try {
    // Strict: anything but whitespace after the object is an error. The whole text goes in,
    // so that the parser's lines and columns are the file's.
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &collector, nlohmann::json::input_format_t::json,
                                       true, false);
  } catch (const nlohmann::json::exception& error) {
    return failure(syntax_error_text(bytes, bytes.size(), error.what()));
  }
  if (!parsed) {
    if (auto position = collector.error_position())
      return failure(syntax_error_text(bytes, *position, collector.error_text()));
    return failure(fmt::format("{}: arrays and objects nest deeper than {} levels",
                               line_and_column(bytes, too_deep_offset(bytes)), max_nesting));
  }

  JsonReader reader(collector.take());
  reader.next();  // the opening brace
  auto settings = from_json(reader);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!reader.at_end()) return failure("text after the settings object");

  float& size = settings->thumbnail_size;
  if (!std::isfinite(size)) size = default_thumbnail_size;
  size = std::clamp(size, min_thumbnail_size, max_thumbnail_size);
  return settings;
}

quillmar::Result<Settings> Settings::from_json(JsonReader& reader) {
  enum Known : std::uint32_t { last_folder, resume, window, thumbnail_size, swapped, newest_first, shortcuts };
  constexpr std::string_view known_keys[] = {"last_folder", "resume",       "window",   "thumbnail_size",
                                             "swapped",     "newest_first", "shortcuts"};
  Settings settings;
  std::uint32_t seen = 0;
  for (;;) {
    const Token& key = reader.next();
    if (key.kind == Kind::end_object) return settings;
    if (key.kind != Kind::key) return failure("the settings object is not closed");
    const Token& value = reader.next();
    const auto found = std::find(std::begin(known_keys), std::end(known_keys), key.text);
    if (found == std::end(known_keys)) {
      settings.unknown_entries.insert_or_assign(key.text, read_json_value(reader, value));
      continue;
    }
    const auto known = static_cast<std::uint32_t>(found - std::begin(known_keys));
    if (seen & (1u << known)) return failure(fmt::format("{} is given twice", key_name(key.text)));
    seen |= 1u << known;

    switch (static_cast<Known>(known)) {
      case last_folder:
        if (value.kind == Kind::null) break;
        if (value.kind != Kind::string) return must_be(key_name(key.text), "a string or null");
        settings.last_folder = value.text;
        break;
      case resume: {
        if (value.kind == Kind::null) break;
        auto record = read_resume(reader, value);
        if (!record) return std::unexpected(record.error());
        settings.resume = std::move(*record);
        break;
      }
      case window: {
        if (value.kind == Kind::null) break;
        auto record = read_window(reader, value);
        if (!record) return std::unexpected(record.error());
        settings.window = *record;
        break;
      }
      case thumbnail_size: {
        auto size = read_f32(value, key_name(key.text));
        if (!size) return std::unexpected(size.error());
        settings.thumbnail_size = *size;
        break;
      }
      case swapped:
      case newest_first: {
        auto flag = read_bool(value, key_name(key.text));
        if (!flag) return std::unexpected(flag.error());
        (known == swapped ? settings.swapped : settings.newest_first) = *flag;
        break;
      }
      case shortcuts: {
        auto map = read_shortcuts(reader, value);
        if (!map) return std::unexpected(map.error());
        settings.shortcuts = std::move(*map);
        break;
      }
    }
  }
}

std::string Settings::to_text() const {
  PrettyWriter writer;
  writer.begin_object();

  // A path that is not UTF-8 (a folder name on Linux can be any bytes) cannot stand in
  // the file; it is written as none, so that the rest of the settings is still saved.
  writer.key("last_folder");
  if (last_folder && is_valid_utf8(*last_folder)) {
    writer.string(*last_folder);
  } else {
    writer.null();
  }

  // A record holding an infinite or NaN float would be written with a null where a
  // number must stand, and the next load would then drop the whole file; it is
  // written as none instead, so every saved file reads back.
  writer.key("resume");
  if (resume && std::isfinite(resume->fraction) && is_valid_utf8(resume->folder) && is_valid_utf8(resume->photo)) {
    writer.begin_object();
    writer.key("folder");
    writer.string(resume->folder);
    writer.key("photo");
    writer.string(resume->photo);
    writer.key("index");
    writer.raw(fmt::format("{}", resume->index));
    writer.key("fraction");
    writer.raw(json_f32(resume->fraction));
    writer.end_object();
  } else {
    writer.null();
  }

  writer.key("window");
  if (window && is_finite(window->position_pixels) && is_finite(window->size)) {
    writer.begin_object();
    writer.key("position_pixels");
    write_pair(writer, window->position_pixels);
    writer.key("size");
    write_pair(writer, window->size);
    writer.key("maximized");
    writer.boolean(window->maximized);
    writer.end_object();
  } else {
    writer.null();
  }

  writer.key("thumbnail_size");
  writer.raw(json_f32(thumbnail_size));
  writer.key("swapped");
  writer.boolean(swapped);
  writer.key("newest_first");
  writer.boolean(newest_first);

  writer.key("shortcuts");
  writer.begin_object();
  for (const auto& [id, shortcut] : shortcuts) {
    writer.key(id);
    writer.begin_object();
    writer.key("key");
    writer.string(shortcut.key);
    writer.key("ctrl");
    writer.boolean(shortcut.ctrl);
    writer.key("shift");
    writer.boolean(shortcut.shift);
    writer.key("alt");
    writer.boolean(shortcut.alt);
    writer.end_object();
  }
  writer.end_object();

  for (const auto& [name, value] : unknown_entries) {
    writer.key(name);
    write_json_value(writer, value);
  }

  writer.end_object();
  return writer.take();
}

quillmar::Result<void> Settings::save(const std::string& path) const {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = platform::create_folders(path.substr(0, slash)); !made)
      return failure(fmt::format("{}: {}", path, platform::os_error_text(made.error())));
  }
  // A settings file linked from elsewhere (a dotfile manager's) is replaced where the
  // link ends, so the link stays a link. A link into a missing folder fails: no folder
  // is made through a link.
  auto target = platform::final_link_target(path);
  if (!target) return failure(fmt::format("{}: {}", path, platform::os_error_text(target.error())));
  const std::string where = described(path, *target);
  // A new file gets the default permissions; a replaced one keeps its own.
  std::optional<std::uint32_t> permissions;
  if (auto metadata = platform::file_metadata(*target)) {
    if (metadata->kind != platform::FileKind::file) return failure(fmt::format("{} is not a regular file", where));
    permissions = metadata->permissions;
  }

  const std::string text = to_text();

  // Created afresh, never opened through a link planted at its name.
  auto temporary =
      platform::write_fresh_file(temporary_prefix(*target), ".tmp", std::as_bytes(std::span(text)), permissions);
  if (!temporary) return failure(fmt::format("{}: {}", where, platform::os_error_text(temporary.error())));

  if (auto renamed = platform::rename_replace(*temporary, *target); !renamed) {
    (void)platform::remove_file(*temporary);
    return failure(fmt::format("{}: {}", where, platform::os_error_text(renamed.error())));
  }
  return {};
}

StartupSettings load_at_start(const std::string& path) {
  Settings::Loaded loaded = Settings::load_checked(path);
  StartupSettings startup{std::move(loaded.settings), std::nullopt, std::nullopt};
  if (loaded.outcome == Settings::Loaded::Outcome::taken) return startup;
  auto target = platform::final_link_target(path);
  const std::string where = target ? described(path, *target) : path;
  const std::string not_read = fmt::format("Settings not read: {}: {}.", where, loaded.reason);
  constexpr std::string_view defaults = "the default settings are in use.";

  if (loaded.outcome == Settings::Loaded::Outcome::unreadable) {
    startup.notice = fmt::format("{} The file is left as it is, and this run does not save over it; {}", not_read,
                                 defaults);
    startup.save_refusal =
        fmt::format("{}: not saved over, since it could not be read at start: {}", where, loaded.reason);
    return startup;
  }
  // The bytes that were read, not the file once more: they are what the user saw refused.
  auto keep_copy = [&]() -> std::expected<std::string, platform::OsError> {
    if (!target) return std::unexpected(target.error());
    const auto [prefix, suffix] = kept_copy_name(*target);
    if (auto earlier = earlier_copy(prefix, suffix, loaded.bytes)) return *earlier;
    return platform::write_fresh_file(prefix, suffix, std::as_bytes(std::span(loaded.bytes)), loaded.permissions);
  };
  const auto copy = keep_copy();
  if (copy) {
    startup.notice = fmt::format("{} A copy of the file is kept as {}; {}", not_read, *copy, defaults);
    return startup;
  }
  const std::string error = platform::os_error_text(copy.error());
  startup.notice = fmt::format(
      "{} No copy of it could be made ({}), so the file is left as it is, and this run does not save over it; {}",
      not_read, error, defaults);
  startup.save_refusal =
      fmt::format("{}: not saved over, since no copy of it could be made at start: {}", where, error);
  return startup;
}

// ---------------------------------------------------------------------------
// Debug texts

std::string Resume::fmt_debug(const std::optional<Resume>& resume) {
  if (!resume) return "None";
  return fmt::format("Some(Resume {{ folder: {}, photo: {}, index: {}, fraction: {} }})", debug_path(resume->folder),
                     debug_path(resume->photo), resume->index, debug_f32(resume->fraction));
}

std::string Window::fmt_debug(const std::optional<Window>& window) {
  if (!window) return "None";
  return fmt::format("Some(Window {{ position_pixels: [{}, {}], size: [{}, {}], maximized: {} }})",
                     debug_f32(window->position_pixels[0]), debug_f32(window->position_pixels[1]),
                     debug_f32(window->size[0]), debug_f32(window->size[1]), window->maximized);
}

std::string plain_shortest(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return plain_notation(shortest_decimal(value), false);
}

// ---------------------------------------------------------------------------
// Paths

namespace paths {

std::string app_folder() {
  constexpr std::string_view folder_name = "Quillmar";
  // An empty or relative base would put the settings into whatever the current folder is.
  if (auto base = platform::environment_variable("LOCALAPPDATA"); base && base->starts_with('/'))
    return join(*base, folder_name);
  if (auto data_home = platform::environment_variable("XDG_DATA_HOME"); data_home && data_home->starts_with('/'))
    return join(*data_home, folder_name);
  if (auto home = platform::home_folder()) return join(join(*home, ".local/share"), folder_name);
  return join(platform::temp_folder(), folder_name);
}

std::string settings_file() { return join(app_folder(), "settings.json"); }

std::string cache_folder() { return join(app_folder(), "cache"); }

}  // namespace paths

}  // namespace settings
