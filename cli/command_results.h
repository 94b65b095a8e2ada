#pragma once

#include "memory/eprom.h"
#include "memory/eprom_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace palisade::cli {

// What each command found and did, as values. A command fills its result as it goes, so that a
// failure half-way still leaves what was done before it (the blocks programmed, the bytes refused);
// the text and the JSON printers (result_printers.h) are the only places that turn it into output.

struct ListedDevice {
    std::string id; // as the window shows it
    int family = 0;
    bool crcOk = false;
    bool blank = false;
};
struct ListResult {
    std::vector<ListedDevice> devices;
};

struct ReadResult {
    std::optional<EpromImage> image;
    std::string outputFile; // empty: `data` is for stdout
    std::string data;       // the image in the format asked for, when it goes to stdout
};

struct ByteMismatch {
    int address = 0;
    int chip = 0;
    int file = 0;
};

// Programming an image over what a chip holds, as far as it got (write, and each chip of batch).
struct ImageProgramming {
    std::vector<EpromConflict> refused;
    std::optional<std::vector<int>> plannedBlocks; // set once a plan was made and not refused
    bool dryRun = false;
    std::vector<int> programmedBlocks;                   // in the order pulsed, up to a failure
    std::optional<std::vector<ByteMismatch>> mismatches; // set once the chip was read back
    bool verified = false;
};
struct WriteResult {
    std::string file;
    ImageProgramming programming;
};

struct VerifyResult {
    std::string file;
    int bytesGiven = 192; // the addresses the file gives; the others are not compared
    std::optional<std::vector<ByteMismatch>> mismatches; // set once the chip was read
};

// The status bytes as last read, address 0x00 first.
using StatusBytes = std::vector<std::uint8_t>;

struct StatusResult {
    std::optional<StatusBytes> status;
};
struct StatusWriteResult {
    int address = 0;
    int value = 0;
    bool alreadyHeld = false;
    bool programmed = false; // the confirm byte and the pulse went out
    std::optional<StatusBytes> status;
};
struct ProtectResult {
    std::vector<int> alreadyProtected;
    std::vector<int> protectedNow; // pages whose pulse went out, up to a failure
    std::optional<StatusBytes> status;
};

struct AuthResult {
    std::string keyMaster; // the master's fingerprint, when the key was derived from one
    std::string message;   // 40 hex digits, address 0x13 first
    std::optional<bool> genuine;
    std::string digest;
};
struct KeyResult {
    std::string id; // the chip the key is for
    int halvesProgrammed = 0;
    // The key itself goes to stdout before the first pulse when it has no file (it must be kept
    // before the chip is programmed); the result names only the file.
    std::string keyFile;
};

struct ProgramIdResult {
    std::string id; // as the window shows it, once programmed
};
struct InhibitIdResult {
    bool inhibited = false;
};

struct BatchResult {
    bool started = false;     // the loop began: the record, the log and the adapter were ready
    int chips = 0;            // chips the batch worked on (programmed, failed or stopped)
    int ok = 0;               // of them, programmed and verified
    int skipped = 0;          // chips the record knew as done, or set aside, that were not touched
    std::string firstFailure; // "ID: what failed", for the run's error
    std::string record;       // the record's location, when there is one
    std::string pool;         // its serial pool, as poolText says it
    std::string station;
    std::string keyMaster; // the master's fingerprint, when keys are programmed
    // Chips an earlier run of this station left in progress, and where each stopped.
    std::vector<std::string> leftInProgress;
    bool interrupted = false; // a signal stopped the run
    bool poolUsedUp = false;
    std::string stoppedAt; // where a second signal stopped the chip in hand
};

// `adapters`: the machine's serial ports, and what a probe found on each.
struct AdapterPort {
    std::string device; // "/dev/ttyUSB0"
    std::string name;
    std::string driver;
    bool usb = false;
    std::string vendorId;
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    bool deviceExists = true;
    // Set when probed: "answered", "not a line driver", ..., with what was found.
    std::optional<std::string> probe;
    bool answered = false;
    bool supplyPresent = false;
    std::string probeDetail;
};
struct AdaptersResult {
    std::vector<AdapterPort> ports;
};

// The production record, for `record init`, `record show` and `record export`.
struct RecordInitResult {
    std::string record;
    std::string pool;
    bool created = false; // false: the same pool was set up before
};
struct RecordChipInProgress {
    std::string serial;
    std::string id;
    std::string originalId;
    std::string station;
    std::string state;
    std::string where; // where it stopped, for the user
};
struct RecordShowResult {
    std::string record;
    int schemaVersion = 0;
    std::string pool;                                          // empty: no pool yet
    std::vector<std::pair<std::string, std::uint64_t>> counts; // by state name, in the record's order
    std::uint64_t keyProgrammed = 0;
    std::vector<RecordChipInProgress> inProgress;
};
struct RecordExportResult {
    std::string format; // "json" or "csv"
    std::string text;   // the export as it stands
};

using CommandResult =
    std::variant<std::monostate, ListResult, ReadResult, WriteResult, VerifyResult, StatusResult,
                 StatusWriteResult, ProtectResult, AuthResult, KeyResult, ProgramIdResult, InhibitIdResult,
                 BatchResult, RecordInitResult, RecordShowResult, RecordExportResult, AdaptersResult>;

// How the run's error reaches the user in text; the JSON document carries it in every case.
enum class ErrorVoice {
    Stderr,      // "palisade-cli: <error>" on stderr
    Usage,       // as a usage error: "<error>" and the hint to --help, on stderr
    Verdict,     // the result's own text says it on stdout (on stderr with --quiet)
    AlreadySaid, // the adapter's notice or the command itself said it while running
};

// Everything a run ends with: the exit code, why it failed, where, and the command's result.
struct RunReport {
    int exitCode = 0;
    std::optional<std::string> error; // empty when the command succeeded
    ErrorVoice voice = ErrorVoice::Stderr;
    std::string adapter;              // the adapter's name, once it was opened
    std::string device;               // the chosen device's ID, once chosen
    std::vector<std::string> notices; // the adapter's notices
    CommandResult result;
};

} // namespace palisade::cli
