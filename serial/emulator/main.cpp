// palisade-bus-emulator: a single-wire bus line with simulated chips behind a pseudo-terminal, for
// trying the serial adapter without hardware. Prints the PALISADE_ADAPTER setting to start the
// tool with, then serves until interrupted, taking commands (a chip put on the bus or taken off
// it) on standard input.

#include "device/clock.h"
#include "line_driver/emulator/serve_line_driver.h"
#include "serial/emulator/bus_emulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Printed to standard output by --help, and to standard error after the reason by usageError().
const char* const kUsage =
    "Usage: palisade-bus-emulator [--kind serial|linedriver] [--devices N | --bench FILE]\n"
    "                             [--control SOCKET] [--shorted] [--no-supply] [--verbose]\n"
    "\n"
    "  --kind KIND       serial: the serial bus master's line (default); linedriver: the serial\n"
    "                    1-Wire line driver with the chips on its bus\n"
    "  --devices N       N factory devices with serial numbers 1..N (default 1)\n"
    "  --bench FILE      the devices of a bench file; what they are programmed with is written back\n"
    "  --control SOCKET  where the programming-voltage socket goes (default: a fresh temporary folder)\n"
    "  --shorted         start with the line held low (a shorted bus)\n"
    "  --no-supply       linedriver: start without the programming supply (the adapter reads but cannot\n"
    "                    program; the control socket switches it: P on, p off)\n"
    "  --verbose         also report every reset\n"
    "\n"
    "Prints the PALISADE_ADAPTER setting for the tool; Ctrl-C ends it. Commands on standard input,\n"
    "one a line:\n"
    "  insert [DEVICE-JSON]  put a chip on the bus: a blank one, or the device object given\n"
    "  remove                take every chip off the bus (into the bench file's \"done\")\n";

// Exit code 2 marks a usage error, apart from 1 for a failure to load or start.
[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "palisade-bus-emulator: " << why << "\n\n" << kUsage;
    std::exit(2);
}

// The emulator's thread and the command reader both print; a line is never cut by the other's.
std::mutex g_outputMutex;

// std::endl flushes inside the lock, so lines from the serving thread and the command reader
// interleave only whole.
void printLine(const std::string& text) {
    std::lock_guard lock(g_outputMutex);
    std::cout << text << std::endl;
}

// Takes commands from standard input, a line each, until it ends or `stop` becomes readable. A
// terminal that belongs to the foreground job is not read from the background (the read fails
// instead of stopping the emulator): commands then end with a word.
void readCommands(palisade::serial::BusEmulator& emulator, int stop) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Waiting on stop together with standard input lets a stopping emulator end the reader
        // without a line being typed.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Stop takes precedence over any input that is waiting.
        if (fds[1].revents != 0) {
            return;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EIO is what a background read gives here, because main() ignores SIGTTIN.
        if (n < 0 && errno == EIO) {
            printLine("palisade-bus-emulator: standard input is not read in the background; insert and "
                      "remove are off for this run");
            return;
        }
        // Zero is end of input, for example Ctrl-D; after it no more commands are read.
        if (n <= 0) {
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Each complete line runs in order, and text after the last newline waits in pending.
        // Example: a read of "insert\nrem" runs insert and keeps "rem" until "ove\n" arrives.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string answer = emulator.command(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (!answer.empty()) {
                printLine(answer);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace palisade;
    // Defaults: one factory device, the serial kind and the programming supply on.
    std::size_t deviceCount = 1;
    std::string benchFile;
    serial::EmulatorOptions options;
    bool verbose = false;
    std::string kind = "serial";
    bool supply = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value() consumes the next argument by advancing i, and exits with a usage error if there
        // is none.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usageError(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--devices") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            // The whole text must be a number from 0 to 100000; "5x", "" and "-1" are all refused.
            if (end == text.c_str() || *end != '\0' || n < 0 || n > 100000) {
                usageError("--devices takes a count from 0 to 100000, not \"" + text + "\"");
            }
            deviceCount = static_cast<std::size_t>(n);
        } else if (arg == "--bench") {
            benchFile = value();
        } else if (arg == "--control") {
            options.controlPath = value();
        } else if (arg == "--shorted") {
            options.shorted = true;
        } else if (arg == "--kind") {
            kind = value();
            if (kind != "serial" && kind != "linedriver") {
                usageError("--kind takes serial or linedriver, not \"" + kind + "\"");
            }
        } else if (arg == "--no-supply") {
            supply = false;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            usageError("unknown argument \"" + arg + "\"");
        }
    }

    SteadyClock clock;
    std::unique_ptr<sim::SimBench> bench;
    try {
        // --bench takes precedence over --devices. A bench that fails to load ends the program
        // with exit code 1.
        bench = benchFile.empty()
                    ? std::make_unique<sim::SimBench>(clock, serial::numberedFactoryDevices(deviceCount))
                    : sim::SimBench::load(benchFile, clock);
    } catch (const std::exception& e) {
        std::cerr << "palisade-bus-emulator: " << e.what() << '\n';
        return 1;
    }
    // Bench warnings go to standard error, and serving goes on.
    for (const auto& warning : bench->warnings()) {
        std::cerr << "palisade-bus-emulator: " << warning << '\n';
    }

    options.log = [verbose](const std::string& line) {
        // rfind at position 0 is a starts-with test, so lines beginning "reset" are printed only
        // with --verbose.
        if (verbose || line.rfind("reset", 0) != 0) {
            printLine(line);
        }
    };
    if (kind == "linedriver") {
        // The line driver kind returns here and never builds a BusEmulator; --no-supply takes
        // effect only on this path.
        return line_driver::serveLineDriver(*bench,
                                            {options.controlPath, supply, options.shorted, options.log});
    }
    serial::BusEmulator emulator(*bench, options);
    // A read of the terminal from the background fails rather than stopping the process.
    std::signal(SIGTTIN, SIG_IGN);
    return serial::serveUntilSignalled(
        emulator,
        [&] {
            serial::ServingBanner banner;
            banner.about = "Bus emulator: " + bench->displayName() + " on " + emulator.portPath() +
                           "\nProgramming voltage: control socket " + emulator.controlPath() + "\n";
            banner.adapter = "serial:" + emulator.adapterArgument();
            banner.noDevice = bench->devices().empty();
            banner.commands =
                "Type insert [DEVICE-JSON] to put a chip on the bus, remove to take them off.\n";
            return banner;
        },
        [&](int stop) { readCommands(emulator, stop); });
}
