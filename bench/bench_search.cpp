#include "device/bus.h"
#include "device/crc8.h"
#include "device/rom_search.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/random_devices.h"

#include <benchmark/benchmark.h>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using palisade::bench_support::randomDevices;

// A full search as the ROM CMD page runs it: passes from a cleared state until the last device.
void fullSearch(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    palisade::sim::VirtualClock clock;
    palisade::sim::SimBench bench(clock, randomDevices(count));
    palisade::Bus bus(bench, clock);
    if (!palisade::OpenFirstFreeDevice(bus)) {
        state.SkipWithError("the bench did not open");
        return;
    }
    std::int64_t passes = 0;
    for (auto _ : state) {
        const palisade::SearchResult result = palisade::searchBus(bus);
        benchmark::DoNotOptimize(result.entries);
        if (result.outcome != palisade::SearchOutcome::Done || result.devicesFound != count ||
            result.entries.size() != count) {
            state.SkipWithError("the search did not find every device exactly once");
            return;
        }
        passes += static_cast<std::int64_t>(result.passes);
    }
    state.counters["passes/s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
    state.counters["devices"] = static_cast<double>(count);
}

} // namespace

BENCHMARK(fullSearch)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
