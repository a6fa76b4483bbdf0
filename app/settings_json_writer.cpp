// The byte-exact JSON writer: layout, string escapes and number texts.
#include "app/settings_json_writer.h"

#include <cmath>
#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "app/shortest_float.h"

namespace settings {
namespace {

// Escapes only the quote, the backslash and control bytes below 0x20. Bytes from 0x80 up pass
// through unchanged, so the output is valid UTF-8 only when `text` is.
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
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // byte without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

void PrettyWriter::key(std::string_view name) {
  new_line();
  append_json_string(out_, name);
  out_ += ": ";
}

void PrettyWriter::string(std::string_view text) { append_json_string(out_, text); }

void PrettyWriter::open(char bracket) {
  out_ += bracket;
  has_members_.push_back(false);
}

void PrettyWriter::close(char bracket) {
  // Popped before indent(), which takes its depth from the stack's size, so the bracket lines up
  // with the line that opened the container. An empty container skips this and stays "{}" or "[]".
  const bool had_members = has_members_.back();
  has_members_.pop_back();
  if (had_members) {
    out_ += '\n';
    indent();
  }
  out_ += bracket;
}

// The comma is written ahead of the second and later members, so none trails the last one. Needs
// an open container, as back() on an empty vector is undefined.
void PrettyWriter::new_line() {
  out_ += has_members_.back() ? ",\n" : "\n";
  has_members_.back() = true;
  indent();
}

// The usual JSON writer limits for plain notation.
std::string json_f32(float value) {
  if (!std::isfinite(value)) return "null";
  return shortest_text(value, -6, 13);
}

std::string json_f64(double value) {
  if (!std::isfinite(value)) return "null";
  return shortest_text(value, -5, 16);
}

void write_json_value(PrettyWriter& writer, const JsonValue& value) {
  struct Visitor {
    PrettyWriter& writer;
    void operator()(std::nullptr_t) const { writer.null(); }
    void operator()(bool flag) const { writer.boolean(flag); }
    // Integers keep their own alternatives and never pass through a double, which would round some
    // values above 2^53.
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
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no overlong test
    // below.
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
    // Keeps the loop's reads inside `text`; `i` is below the size here, so the subtraction cannot
    // wrap.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and
    // F4 90 80 80 to 0x110000.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace settings
