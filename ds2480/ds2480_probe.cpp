#include "ds2480/ds2480_probe.h"

#include "ds2480/ds2480_adapter.h"
#include "serial/posix_serial_port.h"

namespace palisade::ds2480 {

namespace {

// The real port, keeping what its open came to, so that a port in use is told from one where
// nothing answered.
class ObservedPort final : public serial::SerialPort {
public:
    explicit ObservedPort(serial::PortResult::Code& opened) : m_opened(opened) {}
    serial::PortResult open(const std::string& path) override {
        auto result = m_port.open(path);
        m_opened = result.code;
        return result;
    }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }
    serial::PortResult setBaud(int baud) override { return m_port.setBaud(baud); }
    serial::PortResult flushInput() override { return m_port.flushInput(); }
    serial::PortResult write(const std::uint8_t* data, std::size_t size) override {
        return m_port.write(data, size);
    }
    serial::PortResult read(std::uint8_t* data, std::size_t size, int timeoutMs) override {
        return m_port.read(data, size, timeoutMs);
    }
    serial::PortResult setLine(Line line, bool asserted) override { return m_port.setLine(line, asserted); }
    serial::PortResult drain() override { return m_port.drain(); }
    serial::PortResult sendBreak(int milliseconds) override { return m_port.sendBreak(milliseconds); }
    // No descriptor to hand out: a probe sends no pulse, so it needs no guardian.

private:
    serial::PosixSerialPort m_port;
    serial::PortResult::Code& m_opened;
};

} // namespace

ProbeResult probeLineDriver(const std::string& path, int answerTimeoutMs) {
    auto opened = serial::PortResult::Code::Failed;
    Ds2480Settings settings;
    settings.port = path;
    Ds2480Adapter::Options options;
    options.answerTimeoutMs = answerTimeoutMs;
    Ds2480Adapter adapter(settings, std::make_unique<ObservedPort>(opened), options);
    ProbeResult result;
    if (adapter.open(path) == DriverStatus::Ok) {
        result.outcome = ProbeResult::Outcome::Answered;
        result.supplyPresent = adapter.supplyPresent();
        adapter.close();
        return result;
    }
    result.detail = adapter.lastError();
    if (opened == serial::PortResult::Code::Busy) {
        result.outcome = ProbeResult::Outcome::InUse;
    } else if (opened == serial::PortResult::Code::Ok) {
        result.outcome = ProbeResult::Outcome::NotALineDriver;
    }
    return result;
}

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

} // namespace palisade::ds2480
