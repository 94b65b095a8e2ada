#include "serial/port_adapter.h"

#include "serial/posix_serial_port.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace palisade::serial {

std::string withDetail(const std::string& message, const PortResult& result) {
    return result.detail.empty() ? message : message + " (" + result.detail + ")";
}

PortAdapter::PortAdapter(std::string configuredPort, std::unique_ptr<SerialPort> port, Words words)
    : m_configuredPort(std::move(configuredPort)), m_port(std::move(port)), m_path(m_configuredPort),
      m_words(std::move(words)) {}

std::vector<std::string> PortAdapter::listFree() {
    struct stat info {};
    if (::stat(m_configuredPort.c_str(), &info) != 0) {
        m_lastError = portMessage(m_configuredPort, resultFromErrno(errno, "stat " + m_configuredPort));
        return {};
    }
    return {m_configuredPort};
}

DriverStatus PortAdapter::open(const std::string& name) {
    const std::string path = name.empty() ? m_configuredPort : name;
    if (path != m_configuredPort) {
        m_lastError = "The " + m_words.adapter + " drives " + m_configuredPort + ", not " + path + ".";
        return DriverStatus::Refused;
    }
    closePort();
    m_lastError.clear();
    return openPort(path) ? DriverStatus::Ok : DriverStatus::TransportError;
}

void PortAdapter::close() {
    closePort();
}

std::vector<std::string> PortAdapter::takeNotices() {
    auto notices = std::move(m_notices);
    m_notices.clear();
    return notices;
}

std::string PortAdapter::notOpen() const {
    std::string text = m_words.within + m_path + " is not open.";
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

bool PortAdapter::startGuardian(int fd, PulseGuardian::EndAction end, double hold, int vppToken) {
    if (fd < 0 || m_guardian.running()) {
        return true;
    }
    std::string why;
    if (m_guardian.start(fd, end, hold, why, vppToken)) {
        return true;
    }
    m_lastError =
        "The " + m_words.owner + m_path +
        " is not used: the process that ends a programming pulse if the tool is killed could not be "
        "started (" +
        why + ").";
    return false;
}

bool PortAdapter::unguarded() {
    m_state = State::Suppressed;
    notice("the guardian process could not be started");
    return false;
}

DriverStatus PortAdapter::guardianStopped(const std::string& remedy) {
    m_lastError = "The " + m_words.owner + m_path +
                  " will not program: the process that ends a pulse if the tool is killed has stopped. " +
                  remedy;
    notice("the guardian process has stopped");
    return DriverStatus::Refused;
}

void PortAdapter::releaseGuardian() {
    if (m_vppOn) {
        m_guardian.abandon();
    } else {
        m_guardian.stop();
    }
}

void PortAdapter::notice(const std::string& reason) {
    m_notices.push_back(m_words.heading + m_path + ": " + reason +
                        ". The action stopped there and nothing more was sent; the programming voltage is "
                        "off. " +
                        m_lastError);
}

void PortAdapter::suppress(const std::string& reason) {
    dropVoltage();
    m_state = State::Suppressed;
    notice(reason);
}

void PortAdapter::fail(const PortResult& result, const std::string& message) {
    m_lastError = message.empty() ? portMessage(m_path, result) : message;
    if (result.code == PortResult::Code::Gone) {
        letGo();
        m_state = State::Unplugged;
        notice("the port was unplugged");
        return;
    }
    suppress(result.code == PortResult::Code::Timeout ? m_words.silence : "the port failed");
}

std::optional<ResetResult> PortAdapter::beforeReset() {
    if (m_state == State::Closed) {
        m_lastError = notOpen();
        return ResetResult::NoPresence;
    }
    if (m_state == State::Unplugged && !openPort(m_path)) {
        notice("the port was unplugged");
        return ResetResult::TransportError;
    }
    if (!recover()) {
        return ResetResult::TransportError;
    }
    m_lastError.clear();
    if (const auto flushed = m_port->flushInput(); !flushed.ok()) {
        fail(flushed);
        return ResetResult::TransportError;
    }
    return std::nullopt;
}

void PortAdapter::busShorted() {
    m_lastError = "The bus on " + m_words.within + m_path +
                  " is shorted: the line stayed low through the whole reset. Check the wiring.";
    suppress("the bus is shorted");
}

std::optional<DriverStatus> PortAdapter::voltageRefused() {
    if (m_state == State::Ready) {
        return std::nullopt;
    }
    // Never put the programming voltage on a bus that is shorted, silent or gone.
    if (m_lastError.empty()) {
        m_lastError = notOpen();
    }
    return notReady(m_state == State::Closed);
}

void PortAdapter::answerIdle(std::span<BusByte> run) {
    for (auto& byte : run) {
        if (byte.kind == BusByte::Kind::Read) {
            byte.value = 0xFF;
        }
    }
}

void PortAdapter::answerIdle(std::span<BusBit> run) {
    for (auto& bit : run) {
        if (bit.kind == BusBit::Kind::Read) {
            bit.value = 1;
        }
    }
}

std::optional<DriverStatus> PortAdapter::beforeRun(std::span<BusByte> run) {
    answerIdle(run);
    return beforeAnyRun(run.empty());
}

std::optional<DriverStatus> PortAdapter::beforeRun(std::span<BusBit> run) {
    answerIdle(run);
    return beforeAnyRun(run.empty());
}

std::optional<DriverStatus> PortAdapter::beforeAnyRun(bool empty) {
    if (empty) {
        return DriverStatus::Ok;
    }
    if (m_state != State::Ready || !settle()) {
        return notReady(m_state == State::Closed);
    }
    return std::nullopt;
}

} // namespace palisade::serial
