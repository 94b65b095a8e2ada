#include "app/standard_adapters.h"
#include "cli/command_line.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

std::atomic<bool> g_stopRequested{false};

// The first Ctrl-C lets the chip in hand be finished (no pulse is cut, the voltage goes off) and
// stops the run after it; a second one ends the process at once.
extern "C" void onStop(int) {
    g_stopRequested.store(true);
}

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
                                              &g_stopRequested};
    return palisade::cli::runCommandLine(std::vector<std::string>(argv, argv + argc), environment);
}
