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
    std::string message; // 40 hex digits, address 0x13 first
    std::optional<bool> genuine;
    std::string digest;
};
struct KeyResult {
    int halvesProgrammed = 0;
    std::string key;     // when it goes to stdout
    std::string keyFile; // when it went to a file
};

struct ProgramIdResult {
    std::string id; // as the window shows it, once programmed
};
struct InhibitIdResult {
    bool inhibited = false;
};

struct BatchResult {
    int chips = 0;
    int ok = 0;
    std::string firstFailure; // "ID: what failed", for the run's error
};

using CommandResult = std::variant<std::monostate, ListResult, ReadResult, WriteResult, VerifyResult,
                                   StatusResult, StatusWriteResult, ProtectResult, AuthResult, KeyResult,
                                   ProgramIdResult, InhibitIdResult, BatchResult>;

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
