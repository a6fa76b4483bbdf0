#pragma once
// The strict JSON reader under the settings file: the whole text is checked first, then
// handed over as tokens read one at a time. Pure; any thread, one reader per thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "platform/result.h"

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

  // Valid until the reader is destroyed.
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

// Arrays and objects nest at most this deep, the outermost counted as the first.
inline constexpr int max_json_nesting = 127;

// Parses `bytes` as one strict JSON text (nothing but whitespace after it). Fails with
// "line L, column C: " and what is wrong there. The bytes must hold no NUL byte.
quillmar::Result<JsonReader> read_json(std::string_view bytes);

// "line L, column C" of the byte at `offset`, both counted from 1, columns in bytes as
// editors on UTF-8 text mostly count them. An offset at the end names the place after the
// last byte.
std::string line_and_column(std::string_view bytes, std::size_t offset);

// Reads over a value whose first token is `first`.
void skip_json_value(JsonReader& reader, const JsonReader::Token& first);

// The value whose first token is `first`, as it stands.
JsonValue read_json_value(JsonReader& reader, const JsonReader::Token& first);

}  // namespace settings
