// An EPROM page read through the serial adapter, a pseudo-terminal and the bus emulator, against
// the same read on the simulated bench directly. Counters per page: the adapter's round trips
// (one write and its echo each), the time those bytes would take on a real line at 9600 and
// 115200 baud (line_ms), and the time the adapter, terminal and emulator took (the benchmark's own
// time). The tool's waits are left out (virtual clock): they are the same on every adapter.
//
// BM_SigkillToEnd: the tool killed 20 ms into a pulse on the side channel; its guardian lets the
// pulse run its width and takes the voltage off. Counters: the pulse's width at the emulator
// (min_width_ms, max_width_ms) and the time from SIGKILL to the voltage off (mean_ms, max_ms).

#include "device/bus.h"
#include "device/clock.h"
#include "memory/eprom.h"
#include "serial/emulator/bus_emulator.h"
#include "serial/serial_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace palisade;

constexpr double kBitsPerByte = 10.0; // start, eight data bits, stop

double lineSeconds(const serial::SerialStats& stats) {
    const auto slots = static_cast<double>(stats.bytesOut - stats.resets);
    return static_cast<double>(stats.resets) * kBitsPerByte / serial::SerialAdapter::kResetBaud +
           slots * kBitsPerByte / serial::SerialAdapter::kSlotBaud;
}

struct SerialPath {
    SteadyClock benchClock;
    sim::VirtualClock toolClock;
    sim::SimBench bench{benchClock};
    serial::BusEmulator emulator{bench};
    std::unique_ptr<serial::SerialAdapter> adapter;
    std::unique_ptr<Bus> bus;
    DeviceState device;

    SerialPath() {
        emulator.start();
        emulator.runInThread();
        adapter =
            std::make_unique<serial::SerialAdapter>(serial::parseSerialSettings(emulator.adapterArgument()));
        bus = std::make_unique<Bus>(*adapter, toolClock);
        OpenFirstFreeDevice(*bus);
    }
};

void BM_PageReadOverPseudoTerminal(benchmark::State& state) {
    SerialPath path;
    if (ReadPage(*path.bus, path.device, 0x00).outcome != Outcome::Ok) {
        state.SkipWithError(("page read failed: " + path.adapter->lastError()).c_str());
        return;
    }
    path.adapter->resetStats();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadPage(*path.bus, path.device, 0x20));
    }
    const auto& stats = path.adapter->stats();
    const auto pages = static_cast<double>(state.iterations());
    state.counters["round_trips"] = static_cast<double>(stats.roundTrips) / pages;
    state.counters["baud_changes"] = static_cast<double>(stats.baudChanges) / pages;
    state.counters["line_ms"] = 1000.0 * lineSeconds(stats) / pages;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageReadOverPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ByteRoundTripOverPseudoTerminal(benchmark::State& state) {
    SerialPath path;
    path.bus->ResetAndSkipRom();
    for (auto _ : state) {
        path.bus->ReadByte();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ByteRoundTripOverPseudoTerminal)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PageReadOnTheBenchDirectly(benchmark::State& state) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock);
    Bus bus(bench, clock);
    DeviceState device;
    bus.setOpen(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadPage(bus, device, 0x20));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageReadOnTheBenchDirectly)->Unit(benchmark::kMicrosecond);

void BM_SigkillToEnd(benchmark::State& state) {
    SteadyClock benchClock;
    sim::SimBench bench(benchClock);
    serial::BusEmulator emulator(bench);
    emulator.start();
    emulator.runInThread();
    const std::string argument = emulator.adapterArgument();
    double total = 0.0;
    double worst = 0.0;
    double narrowest = 1.0;
    double widest = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const auto before = emulator.counts().pulses;
        const pid_t child = ::fork();
        if (child == 0) {
            serial::SerialAdapter tool(serial::parseSerialSettings(argument));
            if (tool.open("") == DriverStatus::Ok && tool.setProgrammingVoltage(true) == DriverStatus::Ok) {
                for (;;) {
                    ::pause();
                }
            }
            ::_exit(3);
        }
        while (!emulator.vppOn()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double killedAt = benchClock.now();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        while (emulator.counts().pulses == before) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto counts = emulator.counts();
        const double latency = counts.lastPulseEnd - killedAt;
        worst = std::max(worst, latency);
        total += latency;
        narrowest = std::min(narrowest, counts.pulseWidths.back());
        widest = std::max(widest, counts.pulseWidths.back());
        ++runs;
    }
    state.counters["mean_ms"] = total / runs * 1000.0;
    state.counters["max_ms"] = worst * 1000.0;
    state.counters["min_width_ms"] = narrowest * 1000.0;
    state.counters["max_width_ms"] = widest * 1000.0;
}
BENCHMARK(BM_SigkillToEnd)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
