#include "memory/hex_byte.h"

namespace palisade {

namespace {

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

} // namespace

std::int16_t ValidateHexByte(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return kInvalidHexByte;
    }
    int value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return kInvalidHexByte;
        }
        value = value * 16 + digit;
    }
    if (value > 0xFF) {
        return kInvalidHexByte;
    }
    return static_cast<std::int16_t>(value);
}

} // namespace palisade
