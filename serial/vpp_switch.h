#pragma once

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

private:
    std::string m_path;
    int m_fd = -1;
    int m_token = -1;
};

} // namespace palisade::serial
