#include "serial/emulator/bus_emulator.h"

#include "device/crc8.h"
#include "serial/emulator/pseudo_terminal.h"
#include "serial/posix_serial_port.h"
#include "serial/side_channel.h"
#include "sim/bench_file.h"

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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace palisade::serial {

namespace {

constexpr int kResetBaud = 9600;
constexpr int kSlotBaud = 115200;

[[noreturn]] void failWith(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

int hostBit(std::uint8_t slot) {
    return slot & 1;
}

// The echo of a slot whose line level was `line`: as sent, unless a chip held a released line low.
std::uint8_t slotEcho(std::uint8_t sent, int line, std::uint8_t zeroEcho) {
    return (hostBit(sent) == 1 && line == 0) ? static_cast<std::uint8_t>(sent & zeroEcho) : sent;
}

} // namespace

BusEmulator::BusEmulator(sim::SimBench& bench, EmulatorOptions options)
    : m_bench(bench), m_options(std::move(options)), m_shorted(m_options.shorted) {}

BusEmulator::~BusEmulator() {
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    dropClient();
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

void BusEmulator::start() {
    const auto terminal = openLinePseudoTerminal();
    m_master = terminal.master;
    m_slaveHold = terminal.slaveHold;
    m_portPath = terminal.path;

    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        failWith("cannot make a pipe");
    }

    if (m_options.controlPath.empty()) {
        m_ownFolder = makeEmulatorFolder("palisade-bus");
        m_controlPath = m_ownFolder + "/vpp";
    } else {
        m_controlPath = m_options.controlPath;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_controlPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("control socket path too long: " + m_controlPath);
    }
    std::memcpy(address.sun_path, m_controlPath.c_str(), m_controlPath.size() + 1);
    struct stat info {};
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
    // Only what this emulator made is removed when it ends.
    m_bound = true;
    if (::listen(m_listen, 4) != 0) {
        failWith("cannot listen on " + m_controlPath);
    }
}

std::string BusEmulator::adapterArgument() const {
    return m_portPath + ",vpp=sidechannel:" + m_controlPath;
}

void BusEmulator::runInThread() {
    m_thread = std::thread([this] { run(); });
}

void BusEmulator::stop() noexcept {
    m_stopping.store(true);
    if (m_wake[1] >= 0) {
        const char byte = 's';
        [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    }
}

void BusEmulator::unplug() {
    std::unique_lock lock(m_unplugMutex);
    const std::uint64_t before = m_unplugs;
    m_unplug.store(true);
    const char byte = 'u';
    [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        // Bounded, so that an emulator thread that has ended cannot hang the caller.
        m_unplugged.wait_for(lock, std::chrono::seconds(5), [&] { return m_unplugs != before; });
    }
}

EmulatorCounts BusEmulator::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void BusEmulator::say(const std::string& text) const {
    if (m_options.log) {
        m_options.log(text);
    }
}

void BusEmulator::run() {
    // The emulator stamps the voltage's changes as it takes them. On a busy machine an ordinary
    // thread may wake milliseconds after the tool's command came, which would measure a pulse
    // that was not there. Where the system allows it (as root), this thread runs ahead of
    // ordinary ones; it never spins, it only waits and answers.
    sched_param priority{};
    priority.sched_priority = 10;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    while (!m_stopping.load()) {
        if (m_unplug.exchange(false)) {
            closeLine();
            say("unplugged: " + m_portPath + " is gone");
            {
                std::lock_guard lock(m_unplugMutex);
                ++m_unplugs;
            }
            m_unplugged.notify_all();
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
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Control first: a tool never has both a slot and a switch command outstanding.
        if (clientIndex < count && fds[clientIndex].revents != 0) {
            serveControl();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            acceptClient();
        }
        if (m_master >= 0 && lineIndex < count && fds[lineIndex].revents != 0) {
            serveLine();
        }
    }
    // The emulator going away is the power going away: no voltage is left on.
    applyVpp(false);
}

void BusEmulator::closeLine() {
    closeFd(m_master);
    closeFd(m_slaveHold);
}

void BusEmulator::acceptClient() {
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    // One tool at a time: a new connection means the old tool is gone.
    dropClient();
    m_client = fd;
    say("control: a tool connected");
}

void BusEmulator::dropClient() {
    if (m_client >= 0) {
        closeFd(m_client);
        // A tool that was killed could not release its exclusive hold on the terminal, which
        // would keep the next one out while this emulator holds the terminal open.
        if (m_slaveHold >= 0) {
            ::ioctl(m_slaveHold, TIOCNXCL);
        }
        // A port that closes drops its modem lines; the side channel does the same.
        applyVpp(false);
        say("control: the tool disconnected");
    }
}

void BusEmulator::serveControl() {
    char commands[64];
    const ssize_t n = ::recv(m_client, commands, sizeof commands, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        dropClient();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char command = commands[i];
        switch (command) {
        case side_channel::kVppOn:
            applyVpp(true);
            break;
        case side_channel::kVppOff:
            applyVpp(false);
            break;
        case side_channel::kShortOn:
            m_shorted.store(true);
            say("line: shorted");
            break;
        case side_channel::kShortOff:
            m_shorted.store(false);
            say("line: released");
            break;
        default:
            say(std::string("control: unknown command byte ") + std::to_string(int(command)));
            continue;
        }
        // The answer comes after the change has happened, so the tool times its pulse from then.
        ::send(m_client, &command, 1, MSG_NOSIGNAL);
    }
}

void BusEmulator::applyVpp(bool on) {
    std::lock_guard lock(m_mutex);
    if (on == m_vppOn.load()) {
        return;
    }
    const double now = m_bench.clock().now();
    m_bench.setVpp(on);
    m_vppOn.store(on);
    if (on) {
        m_vppOnSince = now;
        say("vpp on");
        return;
    }
    ++m_counts.pulses;
    m_counts.pulseWidths.push_back(now - m_vppOnSince);
    m_counts.lastPulseEnd = now;
    char text[64];
    std::snprintf(text, sizeof text, "vpp off after %.4f s", now - m_vppOnSince);
    say(text);
}

void BusEmulator::serveLine() {
    std::vector<std::uint8_t> in(4096);
    ssize_t n = ::read(m_master, in.data(), in.size());
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // Nothing more can come from a terminal whose far end is gone.
        closeLine();
        return;
    }
    if (m_silent.load()) {
        return;
    }
    termios tio{};
    ::tcgetattr(m_master, &tio);
    const int baud = baudOfSpeed(static_cast<unsigned>(::cfgetospeed(&tio)));
    // The tool sends a run of bus bytes in one write, eight slots a byte, and a lone slot on its
    // own. The terminal may hand a long write over in pieces: a piece that ends inside a byte
    // waits a little for the rest, so that no byte is taken for single slots.
    std::size_t size = static_cast<std::size_t>(n);
    while (baud == kSlotBaud && size > 1 && size % 8 != 0 && size < in.size()) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            break;
        }
        n = ::read(m_master, in.data() + size, in.size() - size);
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    std::vector<std::uint8_t> out(size);
    {
        std::lock_guard lock(m_mutex);
        answer(baud, in.data(), size, out.data());
    }
    if (!writeAll(m_master, out.data(), out.size())) {
        closeLine();
    }
}

void BusEmulator::answer(int baud, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    const bool shorted = m_shorted.load();
    if (baud == kResetBaud) {
        for (std::size_t i = 0; i < size; ++i) {
            // Start bit and four 0 data bits hold the line low for 520 us: a reset.
            if ((in[i] & 0x0F) != 0) {
                ++m_counts.strayBytes;
                out[i] = in[i];
                continue;
            }
            ++m_counts.resets;
            if (shorted) {
                out[i] = 0x00;
                say("reset: the line is shorted");
                continue;
            }
            const bool presence = m_bench.resetLine();
            out[i] = presence ? static_cast<std::uint8_t>(in[i] & m_options.presenceEcho) : in[i];
            say(presence ? "reset: presence" : "reset: no device");
        }
        return;
    }
    if (baud != kSlotBaud) {
        m_counts.strayBytes += size;
        std::memcpy(out, in, size);
        return;
    }
    if (shorted) {
        std::memset(out, 0, size);
        return;
    }
    std::size_t i = 0;
    while (size - i >= 8) {
        answerSlots(in + i, 8, out + i);
        i += 8;
    }
    for (; i < size; ++i) {
        answerSlots(in + i, 1, out + i);
    }
}

void BusEmulator::answerSlots(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (count == 1) {
        ++m_counts.bitSlots;
        const int host = hostBit(in[0]);
        const auto kind = host == 1 ? sim::SlotKind::Read : sim::SlotKind::Write;
        const int line = m_bench.exchangeBit(kind, host);
        out[0] = slotEcho(in[0], line, m_options.zeroEcho);
        return;
    }
    ++m_counts.byteSlots;
    std::uint8_t host = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
        host = static_cast<std::uint8_t>(host | hostBit(in[bit]) << bit);
    }
    const auto kind = host == 0xFF ? sim::SlotKind::Read : sim::SlotKind::Write;
    const std::uint8_t line = m_bench.exchangeByte(kind, host);
    for (std::size_t bit = 0; bit < 8; ++bit) {
        out[bit] = slotEcho(in[bit], (line >> bit) & 1, m_options.zeroEcho);
    }
}

namespace {
std::string chipCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " chip" : " chips");
}
} // namespace

std::string BusEmulator::command(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto wordEnd = std::min(line.find_first_of(" \t\r", first), line.size());
    const std::string word = line.substr(first, wordEnd - first);
    const auto restStart = line.find_first_not_of(" \t\r", wordEnd);
    const std::string rest = restStart == std::string::npos ? std::string() : line.substr(restStart);
    if (word == "insert") {
        sim::BenchFileDevice chip;
        chip.config = sim::DeviceConfig::blank();
        std::vector<std::string> warnings;
        if (!rest.empty()) {
            try {
                chip = sim::parseBenchFileDevice(rest, "insert", &warnings);
            } catch (const sim::BenchFileError& error) {
                return std::string("insert refused: ") + error.what();
            }
        }
        std::lock_guard lock(m_mutex);
        m_bench.putChipOnBus(chip.config, std::move(chip.faultsJson));
        m_bench.save();
        std::string answer = "inserted " + sim::idDisplayText(chip.config.memory.idRom) + ": " +
                             chipCount(m_bench.devices().size()) + " on the bus";
        for (const auto& warning : warnings) {
            answer += "\n" + warning;
        }
        return answer;
    }
    if (word == "remove") {
        if (!rest.empty()) {
            return "remove takes no argument: it takes every chip off the bus";
        }
        std::lock_guard lock(m_mutex);
        const std::size_t count = m_bench.takeAllChipsAway();
        std::string answer = "removed " + chipCount(count) + ": " +
                             std::to_string(m_bench.chipsDone().size()) + " done in all";
        if (!m_bench.lastError().empty()) {
            answer += "\n" + m_bench.lastError();
        }
        return answer;
    }
    return "unknown command \"" + word + "\"; known: insert [DEVICE-JSON], remove";
}

std::vector<sim::DeviceConfig> numberedFactoryDevices(std::size_t count) {
    std::vector<sim::DeviceConfig> devices;
    for (std::size_t n = 1; n <= count; ++n) {
        sim::IdBytes id = sim::kFactoryId;
        for (std::size_t i = 1; i <= 6; ++i) {
            id[i] = static_cast<std::uint8_t>((n >> (8 * (i - 1))) & 0xFF);
        }
        int crc = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            crc = Crc8(id[i], crc);
        }
        id[7] = static_cast<std::uint8_t>(crc);
        devices.push_back(sim::DeviceConfig::factory(id));
    }
    return devices;
}

} // namespace palisade::serial
