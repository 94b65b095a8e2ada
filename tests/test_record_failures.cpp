// Every way the production record can fail to keep something: each is reported with the record's
// location and what was not kept, and leaves the record consistent.
#include "support/sqlite_fault_vfs.h"
#include "test_record_support.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

using namespace palisade::record;
using namespace palisade::testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The error `open` throws, for tests that look at it.
RecordError openFailure(const std::string& location, RecordOptions options = {}) {
    try {
        openRecord(location, options);
    } catch (const RecordError& error) {
        return error;
    }
    ADD_FAILURE() << location << " was opened";
    return RecordError(RecordError::Kind::Refused, "");
}

std::unique_ptr<ProductionRecord> recordWithOneChip(const std::string& location) {
    auto record = openRecord(location);
    record->initPool({0x09, 1, std::nullopt});
    record->allocate(chipStart());
    return record;
}

// ---- SQLite files ----

TEST(RecordSqliteFailures, ALocationThatCannotBeARecordIsReportedPlainly) {
    TempFolder folder;
    const std::string base = folder.path();
    std::filesystem::create_directory(base + "/folder.db");
    std::ofstream(base + "/notes.txt") << "not a database, just notes\n";
    openRecord(base + "/other.db", {}); // a record; then someone else's table beside ours
    detail::openConnection(base + "/foreign.db", {})->query("CREATE TABLE customers (name TEXT)");
    RecordOptions look;
    look.create = false;
    const struct {
        const char* name;
        std::string location;
        RecordOptions options;
        RecordError::Kind kind;
        std::string message;
    } cases[] = {
        {"a folder where the file should be",
         base + "/folder.db",
         {},
         RecordError::Kind::Unavailable,
         "cannot be opened: it is a folder, not a file"},
        {"a missing folder",
         base + "/missing/line.db",
         {},
         RecordError::Kind::Unavailable,
         "cannot be opened: its folder " + base + "/missing does not exist"},
        {"a missing file, only looking", base + "/absent.db", look, RecordError::Kind::Unavailable,
         "cannot be opened: it does not exist"},
        {"a file that is not a database",
         base + "/notes.txt",
         {},
         RecordError::Kind::Unavailable,
         "cannot be opened: it is not a database"},
        {"a database of something else",
         base + "/foreign.db",
         {},
         RecordError::Kind::Refused,
         "holds other tables and is not a production record; it was not changed"},
        {"memory", ":memory:", {}, RecordError::Kind::Refused, "a record must be a file or a database"},
        {"nothing", "", {}, RecordError::Kind::Refused, "a record must be a file or a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordError error = openFailure(c.location, c.options);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_THAT(error.what(), HasSubstr("Production record "));
        EXPECT_THAT(error.what(), HasSubstr(c.location));
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    EXPECT_FALSE(std::filesystem::exists(base + "/absent.db"));
    EXPECT_FALSE(detail::openConnection(base + "/foreign.db", {})->tableExists("palisade_meta"));
}

TEST(RecordSqliteFailures, AReadOnlyRecordCanBeReadAndRefusesEveryWrite) {
    TempFolder folder;
    const std::string path = folder.path() + "/line.db";
    recordWithOneChip(path);
    openRecord(folder.path() + "/no-pool.db");
    for (const std::string& uri : {"file:" + path + "?mode=ro", "file:" + path + "?immutable=1"}) {
        SCOPED_TRACE(uri);
        auto record = openRecord(uri);
        EXPECT_EQ(record->pool()->next, 2u);
        EXPECT_EQ(record->chips().size(), 1u);
        const struct {
            const char* name;
            std::function<void()> write;
            std::string notKept;
        } writes[] = {
            {"allocate", [&] { record->allocate(chipStart()); },
             "no serial was handed out to chip FF FF FF FF FF FF FF FF: the record cannot be written"},
            {"step", [&] { record->recordStep(1, Step::IdProgrammingStarted); },
             "chip 000000000001 was not recorded as ID programming started: the record cannot be written"},
            {"failure", [&] { record->recordFailure(1, "dropped"); },
             "chip 000000000001 was not recorded as failed (dropped): the record cannot be written"},
            {"pool",
             [&] {
                 openRecord(uri.substr(0, uri.find("line.db")) + "no-pool.db" + uri.substr(uri.find('?')))
                     ->initPool({0x10, 1, 2});
             },
             "the pool was not set up: the record cannot be written"},
        };
        for (const auto& w : writes) {
            SCOPED_TRACE(w.name);
            try {
                w.write();
                ADD_FAILURE() << "a read-only record was written";
            } catch (const RecordError& error) {
                EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
                EXPECT_FALSE(error.mayHaveBeenKept());
                EXPECT_THAT(error.what(), HasSubstr("Production record file:" + folder.path()));
                EXPECT_THAT(error.what(), HasSubstr(": " + w.notKept));
            }
        }
    }
    auto record = openRecord(path);
    EXPECT_EQ(record->pool()->next, 2u);
    EXPECT_EQ(record->chip(1)->idProgrammingStarted, "");
    EXPECT_EQ(record->chip(1)->state, ChipState::Allocated);
}

TEST(RecordSqliteFailures, EveryCommitIsOnTheDiskBeforeTheCallReturns) {
    SqliteFaultVfs::install();
    TempFolder folder;
    auto record = recordWithOneChip("file:" + folder.path() + "/line.db?vfs=" + SqliteFaultVfs::kName);
    const struct {
        const char* name;
        std::function<void()> write;
    } writes[] = {
        {"allocate", [&] { record->allocate(chipStart()); }},
        {"ID programming started", [&] { record->recordStep(1, Step::IdProgrammingStarted); }},
        {"ID programmed", [&] { record->recordStep(1, Step::IdProgrammed); }},
        {"programmed", [&] { record->recordStep(1, Step::Programmed); }},
        {"verified", [&] { record->recordStep(1, Step::Verified); }},
        {"key", [&] { record->recordStep(1, Step::KeyProgrammed); }},
        {"failed", [&] { record->recordFailure(2, "dropped"); }},
    };
    for (const auto& w : writes) {
        SqliteFaultVfs::takeSyncCount();
        w.write();
        EXPECT_GE(SqliteFaultVfs::takeSyncCount(), 1) << w.name << " returned before its commit was flushed";
    }
    SqliteFaultVfs::takeSyncCount();
    record->chips();
    EXPECT_EQ(SqliteFaultVfs::takeSyncCount(), 0) << "a look-up wrote";
}

// A disk that refuses writes or flushes, through the fault VFS: what was not kept is said, and
// whether it may have been kept after all.
TEST(RecordSqliteFailures, AFailingDiskKeepsTheRecordConsistent) {
    SqliteFaultVfs::install();
    const struct {
        const char* name;
        int writeFault;
        int syncFault;
        const char* cause;
        bool mayHaveBeenKept;
    } disks[] = {
        {"disk full", SQLITE_FULL, SQLITE_OK, "the disk is full", false},
        {"write error", SQLITE_IOERR_WRITE, SQLITE_OK, "the disk reported an I/O error", false},
        {"flush error", SQLITE_OK, SQLITE_IOERR_FSYNC, "the disk reported an I/O error", true},
    };
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.name);
        TempFolder folder;
        const std::string uri = "file:" + folder.path() + "/line.db?vfs=" + SqliteFaultVfs::kName;
        auto record = recordWithOneChip(uri);
        SqliteFaultVfs::failWrites(disk.writeFault);
        SqliteFaultVfs::failSyncs(disk.syncFault);
        try {
            record->allocate(chipStart("line-1", "33 01 02 03 04 05 06 2D"));
            ADD_FAILURE() << "allocated on a failing disk";
        } catch (const RecordError& error) {
            EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
            EXPECT_EQ(error.mayHaveBeenKept(), disk.mayHaveBeenKept);
            EXPECT_THAT(error.what(), HasSubstr("Production record " + uri + ": "));
            EXPECT_THAT(error.what(),
                        HasSubstr(disk.mayHaveBeenKept
                                      ? "serial 000000000002 may or may not have been handed out to "
                                        "chip 33 01 02 03 04 05 06 2D"
                                      : "no serial was handed out to chip 33 01 02 03 04 05 06 2D"));
            EXPECT_THAT(error.what(), HasSubstr(disk.cause));
        }
        try {
            record->recordStep(1, Step::IdProgrammingStarted);
            ADD_FAILURE() << "a step was recorded on a failing disk";
        } catch (const RecordError& error) {
            EXPECT_EQ(error.mayHaveBeenKept(), disk.mayHaveBeenKept);
            EXPECT_THAT(error.what(),
                        HasSubstr(disk.mayHaveBeenKept
                                      ? "chip 000000000001 may or may not have been recorded as ID "
                                        "programming started"
                                      : "chip 000000000001 was not recorded as ID programming started"));
        }
        SqliteFaultVfs::heal();
        // Whatever reached the disk, the pool and the rows agree: a serial is in a row exactly when
        // the pool has moved past it.
        record.reset();
        record = openRecord(uri);
        const auto rows = record->chips();
        EXPECT_EQ(record->pool()->next, rows.size() + 1);
        if (!disk.mayHaveBeenKept) {
            EXPECT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows.at(0).idProgrammingStarted, "");
        }
        EXPECT_EQ(record->allocate(chipStart()).chip.serial, rows.size() + 1);
    }
}

TEST(RecordSqliteFailures, ASchemaThatCannotBeWrittenLeavesNothingBehind) {
    SqliteFaultVfs::install();
    TempFolder folder;
    const std::string uri = "file:" + folder.path() + "/line.db?vfs=" + SqliteFaultVfs::kName;
    SqliteFaultVfs::failWrites(SQLITE_FULL);
    const RecordError error = openFailure(uri);
    SqliteFaultVfs::heal();
    EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
    EXPECT_THAT(error.what(), HasSubstr("Production record " + uri + ": "));
    EXPECT_THAT(error.what(), HasSubstr("the disk is full"));
    EXPECT_EQ(openRecord(uri)->schemaVersion(), 2);
}

// A real full disk: a small tmpfs mounted in a mount namespace of a child process (root may do
// that without touching the machine's mounts).
TEST(RecordSqliteFailures, ARealFullDiskStopsAllocationWithAClearMessage) {
    TempFolder folder;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        dup2(report[1], STDOUT_FILENO);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=512k") != 0) {
            _exit(77);
        }
        std::string out;
        std::size_t allocated = 0;
        try {
            auto record = openRecord(folder.path() + "/line.db");
            record->initPool({0x09, 1, std::nullopt});
            try {
                for (; allocated < 100000; ++allocated) {
                    record->allocate(chipStart());
                }
            } catch (const RecordError& error) {
                out += std::string("error ") + (error.mayHaveBeenKept() ? "maybe-kept " : "not-kept ") +
                       error.what() + "\n";
            }
            out += "allocated " + std::to_string(allocated) + "\nrows " +
                   std::to_string(record->chips().size()) + "\nnext " + std::to_string(record->pool()->next) +
                   "\n";
        } catch (const RecordError& error) {
            out += std::string("open failed ") + error.what() + "\n";
        }
        const ssize_t written = write(STDOUT_FILENO, out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string out;
    char buffer[1024];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP()
            << "no rights to mount a tmpfs here; AFailingDiskKeepsTheRecordConsistent covers a full disk";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_THAT(
        out,
        HasSubstr("error not-kept Production record " + folder.path() +
                  "/line.db: no serial was handed out to chip FF FF FF FF FF FF FF FF: the disk is full"));
    // Every serial handed out before the disk filled is in a row, and the pool agrees.
    std::istringstream lines(out.substr(out.find("\nallocated ") + 1));
    std::string word;
    std::size_t allocated = 0;
    std::size_t rows = 0;
    Serial next = 0;
    lines >> word >> allocated >> word >> rows >> word >> next;
    EXPECT_GT(allocated, 0u);
    EXPECT_EQ(rows, allocated);
    EXPECT_EQ(next, allocated + 1);
}

// ---- PostgreSQL ----

TEST(RecordPostgresFailures, ADatabaseThatGoesAwayIsReportedAndTheRecordGoesOnWhenItIsBack) {
    ThrowawayPostgres server;
    const std::string url = server.createDatabase("line");
    auto record = recordWithOneChip(url);
    record->recordStep(1, Step::IdProgrammingStarted);
    server.stop();
    try {
        record->recordStep(1, Step::IdProgrammed);
        FAIL() << "a step was recorded without a server";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
        // The server went while the statement was on its way: it cannot be known whether it
        // committed first.
        EXPECT_TRUE(error.mayHaveBeenKept());
        EXPECT_THAT(error.what(),
                    HasSubstr("Production record " + url +
                              ": chip 000000000001 may or may not have been recorded as id_programmed: "
                              "the database cannot be reached"));
    }
    try {
        record->allocate(chipStart());
        FAIL() << "a serial was handed out without a server";
    } catch (const RecordError& error) {
        EXPECT_FALSE(error.mayHaveBeenKept());
        EXPECT_THAT(error.what(),
                    HasSubstr("no serial was handed out to chip FF FF FF FF FF FF FF FF: the database "
                              "cannot be reached"));
    }
    const RecordError atOpen = openFailure(url);
    EXPECT_EQ(atOpen.kind(), RecordError::Kind::Unavailable);
    EXPECT_THAT(atOpen.what(),
                HasSubstr("Production record " + url + ": cannot be opened: the database cannot be reached"));

    server.start();
    EXPECT_EQ(record->recordStep(1, Step::IdProgrammed).state, ChipState::IdProgrammed);
    EXPECT_EQ(record->allocate(chipStart()).chip.serial, 2u);
}

TEST(RecordPostgresFailures, ConnectionProblemsNameTheDatabaseButNeverThePassword) {
    ThrowawayPostgres server;
    const std::string url = server.createDatabase("line");
    recordWithOneChip(url);
    const std::string host = "host=" + server.folder() + "&port=5432";
    const struct {
        const char* name;
        std::string location;
        std::string shown;
        std::string message;
    } cases[] = {
        {"no such database", "postgresql:///nosuch?" + host + "&user=palisade",
         "postgresql:///nosuch?" + host + "&user=palisade", "database \"nosuch\" does not exist"},
        {"password in the user part", "postgres://nobody:secret1@/line?" + host,
         "postgres://nobody:***@/line?" + host, "role \"nobody\" does not exist"},
        {"password as a parameter", "postgresql:///line?" + host + "&user=nobody&password=secret1",
         "postgresql:///line?" + host + "&user=nobody&password=***", "role \"nobody\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordError error = openFailure(c.location);
        EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
        EXPECT_THAT(error.what(), HasSubstr("Production record " + c.shown + ": cannot be opened: "));
        EXPECT_THAT(error.what(), HasSubstr(c.message));
        EXPECT_THAT(error.what(), Not(HasSubstr("secret1")));
    }
}

TEST(RecordPostgresFailures, AReadOnlySessionRefusesEveryWrite) {
    ThrowawayPostgres server;
    const std::string url = server.createDatabase("line");
    recordWithOneChip(url);
    const std::string readOnly = url + "&options=-c%20default_transaction_read_only%3Don";
    auto record = openRecord(readOnly);
    EXPECT_EQ(record->chips().size(), 1u);
    try {
        record->allocate(chipStart());
        FAIL() << "allocated in a read-only session";
    } catch (const RecordError& error) {
        EXPECT_FALSE(error.mayHaveBeenKept());
        EXPECT_THAT(
            error.what(),
            HasSubstr(
                "no serial was handed out to chip FF FF FF FF FF FF FF FF: the record cannot be written"));
    }
    EXPECT_EQ(openRecord(url)->pool()->next, 2u);
}

} // namespace
