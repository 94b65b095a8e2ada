#include "ui/event_loop_clock.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace palisade::ui {

namespace {

using Seconds = std::chrono::duration<double>;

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
            // The rest is too short for the event loop's timers: sleep it out exactly.
            sleepUntil(deadline);
            continue;
        }
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        bool fired = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop, &fired] {
            fired = true;
            loop.quit();
        });
        timer.start(interval);
        QEventLoop* const outer = std::exchange(m_loop, &loop);
        loop.exec();
        m_loop = outer;
        if (m_woken) {
            m_woken = false;
            return;
        }
        if (!fired) {
            // Someone ended every event loop (the application is quitting): a new nested loop
            // would return at once and spin, so sleep out the rest of the wait instead.
            sleepUntil(deadline);
        }
    }
}

void EventLoopClock::wakeUp() {
    if (m_loop != nullptr) {
        m_woken = true;
        m_loop->quit();
    }
}

} // namespace palisade::ui
