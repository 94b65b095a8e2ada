// The window's clock over the waits the protocol uses most: 100 waits of 0.07 s. Reports how far
// each wait overshoots its deadline and how much of a core the process burns while waiting (a
// busy wait costs 100 %).
//
//   bench_ui_clock [--benchmark_...]

#include "support/process_time.h"
#include "ui/event_loop_clock.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/resource.h>

namespace {

using palisade::bench_support::processCpuSeconds;
using palisade::bench_support::wallSeconds;

void BM_EventLoopClockWait70ms(benchmark::State& state) {
    palisade::ui::EventLoopClock clock;
    constexpr double kWait = 0.07;
    double overshootSum = 0.0;
    double overshootMax = 0.0;
    double shortest = kWait;
    const double cpuStart = processCpuSeconds();
    const double wallStart = wallSeconds();
    for (auto _ : state) {
        const double start = clock.now();
        clock.wait(kWait);
        const double waited = clock.now() - start;
        overshootSum += waited - kWait;
        overshootMax = std::max(overshootMax, waited - kWait);
        shortest = std::min(shortest, waited);
    }
    const double cpu = processCpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    const auto waits = static_cast<double>(state.iterations());
    state.counters["overshoot_mean_ms"] = overshootSum / waits * 1e3;
    state.counters["overshoot_max_ms"] = overshootMax * 1e3;
    state.counters["shortest_wait_ms"] = shortest * 1e3;
    state.counters["cpu_per_wall_pct"] = cpu / wall * 100.0;
}
BENCHMARK(BM_EventLoopClockWait70ms)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The clock's nested event loops need an application object; no window is opened.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
