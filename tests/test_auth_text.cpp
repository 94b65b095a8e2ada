#include "auth/auth_messages.h"
#include "auth/hex_text.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "auth/random_message.h"
#include "auth/sha1.h"
#include "device/crc8.h"
#include "device/hex_digits.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace palisade {
namespace {

struct Str2ByteCase {
    std::string text;
    std::vector<std::uint8_t> bytes; // its size is n
};

TEST(Str2Byte, PairsFromTheStartOfTheText) {
    const std::vector<Str2ByteCase> cases = {
        {"0A1b", {0x0A, 0x1B, 0x00}},   // lower case parses, missing pairs are 0
        {"ABC", {0xAB, 0x0C}},          // a trailing single character gives its own value
        {"", {0x00, 0x00}},             // nothing gives zeros
        {"FF00ff", {0xFF, 0x00}},       // characters after 2n are ignored
        {"G1", {0x00}},                 // a pair that starts with a non-digit gives 0
        {"1G", {0x01}},                 // a single leading digit gives its value
        {" 1", {0x00}},                 // a blank is not a digit
        {"12zz34", {0x12, 0x00, 0x34}}, // a bad pair does not move the ones after it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str2byte(c.text, c.bytes.size()), c.bytes) << '"' << c.text << '"';
    }
}

TEST(Str2Byte, MessageBoxValueReadsLeadingDigitsOfTwoCharacters) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0}, {"5", 0x05}, {"a7", 0xA7}, {"FF", 0xFF}, {"Z1", 0}, {"3Z", 0x03}, {"123", 0x12}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(typedByteValue(text), value) << '"' << text << '"';
    }
}

// The random message text carries address 0x13 first; its bytes reach the device by address.
TEST(KeyHalf, MessageTextIsReadFromAddress0x13Down) {
    const AddressedBytes message = messageFromRowText("0102030405060708090A0B0C0D0E0F1011121314");
    EXPECT_EQ(message[0x13], 0x01);
    EXPECT_EQ(message[0x00], 0x14);
    EXPECT_EQ(messageRowText(message), "0102030405060708090A0B0C0D0E0F1011121314");
}

TEST(KeyHalf, DetermineKeyPutsMessage2HalfFirst) {
    const std::string m1 = "00112233445566778899AABBCCDDEEFF00112233";
    const std::string m2 = "FFEEDDCCBBAA99887766554433221100FFEEDDCC";
    // Computed outside the project: the last 16 hex digits of SHA-1(m2), then of SHA-1(m1).
    EXPECT_EQ(DetermineKey(m1, m2), "948AEEDC77228920CA72A9C5D85B7843");
    EXPECT_EQ(DetermineKey("00112233445566778899aabbccddeeff00112233", m2),
              "948AEEDC77228920CA72A9C5D85B7843");

    // The text rule and the device's rule give the same half.
    const auto lower = keyHalf(messageFromRowText(m1));
    const auto upper = keyHalf(messageFromRowText(m2));
    EXPECT_EQ(hexText(upper) + hexText(lower), DetermineKey(m1, m2));
}

TEST(HostCheck, CellsHoldTheDigestFromAddress0x13Down) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const AddressedBytes message = messageFromRowText("0102030405060708090A0B0C0D0E0F1011121314");
    const std::string h2 = "CD5F68FAA68BF80790D6B3FA0CA3074913FE4B2E";
    std::array<std::string, 20> digest;
    for (std::size_t a = 0; a < 20; ++a) {
        digest[a] = h2.substr(2 * (19 - a), 2);
    }

    const HostCheck good = Authenticate(key, message, digest);
    EXPECT_TRUE(good.match);
    EXPECT_EQ(good.hostDigestTexts[19], "CD");
    EXPECT_EQ(good.hostDigestTexts[0], "2E");

    auto lowerCase = digest;
    ASSERT_EQ(digest[1], "4B");
    lowerCase[1] = "4b"; // typed in lower case: the comparison is of texts
    EXPECT_FALSE(Authenticate(key, message, lowerCase).match);

    std::string otherKey = key;
    otherKey[31] = 'E';
    EXPECT_FALSE(Authenticate(otherKey, message, digest).match);
}

TEST(HostCheck, HashesTheBytesThatWereWritten) {
    // A box holding "5" sends 0x05; the host must hash 0x05 too, not a text one character short.
    AddressedBytes message{};
    message[7] = typedByteValue("5");
    message[8] = typedByteValue(""); // an empty box sends 0x00
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const auto expected = sha1Hmac(str2byteArray<16>(key), [&] {
        std::array<std::uint8_t, 20> hashOrder{};
        for (std::size_t i = 0; i < 20; ++i) {
            hashOrder[i] = message[19 - i];
        }
        return hashOrder;
    }());
    std::array<std::string, 20> digest;
    for (std::size_t a = 0; a < 20; ++a) {
        digest[a] = HexByteText(expected[19 - a]);
    }
    EXPECT_TRUE(Authenticate(key, message, digest).match);
}

TEST(AuthMessages, TextsNameTheFailingAddress) {
    using S = Outcome;
    const std::vector<std::pair<MessageWriteOutcome, std::string>> cases = {
        {{S::Ok, 20, -1}, ""},
        {{S::DataCrcMismatch, 0, 0}, "Incorrect data may have been written to address 0x00."},
        {{S::EchoMismatch, 0, 0},
         "Address 0x00 did not write correctly. Writing to addresses after 0x00 has been canceled."},
        {{S::DataCrcMismatch, 0x0B, 0}, "Incorrect data may have been written to address 0x0B."},
        {{S::EchoMismatch, 0x13, 0},
         "Address 0x13 did not get written correctly. Programming at addresses "
         "after 0x13 has been canceled."},
    };
    for (const auto& [outcome, text] : cases) {
        EXPECT_EQ(messageFor(outcome), text);
    }
    EXPECT_EQ(messageFor(ControlReadOutcome{Outcome::CommandCrcMismatch, -1}),
              "CRC did not match for Read Control Command and Address.");
    EXPECT_EQ(messageFor(ControlReadOutcome{Outcome::DataCrcMismatch, 4}),
              "CRC did not match for read Control register CRC.");
    EXPECT_EQ(messageFor(ControlWriteOutcome{Outcome::DataCrcMismatch, 0xFF, -1}),
              "Incorrect data may have been programmed to Control.");
    EXPECT_EQ(messageFor(DigestReadOutcome{Outcome::CommandCrcMismatch, {}}),
              "CRC did not match for Read Digest Command and Address.");
    EXPECT_EQ(messageFor(DigestReadOutcome{Outcome::DataCrcMismatch, {}}),
              "CRC did not match for Read Digest data.");
}

TEST(RandomBytes, UniformBytesAsTwoDigitPairs) {
    RandomBytes random(12345);
    std::set<int> seen;
    for (int i = 0; i < 20'000; ++i) {
        const int b = random.nextByte();
        ASSERT_GE(b, 0);
        ASSERT_LE(b, 255);
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 256u); // both ends are reachable
    const std::string text = random.nextText(20);
    EXPECT_EQ(text.size(), 40u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The same seed repeats, another seed differs.
    EXPECT_EQ(RandomBytes(7).nextText(20), RandomBytes(7).nextText(20));
    EXPECT_NE(RandomBytes(7).nextText(20), RandomBytes(8).nextText(20));
}

} // namespace
} // namespace palisade
