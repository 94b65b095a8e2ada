// The production record's rules, the same cases over SQLite and PostgreSQL.
#include "support/child_process.h"
#include "test_record_support.h"

#include <algorithm>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>

using namespace palisade::record;
using namespace palisade::testing_support;
using ::testing::HasSubstr;

namespace {

template <typename Backend> class RecordTest : public ::testing::Test {
protected:
    RecordTest() : m_location(m_backend.freshLocation()) {}

    std::unique_ptr<ProductionRecord> open(RecordOptions options = {}) {
        if (!options.now) {
            options.now = [this] { return m_clock(); };
        }
        return openRecord(m_location, options);
    }

    std::unique_ptr<detail::SqlConnection> raw() { return detail::openConnection(m_location, {}); }

    // A record with a pool of family 09 from serial 1 on.
    std::unique_ptr<ProductionRecord> openWithPool(std::optional<Serial> end = std::nullopt) {
        auto record = open();
        EXPECT_EQ(record->initPool({0x09, 1, end}).status, PoolSetup::Status::Created);
        return record;
    }

    Backend m_backend;
    std::string m_location;
    StepClock m_clock;
};

struct BackendNames {
    template <typename T> static std::string GetName(int) { return T::kName; }
};
using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
TYPED_TEST_SUITE(RecordTest, Backends, BackendNames);

// A record as the first schema left it: a pool of family 09 from 1 to 100, serial 1 verified and
// serial 2 allocated; `extra` runs after it.
void craftVersionOne(detail::SqlConnection& raw, const std::vector<std::string>& extra = {}) {
    for (const char* statement : {
             "CREATE TABLE palisade_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
             "INSERT INTO palisade_meta (key, value) VALUES ('schema_version', '1')",
             "CREATE TABLE palisade_pool (id BIGINT NOT NULL PRIMARY KEY CHECK (id = 1), family BIGINT "
             "NOT NULL, "
             "serial_start BIGINT NOT NULL, serial_end BIGINT NOT NULL, next_serial BIGINT NOT NULL, "
             "created "
             "TEXT NOT NULL)",
             "CREATE TABLE palisade_chips (serial BIGINT NOT NULL PRIMARY KEY, family BIGINT NOT NULL, "
             "id TEXT "
             "NOT NULL, original_id TEXT NOT NULL, state TEXT NOT NULL, station TEXT NOT NULL, "
             "tool_version "
             "TEXT NOT NULL, image_name TEXT NOT NULL, image_sha256 TEXT NOT NULL, allocated TEXT NOT "
             "NULL, "
             "id_programmed TEXT, programmed TEXT, verified TEXT, failed TEXT, failure TEXT, updated "
             "TEXT NOT "
             "NULL)",
             "CREATE UNIQUE INDEX palisade_chips_by_id ON palisade_chips (id)",
             "CREATE INDEX palisade_chips_by_original_id ON palisade_chips (original_id)",
             "CREATE INDEX palisade_chips_by_state ON palisade_chips (state)",
             "INSERT INTO palisade_pool VALUES (1, 9, 1, 100, 3, 'T0')",
             "INSERT INTO palisade_chips (serial, family, id, original_id, state, station, tool_version, "
             "image_name, image_sha256, allocated, id_programmed, programmed, verified, updated) VALUES "
             "(1, 9, "
             "'FB 00 00 00 00 00 01 09', 'FF FF FF FF FF FF FF FF', 'verified', 's1', '1.0.0', 'a.epr', "
             "'AA', "
             "'T1', 'T2', 'T3', 'T4', 'T4')",
             "INSERT INTO palisade_chips (serial, family, id, original_id, state, station, tool_version, "
             "image_name, image_sha256, allocated, updated) VALUES (2, 9, 'A2 00 00 00 00 00 02 09', 'FF "
             "FF "
             "FF FF FF FF FF FF', 'allocated', 's1', '1.0.0', 'a.epr', 'AA', 'T5', 'T5')",
         }) {
        raw.query(statement);
    }
    for (const auto& statement : extra) {
        raw.query(statement);
    }
}

// ---- schema ----

TYPED_TEST(RecordTest, NewRecordHasTheSchemaAndNoPool) {
    auto record = this->open();
    EXPECT_EQ(record->schemaVersion(), 2);
    EXPECT_FALSE(record->pool());
    const Allocation allocation = record->allocate(chipStart());
    EXPECT_EQ(allocation.status, Allocation::Status::NoPool);
    EXPECT_THAT(allocation.message, HasSubstr("no serial pool"));
    EXPECT_EQ(record->counts().total(), 0u);
    EXPECT_EQ(
        this->raw()->query("SELECT value FROM palisade_meta WHERE key = 'schema_version'").at(0).text(0),
        "2");
    // Opening again finds the schema and changes nothing.
    EXPECT_EQ(this->open()->schemaVersion(), 2);
}

TYPED_TEST(RecordTest, AVersionOneRecordIsMigratedWithItsRows) {
    craftVersionOne(*this->raw());
    auto record = this->open();
    EXPECT_EQ(record->schemaVersion(), 2);
    const auto chips = record->chips();
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].state, ChipState::Verified);
    EXPECT_EQ(chips[0].verified, "T4");
    EXPECT_EQ(chips[0].idProgrammingStarted, "");
    EXPECT_EQ(chips[0].keyMasterFingerprint, "");
    // The first schema did not say whether ID pulses had begun: the migrated row assumes they may
    // have, the safe side for a chip that comes back.
    EXPECT_EQ(chips[1].idProgrammingStarted, "T5");
    EXPECT_EQ(progressText(chips[1]), "ID programming started: the ID ROM may be partly programmed");
    // The pool goes on where it was.
    const Allocation next = record->allocate(chipStart());
    ASSERT_EQ(next.status, Allocation::Status::Allocated);
    EXPECT_EQ(next.chip.serial, 3u);
    EXPECT_EQ(
        this->raw()->query("SELECT value FROM palisade_meta WHERE key = 'schema_version'").at(0).text(0),
        "2");
}

TYPED_TEST(RecordTest, AMigrationThatFailsChangesNothing) {
    // A column added by hand clashes with the second step's third column: the whole migration
    // is undone, the first two columns with it.
    craftVersionOne(*this->raw(), {"ALTER TABLE palisade_chips ADD COLUMN key_master_fingerprint TEXT"});
    try {
        this->open();
        FAIL() << "the migration went through";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
        EXPECT_THAT(error.what(),
                    HasSubstr("the schema was not brought from version 1 to 2 (nothing was changed)"));
    }
    auto raw = this->raw();
    EXPECT_EQ(raw->query("SELECT value FROM palisade_meta WHERE key = 'schema_version'").at(0).text(0), "1");
    EXPECT_THROW(raw->query("SELECT id_programming_started FROM palisade_chips"), detail::SqlFailure);
    EXPECT_EQ(raw->query("SELECT COUNT(*) FROM palisade_chips").at(0).integer(0), 2);
}

TYPED_TEST(RecordTest, StationsOpeningANewRecordAtOnceCreateItOnce) {
    for (int round = 0; round < 3; ++round) {
        const std::string location = this->m_backend.freshLocation();
        StartedChild first = startChild(RECORD_STATION, {location, "station-1", "1"});
        StartedChild second = startChild(RECORD_STATION, {location, "station-2", "1"});
        for (const ChildRun& run : {finishChild(first), finishChild(second)}) {
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_THAT(run.err, HasSubstr("The record has no serial pool yet"));
        }
        EXPECT_EQ(openRecord(location)->schemaVersion(), 2);
    }
}

TYPED_TEST(RecordTest, ANewerSchemaIsRefusedAndLeftAlone) {
    this->open();
    this->raw()->query("UPDATE palisade_meta SET value = '3' WHERE key = 'schema_version'");
    try {
        this->open();
        FAIL() << "a newer schema was opened";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Refused);
        EXPECT_THAT(error.what(),
                    HasSubstr("Production record " + detail::displayLocation(this->m_location)));
        EXPECT_THAT(error.what(), HasSubstr("schema version 3 is newer than this tool"));
        EXPECT_THAT(error.what(), HasSubstr("knows (2)"));
    }
    EXPECT_EQ(
        this->raw()->query("SELECT value FROM palisade_meta WHERE key = 'schema_version'").at(0).text(0),
        "3");
}

TYPED_TEST(RecordTest, LookingWithoutCreateRefusesALocationWithoutRecord) {
    this->raw()->query("SELECT 1"); // the SQLite file exists, empty; the database is empty
    RecordOptions options;
    options.create = false;
    try {
        this->open(options);
        FAIL() << "an empty location was opened as a record";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Refused);
        EXPECT_THAT(error.what(), HasSubstr("holds no production record"));
    }
    EXPECT_FALSE(this->raw()->tableExists("palisade_meta"));
}

// ---- pool ----

struct PoolCase {
    const char* name;
    Pool pool;
    PoolSetup::Status status;
    const char* message;
};

TYPED_TEST(RecordTest, APoolIsSetUpOnce) {
    auto record = this->openWithPool(0x3E8);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(record->allocate(chipStart()).status, Allocation::Status::Allocated);
    }
    const std::string existing =
        "family 09, serials 000000000001 to 0000000003E8, 2 handed out (000000000001 to "
        "000000000002)";
    const PoolCase cases[] = {
        {"same pool", {0x09, 1, 0x3E8}, PoolSetup::Status::AlreadySetUp, "The pool is already set up: "},
        {"other family", {0x10, 1, 0x3E8}, PoolSetup::Status::Refused, "family 10 with serials"},
        {"overlapping start",
         {0x09, 2, 0x3E8},
         PoolSetup::Status::Refused,
         "The record already has a pool: "},
        {"later start", {0x09, 0x3E9, 0x7D0}, PoolSetup::Status::Refused, "A record keeps one pool"},
        {"other end", {0x09, 1, 0x7D0}, PoolSetup::Status::Refused, "0000000007D0 was not set up"},
        {"no end", {0x09, 1, std::nullopt}, PoolSetup::Status::Refused, "to FFFFFFFFFFFF was not set up"},
        {"family over a byte", {0x100, 1, 2}, PoolSetup::Status::Invalid, "one byte"},
        {"start after end", {0x09, 5, 4}, PoolSetup::Status::Invalid, "comes before its first"},
        {"serial over 48 bits", {0x09, 1, kLastSerial + 1}, PoolSetup::Status::Invalid, "twelve hex digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PoolSetup setup = record->initPool(c.pool);
        EXPECT_EQ(setup.status, c.status);
        EXPECT_THAT(setup.message, HasSubstr(c.message));
        if (c.status != PoolSetup::Status::Invalid) {
            EXPECT_THAT(setup.message, HasSubstr(existing));
        }
    }
    // Nothing changed: the pool goes on from serial 3.
    EXPECT_EQ(record->pool()->next, 3u);
    EXPECT_EQ(record->pool()->pool, (Pool{0x09, 1, 0x3E8}));
    EXPECT_EQ(record->allocate(chipStart()).chip.serial, 3u);
}

TYPED_TEST(RecordTest, APoolWithoutEndIsTheSameAsOneEndingAtTheLastSerial) {
    auto record = this->open();
    EXPECT_EQ(record->initPool({0x09, 1, std::nullopt}).status, PoolSetup::Status::Created);
    EXPECT_EQ(record->initPool({0x09, 1, kLastSerial}).status, PoolSetup::Status::AlreadySetUp);
    EXPECT_EQ(record->pool()->pool.end, std::nullopt);
    EXPECT_EQ(record->pool()->remaining(), kLastSerial);
}

// ---- allocation ----

TYPED_TEST(RecordTest, SerialsComeInOrderUpToTheInclusiveEnd) {
    auto record = this->open();
    ASSERT_EQ(record->initPool({0x09, 0xFE, 0x100}).status, PoolSetup::Status::Created);
    const char* ids[] = {"AD 00 00 00 00 00 FE 09", "9A 00 00 00 00 00 FF 09", "01 00 00 00 00 01 00 09"};
    for (Serial serial = 0xFE; serial <= 0x100; ++serial) {
        const Allocation allocation = record->allocate(chipStart("line-1", "ff ff ff ffffffffff"));
        ASSERT_EQ(allocation.status, Allocation::Status::Allocated);
        EXPECT_EQ(allocation.chip.serial, serial);
        EXPECT_EQ(allocation.chip.id, ids[serial - 0xFE]);
        EXPECT_EQ(allocation.chip.originalId, "FF FF FF FF FF FF FF FF");
    }
    const Allocation usedUp = record->allocate(chipStart());
    EXPECT_EQ(usedUp.status, Allocation::Status::PoolUsedUp);
    EXPECT_EQ(usedUp.message,
              "The pool is used up: family 09, serials 0000000000FE to 000000000100, 3 handed out "
              "(0000000000FE to 000000000100).");
    EXPECT_EQ(record->pool()->remaining(), 0u);
    EXPECT_EQ(record->pool()->next, 0x101u);
    EXPECT_EQ(record->chips().size(), 3u);
}

TYPED_TEST(RecordTest, ThePoolEndsAtTheLastFortyEightBitSerial) {
    auto record = this->open();
    ASSERT_EQ(record->initPool({0x33, kLastSerial - 1, std::nullopt}).status, PoolSetup::Status::Created);
    EXPECT_EQ(record->allocate(chipStart()).chip.serial, kLastSerial - 1);
    EXPECT_EQ(record->allocate(chipStart()).chip.id, "41 FF FF FF FF FF FF 33");
    EXPECT_EQ(record->allocate(chipStart()).status, Allocation::Status::PoolUsedUp);
    EXPECT_EQ(record->pool()->next, kLastSerial + 1);
}

TYPED_TEST(RecordTest, AnAllocatedRowHoldsWhatTheStationKnows) {
    auto record = this->openWithPool();
    ChipStart start = chipStart("station \"B\", bay 2", "09 00 00 00 00 00 00 FB");
    start.keyMasterFingerprint = "fp:0123";
    const ChipRow row = record->allocate(start).chip;
    EXPECT_EQ(row.serial, 1u);
    EXPECT_EQ(row.family, 0x09);
    EXPECT_EQ(row.id, "FB 00 00 00 00 00 01 09");
    EXPECT_EQ(row.originalId, "09 00 00 00 00 00 00 FB");
    EXPECT_EQ(row.state, ChipState::Allocated);
    EXPECT_EQ(row.station, "station \"B\", bay 2");
    EXPECT_EQ(row.toolVersion, "1.0.1");
    EXPECT_EQ(row.imageName, "image.epr");
    EXPECT_EQ(row.imageSha256, std::string(64, 'A'));
    EXPECT_EQ(row.keyMasterFingerprint, "fp:0123");
    EXPECT_EQ(row.allocated, "2024-05-01T12:00:01.000Z"); // the pool's creation took the first tick
    EXPECT_EQ(row.updated, row.allocated);
    EXPECT_EQ(row.idProgrammingStarted, "");
    EXPECT_EQ(record->chip(1), row);
    EXPECT_FALSE(record->chip(2));
}

TYPED_TEST(RecordTest, AChipIdThatIsNotSixteenHexDigitsGetsNoSerial) {
    auto record = this->openWithPool();
    try {
        record->allocate(chipStart("line-1", "FF FF FF FF FF FF FF"));
        FAIL() << "a short ID got a serial";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Refused);
        EXPECT_THAT(error.what(), HasSubstr("no serial was handed out"));
    }
    EXPECT_EQ(record->pool()->next, 1u);
}

// ---- steps ----

enum class Action { Started, IdProgrammed, Programmed, Verified, Key, Fail };

struct StepCase {
    const char* name;
    std::vector<Action> actions;
    // The action that is refused (its index), or -1 when all pass.
    int refusedAt;
    const char* refusal;
    ChipState finalState;
};

TYPED_TEST(RecordTest, StepsMoveOnlyForward) {
    using A = Action;
    const StepCase cases[] = {
        {"whole chip",
         {A::Started, A::IdProgrammed, A::Programmed, A::Verified, A::Key},
         -1,
         "",
         ChipState::Verified},
        {"key before the EPROM",
         {A::Started, A::IdProgrammed, A::Key, A::Programmed},
         -1,
         "",
         ChipState::Programmed},
        {"a step again changes nothing",
         {A::Started, A::Started, A::IdProgrammed, A::IdProgrammed, A::Programmed, A::Programmed},
         -1,
         "",
         ChipState::Programmed},
        {"ID without its write-ahead mark",
         {A::IdProgrammed},
         0,
         "the start of its ID programming was not recorded",
         ChipState::Allocated},
        {"EPROM before the ID",
         {A::Started, A::Programmed},
         1,
         "its ID is programmed first",
         ChipState::Allocated},
        {"verified before programmed",
         {A::Started, A::IdProgrammed, A::Verified},
         2,
         "it is verified once programmed",
         ChipState::IdProgrammed},
        {"back to id_programmed",
         {A::Started, A::IdProgrammed, A::Programmed, A::IdProgrammed},
         3,
         "is programmed already and does not go back",
         ChipState::Programmed},
        {"write-ahead mark after the ID",
         {A::Started, A::IdProgrammed, A::Started},
         2,
         "is id_programmed already",
         ChipState::IdProgrammed},
        {"failed from allocated", {A::Fail}, -1, "", ChipState::Failed},
        {"failed after verified",
         {A::Started, A::IdProgrammed, A::Programmed, A::Verified, A::Fail},
         -1,
         "",
         ChipState::Failed},
        {"out of failed",
         {A::Started, A::Fail, A::IdProgrammed},
         2,
         "failed (cause 1) and stays failed",
         ChipState::Failed},
        {"no key on a failed chip", {A::Fail, A::Key}, 1, "stays failed", ChipState::Failed},
    };
    auto record = this->openWithPool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Serial serial = record->allocate(chipStart()).chip.serial;
        int failures = 0;
        for (std::size_t i = 0; i < c.actions.size(); ++i) {
            const auto act = [&] {
                switch (c.actions[i]) {
                case A::Started:
                    return record->recordStep(serial, Step::IdProgrammingStarted);
                case A::IdProgrammed:
                    return record->recordStep(serial, Step::IdProgrammed);
                case A::Programmed:
                    return record->recordStep(serial, Step::Programmed);
                case A::Verified:
                    return record->recordStep(serial, Step::Verified);
                case A::Key:
                    return record->recordStep(serial, Step::KeyProgrammed);
                case A::Fail:
                    return record->recordFailure(serial, "cause " + std::to_string(++failures));
                }
                return ChipRow{};
            };
            if (static_cast<int>(i) == c.refusedAt) {
                try {
                    act();
                    ADD_FAILURE() << "action " << i << " was not refused";
                } catch (const RecordError& error) {
                    EXPECT_EQ(error.kind(), RecordError::Kind::Refused);
                    EXPECT_THAT(error.what(), HasSubstr(c.refusal));
                    EXPECT_THAT(error.what(),
                                HasSubstr("chip " + serialText(serial) + " was not recorded as "));
                }
                break;
            }
            act();
        }
        EXPECT_EQ(record->chip(serial)->state, c.finalState);
    }
}

TYPED_TEST(RecordTest, EachStepKeepsItsOwnTime) {
    auto record = this->openWithPool(); // tick 0
    ChipStart start = chipStart();
    start.keyMasterFingerprint = "fp";
    const Serial serial = record->allocate(start).chip.serial; // tick 1
    record->recordStep(serial, Step::IdProgrammingStarted);    // 2
    record->recordStep(serial, Step::IdProgrammingStarted);    // 3: no change
    record->recordStep(serial, Step::IdProgrammed);            // 4
    record->recordStep(serial, Step::Programmed);              // 5
    ChipRow row = record->recordStep(serial, Step::Verified);  // 6
    EXPECT_TRUE(row.inProgress()) << "the key asked for is still missing";
    EXPECT_EQ(progressText(row), "verified, key not programmed");
    row = record->recordStep(serial, Step::KeyProgrammed); // 7
    EXPECT_FALSE(row.inProgress());
    EXPECT_EQ(row.allocated, "2024-05-01T12:00:01.000Z");
    EXPECT_EQ(row.idProgrammingStarted, "2024-05-01T12:00:02.000Z");
    EXPECT_EQ(row.idProgrammed, "2024-05-01T12:00:04.000Z");
    EXPECT_EQ(row.programmed, "2024-05-01T12:00:05.000Z");
    EXPECT_EQ(row.verified, "2024-05-01T12:00:06.000Z");
    EXPECT_EQ(row.keyProgrammed, "2024-05-01T12:00:07.000Z");
    EXPECT_EQ(row.updated, "2024-05-01T12:00:07.000Z");
    row = record->recordFailure(serial, "key check failed"); // 8
    EXPECT_EQ(row.failed, "2024-05-01T12:00:08.000Z");
    row = record->recordFailure(serial, "a later failure"); // 9: the first one stays
    EXPECT_EQ(row.failure, "key check failed");
    EXPECT_EQ(row.failed, "2024-05-01T12:00:08.000Z");
    EXPECT_EQ(record->chip(serial), row);
}

TYPED_TEST(RecordTest, AStepOfAnUnknownSerialIsRefused) {
    auto record = this->openWithPool();
    for (const auto& act : std::vector<std::function<void()>>{
             [&] { record->recordStep(7, Step::IdProgrammingStarted); },
             [&] { record->recordFailure(7, "x"); },
         }) {
        try {
            act();
            ADD_FAILURE() << "a step of serial 7 was recorded";
        } catch (const RecordError& error) {
            EXPECT_EQ(error.kind(), RecordError::Kind::Refused);
            EXPECT_THAT(error.what(), HasSubstr("the record has no chip with serial 000000000007"));
        }
    }
}

// ---- look-ups ----

TYPED_TEST(RecordTest, LookUpsFindChipsByIdProgressAndStation) {
    auto record = this->openWithPool();
    const std::string blank = "FF FF FF FF FF FF FF FF";
    const Serial done = record->allocate(chipStart("s1")).chip.serial; // 1: verified
    for (const Step step :
         {Step::IdProgrammingStarted, Step::IdProgrammed, Step::Programmed, Step::Verified}) {
        record->recordStep(done, step);
    }
    const Serial pending = record->allocate(chipStart("s1")).chip.serial; // 2: allocated
    const Serial burnt = record->allocate(chipStart("s2")).chip.serial;   // 3: id_programmed
    record->recordStep(burnt, Step::IdProgrammingStarted);
    record->recordStep(burnt, Step::IdProgrammed);
    const Serial failed = record->allocate(chipStart("s2")).chip.serial; // 4: failed
    record->recordFailure(failed, "EPROM refused");
    const Serial other = record->allocate(chipStart("s2", "33 01 02 03 04 05 06 2D")).chip.serial; // 5

    const auto serials = [](const std::vector<ChipRow>& rows) {
        std::vector<Serial> out;
        for (const auto& row : rows) {
            out.push_back(row.serial);
        }
        return out;
    };
    const struct {
        const char* name;
        std::string id;
        std::vector<Serial> expected;
    } byId[] = {
        {"a verified chip by the ID it was given", "FB 00 00 00 00 00 01 09", {done}},
        {"a failed chip by the ID it was to get", chipIdText(9, failed), {failed}},
        {"typed without blanks, lower case", "fb000000000001 09", {done}},
        // Blank chips all look alike: every row in progress that started from a blank is a candidate.
        {"blank original ID", blank, {pending, burnt}},
        {"an original ID", "33 01 02 03 04 05 06 2D", {other}},
        {"unknown", "00 00 00 00 00 00 00 00", {}},
    };
    for (const auto& c : byId) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serials(record->chipsWithId(c.id)), c.expected);
    }
    EXPECT_THROW(record->chipsWithId("FB 00"), RecordError);

    EXPECT_EQ(serials(record->inProgress()), (std::vector<Serial>{pending, burnt, other}));
    EXPECT_EQ(serials(record->inProgress("s1")), (std::vector<Serial>{pending}));
    EXPECT_EQ(serials(record->inProgress("s3")), (std::vector<Serial>{}));
    EXPECT_EQ(progressText(*record->chip(burnt)), "ID programmed, EPROM not programmed");

    const StateCounts counts = record->counts();
    EXPECT_EQ(counts.of(ChipState::Allocated), 2u);
    EXPECT_EQ(counts.of(ChipState::IdProgrammed), 1u);
    EXPECT_EQ(counts.of(ChipState::Programmed), 0u);
    EXPECT_EQ(counts.of(ChipState::Verified), 1u);
    EXPECT_EQ(counts.of(ChipState::Failed), 1u);
    EXPECT_EQ(counts.total(), 5u);
    EXPECT_EQ(serials(record->chips()), (std::vector<Serial>{1, 2, 3, 4, 5}));
}

// ---- export ----

TYPED_TEST(RecordTest, ExportsAsJsonAndCsv) {
    auto record = this->open();
    record->initPool({0x09, 1, 3}); // 00
    ChipStart a = chipStart("line-1");
    a.imageName = "a,b.epr";
    a.keyMasterFingerprint = "fp-A";
    record->allocate(a); // 01
    for (const Step step :
         {Step::IdProgrammingStarted, Step::IdProgrammed, Step::Programmed, Step::Verified}) {
        record->recordStep(1, step); // 02 .. 05
    }
    record->allocate(chipStart("line-2", "33 01 02 03 04 05 06 2D"));   // 06
    record->recordStep(2, Step::IdProgrammingStarted);                  // 07
    record->recordFailure(2, "ID byte 3: read \"7F\",\nwanted \"00\""); // 08
    record->recordStep(1, Step::KeyProgrammed);                         // 09
    const auto rows = record->chips();

    EXPECT_EQ(exportJson(rows), R"({
  "chips": [
    {
      "serial": "000000000001",
      "id": "FB 00 00 00 00 00 01 09",
      "original_id": "FF FF FF FF FF FF FF FF",
      "state": "verified",
      "station": "line-1",
      "image_sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "time": "2024-05-01T12:00:01.000Z",
      "failure": "",
      "key_programmed": "2024-05-01T12:00:09.000Z",
      "tool_version": "1.0.1",
      "image": "a,b.epr",
      "key_master_fingerprint": "fp-A",
      "updated": "2024-05-01T12:00:09.000Z"
    },
    {
      "serial": "000000000002",
      "id": "A2 00 00 00 00 00 02 09",
      "original_id": "33 01 02 03 04 05 06 2D",
      "state": "failed",
      "station": "line-2",
      "image_sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "time": "2024-05-01T12:00:06.000Z",
      "failure": "ID byte 3: read \"7F\",\nwanted \"00\"",
      "key_programmed": "",
      "tool_version": "1.0.1",
      "image": "image.epr",
      "key_master_fingerprint": "",
      "updated": "2024-05-01T12:00:08.000Z"
    }
  ]
}
)");
    const std::string sha(64, 'A');
    EXPECT_EQ(
        exportCsv(rows),
        "serial,id,original_id,state,station,image_sha256,time,failure,key_programmed,tool_version,image,"
        "key_master_fingerprint,updated\r\n"
        "000000000001,FB 00 00 00 00 00 01 09,FF FF FF FF FF FF FF FF,verified,line-1," +
            sha +
            ",2024-05-01T12:00:01.000Z,,2024-05-01T12:00:09.000Z,1.0.1,\"a,b.epr\",fp-A,"
            "2024-05-01T12:00:09.000Z\r\n"
            "000000000002,A2 00 00 00 00 00 02 09,33 01 02 03 04 05 06 2D,failed,line-2," +
            sha +
            ",2024-05-01T12:00:06.000Z,\"ID byte 3: read \"\"7F\"\",\nwanted \"\"00\"\"\",,1.0.1,image.epr,,"
            "2024-05-01T12:00:08.000Z\r\n");
    EXPECT_EQ(exportJson({}), "{\n  \"chips\": []\n}\n");
}

// ---- several stations ----

TYPED_TEST(RecordTest, AStationWaitsForAnotherOneAndFailsOnlyAfterTheBusyTimeout) {
    this->openWithPool();
    auto other = this->raw();
    other->beginWrite();
    other->query("UPDATE palisade_pool SET next_serial = next_serial WHERE id = 1");
    RecordOptions options;
    options.busyTimeout = std::chrono::milliseconds(300);
    auto record = this->open(options);
    try {
        record->allocate(chipStart());
        FAIL() << "allocated while another station held the pool";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.kind(), RecordError::Kind::Unavailable);
        EXPECT_FALSE(error.mayHaveBeenKept());
        EXPECT_THAT(error.what(),
                    HasSubstr("no serial was handed out to chip FF FF FF FF FF FF FF FF: another "
                              "station held the record for more than 300 ms"));
    }
    other->rollback();
    EXPECT_EQ(record->allocate(chipStart()).chip.serial, 1u);
}

// The lines a record_station printed, by serial: the steps it was told were committed.
std::map<Serial, std::vector<std::string>> promises(const std::string& out) {
    std::map<Serial, std::vector<std::string>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto serial = parseSerial(line.substr(0, 12));
        if (serial) {
            lines[*serial].push_back(line.substr(13));
        }
    }
    return lines;
}

TYPED_TEST(RecordTest, TwoStationsAtOnceNeverShareASerial) {
    this->openWithPool();
    constexpr int kEach = 120;
    StartedChild first = startChild(RECORD_STATION, {this->m_location, "station-1", std::to_string(kEach)});
    StartedChild second = startChild(RECORD_STATION, {this->m_location, "station-2", std::to_string(kEach)});
    const ChildRun one = finishChild(first);
    const ChildRun two = finishChild(second);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(two.exitCode, 0) << two.err;
    const auto byOne = promises(one.out);
    const auto byTwo = promises(two.out);
    EXPECT_EQ(byOne.size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(byTwo.size(), static_cast<std::size_t>(kEach));

    const auto rows = this->open()->chips();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * kEach));
    int shared = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChipRow& row = rows[i];
        EXPECT_EQ(row.serial, i + 1) << "a gap in the serials";
        EXPECT_EQ(row.state, ChipState::Verified);
        const bool inOne = byOne.contains(row.serial);
        const bool inTwo = byTwo.contains(row.serial);
        shared += inOne && inTwo ? 1 : 0;
        EXPECT_EQ(row.station, inOne ? "station-1" : "station-2");
        EXPECT_TRUE(inOne || inTwo);
    }
    EXPECT_EQ(shared, 0) << "serials handed out twice";
}

// Reads the child's output until it has printed `lines` lines.
void readLines(const StartedChild& child, int lines, std::string& out) {
    while (std::count(out.begin(), out.end(), '\n') < lines) {
        pollfd fd{child.out, POLLIN, 0};
        ASSERT_GT(poll(&fd, 1, 60000), 0) << "the station fell silent";
        char buffer[256];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the station ended early";
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TYPED_TEST(RecordTest, AStationKilledAtAnyInstantLeavesEveryPromiseInTheRecord) {
    this->openWithPool();
    // Lines printed before kill -9: five a chip, so each count stops in another step.
    for (const int lines : {3, 9, 17, 26, 40}) {
        SCOPED_TRACE(lines);
        const auto before = this->open()->chips().size();
        StartedChild child = startChild(RECORD_STATION, {this->m_location, "killed", "100000"});
        std::string out;
        readLines(child, lines, out);
        kill(child.pid, SIGKILL);
        const ChildRun run = finishChild(child);
        out += run.out;
        EXPECT_EQ(run.exitCode, -1);

        auto record = this->open();
        const auto rows = record->chips();
        const auto promised = promises(out);
        ASSERT_GE(rows.size(), before + promised.size());
        EXPECT_LE(rows.size(), before + promised.size() + 1) << "rows nobody was told about";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].serial, i + 1) << "a gap in the serials";
        }
        for (const auto& [serial, steps] : promised) {
            const auto row = record->chip(serial);
            ASSERT_TRUE(row) << serialText(serial) << " was handed out and is not in the record";
            const std::string& last = steps.back();
            const std::map<std::string, bool> reached = {
                {"allocated", true},
                {"ID programming started", !row->idProgrammingStarted.empty()},
                {"id_programmed", !row->idProgrammed.empty()},
                {"programmed", !row->programmed.empty()},
                {"verified", row->state == ChipState::Verified},
            };
            EXPECT_TRUE(reached.at(last)) << serialText(serial) << " lost its step " << last;
        }
        // Every chip not finished is listed for the next start; a new serial follows the last one.
        for (const auto& row : rows) {
            EXPECT_EQ(row.inProgress(), row.state != ChipState::Verified && row.state != ChipState::Failed);
        }
        EXPECT_EQ(record->allocate(chipStart()).chip.serial, rows.size() + 1);
        record->recordFailure(rows.size() + 1, "set aside by the test");
    }
}

} // namespace
