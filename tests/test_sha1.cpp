#include "auth/hex_text.h"
#include "auth/message_digest.h"
#include "auth/sha1.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Vector {
    const char* name;
    std::string input;
    const char* digest;
};

// The three messages FIPS 180-1 publishes with their digests.
TEST(Sha1, PublishedVectors) {
    const std::vector<Vector> vectors = {
        {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"million a", std::string(1'000'000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(SHA1_BytesHexHash(bytesOf(v.input)), v.digest) << v.name;
        EXPECT_EQ(hexText(sha1(bytesOf(v.input))), v.digest) << v.name;
    }
}

// Key 00 11 .. FF and message 01 02 .. 14; the expected texts were computed outside the project.
constexpr char kKeyText[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kMessageText[] = "0102030405060708090A0B0C0D0E0F1011121314";
constexpr char kHmac[] = "CD5F68FAA68BF80790D6B3FA0CA3074913FE4B2E";
// What RFC 2104 HMAC-SHA1 would give for the same inputs; the chip does not use it.
constexpr char kRfc2104[] = "6D93BE897830CAA1C06E0B7592C4F2E7734E9B52";

TEST(Sha1Hmac, IsShaOfKeyAndShaOfKeyAndMessage) {
    const auto key = str2byteArray<16>(kKeyText);
    const auto message = str2byteArray<20>(kMessageText);

    std::vector<std::uint8_t> inner(key.begin(), key.end());
    inner.insert(inner.end(), message.begin(), message.end());
    const Sha1Digest h1 = sha1(inner);
    std::vector<std::uint8_t> outer(key.begin(), key.end());
    outer.insert(outer.end(), h1.begin(), h1.end());
    const Sha1Digest byHand = sha1(outer);

    const Sha1Digest hmac = sha1Hmac(key, message);
    EXPECT_EQ(hmac, byHand);
    EXPECT_EQ(hexText(hmac), kHmac);
    EXPECT_NE(hexText(hmac), kRfc2104);
}

// The calculator's three buttons work on the texts as typed.
TEST(Sha1Hmac, CalculatorTexts) {
    EXPECT_EQ(messageSha1Text(kMessageText), "05670B9C09F7940648FBE79ACCB0051872B2BBEA");
    EXPECT_EQ(keyMessageSha1Text(kKeyText, kMessageText), "0F0E48A474D399312493284E397DF88A39181B1B");
    EXPECT_EQ(sha1HmacText(kKeyText, kMessageText), kHmac);

    // Parsing ignores case.
    EXPECT_EQ(sha1HmacText("00112233445566778899aabbccddeeff", kMessageText), kHmac);
    // An empty message is 20 zero bytes.
    EXPECT_EQ(messageSha1Text(""), "6768033E216468247BD031A0A2D9876D79818F8F");
    // Only the first 40 characters of a message count, and only 72 of key and message joined.
    EXPECT_EQ(messageSha1Text(std::string(kMessageText) + "77"), messageSha1Text(kMessageText));
    EXPECT_EQ(sha1HmacText(kKeyText, std::string(kMessageText) + "FFFF"), kHmac);
    // A short key moves the message bytes.
    EXPECT_NE(sha1HmacText("0011", kMessageText), sha1HmacText("0011", std::string("00") + kMessageText));
    EXPECT_EQ(keyMessageSha1Text("0011", kMessageText),
              keyMessageSha1Text(std::string("0011") + kMessageText, ""));
}

} // namespace
} // namespace palisade
