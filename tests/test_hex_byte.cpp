/*
 * Checks that ValidateHexByte takes one to three hex digits in either case whose value fits in a
 * byte, returning that value, and returns nullopt for everything else. Three digits pass only with
 * a leading zero, and signs, blanks, prefixes, four digits and stray characters are all refused.
 */
#include "memory/hex_byte.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

// Three digits are accepted only when the value stays at most 0xFF, as in "0FF" and "00a"; case
// does not matter.
TEST(ValidateHexByte, AcceptsOneToThreeHexDigitsUpToFF) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 0},     {"a", 0x0A},  {"A", 0x0A},   {"0a", 0x0A}, {"3c", 0x3C}, {"7F", 0x7F},
        {"fF", 0xFF}, {"FF", 0xFF}, {"0FF", 0xFF}, {"000", 0},   {"00a", 0x0A}};
    // The text is streamed with each failure so the failing case is named.
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ValidateHexByte(text), value) << '"' << text << '"';
    }
}

// "0001" is refused although its value fits, so the digit count is checked as well as the value.
// Signs, surrounding or inner blanks, tabs, newlines, an "0x" prefix, a non-ASCII letter and an
// embedded NUL are all refused.
TEST(ValidateHexByte, RejectsEverythingElse) {
    const std::vector<std::string> cases = {"",
                                            "100",
                                            "1FF",
                                            "FFF",
                                            "-1",
                                            "+1",
                                            "1 2",
                                            " 1",
                                            "1 ",
                                            "G",
                                            "0x1",
                                            "x1",
                                            "0FFF",
                                            "0001",
                                            "1.",
                                            "é",
                                            "\t1",
                                            "1\n",
                                            std::string("1\0", 2)};
    // The string with the NUL is built with an explicit length of 2, because a plain literal would
    // end at the NUL and test "1" instead.
    for (const auto& text : cases) {
        EXPECT_EQ(ValidateHexByte(text), std::nullopt) << '"' << text << '"';
    }
}

} // namespace
} // namespace palisade
