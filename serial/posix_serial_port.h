#pragma once

#include "serial/serial_port.h"

namespace palisade::serial {

// A device node driven through termios. Plain termios rather than a port library: baud changes
// after a drain, modem-line switching and pseudo-terminals (the bus emulator) all work through
// the same descriptor, and that descriptor is what the crash handler needs.
class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    PortResult open(const std::string& path) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    PortResult setBaud(int baud) override;
    PortResult flushInput() override;
    PortResult write(const std::uint8_t* data, std::size_t size) override;
    PortResult read(std::uint8_t* data, std::size_t size, int timeoutMs) override;
    PortResult setLine(Line line, bool asserted) override;
    PortResult drain() override;
    PortResult sendBreak(int milliseconds) override;
    int nativeHandle() const override { return m_fd; }

private:
    int m_fd = -1;
};

// The termios speed constant for a rate an adapter uses (4800 to 230400); 0 for any other.
unsigned speedConstant(int baud);
// The rate of a termios speed constant; 0 when it is none of the common ones.
int baudOfSpeed(unsigned speed);

// Classifies an errno from open() or an I/O call.
PortResult resultFromErrno(int error, const std::string& what);

} // namespace palisade::serial
