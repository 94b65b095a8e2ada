// Start-up as the user meets it: a fresh process that shows the splash, waits its 0.5 s, loads the
// main window on the default simulated bench and shows it. Each iteration starts such a process
// (this program, with --child) and times it from the spawn to the window reported shown, less the
// 0.5 s splash; the child also reports its resident memory at that moment.
//
// The child's CPU time is reported as well: on a loaded machine the wall time mostly measures
// waiting for a core.
//
// Runs on whatever Qt platform the environment names: under `xvfb-run -a` for a real X server,
// or with QT_QPA_PLATFORM=offscreen.

#include "app/standard_adapters.h"
#include "device/adapter_registry.h"
#include "support/process_time.h"
#include "ui/application.h"
#include "ui/event_loop_clock.h"
#include "ui/form2.h"
#include "ui/qt_services.h"

#include <QApplication>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using palisade::bench_support::wallSeconds;

constexpr const char* kChildFlag = "--child";

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// What the executable does, up to the main window shown and exposed; then report and leave.
int runChild(int argc, char** argv) {
    QApplication app(argc, argv);
    palisade::ui::QtServices services;
    palisade::ui::EventLoopClock clock;
    palisade::AdapterRegistry registry;
    palisade::registerStandardAdapters(registry);
    palisade::ui::Application application(services.services(), clock, registry, {},
                                          palisade::ui::AppPaths::forThisProcess());
    if (!application.start()) {
        return 1;
    }
    QWindow* window = application.mainWindow()->windowHandle();
    while (window == nullptr || !window->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        window = application.mainWindow()->windowHandle();
    }
    QCoreApplication::processEvents();
    std::printf("shown %ld\n", residentKiB());
    std::fflush(stdout);
    std::_Exit(0);
}

struct ChildRun {
    double seconds = 0.0;
    double cpuSeconds = 0.0; // the child's own user and system time, whole life
    long residentKiB = -1;
    bool ok = false;
};

ChildRun startChild() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--child";
    char* childArgv[] = {self, flag, nullptr};
    const double start = wallSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, childArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    ChildRun run;
    if (spawned == 0) {
        char line[64] = {};
        std::FILE* in = fdopen(pipeEnds[0], "r");
        if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
            run.seconds = wallSeconds() - start;
            run.ok = std::sscanf(line, "shown %ld", &run.residentKiB) == 1;
        }
        if (in != nullptr) {
            std::fclose(in);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        close(pipeEnds[0]);
    }
    return run;
}

void BM_StartupToShownWindow(benchmark::State& state) {
    double worst = 0.0;
    double cpuSum = 0.0;
    double residentSum = 0.0;
    long residentMax = 0;
    for (auto _ : state) {
        const ChildRun run = startChild();
        if (!run.ok) {
            state.SkipWithError("the start-up process did not report its window");
            break;
        }
        const double beyondSplash = run.seconds - palisade::ui::Application::kSplashSeconds;
        state.SetIterationTime(beyondSplash);
        worst = std::max(worst, beyondSplash);
        cpuSum += run.cpuSeconds;
        residentSum += static_cast<double>(run.residentKiB);
        residentMax = std::max(residentMax, run.residentKiB);
    }
    if (state.iterations() > 0) {
        state.counters["worst_ms"] = worst * 1e3;
        // CPU time says what start-up costs when other processes compete for the cores.
        state.counters["child_cpu_mean_ms"] = cpuSum / static_cast<double>(state.iterations()) * 1e3;
        state.counters["rss_mean_MiB"] = residentSum / static_cast<double>(state.iterations()) / 1024.0;
        state.counters["rss_max_MiB"] = static_cast<double>(residentMax) / 1024.0;
    }
}
BENCHMARK(BM_StartupToShownWindow)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) {
        return runChild(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
