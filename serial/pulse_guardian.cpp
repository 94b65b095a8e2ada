#include "serial/pulse_guardian.h"

#include "serial/vpp_safety.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace palisade::serial {

namespace {

// What the tool tells its guardian, one message each (a sequenced-packet socket keeps them whole),
// stamped with the moment the tool told it: a guardian that reads it late still counts the hold
// from then.
constexpr char kPulseOn = 'n';
constexpr char kSwitchingOn = 's';
constexpr char kPulseOff = '0';
constexpr char kQuit = 'q';
constexpr char kToolGoing = 'x';

struct Tell {
    char what;
    std::int64_t at; // CLOCK_MONOTONIC, nanoseconds: the same clock in every process
};

constexpr std::int64_t kNanosecond = 1'000'000'000;

std::int64_t monotonicNanoseconds() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * kNanosecond + t.tv_nsec;
}

bool sendTell(int socket, char what, int flags) noexcept {
    Tell tell{}; // padding and all zero: nothing of the tool's memory goes out
    tell.what = what;
    tell.at = monotonicNanoseconds();
    ssize_t n = 0;
    do {
        n = ::send(socket, &tell, sizeof tell, MSG_NOSIGNAL | flags);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof tell);
}

void closeAllBut(int a, int b) noexcept {
    const int low = a < b ? a : b;
    const int high = a < b ? b : a;
    if (low > 0) {
        ::close_range(0, static_cast<unsigned>(low - 1), 0);
    }
    if (high > low + 1) {
        ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    }
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

// Everything here is a system call: the child of a process with threads may do nothing else.
[[noreturn]] void guard(int fd, int socket, PulseGuardian::EndAction end, std::int64_t hold) noexcept {
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &ignore, nullptr);
        }
    }
    // Every signal was blocked across the fork, so none reached the tool's handlers in here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the tool's but the line and the socket stays open here: the guardian must not
    // keep a pipe, a socket or a file of the tool's alive after the tool has gone.
    closeAllBut(fd, socket);
    // Ahead of ordinary processes where the system allows it, so that a busy machine does not
    // make it end a pulse late; but at a low real-time priority, below the emulators' threads
    // (which read what it sends on a pseudo-terminal as it comes, at the rate set then) and the
    // line driver's own pulse ender.
    sched_param priority{};
    priority.sched_priority = 5;
    ::sched_setscheduler(0, SCHED_FIFO, &priority);

    enum class Pulse { Off, Switching, On } pulse = Pulse::Off;
    std::int64_t since = 0;
    std::int64_t goneAt = -1;
    while (goneAt < 0) {
        Tell tell{};
        const ssize_t n = ::recv(socket, &tell, sizeof tell, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the tool is gone without a goodbye
        }
        if (n != static_cast<ssize_t>(sizeof tell)) {
            continue;
        }
        switch (tell.what) {
        case kPulseOn:
            pulse = Pulse::On;
            since = tell.at;
            break;
        case kSwitchingOn:
            pulse = Pulse::Switching;
            break;
        case kPulseOff:
            pulse = Pulse::Off;
            break;
        case kQuit:
            ::_exit(0);
        case kToolGoing:
            goneAt = tell.at;
            break;
        default:
            break;
        }
    }
    if (goneAt < 0) {
        goneAt = monotonicNanoseconds();
    }
    // A switch that had not answered may have put the voltage on at any moment up to the tool's
    // end: the hold counts from there, so that the pulse is never shorter.
    if (pulse == Pulse::Switching) {
        pulse = Pulse::On;
        since = goneAt;
    }
    if (pulse == Pulse::On) {
        const std::int64_t at = since + hold;
        const timespec until{static_cast<time_t>(at / kNanosecond), static_cast<long>(at % kNanosecond)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    end(fd, pulse == Pulse::On);
    ::_exit(0);
}

} // namespace

bool tellGuardianTheToolIsGoing(int socket) noexcept {
    return sendTell(socket, kToolGoing, MSG_DONTWAIT);
}

PulseGuardian::~PulseGuardian() {
    stop();
}

bool PulseGuardian::start(int fd, EndAction end, double holdSeconds, std::string& error, int vppToken) {
    stop();
    int pair[2] = {-1, -1};
    // Close-on-exec: a program the tool starts must not hold the tool's end, or the guardian
    // would not see the tool go.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot make the guardian's socket: ") + std::strerror(errno);
        return false;
    }
    const auto hold = static_cast<std::int64_t>(holdSeconds * static_cast<double>(kNanosecond));
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        guard(fd, pair[1], end, hold);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(pair[1]);
    if (pid < 0) {
        error = std::string("cannot start the guardian process: ") + std::strerror(forkError);
        ::close(pair[0]);
        return false;
    }
    m_pid = pid;
    m_socket = pair[0];
    m_vppToken = vppToken;
    guardVppLine(m_vppToken, m_socket);
    return true;
}

bool PulseGuardian::tell(char what) {
    return m_socket >= 0 && m_pid > 0 && sendTell(m_socket, what, 0);
}

bool PulseGuardian::alive() {
    if (m_pid <= 0) {
        return false;
    }
    // A guardian that died (killed on its own) leaves a zombie until it is waited for.
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool PulseGuardian::pulseStarting() {
    return alive() && tell(kPulseOn);
}

bool PulseGuardian::switchingOn() {
    return alive() && tell(kSwitchingOn);
}

bool PulseGuardian::pulseOn() {
    return tell(kPulseOn);
}

bool PulseGuardian::pulseEnded() {
    return tell(kPulseOff);
}

void PulseGuardian::stop() {
    finish(kQuit);
}

void PulseGuardian::abandon() {
    finish(kToolGoing);
}

void PulseGuardian::finish(char how) {
    if (m_pid > 0) {
        if (m_socket >= 0) {
            sendTell(m_socket, how, 0);
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    // Only now, with the pulse ended, do the fatal-signal handlers take the line back; and the
    // socket closes after they have let go of it, so they never send to a descriptor reused since.
    guardVppLine(m_vppToken, -1);
    m_vppToken = -1;
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

} // namespace palisade::serial
