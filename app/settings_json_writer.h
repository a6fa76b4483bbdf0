#pragma once
// The byte-exact JSON writer under the settings file: two-space indent, LF only, no final
// line feed, numbers in their shortest round-trip form. Pure; any thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"

namespace settings {

// Pretty JSON: each member or element on a line of its own, two spaces per level,
// "{}" and "[]" for empty containers, no line feed after the last closing brace.
// Strings are written as given: only valid UTF-8 makes valid JSON (see is_valid_utf8).
class PrettyWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  // Starts the line of the next array element.
  void element() { new_line(); }

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view text);

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void new_line();
  void indent() { out_.append(2 * has_members_.size(), ' '); }

  std::string out_;
  std::vector<bool> has_members_;  // one per open container
};

// A 32-bit float as the file stores it: plain from 1e-6 up to below 1e13, exponent
// notation outside; "null" for NaN and the infinities.
std::string json_f32(float value);
// A double the same way, plain from 1e-5 up to below 1e16.
std::string json_f64(double value);

void write_json_value(PrettyWriter& writer, const JsonValue& value);

// Whether `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace settings
