#pragma once

#include "device/clock.h"
#include "sim/virtual_clock.h"

#include <functional>
#include <utility>

namespace palisade::testing_support {

// A virtual clock on which a test can act in the middle of a wait, as a user's click would land
// while the window's event loop runs inside a transaction's Delay. The hook runs once, at the
// start of the next wait, and is then cleared.
class HookClock final : public Clock {
public:
    sim::VirtualClock inner;
    std::function<void()> duringNextWait;
    // Runs at the start of every wait, as a user who keeps clicking; not again inside itself.
    std::function<void()> duringEveryWait;

    double now() override { return inner.now(); }
    void waitUntil(double deadline) override {
        if (duringNextWait) {
            auto hook = std::exchange(duringNextWait, nullptr);
            hook();
        }
        if (duringEveryWait && !m_inEveryWait) {
            m_inEveryWait = true;
            duringEveryWait();
            m_inEveryWait = false;
        }
        inner.waitUntil(deadline);
    }

private:
    bool m_inEveryWait = false;
};

} // namespace palisade::testing_support
