// The window's clock: waits are never shorter than asked, and the window's events run meanwhile.

#include "ui/event_loop_clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(EventLoopClock, NeverReturnsBeforeTheDeadline) {
    EventLoopClock clock;
    for (double seconds : {0.0005, 0.001, 0.002, 0.0105, 0.03}) {
        const double before = steadySeconds();
        const double start = clock.now();
        clock.wait(seconds);
        EXPECT_GE(clock.now() - start, seconds) << seconds;
        EXPECT_GE(steadySeconds() - before, seconds) << seconds;
    }
    // A deadline already past returns at once.
    const double before = steadySeconds();
    clock.waitUntil(clock.now() - 1.0);
    EXPECT_LT(steadySeconds() - before, 0.01);
}

TEST(EventLoopClock, TheWindowsEventsRunDuringAWait) {
    EventLoopClock clock;
    int fired = 0;
    QTimer::singleShot(5, [&fired] { ++fired; });
    QTimer::singleShot(10, [&fired] { ++fired; });
    clock.wait(0.05);
    EXPECT_EQ(fired, 2);
}

TEST(EventLoopClock, AnApplicationQuittingDuringAWaitDoesNotCutItShort) {
    EventLoopClock clock;
    QTimer::singleShot(2, [] { QCoreApplication::exit(0); });
    const double before = steadySeconds();
    clock.wait(0.04);
    EXPECT_GE(steadySeconds() - before, 0.04);
    // exit() leaves the thread's loops told to quit; a full exec() run clears that again for the
    // tests that follow.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    int fired = 0;
    QTimer::singleShot(1, [&fired] { ++fired; });
    clock.wait(0.02);
    EXPECT_EQ(fired, 1);
}

TEST(EventLoopClock, WakeUpEndsTheRunningWaitOnlyThatOne) {
    EventLoopClock clock;
    // With no wait running it has nothing to end.
    clock.wakeUp();
    double before = steadySeconds();
    clock.wait(0.03);
    EXPECT_GE(steadySeconds() - before, 0.03);

    QTimer::singleShot(5, [&clock] { clock.wakeUp(); });
    before = steadySeconds();
    clock.wait(5.0);
    EXPECT_LT(steadySeconds() - before, 1.0);
    before = steadySeconds();
    clock.wait(0.03);
    EXPECT_GE(steadySeconds() - before, 0.03);
}

TEST(EventLoopClock, NowIsMonotonic) {
    EventLoopClock clock;
    double last = clock.now();
    for (int i = 0; i < 1000; ++i) {
        const double now = clock.now();
        EXPECT_GE(now, last);
        last = now;
    }
}

} // namespace
} // namespace palisade::ui
