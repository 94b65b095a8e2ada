/*
 * Checks the two hex digit helpers: hexDigitValue maps one character to 0–15 in either case or -1,
 * and leadingHexValue reads at most a given number of digits from the start of a text and stops at
 * the first non-digit, giving 0 when there are none.
 */
#include "device/hex_digits.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

TEST(HexDigits, DigitValuesInEitherCase) {
    const std::string digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hexDigitValue(digits[i]), static_cast<int>(i));
        // toupper is applied only to the listed digit characters, all plain ASCII, so their values
        // are valid for it.
        EXPECT_EQ(hexDigitValue(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i));
    }
    // Characters outside the hex range, including DEL and a byte above 0x7F, must all map to -1.
    // The value is streamed as an int so that unprintable characters show in a failure.
    for (char c : std::string("gG -+x\x7f\xff")) {
        EXPECT_EQ(hexDigitValue(c), -1) << static_cast<int>(c);
    }
}

TEST(HexDigits, LeadingValueStopsAtTheFirstNonDigit) {
    struct Case {
        std::string text;
        std::size_t maxDigits;
        int value;
    };
    // Worked cases: "FFF" with a limit of 2 stops at 0xFF, "1G" reads just 1, and a leading blank
    // or letter yields 0, as does the empty text.
    const std::vector<Case> cases = {{"3c", 2, 0x3C}, {"5", 2, 5},      {"G1", 2, 0},     {"", 2, 0},
                                     {"1G", 2, 1},    {"FFF", 2, 0xFF}, {"0FF", 3, 0xFF}, {" 1", 2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(leadingHexValue(c.text, c.maxDigits), c.value) << c.text;
    }
}

} // namespace
} // namespace palisade
