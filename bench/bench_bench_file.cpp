// Loading and writing back a large bench file: the start-up cost of a bench of many devices, and
// what each programming pays to keep the file up to date. Every device has a full EPROM, so the
// file is as large as such a bench gets (about 70 MB at 100,000 devices).
//
// Counters: file_mb = the file's size; devices_per_s; peak_rss_mb = the process's peak resident
// memory so far (the bench in memory and, while loading, the text and its parse).

#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/random_devices.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace palisade;

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// A bench file of `count` devices with patterned EPROMs in a folder of its own, removed at the end.
struct BenchFileOnDisk {
    fs::path folder;
    fs::path file;

    explicit BenchFileOnDisk(std::size_t count) {
        std::string pattern = (fs::temp_directory_path() / "palisade-bench-file-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        folder = pattern;
        file = folder / "bench.json";
        std::vector<sim::BenchFileDevice> devices;
        std::size_t n = 0;
        for (auto& config : bench_support::randomDevices(count)) {
            for (std::size_t a = 0; a < config.memory.eprom.size(); ++a) {
                config.memory.eprom[a] = static_cast<std::uint8_t>(a * 31 + n);
            }
            ++n;
            devices.push_back({config, {}});
        }
        std::ofstream(file, std::ios::binary) << sim::formatBenchFile(devices);
    }
    ~BenchFileOnDisk() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void BM_LoadBenchFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const BenchFileOnDisk onDisk(count);
    sim::VirtualClock clock;
    for (auto _ : state) {
        auto bench = sim::SimBench::load(onDisk.file, clock);
        if (bench->devices().size() != count) {
            state.SkipWithError("the bench did not load every device");
            return;
        }
        benchmark::DoNotOptimize(bench);
    }
    state.counters["file_mb"] = static_cast<double>(fs::file_size(onDisk.file)) / 1e6;
    state.counters["devices_per_s"] =
        benchmark::Counter(static_cast<double>(count) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peakRssMegabytes();
}
BENCHMARK(BM_LoadBenchFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text alone, without the disk.
void BM_FormatBenchFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<sim::BenchFileDevice> devices;
    for (auto& config : bench_support::randomDevices(count)) {
        devices.push_back({config, {}});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim::formatBenchFile(devices));
    }
}
BENCHMARK(BM_FormatBenchFile)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one programming pays: the whole file written again, safely (new file, flushed, renamed).
void BM_WriteBackBenchFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const BenchFileOnDisk onDisk(count);
    sim::VirtualClock clock;
    auto bench = sim::SimBench::load(onDisk.file, clock);
    for (auto _ : state) {
        if (!bench->save()) {
            state.SkipWithError("the bench file was not written back");
            return;
        }
    }
    state.counters["file_mb"] = static_cast<double>(fs::file_size(onDisk.file)) / 1e6;
    state.counters["peak_rss_mb"] = peakRssMegabytes();
}
BENCHMARK(BM_WriteBackBenchFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
