/*
 * Emulates a serial bus master's single-wire line, running on LineEmulator's serving loop in front
 * of a simulated bench. On each wakeup, serve() applies control bytes first, then accepts a new
 * control client, then reads the line. serveLine() gathers one write, and answer() sorts it by the
 * tool's baud rate into resets, whole bus bytes and lone slots. Each of these is exchanged with
 * the bench and echoed back as the line would read it. Control bytes switch the programming
 * voltage or the short, and voltage switch-offs become pulse counts. m_mutex guards the bench and
 * m_counts, because command() and counts() run on other threads.
 */
#include "serial/emulator/bus_emulator.h"

#include "device/crc8.h"
#include "serial/side_channel.h"
#include "sim/bench_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace palisade::serial {

namespace {

// At this rate a byte whose low nibble is 0 is a reset pulse, and any other byte is stray.
constexpr int kResetBaud = 9600;
// At this rate each byte the tool writes is one time slot on the bus.
constexpr int kSlotBaud = 115200;

// Bit 0 is the first data bit after the start bit, so it tells whether the host let the line go
// (1) or drove it low (0).
int hostBit(std::uint8_t slot) {
    return slot & 1;
}

// The echo of a slot whose line level was `line`: as sent, unless a chip held a released line low.
std::uint8_t slotEcho(std::uint8_t sent, int line, std::uint8_t zeroEcho) {
    // Example with zeroEcho 0xF8: a sent 0xFF on a line a chip held at 0 echoes 0xF8. A sent 0x00
    // echoes 0x00 whatever the line, since the host already held it low.
    return (hostBit(sent) == 1 && line == 0) ? static_cast<std::uint8_t>(sent & zeroEcho) : sent;
}

} // namespace

// m_shorted starts from the options; setShorted() and the control socket change it later.
BusEmulator::BusEmulator(sim::SimBench& bench, EmulatorOptions options)
    : LineEmulator(bench, options.controlPath, "palisade-bus", "vpp", options.log),
      m_options(std::move(options)), m_shorted(m_options.shorted) {}

BusEmulator::~BusEmulator() {
    // Joining here, before the base destructor runs, keeps the serving thread from calling
    // answer() or applyVpp() once these members are gone; the base's own endThread() then finds
    // nothing to join.
    endThread();
    dropClient();
}

std::string BusEmulator::adapterArgument() const {
    return portPath() + ",vpp=sidechannel:" + controlPath();
}

EmulatorCounts BusEmulator::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void BusEmulator::serve(const Ready& ready) {
    // Control first: a tool never has both a slot and a switch command outstanding.
    if (ready.control) {
        serveControl();
    }
    if (ready.newClient && acceptClient()) {
        say("control: a tool connected");
    }
    if (ready.line) {
        serveLine();
    }
}

void BusEmulator::afterServing() {
    // The emulator going away is the power going away: no voltage is left on.
    applyVpp(false);
}

void BusEmulator::dropClient() {
    // With no client connected there is nothing to release, and the voltage is left as it is.
    if (!closeClient()) {
        return;
    }
    // A tool that was killed could not release its exclusive hold on the terminal, which
    // would keep the next one out while this emulator holds the terminal open.
    if (slaveHold() >= 0) {
        ::ioctl(slaveHold(), TIOCNXCL);
    }
    // A port that closes drops its modem lines; the side channel does the same.
    applyVpp(false);
    say("control: the tool disconnected");
}

bool BusEmulator::applyControl(char command) {
    switch (command) {
    case side_channel::kVppOn:
        applyVpp(true);
        return true;
    case side_channel::kVppOff:
        applyVpp(false);
        return true;
    case side_channel::kShortOn:
        m_shorted.store(true);
        say("line: shorted");
        return true;
    case side_channel::kShortOff:
        m_shorted.store(false);
        say("line: released");
        return true;
    default:
        say(std::string("control: unknown command byte ") + std::to_string(int(command)));
        return false;
    }
}

// Only a change of state is acted on, so a repeated on keeps the first start time and a repeated
// off counts no pulse. Example: on at 2.000 s and off at 2.015 s adds one pulse of 0.015 s and
// sets lastPulseEnd to 2.015.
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
    std::size_t size = readLine(in.data(), in.size());
    // A silent line still reads, so the tool's bytes are consumed, but it writes nothing back.
    if (size == 0 || m_silent.load()) {
        return;
    }
    const int baud = lineBaud();
    // The tool sends a run of bus bytes in one write, eight slots a byte, and a lone slot on its
    // own. The terminal may hand a long write over in pieces: a piece that ends inside a byte
    // waits a little for the rest, so that no byte is taken for single slots.
    while (baud == kSlotBaud && size > 1 && size % 8 != 0 && size < in.size()) {
        // Each further piece is appended after what was already read, until the size is a multiple
        // of eight, the buffer is full, or 50 ms pass with nothing new.
        pollfd p{lineFd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            break;
        }
        const ssize_t n = ::read(lineFd(), in.data() + size, in.size() - size);
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    // One echo byte per byte received. For example, 12 bytes at 115200 baud that stayed 12 are
    // answered as one bus byte and then four single slots.
    std::vector<std::uint8_t> out(size);
    {
        std::lock_guard lock(m_mutex);
        // The lock is held for the whole exchange, so command() and withBench() never touch the
        // bench in the middle of it.
        answer(baud, in.data(), size, out.data());
    }
    writeLine(out.data(), out.size());
}

void BusEmulator::answer(int baud, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    const bool shorted = m_shorted.load();
    if (baud == kResetBaud) {
        for (std::size_t i = 0; i < size; ++i) {
            // Start bit and four 0 data bits hold the line low for 520 us: a reset.
            if ((in[i] & 0x0F) != 0) {
                // A byte such as 0x0F releases the line too soon to be a reset, so it is counted
                // as stray and echoed unchanged.
                ++m_counts.strayBytes;
                out[i] = in[i];
                continue;
            }
            ++m_counts.resets;
            // A shorted line still counts the reset but does not reset the bench.
            if (shorted) {
                out[i] = 0x00;
                say("reset: the line is shorted");
                continue;
            }
            const bool presence = m_bench.resetLine();
            // Example: 0xF0 with a presence and presenceEcho 0xE0 echoes 0xE0; with no device,
            // 0xF0 comes back as sent.
            out[i] = presence ? static_cast<std::uint8_t>(in[i] & m_options.presenceEcho) : in[i];
            say(presence ? "reset: presence" : "reset: no device");
        }
        return;
    }
    // Any other rate, including 0 from a closed line, is echoed as is, and every byte is counted
    // as stray.
    if (baud != kSlotBaud) {
        m_counts.strayBytes += size;
        std::memcpy(out, in, size);
        return;
    }
    // A shorted line reads 0 in every slot, and the bench is not asked.
    if (shorted) {
        std::memset(out, 0, size);
        return;
    }
    std::size_t i = 0;
    // Whole groups of eight come first; the remainder, fewer than eight, are answered as single
    // slots.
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
    // Host bits are packed least significant first: a first slot of 0xFF followed by seven of 0x00
    // gives 0x01, a write. Only 0xFF makes the byte a read.
    std::uint8_t host = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
        host = static_cast<std::uint8_t>(host | hostBit(in[bit]) << bit);
    }
    const auto kind = host == 0xFF ? sim::SlotKind::Read : sim::SlotKind::Write;
    const std::uint8_t line = m_bench.exchangeByte(kind, host);
    for (std::size_t bit = 0; bit < 8; ++bit) {
        // Each echo takes the matching bit of the bench's line byte, in the same order the host
        // bits were packed.
        out[bit] = slotEcho(in[bit], (line >> bit) & 1, m_options.zeroEcho);
    }
}

namespace {
// For example, 1 gives "1 chip" and 2 gives "2 chips".
std::string chipCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " chip" : " chips");
}
} // namespace

// Splits at spaces, tabs and carriage returns. The first word is the command, and everything from
// the next non-blank character on, inner blanks kept, is its argument.
std::string BusEmulator::command(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    // find_first_of gives npos when the word runs to the end of the line, and min clamps that to
    // the line's length.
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
                // A device that is refused leaves the bench unchanged, because nothing is locked
                // or placed before the parse succeeds.
                chip = sim::parseBenchFileDevice(rest, "insert", &warnings);
            } catch (const sim::BenchFileError& error) {
                return std::string("insert refused: ") + error.what();
            }
        }
        std::lock_guard lock(m_mutex);
        // The chip is placed and the bench saved under the lock that the serving thread holds
        // through each exchange.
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
        // The answer reports the chips taken off now and the total done so far, followed by the
        // bench's last error text if there is one.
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

// Example: for n = 258, bytes 1 to 6 become 0x02, 0x01, 0, 0, 0, 0 (least significant first). Byte
// 0 keeps kFactoryId's value, and byte 7 is Crc8 folded over bytes 0 to 6.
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
