// Shortest round-trip decimal texts of floats and doubles.
#include "app/shortest_float.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace settings {
namespace {

// The shortest decimal digits that read back as the same value, and the decimal
// exponent of the first digit: value = d.ddd × 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  // For 120.5 the digits are "1205" and the exponent is 2.
  int exponent = 0;
};

// Takes apart the scientific text of to_chars, which without a precision gives the fewest digits
// that round-trip: "-1.5e-07" becomes negative, "15" and -7.
template <class Float>
ShortestDecimal shortest_decimal(Float value) {
  assert(std::isfinite(value) && "no shortest decimal for NaN or an infinity");
  // Ample room: the longest such text of a double has 24 characters.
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
  // from_chars accepts a minus sign but not a plus, so "+16" would otherwise leave the exponent at
  // 0.
  if (text[i] == '+') ++i;
  std::from_chars(text.data() + i, text.data() + text.size(), decimal.exponent);
  return decimal;
}

// Plain decimal notation, with ".0" after a whole number when `mark_whole`.
std::string plain_notation(const ShortestDecimal& decimal, bool mark_whole) {
  std::string out = decimal.negative ? "-" : "";
  const int count = static_cast<int>(decimal.digits.size());
  // How many digits stand before the point; zero or less means the value is below 1. With "15" and
  // exponent -3 it is -2, giving "0." then "00" then "15".
  const int whole_digits = decimal.exponent + 1;
  if (whole_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole_digits), '0');
    out += decimal.digits;
  } else if (whole_digits >= count) {
    out += decimal.digits;
    // Fills up to the units place: "12" with exponent 3 needs two zeros, for 1200.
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
  // There is at least one digit, even for zero; a lone digit gets no point.
  out += decimal.digits[0];
  if (decimal.digits.size() > 1) {
    out += '.';
    out.append(decimal.digits, 1);
  }
  out += fmt::format("e{}", decimal.exponent);
  return out;
}

template <class Float>
std::string shortest_in_range(Float value, int low_exponent, int high_exponent) {
  const ShortestDecimal decimal = shortest_decimal(value);
  // Zero has exponent 0, which a caller's range may leave out, so it is tested by itself. The
  // upper bound is exclusive: with 16, 1e15 is written plainly and 1e16 as "1e16".
  if (value == 0 || (decimal.exponent >= low_exponent && decimal.exponent < high_exponent))
    return plain_notation(decimal, true);
  return exponent_notation(decimal);
}

}  // namespace

// Floats need their own overload: widened to double, 0.1f would print as 0.10000000149011612
// instead of 0.1.
std::string shortest_text(float value, int low_exponent, int high_exponent) {
  return shortest_in_range(value, low_exponent, high_exponent);
}

std::string shortest_text(double value, int low_exponent, int high_exponent) {
  return shortest_in_range(value, low_exponent, high_exponent);
}

std::string shortest_plain(float value) { return plain_notation(shortest_decimal(value), false); }

}  // namespace settings
