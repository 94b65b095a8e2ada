#include "serial/vpp_safety.h"

#include "serial/pulse_guardian.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace palisade::serial {

namespace {

// One slot holds (guardian socket + 1) << 32 | (fd + 1) << 8 | kind, or 0 when free; a single
// word, so the handler never sees half a record.
constexpr std::size_t kSlots = 16;
std::array<std::atomic<std::int64_t>, kSlots> g_slots{};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Every signal whose default action ends the process, besides SIGKILL, which cannot be caught:
// after it, the pulse guardian ends the pulse (pulse_guardian.h), and without one HUPCL and the
// closing socket take the voltage off.
constexpr std::array<int, 17> kFatalSignals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                               SIGBUS,  SIGFPE,  SIGSEGV, SIGPIPE, SIGALRM, SIGTERM,
                                               SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGSYS};
struct sigaction g_previous[NSIG];

constexpr std::int64_t kFieldMask = 0xFFFFFF;

std::int64_t recordOf(int fd, VppLineKind kind, int guardian) {
    return (static_cast<std::int64_t>(guardian + 1) << 32) | ((static_cast<std::int64_t>(fd) + 1) << 8) |
           static_cast<std::int64_t>(kind);
}

void dropOne(std::int64_t record) noexcept {
    const int guardian = static_cast<int>((record >> 32) & kFieldMask) - 1;
    if (guardian >= 0 && tellGuardianTheToolIsGoing(guardian)) {
        return;
    }
    dropVppLine(static_cast<int>((record >> 8) & kFieldMask) - 1, static_cast<VppLineKind>(record & 0xFF));
}

// The signals with which a person or the system asks a program to stop (Ctrl-C, kill, a closed
// terminal), as opposed to faults.
bool isStopRequest(int sig) {
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

bool hasOwnHandler(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

extern "C" void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction& previous = g_previous[sig];
    // A program that handles a stop request itself stops in its own time, and finishes the pulse
    // in hand first: dropping the voltage here would cut that pulse short and leave a block
    // half-programmed. Every other way out ends the process now, so the voltage goes first.
    if (!(isStopRequest(sig) && hasOwnHandler(previous))) {
        dropAllVppLines();
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, info, context);
        }
    } else if (previous.sa_handler == SIG_DFL) {
        // Default action: put it back and deliver the signal again. It stays blocked until this
        // handler returns; a fault then recurs at the same instruction under the default action.
        ::sigaction(sig, &previous, nullptr);
        ::raise(sig);
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
    errno = savedErrno;
}

void installHandlers() {
    for (int sig : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            // Ignored on purpose (nohup, for one): the process does not end by it.
            continue;
        }
        struct sigaction ours {};
        ours.sa_sigaction = onFatalSignal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        ::sigaction(sig, &ours, &g_previous[sig]);
    }
    std::atexit([] { dropAllVppLines(); });
}

} // namespace

int registerVppLine(int fd, VppLineKind kind) {
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
    if (fd < 0 || fd >= kFieldMask) {
        return -1;
    }
    const std::int64_t record = recordOf(fd, kind, -1);
    for (std::size_t i = 0; i < kSlots; ++i) {
        std::int64_t empty = 0;
        if (g_slots[i].compare_exchange_strong(empty, record)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregisterVppLine(int token) {
    if (token >= 0 && static_cast<std::size_t>(token) < kSlots) {
        g_slots[static_cast<std::size_t>(token)].store(0);
    }
}

void guardVppLine(int token, int guardianSocket) {
    if (token < 0 || static_cast<std::size_t>(token) >= kSlots || guardianSocket >= kFieldMask) {
        return;
    }
    auto& slot = g_slots[static_cast<std::size_t>(token)];
    std::int64_t record = slot.load();
    while (record != 0 &&
           !slot.compare_exchange_weak(record, (record & ((std::int64_t{1} << 32) - 1)) |
                                                   (static_cast<std::int64_t>(guardianSocket + 1) << 32))) {
    }
}

void dropVppLine(int fd, VppLineKind kind) noexcept {
    switch (kind) {
    case VppLineKind::Rts: {
        int bits = TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &bits);
        break;
    }
    case VppLineKind::Dtr: {
        int bits = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIC, &bits);
        break;
    }
    case VppLineKind::SideChannel:
        ::send(fd, "0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
    }
}

void dropAllVppLines() noexcept {
    for (auto& slot : g_slots) {
        const std::int64_t record = slot.load();
        if (record != 0) {
            dropOne(record);
        }
    }
}

} // namespace palisade::serial
