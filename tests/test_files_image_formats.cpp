// The EPROM image formats both front ends read and write: which format a file is taken for (its
// name, its content, the format asked for), the Intel HEX records and the listing rows, gaps, and
// the way back from an image to each format.

#include "files/image_formats.h"
#include "files/image_listing.h"
#include "files/intel_hex.h"
#include "test_files_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace palisade {
namespace {

using testing_support::TempFolder;

// Fills every address with (a * 37 + 11) & 0xFF, so address 0 holds 0x0B, 1 holds 0x30 and 7 holds
// 0x0E; because 37 is odd, no two of the 192 addresses share a byte, and a byte read into the
// wrong address cannot go unnoticed.
EpromImage patternBytes() {
    EpromImage bytes{};
    for (int a = 0; a < kEpromSize; ++a) {
        bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>((a * 37 + 11) & 0xFF);
    }
    return bytes;
}

// Masks to the low byte before printing, so any int gives exactly two upper-case digits: the
// checksum 0x100 - 0 prints as 00, and record() can pass a whole 16-bit address to get only its
// low byte.
std::string hex2(int value) {
    // Two digits and the terminating zero fit in four chars.
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Built here without the code under test.
std::string listingOf(const EpromImage& bytes) {
    // Writes the form the listing writer must produce exactly (see the check near the end): twelve
    // rows of sixteen bytes, each row led by its address in two digits and a colon, so row 11
    // starts "B0:", then one space before each byte and a bare "\n" at the end.
    std::string text;
    for (int row = 0; row < 12; ++row) {
        text += hex2(row * 16) + ":";
        for (int i = 0; i < 16; ++i) {
            text += " " + hex2(bytes[static_cast<std::size_t>(row * 16 + i)]);
        }
        text += "\n";
    }
    return text;
}

// Lines end in CRLF; a [Device] section comes before [EPROM Data], which holds one entry per
// address with the key in upper-case hex without padding ("0", "A", "BF") and the value in two
// digits.
std::string dataFileOf(const EpromImage& bytes) {
    std::string text = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n";
    for (int a = 0; a < kEpromSize; ++a) {
        // Room for up to seven hex digits and the terminator, more than any address here needs.
        char key[8];
        std::snprintf(key, sizeof key, "%X", a);
        text += std::string(key) + "=" + hex2(bytes[static_cast<std::size_t>(a)]) + "\r\n";
    }
    return text;
}

// One Intel HEX record with its checksum worked out here.
std::string record(int type, int address, const std::vector<int>& data) {
    // The checksum covers the count, both address bytes, the type and the data, and is the two's
    // complement of the low byte of that sum. With type 1, address 0 and no data the sum is 1 and
    // the checksum 0x100 - 1 = 0xFF, which gives exactly kEof.
    int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string text =
        ":" + hex2(static_cast<int>(data.size())) + hex2(address >> 8) + hex2(address) + hex2(type);
    for (const int b : data) {
        text += hex2(b);
        sum += b;
    }
    return text + hex2(0x100 - (sum & 0xFF)) + "\n";
}

// Writes one type-00 record of sixteen bytes for each row from 0x00 to 0xB0, then the end-of-file
// record; no extended-address record is needed because every address fits in 16 bits.
std::string intelHexOf(const EpromImage& bytes) {
    std::string text;
    for (int row = 0; row < 192; row += 16) {
        text += record(0, row, std::vector<int>(bytes.begin() + row, bytes.begin() + row + 16));
    }
    return text + ":00000001FF\n";
}

// The same text record(1, 0, {}) builds; kept as a literal so the cases below do not rest on
// record() for it.
const std::string kEof = ":00000001FF\n";

// Built from the iterators, so zero bytes stay in the string and its length is always the full
// image.
std::string binaryOf(const EpromImage& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// 192 bytes of plain text: release notes that happen to have an image's size.
std::string releaseNotes() {
    // Padding with dots to 191 and adding a newline makes exactly 192 printable bytes: the size of
    // raw binary, but text, and with no row address, record or section, so it matches none of the
    // text formats either.
    std::string text = "Release notes\n\nThis release fixes the start-up of the window.\n";
    text.resize(191, '.');
    return text + "\n";
}

// ---- which format a file is taken for ----

const auto kData = ImageFormat::DataFile;
// Short names keep the case tables below on one line each.
const auto kListing = ImageFormat::Listing;
const auto kIntelHex = ImageFormat::IntelHex;
const auto kBinary = ImageFormat::Binary;
// Left empty: passed as the format asked for, it means none was asked, so the name and the content
// decide.
const std::optional<ImageFormat> kByName;

// One detection case; `file` is only the name handed to parseImage, and nothing is written to
// disk.
struct DetectionCase {
    const char* name;
    const char* file;
    std::string content;
    std::optional<ImageFormat> asked;
    std::optional<ImageFormat> format; // taken as this format, or refused with `error`
    // Left empty for the cases that are taken.
    const char* error = "";
};

// Google Test prints a parameter through this; printing only the name keeps 192 bytes of binary
// content out of failure messages.
void PrintTo(const DetectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageFormatDetection : public testing::TestWithParam<DetectionCase> {};

// Gaps are refused here, so every case that is taken must give all 192 bytes, which the check of
// complete() below confirms.
TEST_P(ImageFormatDetection, FollowsTheFormatAskedForElseTheExtensionAndTheContentTogether) {
    const auto& c = GetParam();
    // The content, name and format asked for go in unchanged, so each case tests detection alone.
    const ImageLoad load = parseImage(c.content, c.file, c.asked, ImageGaps::Refuse);
    if (c.format) {
        ASSERT_TRUE(load.ok()) << load.error;
        EXPECT_EQ(load.format, *c.format);
        // Raw binary is the content itself; every other case holds the pattern.
        EXPECT_EQ(load.image.bytes, *c.format == kBinary ? [&] {
            EpromImage b{};
            std::copy(c.content.begin(), c.content.end(), b.begin());
            return b;
        }()
                                                         : patternBytes());
        EXPECT_TRUE(load.image.complete());
    } else {
        // Refused cases must match the message word for word, including the extension as the name
        // spells it.
        EXPECT_EQ(load.error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageFormatDetection,
    testing::Values(
        // The extension and the content agree.
        DetectionCase{"epr_data_file", "image.epr", dataFileOf(patternBytes()), kByName, kData},
        DetectionCase{"EPR_in_capitals", "IMAGE.EPR", dataFileOf(patternBytes()), kByName, kData},
        DetectionCase{"hex_listing", "image.hex", listingOf(patternBytes()), kByName, kListing},
        DetectionCase{"txt_listing", "image.txt", listingOf(patternBytes()), kByName, kListing},
        DetectionCase{"hex_intel_hex", "image.hex", intelHexOf(patternBytes()), kByName, kIntelHex},
        DetectionCase{"ihx_intel_hex", "image.ihx", intelHexOf(patternBytes()), kByName, kIntelHex},
        DetectionCase{"ihex_intel_hex", "image.IHEX", intelHexOf(patternBytes()), kByName, kIntelHex},
        DetectionCase{"bin_binary", "image.bin", binaryOf(patternBytes()), kByName, kBinary},
        DetectionCase{"bin_starting_like_a_listing", "image.bin", binaryOf([] {
                          // Starting the bytes with "00: " makes the file begin like listing row
                          // 00; the rest is binary, so the .bin name holds and it is taken as raw
                          // binary with these exact bytes.
                          auto b = patternBytes();
                          b[0] = '0', b[1] = '0', b[2] = ':', b[3] = ' ';
                          return b;
                      }()),
                      kByName, kBinary},
        // The content is not what the extension says.
        DetectionCase{"bin_holding_text", "notes.bin", releaseNotes(), kByName, std::nullopt,
                      "its extension .bin says raw binary, but it holds text in none of the formats"},
        DetectionCase{"bin_holding_a_listing", "image.bin", listingOf(patternBytes()), kByName, std::nullopt,
                      "its extension .bin says raw binary, but it holds a listing"},
        DetectionCase{"txt_of_192_bytes_of_text", "notes.txt", releaseNotes(), kByName, std::nullopt,
                      "its extension .txt says a listing, but it holds text in none of the formats"},
        DetectionCase{"epr_holding_a_listing", "image.epr", listingOf(patternBytes()), kByName, std::nullopt,
                      "its extension .epr says a data file, but it holds a listing"},
        DetectionCase{"epr_holding_binary", "image.epr", binaryOf(patternBytes()), kByName, std::nullopt,
                      "its extension .epr says a data file, but it holds binary data"},
        DetectionCase{"epr_empty", "image.epr", "", kByName, std::nullopt,
                      "its extension .epr says a data file, but it is empty"},
        DetectionCase{"ihx_holding_a_listing", "image.ihx", listingOf(patternBytes()), kByName, std::nullopt,
                      "its extension .ihx says Intel HEX, but it holds a listing"},
        DetectionCase{"txt_holding_intel_hex", "image.txt", intelHexOf(patternBytes()), kByName, std::nullopt,
                      "its extension .txt says a listing, but it holds Intel HEX records"},
        DetectionCase{"hex_holding_a_data_file", "image.hex", dataFileOf(patternBytes()), kByName,
                      std::nullopt,
                      "its extension .hex says a listing or Intel HEX, but it holds a data file"},
        DetectionCase{"hex_holding_binary", "image.hex", binaryOf(patternBytes()), kByName, std::nullopt,
                      "its extension .hex says a listing or Intel HEX, but it holds binary data"},
        // A name that says no format.
        DetectionCase{"unknown_extension", "image.dat", listingOf(patternBytes()), kByName, std::nullopt,
                      "its extension .dat names no image format (.epr: a data file; .hex or .txt: a listing; "
                      ".ihx, .ihex or .hex: Intel HEX; .bin: raw binary); or name the format: epr, hex, "
                      "ihex or bin"},
        DetectionCase{"no_extension", "image", binaryOf(patternBytes()), kByName, std::nullopt,
                      "its name has no extension to say its format (.epr: a data file; .hex or .txt: a "
                      "listing; .ihx, .ihex or .hex: Intel HEX; .bin: raw binary); or name the format: epr, "
                      "hex, ihex or bin"},
        // The format asked for is the one taken, whatever the name.
        DetectionCase{"asked_listing_unknown_extension", "image.dat", listingOf(patternBytes()), kListing,
                      kListing},
        DetectionCase{"asked_intel_hex_in_txt", "image.txt", intelHexOf(patternBytes()), kIntelHex,
                      kIntelHex},
        DetectionCase{"asked_binary_of_a_data_file_name", "image.epr", binaryOf(patternBytes()), kBinary,
                      kBinary},
        DetectionCase{"asked_data_file_holding_a_listing", "image.epr", listingOf(patternBytes()), kData,
                      std::nullopt, "it holds a listing, not a data file as asked"},
        DetectionCase{"asked_listing_holding_intel_hex", "image.hex", intelHexOf(patternBytes()), kListing,
                      std::nullopt, "it holds Intel HEX records, not a listing as asked"},
        DetectionCase{"asked_intel_hex_holding_binary", "image.bin", binaryOf(patternBytes()), kIntelHex,
                      std::nullopt, "it holds binary data, not Intel HEX as asked"},
        DetectionCase{"asked_binary_of_the_wrong_size", "image.bin", "short", kBinary, std::nullopt,
                      "raw binary is exactly 192 bytes, and the file has 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked for binary, only the size counts, so 192 letters in a file named .txt are taken byte for
// byte.
TEST(ImageFormatDetection, AskedForBinaryAnyFileOf192BytesIsTakenAsItStands) {
    const std::string text(192, 'A');
    const ImageLoad load = parseImage(text, "letters.txt", ImageFormat::Binary, ImageGaps::Refuse);
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.image.bytes[0], 'A');
    EXPECT_EQ(load.image.bytes[191], 'A');
    // Without being asked, the same file is no image.
    EXPECT_FALSE(parseImage(text, "letters.bin", std::nullopt, ImageGaps::Refuse).ok());
}

// A comment line before the sections must not stop the content from being recognized as a data
// file.
TEST(ImageFormatDetection, DataFilesInUtf16AndWithLeadingCommentsAreDataFiles) {
    const std::string text = "; kept by hand\r\n" + dataFileOf(patternBytes());
    // The UTF-16 little-endian form: the FF FE byte-order mark, then each character followed by a
    // zero byte, which is right here only because the text is plain ASCII.
    std::string utf16 = "\xFF\xFE";
    for (const char c : text) {
        utf16 += std::string{c, '\0'};
    }
    // Both encodings must decode to the same pattern image.
    for (const std::string& bytes : {text, utf16}) {
        const ImageLoad load = parseImage(bytes, "image.epr", std::nullopt, ImageGaps::Refuse);
        ASSERT_TRUE(load.ok()) << load.error;
        EXPECT_EQ(load.image.bytes, patternBytes());
    }
}

// ---- names ----

TEST(ImageFormatNames, NamesExtensionsAndTheChoiceOfADialog) {
    // Each format's name must map back to the same format; "intel" and the empty string are no
    // format's name.
    for (const ImageFormat format : kImageFormats) {
        EXPECT_EQ(imageFormatNamed(imageFormatName(format)), format);
    }
    EXPECT_EQ(imageFormatNamed("intel"), std::nullopt);
    EXPECT_EQ(imageFormatNamed(""), std::nullopt);

    // `picked` is the format chosen in a file dialog; the other fields are what each function must
    // answer for that name and choice.
    struct Case {
        const char* name;
        ImageFormat picked;
        std::optional<ImageFormat> toOpen; // none: the extension and the content decide
        ImageFormat toSave;
        std::optional<ImageFormat> newFile;
    };
    // A known extension overrides the choice: a.epr picked as binary still saves as a data file. A
    // .hex name keeps the choice only when it is Intel HEX, and otherwise saves as a listing; .txt
    // always means a listing. With an unknown extension or none, the choice decides both opening
    // and saving, and a new file has no format.
    const Case cases[] = {
        {"a.epr", kBinary, std::nullopt, kData, kData},
        {"a.EPR", kData, std::nullopt, kData, kData},
        {"a.hex", kData, std::nullopt, kListing, kListing},
        {"a.hex", kIntelHex, std::nullopt, kIntelHex, kListing},
        {"a.txt", kIntelHex, std::nullopt, kListing, kListing},
        {"a.ihx", kListing, std::nullopt, kIntelHex, kIntelHex},
        {"a.ihex", kData, std::nullopt, kIntelHex, kIntelHex},
        {"a.bin", kData, std::nullopt, kBinary, kBinary},
        {"a.dat", kBinary, kBinary, kBinary, std::nullopt},
        {"a.dat", kData, kData, kData, std::nullopt},
        {"a", kIntelHex, kIntelHex, kIntelHex, std::nullopt},
    };
    // The name is streamed into each check so a failure shows which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(imageFormatToOpen(c.name, c.picked), c.toOpen) << c.name;
        EXPECT_EQ(imageFormatToSave(c.name, c.picked), c.toSave) << c.name;
        EXPECT_EQ(imageFormatForNewFile(c.name), c.newFile) << c.name;
    }
}

// ---- Intel HEX ----

struct IntelHexCase {
    const char* name;
    std::string text;
    // Pairs of address and byte; addresses not listed must come back as not given.
    std::vector<std::pair<int, int>> bytes; // every address given, with its byte; or `error`
    const char* error = "";
};

void PrintTo(const IntelHexCase& c, std::ostream* os) {
    *os << c.name;
}

class IntelHexRecords : public testing::TestWithParam<IntelHexCase> {};

// An error case returns before the parse is looked at further, so its image is never checked.
TEST_P(IntelHexRecords, GiveTheirBytesOrAreRefusedWithTheLine) {
    const auto& c = GetParam();
    const ImageParse parse = parseIntelHex(c.text);
    if (*c.error != '\0') {
        EXPECT_EQ(parse.error, c.error);
        return;
    }
    ASSERT_TRUE(parse.ok()) << parse.error;
    // Starts from a default FileImage, so at addresses the case does not list, both the given bits
    // and the bytes must match a default image.
    FileImage expected;
    for (const auto& [address, byte] : c.bytes) {
        expected.bytes[static_cast<std::size_t>(address)] = static_cast<std::uint8_t>(byte);
        expected.given.set(static_cast<std::size_t>(address));
    }
    EXPECT_EQ(parse.image.given, expected.given);
    EXPECT_EQ(parse.image.bytes, expected.bytes);
}

// Worked numbers for the cases: the wrong checksum line sums 1 + 1 = 2, so it needs FE. A type-02
// record of 0x0008 sets the base 0x80 (times sixteen), putting data at 0x10 at 0x90; 0x000C sets
// the base 0xC0 and is refused at once, while 0x000B is refused only when its data reaches 0xB0 +
// 0x10 = 0xC0. Type 04 of 0x0001 sets 0x10000. Sixteen bytes from 0xB8 first run past the EPROM at
// 0xB8 + 8 = 0xC0.
INSTANTIATE_TEST_SUITE_P(
    Files, IntelHexRecords,
    testing::Values(
        IntelHexCase{"gaps_between_records",
                     record(0, 0x00, {1, 2}) + record(0, 0x40, {0xAB}) + kEof,
                     {{0x00, 1}, {0x01, 2}, {0x40, 0xAB}}},
        IntelHexCase{"last_address", record(0, 0xBF, {0x5A}) + kEof, {{0xBF, 0x5A}}},
        IntelHexCase{"lower_case_crlf_and_blank_lines",
                     "\r\n:0200100012ab31\r\n\r\n:00000001ff\r\n\r\n",
                     {{0x10, 0x12}, {0x11, 0xAB}}},
        IntelHexCase{"extended_segment_keeps_addresses_inside",
                     record(2, 0, {0x00, 0x08}) + record(0, 0x0010, {7}) + kEof,
                     {{0x90, 7}}},
        IntelHexCase{"extended_linear_zero", record(4, 0, {0, 0}) + record(0, 0x20, {9}) + kEof, {{0x20, 9}}},
        IntelHexCase{"start_addresses_are_ignored",
                     record(3, 0, {0x12, 0x34, 0x56, 0x78}) + record(5, 0, {0, 0, 1, 0}) + record(0, 0, {3}) +
                         kEof,
                     {{0x00, 3}}},
        IntelHexCase{"empty_data_record", record(0, 0x00, {}) + kEof, {}},
        // Refused, naming the line.
        IntelHexCase{"wrong_checksum",
                     ":0100000001FF\n" + kEof,
                     {},
                     "line 1 has the checksum FF, but its bytes need FE"},
        IntelHexCase{"count_above_the_data",
                     ":03000000010200\n" + kEof,
                     {},
                     "line 1 has a byte count of 3 but 2 bytes of data"},
        IntelHexCase{"count_below_the_data",
                     ":0000000001FF\n" + kEof,
                     {},
                     "line 1 has a byte count of 0 but 1 byte of data"},
        IntelHexCase{"odd_digits",
                     record(0, 0, {1}) + ":0100000001F\n" + kEof,
                     {},
                     "line 2 has an odd number of hex digits"},
        IntelHexCase{"not_a_record",
                     record(0, 0, {1}) + "00: FF\n" + kEof,
                     {},
                     "line 2 is not an Intel HEX record (it does not start with \":\")"},
        IntelHexCase{"not_hex", ":01000000G1FE\n" + kEof, {}, "line 1 holds \"G1\", which is not a hex byte"},
        IntelHexCase{"too_short", ":0000\n" + kEof, {}, "line 1 is too short for a record"},
        IntelHexCase{"data_past_the_eprom",
                     record(0, 0xB8, std::vector<int>(16, 0)) + kEof,
                     {},
                     "line 1 gives a byte for address 0xC0, past the EPROM's 0x00 to 0xBF"},
        IntelHexCase{"data_at_0x100",
                     record(0, 0x100, {1}) + kEof,
                     {},
                     "line 1 gives a byte for address 0x100, past the EPROM's 0x00 to 0xBF"},
        IntelHexCase{"segment_past_the_eprom",
                     record(2, 0, {0x00, 0x0C}) + kEof,
                     {},
                     "line 1 sets the base address 0xC0, past the EPROM's 0x00 to 0xBF"},
        IntelHexCase{"segment_pushing_data_past",
                     record(2, 0, {0x00, 0x0B}) + record(0, 0x10, {1}) + kEof,
                     {},
                     "line 2 gives a byte for address 0xC0, past the EPROM's 0x00 to 0xBF"},
        IntelHexCase{"linear_past_the_eprom",
                     record(4, 0, {0x00, 0x01}) + record(0, 0, {1}) + kEof,
                     {},
                     "line 1 sets the base address 0x10000, past the EPROM's 0x00 to 0xBF"},
        IntelHexCase{"extended_address_of_wrong_length",
                     record(4, 0, {0}) + kEof,
                     {},
                     "line 1 is a record of type 04, which holds 2 data bytes, not 1"},
        IntelHexCase{"start_address_of_wrong_length",
                     record(3, 0, {0, 0}) + kEof,
                     {},
                     "line 1 is a record of type 03, which holds 4 data bytes, not 2"},
        IntelHexCase{"unknown_record_type",
                     record(6, 0, {}) + kEof,
                     {},
                     "line 1 has the record type 06, which an EPROM image cannot use (00 to 05 are known)"},
        IntelHexCase{"address_given_twice",
                     record(0, 0x10, {1, 2}) + record(0, 0x11, {2}) + kEof,
                     {},
                     "line 2 gives address 0x11 again; line 1 gave it first"},
        IntelHexCase{"no_end_of_file",
                     record(0, 0, {1}),
                     {},
                     "the Intel HEX records end without an end-of-file record (:00000001FF); the file may be "
                     "cut short"},
        IntelHexCase{"record_after_end_of_file",
                     record(0, 0, {1}) + kEof + record(0, 1, {2}),
                     {},
                     "line 3 follows the end-of-file record of line 2"},
        IntelHexCase{"end_of_file_with_data",
                     record(1, 0, {0}),
                     {},
                     "line 1 is a record of type 01, which holds 0 data bytes, not 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte equals its address, so the first record's checksum is worked out as 0x10 for the count
// plus 0 + 1 + ... + 15 = 120, a sum of 0x88, giving 0x100 - 0x88 = 0x78.
TEST(IntelHexRecords, AreWrittenSixteenBytesARecordWithinEachRowThenTheEndOfFile) {
    EpromImage bytes{};
    for (int a = 0; a < 192; ++a) {
        bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
    }
    // A full image must be written exactly as intelHexOf builds it: one record per row, then the
    // end-of-file record.
    const std::string full = intelHexText(FileImage::full(bytes));
    EXPECT_TRUE(full.starts_with(":10000000000102030405060708090A0B0C0D0E0F78\n")) << full;
    EXPECT_EQ(full, intelHexOf(bytes));

    // Addresses 0x0E to 0x11 run on without a gap but cross the row boundary at 0x10, so the
    // writer must split them into two records; 0x80 stands alone, and the gaps get no records at
    // all.
    FileImage sparse;
    for (int a : {0x0E, 0x0F, 0x10, 0x11, 0x80}) {
        sparse.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
        sparse.given.set(static_cast<std::size_t>(a));
    }
    EXPECT_EQ(intelHexText(sparse),
              record(0, 0x0E, {0x0E, 0x0F}) + record(0, 0x10, {0x10, 0x11}) + record(0, 0x80, {0x80}) + kEof);
}

// ---- listings ----

struct ListingCase {
    const char* name;
    std::string text;
    // Empty: the case must parse to the pattern image.
    const char* error; // empty: the pattern image
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class Listings : public testing::TestWithParam<ListingCase> {};

TEST_P(Listings, TakeEveryRowOnceAndSkipComments) {
    const auto& c = GetParam();
    const ImageParse parse = parseListing(c.text);
    // The error is compared in every case, so a listing that is taken must also leave the error
    // empty.
    EXPECT_EQ(parse.error, c.error);
    if (*c.error == '\0') {
        EXPECT_EQ(parse.image.bytes, patternBytes());
        EXPECT_TRUE(parse.image.complete());
    }
}

// The pattern listing with line `index` (from 0) replaced by `line`, or with lines put in before it.
std::string listingWith(std::size_t index, const std::string& line, bool insert = false) {
    std::vector<std::string> lines;
    const std::string text = listingOf(patternBytes());
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    // Inserting puts `line` before the line at `index`; index 12 is one past the last row, so the
    // line goes at the end.
    if (insert) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), line);
    } else {
        // Replacing a row with "\n" leaves a blank line, so that row is simply missing.
        lines[index] = line;
    }
    std::string out;
    for (const auto& l : lines) {
        out += l;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Listings,
    testing::Values(
        ListingCase{"as_read_writes_it", listingOf(patternBytes()), ""},
        ListingCase{"comments_and_blank_lines",
                    "# image for lot 7\n; checked\n\n" + listingWith(4, "  # a note\n", true), ""},
        ListingCase{"crlf_and_lower_case",
                    [] {
                        // Lower-casing turns the hex digits A to F into a to f, and every "\n"
                        // becomes CRLF.
                        std::string text = listingOf(patternBytes());
                        std::string out;
                        for (const char c : text) {
                            out += c == '\n' ? std::string("\r\n")
                                             : std::string(1, static_cast<char>(std::tolower(c)));
                        }
                        return out;
                    }(),
                    ""},
        ListingCase{"rows_in_any_order",
                    [] {
                        const std::string text = listingOf(patternBytes());
                        // Only row addresses carry a colon, so "60:" is found at the start of row
                        // 60 and nowhere else; the rows from 60: onward are moved in front of
                        // those before it.
                        const auto cut = text.find("60:");
                        return text.substr(cut) + text.substr(0, cut);
                    }(),
                    ""},
        ListingCase{"row_given_twice",
                    listingWith(7, "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", true),
                    "row 20: is given twice, on lines 3 and 8"},
        ListingCase{"row_missing", listingWith(4, "\n"), "the listing has no row 40:"},
        ListingCase{"row_past_the_eprom",
                    listingWith(12, "C0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", true),
                    "line 13 does not start with a row address 00: to B0:"},
        ListingCase{"row_not_on_16", listingWith(1, "11: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
                    "line 2 does not start with a row address 00: to B0:"},
        ListingCase{"fifteen_bytes", listingWith(2, "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
                    "line 3 must hold 16 bytes of two hex digits"},
        ListingCase{"seventeen_bytes",
                    listingWith(2, "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
                    "line 3 must hold 16 bytes of two hex digits"},
        ListingCase{"three_digit_byte",
                    listingWith(2, "20: 0FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
                    "line 3 must hold 16 bytes of two hex digits"},
        ListingCase{"comment_after_a_row",
                    listingWith(2, "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ; x\n"),
                    "line 3 must hold 16 bytes of two hex digits"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- gaps ----

TEST(ImageGapsPolicy, GapsAreKeptOnlyWhereTheCommandTakesThem) {
    // One record of 128 bytes, a count of 0x80, gives addresses 0x00 to 0x7F and leaves 0x80 to
    // 0xBF as a gap.
    const std::string sparse = record(0, 0x00, std::vector<int>(128, 0x11)) + kEof;
    const ImageLoad kept = parseImage(sparse, "image.ihx", std::nullopt, ImageGaps::Keep);
    ASSERT_TRUE(kept.ok()) << kept.error;
    EXPECT_EQ(kept.image.given.count(), 128u);
    EXPECT_FALSE(kept.image.given.test(0x80));

    // With Refuse the missing run is named as one range.
    EXPECT_EQ(parseImage(sparse, "image.ihx", std::nullopt, ImageGaps::Refuse).error,
              "it gives no byte for addresses 0x80 to 0xBF, and every byte is needed here");
    // A file that gives no byte at all is refused under both policies.
    for (const auto gaps : {ImageGaps::Keep, ImageGaps::Refuse}) {
        EXPECT_EQ(parseImage(kEof, "image.ihx", std::nullopt, gaps).error, "it gives no byte at all");
    }
}

TEST(ImageGapsPolicy, ADataFileGivesTheBytesItsEntriesHoldAsTheWriteCommandReadsThem) {
    // The entries show how values are read: "7" is one digit for 07, " 0ff " has spaces and a
    // leading zero for FF, "2=" is empty and gives no byte, and "a5 ; note" is lower case with a
    // comment after it. No [Device] section is needed.
    const std::string file = "[EPROM Data]\r\n0=7\r\n1= 0ff \r\n2=\r\nBF=a5 ; note\r\n";
    const ImageLoad load = parseImage(file, "image.epr", std::nullopt, ImageGaps::Keep);
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.image.given.count(), 3u);
    EXPECT_EQ(load.image.bytes[0x00], 0x07);
    EXPECT_EQ(load.image.bytes[0x01], 0xFF);
    EXPECT_FALSE(load.image.given.test(0x02));
    EXPECT_EQ(load.image.bytes[0xBF], 0xA5);
    // Address 0x02 is empty and 0x03 to 0xBE have no entry, so together they are reported as the
    // single range 0x02 to 0xBE.
    EXPECT_EQ(parseImage(file, "image.epr", std::nullopt, ImageGaps::Refuse).error,
              "it gives no byte for addresses 0x02 to 0xBE, and every byte is needed here");

    EXPECT_EQ(
        parseImage("[EPROM Data]\r\n0=01\r\n1=zz\r\n", "image.epr", std::nullopt, ImageGaps::Keep).error,
        "the data file holds \"zz\" for address 0x01, which is not a hex byte");
}

// ---- writing and reading back ----

class ImageRoundTrips : public TempFolder {};

TEST_F(ImageRoundTrips, EveryFormatGivesBackTheImageItWasWrittenWith) {
    // The sparse image lacks 0x30 to 0x47 and 0xBF, leaving 192 - 24 - 1 = 167 bytes given.
    FileImage sparse = FileImage::full(patternBytes());
    for (int a = 0x30; a < 0x48; ++a) {
        sparse.given.reset(static_cast<std::size_t>(a));
    }
    sparse.given.reset(0xBF);
    for (const ImageFormat format : kImageFormats) {
        for (const FileImage& image : {FileImage::full(patternBytes()), sparse}) {
            // Only data files and Intel HEX can leave addresses out; listings and raw binary must
            // hold all 192 bytes.
            const bool keepsGaps = format == kData || format == kIntelHex;
            // The given count (192 or 167) and the format's first extension make each file name
            // different.
            const std::string name = "image-" + std::string(imageFormatName(format)) +
                                     std::to_string(image.given.count()) +
                                     std::string(imageFormatExtensions(format).front());
            const ImageText text = imageFileText(image, format);
            const FileStatus saved = saveImageFile(path(name), image, format);
            if (!image.complete() && !keepsGaps) {
                // The expected message names only the first missing run, 0x30 to 0x47, although
                // 0xBF is missing too.
                EXPECT_EQ(text.error,
                          std::string(imageFormatTitle(format)) +
                              " holds all 192 bytes, and the image has none for addresses 0x30 to 0x47");
                EXPECT_EQ(saved.error, text.error);
                // A refused save must leave no file behind.
                EXPECT_FALSE(std::filesystem::exists(path(name)));
                continue;
            }
            ASSERT_TRUE(text.ok()) << text.error;
            ASSERT_TRUE(saved.ok()) << saved.error;
            // The file on disk must hold exactly the text built in memory.
            EXPECT_EQ(readBytes(path(name)), text.bytes) << name;
            // Loaded with no format asked for, so the first extension of each format together with
            // the written content must lead detection back to that same format.
            const ImageLoad load = loadImageFile(path(name), std::nullopt, ImageGaps::Keep);
            ASSERT_TRUE(load.ok()) << name << ": " << load.error;
            EXPECT_EQ(load.format, format);
            EXPECT_EQ(load.image.given, image.given) << name;
            // Only given addresses are compared, since a file that leaves an address out says
            // nothing of its byte.
            for (int a = 0; a < kEpromSize; ++a) {
                if (image.given.test(static_cast<std::size_t>(a))) {
                    EXPECT_EQ(load.image.bytes[static_cast<std::size_t>(a)],
                              image.bytes[static_cast<std::size_t>(a)]);
                }
            }
        }
    }
    // Each full form is exactly the one built here.
    const auto full = FileImage::full(patternBytes());
    EXPECT_EQ(imageFileText(full, kData).bytes, dataFileOf(patternBytes()));
    EXPECT_EQ(imageFileText(full, kListing).bytes, listingOf(patternBytes()));
    EXPECT_EQ(imageFileText(full, kIntelHex).bytes, intelHexOf(patternBytes()));
    EXPECT_EQ(imageFileText(full, kBinary).bytes, binaryOf(patternBytes()));
}

// Cells 0x80 to 0xBF are left empty, so they become a gap in the image.
TEST_F(ImageRoundTrips, GridCellsGoToEachFormatAndComeBackAsADataFileWouldGiveThem) {
    EpromTexts cells;
    for (int a = 0; a < kEpromSize; ++a) {
        cells[static_cast<std::size_t>(a)] = hex2(patternBytes()[static_cast<std::size_t>(a)]);
    }
    // Going through Intel HEX, each cell comes back as its byte in two upper-case digits, so "7"
    // returns as "07" and "0a" as "0A".
    cells[0x05] = "7"; // one digit: the byte 07, as the Write command takes it
    cells[0x06] = "0a";
    for (int a = 0x80; a < kEpromSize; ++a) {
        cells[static_cast<std::size_t>(a)].clear();
    }
    EpromTexts expected = cells;
    expected[0x05] = "07";
    expected[0x06] = "0A";

    ASSERT_TRUE(saveEpromTexts(path("grid.ihx"), cells, kIntelHex).ok());
    const EpromLoad load = loadEpromTexts(path("grid.ihx"), std::nullopt);
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.texts, expected);

    // A data file keeps the texts as they stand.
    ASSERT_TRUE(saveEpromTexts(path("grid.epr"), cells, kData).ok());
    // A data file gives back the cells exactly as they were typed, even "7" and "0a".
    EXPECT_EQ(loadEpromTexts(path("grid.epr"), std::nullopt).texts, cells);

    // Raw binary cannot hold the empty cells, so it is refused.
    EXPECT_EQ(saveEpromTexts(path("grid.bin"), cells, kBinary).error,
              "raw binary holds all 192 bytes, and the image has none for addresses 0x80 to 0xBF");
    // A cell that is not a hex byte makes the save fail and names its address.
    cells[0x81] = "zz";
    EXPECT_EQ(saveEpromTexts(path("grid.hex"), cells, kIntelHex).error,
              "the cell of address 0x81 holds \"zz\", which is not a hex byte");
    // Only the two saves that succeeded left files; the refused binary and Intel HEX saves wrote
    // nothing.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"grid.epr", "grid.ihx"}));
}

} // namespace
} // namespace palisade
