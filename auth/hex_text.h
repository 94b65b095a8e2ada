#pragma once

#include "device/hex_digits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace palisade {

// Hexadecimal text to bytes, the conversion every hashed text goes through: byte k comes from the
// characters at 0-based positions 2k and 2k+1 and is the value of the hexadecimal digits that pair
// starts with (two digits: the byte; one leading digit: its value; none: 0). A pair that runs past
// the end of the text contributes what it has; bytes past it are 0; characters after 2n are ignored.
// "0A1b" with n = 3 gives 0A 1B 00; "ABC" with n = 2 gives AB 0C.
void str2byte(std::string_view sIn, std::span<std::uint8_t> aOut);
std::vector<std::uint8_t> str2byte(std::string_view sIn, std::size_t lenByte);

template <std::size_t N> std::array<std::uint8_t, N> str2byteArray(std::string_view sIn) {
    std::array<std::uint8_t, N> out{};
    str2byte(sIn, out);
    return out;
}

// The byte a typed message pair stands for: its leading hexadecimal digits read as a number, 0 for
// empty or non-hexadecimal text. A pair is two characters, so only the first two are read; the value
// always fits the byte that is sent.
std::uint8_t typedByteValue(std::string_view text);

} // namespace palisade
