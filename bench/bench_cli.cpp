// palisade-cli's commands as a user runs them, in real time (no virtual clock): the command line
// keeps no display pacing, so a read is bus time only and a write of k blocks about k pulses.
//
// Counters:
// - read: seconds per full read (goal under 0.1 s on the simulated bench), the bus operations it
//   took, and the time spent waiting (must be 0: a read needs no wait of the chip).
// - write/k: seconds per write of k changed blocks (reads, plan, k programmings, read-back), the
//   waits it made (must be k x 0.07 s, the pulses), bus_s = what the run took besides waiting, and
//   ratio = seconds / (k x 0.07 s + bus_s): goal 1.1 at most.

#include "app/standard_adapters.h"
#include "cli/command_line.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "serial/emulator/bus_emulator.h"
#include "sim/sim_bench.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace palisade;
namespace fs = std::filesystem;

// Real time, adding up how long the tool asked to wait.
class MeasuredClock final : public Clock {
public:
    double now() override { return m_inner.now(); }
    void waitUntil(double deadline) override {
        const double start = m_inner.now();
        m_inner.waitUntil(deadline);
        m_waited += m_inner.now() - start;
        m_asked += deadline - start;
    }
    double waited() const { return m_waited; }
    double asked() const { return m_asked; }
    void reset() { m_waited = m_asked = 0.0; }

private:
    SteadyClock m_inner;
    double m_waited = 0.0;
    double m_asked = 0.0;
};

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

CliRun runCli(Clock& clock, const std::vector<std::string>& args) {
    static AdapterRegistry registry = [] {
        AdapterRegistry r;
        registerStandardAdapters(r);
        return r;
    }();
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    std::vector<std::string> full{"palisade-cli"};
    full.insert(full.end(), args.begin(), args.end());
    cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false};
    CliRun run;
    run.code = cli::runCommandLine(full, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

void check(const CliRun& run, benchmark::State& state) {
    if (run.code != 0) {
        state.SkipWithError(("palisade-cli failed: " + run.err).c_str());
    }
}

void BM_ReadSimulatedBench(benchmark::State& state) {
    MeasuredClock clock;
    for (auto _ : state) {
        check(runCli(clock, {"read"}), state);
    }
    state.counters["waited_s"] = benchmark::Counter(clock.asked(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadSimulatedBench)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh default bench each run (a write programs for good); the image clears one byte in each
// of the first k blocks.
void BM_WriteBlocks(benchmark::State& state) {
    const auto blocks = static_cast<int>(state.range(0));
    const fs::path image =
        fs::temp_directory_path() / ("palisade-bench-cli-" + std::to_string(::getpid()) + ".hex");
    {
        std::ofstream file(image);
        for (int row = 0; row < 12; ++row) {
            file << HexByteText(row * 16) << ":";
            for (int i = 0; i < 16; ++i) {
                const int address = row * 16 + i;
                file << " " << ((address % 8 == 0 && address / 8 < blocks) ? "00" : "FF");
            }
            file << "\n";
        }
    }
    MeasuredClock clock;
    double seconds = 0.0;
    for (auto _ : state) {
        clock.reset();
        const auto start = std::chrono::steady_clock::now();
        const CliRun run = runCli(clock, {"--yes", "--json", "write", image.string()});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        check(run, state);
        if (run.out.find("\"verified\": true") == std::string::npos) {
            state.SkipWithError("the write did not verify");
        }
    }
    fs::remove(image);
    const double perRun = seconds / static_cast<double>(state.iterations());
    const double pulses = blocks * 0.07;
    // The waits of the last run: exactly the pulses, or the ratio would be measuring other waits.
    if (std::abs(clock.asked() - pulses) > 1e-6) {
        state.SkipWithError("the write waited for something other than its pulses");
    }
    const double busSeconds = perRun - clock.waited();
    state.counters["seconds"] = perRun;
    state.counters["pulses_s"] = pulses;
    state.counters["bus_s"] = busSeconds;
    state.counters["ratio"] = perRun / (pulses + busSeconds);
    state.counters["ratio_to_pulses"] = perRun / pulses;
}
BENCHMARK(BM_WriteBlocks)
    ->Arg(1)
    ->Arg(4)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_ReadOverBusEmulator(benchmark::State& state) {
    SteadyClock benchClock;
    sim::SimBench bench(benchClock);
    serial::BusEmulator emulator(bench);
    emulator.start();
    emulator.runInThread();
    const std::string adapter = "serial:" + emulator.adapterArgument();
    MeasuredClock clock;
    for (auto _ : state) {
        check(runCli(clock, {"--adapter", adapter, "read"}), state);
    }
    state.counters["waited_s"] = benchmark::Counter(clock.asked(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadOverBusEmulator)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
