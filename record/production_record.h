#pragma once

// The production record: the source of truth for serial numbers and for what happened to every
// chip a production line programmed. It lives in a database so that it survives any crash of the
// tool and can be shared by several stations: a SQLite file on one machine, or a PostgreSQL
// database when stations on several machines share one line.
//
// How `batch` is meant to use it (every call returns only once what it wrote is durable):
//
//   auto record = openRecord(location);                 // schema created or migrated here
//   record->pool();                                      // none: tell the user to run `record init`
//   record->inProgress(station);                         // chips a crash left behind: report them
//   per chip on the bus:
//     record->chipsWithId(idAsRead)                      // known chip: skip it, or resume its row
//     Allocation a = record->allocate(start);            // PoolUsedUp: stop before touching it
//     record->recordStep(a.chip.serial, Step::IdProgrammingStarted);   // before the first ID pulse
//     ... ID pulses ...       record->recordStep(serial, Step::IdProgrammed);
//     ... EPROM write ...     record->recordStep(serial, Step::Programmed);
//     ... verify ...          record->recordStep(serial, Step::Verified);
//     ... key (optional) ...  record->recordStep(serial, Step::KeyProgrammed);
//     on a chip failure:      record->recordFailure(serial, text);
//
// After a crash, inProgress(station) lists the chips left behind with where each stopped
// (progressText). A chip that comes back is found by chipsWithId() when its ID is still the
// original one or already the new one; one that crashed during its ID pulses has neither: it is
// among the rows in progress whose idProgrammingStarted is set, and only the bits of its ID ROM
// can tell whether it can still become the row's `id` (ID ROM bits only ever go from 1 to 0).
//
// Any RecordError thrown by a call means that what the call was to keep may not be in the record:
// the caller must not start the next step on that chip (nor take the next chip) and tells the
// user the message, which names the record and what was not kept.
//
// Signals: no call may be made from a signal handler. A handler that only sets a flag (installed
// with SA_RESTART) leaves a running call to complete: both database libraries retry interrupted
// system calls, so a step is either committed or reported, never cut in half by Ctrl-C. The
// record survives kill -9 at any instant: a transaction that had not committed is rolled back by
// the database, one that had committed is kept.
//
// One ProductionRecord serves one thread; several processes (stations) may each open the same
// location at the same time. Do not carry an open record across fork().

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace palisade::record {

// ---- serials and IDs ----

// A serial number: the 48 bits between an ID's family code and its CRC.
using Serial = std::uint64_t;
inline constexpr Serial kLastSerial = 0xFFFF'FFFF'FFFF;

// Twelve upper-case hex digits, as the tool shows a serial: 1 -> "000000000001".
std::string serialText(Serial serial);
// Twelve hex digits (either case; blanks between them allowed); nullopt for anything else, since
// a mistyped serial must never reach a one-time-programmable chip.
std::optional<Serial> parseSerial(std::string_view text);

// The ID a chip of `family` and `serial` gets, as the tool shows IDs: the CRC-8 first, then the
// serial most significant byte first, then the family code, pairs separated by a blank:
// family 0x09, serial 1 -> "FB 00 00 00 00 00 01 09".
std::string chipIdText(int family, Serial serial);
// An ID typed or read in any spacing or case, as the tool shows it; nullopt unless it holds
// exactly sixteen hex digits. The record compares IDs in this form.
std::optional<std::string> canonicalIdText(std::string_view text);

// ---- what the record holds ----

// A chip's row moves allocated -> id_programmed -> programmed -> verified, or to failed from any
// state; it never moves back and never leaves failed, so the record can only ever say more about
// a chip, never less.
enum class ChipState { Allocated, IdProgrammed, Programmed, Verified, Failed };
inline constexpr std::array kChipStates = {ChipState::Allocated, ChipState::IdProgrammed,
                                           ChipState::Programmed, ChipState::Verified, ChipState::Failed};
// "allocated", "id_programmed", "programmed", "verified", "failed": the record's and the export's
// words for a state.
std::string_view stateName(ChipState state);
std::optional<ChipState> parseStateName(std::string_view name);

// The serial pool of a record. A record has at most one: the line's family code and the range of
// serials its chips get. `end` is inclusive; without it the pool runs to kLastSerial.
struct Pool {
    int family = 0;
    Serial start = 0;
    std::optional<Serial> end;
    Serial lastSerial() const { return end.value_or(kLastSerial); }
    bool operator==(const Pool&) const = default;
};

struct PoolState {
    Pool pool;
    // The serial the next allocation gets; lastSerial() + 1 once the pool is used up.
    Serial next = 0;
    std::uint64_t handedOut() const { return next - pool.start; }
    std::uint64_t remaining() const { return pool.lastSerial() + 1 - next; }
};

// "family 09, serials 000000000001 to 0000000003E8 (5 handed out: 000000000001 to 000000000005)"
std::string poolText(const PoolState& state);

// What the record keeps of a chip before its first pulse.
struct ChipStart {
    std::string station;     // which station handles the chip (the host name by default)
    std::string toolVersion; // the version of the tool that programs it
    std::string imageName;   // the image file's name as given
    std::string imageSha256; // the SHA-256 of the image file's bytes, hex
    std::string originalId;  // the chip's ID as read, any spacing; kept as the tool shows IDs
    // Set when a key derived from a master secret will be programmed: the fingerprint the caller
    // computed. The master itself never reaches the record.
    std::optional<std::string> keyMasterFingerprint;
};

// One chip's row. Times are UTC, ISO 8601 with milliseconds ("2024-05-01T12:00:00.123Z"); an empty
// time means the step has not been reached.
struct ChipRow {
    Serial serial = 0;
    int family = 0;
    std::string id;         // the ID the chip is to get (family, serial, CRC)
    std::string originalId; // the ID the chip had when its serial was handed out
    ChipState state = ChipState::Allocated;
    std::string station;
    std::string toolVersion;
    std::string imageName;
    std::string imageSha256;
    std::string keyMasterFingerprint; // empty: no key is to be programmed
    std::string allocated;            // when the serial was handed out
    std::string idProgrammingStarted; // write-ahead: the ID pulses may have begun from here on
    std::string idProgrammed;
    std::string programmed;
    std::string verified;
    std::string keyProgrammed;
    std::string failed;
    std::string failure; // why the chip failed; empty unless state is Failed
    std::string updated; // the time of the latest change to the row

    // Whether the chip still needs work: not failed, and either not verified or waiting for the
    // key its start asked for. A row in progress after a crash names a chip that holds (or may
    // hold) its serial: it must be finished with that serial or set aside, never given another.
    bool inProgress() const;
    bool operator==(const ChipRow&) const = default;
};

// Where a chip in progress stopped, for the user: "serial handed out, no ID pulse yet", "ID
// programming started: the ID ROM may be partly programmed", "ID programmed", "EPROM programmed,
// not verified", "verified, key not programmed"; for a finished chip its state.
std::string progressText(const ChipRow& row);

struct StateCounts {
    std::array<std::uint64_t, kChipStates.size()> byState{};
    std::uint64_t keyProgrammed = 0;
    std::uint64_t of(ChipState state) const { return byState[static_cast<std::size_t>(state)]; }
    std::uint64_t total() const;
};

// ---- results ----

struct PoolSetup {
    // Created: the pool is new. AlreadySetUp: the same pool was set up before; nothing changed.
    // Refused: the record has another pool (a record keeps one, so serials of two pools can never
    // be mixed up); `existing` and `message` name it with the serials already handed out.
    // Invalid: the pool itself is impossible (family over FF, start after end, serial over 48 bits).
    enum class Status { Created, AlreadySetUp, Refused, Invalid };
    Status status = Status::Created;
    std::optional<PoolState> existing; // the record's pool after the call, when it has one
    std::string message;
};

struct Allocation {
    // Allocated: `chip` holds the new row, durable. PoolUsedUp: every serial of the pool is handed
    // out; nothing was written, and the batch stops before touching the chip. NoPool: the record
    // has no pool yet (`record init`). Both are results, not exceptions: they are the normal end
    // of a line, not a failure of the record.
    enum class Status { Allocated, PoolUsedUp, NoPool };
    Status status = Status::Allocated;
    ChipRow chip;
    std::string message; // for PoolUsedUp and NoPool
};

// The steps a row records after its allocation, each one a durable commit with its time.
enum class Step {
    // Write-ahead: set just before the first ID pulse, so that a later start can tell a chip that
    // crashed before any ID pulse (ID ROM untouched) from one that crashed during them.
    IdProgrammingStarted,
    IdProgrammed, // allocated (with the write-ahead mark) -> id_programmed
    Programmed,   // id_programmed -> programmed
    Verified,     // programmed -> verified
    // A flag beside the state: allowed in any state but failed.
    KeyProgrammed,
};
std::string_view stepName(Step step);

// ---- failures ----

// A failure of the record. The message names the record's location (without a password) and what
// was not kept, e.g. "Production record /srv/line.db: chip 000000000005 \"programmed\" was not
// recorded: the disk is full (database or disk is full)."
class RecordError : public std::runtime_error {
public:
    enum class Kind {
        // The record could not be opened, read or written (no such folder, disk full, read-only,
        // database gone, held by another process for too long). The database's own text is kept
        // in the message.
        Unavailable,
        // The record is fine but refuses the request: a schema newer than this tool, a location
        // that holds no record or something else, a step backwards or out of failed, an unknown
        // serial, an ID that is not sixteen hex digits.
        Refused,
    };
    RecordError(Kind kind, const std::string& message, bool mayHaveBeenKept = false)
        : std::runtime_error(message), m_kind(kind), m_mayHaveBeenKept(mayHaveBeenKept) {}
    Kind kind() const { return m_kind; }
    // The failure hit the commit itself (a connection lost while committing, an fsync that
    // failed): the write may or may not be in the record. A caller treats the chip as holding the
    // serial (the next start lists it in progress if it was kept) and touches it no further.
    bool mayHaveBeenKept() const { return m_mayHaveBeenKept; }

private:
    Kind m_kind;
    bool m_mayHaveBeenKept;
};

// ---- the record ----

class ProductionRecord {
public:
    virtual ~ProductionRecord() = default;

    // The location as given, a PostgreSQL password replaced by "***", for every message.
    virtual const std::string& location() const = 0;
    // The schema version the record has (after any migration on open).
    virtual int schemaVersion() const = 0;

    // Sets up the record's serial pool once; see PoolSetup for the outcomes. Throws RecordError
    // when the record cannot be read or written.
    virtual PoolSetup initPool(const Pool& pool) = 0;
    virtual std::optional<PoolState> pool() = 0;

    // Hands the next serial of the pool to the chip described by `start` and inserts its row in
    // the same transaction, durably, before returning: no serial is ever handed out twice, however
    // many stations allocate at once and whatever fails or is killed.
    virtual Allocation allocate(const ChipStart& start) = 0;

    // Moves a row on by one step, durably, and returns the row as it then is. Recording the step
    // a row has already reached changes nothing (a resumed chip may pass a step twice); a step
    // backwards, a skipped step, or any step of a failed row throws RecordError (Refused).
    virtual ChipRow recordStep(Serial serial, Step step) = 0;
    // Moves a row to failed with `failure` as its text, from any state. A row that has failed
    // already keeps its first failure (the cause, not what followed from it).
    virtual ChipRow recordFailure(Serial serial, std::string_view failure) = 0;

    // ---- look-ups ----
    virtual std::optional<ChipRow> chip(Serial serial) = 0;
    // The rows a chip with ID `id` (any spacing) may be: rows whose ID is `id` (the record gave
    // the chip this ID, whatever their state), then rows in progress whose original ID is `id`
    // (a chip that crashed before its ID was burnt). Several rows can match: blank chips all have
    // the same original ID. Ordered by serial.
    virtual std::vector<ChipRow> chipsWithId(std::string_view id) = 0;
    // Rows in progress (see ChipRow::inProgress), of one station or of all; ordered by serial.
    virtual std::vector<ChipRow> inProgress(const std::optional<std::string>& station = {}) = 0;
    virtual StateCounts counts() = 0;
    // Every row, ordered by serial, for the export.
    virtual std::vector<ChipRow> chips() = 0;
};

struct RecordOptions {
    // Create the schema where there is none (a new SQLite file, an empty PostgreSQL database).
    // Off for commands that only look: a mistyped location then fails instead of leaving an
    // empty record behind.
    bool create = true;
    // How long a call waits for another station that holds the record (SQLite's busy timeout,
    // PostgreSQL's lock timeout) before it fails; a station never fails merely because another
    // one is writing.
    std::chrono::milliseconds busyTimeout{15000};
    // The time text of each step; the UTC time of the system clock when empty. A seam for tests.
    std::function<std::string()> now;
};

// Opens the record at `location`: "postgresql://..." or "postgres://..." a PostgreSQL database
// (libpq's URI form, its options as query parameters), anything else a SQLite file (a path, or a
// "file:" URI with SQLite's URI parameters, e.g. "?mode=ro" to look without writing). Creates or
// migrates the schema; a schema newer than this tool knows is refused. Throws RecordError.
std::unique_ptr<ProductionRecord> openRecord(std::string_view location, const RecordOptions& options = {});

// ---- export ----

// The record's rows as JSON: {"chips": [{"serial", "id", "original_id", "state", "station",
// "image_sha256", "time", "failure", "key_programmed", "tool_version", "image",
// "key_master_fingerprint", "updated"}]}, indented by two, ending in a newline. "time" is when the
// serial was handed out, "updated" the time of the row's latest step, "key_programmed" the time the
// key was programmed; a field that does not apply is "" (as in the CSV).
std::string exportJson(const std::vector<ChipRow>& rows);
// The same columns as CSV with a header line, quoted per RFC 4180 (a field with a comma, a quote
// or a line break in quotes, quotes doubled; lines end in CRLF).
std::string exportCsv(const std::vector<ChipRow>& rows);

} // namespace palisade::record
