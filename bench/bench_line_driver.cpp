// The line driver's adapter through its real serial code, a pseudo-terminal and the chip's
// emulator, which gives every byte its time on the wire at the rate the driver set (9600 baud).
//
//   BM_PageRead        one EPROM page: round trips, and the time against the wire time
//   BM_FullRead        the command line's full read (only the chip's own waits) against the time
//                      its bytes take on the wire at 9600 baud (x_wire; the goal is 1.2 at most)
//   BM_Search8         a search of 8 chips: round trips per pass
//   BM_PulseWidths     100 programming pulses as the bus gives them, widths as the chip saw them
//   BM_SigkillToEnd    the tool killed during a pulse: time to the terminate byte at the chip

#include "device/bus.h"
#include "device/clock.h"
#include "device/rom_search.h"
#include "line_driver/emulator/line_driver_emulator.h"
#include "line_driver/line_driver_adapter.h"
#include "memory/eprom.h"
#include "memory/eprom_plan.h"
#include "serial/emulator/bus_emulator.h"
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

constexpr double kByteSeconds = 10.0 / 9600.0;

// The least the wire allows for these exchanges: every byte sent, and the last answer of each
// round trip after the last byte sent.
double wireSeconds(const line_driver::LineDriverStats& stats) {
    return static_cast<double>(stats.bytesOut + stats.roundTrips) * kByteSeconds;
}

struct LinePath {
    SteadyClock benchClock;
    SteadyClock toolClock;
    sim::SimBench bench;
    line_driver::LineDriverEmulator emulator;
    std::unique_ptr<line_driver::LineDriverAdapter> adapter;
    std::unique_ptr<Bus> bus;
    DeviceState device;

    explicit LinePath(const std::vector<sim::DeviceConfig>& devices = {sim::DeviceConfig::factory()})
        : bench(benchClock, devices), emulator(bench) {
        emulator.start();
        emulator.runInThread();
        adapter = std::make_unique<line_driver::LineDriverAdapter>(
            line_driver::parseLineDriverSettings(emulator.adapterArgument()));
        bus = std::make_unique<Bus>(*adapter, toolClock);
        bus->setPacing(Pacing::ChipOnly);
        if (!OpenFirstFreeDevice(*bus)) {
            throw std::runtime_error(adapter->lastError());
        }
    }
};

void BM_PageRead(benchmark::State& state) {
    LinePath path;
    path.adapter->resetStats();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadPage(*path.bus, path.device, 0x00));
    }
    const auto& stats = path.adapter->stats();
    const auto n = static_cast<double>(state.iterations());
    state.counters["round_trips"] = static_cast<double>(stats.roundTrips) / n;
    state.counters["wire_ms"] = wireSeconds(stats) / n * 1000.0;
    state.counters["lost_bytes"] = static_cast<double>(path.emulator.counts().lostBytes);
}
BENCHMARK(BM_PageRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FullRead(benchmark::State& state) {
    LinePath path;
    double seconds = 0.0;
    double wire = 0.0;
    for (auto _ : state) {
        path.adapter->resetStats();
        EpromImage image{};
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadEpromImage(*path.bus, path.device, image));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wire += wireSeconds(path.adapter->stats());
    }
    state.counters["x_wire"] = seconds / wire;
    state.counters["wire_ms"] = wire / static_cast<double>(state.iterations()) * 1000.0;
    state.counters["lost_bytes"] = static_cast<double>(path.emulator.counts().lostBytes);
}
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Search8(benchmark::State& state) {
    LinePath path(serial::numberedFactoryDevices(8));
    std::size_t passes = 0;
    path.adapter->resetStats();
    for (auto _ : state) {
        const auto result = searchBus(*path.bus);
        passes += result.passes;
        if (result.devicesFound != 8) {
            state.SkipWithError("not every chip found");
        }
    }
    state.counters["round_trips_per_pass"] =
        static_cast<double>(path.adapter->stats().roundTrips) / static_cast<double>(passes);
}
BENCHMARK(BM_Search8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PulseWidths(benchmark::State& state) {
    constexpr int kPulses = 100;
    for (auto _ : state) {
        LinePath path;
        path.bus->BusReset();
        for (int i = 0; i < kPulses; ++i) {
            path.bus->Pulse(0.07f);
        }
        // The terminate byte of the last pulse is in once the chip has answered it.
        auto widths = path.emulator.counts().pulseWidths;
        std::sort(widths.begin(), widths.end());
        const auto inside =
            std::count_if(widths.begin(), widths.end(), [](double w) { return w >= 0.070 && w <= 0.080; });
        state.counters["pulses"] = static_cast<double>(widths.size());
        state.counters["min_ms"] = widths.front() * 1000.0;
        state.counters["median_ms"] = widths[widths.size() / 2] * 1000.0;
        state.counters["p99_ms"] = widths[widths.size() * 99 / 100] * 1000.0;
        state.counters["max_ms"] = widths.back() * 1000.0;
        state.counters["in_window"] = static_cast<double>(inside);
    }
}
BENCHMARK(BM_PulseWidths)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SigkillToEnd(benchmark::State& state) {
    double worst = 0.0;
    double total = 0.0;
    int runs = 0;
    for (auto _ : state) {
        SteadyClock benchClock;
        sim::SimBench bench(benchClock);
        line_driver::LineDriverEmulator emulator(bench);
        emulator.start();
        emulator.runInThread();
        const std::string argument = emulator.adapterArgument();
        const pid_t child = ::fork();
        if (child == 0) {
            line_driver::LineDriverAdapter tool(line_driver::parseLineDriverSettings(argument));
            if (tool.open(argument) == DriverStatus::Ok && tool.reset() == ResetResult::Presence &&
                tool.setProgrammingVoltage(true) == DriverStatus::Ok) {
                for (;;) {
                    ::pause();
                }
            }
            ::_exit(3);
        }
        while (!emulator.pulseOn()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Killed somewhere inside the pulse.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double killedAt = benchClock.now();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        while (emulator.pulseOn()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double latency = emulator.lastPulseEnd() - killedAt;
        worst = std::max(worst, latency);
        total += latency;
        ++runs;
    }
    state.counters["mean_ms"] = total / runs * 1000.0;
    state.counters["max_ms"] = worst * 1000.0;
}
BENCHMARK(BM_SigkillToEnd)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
