#include "auth/hex_text.h"

#include <algorithm>

namespace palisade {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

namespace {

std::uint8_t pairValue(std::string_view pair) {
    int value = 0;
    for (const char c : pair.substr(0, 2)) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            break;
        }
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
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

std::uint8_t messageBoxValue(std::string_view text) {
    return pairValue(text);
}

} // namespace palisade
