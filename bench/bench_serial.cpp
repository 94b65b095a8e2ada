// An EPROM page read through the serial adapter, a pseudo-terminal and the bus emulator, against
// the same read on the simulated bench directly. Counters per page: the adapter's round trips
// (one write and its echo each), the time those bytes would take on a real line at 9600 and
// 115200 baud (line_ms), and the time the adapter, terminal and emulator took (the benchmark's own
// time). The tool's waits are left out (virtual clock): they are the same on every adapter.

#include "device/bus.h"
#include "device/clock.h"
#include "memory/eprom.h"
#include "serial/emulator/bus_emulator.h"
#include "serial/serial_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
