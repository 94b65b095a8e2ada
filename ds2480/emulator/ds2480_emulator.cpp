#include "ds2480/emulator/ds2480_emulator.h"

#include "serial/emulator/pseudo_terminal.h"
#include "serial/posix_serial_port.h"
#include "serial/side_channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace palisade::ds2480 {

namespace {

[[noreturn]] void failWith(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

Ds2480Emulator::Ds2480Emulator(sim::SimBench& bench, Ds2480EmulatorOptions options)
    : m_bench(bench), m_options(std::move(options)), m_chip(bench) {
    m_chip.setSupplyPresent(m_options.supplyPresent);
    m_chip.setShorted(m_options.shorted);
    m_chip.masterReset(m_bench.clock().now());
}

Ds2480Emulator::~Ds2480Emulator() {
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    closeFd(m_client);
    closeLine();
    closeFd(m_listen);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    if (!m_controlPath.empty()) {
        ::unlink(m_controlPath.c_str());
    }
    if (!m_ownFolder.empty()) {
        ::rmdir(m_ownFolder.c_str());
    }
}

void Ds2480Emulator::start() {
    // The terminal outlives the tool's closing it, as the chip keeps its power.
    const auto terminal = serial::openLinePseudoTerminal();
    m_master = terminal.master;
    m_slaveHold = terminal.slaveHold;
    m_portPath = terminal.path;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        failWith("cannot make a pipe");
    }
    if (m_options.controlPath.empty()) {
        m_ownFolder = serial::makeEmulatorFolder("palisade-ds2480");
        m_controlPath = m_ownFolder + "/control";
    } else {
        m_controlPath = m_options.controlPath;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_controlPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("control socket path too long: " + m_controlPath);
    }
    std::memcpy(address.sun_path, m_controlPath.c_str(), m_controlPath.size() + 1);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string path = m_controlPath;
        m_controlPath.clear(); // not ours to remove
        failWith("cannot make the control socket " + path);
    }
    if (::listen(m_listen, 4) != 0) {
        failWith("cannot listen on " + m_controlPath);
    }
}

void Ds2480Emulator::runInThread() {
    m_thread = std::thread([this] { run(); });
}

void Ds2480Emulator::stop() noexcept {
    m_stopping.store(true);
    if (m_wake[1] >= 0) {
        const char byte = 's';
        [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    }
}

void Ds2480Emulator::unplug() {
    const int target = m_unplugRequests.fetch_add(1) + 1;
    const char byte = 'u';
    [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        for (int i = 0; i < 1000 && m_unplugsDone.load() < target; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void Ds2480Emulator::setSupplyPresent(bool present) {
    std::lock_guard lock(m_mutex);
    m_chip.setSupplyPresent(present);
}

void Ds2480Emulator::setShorted(bool shorted) {
    std::lock_guard lock(m_mutex);
    m_chip.setShorted(shorted);
}

void Ds2480Emulator::setIgnoreBaudChange(bool ignore) {
    std::lock_guard lock(m_mutex);
    m_chip.setIgnoreBaudChange(ignore);
}

void Ds2480Emulator::setOnPulse(std::function<void()> onPulse) {
    std::lock_guard lock(m_mutex);
    m_onPulse = std::move(onPulse);
}

bool Ds2480Emulator::pulseOn() const {
    std::lock_guard lock(m_mutex);
    return m_chip.pulseOn();
}

ChipCounts Ds2480Emulator::counts() const {
    std::lock_guard lock(m_mutex);
    return m_chip.counts();
}

double Ds2480Emulator::lastPulseEnd() const {
    std::lock_guard lock(m_mutex);
    return m_lastPulseEnd;
}

void Ds2480Emulator::say(const std::string& text) const {
    if (m_options.log) {
        m_options.log(text);
    }
}

void Ds2480Emulator::closeLine() {
    closeFd(m_master);
    closeFd(m_slaveHold);
}

void Ds2480Emulator::pullOut() {
    closeLine();
    // The adapter lives on the port's power: pulled out, it forgets everything, a pulse with it.
    std::lock_guard lock(m_mutex);
    if (m_chip.pulseOn()) {
        m_lastPulseEnd = m_bench.clock().now();
    }
    m_chip.masterReset(m_bench.clock().now());
}

int Ds2480Emulator::hostBaud() const {
    termios tio{};
    if (m_master < 0 || ::tcgetattr(m_master, &tio) != 0) {
        return 0;
    }
    return serial::baudOfSpeed(static_cast<unsigned>(::cfgetospeed(&tio)));
}

void Ds2480Emulator::run() {
    // A chip answers at once. On a busy machine an ordinary thread may wake milliseconds after
    // the tool's byte came, which the emulator would take for the time the byte arrived (a pulse
    // command seen late makes the pulse look short). Where the system allows it (as root), the
    // emulator's thread runs ahead of ordinary ones; it never spins, it only waits and answers.
    sched_param priority{};
    priority.sched_priority = 10;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    while (!m_stopping.load()) {
        if (m_unplugsDone.load() < m_unplugRequests.load()) {
            pullOut();
            say("unplugged: " + m_portPath + " is gone");
            m_unplugsDone.store(m_unplugRequests.load());
        }
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {m_wake[0], POLLIN, 0};
        fds[count++] = {m_listen, POLLIN, 0};
        const nfds_t lineIndex = count;
        if (m_master >= 0) {
            fds[count++] = {m_master, POLLIN, 0};
        }
        const nfds_t clientIndex = count;
        if (m_client >= 0) {
            fds[count++] = {m_client, POLLIN, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Read at once, before the tool can change the rate after what it sent.
        const int baudAtWake = hostBaud();
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (m_master >= 0 && lineIndex < count && fds[lineIndex].revents != 0) {
            serveLine(baudAtWake);
        }
        if (clientIndex < count && fds[clientIndex].revents != 0) {
            serveControl();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                closeFd(m_client);
                m_client = fd;
            }
        }
    }
    std::lock_guard lock(m_mutex);
    // The emulator going away is the power going away.
    m_chip.masterReset(m_bench.clock().now());
}

void Ds2480Emulator::serveControl() {
    char commands[64];
    const ssize_t n = ::recv(m_client, commands, sizeof commands, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        closeFd(m_client);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char command = commands[i];
        switch (command) {
        case kSupplyOn:
        case kSupplyOff:
            setSupplyPresent(command == kSupplyOn);
            say(command == kSupplyOn ? "programming supply: on" : "programming supply: off");
            break;
        case serial::side_channel::kShortOn:
        case serial::side_channel::kShortOff:
            setShorted(command == serial::side_channel::kShortOn);
            say(command == serial::side_channel::kShortOn ? "bus: shorted" : "bus: released");
            break;
        case kUnplug:
            m_unplugRequests.fetch_add(1);
            pullOut();
            m_unplugsDone.store(m_unplugRequests.load());
            say("unplugged: " + m_portPath + " is gone");
            break;
        default:
            continue;
        }
        ::send(m_client, &command, 1, MSG_NOSIGNAL);
    }
}

void Ds2480Emulator::setSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    if (silent && !m_silent.load()) {
        // Without power the chip holds no pulse and forgets its set-up, as after a master reset.
        m_chip.masterReset(m_bench.clock().now());
    }
    m_silent.store(silent);
}

void Ds2480Emulator::serveLine(int baudAtWake) {
    std::uint8_t in[512];
    const ssize_t n = ::read(m_master, in, sizeof in);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // The tool closed the terminal; this side holds it, so only a failure gets here.
        closeLine();
        return;
    }
    const double now = m_bench.clock().now();
    const int baudNow = hostBaud();
    // A rate change between the bytes and this read would otherwise pass them off at the new rate.
    const int baud = baudAtWake > 0 && baudAtWake < baudNow ? baudAtWake : baudNow;
    if (m_silent.load() || baud == 0) {
        return;
    }
    std::vector<ChipAnswer> answers;
    std::vector<std::string> said;
    std::function<void()> onPulse;
    {
        std::lock_guard lock(m_mutex);
        const double byteTime = 10.0 / baud;
        for (ssize_t i = 0; i < n; ++i) {
            // The byte is all in one byte time after it could start: after the last one, or now.
            m_lineFree = std::max(m_lineFree, now) + byteTime;
            const bool pulseBefore = m_chip.pulseOn();
            const auto resetsBefore = m_chip.counts().masterResets;
            const int chipBaudBefore = m_chip.baud();
            m_chip.receive(in[i], baud, m_lineFree, answers);
            if (m_chip.counts().masterResets != resetsBefore) {
                said.emplace_back("master reset");
            }
            if (m_chip.baud() != chipBaudBefore) {
                said.push_back("baud rate: " + std::to_string(m_chip.baud()));
            }
            if (!pulseBefore && m_chip.pulseOn()) {
                said.emplace_back("pulse on");
                onPulse = m_onPulse;
            }
            if (pulseBefore && !m_chip.pulseOn()) {
                m_lastPulseEnd = now;
                char text[64];
                std::snprintf(text, sizeof text, "pulse off after %.4f s",
                              m_chip.counts().pulseWidths.empty() ? 0.0 : m_chip.counts().pulseWidths.back());
                said.emplace_back(text);
            }
        }
    }
    for (const auto& line : said) {
        say(line);
    }
    if (onPulse) {
        onPulse();
    }
    if (answers.empty()) {
        return;
    }
    // The answers reach the tool once they would have come over the wire.
    const double due = answers.back().at;
    for (double t = m_bench.clock().now(); t < due; t = m_bench.clock().now()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(due - t));
    }
    const int listening = hostBaud();
    std::vector<std::uint8_t> out;
    for (const auto& answer : answers) {
        // A byte sent at another rate than the port listens at does not arrive as a byte.
        if (answer.baud == listening) {
            out.push_back(answer.byte);
        }
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t written = ::write(m_master, out.data() + done, out.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            closeLine();
            return;
        }
    }
}

} // namespace palisade::ds2480
