// The strict JSON reader: nlohmann's strict parser turned into tokens, and its faults into
// "line L, column C: ..." texts.
#include "app/settings_json_reader.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace settings {
namespace {

using Kind = JsonReader::Kind;
using Token = JsonReader::Token;
using quillmar::failure;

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
    if (++depth_ > max_json_nesting) return false;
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

// The bracket that opens level `max_json_nesting + 1`, in text that the parser has taken up
// to there; the end of the text when there is none.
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
      if (++depth > max_json_nesting) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return bytes.size();
}

}  // namespace

quillmar::Result<JsonReader> read_json(std::string_view bytes) {
  // nlohmann takes a NUL byte for the end of the input.
  assert(bytes.find('\0') == std::string_view::npos && "JSON text with a NUL byte");
  TokenCollector collector;
  bool parsed = false;
  try {
    // Strict: anything but whitespace after the value is an error. The whole text goes in,
    // so that the parser's lines and columns are the text's.
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &collector, nlohmann::json::input_format_t::json,
                                       true, false);
  } catch (const nlohmann::json::exception& error) {
    return failure(syntax_error_text(bytes, bytes.size(), error.what()));
  }
  if (!parsed) {
    if (auto position = collector.error_position())
      return failure(syntax_error_text(bytes, *position, collector.error_text()));
    return failure(fmt::format("{}: arrays and objects nest deeper than {} levels",
                               line_and_column(bytes, too_deep_offset(bytes)), max_json_nesting));
  }
  return JsonReader(collector.take());
}

std::string line_and_column(std::string_view bytes, std::size_t offset) {
  offset = std::min(offset, bytes.size());
  const std::string_view before = bytes.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return fmt::format("line {}, column {}", line, column);
}

void skip_json_value(JsonReader& reader, const Token& first) {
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

}  // namespace settings
