#include "serial/serial_adapter.h"

#include "serial/posix_serial_port.h"

#include <array>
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

} // namespace

std::string portFailureMessage(const std::string& path, const PortResult& result) {
    using Code = PortResult::Code;
    std::string message = "Serial port " + path + " failed.";
    switch (result.code) {
    case Code::Ok:
        return {};
    case Code::NotFound:
        message = "Serial port " + path +
                  " not found. Check that the USB-serial converter is plugged in and that PALISADE_ADAPTER "
                  "names its port.";
        break;
    case Code::PermissionDenied:
        message = "No permission to open serial port " + path +
                  ". Join the dialout group (sudo usermod -aG dialout $USER), then log out and back in.";
        break;
    case Code::Busy:
        message = "Serial port " + path + " is in use by another program.";
        break;
    case Code::NotATerminal:
        message = path + " is not a serial port.";
        break;
    case Code::NoModemLines:
        message = "Serial port " + path +
                  " has no RTS or DTR line to switch the programming voltage with (a pseudo-terminal has "
                  "none). Use vpp=none to read without programming, or vpp=sidechannel:SOCKET with the bus "
                  "emulator.";
        break;
    case Code::Gone:
        message = "Serial port " + path +
                  " stopped answering: the converter was unplugged or failed during a transaction. Plug it "
                  "in again and retry.";
        break;
    case Code::Timeout:
        message = "No echo from serial port " + path +
                  ": the converter's transmit and receive lines must both be joined to the bus, and the bus "
                  "must be powered.";
        break;
    case Code::Failed:
        break;
    }
    return withDetail(message, result);
}

SerialAdapter::SerialAdapter(SerialSettings settings)
    : SerialAdapter(std::move(settings), std::make_unique<PosixSerialPort>()) {}

SerialAdapter::SerialAdapter(SerialSettings settings, std::unique_ptr<SerialPort> port, int echoTimeoutMs)
    : PortAdapter(settings.port, std::move(port),
                  {"serial adapter", "Serial port ", "serial port ", "serial adapter on ",
                   "no echo from the bus master"}),
      m_settings(std::move(settings)), m_echoTimeoutMs(echoTimeoutMs) {
    m_vpp = makeSwitch(m_settings, *m_port);
}

SerialAdapter::~SerialAdapter() {
    // Also the way out when the window closes in the middle of a pulse.
    closePort();
}

std::string SerialAdapter::portMessage(const std::string& path, const PortResult& result) const {
    return portFailureMessage(path, result);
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
        if (!guardSwitch()) {
            m_vpp->close();
            m_port->close();
            return false;
        }
    }
    m_vppOn = false;
    m_state = State::Ready;
    return true;
}

bool SerialAdapter::guardSwitch() {
    return !m_vpp ||
           startGuardian(m_vpp->descriptor(), m_vpp->guardianEnd(), kGuardianHold, m_vpp->safetyToken());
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

bool SerialAdapter::recover() {
    if (!guardSwitch()) {
        return unguarded();
    }
    m_state = State::Ready;
    return true;
}

ResetResult SerialAdapter::reset() {
    if (const auto early = beforeReset()) {
        return *early;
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
        busShorted();
        return ResetResult::Shorted;
    }
    return ResetResult::Presence;
}

DriverStatus SerialAdapter::exchangeBytes(std::span<BusByte> run) {
    if (const auto early = beforeRun(run)) {
        return *early;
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
    if (const auto early = beforeRun(run)) {
        return *early;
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
    if (const auto refused = voltageRefused()) {
        return *refused;
    }
    if (!m_vppOn && m_vpp->descriptor() >= 0 && !m_guardian.switchingOn()) {
        return guardianStopped("A new one is started at the next reset.");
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
