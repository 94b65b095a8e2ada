#include "serial/posix_serial_port.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace palisade::serial {

const char* lineName(SerialPort::Line line) {
    return line == SerialPort::Line::Rts ? "RTS" : "DTR";
}

unsigned speedConstant(int baud) {
    switch (baud) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return 0;
    }
}

int baudOfSpeed(unsigned speed) {
    for (int baud : {4800, 9600, 19200, 38400, 57600, 115200, 230400}) {
        if (speedConstant(baud) == speed) {
            return baud;
        }
    }
    return 0;
}

PortResult resultFromErrno(int error, const std::string& what) {
    using Code = PortResult::Code;
    const std::string detail = what + ": " + std::strerror(error);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return {Code::NotFound, detail};
    case EACCES:
    case EPERM:
        return {Code::PermissionDenied, detail};
    case EBUSY:
    case EWOULDBLOCK:
        return {Code::Busy, detail};
    case ENOTTY:
        return {Code::NotATerminal, detail};
    case EIO:
    case ENXIO:
    case ENODEV:
    case EBADF:
    case EPIPE:
        return {Code::Gone, detail};
    default:
        return {Code::Failed, detail};
    }
}

PosixSerialPort::~PosixSerialPort() {
    close();
}

PortResult PosixSerialPort::open(const std::string& path) {
    close();
    // Non-blocking so that a port whose carrier line is down still opens; every read waits in
    // poll() with its own timeout instead.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        auto result = resultFromErrno(error, "open " + path);
        if (error == ENXIO || error == ENODEV || error == EIO) {
            // A node without a device behind it: the converter is not there.
            result.code = PortResult::Code::NotFound;
        }
        return result;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return {PortResult::Code::NotATerminal, path + " is not a terminal device"};
    }
    // The guardian of a run that was just killed holds the port until it has ended the pulse in
    // hand (a tenth of a second at most): a new run started at once waits for it, briefly, rather
    // than taking the port for another program's.
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    for (int tries = 0; locked != 0 && errno == EWOULDBLOCK && tries < 50; ++tries) {
        ::usleep(10000);
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        return {PortResult::Code::Busy, "lock " + path + ": " + std::strerror(error)};
    }
    // Keeps other programs (not root) from opening the port while the tool drives the bus.
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return resultFromErrno(error, "tcgetattr " + path);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
    // HUPCL: when the last descriptor closes, even after SIGKILL, the kernel drops DTR and RTS,
    // which takes the programming voltage off with them.
    tio.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return resultFromErrno(error, "tcsetattr " + path);
    }
    // Every bus byte is a round trip; USB converters that hold received bytes back for their
    // latency timer (16 ms by default on some) then cost that much per byte. Ports without the
    // setting (a pseudo-terminal) simply refuse it.
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    return PortResult::success();
}

void PosixSerialPort::close() {
    if (m_fd >= 0) {
        // The flag outlives this descriptor while anyone else holds the terminal open (the bus
        // emulator does); left set, it would keep the next start of the tool out.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
}

PortResult PosixSerialPort::setBaud(int baud) {
    const unsigned speed = speedConstant(baud);
    if (speed == 0) {
        return {PortResult::Code::Failed, "unsupported baud rate " + std::to_string(baud)};
    }
    if (::tcdrain(m_fd) != 0) {
        return resultFromErrno(errno, "tcdrain");
    }
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        return resultFromErrno(errno, "tcgetattr");
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_fd, TCSADRAIN, &tio) != 0) {
        return resultFromErrno(errno, "tcsetattr");
    }
    return PortResult::success();
}

PortResult PosixSerialPort::flushInput() {
    if (::tcflush(m_fd, TCIFLUSH) != 0) {
        return resultFromErrno(errno, "tcflush");
    }
    return PortResult::success();
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

int remainingMs(SteadyTime deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// poll() for one event; Ok, Timeout, or Gone when the port hung up.
PortResult waitFor(int fd, short events, SteadyTime deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return resultFromErrno(errno, "poll");
        }
        if (n == 0) {
            return {PortResult::Code::Timeout, "no answer in time"};
        }
        // A hung-up port may still hold unread bytes: read them first, the read then sees the end.
        const bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (hungUp && (events == POLLOUT || (p.revents & POLLIN) == 0)) {
            return {PortResult::Code::Gone, "the port hung up"};
        }
        return PortResult::success();
    }
}

constexpr int kWriteTimeoutMs = 1000;

} // namespace

PortResult PosixSerialPort::write(const std::uint8_t* data, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return resultFromErrno(errno, "write");
        }
        if (auto waited = waitFor(m_fd, POLLOUT, deadline); !waited.ok()) {
            return waited;
        }
    }
    return PortResult::success();
}

PortResult PosixSerialPort::read(std::uint8_t* data, std::size_t size, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < size) {
        if (auto waited = waitFor(m_fd, POLLIN, deadline); !waited.ok()) {
            return waited;
        }
        const ssize_t n = ::read(m_fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            // Readable yet nothing to read: a tty that was hung up (USB converter unplugged).
            return {PortResult::Code::Gone, "the port hung up"};
        }
        if (errno != EINTR && errno != EAGAIN) {
            return resultFromErrno(errno, "read");
        }
    }
    return PortResult::success();
}

PortResult PosixSerialPort::setLine(Line line, bool asserted) {
    int bits = line == Line::Rts ? TIOCM_RTS : TIOCM_DTR;
    if (::ioctl(m_fd, asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int error = errno;
        auto result = resultFromErrno(error, std::string("switch ") + lineName(line));
        if (error == ENOTTY || error == EINVAL) {
            result.code = PortResult::Code::NoModemLines;
        }
        return result;
    }
    return PortResult::success();
}

} // namespace palisade::serial

namespace palisade::serial {

PortResult PosixSerialPort::drain() {
    while (::tcdrain(m_fd) != 0) {
        if (errno != EINTR) {
            return resultFromErrno(errno, "tcdrain");
        }
    }
    return PortResult::success();
}

PortResult PosixSerialPort::sendBreak(int milliseconds) {
    if (auto drained = drain(); !drained.ok()) {
        return drained;
    }
    if (::ioctl(m_fd, TIOCSBRK) != 0) {
        return resultFromErrno(errno, "break");
    }
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    if (::ioctl(m_fd, TIOCCBRK) != 0) {
        return resultFromErrno(errno, "break");
    }
    return PortResult::success();
}

} // namespace palisade::serial
