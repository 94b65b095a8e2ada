#include "device/hex_digits.h"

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

int leadingHexValue(std::string_view text, std::size_t maxDigits) {
    int value = 0;
    for (const char c : text.substr(0, maxDigits)) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::string HexByteText(int value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    unsigned v = static_cast<unsigned>(value) & 0xFFFFu;
    do {
        text.insert(text.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    if (text.size() == 1) {
        text.insert(text.begin(), '0');
    }
    return text;
}

std::string hexText(std::span<const std::uint8_t> bytes, std::string_view separator, std::size_t group) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0 && group != 0 && i % group == 0) {
            text += separator;
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace palisade
