/*
 * Tests the file layer over IniDocument. ReadIniValue reads one entry from a file on disk and,
 * when the read gives an empty value and the default is not empty, writes the default into the
 * file. readIniFile and updateIniFile report why a file cannot be used. Each test works in a
 * TempFolder, writes the starting bytes with writeBytes and compares the file's exact bytes
 * afterwards with readBytes, so both the returned value and every byte left on disk are checked.
 */
#include "files/ini_file.h"
#include "test_files_support.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace palisade {
namespace {

// Every case reads key 3F of section EPROM Data from a file holding before, with defaultValue;
// expected is what the call returns.
struct ReadIniCase {
    const char* name;
    std::string before; // file contents
    std::string defaultValue;
    std::string expected;
    std::string after; // file contents afterwards
};

void PrintTo(const ReadIniCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadIniValueCases : public testing::WithParamInterface<ReadIniCase>,
                          public testing_support::TempFolder {};

TEST_P(ReadIniValueCases, ReturnsTheValueAndWritesOnlyANonEmptyDefault) {
    const auto& c = GetParam();
    const auto file = path("a.ini");
    writeBytes(file, c.before);
    EXPECT_EQ(ReadIniValue("EPROM Data", "3F", c.defaultValue, file), c.expected);
    EXPECT_EQ(readBytes(file), c.after);
}

// A comment line and another section ahead of the one read; the cases that write a default show
// both stay in place and the new entry or section goes after them.
const std::string kOther = "; kept\r\n[Device]\r\nName=Other\r\n";

// The returned value follows IniDocument's reading rules, quotes stripped and inner blanks kept,
// so "  'a b '  " gives "a b " with its trailing blank. An empty "3F=" counts as missing and is
// filled in on its own line, leaving 40=2 where it was. A default written to a missing section
// adds the header and the entry at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIniValueCases,
    testing::Values(ReadIniCase{"comment_cut_off", "[EPROM Data]\r\n3F=3F ; comment\r\n", "", "3F",
                                "[EPROM Data]\r\n3F=3F ; comment\r\n"},
                    ReadIniCase{"value_without_semicolon_as_read", "[EPROM Data]\r\n3F=  'a b '  \r\n", "FF",
                                "a b ", "[EPROM Data]\r\n3F=  'a b '  \r\n"},
                    ReadIniCase{"missing_key_writes_default", kOther + "[EPROM Data]\r\n40=1\r\n", "FF", "FF",
                                kOther + "[EPROM Data]\r\n40=1\r\n3F=FF\r\n"},
                    ReadIniCase{"missing_section_writes_default", kOther, "FF", "FF",
                                kOther + "[EPROM Data]\r\n3F=FF\r\n"},
                    ReadIniCase{"empty_value_replaced_by_default", "[EPROM Data]\r\n3F=\r\n40=2\r\n", "FF",
                                "FF", "[EPROM Data]\r\n3F=FF\r\n40=2\r\n"},
                    ReadIniCase{"empty_default_writes_nothing", kOther, "", "", kOther},
                    // Only an empty read counts as missing; a value that is all comment is not replaced.
                    ReadIniCase{"comment_only_value_keeps_file", "[EPROM Data]\r\n3F=;x\r\n", "FF", "",
                                "[EPROM Data]\r\n3F=;x\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadIniValueFile : public testing_support::TempFolder {};

// An empty default returns an empty value and creates no file; a non-empty one creates the file
// holding only that entry with CRLF line ends. The third call finds the written entry by names in
// other case, and it wins over the new default.
TEST_F(ReadIniValueFile, MissingFileIsCreatedOnlyForADefault) {
    const auto file = path("new.ini");
    EXPECT_EQ(ReadIniValue("Logging", "DCR", "", file), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ReadIniValue("Logging", "DCR", "False", file), "False");
    EXPECT_EQ(readBytes(file), "[Logging]\r\nDCR=False\r\n");
    EXPECT_EQ(ReadIniValue("logging", "dcr", "True", file), "False");
}

TEST_F(ReadIniValueFile, ErrorsAreIgnoredAndNothingIsDamaged) {
    // A folder where the file is expected: nothing to read, and writing the default fails quietly.
    const auto folder = path("folder.ini");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(ReadIniValue("S", "K", "FF", folder), "FF");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // A missing parent folder is not created.
    EXPECT_EQ(ReadIniValue("S", "K", "FF", path("nowhere/a.ini")), "FF");
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));

    // A file that cannot be read as text is never replaced by one holding just the default.
    const auto binary = path("binary.ini");
    // The length is passed because the bytes hold a NUL, at which a plain C-string constructor
    // would stop.
    const std::string bytes("[S]\r\n\0\x01", 7);
    writeBytes(binary, bytes);
    // The read fails on the NUL, so the default is returned, yet the file keeps its bytes.
    EXPECT_EQ(ReadIniValue("S", "K", "FF", binary), "FF");
    EXPECT_EQ(readBytes(binary), bytes);
}

class IniFileAccess : public testing_support::TempFolder {};

// missing is true only when the file does not exist; a NUL byte or a size over kMaxDataFileSize
// fails with missing false, and the NUL failure says so in its error text.
TEST_F(IniFileAccess, RefusesFilesThatAreNoIniText) {
    const auto nul = path("nul.ini");
    writeBytes(nul, std::string("[S]\r\nA=1\0", 9));
    auto read = readIniFile(nul);
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error.find("NUL"), std::string::npos) << read.error;

    const auto big = path("big.ini");
    writeBytes(big, "[S]\r\n" + std::string(kMaxDataFileSize, ';'));
    read = readIniFile(big);
    EXPECT_FALSE(read.ok());
    EXPECT_FALSE(read.missing);

    read = readIniFile(path("none.ini"));
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.missing);
}

// Two failures, one from the file's size and one from an injected read error, must both end with
// the file's bytes as they were; the edit never reaches the disk.
TEST_F(IniFileAccess, UpdateKeepsAnUnreadableFileAndReportsWhy) {
    const auto big = path("big.ini");
    const std::string bytes = "[S]\r\n" + std::string(kMaxDataFileSize, ';');
    writeBytes(big, bytes);
    const auto status = updateIniFile(big, [](IniDocument& doc) { doc.setEntry("S", "A", "1"); });
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(readBytes(big), bytes);

    // The fault function returns EIO for the Read step and 0 for every other step.
    const IoFaults eio{[](IoStep step) { return step == IoStep::Read ? EIO : 0; }};
    const auto ini = path("a.ini");
    writeBytes(ini, "[S]\r\nA=0\r\n");
    const auto failed = updateIniFile(
        ini, [](IniDocument& doc) { doc.setEntry("S", "A", "1"); }, &eio);
    // The reported error is the system's text for the injected errno.
    EXPECT_EQ(failed.error, std::strerror(EIO));
    EXPECT_EQ(readBytes(ini), "[S]\r\nA=0\r\n");
}

// The setEntry throw inside the edit becomes a failed status instead of escaping, the file keeps
// its bytes, and folderNames shows that no other file was left beside it.
TEST_F(IniFileAccess, UpdateRefusesAValueThatWouldBreakTheLayout) {
    const auto ini = path("a.ini");
    writeBytes(ini, "[S]\r\nA=0\r\n");
    const auto status = updateIniFile(ini, [](IniDocument& doc) { doc.setEntry("S", "A", "1\r\n[T]"); });
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(readBytes(ini), "[S]\r\nA=0\r\n");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"a.ini"});
}

} // namespace
} // namespace palisade
