#include "auth/hex_text.h"

#include <algorithm>

namespace palisade {

namespace {

std::uint8_t pairValue(std::string_view pair) {
    return static_cast<std::uint8_t>(leadingHexValue(pair, 2));
}

} // namespace

void str2byte(std::string_view sIn, std::span<std::uint8_t> aOut) {
    for (std::size_t k = 0; k < aOut.size(); ++k) {
        const std::size_t start = 2 * k;
        aOut[k] = start < sIn.size() ? pairValue(sIn.substr(start, 2)) : 0;
    }
}

std::vector<std::uint8_t> str2byte(std::string_view sIn, std::size_t lenByte) {
    std::vector<std::uint8_t> out(lenByte);
    str2byte(sIn, out);
    return out;
}

std::uint8_t typedByteValue(std::string_view text) {
    return pairValue(text);
}

} // namespace palisade
