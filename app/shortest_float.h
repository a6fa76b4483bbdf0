#pragma once
// Shortest round-trip decimal texts of floating-point numbers: the fewest digits that read
// back as the same value. Pure functions; any thread.
#include <string>

namespace settings {

// A finite value in plain notation with ".0" on whole numbers ("120.5", "3.0") while its
// first digit stands from 10^low_exponent up to below 10^high_exponent, and in exponent
// notation ("1e16", "1.5e-7") outside; zero is always "0.0". Not for NaN or infinities.
std::string shortest_text(float value, int low_exponent, int high_exponent);
std::string shortest_text(double value, int low_exponent, int high_exponent);

// A finite value in plain notation at any magnitude and without an added ".0": 0, 120.5,
// 100000000000000000000. Not for NaN or infinities.
std::string shortest_plain(float value);

}  // namespace settings
