#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace palisade {

// Value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// The value of the hexadecimal digits `text` starts with, at most `maxDigits` of them; reading stops
// at the first character that is not a digit, and no digits give 0. This is how every typed pair is
// read: "3c" gives 0x3C, "5" gives 5, "G1" gives 0.
int leadingHexValue(std::string_view text, std::size_t maxDigits);

// Two upper-case hexadecimal digits at least: 0 -> "00", 10 -> "0A", 255 -> "FF".
std::string HexByteText(int value);

// Bytes as upper-case hexadecimal pairs, in the order given; `separator` goes between groups of
// `group` bytes (between every pair when 1, nowhere when 0 or when the separator is empty).
std::string hexText(std::span<const std::uint8_t> bytes, std::string_view separator = {},
                    std::size_t group = 1);

} // namespace palisade
