#include "serial/vpp_safety.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace palisade::serial {
namespace {

// A child process registers one end of a socket pair as the emulator's control socket, switches
// the voltage on ("1") and then leaves the program one way or another; the other end records
// what reached the "emulator": "10" when the voltage was taken off on the way out.
struct Outcome {
    std::string received;
    int status = 0;
};

Outcome runChild(const std::function<void(int fd)>& setUp, const std::function<void(int fd)>& leave,
                 int guardianSocket = -1) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        const int fd = pair[1];
        if (setUp) {
            setUp(fd);
        }
        const int token = registerVppLine(fd, VppLineKind::SideChannel);
        if (token < 0) {
            ::_exit(90);
        }
        guardVppLine(token, guardianSocket);
        ::send(fd, "1", 1, MSG_NOSIGNAL);
        leave(fd);
        ::_exit(91);
    }
    ::close(pair[1]);
    Outcome outcome;
    EXPECT_EQ(::waitpid(child, &outcome.status, 0), child);
    char buffer[16];
    ssize_t n = 0;
    while ((n = ::recv(pair[0], buffer, sizeof buffer, 0)) > 0) {
        outcome.received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pair[0]);
    return outcome;
}

bool killedBy(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST(VppSafety, FatalSignalsAndExitTakeTheVoltageOffThenEndTheProcessAsBefore) {
    struct Case {
        const char* way;
        std::function<void(int)> leave;
        int signal; // 0: an ordinary exit with status 3
    };
    const std::vector<Case> cases = {
        {"abort", [](int) { std::abort(); }, SIGABRT},
        {"SIGTERM", [](int) { ::raise(SIGTERM); }, SIGTERM},
        {"SIGINT (Ctrl-C)", [](int) { ::raise(SIGINT); }, SIGINT},
        {"SIGHUP (terminal closed)", [](int) { ::raise(SIGHUP); }, SIGHUP},
        {"SIGPIPE", [](int) { ::raise(SIGPIPE); }, SIGPIPE},
        {"exit() without destructors", [](int) { std::exit(3); }, 0},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runChild({}, c.leave);
        EXPECT_EQ(outcome.received, "10") << c.way;
        if (c.signal != 0) {
            EXPECT_TRUE(killedBy(outcome.status, c.signal)) << c.way << " status " << outcome.status;
        } else {
            EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 3) << c.way;
        }
    }
}

TEST(VppSafety, AFaultStillEndsTheProcessAfterTheVoltageIsOff) {
    const Outcome outcome = runChild({}, [](int) { ::raise(SIGSEGV); });
    // Under a sanitizer its own handler reports the fault and ends the process its own way, with
    // an abort that takes the (already removed) voltage off once more.
    EXPECT_EQ(outcome.received.substr(0, 2), "10");
    EXPECT_EQ(outcome.received.find_first_not_of('0', 1), std::string::npos) << outcome.received;
    EXPECT_TRUE(killedBy(outcome.status, SIGSEGV) || WIFSIGNALED(outcome.status) ||
                (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) != 0))
        << outcome.status;
}

int g_notify = -1;

TEST(VppSafety, AHandlerThatWasThereBeforeStillRuns) {
    const Outcome outcome = runChild(
        [](int fd) {
            g_notify = fd;
            std::signal(SIGUSR1, [](int) {
                ::send(g_notify, "u", 1, MSG_NOSIGNAL);
                ::_exit(7);
            });
        },
        [](int) { ::raise(SIGUSR1); });
    EXPECT_EQ(outcome.received, "10u");
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 7) << outcome.status;
}

// The command line stops on Ctrl-C, kill or a closed terminal only once the pulse in hand has run
// its full width; taking the voltage off at the signal would cut that pulse short.
TEST(VppSafety, AStopRequestTheProgramHandlesItselfLeavesThePulseInHandToIt) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const Outcome outcome = runChild(
            [sig](int fd) {
                g_notify = fd;
                std::signal(sig, [](int) { ::send(g_notify, "s", 1, MSG_NOSIGNAL); });
            },
            [sig](int fd) {
                ::raise(sig);
                ::send(fd, "0", 1, MSG_NOSIGNAL); // the program's own switch-off, after the pulse
                ::_exit(6);
            });
        EXPECT_EQ(outcome.received, "1s0") << strsignal(sig);
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 6) << outcome.status;
    }
}

// A pulse guardian lets the pulse in hand run its full width: the handler leaves the line to it
// and only tells it that the tool is going. A guardian that cannot be told (it is gone) leaves
// the line to the handler again.
TEST(VppSafety, AGuardedLineIsLeftToItsGuardianUnlessTheGuardianIsGone) {
    for (const bool guardianThere : {true, false}) {
        int guardian[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, guardian), 0);
        if (!guardianThere) {
            ::close(guardian[0]);
        }
        const Outcome outcome = runChild(
            {}, [](int) { ::raise(SIGTERM); }, guardian[1]);
        ::close(guardian[1]);
        EXPECT_TRUE(killedBy(outcome.status, SIGTERM)) << outcome.status;
        if (!guardianThere) {
            EXPECT_EQ(outcome.received, "10");
            continue;
        }
        EXPECT_EQ(outcome.received, "1") << "the handler cut the guarded pulse short";
        char told[64];
        EXPECT_GT(::recv(guardian[0], told, sizeof told, MSG_DONTWAIT), 0) << "the guardian was not told";
        ::close(guardian[0]);
    }
}

TEST(VppSafety, IgnoredSignalsAndUnregisteredSwitchesAreLeftAlone) {
    // Started under nohup: the hang-up does not end the program, so the voltage stays as it is.
    Outcome outcome = runChild([](int) { std::signal(SIGHUP, SIG_IGN); },
                               [](int) {
                                   ::raise(SIGHUP);
                                   ::_exit(5);
                               });
    EXPECT_EQ(outcome.received, "1");
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 5);

    // A switch that was closed normally has nothing left to take off.
    outcome = runChild({}, [](int fd) {
        for (int token = 0; token < 16; ++token) {
            unregisterVppLine(token);
        }
        (void)fd;
        std::exit(0);
    });
    EXPECT_EQ(outcome.received, "1");
}

} // namespace
} // namespace palisade::serial
