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
    kExitMismatch = 3,      // verify found a mismatch
    kExitRefused = 4,       // refused before touching the chip
    kExitAdapterFailed = 5, // the adapter could not be opened, or its link failed during a command
    kExitPoolUsedUp = 6,    // batch: every serial of the record's pool is handed out
    kExitInterrupted = 7,   // batch: stopped by a signal (Ctrl-C, SIGTERM, SIGHUP)
    kExitNotKept = 8        // what must be kept could not be written: the record, the log, a key file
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
    // Set by the first Ctrl-C (or SIGTERM, SIGHUP): the chip in hand is finished, then the run
    // stops. A pulse is never cut short.
    const std::atomic<bool>* stopRequested = nullptr;
    // Set by the second: the run stops at the next step boundary of the chip in hand.
    const std::atomic<bool>* stopNow = nullptr;
    // PALISADE_RECORD: the production record when --record is not given.
    std::string recordFromEnvironment{};
    // Set while a question waits for its answer, so that a signal then ends the run at once:
    // nothing has been sent to the chip yet.
    std::atomic<bool>* asking = nullptr;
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
