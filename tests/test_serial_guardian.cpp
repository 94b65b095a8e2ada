#include "serial/pulse_guardian.h"
#include "test_serial_line_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace palisade::serial {
namespace {

using testing_support::SerialLine;

constexpr double kPulse = 0.07;
// How late the voltage may come off after a pulse's width, or after the tool's end when no pulse
// was on: the guardian wakes, ends the pulse and the far end sees it within this.
constexpr double kSlack = 0.03;

double now() {
    return SteadyClock().now();
}

// When the child was found gone: no guardian can act before the kernel has finished a killed
// tool, which a busy machine may delay.
double reap(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return now();
}

// The moment a guardian ends a pulse is checked against two bounds: never before the pulse's full
// width (or, with no pulse, before the tool went), and within kSlack of the first moment it could
// have (the full width, or the tool's end where that came later).
void expectWithin(double at, double earliest, double latest) {
    EXPECT_GE(at, earliest) << "early by " << (earliest - at) * 1000.0 << " ms";
    EXPECT_LT(at, latest + kSlack) << "late by " << (at - latest) * 1000.0 << " ms";
}

// Moments a tool process stamps (its switch answered, it started to close), for the bounds: a
// pipe the child writes them to and the test reads once the child is gone.
class ToolStamps {
public:
    ToolStamps() { EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0); }
    ~ToolStamps() {
        for (const int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ToolStamps(const ToolStamps&) = delete;
    ToolStamps& operator=(const ToolStamps&) = delete;

    // In the child.
    void stamp() {
        const double at = now();
        if (::write(m_fds[1], &at, sizeof at) != static_cast<ssize_t>(sizeof at)) {
            ::_exit(5);
        }
    }
    // In the test, once the child has been reaped: what it stamped before it went.
    std::vector<double> read() {
        ::close(m_fds[1]);
        m_fds[1] = -1;
        std::vector<double> stamps;
        double at = 0.0;
        while (::read(m_fds[0], &at, sizeof at) == static_cast<ssize_t>(sizeof at)) {
            stamps.push_back(at);
        }
        return stamps;
    }

private:
    int m_fds[2] = {-1, -1};
};

// The latest a guardian may end a pulse of a tool that was killed: its full width from the moment
// the switch answered, when the tool got so far (`stamps` holds that moment), or else from the
// tool's end; and never before the tool has gone.
double latestEnd(const std::vector<double>& stamps, double gone) {
    return stamps.empty() ? gone + kPulse : std::max(stamps[0] + kPulse, gone);
}

// ---- The guardian on its own, with an end action that reports instead of switching ----

// What the guardian did and when, by its own clock, so that a test process that is slow to read
// it does not make the guardian look late.
struct EndReport {
    char what; // 'E' the pulse ended, 'N' no pulse to end
    double at;
};

// Writes the report, in the guardian, to the descriptor it was given.
void reportEnd(int fd, bool pulseOn) noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    EndReport report{};
    report.what = pulseOn ? 'E' : 'N';
    report.at = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    if (::write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) {
        ::_exit(9);
    }
}

// A tool process (a child of the test) starts a guardian over one end of a socket pair, tells it
// something, and leaves one way or another; the test reads from the other end what the guardian
// did as the tool left, and when.
TEST(PulseGuardian, LetsAPulseTheToolLeftOnRunItsHoldAndEndsItHoweverTheToolGoes) {
    enum class Leaves { Killed, Abandons, Stops };
    enum class From { Tell, Kill };
    struct Case {
        const char* what;
        std::function<bool(PulseGuardian&)> tell;
        Leaves leaves;
        char expected; // 'E' the pulse ended, 'N' no pulse to end, 0 nothing at all
        From from;     // where the hold counts from
    };
    const std::vector<Case> cases = {
        {"nothing on, killed", [](PulseGuardian&) { return true; }, Leaves::Killed, 'N', From::Kill},
        {"pulse started, killed in the middle", [](PulseGuardian& g) { return g.pulseStarting(); },
         Leaves::Killed, 'E', From::Tell},
        {"switched on and answered, killed", [](PulseGuardian& g) { return g.switchingOn() && g.pulseOn(); },
         Leaves::Killed, 'E', From::Tell},
        // The switch had not answered: the voltage may have come on just before the tool's end.
        {"killed while switching on", [](PulseGuardian& g) { return g.switchingOn(); }, Leaves::Killed, 'E',
         From::Kill},
        {"pulse over, killed", [](PulseGuardian& g) { return g.pulseStarting() && g.pulseEnded(); },
         Leaves::Killed, 'N', From::Kill},
        {"pulse on, abandoned by the tool", [](PulseGuardian& g) { return g.pulseStarting(); },
         Leaves::Abandons, 'E', From::Tell},
        {"pulse on, closed in good order", [](PulseGuardian& g) { return g.pulseStarting(); }, Leaves::Stops,
         0, From::Tell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int line[2];
        int report[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t tool = ::fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            ::close(line[0]);
            ::close(report[0]);
            PulseGuardian guardian;
            std::string error;
            if (!guardian.start(line[1], &reportEnd, kPulse, error)) {
                ::_exit(3);
            }
            ::close(line[1]); // only the guardian holds the line now
            double told[2] = {now(), 0.0};
            const bool ok = c.tell(guardian);
            told[1] = now();
            if (!ok || ::write(report[1], told, sizeof told) != sizeof told) {
                ::_exit(4);
            }
            if (c.leaves == Leaves::Abandons) {
                guardian.abandon();
            } else if (c.leaves == Leaves::Stops) {
                guardian.stop();
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(line[1]);
        ::close(report[1]);
        double told[2] = {};
        ASSERT_EQ(::read(report[0], told, sizeof told), static_cast<ssize_t>(sizeof told));
        // Killed well inside the pulse, so that an end counted from the wrong moment shows.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const double killed = now();
        ::kill(tool, SIGKILL);
        const double gone = reap(tool);
        pollfd p{line[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the guardian neither ended nor let go";
        EndReport end{};
        const ssize_t n = ::recv(line[0], &end, sizeof end, MSG_WAITALL);
        ::close(line[0]);
        ::close(report[0]);
        if (c.expected == 0) {
            EXPECT_EQ(n, 0) << "the guardian touched the line: " << end.what;
            continue;
        }
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof end));
        EXPECT_EQ(end.what, c.expected);
        if (c.expected == 'N') {
            expectWithin(end.at, killed, gone);
        } else if (c.from == From::Kill) {
            expectWithin(end.at, killed + kPulse, gone + kPulse);
        } else {
            expectWithin(end.at, told[0] + kPulse, std::max(told[1] + kPulse, gone));
        }
    }
}

// ---- The serial adapter over the bus emulator's side channel ----

// Waits, finely, for the emulator to see the voltage come on: the tool is to be killed as early
// in its pulse as possible.
bool voltageCameOn(BusEmulator& emulator) {
    const double until = now() + 2.0;
    while (!emulator.vppOn()) {
        if (now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// A tool process opens the serial adapter, switches the voltage on and leaves in the middle of the
// pulse: killed outright, by a fatal signal it does not handle itself, or by closing the adapter.
// Each time the pulse at the emulator has its full width, and ends promptly after it.
TEST_F(SerialLine, TheGuardianGivesThePulseItsFullWidthHoweverTheToolLeavesInTheMiddleOfIt) {
    startLine({sim::DeviceConfig::factory()});
    struct Case {
        const char* way;
        int signal; // 0: the tool closes the adapter itself
    };
    for (const Case c : {Case{"SIGKILL", SIGKILL}, Case{"SIGTERM", SIGTERM}, Case{"SIGABRT", SIGABRT},
                         Case{"SIGSEGV", SIGSEGV}, Case{"close()", 0}}) {
        SCOPED_TRACE(c.way);
        const std::size_t before = emulator->counts().pulseWidths.size();
        const std::string argument = emulator->adapterArgument();
        ToolStamps stamps;
        const pid_t tool = ::fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            SerialAdapter adapter(parseSerialSettings(argument));
            if (adapter.open("") != DriverStatus::Ok ||
                adapter.setProgrammingVoltage(true) != DriverStatus::Ok) {
                ::_exit(3);
            }
            stamps.stamp();
            if (c.signal == 0) {
                stamps.stamp();
                adapter.close();
                ::_exit(0);
            }
            for (;;) {
                ::pause();
            }
        }
        const bool cameOn = voltageCameOn(*emulator);
        const double killed = now();
        if (c.signal != 0) {
            ::kill(tool, c.signal);
        }
        const double gone = reap(tool);
        const auto stamped = stamps.read();
        ASSERT_TRUE(cameOn) << "the tool never switched the voltage on";
        ASSERT_TRUE(eventually([&] { return !emulator->vppOn(); })) << "nobody ended the pulse";
        const auto counts = emulator->counts();
        ASSERT_EQ(counts.pulseWidths.size(), before + 1);
        const double width = counts.pulseWidths.back();
        const double off = counts.lastPulseEnd;
        std::printf("%s: pulse %.2f ms, voltage off %.1f ms after the signal\n", c.way, width * 1000.0,
                    (off - killed) * 1000.0);
        EXPECT_GE(width, kPulse);
        // Closed by the tool itself: from the switch's answer, or from the close if that came later.
        expectWithin(off, off - width + kPulse,
                     c.signal == 0 && stamped.size() == 2 ? std::max(stamped[0] + kPulse, stamped[1])
                                                          : latestEnd(stamped, gone));
    }
}

TEST_F(SerialLine, EachSwitchHasAGuardianWhileOpenWhichGoesQuietlyWhenTheAdapterCloses) {
    startLine({sim::DeviceConfig::factory()});
    connect(emulator->portPath() + ",vpp=none");
    EXPECT_EQ(adapter->guardianPid(), -1) << "nothing to switch, nothing to guard";
    adapter->close();

    connect();
    const pid_t guardian = adapter->guardianPid();
    ASSERT_GT(guardian, 0);
    ASSERT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    ASSERT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok);
    adapter->close();
    EXPECT_EQ(adapter->guardianPid(), -1);
    EXPECT_NE(::kill(guardian, 0), 0) << "the guardian has ended and been waited for";
    EXPECT_TRUE(eventually([&] { return !emulator->vppOn(); }));
    EXPECT_EQ(emulator->counts().pulses, 1u) << "the guardian switched nothing as it went";
}

TEST_F(SerialLine, AGuardianThatDiedIsNoticedBeforeThePulseWhichIsRefusedAndTheNextResetStartsAnother) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    const pid_t guardian = adapter->guardianPid();
    ASSERT_GT(guardian, 0);
    ::kill(guardian, SIGKILL);
    // Gone, but not yet waited for: the adapter finds that out itself.
    ASSERT_TRUE(eventually([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(guardian), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }));
    EXPECT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Refused);
    EXPECT_FALSE(emulator->vppOn());
    EXPECT_EQ(emulator->counts().pulses, 0u);
    const auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the guardian process has stopped"), std::string::npos) << notices[0];
    EXPECT_NE(adapter->lastError().find("will not program"), std::string::npos) << adapter->lastError();

    EXPECT_EQ(adapter->reset(), ResetResult::Presence);
    EXPECT_GT(adapter->guardianPid(), 0);
    EXPECT_NE(adapter->guardianPid(), guardian);
    EXPECT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    EXPECT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok);
}

// ---- RTS and DTR, on a pseudo-terminal given modem lines ----

// A pseudo-terminal has no modem lines. Here the tool's process gets a seccomp filter that stops
// its modem-line ioctls (and those of the guardian it forks, which inherits the filter) and hands
// them to the test, which answers them as a port with lines would and notes who switched which
// line when: the tool's own serial code and the guardian's child code run unchanged.
class ModemLines {
public:
    struct Change {
        pid_t pid;
        int line; // TIOCM_RTS or TIOCM_DTR
        bool on;
        double at;
    };

    // In the tool's process, before it opens the port: the filter, and its listener for the test.
    // -1 when the system has no such filters.
    static int install() {
        constexpr std::uint32_t kArgs = offsetof(seccomp_data, args);
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // The request's low half (little-endian): the ioctl numbers fit in it.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + sizeof(std::uint64_t)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCMBIS, 4, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCMBIC, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCMSET, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCMGET, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            return -1;
        }
        return static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    }

    explicit ModemLines(int listener) : m_listener(listener), m_thread([this] { serve(); }) {}
    ~ModemLines() {
        m_quit = true;
        m_thread.join();
        ::close(m_listener);
    }

    static constexpr std::size_t kNotSeen = SIZE_MAX;

    // The index of the first change from `from` on where `line` went `on`, or kNotSeen.
    std::size_t waitFor(int line, bool on, std::size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::size_t found = kNotSeen;
        m_changed.wait_for(lock, std::chrono::seconds(2), [&] {
            for (std::size_t i = from; i < m_changes.size(); ++i) {
                if (m_changes[i].line == line && m_changes[i].on == on) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<Change> changes() {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }

private:
#if defined(__x86_64__)
    static constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    static constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

    void serve() {
        // The changes are stamped as they come: on a busy machine an ordinary thread could take
        // them milliseconds late. Where the system allows it, this one runs ahead of the others.
        sched_param priority{};
        priority.sched_priority = 10;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
        while (!m_quit) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                if ((p.revents & POLLHUP) != 0) {
                    return; // every process under the filter is gone
                }
                continue;
            }
            seccomp_notif request{};
            if (::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                continue;
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            const auto call = static_cast<unsigned>(request.data.args[1]);
            int bits = 0;
            iovec local{&bits, sizeof bits};
            iovec remote{reinterpret_cast<void*>(request.data.args[2]), sizeof bits};
            {
                std::lock_guard lock(m_mutex);
                if (call == TIOCMGET) {
                    bits = m_lines;
                    ::process_vm_writev(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0);
                } else if (::process_vm_readv(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0) ==
                           sizeof bits) {
                    const int before = m_lines;
                    m_lines = call == TIOCMBIS ? m_lines | bits : call == TIOCMBIC ? m_lines & ~bits : bits;
                    const double at = now();
                    for (const int line : {TIOCM_RTS, TIOCM_DTR}) {
                        if (((before ^ m_lines) & line) != 0) {
                            m_changes.push_back(
                                {static_cast<pid_t>(request.pid), line, (m_lines & line) != 0, at});
                        }
                    }
                } else {
                    response.error = -EFAULT;
                }
            }
            // Answered first: the line is switched once the ioctl has returned.
            ::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            m_changed.notify_all();
        }
    }

    int m_listener;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // As the kernel leaves them when a port opens.
    int m_lines = TIOCM_RTS | TIOCM_DTR;
    std::vector<Change> m_changes;
    std::thread m_thread;
};

// One byte with room for one descriptor beside it, for handing the filter's listener over.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

void sendDescriptor(int socket, int fd) {
    DescriptorMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ::sendmsg(socket, &m.message, 0);
}

// -1 when the other end closed without sending one.
int receiveDescriptor(int socket) {
    DescriptorMessage m;
    if (::recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC) <= 0) {
        return -1;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

TEST_F(SerialLine, TheGuardianClearsRtsOrDtrAfterTheFullPulseWhenTheToolIsKilled) {
    startLine({sim::DeviceConfig::factory()});
    struct Case {
        const char* vpp;
        int line;
    };
    for (const Case c : {Case{"rts", TIOCM_RTS}, Case{"dtr", TIOCM_DTR}}) {
        SCOPED_TRACE(c.vpp);
        int channel[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        const std::string argument = emulator->portPath() + ",vpp=" + c.vpp;
        ToolStamps stamps;
        const pid_t tool = ::fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            ::close(channel[0]);
            const int listener = ModemLines::install();
            if (listener < 0) {
                ::_exit(4);
            }
            sendDescriptor(channel[1], listener);
            ::close(listener);
            SerialAdapter adapter(parseSerialSettings(argument));
            if (adapter.open("") != DriverStatus::Ok ||
                adapter.setProgrammingVoltage(true) != DriverStatus::Ok) {
                ::_exit(3);
            }
            stamps.stamp();
            for (;;) {
                ::pause();
            }
        }
        ::close(channel[1]);
        const int listener = receiveDescriptor(channel[0]);
        ::close(channel[0]);
        if (listener < 0) {
            int status = 0;
            ::waitpid(tool, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
            GTEST_SKIP() << "this system has no seccomp filters to give a pseudo-terminal modem lines";
        }
        ModemLines lines(listener);
        // Off when the port opened, then on for the pulse.
        const std::size_t off = lines.waitFor(c.line, false);
        const std::size_t on = off == ModemLines::kNotSeen ? off : lines.waitFor(c.line, true, off);
        const double killed = now();
        ::kill(tool, SIGKILL);
        const double gone = reap(tool);
        ASSERT_NE(on, ModemLines::kNotSeen) << "the tool never switched the line on";
        const std::size_t end = lines.waitFor(c.line, false, on);
        ASSERT_NE(end, ModemLines::kNotSeen) << "nobody switched the line off";
        const auto changes = lines.changes();
        const double width = changes[end].at - changes[on].at;
        std::printf("%s: pulse %.2f ms, line off %.1f ms after SIGKILL\n", c.vpp, width * 1000.0,
                    (changes[end].at - killed) * 1000.0);
        EXPECT_EQ(changes[on].pid, tool);
        EXPECT_NE(changes[end].pid, tool) << "the guardian, not the tool, switched it off";
        EXPECT_GE(width, kPulse);
        expectWithin(changes[end].at, changes[on].at + kPulse, latestEnd(stamps.read(), gone));
        EXPECT_EQ(changes.size(), end + 1) << "nothing switched after the guardian ended the pulse";
    }
}

} // namespace
} // namespace palisade::serial
