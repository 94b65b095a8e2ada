#pragma once

#include "device/clock.h"

namespace palisade::ui {

// The window's clock: a wait runs a nested event loop, so the window stays live and repaints while
// a transaction waits, yet the process sleeps between events instead of spinning a core. Needs a
// QCoreApplication.
class EventLoopClock final : public Clock {
public:
    double now() override;
    // Never returns before `deadline`: a timer that fires early, or an event loop that is told to
    // quit (the application closing during a wait), only leads to another round.
    void waitUntil(double deadline) override;
};

} // namespace palisade::ui
