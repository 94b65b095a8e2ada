#include "device/crc8.h"
#include "device/hex_digits.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

struct CrcCase {
    std::vector<std::uint8_t> bytes;
    int expected;
};

class Crc8Frames : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc8Frames, FoldsBytesInBusOrderFromZero) {
    int crc = 0;
    for (auto b : GetParam().bytes) {
        crc = Crc8(b, crc);
    }
    EXPECT_EQ(crc, GetParam().expected);
    EXPECT_EQ(crc8Of(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    KnownValues, Crc8Frames,
    testing::Values(CrcCase{{0x01}, 0x5E}, CrcCase{{0x80}, 0x8C},
                    CrcCase{{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1}, // published check value
                    CrcCase{{0xC3, 0x00, 0x00}, 0xB7}, CrcCase{{0x88, 0x00, 0x00}, 0x47},
                    CrcCase{{0xDD, 0x00, 0x00}, 0x09}, CrcCase{{0xAA, 0x00, 0x00}, 0x9C},
                    CrcCase{{0x0F, 0x00, 0x00}, 0x5F}, CrcCase{{0x0F, 0x08, 0x00}, 0x29},
                    CrcCase{{0x55, 0x07, 0x00, 0x00}, 0x23}, CrcCase{{0x55, 0x00, 0x00, 0xFE}, 0x32},
                    CrcCase{{0x55, 0x00, 0x00, 0xDF}, 0x4F},
                    CrcCase{{0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0xFB},
                    CrcCase{std::vector<std::uint8_t>(8, 0xFF), 0xC9},
                    CrcCase{std::vector<std::uint8_t>(32, 0xFF), 0xCA},
                    CrcCase{std::vector<std::uint8_t>(32, 0x00), 0x00}));

TEST(Crc8, MatchesTheBitByBitRuleForEveryByteAndRegister) {
    for (int crc = 0; crc < 256; ++crc) {
        for (int data = 0; data < 256; ++data) {
            int expected = crc;
            int d = data;
            for (int i = 0; i < 8; ++i) {
                const int feedback = (d ^ expected) & 1;
                if (feedback) {
                    expected ^= 0x18;
                }
                expected = (expected >> 1) | (feedback << 7);
                d >>= 1;
            }
            ASSERT_EQ(Crc8(data, crc), expected) << "data " << data << " crc " << crc;
        }
    }
}

TEST(Crc8, ABlockFoldedWithItsOwnCrcGivesZero) {
    const std::vector<std::vector<std::uint8_t>> blocks = {
        {0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xC3, 0x20, 0x00},
        {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11},
        std::vector<std::uint8_t>(32, 0xA5),
    };
    for (const auto& block : blocks) {
        const int crc = crc8Of(block);
        EXPECT_EQ(Crc8(crc, crc8Of(block)), 0);
    }
}

TEST(Crc8, PresetRegisterGivesTheIdRomEcho) {
    // The CRC byte of ID FB at ID ROM address 7 is echoed with the register preset to the address.
    EXPECT_EQ(Crc8(0xFB, 7), 0xD7);
}

TEST(HexByteText, TwoUpperCaseDigitsAtLeast) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "00"}, {0x0A, "0A"}, {0xFF, "FF"}, {0x5E, "5E"}, {7, "07"}, {0x100, "100"}, {999, "3E7"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(HexByteText(value), text) << value;
    }
}

} // namespace
} // namespace palisade
