#include "files/text_encoding.h"

#include <gtest/gtest.h>
#include <string>

namespace palisade {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string text; // UTF-8 for UTF-16 files
    bool ok = true;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class TextDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(TextDecoding, FindsTheEncodingByTheMarkAndKeepsEveryCharacter) {
    const auto& c = GetParam();
    const auto decoded = decodeText(c.bytes);
    EXPECT_EQ(decoded.ok(), c.ok) << decoded.error;
    if (!c.ok) {
        return;
    }
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.text, c.text);
    // Saving the text again gives back the very bytes it came from.
    EXPECT_EQ(encodeText(decoded.text, decoded.encoding), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextDecoding,
    testing::Values(
        DecodeCase{"plain_bytes", "[S]\r\nA=\xE9\r\n", TextEncoding::Bytes, "[S]\r\nA=\xE9\r\n"},
        DecodeCase{"utf8_mark_stays_in_the_text", "\xEF\xBB\xBF[S]", TextEncoding::Bytes, "\xEF\xBB\xBF[S]"},
        DecodeCase{"empty", "", TextEncoding::Bytes, ""},
        DecodeCase{"utf16_little_endian", std::string("\xFF\xFE[\0S\0]\0", 8),
                   TextEncoding::Utf16LittleEndian, "[S]"},
        DecodeCase{"utf16_big_endian", std::string("\xFE\xFF\0[\0S\0]", 8), TextEncoding::Utf16BigEndian,
                   "[S]"},
        DecodeCase{"utf16_mark_only", "\xFE\xFF", TextEncoding::Utf16BigEndian, ""},
        DecodeCase{"utf16_two_and_three_byte_characters", std::string("\xFF\xFE\xE9\x00\xAC\x20", 6),
                   TextEncoding::Utf16LittleEndian, "\xC3\xA9\xE2\x82\xAC"},
        DecodeCase{"utf16_surrogate_pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
                   TextEncoding::Utf16LittleEndian, "\xF0\x9F\x98\x80"},
        // A lone surrogate is no character, but it must survive a save of the file it stands in.
        DecodeCase{"utf16_lone_surrogates", std::string("\xFE\xFF\xDC\x00\xD8\x00", 6),
                   TextEncoding::Utf16BigEndian, "\xED\xB0\x80\xED\xA0\x80"},
        DecodeCase{"utf16_odd_byte_count", std::string("\xFF\xFE[\0S", 5), TextEncoding::Utf16LittleEndian,
                   "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextEncoding, BytesThatAreNoUtf8StandForTheirLatin1Character) {
    // A cell text from an 8-bit file ("\xE9", e acute) saved into a UTF-16 file.
    EXPECT_EQ(encodeText("A=\xE9\r\n", TextEncoding::Utf16LittleEndian), std::string("\xFF\xFE"
                                                                                     "A\0=\0\xE9\0\r\0\n\0",
                                                                                     12));
    EXPECT_EQ(encodeText("\xC3", TextEncoding::Utf16BigEndian), std::string("\xFE\xFF\0\xC3", 4));
    // An over-long form is no UTF-8 either.
    EXPECT_EQ(encodeText("\xC0\xAF", TextEncoding::Utf16LittleEndian),
              std::string("\xFF\xFE\xC0\0\xAF\0", 6));
    EXPECT_EQ(encodeText("\xE9\xFF", TextEncoding::Bytes), "\xE9\xFF");
}

} // namespace
} // namespace palisade
