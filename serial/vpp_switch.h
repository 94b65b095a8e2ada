#pragma once

#include "serial/pulse_guardian.h"
#include "serial/serial_port.h"

#include <string>

namespace palisade::serial {

// The switch that puts the programming voltage on the bus.
class VppSwitch {
public:
    virtual ~VppSwitch() = default;
    // Makes the switch usable and takes the voltage off.
    virtual PortResult open() = 0;
    virtual PortResult set(bool on) = 0;
    // Takes the voltage off, as far as that is still possible, and lets go of the switch.
    virtual void close() = 0;
    // "RTS", "DTR", "side channel /tmp/…": for the status bar and the messages.
    virtual std::string where() const = 0;

    // For the pulse guardian (pulse_guardian.h): the descriptor the voltage is switched through
    // while the switch is open (-1 when there is none to hold, as on a port without one), what
    // the guardian does on it to end a pulse, and the switch's registration with the fatal-signal
    // handlers (vpp_safety.h; -1 when it has none), which then hand a pulse to the guardian.
    virtual int descriptor() const = 0;
    virtual PulseGuardian::EndAction guardianEnd() const = 0;
    virtual int safetyToken() const = 0;
};

// The transistor on the port's RTS or DTR line: asserted line, voltage on.
class ModemLineSwitch final : public VppSwitch {
public:
    ModemLineSwitch(SerialPort& port, SerialPort::Line line) : m_port(port), m_line(line) {}
    ~ModemLineSwitch() override;
    PortResult open() override;
    PortResult set(bool on) override;
    void close() override;
    std::string where() const override { return lineName(m_line); }
    int descriptor() const override { return m_port.nativeHandle(); }
    PulseGuardian::EndAction guardianEnd() const override;
    int safetyToken() const override { return m_token; }

private:
    SerialPort& m_port;
    SerialPort::Line m_line;
    int m_token = -1;
};

// The bus emulator's control socket (side_channel.h).
class SideChannelSwitch final : public VppSwitch {
public:
    explicit SideChannelSwitch(std::string path) : m_path(std::move(path)) {}
    ~SideChannelSwitch() override;
    SideChannelSwitch(const SideChannelSwitch&) = delete;
    SideChannelSwitch& operator=(const SideChannelSwitch&) = delete;
    PortResult open() override;
    PortResult set(bool on) override;
    void close() override;
    std::string where() const override { return "side channel " + m_path; }
    int descriptor() const override { return m_fd; }
    PulseGuardian::EndAction guardianEnd() const override;
    int safetyToken() const override { return m_token; }

private:
    std::string m_path;
    int m_fd = -1;
    int m_token = -1;
};

} // namespace palisade::serial
