// From closing the main window to the end of the process, while a device action runs: the running
// action must stop at its next bus operation (a programming pulse under way is completed, never
// stretched) and the process end at once. Each run is a child process with the real main window
// on the default simulated bench, waiting on the window's event-loop clock in real time; it starts
// the action, closes the window at a point inside it, and ends as the tool does. The parent times
// from the close to the child's exit.
//
//   bench_close_to_exit [--benchmark_...]      (offscreen unless QT_QPA_PLATFORM or DISPLAY is set)
//
// Time per iteration = close to process exit (goal < 0.2 s); max_s is the longest run. Every close
// must land while the action runs, or the run fails.

#include "device/bus.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "sim/sim_bench.h"
#include "support/process_time.h"
#include "ui/data_page.h"
#include "ui/event_loop_clock.h"
#include "ui/form2.h"
#include "ui/qt_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace palisade;
using palisade::bench_support::wallSeconds;

enum class Action { Read, WholeImageWrite, StatusWrite };

class QuietMessages final : public ui::Messages {
protected:
    void showMessage(const QString&, const QString&, ui::MessageIcon) override {}
    ui::Answer askQuestion(const QString&, const QString&, ui::MessageIcon) override {
        return ui::Answer::Cancel;
    }
};

void startAction(ui::Form2& form, Action action) {
    switch (action) {
    case Action::Read:
        form.selectPage(ui::Form2::kData);
        form.findChild<QAbstractButton*>(QStringLiteral("cmdReadMemory"))->click();
        break;
    case Action::WholeImageWrite: {
        form.selectPage(ui::Form2::kData);
        QStringList texts;
        for (int a = 0; a < 192; ++a) {
            texts << QString::fromStdString(HexByteText((a * 29 + 3) & 0xFF));
        }
        form.dataPage().setCellTexts(texts);
        form.findChild<QAbstractButton*>(QStringLiteral("cmdWriteMemory"))->click();
        break;
    }
    case Action::StatusWrite: {
        // The status editor on byte 0x02, then Enter: one status byte programmed and read back.
        form.selectPage(ui::Form2::kStatus);
        auto* grid = form.findChild<QTableWidget*>(QStringLiteral("gStatus"));
        grid->setCurrentCell(3, 1);
        emit grid->cellClicked(3, 1);
        auto* editor = form.findChild<QLineEdit*>(QStringLiteral("txtStatusWrite"));
        editor->setText(QStringLiteral("0F"));
        emit editor->returnPressed();
        break;
    }
    }
}

// The child: the tool's window with one action running, closed `closeAfter` seconds into it. It
// writes the time of the close to `fd` and ends as the executable does.
[[noreturn]] void runChild(Action action, double closeAfter, int fd) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int argc = 1;
    char name[] = "bench_close_to_exit";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        ui::EventLoopClock clock;
        sim::SimBench bench(clock);
        Bus bus(bench, clock);
        DeviceState device;
        ui::QtServices real;
        QuietMessages messages;
        ui::UiServices services{messages, real.services().fileDialogs, real.services().pointer,
                                real.services().launcher, real.services().beeper};
        ui::Form2 form(ui::UiContext{bus, device, services, clock, ui::AppPaths{}});
        form.show();
        QTimer::singleShot(0, &form, [&form, action] { startAction(form, action); });
        QTimer::singleShot(static_cast<int>(closeAfter * 1000.0), &form, [&form, &bus, fd] {
            // Negative: the action had already ended, so the close measured nothing to stop.
            const double closedAt = bus.busy() ? wallSeconds() : -wallSeconds();
            (void)!write(fd, &closedAt, sizeof closedAt);
            form.close();
        });
        app.exec();
    }
    std::exit(0);
}

void BM_CloseToExit(benchmark::State& state) {
    const auto action = static_cast<Action>(state.range(0));
    double longest = 0.0;
    int run = 0;
    for (auto _ : state) {
        // Spread over the first second of the action, so that closes land in pulses and between.
        const double closeAfter = 0.35 + 0.037 * (run++ % 17);
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            runChild(action, closeAfter, fds[1]);
        }
        close(fds[1]);
        double closedAt = 0.0;
        const bool closed = read(fds[0], &closedAt, sizeof closedAt) == sizeof closedAt;
        int status = 0;
        waitpid(child, &status, 0);
        const double ended = wallSeconds();
        close(fds[0]);
        if (!closed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child did not close and exit cleanly");
            return;
        }
        if (closedAt < 0) {
            state.SkipWithError("the action had ended before the close");
            return;
        }
        state.SetIterationTime(ended - closedAt);
        longest = std::max(longest, ended - closedAt);
    }
    state.counters["max_s"] = longest;
}
BENCHMARK(BM_CloseToExit)
    ->ArgName("action")
    ->Arg(static_cast<int>(Action::Read))
    ->Arg(static_cast<int>(Action::WholeImageWrite))
    ->Arg(static_cast<int>(Action::StatusWrite))
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
