#pragma once

#include "device/clock.h"

class QEventLoop;

namespace palisade::ui {

// The window's clock: a wait runs a nested event loop, so the window stays live and repaints while
// a transaction waits, yet the process sleeps between events instead of spinning a core. Needs a
// QCoreApplication.
class EventLoopClock final : public Clock {
public:
    // The last part of every wait is finished outside the event loop, whose timers count whole
    // milliseconds and fire up to one late: waits come out within microseconds of what was asked,
    // never shorter.
    static constexpr double kPreciseFinishSeconds = 0.002;
    // The finish sleeps until shortly before the deadline, by as much as the kernel has been late
    // in waking it, and spins the rest: never longer than this.
    static constexpr double kMaxSpinSeconds = 0.0002;

    double now() override;
    // Never returns before `deadline`, unless wakeUp() ends it: a timer that fires early, or an
    // event loop that is told to quit (the application closing during a wait), only leads to
    // another round.
    void waitUntil(double deadline) override;
    void wakeUp() override;

private:
    void finishPrecisely(double deadline);

    static constexpr double kLatenessStep = 0.000002;

    QEventLoop* m_loop = nullptr;
    bool m_woken = false;
    // How late the kernel wakes the finishing sleep, as this clock has seen it.
    double m_wakeLateness = 0.00005;
};

} // namespace palisade::ui
