#include "device/bus.h"
#include "device/crc8.h"
#include "device/rom_search.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <benchmark/benchmark.h>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using palisade::sim::DeviceConfig;
using palisade::sim::IdBytes;

// Random IDs with a valid CRC; a fixed seed keeps every run on the same bench.
std::vector<DeviceConfig> randomDevices(std::size_t count) {
    std::mt19937_64 random(0x5EA5C4);
    std::set<IdBytes> seen;
    std::vector<DeviceConfig> devices;
    while (devices.size() < count) {
        IdBytes id{};
        id[0] = 0x09;
        const std::uint64_t serial = random();
        for (std::size_t i = 1; i < 7; ++i) {
            id[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
        }
        id[7] = palisade::crc8Of(std::span(id).first(7));
        if (seen.insert(id).second) {
            devices.push_back(DeviceConfig::factory(id));
        }
    }
    return devices;
}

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
        benchmark::DoNotOptimize(bus.SearchIdBuffer);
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
