// The record's rules, written once over SqlConnection for both backends.
#include "app/version.h"
#include "device/crc8.h"
#include "record/production_record.h"
#include "record/record_schema.h"
#include "record/sql_connection.h"

#include <ctime>
#include <filesystem>
#include <type_traits>

namespace palisade::record {

namespace {

using detail::SqlFailure;
using detail::SqlRow;
using detail::SqlValue;

constexpr std::string_view kChipColumns =
    "serial, family, id, original_id, state, station, tool_version, image_name, image_sha256, "
    "key_master_fingerprint, allocated, id_programming_started, id_programmed, programmed, verified, "
    "key_programmed, failed, failure, updated";

// Rows a crash may have left with a chip that holds its serial (ChipRow::inProgress in SQL).
constexpr std::string_view kInProgress =
    "state <> 'failed' AND (state <> 'verified' OR (key_master_fingerprint IS NOT NULL AND "
    "key_programmed IS NULL))";

std::string utcNowText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    return std::string(buffer, length) + fraction;
}

ChipRow chipRowOf(const SqlRow& row) {
    ChipRow chip;
    chip.serial = static_cast<Serial>(row.integer(0));
    chip.family = static_cast<int>(row.integer(1));
    chip.id = row.text(2);
    chip.originalId = row.text(3);
    const auto state = parseStateName(row.text(4));
    if (!state) {
        throw SqlFailure(SqlFailure::Kind::Other, "unknown state \"" + row.text(4) + "\"");
    }
    chip.state = *state;
    chip.station = row.text(5);
    chip.toolVersion = row.text(6);
    chip.imageName = row.text(7);
    chip.imageSha256 = row.text(8);
    chip.keyMasterFingerprint = row.text(9);
    chip.allocated = row.text(10);
    chip.idProgrammingStarted = row.text(11);
    chip.idProgrammed = row.text(12);
    chip.programmed = row.text(13);
    chip.verified = row.text(14);
    chip.keyProgrammed = row.text(15);
    chip.failed = row.text(16);
    chip.failure = row.text(17);
    chip.updated = row.text(18);
    return chip;
}

std::vector<ChipRow> chipRowsOf(const std::vector<SqlRow>& rows) {
    std::vector<ChipRow> chips;
    chips.reserve(rows.size());
    for (const auto& row : rows) {
        chips.push_back(chipRowOf(row));
    }
    return chips;
}

PoolState poolStateOf(const SqlRow& row) {
    PoolState state;
    state.pool.family = static_cast<int>(row.integer(0));
    state.pool.start = static_cast<Serial>(row.integer(1));
    const auto end = static_cast<Serial>(row.integer(2));
    if (end != kLastSerial) {
        state.pool.end = end;
    }
    state.next = static_cast<Serial>(row.integer(3));
    return state;
}

std::string chipName(Serial serial) {
    return "chip " + serialText(serial);
}

std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

// What the database said, as a reason the user can act on; the database's own words follow.
std::string causeText(const SqlFailure& failure, std::chrono::milliseconds busyTimeout) {
    const std::string said = std::string(" (") + failure.what() + ")";
    switch (failure.kind) {
    case SqlFailure::Kind::Busy:
        return "another station held the record for more than " + durationText(busyTimeout) + said;
    case SqlFailure::Kind::Full:
        return "the disk is full" + said;
    case SqlFailure::Kind::ReadOnly:
        return "the record cannot be written" + said;
    case SqlFailure::Kind::Lost:
        return "the database cannot be reached" + said;
    case SqlFailure::Kind::CannotOpen:
        return "it cannot be opened" + said;
    case SqlFailure::Kind::NotADatabase:
        return "it is not a database" + said;
    case SqlFailure::Kind::Io:
        return "the disk reported an I/O error" + said;
    case SqlFailure::Kind::Other:
        break;
    }
    return failure.what();
}

// A file location that cannot be opened, said plainly: the usual causes are visible before any
// database is involved.
std::optional<std::string> fileProblem(const std::string& location, bool create) {
    if (location.starts_with("file:")) {
        return std::nullopt;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(location);
    if (fs::is_directory(path, error)) {
        return "it is a folder, not a file";
    }
    if (fs::exists(path, error)) {
        return std::nullopt;
    }
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::exists(parent, error)) {
        return "its folder " + parent.string() + " does not exist";
    }
    if (!fs::is_directory(parent, error)) {
        return parent.string() + " is not a folder";
    }
    if (!create) {
        return "it does not exist";
    }
    return std::nullopt;
}

class SqlRecord final : public ProductionRecord {
public:
    SqlRecord(std::string_view location, const RecordOptions& options)
        : m_location(detail::displayLocation(location)), m_options(options) {
        if (!m_options.now) {
            m_options.now = utcNowText;
        }
        const std::string given(location);
        if (given.empty() || given == ":memory:" || given.find("mode=memory") != std::string::npos) {
            throw RecordError(RecordError::Kind::Refused, "Production record \"" + m_location +
                                                              "\": a record must be a file or a database.");
        }
        try {
            m_connection = detail::openConnection(given, {options.create, options.busyTimeout});
            m_schemaVersion = detail::schemaVersion(*m_connection);
        } catch (const SqlFailure& failure) {
            std::string cause = causeText(failure, options.busyTimeout);
            if (failure.kind == SqlFailure::Kind::CannotOpen) {
                if (auto problem = fileProblem(given, options.create)) {
                    cause = *problem + " (" + failure.what() + ")";
                }
            }
            throw RecordError(RecordError::Kind::Unavailable,
                              "Production record " + m_location + ": cannot be opened: " + cause + ".");
        }
        if (m_schemaVersion > detail::kSchemaVersion) {
            throw newerSchema(m_schemaVersion);
        }
        if (m_schemaVersion < detail::kSchemaVersion) {
            migrate();
        }
    }

    const std::string& location() const override { return m_location; }
    int schemaVersion() const override { return m_schemaVersion; }

    PoolSetup initPool(const Pool& pool) override {
        PoolSetup setup;
        if (auto problem = poolProblem(pool)) {
            setup.status = PoolSetup::Status::Invalid;
            setup.message = *problem;
            return setup;
        }
        const std::string notKept = "the pool was not set up";
        const auto setUpBefore = [&](const PoolState& existing) {
            setup.existing = existing;
            if (existing.pool.family == pool.family && existing.pool.start == pool.start &&
                existing.pool.lastSerial() == pool.lastSerial()) {
                setup.status = PoolSetup::Status::AlreadySetUp;
                setup.message = "The pool is already set up: " + poolText(existing) + ".";
            } else {
                setup.status = PoolSetup::Status::Refused;
                setup.message = "The record already has a pool: " + poolText(existing) +
                                ". A record keeps one pool; family " + HexByteText(pool.family) +
                                " with serials " + serialText(pool.start) + " to " +
                                serialText(pool.lastSerial()) + " was not set up.";
            }
        };
        write(notKept, [&] {
            m_connection->beginWrite();
            if (const auto existing = readPool()) {
                m_connection->rollback();
                setUpBefore(*existing);
                return;
            }
            // Two stations may set the pool up at the same moment (PostgreSQL lets both read that
            // there is none): the second one's insert then waits for the first, finds its pool, and
            // is judged against it like any pool set up before.
            const auto inserted = m_connection->query(
                "INSERT INTO palisade_pool (id, family, serial_start, serial_end, next_serial, "
                "created) VALUES (1, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING RETURNING id",
                {std::int64_t{pool.family}, static_cast<std::int64_t>(pool.start),
                 static_cast<std::int64_t>(pool.lastSerial()), static_cast<std::int64_t>(pool.start),
                 m_options.now()});
            if (inserted.empty()) {
                const auto existing = readPool();
                m_connection->rollback();
                if (!existing) {
                    throw SqlFailure(SqlFailure::Kind::Other, "the pool another station set up is gone");
                }
                setUpBefore(*existing);
                return;
            }
            commit("the pool may or may not have been set up", notKept);
            setup.status = PoolSetup::Status::Created;
            setup.existing = PoolState{pool, pool.start};
            setup.message = "Pool set up: " + poolText(*setup.existing) + ".";
        });
        return setup;
    }

    std::optional<PoolState> pool() override {
        return read([&] { return readPool(); });
    }

    Allocation allocate(const ChipStart& start) override {
        const auto originalId = canonicalIdText(start.originalId);
        if (!originalId) {
            throw refused("no serial was handed out: the chip's ID \"" + start.originalId +
                          "\" is not sixteen hex digits");
        }
        Allocation allocation;
        const std::string notKept = "no serial was handed out to chip " + *originalId;
        const std::string when = m_options.now();
        std::optional<Serial> serial;
        write(notKept, [&] {
            m_connection->beginWrite();
            // One statement reads and steps the pool: the write lock (SQLite) or the row lock
            // (PostgreSQL) makes every other station wait for this commit and then see the
            // stepped value.
            const auto taken = m_connection->query("UPDATE palisade_pool SET next_serial = next_serial + 1 "
                                                   "WHERE id = 1 AND next_serial <= serial_end "
                                                   "RETURNING next_serial - 1, family");
            if (taken.empty()) {
                const auto existing = readPool();
                m_connection->rollback();
                allocation.status = existing ? Allocation::Status::PoolUsedUp : Allocation::Status::NoPool;
                allocation.message = existing ? "The pool is used up: " + poolText(*existing) + "."
                                              : "The record has no serial pool yet: set one up first.";
                return;
            }
            serial = static_cast<Serial>(taken.front().integer(0));
            const int family = static_cast<int>(taken.front().integer(1));
            const std::optional<std::string>& fingerprint = start.keyMasterFingerprint;
            const auto rows = m_connection->query(
                "INSERT INTO palisade_chips (serial, family, id, original_id, state, station, tool_version, "
                "image_name, image_sha256, key_master_fingerprint, allocated, updated) "
                "VALUES (?, ?, ?, ?, 'allocated', ?, ?, ?, ?, ?, ?, ?) RETURNING " +
                    std::string(kChipColumns),
                {static_cast<std::int64_t>(*serial), std::int64_t{family}, chipIdText(family, *serial),
                 *originalId, start.station, start.toolVersion, start.imageName, start.imageSha256,
                 fingerprint && !fingerprint->empty() ? SqlValue(*fingerprint) : SqlValue(nullptr), when,
                 when});
            allocation.chip = chipRowOf(rows.at(0));
            commit("serial " + serialText(*serial) + " may or may not have been handed out to chip " +
                       *originalId,
                   "no serial was handed out to chip " + *originalId);
        });
        return allocation;
    }

    ChipRow recordStep(Serial serial, Step step) override {
        const std::string when = m_options.now();
        std::string sql;
        std::vector<SqlValue> params{when, when, static_cast<std::int64_t>(serial)};
        switch (step) {
        case Step::IdProgrammingStarted:
            sql = "UPDATE palisade_chips SET id_programming_started = ?, updated = ? WHERE serial = ? "
                  "AND state = 'allocated' AND id_programming_started IS NULL";
            break;
        case Step::IdProgrammed:
            sql = "UPDATE palisade_chips SET state = 'id_programmed', id_programmed = ?, updated = ? WHERE "
                  "serial = ? AND state = 'allocated' AND id_programming_started IS NOT NULL";
            break;
        case Step::Programmed:
            sql = "UPDATE palisade_chips SET state = 'programmed', programmed = ?, updated = ? WHERE serial "
                  "= ? "
                  "AND state = 'id_programmed'";
            break;
        case Step::Verified:
            sql = "UPDATE palisade_chips SET state = 'verified', verified = ?, updated = ? WHERE serial = ? "
                  "AND state = 'programmed'";
            break;
        case Step::KeyProgrammed:
            sql = "UPDATE palisade_chips SET key_programmed = ?, updated = ? WHERE serial = ? "
                  "AND state <> 'failed' AND key_programmed IS NULL";
            break;
        }
        return changeRow(serial, sql, params, "recorded as " + std::string(stepName(step)),
                         [&](const ChipRow& row) { return stepRefusal(row, step); });
    }

    ChipRow recordFailure(Serial serial, std::string_view failure) override {
        const std::string when = m_options.now();
        return changeRow(serial,
                         "UPDATE palisade_chips SET state = 'failed', failed = ?, updated = ?, failure = ? "
                         "WHERE serial = ? AND state <> 'failed'",
                         {when, when, std::string(failure), static_cast<std::int64_t>(serial)},
                         "recorded as failed (" + std::string(failure) + ")",
                         [](const ChipRow&) { return std::optional<std::string>(); });
    }

    std::optional<ChipRow> chip(Serial serial) override {
        return read([&] { return readChip(serial); });
    }

    std::vector<ChipRow> chipsWithId(std::string_view id) override {
        const auto canonical = canonicalIdText(id);
        if (!canonical) {
            throw refused("the ID \"" + std::string(id) + "\" is not sixteen hex digits");
        }
        return read([&] {
            return chipRowsOf(
                m_connection->query("SELECT " + std::string(kChipColumns) +
                                        " FROM palisade_chips WHERE id = ? OR (original_id = ? AND " +
                                        std::string(kInProgress) + ") ORDER BY serial",
                                    {*canonical, *canonical}));
        });
    }

    std::vector<ChipRow> inProgress(const std::optional<std::string>& station) override {
        return read([&] {
            const std::string sql = "SELECT " + std::string(kChipColumns) + " FROM palisade_chips WHERE " +
                                    std::string(kInProgress);
            if (station) {
                return chipRowsOf(m_connection->query(sql + " AND station = ? ORDER BY serial", {*station}));
            }
            return chipRowsOf(m_connection->query(sql + " ORDER BY serial"));
        });
    }

    StateCounts counts() override {
        return read([&] {
            StateCounts counts;
            for (const auto& row : m_connection->query(
                     "SELECT state, COUNT(*), COUNT(key_programmed) FROM palisade_chips GROUP BY state")) {
                if (const auto state = parseStateName(row.text(0))) {
                    counts.byState[static_cast<std::size_t>(*state)] =
                        static_cast<std::uint64_t>(row.integer(1));
                }
                counts.keyProgrammed += static_cast<std::uint64_t>(row.integer(2));
            }
            return counts;
        });
    }

    std::vector<ChipRow> chips() override {
        return read([&] {
            return chipRowsOf(m_connection->query("SELECT " + std::string(kChipColumns) +
                                                  " FROM palisade_chips ORDER BY serial"));
        });
    }

private:
    std::string prefix() const { return "Production record " + m_location + ": "; }

    RecordError refused(const std::string& what) const {
        return RecordError(RecordError::Kind::Refused, prefix() + what + ".");
    }

    RecordError unavailable(const std::string& notKept, const SqlFailure& failure) const {
        return RecordError(RecordError::Kind::Unavailable,
                           prefix() + notKept + ": " + causeText(failure, m_options.busyTimeout) + ".",
                           failure.inDoubt);
    }

    RecordError newerSchema(int version) const {
        return refused("its schema version " + std::to_string(version) + " is newer than this tool (" +
                       version::kText + ") knows (" + std::to_string(detail::kSchemaVersion) +
                       "); use a newer version of the tool, the record was not changed");
    }

    template <typename Read> std::invoke_result_t<Read> read(Read&& reading) {
        try {
            return reading();
        } catch (const SqlFailure& failure) {
            throw unavailable("cannot be read", failure);
        }
    }

    // Runs `writing`; a failure before its commit rolls back and says what was not kept.
    template <typename Write> void write(const std::string& notKept, Write&& writing) {
        try {
            writing();
        } catch (const SqlFailure& failure) {
            m_connection->rollback();
            throw unavailable(notKept, failure);
        }
    }

    // A failed commit may have reached the disk: its message says so.
    void commit(const std::string& inDoubt, const std::string& notKept = {}) {
        try {
            m_connection->commit();
        } catch (const SqlFailure& failure) {
            throw unavailable(failure.inDoubt ? inDoubt : (notKept.empty() ? inDoubt : notKept), failure);
        }
    }

    std::optional<PoolState> readPool() {
        const auto rows = m_connection->query(
            "SELECT family, serial_start, serial_end, next_serial FROM palisade_pool WHERE id = 1");
        if (rows.empty()) {
            return std::nullopt;
        }
        return poolStateOf(rows.front());
    }

    std::optional<ChipRow> readChip(Serial serial) {
        const auto rows = m_connection->query("SELECT " + std::string(kChipColumns) +
                                                  " FROM palisade_chips WHERE serial = ?",
                                              {static_cast<std::int64_t>(serial)});
        if (rows.empty()) {
            return std::nullopt;
        }
        return chipRowOf(rows.front());
    }

    // One conditional update, committed on its own: the condition is the rule, so two stations
    // can never both move the same row. When it changes nothing, the row says why: the step was
    // reached already (nothing to do) or the move is refused (`refusal`).
    template <typename Refusal>
    ChipRow changeRow(Serial serial, const std::string& update, const std::vector<SqlValue>& params,
                      const std::string& change, Refusal&& refusal) {
        const std::string notKept = chipName(serial) + " was not " + change;
        std::vector<SqlRow> rows;
        try {
            rows = m_connection->writeOne(update + " RETURNING " + std::string(kChipColumns), params);
        } catch (const SqlFailure& failure) {
            throw unavailable(failure.inDoubt ? chipName(serial) + " may or may not have been " + change
                                              : notKept,
                              failure);
        }
        if (!rows.empty()) {
            return chipRowOf(rows.front());
        }
        const auto row = read([&] { return readChip(serial); });
        if (!row) {
            throw refused(notKept + ": the record has no chip with serial " + serialText(serial));
        }
        if (auto why = refusal(*row)) {
            throw refused(notKept + ": " + *why);
        }
        return *row;
    }

    // Why `step` cannot be recorded for `row`; nullopt when the row has reached it already.
    static std::optional<std::string> stepRefusal(const ChipRow& row, Step step) {
        const std::string name = chipName(row.serial);
        if (row.state == ChipState::Failed) {
            return name + " failed (" + row.failure + ") and stays failed";
        }
        const auto reached = [&](ChipState state) {
            return static_cast<int>(row.state) >= static_cast<int>(state);
        };
        switch (step) {
        case Step::IdProgrammingStarted:
            if (row.state == ChipState::Allocated) {
                return std::nullopt;
            }
            return name + " is " + std::string(stateName(row.state)) + " already";
        case Step::IdProgrammed:
            if (row.state == ChipState::Allocated) {
                return "the start of its ID programming was not recorded; it is recorded before the first ID "
                       "pulse";
            }
            break;
        case Step::Programmed:
            if (!reached(ChipState::IdProgrammed)) {
                return name + " is " + std::string(stateName(row.state)) + "; its ID is programmed first";
            }
            break;
        case Step::Verified:
            if (!reached(ChipState::Programmed)) {
                return name + " is " + std::string(stateName(row.state)) + "; it is verified once programmed";
            }
            break;
        case Step::KeyProgrammed:
            return std::nullopt;
        }
        const ChipState target = step == Step::IdProgrammed ? ChipState::IdProgrammed
                                 : step == Step::Programmed ? ChipState::Programmed
                                                            : ChipState::Verified;
        if (row.state == target) {
            return std::nullopt;
        }
        return name + " is " + std::string(stateName(row.state)) + " already and does not go back";
    }

    void migrate() {
        const int from = m_schemaVersion;
        try {
            if (from == 0 && !m_options.create) {
                throw refused("it holds no production record (set one up first)");
            }
            if (from == 0 && m_connection->hasOtherTables()) {
                throw refused(
                    "the file holds other tables and is not a production record; it was not changed");
            }
            m_connection->beginSchemaChange();
            // Read again under the lock: another station may have migrated meanwhile.
            const int current = detail::schemaVersion(*m_connection);
            if (current > detail::kSchemaVersion) {
                m_connection->rollback();
                throw newerSchema(current);
            }
            detail::migrateSchema(*m_connection, current, version::kText);
            commit("the schema may or may not have been brought to version " +
                   std::to_string(detail::kSchemaVersion));
            m_schemaVersion = detail::kSchemaVersion;
        } catch (const SqlFailure& failure) {
            m_connection->rollback();
            throw unavailable("the schema was not brought from version " + std::to_string(from) + " to " +
                                  std::to_string(detail::kSchemaVersion) + " (nothing was changed)",
                              failure);
        }
    }

    static std::optional<std::string> poolProblem(const Pool& pool) {
        if (pool.family < 0 || pool.family > 0xFF) {
            return "A family code is one byte, 00 to FF.";
        }
        if (pool.start > kLastSerial || pool.lastSerial() > kLastSerial) {
            return "A serial has twelve hex digits, 000000000000 to FFFFFFFFFFFF.";
        }
        if (pool.start > pool.lastSerial()) {
            return "The pool's last serial " + serialText(pool.lastSerial()) + " comes before its first " +
                   serialText(pool.start) + ".";
        }
        return std::nullopt;
    }

    std::string m_location;
    RecordOptions m_options;
    std::unique_ptr<detail::SqlConnection> m_connection;
    int m_schemaVersion = 0;
};

} // namespace

std::unique_ptr<ProductionRecord> openRecord(std::string_view location, const RecordOptions& options) {
    return std::make_unique<SqlRecord>(location, options);
}

} // namespace palisade::record
