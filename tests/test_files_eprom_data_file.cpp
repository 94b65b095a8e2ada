#include "files/eprom_data_file.h"
#include "test_files_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace palisade {
namespace {

EpromCells fullImage() {
    EpromCells cells;
    for (int a = 0; a < kEpromCellCount; ++a) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", (a * 7 + 3) & 0xFF);
        cells[static_cast<std::size_t>(a)] = text;
    }
    return cells;
}

// The 195 lines of a file written from scratch, built independently of the code under test.
std::string scratchText(const EpromCells& cells) {
    std::string text = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n";
    for (int a = 0; a < kEpromCellCount; ++a) {
        char key[8];
        std::snprintf(key, sizeof key, "%X", a);
        text += std::string(key) + "=" + cells[static_cast<std::size_t>(a)] + "\r\n";
    }
    return text;
}

TEST(EpromKey, IsUpperCaseHexWithoutLeadingZeros) {
    const std::pair<int, const char*> cases[] = {{0, "0"},     {9, "9"},     {0x0A, "A"},  {0x0F, "F"},
                                                 {0x10, "10"}, {0x3F, "3F"}, {0x80, "80"}, {0xBF, "BF"}};
    for (const auto& [address, key] : cases) {
        EXPECT_EQ(epromKey(address), key);
    }
}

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
    EXPECT_FALSE(epromImageComplete(EpromCells{}));
}

class EpromDataFile : public testing_support::TempFolder {};

TEST_F(EpromDataFile, ANewFileHoldsExactlyThe195Lines) {
    auto cells = fullImage();
    cells[0x3F] = "A5";
    for (int a = 0x80; a < kEpromCellCount; ++a) {
        cells[static_cast<std::size_t>(a)].clear();
    }
    const auto file = path("new.epr");
    ASSERT_TRUE(saveEpromDataFile(file, cells).ok());
    const auto bytes = readBytes(file);
    EXPECT_EQ(bytes, scratchText(cells));
    EXPECT_EQ(epromDataFileText(cells), bytes);
    EXPECT_NE(bytes.find("\r\n3F=A5\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n80=\r\n"), std::string::npos);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 195);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 195);
}

TEST_F(EpromDataFile, SavingAndOpeningGivesBackEveryCellUnchanged) {
    auto cells = fullImage();
    cells[0x00] = "3c";       // lower case
    cells[0x01] = "zz";       // not hex
    cells[0x02] = "1";        // one digit
    cells[0x03] = "a b";      // inner blank
    cells[0x04] = "\xE9\xFF"; // bytes outside ASCII, as a hand-edited file may hold
    for (int a = 0x80; a < kEpromCellCount; a += 3) {
        cells[static_cast<std::size_t>(a)].clear();
    }
    const auto file = path("round.epr");
    ASSERT_TRUE(saveEpromDataFile(file, cells).ok());
    const auto load = loadEpromDataFile(file);
    ASSERT_TRUE(load.ok()) << load.error;
    for (int a = 0; a < kEpromCellCount; ++a) {
        EXPECT_EQ(load.cells[static_cast<std::size_t>(a)], cells[static_cast<std::size_t>(a)])
            << "address " << a;
    }
}

struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::pair<int, std::string>> expected; // every other cell empty
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromDataFileLoad : public testing::WithParamInterface<LoadCase>, public testing_support::TempFolder {};

TEST_P(EpromDataFileLoad, PlacesWhatTheFileHoldsAndEmptiesTheRest) {
    const auto& c = GetParam();
    const auto file = path("in.epr");
    writeBytes(file, c.text);
    const auto load = loadEpromDataFile(file);
    ASSERT_TRUE(load.ok()) << load.error;
    EpromCells expected;
    for (const auto& [address, text] : c.expected) {
        expected[static_cast<std::size_t>(address)] = text;
    }
    for (int a = 0; a < kEpromCellCount; ++a) {
        EXPECT_EQ(load.cells[static_cast<std::size_t>(a)], expected[static_cast<std::size_t>(a)])
            << "address " << a;
    }
    // Opening never writes.
    EXPECT_EQ(readBytes(file), c.text);
}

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
        LoadCase{"empty_values", "[EPROM Data]\r\n80=\r\n81=  \r\n82=5\r\n", {{0x82, "5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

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

    std::string added;
    for (int a = 0; a < kEpromCellCount; ++a) {
        if (a != 0x1A) {
            added += epromKey(a) + "=" + cells[static_cast<std::size_t>(a)] + "\r\n";
        }
    }
    const std::string expected = "; written by hand\r\n"
                                 "[Notes]\r\n"
                                 "Batch=7 ; lot\r\n"
                                 "\r\n"
                                 "[device]\r\n"
                                 "Name=Palisade\r\n"
                                 "Serial=42\r\n"
                                 "[EPROM Data]\n"
                                 "; first rows\n"
                                 "1A=" +
                                 cells[0x1A] +
                                 "\n"
                                 "Extra=keep\n" +
                                 added +
                                 "\n"
                                 "[Trailer]\r\n"
                                 "End=1";
    EXPECT_EQ(readBytes(file), expected);
}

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
    writeBytes(path("nul.epr"), std::string("[EPROM Data]\r\n0=01\r\n\0", 21));
    writeBytes(path("big.epr"), "[EPROM Data]\r\n0=01\r\n" + std::string(kMaxDataFileSize, ' '));
    writeBytes(path("ok.epr"), "[EPROM Data]\r\n0=01\r\n");
    const IoFaults eio{[](IoStep step) { return step == IoStep::Read ? EIO : 0; }};

    struct Case {
        const char* name;
        std::filesystem::path file;
        const IoFaults* faults;
    };
    for (const auto& c :
         {Case{"folder", path("folder.epr"), nullptr}, Case{"nul_bytes", path("nul.epr"), nullptr},
          Case{"over_1_MiB", path("big.epr"), nullptr}, Case{"read_error", path("ok.epr"), &eio},
          Case{"vanished", path("gone.epr"), nullptr}}) {
        const auto load = loadEpromDataFile(c.file, c.faults);
        EXPECT_FALSE(load.ok()) << c.name;
        EXPECT_FALSE(load.error.empty()) << c.name;
    }
}

TEST_F(EpromDataFile, AFailedSaveLeavesTheOldFileAndReportsWhy) {
    const std::string old = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=01\r\n";
    const auto file = path("old.epr");
    writeBytes(file, old);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    const IoFaults full{[](IoStep step) { return step == IoStep::Write ? ENOSPC : 0; }};
    auto status = saveEpromDataFile(file, fullImage(), &full);
    EXPECT_NE(status.error.find(std::strerror(ENOSPC)), std::string::npos) << status.error;
    EXPECT_EQ(readBytes(file), old);

    auto broken = fullImage();
    broken[0x41] = "12\r\n[Device]";
    status = saveEpromDataFile(file, broken);
    EXPECT_NE(status.error.find("41"), std::string::npos) << status.error;
    EXPECT_EQ(readBytes(file), old);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"old.epr"});

    status = saveEpromDataFile(path("missing/new.epr"), fullImage());
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(std::filesystem::exists(path("missing")));

    std::filesystem::create_directory(path("folder.epr"));
    status = saveEpromDataFile(path("folder.epr"), fullImage());
    EXPECT_EQ(status.error, std::strerror(EISDIR));
    EXPECT_TRUE(std::filesystem::is_empty(path("folder.epr")));

    // A successful save keeps the file's permissions.
    ASSERT_TRUE(saveEpromDataFile(file, fullImage()).ok());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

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
