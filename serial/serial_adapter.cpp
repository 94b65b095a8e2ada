#include "serial/serial_adapter.h"

#include "serial/posix_serial_port.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>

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

void SerialAdapter::AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) {
    names = m_settings.port;
    struct stat info {};
    if (::stat(m_settings.port.c_str(), &info) != 0) {
        count = 0;
        m_lastError = portFailureMessage(m_settings.port, resultFromErrno(errno, "stat " + m_settings.port));
        return;
    }
    count = 1;
}

std::int16_t SerialAdapter::AdapterOpen(const std::string& name) {
    closePort();
    m_lastError.clear();
    return openPort(name.empty() ? m_settings.port : name) ? kOk : kFailed;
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
    }
    m_vppOn = false;
    m_state = State::Ready;
    return true;
}

void SerialAdapter::closePort() {
    if (m_vpp) {
        m_vpp->close();
    }
    m_vppOn = false;
    m_port->close();
    m_state = State::Closed;
}

void SerialAdapter::AdapterClose() {
    closePort();
}

void SerialAdapter::fail(const PortResult& result) {
    m_lastError = portFailureMessage(m_path, result);
    if (result.code == PortResult::Code::Gone) {
        closePort();
        m_state = State::Unplugged;
    } else {
        m_state = State::Suppressed;
    }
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

std::int16_t SerialAdapter::reset(std::int16_t& value) {
    value = 0;
    if (m_state == State::Closed) {
        m_lastError = "Serial port " + m_path + " is not open.";
        return kFailed;
    }
    if (m_state == State::Unplugged && !openPort(m_path)) {
        return kFailed;
    }
    m_state = State::Ready;
    m_lastError.clear();
    const auto flushed = m_port->flushInput();
    if (!flushed.ok()) {
        fail(flushed);
        return kFailed;
    }
    std::uint8_t echo = 0;
    if (!useBaud(kResetBaud) || !exchange(&kResetByte, &echo, 1)) {
        return kFailed;
    }
    ++m_stats.resets;
    if (echo == kResetByte) {
        return kOk;
    }
    if (echo == kEchoShorted) {
        m_lastError = "The bus on serial port " + m_path +
                      " is shorted: the line stayed low through the whole reset. Check the wiring.";
        m_state = State::Suppressed;
        value = kResetShorted;
        return kOk;
    }
    value = kPresence;
    return kOk;
}

std::int16_t SerialAdapter::AdapterRead(std::int32_t, std::int16_t mode, std::int16_t& value) {
    if (mode == kModeReset) {
        return reset(value);
    }
    if (mode == kModeByte) {
        std::array<std::uint8_t, 8> out;
        out.fill(kSlotOne);
        std::array<std::uint8_t, 8> in{};
        value = 0xFF;
        if (!slots(out.data(), in.data(), out.size())) {
            return kFailed;
        }
        int byte = 0;
        for (std::size_t bit = 0; bit < in.size(); ++bit) {
            if (in[bit] == kSlotOne) {
                byte |= 1 << bit;
            }
        }
        value = static_cast<std::int16_t>(byte);
        return kOk;
    }
    std::uint8_t in = 0;
    value = kBitOne;
    if (!slots(&kSlotOne, &in, 1)) {
        return kFailed;
    }
    value = in == kSlotOne ? kBitOne : 0;
    return kOk;
}

std::int16_t SerialAdapter::AdapterWrite(std::int32_t, std::int16_t mode, std::int16_t value) {
    if (mode == kModeByte) {
        std::array<std::uint8_t, 8> out{};
        for (std::size_t bit = 0; bit < out.size(); ++bit) {
            out[bit] = ((value >> bit) & 1) != 0 ? kSlotOne : kSlotZero;
        }
        std::array<std::uint8_t, 8> in{};
        return slots(out.data(), in.data(), out.size()) ? kOk : kFailed;
    }
    const std::uint8_t out = value != 0 ? kSlotOne : kSlotZero;
    std::uint8_t in = 0;
    return slots(&out, &in, 1) ? kOk : kFailed;
}

std::int16_t SerialAdapter::vppOff() {
    m_vppOn = false;
    if (!m_vpp || m_state == State::Closed || m_state == State::Unplugged) {
        return kOk;
    }
    const auto off = m_vpp->set(false);
    if (!off.ok()) {
        failVpp(off);
        return kFailed;
    }
    return kOk;
}

void SerialAdapter::failVpp(const PortResult& result) {
    if (m_settings.vpp != SerialSettings::Vpp::SideChannel) {
        fail(result);
        return;
    }
    fail(result);
    m_lastError = withDetail("The programming voltage could not be switched through the bus emulator's " +
                                 m_vpp->where() + ".",
                             result);
}

std::int16_t SerialAdapter::AdapterPulse(std::int32_t, std::int16_t level, std::int16_t&, std::int16_t&) {
    if (level == 0) {
        return vppOff();
    }
    if (!m_vpp) {
        m_lastError = "The adapter on serial port " + m_path +
                      " cannot program: it has no programming-voltage switch (vpp=none).";
        return kFailed;
    }
    if (m_state != State::Ready) {
        // Never put the programming voltage on a bus that is shorted, silent or gone.
        if (m_lastError.empty()) {
            m_lastError = "Serial port " + m_path + " is not open.";
        }
        return kFailed;
    }
    const auto on = m_vpp->set(true);
    if (!on.ok()) {
        failVpp(on);
        const std::string why = m_lastError;
        vppOff();
        m_lastError = why;
        return kFailed;
    }
    m_vppOn = true;
    return kOk;
}

std::string SerialAdapter::displayName() const {
    const std::string base = "Serial adapter on " + m_path;
    if (!m_vpp) {
        return base + " (cannot program)";
    }
    return base + " (programming voltage on " + m_vpp->where() + ")";
}

} // namespace palisade::serial
