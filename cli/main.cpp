#include "app/standard_adapters.h"
#include "cli/command_line.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_stopNow{false};
std::atomic<bool> g_asking{false};

// The first Ctrl-C (or SIGTERM, or SIGHUP when the terminal closes) lets the chip in hand be
// finished and stops the run after it; a second one stops at the next step boundary of that
// chip. Neither ends the process in the middle of a pulse: a cut pulse leaves a block
// half-programmed. While a question waits for its answer nothing has been sent, so the signal
// ends the run there and then, as it would any program.
extern "C" void onStop(int sig) {
    if (g_asking.load()) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        raise(sig);
        return;
    }
    if (g_stopRequested.exchange(true)) {
        g_stopNow.store(true);
    }
}

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStop;
    // System calls the signal interrupts carry on: a database commit or a serial exchange is
    // never cut in half by Ctrl-C.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // Started under nohup: a hang-up stays ignored.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
    // A closed pipe on stdout must not end the process in the middle of a pulse: the write fails
    // instead, and the run goes on to finish the chip in hand.
    signal(SIGPIPE, SIG_IGN);
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

int main(int argc, char** argv) {
    installStopHandler();
    palisade::AdapterRegistry registry;
    palisade::registerStandardAdapters(registry);
    palisade::SteadyClock clock;
    palisade::cli::CliEnvironment environment{registry,
                                              clock,
                                              palisade::adapterOptionsFromEnvironment(),
                                              std::cout,
                                              std::cerr,
                                              std::cin,
                                              isatty(STDIN_FILENO) == 1,
                                              isatty(STDERR_FILENO) == 1,
                                              &g_stopRequested,
                                              &g_stopNow,
                                              environmentValue("PALISADE_RECORD"),
                                              &g_asking};
    return palisade::cli::runCommandLine(std::vector<std::string>(argv, argv + argc), environment);
}
