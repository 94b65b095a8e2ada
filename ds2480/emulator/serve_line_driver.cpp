#include "ds2480/emulator/serve_line_driver.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>

namespace palisade::ds2480 {

namespace {

std::atomic<Ds2480Emulator*> g_emulator{nullptr};

extern "C" void onLineDriverStopSignal(int) {
    if (auto* emulator = g_emulator.load()) {
        emulator->stop();
    }
}

} // namespace

int serveLineDriver(sim::SimBench& bench, Ds2480EmulatorOptions options) {
    const bool supply = options.supplyPresent;
    Ds2480Emulator emulator(bench, std::move(options));
    try {
        emulator.start();
    } catch (const std::exception& e) {
        std::cerr << "palisade-bus-emulator: " << e.what() << '\n';
        return 1;
    }
    g_emulator.store(&emulator);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(sig, onLineDriverStopSignal);
    }
    std::cout << "Line driver emulator (DS2480B): " << bench.displayName() << " on " << emulator.portPath()
              << '\n'
              << "Programming supply: " << (supply ? "present" : "absent") << "; control socket "
              << emulator.controlPath() << " (P/p supply on/off, S/s short on/off, U unplug)\n"
              << "Start the tool with:\n"
              << "PALISADE_ADAPTER=ds2480:" << emulator.adapterArgument() << '\n'
              << (bench.devices().empty() ? "(no device on the bus)\n" : "") << "Ctrl-C ends it."
              << std::endl;
    emulator.run();
    g_emulator.store(nullptr);
    std::cout << "Bus emulator stopped." << std::endl;
    return 0;
}

} // namespace palisade::ds2480
