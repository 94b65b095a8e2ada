#pragma once

namespace palisade {

// Time source behind every wait of the protocol. The window supplies a clock that waits in a
// nested event loop, tests a virtual clock that advances at once and records each wait, and the
// simulated bench reads the same clock, so pulse widths are measured in the tool's own time.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences matter.
    virtual double now() = 0;
    // Returns no earlier than `deadline` on the scale of now(); callers re-check now() anyway.
    virtual void waitUntil(double deadline) = 0;
    void wait(double seconds) { waitUntil(now() + seconds); }
    // Lets a running waitUntil return before its deadline, once: the tool is ending and its
    // caller must look at the state again. Clocks whose waits take no real time ignore it.
    virtual void wakeUp() {}
};

// Real time for tools without a window: sleeps, never spins.
class SteadyClock final : public Clock {
public:
    double now() override;
    void waitUntil(double deadline) override;
};

} // namespace palisade
