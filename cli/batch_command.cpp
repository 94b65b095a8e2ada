// batch: the production loop, chip after chip, with the production record as the source of truth
// for serial numbers and for what happened to every chip.

#include "app/version.h"
#include "auth/auth_messages.h"
#include "auth/key_derivation.h"
#include "auth/key_programming.h"
#include "auth/sha1.h"
#include "auth/sha256.h"
#include "cli/command_images.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/result_printers.h"
#include "device/crc8.h"
#include "device/rom_id.h"
#include "files/file_io.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "memory/status.h"
#include "record/production_record.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>

namespace palisade::cli {

namespace {

using nlohmann::json;
using record::ChipRow;
using record::ChipState;
using record::ProductionRecord;
using record::RecordError;
using record::Serial;
using record::Step;

struct BatchOptions {
    std::string image;
    std::string format;
    std::string family;
    std::string serialStart;
    std::string serialEnd;
    int count = 0; // 0: no limit
    std::string log;
    std::string record;
    std::string station;
    std::string keyMaster;
    bool keepGoing = false;
};

constexpr float kPollWait = 0.2f;

std::string nowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "station";
    }
    return name;
}

// What must be kept could not be written (the record, the log): the run stops there, and the
// message says which chip and where it stopped.
class NotKept : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A second signal: the chip in hand stops at a step boundary, keeping what the record says of it.
struct StoppedAtStep {
    std::string where;
};

// The human log beside the record: one JSON line per event, each written and synced before the
// run goes on, so that a line that could not be kept stops the run instead of going missing.
class BatchLog {
public:
    explicit BatchLog(const std::string& path) : m_path(path) {
        if (path.empty()) {
            return;
        }
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            throw Failure(kExitUsage, "Cannot append to the log " + path + ": " + std::strerror(errno) + ".");
        }
    }
    ~BatchLog() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    BatchLog(const BatchLog&) = delete;
    BatchLog& operator=(const BatchLog&) = delete;

    void append(const json& line) {
        if (m_fd < 0) {
            return;
        }
        if (const FileStatus kept = appendAndSync(m_fd, line.dump() + "\n"); !kept.ok()) {
            fail(kept.error);
        }
    }

private:
    [[noreturn]] void fail(const std::string& reason) {
        throw NotKept("The log " + m_path + " could not be written (" + reason + ")");
    }
    std::string m_path;
    int m_fd = -1;
};

// The image as the chips get it, and what the record keeps of it.
struct BatchImage {
    std::string name;
    std::string sha256;
    EpromImage image{};
};

BatchImage loadBatchImage(const std::string& path, const std::string& format) {
    BatchImage loaded;
    loaded.name = path;
    // Every chip of a line gets the whole image: a file that leaves bytes out is refused.
    loaded.image = loadCommandImage(path, format, ImageGaps::Refuse).bytes;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        throw Failure(kExitUsage, "Cannot read " + path + " for its checksum.");
    }
    loaded.sha256 = hexText(sha256(bytes));
    return loaded;
}

// A chip whose ID ROM lies on the way from `original` to `target`: every bit it has cleared is
// one the target clears too, and every bit the target clears that it still has is yet to come.
bool onTheWay(const RomId& chip, const RomId& original, const RomId& target) {
    for (std::size_t i = 0; i < RomId::kSize; ++i) {
        if ((chip[i] & ~original[i]) != 0 || (target[i] & ~chip[i]) != 0) {
            return false;
        }
    }
    return true;
}

// What the record says about a chip that has just arrived.
struct Recognition {
    enum class Kind {
        New,       // unknown: it gets the next serial
        Done,      // the record gave it its ID and it is finished, or failed: skip it
        Resume,    // the record holds its serial and where it stopped: finish it with that serial
        Ambiguous, // its ID ROM may belong to several rows: set it aside
    };
    Kind kind = Kind::New;
    std::optional<ChipRow> row;
    std::string detail;
};

Recognition recognise(ProductionRecord& record, const std::string& chipId, const RomId& chipRomId,
                      const std::string& station) {
    const bool blank = chipRomId.isBlank();
    std::vector<ChipRow> byOriginal;
    for (auto& row : record.chipsWithId(chipId)) {
        if (record::canonicalIdText(row.id) == record::canonicalIdText(chipId)) {
            return {row.inProgress() ? Recognition::Kind::Resume : Recognition::Kind::Done, row, {}};
        }
        if (row.inProgress()) {
            byOriginal.push_back(std::move(row));
        }
    }
    // A blank chip cannot be told from any other: rows that were left blank are not its own.
    if (!blank && !byOriginal.empty()) {
        if (byOriginal.size() == 1) {
            return {Recognition::Kind::Resume, byOriginal.front(), {}};
        }
        return {Recognition::Kind::Ambiguous, std::nullopt,
                "its ID is the original ID of " + std::to_string(byOriginal.size()) + " chips in progress"};
    }
    // A chip whose ID pulses were cut off: partly its old ID, partly the new one. The one this
    // station had in hand when it stopped comes first: a station holds one chip at a time, and
    // after a crash that chip is the one still on its bench, blank again when no pulse took.
    std::vector<ChipRow> partly;
    std::optional<ChipRow> inHand;
    for (auto& row : record.inProgress()) {
        if (row.state != ChipState::Allocated || row.idProgrammingStarted.empty()) {
            continue;
        }
        const auto original = RomId::parse(row.originalId);
        const auto target = RomId::parse(row.id);
        if (!original || !target || !onTheWay(chipRomId, *original, *target)) {
            continue;
        }
        if (row.station == station && (!inHand || row.serial > inHand->serial)) {
            inHand = row;
        }
        if (*original != chipRomId) {
            partly.push_back(std::move(row));
        }
    }
    // A blank chip takes the serial of the chip this station had in hand, if any: it is that chip,
    // or that chip went away untouched. Giving it a new serial would leave the old one open, and a
    // chip partly programmed later could then belong to either.
    if (inHand && (blank || partly.size() > 1)) {
        return {Recognition::Kind::Resume, inHand, {}};
    }
    if (partly.size() == 1) {
        return {Recognition::Kind::Resume, partly.front(), {}};
    }
    if (partly.size() > 1) {
        std::string serials;
        for (const auto& row : partly) {
            serials += (serials.empty() ? "" : ", ") + record::serialText(row.serial);
        }
        return {Recognition::Kind::Ambiguous, std::nullopt,
                "its ID ROM is partly programmed with one of the serials " + serials};
    }
    return {};
}

// One run of the loop: the record, the log, the image and the chip in hand.
class BatchRun {
public:
    BatchRun(Session& session, const BatchOptions& options, BatchResult& result)
        : m_session(session), m_options(options), m_result(result), m_log(options.log) {}

    int run();

private:
    std::string recordLocation() const;
    // What the options alone can tell, before any file is read.
    void checkOptions() const;
    void openRecord();
    void setUpPool();
    void settleLeftovers();
    void waitForChip();
    void waitForTakeAway();
    // Handles the chip on the bus, once it is selected; returns its exit code.
    int handleChip(json& line);
    void programChip(std::optional<ChipRow> row, const RomId* id, json& line);
    void recordStep(Serial serial, Step step, const std::string& where);
    void recordFailure(Serial serial, const std::string& failure);
    void checkStopNow(const std::string& where);
    void programKey(const std::array<std::uint8_t, 8>& idBusOrder);
    void verify();
    std::string rowText(const ChipRow& row) const;

    Session& m_session;
    const BatchOptions& m_options;
    BatchResult& m_result;
    BatchLog m_log;
    BatchImage m_image;
    std::optional<KeyMaster> m_master;
    std::unique_ptr<ProductionRecord> m_record;
    std::string m_station;
};

std::string BatchRun::recordLocation() const {
    return !m_options.record.empty() ? m_options.record : m_session.environment().recordFromEnvironment;
}

void BatchRun::checkOptions() const {
    if (!recordLocation().empty()) {
        return;
    }
    if (!m_options.family.empty() || !m_options.serialStart.empty() || !m_options.serialEnd.empty()) {
        throw Failure(kExitUsage,
                      "Serial numbers are handed out by a production record, so that none is ever "
                      "programmed twice: give --record FILE (or postgresql://...), or set "
                      "PALISADE_RECORD.");
    }
    if (m_options.log.empty()) {
        throw Failure(kExitUsage, "batch keeps what it does in a production record (--record) or, for an "
                                  "EPROM-only batch, a log (--log FILE).");
    }
}

void BatchRun::openRecord() {
    const std::string location = recordLocation();
    if (location.empty()) {
        return;
    }
    try {
        m_record = record::openRecord(location);
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
    m_result.record = m_record->location();
    try {
        setUpPool();
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
}

void BatchRun::setUpPool() {
    if (!m_options.serialStart.empty()) {
        if (m_options.family.empty()) {
            throw Failure(kExitUsage,
                          "--serial-start needs --family: together they set up the record's pool.");
        }
        const record::PoolSetup setup = m_record->initPool(
            parsePoolOptions(m_options.family, m_options.serialStart, m_options.serialEnd));
        if (setup.status == record::PoolSetup::Status::Refused) {
            throw Failure(kExitRefused, setup.message);
        }
        if (setup.status == record::PoolSetup::Status::Invalid) {
            throw Failure(kExitUsage, setup.message);
        }
    } else if (!m_options.serialEnd.empty()) {
        throw Failure(kExitUsage, "--serial-end goes with --serial-start and --family.");
    }
    const auto pool = m_record->pool();
    if (!pool) {
        throw Failure(kExitUsage, "The production record " + m_record->location() +
                                      " has no serial pool yet: set one up once with palisade-cli record "
                                      "init --family FF --serial-start S [--serial-end E].");
    }
    if (!m_options.family.empty()) {
        const auto family = parseFamilyCode(m_options.family);
        if (!family || *family != pool->pool.family) {
            throw Failure(kExitRefused, "--family " + m_options.family +
                                            " disagrees with the record's pool: " + record::poolText(*pool) +
                                            ".");
        }
    }
    m_result.pool = record::poolText(*pool);
}

void BatchRun::settleLeftovers() {
    if (!m_record) {
        return;
    }
    std::vector<ChipRow> left;
    try {
        left = m_record->inProgress(m_station);
    } catch (const RecordError& error) {
        throw Failure(kExitNotKept, error.what());
    }
    for (const auto& row : left) {
        std::string text;
        if (row.state == ChipState::Allocated && row.idProgrammingStarted.empty()) {
            // Handed out, but the run ended before the first pulse: no chip holds this serial.
            // Blank chips cannot be told apart, so it is not given to whichever comes next.
            recordFailure(row.serial, "The run ended before the first pulse; no chip holds this serial.");
            text = "serial " + record::serialText(row.serial) + " (" + row.originalId +
                   "): handed out, but no pulse reached a chip; it is recorded as failed and not used";
        } else {
            text = "serial " + record::serialText(row.serial) + " (" + row.originalId + " -> " + row.id +
                   "): " + record::progressText(row) +
                   ". When this chip comes back it is finished with its serial, or set aside.";
        }
        m_result.leftInProgress.push_back(text);
        m_session.note("Left in progress by an earlier run: " + text);
    }
}

void BatchRun::recordStep(Serial serial, Step step, const std::string& where) {
    try {
        m_record->recordStep(serial, step);
    } catch (const RecordError& error) {
        throw NotKept(std::string(error.what()) + " Chip " + record::serialText(serial) + " stopped " +
                      where + "; nothing more was programmed.");
    }
}

void BatchRun::recordFailure(Serial serial, const std::string& failure) {
    try {
        m_record->recordFailure(serial, failure);
    } catch (const RecordError& error) {
        throw NotKept(std::string(error.what()) + " Chip " + record::serialText(serial) +
                      " failed: " + failure);
    }
}

void BatchRun::checkStopNow(const std::string& where) {
    if (m_session.stopNow()) {
        throw StoppedAtStep{where};
    }
}

std::string BatchRun::rowText(const ChipRow& row) const {
    return "serial " + record::serialText(row.serial);
}

void BatchRun::waitForChip() {
    Bus& bus = m_session.bus();
    m_session.note("Waiting for a chip...");
    bool present = bus.BusReset().PresenceFlag;
    while (!present && !m_session.stopRequested()) {
        bus.ChipWait(kPollWait);
        present = bus.BusReset().PresenceFlag;
    }
}

void BatchRun::waitForTakeAway() {
    Bus& bus = m_session.bus();
    m_session.note("Take the chip away.");
    bool present = bus.BusReset().PresenceFlag;
    while (present && !m_session.stopRequested()) {
        bus.ChipWait(kPollWait);
        present = bus.BusReset().PresenceFlag;
    }
}

void BatchRun::verify() {
    const EpromImage chip = readChip(m_session, "Verifying");
    const auto mismatches = compareImages(chip, m_image.image);
    if (!mismatches.empty()) {
        throw Failure(kExitMismatch, "Verify found " + std::to_string(mismatches.size()) +
                                         " bytes that differ; the first at " +
                                         mismatchText(mismatches.front()));
    }
}

void BatchRun::programKey(const std::array<std::uint8_t, 8>& idBusOrder) {
    const auto messages = m_master->keyMessages(idBusOrder);
    // The messages give the key away: they never reach the trace.
    m_session.setTraceRedacted(true);
    for (const KeyHalfIndex half : {KeyHalfIndex::Lower, KeyHalfIndex::Upper}) {
        const KeyHalfOutcome outcome = ProgramKeyHalf(m_session.bus(), m_session.device(), half,
                                                      messages[half == KeyHalfIndex::Lower ? 0 : 1]);
        if (!outcome.ok()) {
            m_session.setTraceRedacted(false);
            m_session.passNotices();
            throw Failure(kExitDeviceFailed, messageFor(outcome));
        }
    }
    m_session.setTraceRedacted(false);
    m_session.passNotices();
}

// The steps a chip still needs, from where its row stands (a new chip from the start). Each step
// is in the record before the next one begins.
void BatchRun::programChip(std::optional<ChipRow> row, const RomId* id, json& line) {
    const ChipState state = row ? row->state : ChipState::Allocated;
    const std::string serial = row ? record::serialText(row->serial) : std::string();
    if (id != nullptr && state == ChipState::Allocated) {
        if (row->idProgrammingStarted.empty()) {
            recordStep(row->serial, Step::IdProgrammingStarted, "before its ID");
        }
        checkStopNow("before its ID");
        programId(m_session, *id);
        recordStep(row->serial, Step::IdProgrammed, "after its ID");
        line["id_programmed"] = id->text();
    }
    if (state == ChipState::Allocated || state == ChipState::IdProgrammed) {
        checkStopNow(row ? "before its EPROM" : "");
        ImageProgramming programmed;
        try {
            programImage(m_session, m_image.image, false, false, {}, programmed);
        } catch (const Failure&) {
            line["programmed_blocks"] = programmed.programmedBlocks;
            for (const auto& text : programmingLines(programmed)) {
                m_session.sayNow(text);
            }
            throw;
        }
        line["programmed_blocks"] = programmed.programmedBlocks;
        for (const auto& text : programmingLines(programmed)) {
            m_session.sayNow(text);
        }
        if (row) {
            recordStep(row->serial, Step::Programmed, "after its EPROM, before the verify");
        }
    }
    if (state != ChipState::Verified) {
        checkStopNow(row ? "before its verify" : "");
        verify();
        if (row) {
            recordStep(row->serial, Step::Verified, "after its verify");
        }
    }
    if (m_master && (!row || row->keyProgrammed.empty())) {
        checkStopNow(row ? "before its key" : "");
        programKey(id != nullptr ? id->bytes() : m_session.deviceRomId().bytes());
        if (row) {
            recordStep(row->serial, Step::KeyProgrammed, "after its key");
        }
        line["key_programmed"] = true;
    }
}

int BatchRun::handleChip(json& line) {
    const std::string chipId = m_session.deviceId();
    const RomId chipRomId = m_session.deviceRomId();
    line["id"] = chipId;

    std::optional<ChipRow> row;
    std::optional<RomId> target;
    if (m_record) {
        const Recognition known = recognise(*m_record, chipId, chipRomId, m_station);
        switch (known.kind) {
        case Recognition::Kind::Done: {
            const ChipRow& done = *known.row;
            line["serial"] = record::serialText(done.serial);
            line["result"] = "skipped";
            if (done.state == ChipState::Failed) {
                line["failure"] = done.failure;
                m_session.sayNow(chipId + ": set it aside: serial " + record::serialText(done.serial) +
                                 " failed on " + done.failed + ": " + done.failure);
            } else {
                m_session.sayNow(chipId + ": already done: serial " + record::serialText(done.serial) + ", " +
                                 std::string(record::stateName(done.state)) + " " + done.updated +
                                 "; skipped.");
            }
            ++m_result.skipped;
            return kExitDone;
        }
        case Recognition::Kind::Ambiguous:
            throw Failure(kExitRefused, "Set this chip aside: " + known.detail + "; nothing was sent.");
        case Recognition::Kind::Resume:
            row = known.row;
            m_session.note(chipId + ": " + rowText(*row) + " was left " + record::progressText(*row) +
                           "; finishing it with that serial.");
            break;
        case Recognition::Kind::New:
            break;
        }
    }

    // Before anything is handed out: a chip whose memory refuses the image is left untouched.
    {
        const EpromImage chip = readChip(m_session);
        const auto status = readStatusBytes(m_session);
        if (planEpromWrite(chip, status.at(kProtectionStatusAddress), m_image.image).refused()) {
            ImageProgramming refusal;
            programImage(m_session, m_image.image, true, false, {}, refusal); // throws, every address listed
        }
    }

    if (m_record && !row) {
        // Peek first, so that a chip whose ID ROM cannot take the next serial costs none.
        const auto pool = m_record->pool();
        if (pool && pool->remaining() > 0) {
            refuseIdConflicts(m_session, RomId::of(pool->pool.family, pool->next));
        }
        record::ChipStart start;
        start.station = m_station;
        start.toolVersion = version::kText;
        start.imageName = m_image.name;
        start.imageSha256 = m_image.sha256;
        start.originalId = chipId;
        if (m_master) {
            start.keyMasterFingerprint = m_master->fingerprint();
        }
        record::Allocation allocation;
        try {
            allocation = m_record->allocate(start);
        } catch (const RecordError& error) {
            throw NotKept(std::string(error.what()) + " The chip " + chipId + " was not touched.");
        }
        if (allocation.status != record::Allocation::Status::Allocated) {
            m_result.poolUsedUp = true;
            throw Failure(kExitPoolUsedUp, allocation.message + " The chip " + chipId + " was not touched.");
        }
        row = allocation.chip;
    }
    if (row) {
        target = RomId::of(row->family, row->serial);
        line["serial"] = record::serialText(row->serial);
        line["id_programmed"] = target->text();
        if (row->state == ChipState::Allocated) {
            try {
                refuseIdConflicts(m_session, *target);
            } catch (const Failure& failure) {
                recordFailure(row->serial, failure.what());
                throw;
            }
        }
    }
    line["result"] = "started";
    m_log.append(line);
    try {
        programChip(row, target ? &*target : nullptr, line);
    } catch (const Failure& failure) {
        if (row) {
            recordFailure(row->serial, failure.what());
        }
        throw;
    }
    return kExitDone;
}

int BatchRun::run() {
    checkOptions();
    m_image = loadBatchImage(m_options.image, m_options.format);
    if (!m_options.keyMaster.empty()) {
        m_master = loadKeyMasterOption(m_options.keyMaster);
        m_result.keyMaster = m_master->fingerprint();
    }
    m_station = m_options.station.empty() ? hostName() : m_options.station;
    m_result.station = m_station;
    openRecord();
    m_session.open();
    requireProgramming(m_session);
    settleLeftovers();
    m_session.confirm("Program every chip that is put on the bus from " + m_options.image + "?");

    m_result.started = true;
    int firstFailure = kExitDone;
    // --count counts every chip that came to the station, the ones the record knew included.
    const auto chipsSeen = [this] { return m_result.chips + m_result.skipped; };
    while (m_options.count == 0 || chipsSeen() < m_options.count) {
        if (m_session.stopRequested()) {
            m_result.interrupted = true;
            break;
        }
        if (m_record) {
            // A used-up pool ends the line here rather than at the next chip.
            std::optional<record::PoolState> pool;
            try {
                pool = m_record->pool();
            } catch (const RecordError& error) {
                throw Failure(kExitNotKept, error.what());
            }
            if (pool && pool->remaining() == 0) {
                m_result.poolUsedUp = true;
                m_session.note("The pool is used up: " + record::poolText(*pool) + ".");
                return firstFailure != kExitDone ? firstFailure : kExitPoolUsedUp;
            }
        }
        waitForChip();
        if (m_session.stopRequested()) {
            m_result.interrupted = true;
            break;
        }
        json line = {{"time", nowText()},
                     {"station", m_station},
                     {"tool_version", version::kText},
                     {"image", m_image.name},
                     {"image_sha256", m_image.sha256}};
        if (m_master) {
            line["key_master"] = m_master->fingerprint();
        }
        int code = kExitDone;
        bool counted = true;
        try {
            if (!m_session.selectArrivedChip()) {
                // Taken away between its presence and the search: nothing was sent to it.
                m_session.note("The chip went away before it was read; nothing was programmed.");
                continue;
            }
            code = handleChip(line);
            if (line["result"] == "skipped") {
                counted = false;
            } else {
                line["result"] = "ok";
                ++m_result.ok;
                m_session.sayNow(line.contains("serial")
                                     ? batchChipLine(m_session.deviceId() + " -> " +
                                                     line["id_programmed"].get<std::string>()) +
                                           " (serial " + line["serial"].get<std::string>() + ")"
                                     : batchChipLine(m_session.deviceId()));
            }
        } catch (const Failure& failure) {
            code = failure.code();
            line["result"] = "failed";
            line["exit_code"] = code;
            line["failure"] = failure.what();
            const std::string chipFailure =
                (m_session.deviceId().empty() ? std::string("chip") : m_session.deviceId()) + ": " +
                failure.what();
            m_session.environment().err << chipFailure << "\n";
            if (m_result.firstFailure.empty()) {
                m_result.firstFailure = chipFailure;
            }
            if (code == kExitPoolUsedUp) {
                // The chip was not touched: nothing to log for it.
                return code;
            }
        } catch (const StoppedAtStep& stopped) {
            line["result"] = "stopped";
            line["failure"] = "stopped by a signal " + stopped.where;
            m_log.append(line);
            ++m_result.chips;
            m_result.interrupted = true;
            m_result.stoppedAt =
                m_session.deviceId() + " stopped " + stopped.where +
                (line.contains("serial") ? "; it keeps serial " + line["serial"].get<std::string>() +
                                               " and is finished when it comes back"
                                         : std::string());
            m_session.note(m_result.stoppedAt + ".");
            return kExitInterrupted;
        } catch (const NotKept& notKept) {
            line["result"] = "failed";
            line["exit_code"] = kExitNotKept;
            line["failure"] = notKept.what();
            try {
                m_log.append(line);
            } catch (const NotKept&) {
                // The record's failure is the one to tell.
            }
            throw Failure(kExitNotKept, notKept.what());
        } catch (const TransportFailure& failure) {
            // The link is gone: the chip in hand keeps what the record says of it, and the run ends.
            line["result"] = "failed";
            line["exit_code"] = kExitAdapterFailed;
            line["failure"] = failure.what();
            m_log.append(line);
            throw;
        }
        if (counted) {
            ++m_result.chips;
        }
        m_log.append(line);
        if (code != kExitDone) {
            if (firstFailure == kExitDone) {
                firstFailure = code;
            }
            if (!m_options.keepGoing) {
                break;
            }
        }
        if (m_options.count != 0 && chipsSeen() >= m_options.count) {
            break;
        }
        waitForTakeAway();
    }
    // A signal that came while the last chip was finished still stopped the run.
    m_result.interrupted = m_result.interrupted || m_session.stopRequested();
    if (m_result.interrupted) {
        m_session.note("Stopped by a signal after " + std::to_string(m_result.chips) + " chips.");
        return kExitInterrupted;
    }
    return firstFailure;
}

} // namespace

void addBatchCommand(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<BatchOptions>();
    auto* batch = app.add_subcommand("batch", "Production loop: program and verify chip after chip");
    batch->add_option("--image", options->image, "The EPROM image")->required()->type_name("FILE");
    batch->add_option("--format", options->format, "epr, hex, ihex or bin (default: by the name and content)")
        ->check(CLI::IsMember({"epr", "hex", "ihex", "bin"}));
    batch
        ->add_option("--record", options->record,
                     "The production record: a SQLite FILE or postgresql://... (default: PALISADE_RECORD)")
        ->type_name("RECORD");
    batch
        ->add_option("--family", options->family,
                     "Family code of the record's pool, one hex byte (checked against the pool)")
        ->type_name("HEX");
    batch
        ->add_option("--serial-start", options->serialStart,
                     "With --family: set up the record's pool from this serial, 12 hex digits")
        ->type_name("HEX");
    batch->add_option("--serial-end", options->serialEnd, "The pool's last serial (inclusive)")
        ->type_name("HEX");
    batch->add_option("--count", options->count, "Stop after N chips (default: until stopped)")
        ->check(CLI::Range(1, 1000000));
    batch->add_option("--log", options->log, "Append JSON lines about every chip to FILE")->type_name("FILE");
    batch
        ->add_option("--station", options->station,
                     "This station's name in the record (default: the host name)")
        ->type_name("NAME");
    batch
        ->add_option("--key-master", options->keyMaster,
                     "Program each chip's key, derived from the master secret in FILE (mode 0600)")
        ->type_name("FILE");
    batch->add_flag("--keep-going", options->keepGoing, "Go on after a failed chip");
    choice.on(batch, producing<BatchResult>([options](Session& s, BatchResult& r) {
                  BatchRun run(s, *options, r);
                  return run.run();
              }));
}

} // namespace palisade::cli
