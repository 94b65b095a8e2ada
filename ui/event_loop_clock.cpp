#include "ui/event_loop_clock.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

namespace palisade::ui {

namespace {

using Seconds = std::chrono::duration<double>;

} // namespace

double EventLoopClock::now() {
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void EventLoopClock::waitUntil(double deadline) {
    for (double remaining = deadline - now(); remaining > 0.0; remaining = deadline - now()) {
        // Whole milliseconds, rounded up: Qt's timers count in milliseconds, and a wait must never
        // come out shorter than asked. A precise timer, because a coarse one may fire 5 % early.
        const auto interval =
            std::chrono::milliseconds(static_cast<long long>(std::ceil(remaining * 1000.0)));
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
        loop.exec();
        if (!fired) {
            // Someone ended every event loop (the application is quitting): a new nested loop
            // would return at once and spin, so sleep out the rest of the wait instead.
            std::this_thread::sleep_for(Seconds(deadline - now()));
        }
    }
}

} // namespace palisade::ui
