// What the production record adds to a chip's time on the line. A line of chips goes through
// palisade-cli's batch in this process, with the simulated bench on a virtual clock: the chip's
// own time (its pulses and the waits of the protocol) passes on that clock without taking any,
// so the real time a run takes is what the tool itself costs. Each iteration runs the same line
// twice, without a record (the EPROM only, a log) and with one, and the difference is the
// record's cost.
//
// Arg: 1 a SQLite record, 2 a PostgreSQL record on a server that flushes its commits as a
// production server does. Counters:
// - record_ms_per_chip: the real time the record adds to a chip.
// - bench_s_per_chip: a chip's time on the bench (virtual): its pulses, the waits of the protocol,
//   and the line's placing and taking away.
// - record_share: record_ms_per_chip over the least time such a chip takes to program, its 33
//   pulses of 0.07 s (9 for the ID ROM, 24 for the blocks), in percent; the goal is under 2 %.

#include "cli/command_line.h"
#include "device/crc8.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/throwaway_postgres.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace palisade;

constexpr int kChips = 10;
constexpr double kLeastChipSeconds = 33 * 0.07;

struct Timed {
    double realSeconds = 0.0;
    double benchSeconds = 0.0;
};

Timed runLine(const fs::path& folder, const std::vector<std::string>& extra) {
    // A line of its own, without a bench file: a bench file written back at every pulse would cost
    // the run with a record (its ID pulses) more than the one without.
    AdapterRegistry registry;
    registry.add("line", [](const std::string&, Clock& clock) -> std::unique_ptr<Adapter> {
        auto bench = std::make_unique<sim::SimBench>(clock, std::vector<sim::DeviceConfig>{});
        sim::ProductionLine line;
        line.chips = kChips;
        bench->startLine(line);
        return bench;
    });
    sim::VirtualClock clock;
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false};
    std::vector<std::string> args = {"palisade-cli",
                                     "--adapter",
                                     "line",
                                     "--yes",
                                     "batch",
                                     "--image",
                                     (folder / "image.hex").string(),
                                     "--count",
                                     std::to_string(kChips)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto begin = std::chrono::steady_clock::now();
    const int code = cli::runCommandLine(args, environment);
    Timed timed;
    timed.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    timed.benchSeconds = clock.now();
    if (code != 0) {
        throw std::runtime_error("the batch ended with " + std::to_string(code) + ": " + err.str());
    }
    return timed;
}

void BM_RecordShareOfAChip(benchmark::State& state) {
    const fs::path folder = fs::current_path() / ("bench-batch-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Every byte of the EPROM changes: all 24 blocks are programmed.
    std::string listing;
    for (int row = 0; row < 12; ++row) {
        listing += HexByteText(row * 16) + ":";
        for (int i = 0; i < 16; ++i) {
            listing += " 00";
        }
        listing += "\n";
    }
    std::ofstream(folder / "image.hex") << listing;
    std::unique_ptr<testing_support::ThrowawayPostgres> server;
    if (state.range(0) == 2) {
        server = std::make_unique<testing_support::ThrowawayPostgres>(true);
    }
    double withRecord = 0.0;
    double without = 0.0;
    double chipSeconds = 0.0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const std::string record = state.range(0) == 2
                                       ? server->createDatabase("line" + std::to_string(round))
                                       : (folder / ("line" + std::to_string(round) + ".db")).string();
        const Timed plain = runLine(folder, {"--log", (folder / "plain.jsonl").string()});
        const Timed recorded = runLine(folder, {"--record", record, "--family", "09", "--serial-start",
                                                "000000000001", "--log", (folder / "line.jsonl").string()});
        without += plain.realSeconds;
        withRecord += recorded.realSeconds;
        chipSeconds += recorded.benchSeconds;
    }
    const double chips = static_cast<double>(round) * kChips;
    const double recordSeconds = (withRecord - without) / chips;
    state.counters["record_ms_per_chip"] = recordSeconds * 1e3;
    state.counters["bench_s_per_chip"] = chipSeconds / chips;
    state.counters["record_share"] = recordSeconds / kLeastChipSeconds * 100.0;
    fs::remove_all(folder);
}
BENCHMARK(BM_RecordShareOfAChip)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
