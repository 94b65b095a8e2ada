#include "serial/serial_adapter.h"

#include "serial/posix_serial_port.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace palisade::serial {

namespace {

constexpr std::uint8_t kSlotOne = 0xFF;
constexpr std::uint8_t kSlotZero = 0x00;
constexpr std::uint8_t kEchoShorted = 0x00;

std::unique_ptr<VppSwitch> makeSwitch(const SerialSettings& settings, SerialPort& port) {
    switch (settings.vpp) {
    case SerialSettings::Vpp::Rts:
        return std::make_unique<ModemLineSwitch>(port, SerialPort::Line::Rts);
    case SerialSettings::Vpp::Dtr:
        return std::make_unique<ModemLineSwitch>(port, SerialPort::Line::Dtr);
    case SerialSettings::Vpp::SideChannel:
        return std::make_unique<SideChannelSwitch>(settings.sideChannel);
    case SerialSettings::Vpp::None:
        break;
    }
    return nullptr;
}

std::string withDetail(const std::string& message, const PortResult& result) {
    return result.detail.empty() ? message : message + " (" + result.detail + ")";
}

} // namespace

std::string portFailureMessage(const std::string& path, const PortResult& result) {
    using Code = PortResult::Code;
    switch (result.code) {
    case Code::Ok:
        return {};
    case Code::NotFound:
        return withDetail("Serial port " + path +
                              " not found. Check that the USB-serial converter is plugged in and that "
                              "PALISADE_ADAPTER names its port.",
                          result);
    case Code::PermissionDenied:
        return withDetail("No permission to open serial port " + path +
                              ". Join the dialout group (sudo usermod -aG dialout $USER), then log out "
                              "and back in.",
                          result);
    case Code::Busy:
        return withDetail("Serial port " + path + " is in use by another program.", result);
    case Code::NotATerminal:
        return withDetail(path + " is not a serial port.", result);
    case Code::NoModemLines:
        return withDetail("Serial port " + path +
                              " has no RTS or DTR line to switch the programming voltage with (a "
                              "pseudo-terminal has none). Use vpp=none to read without programming, or "
                              "vpp=sidechannel:SOCKET with the bus emulator.",
                          result);
    case Code::Gone:
        return withDetail("Serial port " + path +
                              " stopped answering: the converter was unplugged or failed during a "
                              "transaction. Plug it in again and retry.",
                          result);
    case Code::Timeout:
        return withDetail("No echo from serial port " + path +
                              ": the converter's transmit and receive lines must both be joined to the "
                              "bus, and the bus must be powered.",
                          result);
    case Code::Failed:
        break;
    }
    return withDetail("Serial port " + path + " failed.", result);
}

SerialAdapter::SerialAdapter(SerialSettings settings)
    : SerialAdapter(std::move(settings), std::make_unique<PosixSerialPort>()) {}

SerialAdapter::SerialAdapter(SerialSettings settings, std::unique_ptr<SerialPort> port, int echoTimeoutMs)
    : m_settings(std::move(settings)), m_port(std::move(port)), m_echoTimeoutMs(echoTimeoutMs),
      m_path(m_settings.port) {
    m_vpp = makeSwitch(m_settings, *m_port);
}

SerialAdapter::~SerialAdapter() {
    // Also the way out when the window closes in the middle of a pulse.
    closePort();
}

std::vector<std::string> SerialAdapter::listFree() {
    struct stat info {};
    if (::stat(m_settings.port.c_str(), &info) != 0) {
        m_lastError = portFailureMessage(m_settings.port, resultFromErrno(errno, "stat " + m_settings.port));
        return {};
    }
    return {m_settings.port};
}

DriverStatus SerialAdapter::open(const std::string& name) {
    const std::string path = name.empty() ? m_settings.port : name;
    if (path != m_settings.port) {
        m_lastError = "The serial adapter drives " + m_settings.port + ", not " + path + ".";
        return DriverStatus::Refused;
    }
    closePort();
    m_lastError.clear();
    return openPort(path) ? DriverStatus::Ok : DriverStatus::TransportError;
}

std::vector<std::string> SerialAdapter::takeNotices() {
    auto notices = std::move(m_notices);
    m_notices.clear();
    return notices;
}

bool SerialAdapter::openPort(const std::string& path) {
    m_path = path;
    m_baud = 0;
    const auto opened = m_port->open(path);
    if (!opened.ok()) {
        m_lastError = portFailureMessage(path, opened);
        return false;
    }
    // The kernel raises RTS and DTR when a port opens; the switch takes the voltage off at once.
    if (m_vpp) {
        const auto off = m_vpp->open();
        if (!off.ok()) {
            m_lastError = m_settings.vpp == SerialSettings::Vpp::SideChannel
                              ? withDetail("Cannot reach the bus emulator's programming-voltage " +
                                               m_vpp->where() + ". Is the emulator running?",
                                           off)
                              : portFailureMessage(path, off);
            m_vpp->close();
            m_port->close();
            return false;
        }
        if (!startGuardian()) {
            m_vpp->close();
            m_port->close();
            return false;
        }
    }
    m_vppOn = false;
    m_state = State::Ready;
    return true;
}

bool SerialAdapter::startGuardian() {
    if (!m_vpp || m_guardian.running() || m_vpp->descriptor() < 0) {
        return true;
    }
    std::string why;
    if (m_guardian.start(m_vpp->descriptor(), m_vpp->guardianEnd(), kGuardianHold, why,
                         m_vpp->safetyToken())) {
        return true;
    }
    m_lastError = "The serial adapter on " + m_path +
                  " is not used: the process that ends a programming pulse if the tool is killed could not "
                  "be started (" +
                  why + ").";
    return false;
}

void SerialAdapter::releaseGuardian() {
    if (m_vppOn) {
        m_guardian.abandon();
    } else {
        m_guardian.stop();
    }
}

void SerialAdapter::closePort() {
    // Closed in the middle of a pulse (the window closing, an unplugged port): the guardian gives
    // it its full width and takes the voltage off before the switch is let go.
    releaseGuardian();
    if (m_vpp) {
        m_vpp->close();
    }
    m_vppOn = false;
    m_port->close();
    m_state = State::Closed;
}

void SerialAdapter::close() {
    closePort();
}

void SerialAdapter::notice(const std::string& reason) {
    m_notices.push_back("Serial port " + m_path + ": " + reason +
                        ". The action stopped there and nothing more was sent; the programming "
                        "voltage is off. " +
                        m_lastError);
}

void SerialAdapter::dropVoltage() {
    if (m_vppOn && m_vpp) {
        if (m_vpp->set(false).ok()) {
            m_guardian.pulseEnded();
        } else {
            // The guardian tries from its own copy of the switch; a new one is started at the
            // next reset.
            m_guardian.abandon();
        }
    }
    m_vppOn = false;
}

void SerialAdapter::fail(const PortResult& result, const std::string& message) {
    m_lastError = message.empty() ? portFailureMessage(m_path, result) : message;
    if (result.code == PortResult::Code::Gone) {
        closePort();
        m_state = State::Unplugged;
        notice("the port was unplugged");
        return;
    }
    dropVoltage();
    m_state = State::Suppressed;
    notice(result.code == PortResult::Code::Timeout ? "no echo from the bus master" : "the port failed");
}

bool SerialAdapter::useBaud(int baud) {
    if (m_baud == baud) {
        return true;
    }
    // Every exchange reads its echo before it returns, and setBaud() drains the output first:
    // no byte is ever sent or received at the wrong rate.
    const auto changed = m_port->setBaud(baud);
    if (!changed.ok()) {
        fail(changed);
        return false;
    }
    m_baud = baud;
    ++m_stats.baudChanges;
    return true;
}

bool SerialAdapter::exchange(const std::uint8_t* out, std::uint8_t* in, std::size_t size) {
    auto result = m_port->write(out, size);
    if (result.ok()) {
        result = m_port->read(in, size, m_echoTimeoutMs);
    }
    if (!result.ok()) {
        fail(result);
        return false;
    }
    ++m_stats.roundTrips;
    m_stats.bytesOut += size;
    return true;
}

bool SerialAdapter::slots(const std::uint8_t* out, std::uint8_t* in, std::size_t size) {
    return m_state == State::Ready && useBaud(kSlotBaud) && exchange(out, in, size);
}

ResetResult SerialAdapter::reset() {
    if (m_state == State::Closed) {
        m_lastError = "Serial port " + m_path + " is not open.";
        return ResetResult::NoPresence;
    }
    if (m_state == State::Unplugged && !openPort(m_path)) {
        notice("the port was unplugged");
        return ResetResult::TransportError;
    }
    m_lastError.clear();
    if (!startGuardian()) {
        m_state = State::Suppressed;
        notice("the guardian process could not be started");
        return ResetResult::TransportError;
    }
    m_state = State::Ready;
    const auto flushed = m_port->flushInput();
    if (!flushed.ok()) {
        fail(flushed);
        return ResetResult::TransportError;
    }
    std::uint8_t echo = 0;
    if (!useBaud(kResetBaud) || !exchange(&kResetByte, &echo, 1)) {
        return ResetResult::TransportError;
    }
    ++m_stats.resets;
    if (echo == kResetByte) {
        return ResetResult::NoPresence;
    }
    if (echo == kEchoShorted) {
        m_lastError = "The bus on serial port " + m_path +
                      " is shorted: the line stayed low through the whole reset. Check the wiring.";
        dropVoltage();
        m_state = State::Suppressed;
        notice("the bus is shorted");
        return ResetResult::Shorted;
    }
    return ResetResult::Presence;
}

namespace {

DriverStatus notReady(bool closed) {
    return closed ? DriverStatus::NotOpen : DriverStatus::TransportError;
}

} // namespace

DriverStatus SerialAdapter::exchangeBytes(std::span<BusByte> run) {
    for (auto& byte : run) {
        if (byte.kind == BusByte::Kind::Read) {
            byte.value = 0xFF;
        }
    }
    if (run.empty()) {
        return DriverStatus::Ok;
    }
    if (m_state != State::Ready) {
        return notReady(m_state == State::Closed);
    }
    std::vector<std::uint8_t> out(run.size() * 8);
    for (std::size_t i = 0; i < run.size(); ++i) {
        const std::uint8_t value = run[i].kind == BusByte::Kind::Read ? 0xFF : run[i].value;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            out[8 * i + bit] = ((value >> bit) & 1) != 0 ? kSlotOne : kSlotZero;
        }
    }
    std::vector<std::uint8_t> in(out.size());
    if (!slots(out.data(), in.data(), out.size())) {
        return DriverStatus::TransportError;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].kind != BusByte::Kind::Read) {
            continue;
        }
        int byte = 0;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            if (in[8 * i + bit] == kSlotOne) {
                byte |= 1 << bit;
            }
        }
        run[i].value = static_cast<std::uint8_t>(byte);
    }
    return DriverStatus::Ok;
}

DriverStatus SerialAdapter::exchangeBits(std::span<BusBit> run) {
    for (auto& bit : run) {
        if (bit.kind == BusBit::Kind::Read) {
            bit.value = 1;
        }
    }
    for (auto& bit : run) {
        if (m_state != State::Ready) {
            return notReady(m_state == State::Closed);
        }
        const std::uint8_t out = bit.kind == BusBit::Kind::Read || bit.value != 0 ? kSlotOne : kSlotZero;
        std::uint8_t in = 0;
        if (!slots(&out, &in, 1)) {
            return DriverStatus::TransportError;
        }
        if (bit.kind == BusBit::Kind::Read) {
            bit.value = in == kSlotOne ? 1 : 0;
        }
    }
    return DriverStatus::Ok;
}

DriverStatus SerialAdapter::vppOff() {
    const bool wasOn = m_vppOn;
    m_vppOn = false;
    if (!m_vpp || m_state == State::Closed || m_state == State::Unplugged) {
        return DriverStatus::Ok;
    }
    const auto off = m_vpp->set(false);
    if (!off.ok()) {
        if (wasOn) {
            m_guardian.abandon();
        }
        failVpp(off);
        return DriverStatus::TransportError;
    }
    if (wasOn) {
        m_guardian.pulseEnded();
    }
    return DriverStatus::Ok;
}

void SerialAdapter::failVpp(const PortResult& result) {
    if (m_settings.vpp != SerialSettings::Vpp::SideChannel) {
        fail(result);
        return;
    }
    fail(result, withDetail("The programming voltage could not be switched through the bus emulator's " +
                                m_vpp->where() + ".",
                            result));
}

DriverStatus SerialAdapter::setProgrammingVoltage(bool on) {
    if (!on) {
        return vppOff();
    }
    if (!m_vpp) {
        m_lastError = "The adapter on serial port " + m_path +
                      " cannot program: it has no programming-voltage switch (vpp=none).";
        return DriverStatus::Refused;
    }
    if (m_state != State::Ready) {
        // Never put the programming voltage on a bus that is shorted, silent or gone.
        if (m_lastError.empty()) {
            m_lastError = "Serial port " + m_path + " is not open.";
        }
        return notReady(m_state == State::Closed);
    }
    if (!m_vppOn && m_vpp->descriptor() >= 0 && !m_guardian.switchingOn()) {
        m_lastError = "The serial adapter on " + m_path +
                      " will not program: the process that ends a pulse if the tool is killed has stopped. A "
                      "new one is started at the next reset.";
        notice("the guardian process has stopped");
        return DriverStatus::Refused;
    }
    const bool wasOn = m_vppOn;
    const auto switched = m_vpp->set(true);
    if (!switched.ok()) {
        // It may have come on before the switch failed: taken off as a pulse that was on.
        m_vppOn = true;
        failVpp(switched);
        const std::string why = m_lastError;
        vppOff();
        m_lastError = why;
        return DriverStatus::TransportError;
    }
    m_vppOn = true;
    if (!wasOn) {
        m_guardian.pulseOn();
    }
    return DriverStatus::Ok;
}

std::string SerialAdapter::displayName() const {
    const std::string base = "Serial adapter on " + m_path;
    if (!m_vpp) {
        return base + " (cannot program)";
    }
    return base + " (programming voltage on " + m_vpp->where() + ")";
}

} // namespace palisade::serial
