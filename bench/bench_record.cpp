// What the production record costs a chip: one allocation and the four step commits that follow
// it (ID programming started, ID programmed, programmed, verified), each durable before it
// returns, on a SQLite file and on a PostgreSQL server that flushes its commits as a production
// server does.
//
// Counters:
// - ms_per_chip: milliseconds of record work per chip.
// - share_of_chip: that time over the least programming time of a chip, 24 pulses of 0.07 s
//   (1.68 s), in percent: the goal is under 2 %.

#include "record/production_record.h"
#include "support/throwaway_postgres.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using namespace palisade::record;

constexpr double kLeastChipSeconds = 24 * 0.07;

void chipRecord(benchmark::State& state, const std::string& location) {
    auto record = openRecord(location);
    record->initPool({0x09, 1, std::nullopt});
    const ChipStart start{"bench", "bench", "image.epr", std::string(64, 'A'), "FF FF FF FF FF FF FF FF", {}};
    double seconds = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const Allocation allocation = record->allocate(start);
        if (allocation.status != Allocation::Status::Allocated) {
            state.SkipWithError(allocation.message.c_str());
            break;
        }
        for (const Step step :
             {Step::IdProgrammingStarted, Step::IdProgrammed, Step::Programmed, Step::Verified}) {
            record->recordStep(allocation.chip.serial, step);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["ms_per_chip"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["share_of_chip"] =
        benchmark::Counter(seconds / kLeastChipSeconds * 100.0, benchmark::Counter::kAvgIterations);
}

void BM_RecordChipSqlite(benchmark::State& state) {
    // Beside the build, on the disk a station's record would be on, not in memory.
    const std::string folder =
        std::filesystem::current_path().string() + "/bench-record-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    chipRecord(state, folder + "/line.db");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RecordChipSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_RecordChipPostgres(benchmark::State& state) {
    palisade::testing_support::ThrowawayPostgres server(true);
    chipRecord(state, server.createDatabase("line"));
}
BENCHMARK(BM_RecordChipPostgres)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
