#pragma once

#include "device/adapter_registry.h"
#include "files/file_io.h"
#include "sim/sim_device.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace palisade::sim {

// The bench file: JSON, one object per device, every field optional (a missing field keeps the
// value of a new factory device).
//
//   {"devices": [
//     {"id": "FB 00 00 00 00 00 01 09",   16 hex digits as the tool shows an ID: CRC first, family
//                                          code last; all F makes a blank device (status 0x07 = FF)
//      "eprom": "<384 hex digits>",        address 0x00 first
//      "status": "<16 hex digits>",        address 0x00 first
//      "key": "<32 hex digits>",           key byte 0 first
//      "profile": "00",
//      "idRomInhibited": false,            the ID ROM can no longer be programmed
//      "authTime": 0.002,                  seconds of bench time from AUTH to DONE
//      "faults": {
//        "presenceOnly": true,             answers the reset, drives nothing else
//        "leaveAfterBytes": 5,             leaves the bus after 5 host byte operations (reads and
//                                          writes, from the start of the run); 0: never on the bus
//        "corruptCommandCrc": 1,           the next N CRCs over a command come out wrong (true = 1)
//        "corruptDataCrc": 1,              the next N CRCs over data alone come out wrong (true = 1)
//        "corruptCommandCrcAt": [5],       only these CRCs over a command come out wrong, by their
//                                          number: 1 is the first command CRC the device sends after
//                                          it joins the bench (a run, or a line placing it)
//        "corruptDataCrcAt": [1, 7],       the same for the CRCs over data alone, counted apart
//        "neverDone": true,                AUTH never finishes: no DONE, the digest stays as it was
//        "ignorePulses": true              programming pulses program nothing
//      }}
//   ],
//   "line": {                              a production line (see below); optional
//     "chips": 20,                         how many chips it places in all
//     "device": {...},                     each new chip is a copy of this device object; a blank
//                                          chip (ID all F, status 0x07 = FF) when it is left out
//     "place": 0.3,                        seconds of bench time from the bus becoming empty to the
//                                          next chip being there (default 0.3)
//     "takeAway": 0.3,                     seconds of resets alone after which the chip on the bus
//                                          is taken away (default 0.3)
//     "placed": 2,                         written back: the chips placed so far
//     "onBus": {...}                       written back: the line's chip on the bus, if any
//   },
//   "done": [{...}, ...]}                  written back: the chips taken away, in order
//
// With "line" the bench is a production line. The bus starts without a line chip; "place" seconds
// after the bus became empty (the run started, or the last chip was taken away) the next chip is
// on it, up to "chips" chips counted over every run. The chip on the bus is taken away once the
// tool has sent resets and nothing else for "takeAway" seconds, from the first reset of that run
// (how polling for "Take the chip away" looks): any byte, bit or programming voltage in between
// starts the count again, and a tool that is silent keeps its chip. Both times are on the bench
// clock: real time for a person, the virtual clock in tests. The devices in "devices" are not the
// line's: they stay on the bus for good beside it, and "devices" may be left out when there is a
// "line" (an empty bus at the start).
//
// Chips taken away (by the line, or by the bus emulator's "remove") go to "done", in order, each
// with its whole state as a device object plus the pulses it saw: "longestPulse" (seconds the
// programming voltage was on at most) and "overstressedPulses" (pulses past 0.5 s). The line's
// chip on the bus is kept under "onBus" with the same fields, so that a chip left on the bench is
// still there at the next run.
//
// Blanks may stand anywhere inside a hex string, and letters may be either case. An ID whose CRC
// is wrong is loaded as written (a test may want one) and reported as a warning, as are two
// devices with one ID. Unknown fields are errors, so that a misspelt fault does not silently leave
// a device healthy, and so is a number outside its range: counts 0 to 1000000 (chips too), CRC
// numbers 1 to 10^12, leaveAfterBytes 0 to 10^12, times 0 to 3600 seconds.

// A bench file that cannot be used. what() is the whole message: "<file>:<line>: <what is wrong>",
// or "<file>: <what is wrong>" when no line applies (a folder given as the file, say).
class BenchFileError : public AdapterChoiceError {
public:
    BenchFileError(std::string file, std::size_t line, std::string problem);
    const std::string& file() const { return m_file; }
    // 1-based; 0 when the problem is not on a line.
    std::size_t line() const { return m_line; }
    const std::string& problem() const { return m_problem; }

private:
    std::string m_file;
    std::size_t m_line;
    std::string m_problem;
};

struct BenchFileDevice {
    DeviceConfig config;
    // The "faults" object exactly as written in the file (JSON text), empty when it had none; it is
    // written back unchanged, so faults a run has used up are still there for the next run.
    std::string faultsJson;
    // What the chip went through, kept for the chips of a line (on the bus and done): the longest
    // time the programming voltage was on, in seconds, and the pulses longer than a chip withstands.
    double longestPulse = 0.0;
    int overstressedPulses = 0;
};

// A production line: chips put on the bus one at a time and taken away when the tool is done.
struct ProductionLine {
    // How many chips it places in all.
    std::uint64_t chips = 0;
    // What each new chip is.
    DeviceConfig device = DeviceConfig::blank();
    // Bench time from the bus becoming empty to the next chip being on it.
    double placeSeconds = 0.3;
    // Bench time of resets alone, from the first of them, after which the chip is taken away.
    double takeAwaySeconds = 0.3;
};

struct BenchFileLine {
    ProductionLine line;
    // The "device" object's "faults" as written, for each chip made from it.
    std::string deviceFaultsJson;
    // Whether the file had a "device": only then is one written back.
    bool deviceGiven = false;
    std::uint64_t placed = 0;
    std::optional<BenchFileDevice> onBus;
};

struct BenchFileContents {
    std::vector<BenchFileDevice> devices;
    std::optional<BenchFileLine> line;
    std::vector<BenchFileDevice> done;
    std::vector<std::string> warnings;
};

// The ranges of the file's numbers: CRC counts (and chips), the bytes before a device leaves and
// the numbers of corrupted CRCs (far beyond any run, and far from overflowing a count), and
// seconds (an authentication, the line's times, a pulse).
inline constexpr std::uint64_t kMaxBenchFileCount = 1'000'000;
inline constexpr std::uint64_t kMaxBenchFileByteCount = 1'000'000'000'000;
inline constexpr int kMaxBenchFileSeconds = 3600;
// A bench of 100,000 devices takes about 70 MB.
inline constexpr std::uintmax_t kMaxBenchFileSize = std::uintmax_t{1} << 30;

// Throws BenchFileError. `fileName` only goes into messages.
BenchFileContents parseBenchFile(const std::string& text, const std::string& fileName);
// Throws BenchFileError, also when the file cannot be read.
BenchFileContents readBenchFile(const std::filesystem::path& file, const IoFaults* faults = nullptr);
std::string formatBenchFile(const BenchFileContents& contents);
// A file of these devices alone.
std::string formatBenchFile(const std::vector<BenchFileDevice>& devices);
// One device object on its own, as "devices" holds them (the bus emulator's "insert"); `name`
// goes into messages, and what is worth a warning (an ID whose CRC is wrong) into `warnings`.
// Throws BenchFileError.
BenchFileDevice parseBenchFileDevice(const std::string& text, const std::string& name,
                                     std::vector<std::string>* warnings = nullptr);

// The ID as the tool shows it, without blanks: "FB00000000000109".
std::string idDisplayText(const IdBytes& id);

} // namespace palisade::sim
