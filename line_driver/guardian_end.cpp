#include "line_driver/guardian_end.h"

#include "line_driver/line_driver_protocol.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace palisade::line_driver {

namespace {

void writeByte(int fd, std::uint8_t byte) noexcept {
    for (int tries = 0; tries < 100; ++tries) {
        const ssize_t n = ::write(fd, &byte, 1);
        if (n == 1) {
            return;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

void sleepMs(long ms) noexcept {
    timespec t{0, ms * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

void endPulseAndBreak(int portFd, bool pulseOn) noexcept {
    if (pulseOn) {
        writeByte(portFd, kTerminatePulse);
    }
    ::tcdrain(portFd);
    ::ioctl(portFd, TIOCSBRK);
    sleepMs(3);
    ::ioctl(portFd, TIOCCBRK);
    // A start bit where the chip expects the stop bit resets it too; a NUL at half the rate makes
    // one on a port that cannot hold a break.
    termios tio{};
    if (::tcgetattr(portFd, &tio) == 0) {
        const termios before = tio;
        ::cfsetispeed(&tio, B4800);
        ::cfsetospeed(&tio, B4800);
        if (::tcsetattr(portFd, TCSANOW, &tio) == 0) {
            writeByte(portFd, 0x00);
            ::tcdrain(portFd);
            sleepMs(5);
            ::tcsetattr(portFd, TCSANOW, &before);
        }
    }
}

} // namespace palisade::line_driver
