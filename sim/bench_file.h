#pragma once

#include "device/adapter_registry.h"
#include "files/file_io.h"
#include "sim/sim_device.h"

#include <cstddef>
#include <filesystem>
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
//        "neverDone": true,                AUTH never finishes: no DONE, the digest stays as it was
//        "ignorePulses": true              programming pulses program nothing
//      }}
//   ]}
//
// Blanks may stand anywhere inside a hex string, and letters may be either case. An ID whose CRC
// is wrong is loaded as written (a test may want one) and reported as a warning, as are two
// devices with one ID. Unknown fields are errors, so that a misspelt fault does not silently leave
// a device healthy, and so is a number outside its range: counts 0 to 1000000, leaveAfterBytes 0 to
// 10^12, authTime 0 to 3600 seconds.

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
};

struct BenchFileContents {
    std::vector<BenchFileDevice> devices;
    std::vector<std::string> warnings;
};

// The ranges of the file's numbers: CRC counts, the bytes before a device leaves (far beyond any
// run, and far from overflowing the bench's byte count), and the seconds of an authentication.
inline constexpr std::uint64_t kMaxBenchFileCount = 1'000'000;
inline constexpr std::uint64_t kMaxBenchFileByteCount = 1'000'000'000'000;
inline constexpr int kMaxBenchFileAuthSeconds = 3600;
// A bench of 100,000 devices takes about 70 MB.
inline constexpr std::uintmax_t kMaxBenchFileSize = std::uintmax_t{1} << 30;

// Throws BenchFileError. `fileName` only goes into messages.
BenchFileContents parseBenchFile(const std::string& text, const std::string& fileName);
// Throws BenchFileError, also when the file cannot be read.
BenchFileContents readBenchFile(const std::filesystem::path& file, const IoFaults* faults = nullptr);
std::string formatBenchFile(const std::vector<BenchFileDevice>& devices);

// The ID as the tool shows it, without blanks: "FB00000000000109".
std::string idDisplayText(const IdBytes& id);

} // namespace palisade::sim
