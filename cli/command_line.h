#pragma once

#include "cli/command_results.h"
#include "device/adapter_registry.h"
#include "device/clock.h"

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace palisade::cli {

// What a run ends with, for scripts to trust.
enum ExitCode : int {
    kExitDone = 0,
    kExitDeviceFailed = 1, // no presence, a CRC, a programming error, not genuine, an unexpected error
    kExitUsage = 2,
    kExitMismatch = 3,     // verify found a mismatch
    kExitRefused = 4,      // refused before touching the chip
    kExitAdapterFailed = 5 // the adapter could not be opened, or its link failed during a command
};

// Everything a run takes from the process, so that a test can drive it in-process.
struct CliEnvironment {
    const AdapterRegistry& registry;
    Clock& clock;
    AdapterOptions fromEnvironment; // PALISADE_ADAPTER / PALISADE_TRACE
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool inIsTerminal = false;  // a question can be asked
    bool errIsTerminal = false; // a progress bar can be drawn
    // Set by Ctrl-C: the chip in hand is finished (voltage off), then the run stops.
    const std::atomic<bool>* stopRequested = nullptr;
};

// Parses `args` (args[0] is the program name) and runs the command; prints what it ended with
// and returns the exit code.
int runCommandLine(const std::vector<std::string>& args, CliEnvironment& environment);

// The same run, its report left unprinted, with the output the command line asked for: for a
// caller that renders the report itself. --help and --version are printed all the same.
struct CommandLineRun {
    RunReport report;
    bool json = false;
    bool quiet = false;
};
CommandLineRun runToReport(const std::vector<std::string>& args, CliEnvironment& environment);

} // namespace palisade::cli
