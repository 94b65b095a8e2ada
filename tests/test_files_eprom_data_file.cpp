/*
 * Tests for reading and writing EPROM data files, plus the helpers epromKey and
 * epromImageComplete. The helpers build expected texts without using the code under test: a
 * patterned image, the from-scratch layout, UTF-16 encodings and runs of entry lines.
 * Parameterized load and save suites put raw bytes into a TempFolder, run loadEpromDataFile or
 * saveEpromDataFile, and compare either every cell or the file's exact bytes. Other tests use
 * IoFaults to inject errors, checking that failed loads report an error and failed saves leave the
 * old file and folder untouched.
 */
#include "files/eprom_data_file.h"
#include "test_files_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace palisade {
namespace {

// Fills every cell with two upper-case hex digits from (a * 7 + 3) & 0xFF, for example address 2
// gives 17, written "11". Because 7 is odd, no two addresses below 256 share a value, so a cell
// placed at the wrong address shows up.
EpromTexts fullImage() {
    EpromTexts cells;
    for (int a = 0; a < kEpromSize; ++a) {
        char text[3];
        // Three chars hold the two digits and the terminator; the mask keeps the value within two
        // digits.
        std::snprintf(text, sizeof text, "%02X", (a * 7 + 3) & 0xFF);
        cells[static_cast<std::size_t>(a)] = text;
    }
    return cells;
}

// The 195 lines of a file written from scratch, built independently of the code under test.
std::string scratchText(const EpromTexts& cells) {
    // Three header lines plus one line per address make the 195 lines, each ended by CR LF.
    std::string text = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n";
    for (int a = 0; a < kEpromSize; ++a) {
        char key[8];
        // Keys are unpadded upper-case hex, matching what epromKey is expected to give below.
        std::snprintf(key, sizeof key, "%X", a);
        text += std::string(key) + "=" + cells[static_cast<std::size_t>(a)] + "\r\n";
    }
    return text;
}

// The UTF-16 bytes of a text of ASCII and Latin-1 bytes (each byte one character), with the
// byte-order mark, as a text editor's "Unicode" save writes them.
std::string utf16(const std::string& text, bool bigEndian = false) {
    // Little-endian files start with the mark FF FE, big-endian ones with FE FF.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
        // Each byte becomes one code unit whose other byte is zero, placed after it for
        // little-endian and before it for big-endian.
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// Entry lines "key=value" for the addresses first..last, every cell `value`, each ended by `eol`.
std::string entryLines(int first, int last, const std::string& value, const std::string& eol) {
    std::string lines;
    for (int a = first; a <= last; ++a) {
        char key[8];
        std::snprintf(key, sizeof key, "%X", a);
        lines += std::string(key) + "=" + value + eol;
    }
    return lines;
}

TEST(EpromKey, IsUpperCaseHexWithoutLeadingZeros) {
    const std::pair<int, const char*> cases[] = {{0, "0"},     {9, "9"},     {0x0A, "A"},  {0x0F, "F"},
                                                 {0x10, "10"}, {0x3F, "3F"}, {0x80, "80"}, {0xBF, "BF"}};
    for (const auto& [address, key] : cases) {
        EXPECT_EQ(epromKey(address), key);
    }
}

// Rows are 16 addresses, so rows 1 to 8 are 0x00..0x7F and rows 9 to 12 are 0x80..0xBF. Emptying
// any cell in the first range makes the image incomplete; emptying cells in the second range never
// does.
TEST(EpromImageComplete, ChecksOnlyRowsOneToEight) {
    const auto span = [](int first, int last) {
        std::vector<int> addresses;
        for (int a = first; a <= last; ++a) {
            addresses.push_back(a);
        }
        return addresses;
    };
    struct Case {
        const char* name;
        std::vector<int> emptyAddresses;
        bool complete;
    };
    for (const auto& c :
         {Case{"full", {}, true}, Case{"first", {0x00}, false}, Case{"last_checked", {0x7F}, false},
          Case{"some_of_rows_9_to_12", {0x80, 0x9A, 0xBF}, true},
          Case{"all_of_rows_9_to_12", span(0x80, 0xBF), true}}) {
        auto cells = fullImage();
        for (int a : c.emptyAddresses) {
            cells[static_cast<std::size_t>(a)].clear();
        }
        EXPECT_EQ(epromImageComplete(cells), c.complete) << c.name;
    }
    // Only emptiness counts, not whether the text is a hex byte.
    auto odd = fullImage();
    odd[5] = "zz";
    EXPECT_TRUE(epromImageComplete(odd));
    // A default image has every text empty, so it counts as incomplete.
    EXPECT_FALSE(epromImageComplete(EpromTexts{}));
}

class EpromDataFile : public testing_support::TempFolder {};

// Rows 9 to 12 are emptied, yet each still gets a "key=" line. Equal counts of CR and LF show that
// every line ends in CR LF.
TEST_F(EpromDataFile, ANewFileHoldsExactlyThe195Lines) {
    auto cells = fullImage();
    cells[0x3F] = "A5";
    for (int a = 0x80; a < kEpromSize; ++a) {
        cells[static_cast<std::size_t>(a)].clear();
    }
    const auto file = path("new.epr");
    ASSERT_TRUE(saveEpromDataFile(file, cells).ok());
    const auto bytes = readBytes(file);
    EXPECT_EQ(bytes, scratchText(cells));
    // epromDataFileText must give the same bytes that a save to a new file writes.
    EXPECT_EQ(epromDataFileText(cells), bytes);
    EXPECT_NE(bytes.find("\r\n3F=A5\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n80=\r\n"), std::string::npos);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 195);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 195);
}

// Values that are not two hex digits must still survive the round trip as they stand; only every
// third cell from 0x80 on is emptied.
TEST_F(EpromDataFile, SavingAndOpeningGivesBackEveryCellUnchanged) {
    auto cells = fullImage();
    cells[0x00] = "3c";       // lower case
    cells[0x01] = "zz";       // not hex
    cells[0x02] = "1";        // one digit
    cells[0x03] = "a b";      // inner blank
    cells[0x04] = "\xE9\xFF"; // bytes outside ASCII, as a hand-edited file may hold
    for (int a = 0x80; a < kEpromSize; a += 3) {
        cells[static_cast<std::size_t>(a)].clear();
    }
    const auto file = path("round.epr");
    ASSERT_TRUE(saveEpromDataFile(file, cells).ok());
    const auto load = loadEpromDataFile(file);
    ASSERT_TRUE(load.ok()) << load.error;
    for (int a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(load.texts[static_cast<std::size_t>(a)], cells[static_cast<std::size_t>(a)])
            << "address " << a;
    }
}

// A file's raw bytes and the cells loading must fill; every address not listed is expected to come
// back empty.
struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::pair<int, std::string>> expected; // every other cell empty
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromDataFileLoad : public testing::WithParamInterface<LoadCase>, public testing_support::TempFolder {};

// Writes the raw bytes, loads them, then compares all addresses against the sparse expectation.
TEST_P(EpromDataFileLoad, PlacesWhatTheFileHoldsAndEmptiesTheRest) {
    const auto& c = GetParam();
    const auto file = path("in.epr");
    writeBytes(file, c.text);
    const auto load = loadEpromDataFile(file);
    ASSERT_TRUE(load.ok()) << load.error;
    EpromTexts expected;
    for (const auto& [address, text] : c.expected) {
        expected[static_cast<std::size_t>(address)] = text;
    }
    for (int a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(load.texts[static_cast<std::size_t>(a)], expected[static_cast<std::size_t>(a)])
            << "address " << a;
    }
    // Opening never writes.
    EXPECT_EQ(readBytes(file), c.text);
}

// These cases show the expected parsing rules. Section names and keys match regardless of case,
// but a key must be spelled like epromKey (so "0A" is ignored). Text after ';', quotes and
// surrounding blanks are stripped. A header followed by a comment holding brackets is not taken as
// the section. A bare key line claims its address first, so the later "1A=22" is ignored. The last
// lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Files, EpromDataFileLoad,
    testing::Values(
        LoadCase{"other_device_name",
                 "[Device]\r\nName=Something Else\r\n[EPROM Data]\r\n0=01\r\nBF=FE\r\n",
                 {{0x00, "01"}, {0xBF, "FE"}}},
        LoadCase{"no_device_section", "[EPROM Data]\r\n10=AA\r\n", {{0x10, "AA"}}},
        LoadCase{"no_eprom_data_section", "[Device]\r\nName=Palisade\r\n[Other]\r\n0=11\r\n", {}},
        LoadCase{"empty_file", "", {}},
        LoadCase{"comment_after_value", "[EPROM Data]\r\n1A=3c ; note\r\n", {{0x1A, "3c"}}},
        LoadCase{"key_0A_is_not_address_0A", "[EPROM Data]\r\n0A=77\r\n", {}},
        LoadCase{"key_in_lower_case", "[eprom data]\r\na=77\r\nbf=01\r\n", {{0x0A, "77"}, {0xBF, "01"}}},
        LoadCase{"keys_beyond_the_image_ignored", "[EPROM Data]\r\nC0=1\r\n-1=2\r\n100=3\r\n", {}},
        LoadCase{
            "any_order_lf_ends_and_quotes", "[EPROM Data]\n5='x y'\n 4 = 12 \n", {{4, "12"}, {5, "x y"}}},
        LoadCase{"empty_values", "[EPROM Data]\r\n80=\r\n81=  \r\n82=5\r\n", {{0x82, "5"}}},
        // UTF-16 files with their byte-order mark read as their text; cells come as UTF-8.
        LoadCase{"utf16_little_endian",
                 utf16("[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=3C\r\n1A=a5 ; n\r\n"),
                 {{0x00, "3C"}, {0x1A, "a5"}}},
        LoadCase{"utf16_big_endian", utf16("[eprom data]\r\nbf=3C\r\n", true), {{0xBF, "3C"}}},
        LoadCase{"utf16_beyond_ascii",
                 utf16("[EPROM Data]\n0=") + std::string("\xE9\x00\x3D\xD8\x00\xDE\n\x00", 8),
                 {{0x00, "\xC3\xA9\xF0\x9F\x98\x80"}}},
        LoadCase{"utf16_mark_only", "\xFF\xFE", {}},
        LoadCase{"utf8_mark", "\xEF\xBB\xBF[EPROM Data]\r\n0=3C\r\n", {{0x00, "3C"}}},
        LoadCase{"blanks_the_platform_trims",
                 "[EPROM Data]\r\n0=11\f\r\n1=22\v\r\n\v2=33\r\nBF=44\x1A",
                 {{0x00, "11"}, {0x01, "22"}, {0x02, "33"}, {0xBF, "44"}}},
        LoadCase{"bracket_in_header_comment", "[EPROM Data] ; see [x]\r\n0=11\r\n", {}},
        LoadCase{
            "line_without_equals_comes_first", "[EPROM Data]\r\n1A\r\n1A=22\r\n1B=33\r\n", {{0x1B, "33"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every line outside the EPROM entries stays as it was, except the device name line. That line
// keeps the key's spelling but is rewritten as "name=Palisade". The existing "1a" entry is
// rewritten in place, losing its comment, and the missing entries are inserted after "Extra=keep"
// and before the blank line. They end in CR LF even though this section's own lines end in LF.
TEST_F(EpromDataFile, SavingOverAFileKeepsItsOtherLinesByteForByte) {
    const std::string before = "; written by hand\r\n"
                               "[Notes]\r\n"
                               "Batch=7 ; lot\r\n"
                               "\r\n"
                               "[device]\r\n"
                               "name = Other\r\n"
                               "Serial=42\r\n"
                               "[EPROM Data]\n"
                               "; first rows\n"
                               "1a=3c ; note\n"
                               "Extra=keep\n"
                               "\n"
                               "[Trailer]\r\n"
                               "End=1";
    const auto file = path("over.epr");
    writeBytes(file, before);
    const auto cells = fullImage();
    ASSERT_TRUE(saveEpromDataFile(file, cells).ok());

    // Address 0x1A is skipped because its entry is updated in place rather than added.
    std::string added;
    for (int a = 0; a < kEpromSize; ++a) {
        if (a != 0x1A) {
            added += epromKey(a) + "=" + cells[static_cast<std::size_t>(a)] + "\r\n";
        }
    }
    const std::string expected = "; written by hand\r\n"
                                 "[Notes]\r\n"
                                 "Batch=7 ; lot\r\n"
                                 "\r\n"
                                 "[device]\r\n"
                                 "name=Palisade\r\n"
                                 "Serial=42\r\n"
                                 "[EPROM Data]\n"
                                 "; first rows\n"
                                 "1a=" +
                                 cells[0x1A] +
                                 "\n"
                                 "Extra=keep\n" +
                                 added +
                                 "\n"
                                 "[Trailer]\r\n"
                                 "End=1";
    EXPECT_EQ(readBytes(file), expected);
}

// A file's bytes before saving and exactly what it must hold afterwards.
struct SaveCase {
    const char* name;
    std::string before; // the file's bytes; empty: no file
    std::string after;  // its exact bytes after saving an image of "00" cells with 0x00 = "5A"
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromDataFileSave : public testing::WithParamInterface<SaveCase>, public testing_support::TempFolder {};

// Every case saves the same image. The final check also shows that no temporary file is left
// beside the target.
TEST_P(EpromDataFileSave, WritesExactlyTheExpectedBytes) {
    const auto& c = GetParam();
    const auto file = path("out.epr");
    if (!c.before.empty()) {
        writeBytes(file, c.before);
    }
    EpromTexts cells;
    cells.fill("00");
    cells[0x00] = "5A";
    const auto status = saveEpromDataFile(file, cells);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(readBytes(file), c.after);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"out.epr"});
}

// The from-scratch layout with every cell "00", so saving only changes the "0=" line.
const std::string kCrLfFile =
    "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=00\r\n" + entryLines(1, 0xBF, "00", "\r\n");
const std::string kCrLfSaved =
    "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=5A\r\n" + entryLines(1, 0xBF, "00", "\r\n");

// A UTF-16 file keeps its byte order and stays UTF-16 when lines are added. New lines copy the
// file's LF or CR endings, and a file without a final line end gains one. A missing device section
// is appended after the data section. In the spelled-keys case, " a = 00 " and " name = Palisade "
// stay as they are, while " 0 = 11 " and "1a = 00 ; c" are rewritten compactly. Missing entries
// follow in address order, skipping 0xA and 0x1A. A trailing 0x1A byte stays last.
INSTANTIATE_TEST_SUITE_P(
    Files, EpromDataFileSave,
    testing::Values(
        SaveCase{"new_file", "", kCrLfSaved}, SaveCase{"own_file", kCrLfFile, kCrLfSaved},
        SaveCase{"utf16_little_endian_keeps_its_encoding", utf16(kCrLfFile), utf16(kCrLfSaved)},
        SaveCase{"utf16_big_endian_keeps_its_encoding", utf16(kCrLfFile, true), utf16(kCrLfSaved, true)},
        SaveCase{"utf16_file_grows_in_utf16", utf16("; n\xE9\r\n"),
                 utf16("; n\xE9\r\n[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=5A\r\n" +
                       entryLines(1, 0xBF, "00", "\r\n"))},
        SaveCase{"lf_only_lines", "[EPROM Data]\n0=11\n",
                 "[EPROM Data]\n0=5A\n" + entryLines(1, 0xBF, "00", "\n") + "[Device]\nName=Palisade\n"},
        SaveCase{"cr_only_lines", "[EPROM Data]\r0=11",
                 "[EPROM Data]\r0=5A\r" + entryLines(1, 0xBF, "00", "\r") + "[Device]\rName=Palisade\r"},
        // Keys keep their spelling; an entry already holding its value keeps its line.
        SaveCase{"keys_as_spelled_unchanged_lines_kept",
                 "[device]\r\n name = Palisade \r\n[EPROM Data]\r\n 0 = 11 \r\n a = 00 \r\n 1a = 00 ; c\r\n",
                 "[device]\r\n name = Palisade \r\n[EPROM Data]\r\n0=5A\r\n a = 00 \r\n1a=00\r\n" +
                     entryLines(1, 9, "00", "\r\n") + entryLines(0xB, 0x19, "00", "\r\n") +
                     entryLines(0x1B, 0xBF, "00", "\r\n")},
        SaveCase{"header_with_bracket_in_comment", "[EPROM Data] ; see [x]\r\n0=11\r\n",
                 "[EPROM Data] ; see [x]\r\n0=11\r\n[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=5A\r\n" +
                     entryLines(1, 0xBF, "00", "\r\n")},
        SaveCase{"line_without_equals_comes_first", "[EPROM Data]\r\n1A\r\n1A=22\r\n",
                 "[EPROM Data]\r\n1A=00\r\n1A=22\r\n0=5A\r\n" + entryLines(1, 0x19, "00", "\r\n") +
                     entryLines(0x1B, 0xBF, "00", "\r\n") + "[Device]\r\nName=Palisade\r\n"},
        SaveCase{"end_of_file_mark_stays_last", "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=11\r\n\x1A",
                 "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=5A\r\n" + entryLines(1, 0xBF, "00", "\r\n") +
                     "\x1A"}),
    [](const auto& info) { return std::string(info.param.name); });

// Saving over its own file, and over a file holding only the device section without a final line
// end, must both give the from-scratch bytes.
TEST_F(EpromDataFile, SavingOverItsOwnFileGivesTheSameAsFromScratch) {
    const auto file = path("again.epr");
    auto first = fullImage();
    ASSERT_TRUE(saveEpromDataFile(file, first).ok());
    auto second = fullImage();
    second[0x00] = "00";
    second[0xBF].clear();
    ASSERT_TRUE(saveEpromDataFile(file, second).ok());
    EXPECT_EQ(readBytes(file), scratchText(second));

    // A file holding only the device section (and no final line end) grows into the same layout.
    writeBytes(file, "[Device]\r\nName=Palisade");
    ASSERT_TRUE(saveEpromDataFile(file, second).ok());
    EXPECT_EQ(readBytes(file), scratchText(second));
}

TEST_F(EpromDataFile, OpenFailsForAFileThatCannotBeRead) {
    std::filesystem::create_directory(path("folder.epr"));
    // The length 21 keeps the final NUL byte in the file.
    writeBytes(path("nul.epr"), std::string("[EPROM Data]\r\n0=01\r\n\0", 21));
    // The padding alone is kMaxDataFileSize bytes, so the file is larger than the limit.
    writeBytes(path("big.epr"), "[EPROM Data]\r\n0=01\r\n" + std::string(kMaxDataFileSize, ' '));
    writeBytes(path("ok.epr"), "[EPROM Data]\r\n0=01\r\n");
    // UTF-16 with half a character at the end, and UTF-16 holding the character U+0000.
    writeBytes(path("odd16.epr"), utf16("[EPROM Data]\r\n0=01\r\n") + "\x30");
    writeBytes(path("nul16.epr"), utf16("[EPROM Data]\r\n0=01\r\n") + std::string(2, '\0'));
    // IoFaults maps each step to an errno, with zero meaning no fault; here only reading fails,
    // with EIO.
    const IoFaults eio{[](IoStep step) { return step == IoStep::Read ? EIO : 0; }};

    struct Case {
        const char* name;
        std::filesystem::path file;
        const IoFaults* faults;
    };
    // The "vanished" case names a file that is never created. Every case must fail with a
    // non-empty error message.
    for (const auto& c :
         {Case{"folder", path("folder.epr"), nullptr}, Case{"nul_bytes", path("nul.epr"), nullptr},
          Case{"over_1_MiB", path("big.epr"), nullptr}, Case{"read_error", path("ok.epr"), &eio},
          Case{"vanished", path("gone.epr"), nullptr}, Case{"utf16_odd_bytes", path("odd16.epr"), nullptr},
          Case{"utf16_nul_character", path("nul16.epr"), nullptr}}) {
        const auto load = loadEpromDataFile(c.file, c.faults);
        EXPECT_FALSE(load.ok()) << c.name;
        EXPECT_FALSE(load.error.empty()) << c.name;
    }
}

// The mode is set to 0600 so the last check can see whether a save keeps it.
TEST_F(EpromDataFile, AFailedSaveLeavesTheOldFileAndReportsWhy) {
    const std::string old = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=01\r\n";
    const auto file = path("old.epr");
    writeBytes(file, old);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    // A write step failing with ENOSPC must put that error's text into the message and leave the
    // old bytes.
    const IoFaults full{[](IoStep step) { return step == IoStep::Write ? ENOSPC : 0; }};
    auto status = saveEpromDataFile(file, fullImage(), &full);
    EXPECT_NE(status.error.find(std::strerror(ENOSPC)), std::string::npos) << status.error;
    EXPECT_EQ(readBytes(file), old);

    auto broken = fullImage();
    // A cell holding a line break would inject a section, so the save must fail, naming address 41
    // and writing nothing.
    broken[0x41] = "12\r\n[Device]";
    status = saveEpromDataFile(file, broken);
    EXPECT_NE(status.error.find("41"), std::string::npos) << status.error;
    EXPECT_EQ(readBytes(file), old);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"old.epr"});

    // The parent folder is missing, and the save must not create it.
    status = saveEpromDataFile(path("missing/new.epr"), fullImage());
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(std::filesystem::exists(path("missing")));

    std::filesystem::create_directory(path("folder.epr"));
    // A folder as the target gives exactly the EISDIR text and leaves the folder empty.
    status = saveEpromDataFile(path("folder.epr"), fullImage());
    EXPECT_EQ(status.error, std::strerror(EISDIR));
    EXPECT_TRUE(std::filesystem::is_empty(path("folder.epr")));

    // A successful save keeps the file's permissions.
    ASSERT_TRUE(saveEpromDataFile(file, fullImage()).ok());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The bytes include NULs, which loading rejects, so saving over them fails and the file stays
// unchanged.
TEST_F(EpromDataFile, SavingOverAFileThatCannotBeReadLeavesIt) {
    const auto file = path("binary.epr");
    const std::string bytes("\x89PNG\r\n\0\0", 8);
    writeBytes(file, bytes);
    const auto status = saveEpromDataFile(file, fullImage());
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(readBytes(file), bytes);
}

} // namespace
} // namespace palisade
