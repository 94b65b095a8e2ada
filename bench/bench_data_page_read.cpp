// A full EPROM read as the user runs it: the real main window on the default simulated bench,
// waiting on the window's event-loop clock in real time, "Read" clicked on the DATA page. The read
// cannot be faster than the waits it imposes (each page's device selection, and 0.02 s of yellow
// flash per cell); what is measured is how close it comes to that, and how much of a core the
// process burns meanwhile (the window must sleep while it waits, not spin).
//
//   bench_data_page_read [--benchmark_...]      (offscreen unless QT_QPA_PLATFORM or DISPLAY is set)
//
// Counters: wall_per_minimum = wall time / imposed waits (goal <= 1.01); cpu_per_wall_pct =
// process CPU time / wall time (goal < 3 %); imposed_s = the waits, summed on a virtual clock. The
// imposed waits must come to what a read is made of (six page selections of 0.21 s and 192 flashes
// of 0.02 s, 5.10 s), so that a read that dropped a wait cannot pass for a faster one.

#include "device/bus.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/process_time.h"
#include "ui/event_loop_clock.h"
#include "ui/form2.h"
#include "ui/qt_services.h"

#include <QApplication>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <sys/resource.h>

namespace {

using palisade::bench_support::processCpuSeconds;
using palisade::bench_support::wallSeconds;

using namespace palisade;

// A clean read shows no message; one that does is a failed run, not something to wait on.
class CountingMessages final : public ui::Messages {
public:
    int shown = 0;

protected:
    void showMessage(const QString&, const QString&, ui::MessageIcon) override { ++shown; }
    ui::Answer askQuestion(const QString&, const QString&, ui::MessageIcon) override {
        ++shown;
        return ui::Answer::Cancel;
    }
};

// The window on a bench of its own, driven by `clock`.
struct Window {
    explicit Window(Clock& clock) : bench(clock), bus(bench, clock) {
        for (std::size_t a = 0; a < bench.device(0).memory().eprom.size(); ++a) {
            bench.device(0).memory().eprom[a] = static_cast<std::uint8_t>(a * 37 + 11);
        }
        form = std::make_unique<ui::Form2>(ui::UiContext{bus, device, services, clock, ui::AppPaths{}});
        form->show();
        form->selectPage(ui::Form2::kData);
        QCoreApplication::processEvents();
    }
    void read() { form->findChild<QPushButton*>(QStringLiteral("cmdReadMemory"))->click(); }

    sim::SimBench bench;
    Bus bus;
    DeviceState device;
    ui::QtServices real;
    CountingMessages messages;
    ui::UiServices services{messages, real.services().fileDialogs, real.services().pointer,
                            real.services().launcher, real.services().beeper};
    std::unique_ptr<ui::Form2> form;
};

// The waits one read imposes, summed on a virtual clock where they take no time.
double imposedSeconds() {
    sim::VirtualClock clock;
    Window window(clock);
    clock.clearRecord();
    window.read();
    const auto& waits = clock.waits();
    return std::accumulate(waits.begin(), waits.end(), 0.0);
}

constexpr double kReadWaits = 6 * 0.21 + 192 * 0.02;

void BM_DataPageFullRead(benchmark::State& state) {
    const double imposed = imposedSeconds();
    if (std::abs(imposed - kReadWaits) > 1e-4) {
        state.SkipWithError(
            ("the read waits " + std::to_string(imposed) + " s, not the 5.10 s it must").c_str());
        return;
    }
    ui::EventLoopClock clock;
    Window window(clock);
    double wall = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const double wallStart = wallSeconds();
        window.read();
        wall += wallSeconds() - wallStart;
        cpu += processCpuSeconds() - cpuStart;
    }
    if (window.messages.shown != 0) {
        state.SkipWithError("the read showed a message");
    }
    const auto reads = static_cast<double>(state.iterations());
    state.counters["imposed_s"] = imposed;
    state.counters["wall_s"] = wall / reads;
    state.counters["wall_per_minimum"] = wall / reads / imposed;
    state.counters["cpu_per_wall_pct"] = cpu / wall * 100.0;
}
BENCHMARK(BM_DataPageFullRead)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
