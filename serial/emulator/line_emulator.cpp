/*
 * Gives each pseudo-terminal emulator its descriptors and serving loop. start() opens the
 * terminal, the wake pipe and the listening control socket, and must come before run(). run()
 * polls all of these plus the control client, passes what it found to the derived serve(), and
 * calls afterServing() once stopping is seen. stop() and unplug() only set atomics and write one
 * byte to the wake pipe, so they work from other threads, and stop() also works from a signal
 * handler. unplug() then waits on a condition variable until the serving thread's unplugNow() has
 * closed the terminal. serveUntilSignalled() ties all this to process signals and an optional
 * second thread.
 */
#include "serial/emulator/line_emulator.h"

#include "serial/emulator/pseudo_terminal.h"
#include "serial/posix_serial_port.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace palisade::serial {

namespace {

// Appends the text of the current errno, so it must be called straight after the call that failed.
[[noreturn]] void failWith(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Resetting the descriptor to -1 makes a second close do nothing.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

LineEmulator::LineEmulator(sim::SimBench& bench, std::string controlPath, std::string folderPrefix,
                           std::string socketName, Log log)
    : m_bench(bench), m_log(std::move(log)), m_controlOption(std::move(controlPath)),
      m_folderPrefix(std::move(folderPrefix)), m_socketName(std::move(socketName)) {}

// The socket file is unlinked only if bind succeeded, and the folder is removed only if this
// emulator made it.
LineEmulator::~LineEmulator() {
    endThread();
    closeClient();
    closeLine();
    closeFd(m_listen);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    if (m_bound) {
        ::unlink(m_controlPath.c_str());
    }
    if (!m_ownFolder.empty()) {
        ::rmdir(m_ownFolder.c_str());
    }
}

void LineEmulator::endThread() {
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LineEmulator::start() {
    // The terminal outlives the tool's closing it, as an adapter keeps its power.
    const auto terminal = openLinePseudoTerminal();
    m_master = terminal.master;
    m_slaveHold = terminal.slaveHold;
    m_portPath = terminal.path;

    // A non-blocking read end lets run() drain every wake byte without blocking. A non-blocking
    // write end keeps wake() from blocking, even inside a signal handler, when the pipe is full.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        failWith("cannot make a pipe");
    }

    if (m_controlOption.empty()) {
        m_ownFolder = makeEmulatorFolder(m_folderPrefix);
        m_controlPath = m_ownFolder + "/" + m_socketName;
    } else {
        m_controlPath = m_controlOption;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path as long as the field is
    // refused.
    if (m_controlPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("control socket path too long: " + m_controlPath);
    }
    std::memcpy(address.sun_path, m_controlPath.c_str(), m_controlPath.size() + 1);
    struct stat info {};
    // Only a caller's path can already exist. Example: an existing socket that nobody accepts on
    // fails the connect, so it is taken as stale and unlinked.
    if (m_ownFolder.empty() && ::lstat(m_controlPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            throw std::runtime_error(m_controlPath + " exists and is not a socket");
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            throw std::runtime_error(m_controlPath + " is in use by another bus emulator");
        }
        // Left behind by an emulator that was killed.
        ::unlink(m_controlPath.c_str());
    }
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failWith("cannot make the control socket " + m_controlPath);
    }
    // Set only once bind has succeeded, so the destructor never unlinks a file this emulator did
    // not create.
    m_bound = true;
    // Up to four connections can wait here; each one accepted replaces the client before it.
    if (::listen(m_listen, 4) != 0) {
        failWith("cannot listen on " + m_controlPath);
    }
}

void LineEmulator::runInThread() {
    m_thread = std::thread([this] { run(); });
}

void LineEmulator::wake(char why) noexcept {
    if (m_wake[1] >= 0) {
        // The result is ignored: if the pipe is full, it already holds a wake byte.
        [[maybe_unused]] const auto n = ::write(m_wake[1], &why, 1);
    }
}

void LineEmulator::stop() noexcept {
    // The flag is set before the byte is written, so the woken loop sees it when it checks.
    m_stopping.store(true);
    wake('s');
}

void LineEmulator::unplug() {
    std::unique_lock lock(m_unplugMutex);
    // Counting from the value before the request means the wait ends only on an unplug that
    // happened after this call.
    const std::uint64_t before = m_unplugs;
    m_unplug.store(true);
    wake('u');
    // On the serving thread itself, or with no thread, only the flag is set, and the next turn of
    // run() acts on it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        // Bounded, so that an emulator thread that has ended cannot hang the caller.
        m_unplugged.wait_for(lock, std::chrono::seconds(5), [&] { return m_unplugs != before; });
    }
}

void LineEmulator::unplugNow() {
    // Also what an unplug() still waiting asked for.
    m_unplug.store(false);
    pullOut();
    say("unplugged: " + m_portPath + " is gone");
    {
        std::lock_guard lock(m_unplugMutex);
        ++m_unplugs;
    }
    m_unplugged.notify_all();
}

void LineEmulator::say(const std::string& text) const {
    if (m_log) {
        m_log(text);
    }
}

void LineEmulator::run() {
    // An adapter answers at once, and the emulator stamps what comes (a pulse command, the
    // voltage's changes) as it takes it. On a busy machine an ordinary thread may wake
    // milliseconds after the tool's byte came, which would measure a pulse that was not there.
    // Where the system allows it (as root), the emulator's thread runs ahead of ordinary ones; it
    // never spins, it only waits and answers.
    sched_param priority{};
    priority.sched_priority = 10;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    // Each turn acts on a pending unplug first, then builds the poll set afresh, because the line
    // and client descriptors come and go.
    while (!m_stopping.load()) {
        if (m_unplug.load()) {
            unplugNow();
        }
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {m_wake[0], POLLIN, 0};
        fds[count++] = {m_listen, POLLIN, 0};
        // With the line closed and a client connected, lineIndex and clientIndex are both 2. The
        // m_master check keeps the client's events from being taken as the line's.
        const nfds_t lineIndex = count;
        if (m_master >= 0) {
            fds[count++] = {m_master, POLLIN, 0};
        }
        const nfds_t clientIndex = count;
        if (m_client >= 0) {
            fds[count++] = {m_client, POLLIN, 0};
        }
        // An unbounded wait: only the wake pipe or a descriptor ends it. EINTR is retried, and any
        // other error leaves the loop for afterServing().
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[16];
            // Draining until empty keeps an old wake byte from making the next poll return at
            // once.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        Ready ready;
        ready.line = m_master >= 0 && lineIndex < count && fds[lineIndex].revents != 0;
        // Any revents counts, including POLLHUP, so a hangup reaches serveControl(), whose
        // zero-byte read drops the client.
        ready.control = clientIndex < count && fds[clientIndex].revents != 0;
        ready.newClient = (fds[1].revents & POLLIN) != 0;
        serve(ready);
    }
    afterServing();
}

void LineEmulator::closeLine() {
    closeFd(m_master);
    closeFd(m_slaveHold);
}

bool LineEmulator::acceptClient() {
    // Non-blocking: if the waiting connection has gone, accept fails and the current client is
    // kept.
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // One client at a time: a new connection means the old one is gone.
    dropClient();
    m_client = fd;
    return true;
}

bool LineEmulator::closeClient() {
    if (m_client < 0) {
        return false;
    }
    closeFd(m_client);
    return true;
}

void LineEmulator::serveControl() {
    char commands[64];
    const ssize_t n = ::recv(m_client, commands, sizeof commands, 0);
    // EAGAIN or EINTR means nothing to read yet, and the client is kept. A zero read (hung up) or
    // any other error drops it.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        dropClient();
        return;
    }
    // Bytes are applied in the order received, and each one applied is echoed separately, so two
    // commands in one read get two answers.
    for (ssize_t i = 0; i < n; ++i) {
        const char command = commands[i];
        // The answer comes after the change has happened, so the tool times what follows from then.
        if (applyControl(command)) {
            ::send(m_client, &command, 1, MSG_NOSIGNAL);
        }
    }
}

std::size_t LineEmulator::readLine(std::uint8_t* into, std::size_t size) {
    const ssize_t n = ::read(m_master, into, size);
    if (n > 0) {
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    // Nothing more can come from a terminal whose far end is gone; this side holds it open, so
    // only a failure gets here.
    closeLine();
    return 0;
}

void LineEmulator::writeLine(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_master, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            closeLine();
            return;
        }
    }
}

int LineEmulator::lineBaud() const {
    termios tio{};
    if (m_master < 0 || ::tcgetattr(m_master, &tio) != 0) {
        return 0;
    }
    // The tool's rate is the output speed seen on the master, turned into a number by baudOfSpeed.
    return baudOfSpeed(static_cast<unsigned>(::cfgetospeed(&tio)));
}

namespace {

// An atomic pointer lets the signal handler reach the emulator being served; it is null outside
// serveUntilSignalled().
std::atomic<LineEmulator*> g_served{nullptr};

extern "C" void onServedStopSignal(int) {
    if (auto* emulator = g_served.load()) {
        emulator->stop();
    }
}

} // namespace

int serveUntilSignalled(LineEmulator& emulator, const std::function<ServingBanner()>& banner,
                        const std::function<void(int stop)>& alongside) {
    try {
        // If start() fails, the function returns 1 before any handler is installed.
        emulator.start();
    } catch (const std::exception& e) {
        std::cerr << "palisade-bus-emulator: " << e.what() << '\n';
        return 1;
    }
    g_served.store(&emulator);
    // The handlers are installed only after g_served is set, so any signal they catch finds the
    // emulator.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(sig, onServedStopSignal);
    }
    // The banner is built after start(), so the port path and control path it prints are known.
    const ServingBanner text = banner();
    std::cout << text.about << "Start the tool with:\n"
              << "PALISADE_ADAPTER=" << text.adapter << '\n'
              << (text.noDevice ? "(no device on the bus)\n" : "") << text.commands << "Ctrl-C ends it."
              << std::endl;
    int stopAlongside[2] = {-1, -1};
    std::thread beside;
    if (alongside) {
        // On failure the function returns without serving; the emulator has started but never run.
        if (::pipe2(stopAlongside, O_CLOEXEC) != 0) {
            g_served.store(nullptr);
            std::cerr << "palisade-bus-emulator: cannot make a pipe\n";
            return 1;
        }
        // The alongside thread gets the read end, which becomes readable once serving ends.
        beside = std::thread(alongside, stopAlongside[0]);
    }
    emulator.run();
    if (beside.joinable()) {
        // After run() returns, one byte makes the read end readable; the thread is joined before
        // both ends are closed.
        [[maybe_unused]] const auto written = ::write(stopAlongside[1], "s", 1);
        beside.join();
        ::close(stopAlongside[0]);
        ::close(stopAlongside[1]);
    }
    // Cleared before returning, so a later signal no longer reaches an emulator that may be gone.
    g_served.store(nullptr);
    std::cout << "Bus emulator stopped." << std::endl;
    return 0;
}

} // namespace palisade::serial
