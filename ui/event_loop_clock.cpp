#include "ui/event_loop_clock.h"

#include <QEventLoop>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace palisade::ui {

namespace {

using Seconds = std::chrono::duration<double>;

// A nested event loop that ends when its one timer fires.
class TimedLoop final : public QEventLoop {
public:
    explicit TimedLoop(std::chrono::milliseconds interval)
        : m_timerId(startTimer(interval, Qt::PreciseTimer)) {}

    bool fired() const { return m_fired; }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != m_timerId) {
            QEventLoop::timerEvent(event);
            return;
        }
        killTimer(m_timerId);
        m_fired = true;
        quit();
    }

private:
    int m_timerId;
    bool m_fired = false;
};

// The kernel lets a sleeper's wake-up run late by the thread's timer slack (50 us by default) so
// that it can batch wake-ups; at two hundred waits a read that adds up. The finishing sleep asks
// for none, and the thread gets its slack back afterwards.
class NoTimerSlack {
public:
#ifdef __linux__
    NoTimerSlack() : m_saved(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        if (m_saved > 1) {
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        }
    }
    ~NoTimerSlack() {
        if (m_saved > 1) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_saved), 0, 0, 0);
        }
    }

private:
    int m_saved;
#endif
};

void sleepUntil(double deadline) {
    const auto at = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(deadline)));
    std::this_thread::sleep_until(at);
}

} // namespace

double EventLoopClock::now() {
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void EventLoopClock::waitUntil(double deadline) {
    m_woken = false;
    for (double remaining = deadline - now(); remaining > 0.0; remaining = deadline - now()) {
        // Whole milliseconds, rounded down, in the event loop: it keeps the window live until
        // shortly before the deadline. A precise timer, because a coarse one may fire 5 % early.
        const auto interval = std::chrono::milliseconds(
            static_cast<long long>(std::floor((remaining - kPreciseFinishSeconds) * 1000.0)));
        if (interval.count() < 1) {
            // The rest is too short for the event loop's timers: finish it precisely.
            finishPrecisely(deadline);
            continue;
        }
        TimedLoop loop(interval);
        QEventLoop* const outer = std::exchange(m_loop, &loop);
        loop.exec();
        m_loop = outer;
        if (m_woken) {
            m_woken = false;
            return;
        }
        if (!loop.fired()) {
            // Someone ended every event loop (the application is quitting): a new nested loop
            // would return at once and spin, so sleep out the rest of the wait instead.
            sleepUntil(deadline);
        }
    }
}

void EventLoopClock::finishPrecisely(double deadline) {
    // Sleeps until the kernel's usual lateness before the deadline, then spins what is left: a few
    // microseconds of a core, where a plain sleep would overshoot every wait by that lateness.
    const double asked = deadline - m_wakeLateness;
    if (asked > now()) {
        const NoTimerSlack precise;
        sleepUntil(asked);
        // Tracks the lateness that three wake-ups in four stay under (up three steps after a later
        // one, down one after an earlier one): spinning out the rare late wake-ups would cost more
        // of a core than it saves.
        const double late = now() - asked;
        m_wakeLateness = std::clamp(m_wakeLateness + (late > m_wakeLateness ? 3.0 : -1.0) * kLatenessStep,
                                    0.0, kMaxSpinSeconds);
    }
    while (now() < deadline) {
    }
}

void EventLoopClock::wakeUp() {
    if (m_loop != nullptr) {
        m_woken = true;
        m_loop->quit();
    }
}

} // namespace palisade::ui
