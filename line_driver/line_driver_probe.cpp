/*
 * Probes one port by building a LineDriverAdapter over an ObservedPort, which writes the result
 * code of its open into the caller's `opened` variable. The adapter's open runs the whole detect
 * sequence. If it succeeds, the probe reports Answered with the supply flag and closes the adapter
 * again. If it fails, the recorded code tells a busy port from one that opened but did not answer
 * as a line driver. probeOutcomeName gives each outcome its text.
 */
#include "line_driver/line_driver_probe.h"

#include "line_driver/line_driver_adapter.h"
#include "serial/forwarding_serial_port.h"
#include "serial/posix_serial_port.h"

#include <memory>

namespace palisade::line_driver {

namespace {

// The real port, keeping what its open came to, so that a port in use is told from one where
// nothing answered.
class ObservedPort final : public serial::ForwardingSerialPort {
public:
    explicit ObservedPort(serial::PortResult::Code& opened)
        : ForwardingSerialPort(std::make_unique<serial::PosixSerialPort>()), m_opened(opened) {}
    // Records the code before returning it, so the probe can still read it after the adapter has
    // failed and given up the port.
    serial::PortResult open(const std::string& path) override {
        auto result = ForwardingSerialPort::open(path);
        m_opened = result.code;
        return result;
    }
    // No descriptor to hand out: a probe sends no pulse, so it needs no guardian.
    int nativeHandle() const override { return -1; }

private:
    serial::PortResult::Code& m_opened;
};

} // namespace

ProbeResult probeLineDriver(const std::string& path, int answerTimeoutMs) {
    // Stays Failed if the port's open is never reached, which leaves the outcome at its default,
    // NotOpened.
    auto opened = serial::PortResult::Code::Failed;
    LineDriverSettings settings;
    settings.port = path;
    LineDriverAdapter::Options options;
    options.answerTimeoutMs = answerTimeoutMs;
    LineDriverAdapter adapter(settings, std::make_unique<ObservedPort>(opened), options);
    ProbeResult result;
    if (adapter.open(path) == DriverStatus::Ok) {
        result.outcome = ProbeResult::Outcome::Answered;
        result.supplyPresent = adapter.supplyPresent();
        adapter.close();
        return result;
    }
    result.detail = adapter.lastError();
    // Busy means another program holds the port. Ok means the port did open, so the failure came
    // later, in the detect sequence. Any other code keeps NotOpened.
    if (opened == serial::PortResult::Code::Busy) {
        result.outcome = ProbeResult::Outcome::InUse;
    } else if (opened == serial::PortResult::Code::Ok) {
        result.outcome = ProbeResult::Outcome::NotALineDriver;
    }
    return result;
}

// NotOpened breaks out to the final return, so an out-of-range value also reads "not opened".
const char* probeOutcomeName(ProbeResult::Outcome outcome) {
    switch (outcome) {
    case ProbeResult::Outcome::Answered:
        return "answered";
    case ProbeResult::Outcome::NotALineDriver:
        return "not a line driver";
    case ProbeResult::Outcome::InUse:
        return "in use";
    case ProbeResult::Outcome::NotOpened:
        break;
    }
    return "not opened";
}

} // namespace palisade::line_driver
