/*
 * Tests readWholeFile and replaceFileContents on real files in a per-test temporary folder.
 * Failures are injected through IoFaults: its callback is called with each IoStep and returns 0 to
 * let the step go on, or an errno to make it fail. The read tests cover byte-exact reading, the
 * inclusive size limit, and paths that are no readable file. The replace tests cover file modes,
 * symlinks and failure at each step. They also cover the in-place rewrite used when the folder
 * refuses the temporary file or the rename, and a crash before the rename. folderNames after each
 * case shows whether a temporary file was left behind.
 */
#include "files/file_io.h"
#include "test_files_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace palisade {
namespace {

// Adds nothing to TempFolder; each test gets its own fresh folder, so short names like "f" never
// clash between tests.
class ReadWholeFile : public testing_support::TempFolder {};

TEST_F(ReadWholeFile, ReadsEveryByte) {
    // The length 6 is given explicitly because the embedded NUL would otherwise end the literal
    // after "a\r\nb". The bytes mix CR LF, NUL and a high byte, none of which may be translated or
    // dropped.
    const std::string bytes("a\r\nb\0\xFF", 6);
    writeBytes(path("f"), bytes);
    const auto read = readWholeFile(path("f"));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.bytes, bytes);

    // An empty file is a success with empty bytes, not a failure.
    writeBytes(path("empty"), "");
    const auto empty = readWholeFile(path("empty"));
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.bytes, "");
}

// A file of exactly kMaxDataFileSize bytes is accepted, and one byte more is refused with a "too
// large" error and no bytes.
TEST_F(ReadWholeFile, TheLimitIsInclusive) {
    writeBytes(path("at"), std::string(kMaxDataFileSize, 'x'));
    writeBytes(path("over"), std::string(kMaxDataFileSize + 1, 'x'));
    const auto at = readWholeFile(path("at"));
    EXPECT_TRUE(at.ok());
    EXPECT_EQ(at.bytes.size(), kMaxDataFileSize);
    const auto over = readWholeFile(path("over"));
    EXPECT_FALSE(over.ok());
    EXPECT_TRUE(over.bytes.empty());
    EXPECT_NE(over.error.find("too large"), std::string::npos) << over.error;
    // A smaller limit applies the same way, whatever the file's size says.
    EXPECT_FALSE(readWholeFile(path("at"), 10).ok());
    // A limit given explicitly and equal to the file's size still accepts it.
    EXPECT_TRUE(readWholeFile(path("at"), kMaxDataFileSize).ok());
}

TEST_F(ReadWholeFile, FailsForWhatIsNoReadableFile) {
    std::filesystem::create_directory(path("folder"));
    // Creates a named pipe with owner read and write; 0 is success.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    writeBytes(path("f"), "x");

    // error is the exact expected text; missing tells a path that does not exist apart from one
    // that exists but cannot be read.
    struct Case {
        const char* name;
        std::filesystem::path file;
        IoFaults faults;
        std::string error;
        bool missing;
    };
    // Builds faults that fail only the named step with the given errno and return 0 at every other
    // step. For example, at(IoStep::Read, EIO) lets the open succeed and makes the read fail with
    // EIO.
    const auto at = [](IoStep which, int error) {
        return IoFaults{[which, error](IoStep step) { return step == which ? error : 0; }};
    };
    for (const auto& c : {
             // Only the two nonexistent paths expect missing. The folder and the FIFO exist but
             // are no regular files. The permission and read-error cases use the real file "f",
             // which fails only through the injected fault.
             Case{"missing", path("none"), {}, std::strerror(ENOENT), true},
             Case{"missing_folder", path("none/f"), {}, std::strerror(ENOENT), true},
             Case{"folder", path("folder"), {}, std::strerror(EISDIR), false},
             // Opening a FIFO for reading would wait for a writer; it must fail at once instead.
             Case{"fifo", path("fifo"), {}, "not a regular file", false},
             Case{"no_permission", path("f"), at(IoStep::Open, EACCES), std::strerror(EACCES), false},
             Case{"read_error", path("f"), at(IoStep::Read, EIO), std::strerror(EIO), false},
         }) {
        const auto read = readWholeFile(c.file, kMaxDataFileSize, &c.faults);
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        EXPECT_EQ(read.missing, c.missing) << c.name;
        // Even a failure part way through the read must hand back no partial bytes.
        EXPECT_TRUE(read.bytes.empty()) << c.name;
    }
}

class ReplaceFileContents : public testing_support::TempFolder {};

TEST_F(ReplaceFileContents, CreatesANewFileWithTheUsersDefaultMode) {
    // A umask of 022 clears group and other write bits, so the expected mode for a new file is
    // 0644. The old umask is restored straight after, so later tests are not affected.
    const mode_t old = ::umask(022);
    const auto status = replaceFileContents(path("new.epr"), "abc\r\n");
    ::umask(old);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(readBytes(path("new.epr")), "abc\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path("new.epr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Only the target remains, with no temporary file left beside it.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"new.epr"});
}

TEST_F(ReplaceFileContents, KeepsTheModeOfAnExistingFile) {
    writeBytes(path("f.epr"), "old");
    // 0604 is a mode no usual default produces, so a file recreated with default permissions would
    // show up here.
    ASSERT_EQ(::chmod(path("f.epr").c_str(), 0604), 0);
    ASSERT_TRUE(replaceFileContents(path("f.epr"), "new").ok());
    struct stat info {};
    ASSERT_EQ(::stat(path("f.epr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readBytes(path("f.epr")), "new");
}

TEST_F(ReplaceFileContents, UpdatesTheFileALinkNamesAndKeepsTheLink) {
    std::filesystem::create_directory(path("real"));
    writeBytes(path("real/f.epr"), "old");
    // The relative target is resolved from the link's folder, so link.epr points at real/f.epr.
    std::filesystem::create_symlink("real/f.epr", path("link.epr"));
    ASSERT_TRUE(replaceFileContents(path("link.epr"), "new").ok());
    // The link itself stays a symlink; the new bytes went into the file it names.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.epr")));
    EXPECT_EQ(readBytes(path("real/f.epr")), "new");
}

TEST_F(ReplaceFileContents, RefusesWhereNoFileCanGo) {
    std::filesystem::create_directory(path("folder.epr"));
    // A file inside the folder shows that the folder was neither removed nor replaced.
    writeBytes(path("folder.epr/inside"), "x");
    auto status = replaceFileContents(path("folder.epr"), "new");
    EXPECT_EQ(status.error, std::strerror(EISDIR));
    EXPECT_EQ(readBytes(path("folder.epr/inside")), "x");

    // The parent folder does not exist. The error only needs to contain the ENOENT text, and no
    // folder may be created on the way.
    status = replaceFileContents(path("missing/f.epr"), "new");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error.find(std::strerror(ENOENT)), std::string::npos) << status.error;
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"folder.epr"});
}

// Parameterised by the IoStep at which ENOSPC is injected.
class ReplaceFileFailure : public testing::WithParamInterface<IoStep>, public testing_support::TempFolder {};

TEST_P(ReplaceFileFailure, LeavesTheOldFileWholeAndNoTemporaryFile) {
    const std::string old = "[Device]\r\nName=Palisade\r\n";
    writeBytes(path("f.epr"), old);
    const IoFaults faults{[](IoStep step) { return step == GetParam() ? ENOSPC : 0; }};
    const auto status = replaceFileContents(path("f.epr"), std::string(100000, 'n'), &faults);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error.find(std::strerror(ENOSPC)), std::string::npos) << status.error;
    // Whichever step fails, the old file stays byte for byte and no temporary file is left.
    EXPECT_EQ(readBytes(path("f.epr")), old);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"f.epr"});
}

// Turns the step into a readable test name by indexing with the enum's integer value. The names
// come out right only while this array follows IoStep's declaration order.
std::string stepName(const testing::TestParamInfo<IoStep>& info) {
    static const char* const names[] = {
        "Open",   "Read",        "CreateTemp",   "Write",           "Written",    "Sync",
        "Rename", "OpenInPlace", "WriteInPlace", "TruncateInPlace", "SyncInPlace"};
    return names[static_cast<int>(info.param)];
}

// The fallback cases show that ENOSPC is no refusal by the folder, so a failure at any listed step
// must end the save with no in-place rewrite.
INSTANTIATE_TEST_SUITE_P(EachStep, ReplaceFileFailure,
                         testing::Values(IoStep::CreateTemp, IoStep::Write, IoStep::Written, IoStep::Sync,
                                         IoStep::Rename),
                         stepName);

// When the folder refuses the temporary file or the rename, the file is rewritten in place; the
// save fails only when that fails too, and then says both why.
struct FallbackCase {
    const char* name;
    // Step and errno pairs. The first pair whose step matches supplies the errno; every other step
    // gets 0.
    std::vector<std::pair<IoStep, int>> faults;
    std::string error; // empty: saved; else a part of the description
    bool oldFileKept;  // false: the new contents on success, or what the failure left
};

// Lets gtest name a case by its name in failure output instead of dumping its fields.
void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceFileFallback : public testing::WithParamInterface<FallbackCase>,
                            public testing_support::TempFolder {};

TEST_P(ReplaceFileFallback, RewritesInPlaceWhenTheFolderRefuses) {
    const auto& c = GetParam();
    // Longer than the new contents, so that an in-place rewrite must also cut the file.
    const std::string old = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n" + std::string(300, ';');
    // fresh is exactly the first two lines of old. A rewrite that did not cut the file would leave
    // old's tail after it, and the contents check would catch that.
    const std::string fresh = "[Device]\r\nName=Palisade\r\n";
    writeBytes(path("f.epr"), old);
    // 0640 differs from the umask default, so the check at the end proves the mode was kept.
    ASSERT_EQ(::chmod(path("f.epr").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path("f.epr").c_str(), &before), 0);

    std::vector<IoStep> seen;
    // Records every step in the order it is reached, so the success branch can check that
    // SyncInPlace happened.
    const IoFaults faults{[&](IoStep step) {
        seen.push_back(step);
        for (const auto& [at, error] : c.faults) {
            if (at == step) {
                return error;
            }
        }
        return 0;
    }};
    const auto status = replaceFileContents(path("f.epr"), fresh, &faults);
    // An empty error means the save is expected to succeed.
    if (c.error.empty()) {
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_EQ(readBytes(path("f.epr")), fresh);
        // Flushed before it counts as saved.
        EXPECT_NE(std::find(seen.begin(), seen.end(), IoStep::SyncInPlace), seen.end());
    } else {
        // Only a part of the description is matched, since the full text also carries the other
        // step's errno.
        EXPECT_NE(status.error.find(c.error), std::string::npos) << status.error;
    }
    // With oldFileKept false, nothing is checked on failure: the in-place rewrite may have left
    // the file partly written.
    if (c.oldFileKept) {
        EXPECT_EQ(readBytes(path("f.epr")), old);
    }
    // The same file, not a new one: its identity and mode are what they were.
    struct stat after {};
    ASSERT_EQ(::stat(path("f.epr").c_str(), &after), 0);
    // The same inode means the existing file was rewritten. A temporary file renamed over it would
    // have a new inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"f.epr"});
}

// The shared prefix of the combined message: the folder's refusal with EACCES, then each case
// appends the errno of its in-place failure.
const std::string kBoth = std::string("cannot create a file in the folder: ") + std::strerror(EACCES) +
                          "; writing the file in place failed too: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFileFallback,
    testing::Values(
        FallbackCase{"folder_refuses_new_files", {{IoStep::CreateTemp, EACCES}}, "", false},
        FallbackCase{"folder_not_permitted", {{IoStep::CreateTemp, EPERM}}, "", false},
        FallbackCase{"folder_refuses_the_rename", {{IoStep::Rename, EACCES}}, "", false},
        FallbackCase{"file_is_a_mount_point", {{IoStep::Rename, EBUSY}}, "", false},
        FallbackCase{"in_place_cannot_open",
                     {{IoStep::CreateTemp, EACCES}, {IoStep::OpenInPlace, EACCES}},
                     kBoth + std::strerror(EACCES),
                     true},
        FallbackCase{"in_place_write_fails",
                     {{IoStep::CreateTemp, EACCES}, {IoStep::WriteInPlace, ENOSPC}},
                     kBoth + std::strerror(ENOSPC) + " (the file may now be incomplete)",
                     false},
        FallbackCase{"in_place_cut_fails",
                     {{IoStep::CreateTemp, EACCES}, {IoStep::TruncateInPlace, EIO}},
                     kBoth + std::strerror(EIO) + " (the file may now be incomplete)",
                     false},
        FallbackCase{"in_place_flush_fails",
                     {{IoStep::CreateTemp, EACCES}, {IoStep::SyncInPlace, EIO}},
                     kBoth + std::strerror(EIO) + " (the file may now be incomplete)",
                     false},
        // Other failures are no refusal of the folder: the old file stays, nothing is rewritten.
        FallbackCase{"disk_full_is_no_refusal", {{IoStep::CreateTemp, ENOSPC}}, std::strerror(ENOSPC), true},
        FallbackCase{"write_error_is_no_refusal", {{IoStep::Write, EACCES}}, std::strerror(EACCES), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A new file has no old one to rewrite in place, so the folder's refusal is the whole error and
// nothing is created.
TEST_F(ReplaceFileContents, ANewFileInARefusingFolderIsNotSaved) {
    const IoFaults faults{[](IoStep step) { return step == IoStep::CreateTemp ? EACCES : 0; }};
    const auto status = replaceFileContents(path("new.epr"), "x", &faults);
    EXPECT_EQ(status.error, std::string("cannot create a file in the folder: ") + std::strerror(EACCES));
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(ReplaceFileContents, ACrashBeforeTheRenameLeavesTheOldFile) {
    const std::string old = "[Device]\r\nName=Palisade\r\n";
    writeBytes(path("f.epr"), old);
    const IoFaults crash{[](IoStep step) {
        // _exit ends the process at once without running destructors or cleanup, like a crash
        // after the temporary file is written and before the rename.
        if (step == IoStep::Written) {
            ::_exit(3);
        }
        return 0;
    }};
    // The forking style runs the statement in a copy of this very test, on this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The exit code must be 3, as given to _exit; the empty pattern accepts any stderr output.
    EXPECT_EXIT((void)replaceFileContents(path("f.epr"), "new contents", &crash), testing::ExitedWithCode(3),
                "");
    // Back in the test process, the target still holds its old bytes.
    EXPECT_EQ(readBytes(path("f.epr")), old);
    // What the crash left behind is a complete temporary file beside the target, never a half target.
    const auto names = folderNames();
    // Two names are expected, the temporary file and the target. Sorted, the temporary name comes
    // first because '.' sorts before 'f'.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".f.epr.") && names[0].ends_with(".tmp")) << names[0];
    EXPECT_EQ(readBytes(path(names[0])), "new contents");
}

} // namespace
} // namespace palisade
