#include "ds2480/line_guardian.h"

#include "ds2480/ds2480_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace palisade::ds2480 {

namespace {

constexpr char kPulseOn = '1';
constexpr char kPulseOff = '0';
constexpr char kQuit = 'q';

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

double monotonicSeconds() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Everything here is a system call: the child of a process with threads may do nothing else.
[[noreturn]] void guard(int portFd, int socketFd, double holdSeconds) noexcept {
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &ignore, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the tool's but the port and the socket stays open here: the guardian must not
    // keep a pipe, a socket or a file of the tool's alive after the tool has gone.
    const int low = portFd < socketFd ? portFd : socketFd;
    const int high = portFd < socketFd ? socketFd : portFd;
    if (low > 0) {
        ::close_range(0, static_cast<unsigned>(low - 1), 0);
    }
    if (high > low + 1) {
        ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    }
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);

    bool pulseOn = false;
    double pulseSince = 0.0;
    for (;;) {
        pollfd p{socketFd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char commands[64];
        const ssize_t n = ::recv(socketFd, commands, sizeof commands, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (commands[i] == kPulseOn) {
                pulseOn = true;
                pulseSince = monotonicSeconds();
            } else if (commands[i] == kPulseOff) {
                pulseOn = false;
            } else if (commands[i] == kQuit) {
                ::_exit(0);
            }
        }
    }
    // The tool is gone without saying goodbye. A pulse it left on still gets its full hold: the
    // guardian was told just before the pulse command went out, so this is never shorter.
    if (pulseOn) {
        for (double left = pulseSince + holdSeconds - monotonicSeconds(); left > 0;
             left = pulseSince + holdSeconds - monotonicSeconds()) {
            timespec t{static_cast<time_t>(left),
                       static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
            ::nanosleep(&t, nullptr);
        }
    }
    endPulseAndBreak(portFd, pulseOn);
    ::_exit(0);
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

LineGuardian::~LineGuardian() {
    stop();
}

bool LineGuardian::start(int portFd, double holdSeconds, std::string& error) {
    stop();
    int pair[2] = {-1, -1};
    // Close-on-exec: a program the tool starts must not hold the tool's end, or the guardian
    // would not see the tool go.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot make the guardian's socket: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start the guardian process: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pair[0]);
        guard(portFd, pair[1], holdSeconds);
    }
    ::close(pair[1]);
    m_pid = pid;
    m_socket = pair[0];
    return true;
}

bool LineGuardian::tell(char what) {
    if (m_socket < 0) {
        return false;
    }
    return ::send(m_socket, &what, 1, MSG_NOSIGNAL) == 1;
}

bool LineGuardian::pulseStarting() {
    if (m_pid <= 0) {
        return false;
    }
    // A guardian that died (killed on its own) leaves a zombie until it is waited for.
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return tell(kPulseOn);
}

bool LineGuardian::pulseEnded() {
    return tell(kPulseOff);
}

void LineGuardian::stop() {
    finish(true);
}

void LineGuardian::abandon() {
    finish(false);
}

void LineGuardian::finish(bool quietly) {
    if (m_socket >= 0) {
        if (quietly) {
            tell(kQuit);
        }
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

} // namespace palisade::ds2480
