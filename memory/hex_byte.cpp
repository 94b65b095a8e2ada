#include "memory/hex_byte.h"

#include "device/hex_digits.h"

namespace palisade {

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
