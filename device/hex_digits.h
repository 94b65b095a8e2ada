#pragma once

#include <cstddef>
#include <string_view>

namespace palisade {

// Value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// The value of the hexadecimal digits `text` starts with, at most `maxDigits` of them; reading stops
// at the first character that is not a digit, and no digits give 0. This is how every typed pair is
// read: "3c" gives 0x3C, "5" gives 5, "G1" gives 0.
int leadingHexValue(std::string_view text, std::size_t maxDigits);

} // namespace palisade
