#pragma once

#include "device/clock.h"

#include <cstddef>
#include <vector>

namespace palisade::sim {

// A clock on which waits take no real time but are still recorded, so tests can check every wait
// of a transaction and the bench can measure pulse widths without sleeping.
class VirtualClock final : public Clock {
public:
    double now() override {
        ++m_looks;
        return m_now;
    }
    void waitUntil(double deadline) override {
        if (deadline > m_now) {
            m_waits.push_back(deadline - m_now);
            m_now = deadline;
        }
    }
    void advance(double seconds) { m_now += seconds; }

    const std::vector<double>& waits() const { return m_waits; }
    std::size_t looks() const { return m_looks; }
    void clearRecord() {
        m_waits.clear();
        m_looks = 0;
    }

private:
    double m_now = 0.0;
    std::size_t m_looks = 0;
    std::vector<double> m_waits;
};

} // namespace palisade::sim
