#pragma once

#include "device/forwarding_adapter.h"

#include <optional>
#include <string>
#include <vector>

namespace palisade::testing_support {

// Passes everything to the adapter it wraps until a test breaks the link: from the chosen byte
// run on, every run, bit and reset fails as an unplugged converter's would, with one notice, and
// the voltage goes off.
class LinkBreaker final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    // The link fails at the byte run after `runs` more have gone through.
    void breakAfterRuns(int runs) { m_runsLeft = runs; }
    bool broken() const { return m_broken; }

    ResetResult reset() override {
        return m_broken ? ResetResult::TransportError : ForwardingAdapter::reset();
    }
    DriverStatus exchangeBytes(std::span<BusByte> run) override {
        if (m_runsLeft && (*m_runsLeft)-- == 0) {
            breakLink();
        }
        if (m_broken) {
            for (auto& byte : run) {
                byte.value = byte.kind == BusByte::Kind::Read ? 0xFF : byte.value;
            }
            return DriverStatus::TransportError;
        }
        return ForwardingAdapter::exchangeBytes(run);
    }
    DriverStatus exchangeBits(std::span<BusBit> run) override {
        return m_broken ? DriverStatus::TransportError : ForwardingAdapter::exchangeBits(run);
    }
    DriverStatus setProgrammingVoltage(bool on) override {
        return m_broken && on ? DriverStatus::TransportError : ForwardingAdapter::setProgrammingVoltage(on);
    }
    std::vector<std::string> takeNotices() override {
        auto notices = ForwardingAdapter::takeNotices();
        notices.insert(notices.begin(), m_notices.begin(), m_notices.end());
        m_notices.clear();
        return notices;
    }

    static constexpr const char* kNotice = "Serial port /dev/ttyUSB9: the port was unplugged.";

private:
    void breakLink() {
        m_broken = true;
        ForwardingAdapter::setProgrammingVoltage(false);
        m_notices.emplace_back(kNotice);
    }

    std::optional<int> m_runsLeft;
    bool m_broken = false;
    std::vector<std::string> m_notices;
};

} // namespace palisade::testing_support
