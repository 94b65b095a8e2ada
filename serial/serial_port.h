#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace palisade::serial {

// What a port operation came to. The adapter turns these into the user's messages, so the port
// itself only classifies the failure and keeps the system's own words in `detail`.
struct PortResult {
    enum class Code {
        Ok,
        NotFound,         // no such device node
        PermissionDenied, // the user may not open it
        Busy,             // another program holds it
        NotATerminal,     // the path is not a serial port at all
        NoModemLines,     // RTS/DTR cannot be switched (a pseudo-terminal, for one)
        Gone,             // unplugged or failed while open
        Timeout,          // nothing came back in time
        Failed            // anything else the system reported
    };
    Code code = Code::Ok;
    std::string detail;

    bool ok() const { return code == Code::Ok; }
    static PortResult success() { return {}; }
};

// The serial port as the adapter needs it. The adapter is written against this seam so that a
// test can drive it byte by byte; PosixSerialPort is the one that talks to a device node.
class SerialPort {
public:
    enum class Line { Rts, Dtr };

    virtual ~SerialPort() = default;

    // Raw 8N1 at 9600 baud, no flow control, input and output flushed.
    virtual PortResult open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Waits for the output to drain before the new rate applies, so no byte goes out at the
    // wrong rate.
    virtual PortResult setBaud(int baud) = 0;
    // Drops whatever arrived and was not read: stale echoes must not pass for answers.
    virtual PortResult flushInput() = 0;
    virtual PortResult write(const std::uint8_t* data, std::size_t size) = 0;
    // Reads exactly `size` bytes or fails with Timeout after `timeoutMs` without them.
    virtual PortResult read(std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
    virtual PortResult setLine(Line line, bool asserted) = 0;
    // Returns once everything written has left the port. Ports without an output queue of their
    // own (a test's fake) have nothing to wait for.
    virtual PortResult drain() { return PortResult::success(); }
    // Holds the transmit line low for `milliseconds`. A pseudo-terminal has no line to hold and
    // takes it as done.
    virtual PortResult sendBreak(int /*milliseconds*/) { return PortResult::success(); }

    // The descriptor a crash handler can switch the lines through; -1 when there is none.
    virtual int nativeHandle() const { return -1; }
};

const char* lineName(SerialPort::Line line);

} // namespace palisade::serial
