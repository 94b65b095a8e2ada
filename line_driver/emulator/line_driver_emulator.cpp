#include "line_driver/emulator/line_driver_emulator.h"

#include "serial/side_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace palisade::line_driver {

LineDriverEmulator::LineDriverEmulator(sim::SimBench& bench, LineDriverEmulatorOptions options)
    : LineEmulator(bench, options.controlPath, "palisade-line-driver", "control", options.log),
      m_options(std::move(options)), m_chip(bench) {
    m_chip.setSupplyPresent(m_options.supplyPresent);
    m_chip.setShorted(m_options.shorted);
    m_chip.masterReset(m_bench.clock().now());
}

LineDriverEmulator::~LineDriverEmulator() {
    endThread();
}

void LineDriverEmulator::setSupplyPresent(bool present) {
    std::lock_guard lock(m_mutex);
    m_chip.setSupplyPresent(present);
}

void LineDriverEmulator::setShorted(bool shorted) {
    std::lock_guard lock(m_mutex);
    m_chip.setShorted(shorted);
}

void LineDriverEmulator::setIgnoreBaudChange(bool ignore) {
    std::lock_guard lock(m_mutex);
    m_chip.setIgnoreBaudChange(ignore);
}

void LineDriverEmulator::setOnPulse(std::function<void()> onPulse) {
    std::lock_guard lock(m_mutex);
    m_onPulse = std::move(onPulse);
}

bool LineDriverEmulator::pulseOn() const {
    std::lock_guard lock(m_mutex);
    return m_chip.pulseOn();
}

ChipCounts LineDriverEmulator::counts() const {
    std::lock_guard lock(m_mutex);
    return m_chip.counts();
}

double LineDriverEmulator::lastPulseEnd() const {
    std::lock_guard lock(m_mutex);
    return m_lastPulseEnd;
}

void LineDriverEmulator::pullOut() {
    closeLine();
    // The adapter lives on the port's power: pulled out, it forgets everything, a pulse with it.
    std::lock_guard lock(m_mutex);
    if (m_chip.pulseOn()) {
        m_lastPulseEnd = m_bench.clock().now();
    }
    m_chip.masterReset(m_bench.clock().now());
}

void LineDriverEmulator::serve(const Ready& ready) {
    // Read at once, before the tool can change the rate after what it sent.
    const int baudAtWake = lineBaud();
    if (ready.line) {
        serveLine(baudAtWake);
    }
    if (ready.control) {
        serveControl();
    }
    if (ready.newClient) {
        acceptClient();
    }
}

void LineDriverEmulator::afterServing() {
    std::lock_guard lock(m_mutex);
    // The emulator going away is the power going away.
    m_chip.masterReset(m_bench.clock().now());
}

bool LineDriverEmulator::applyControl(char command) {
    switch (command) {
    case kSupplyOn:
    case kSupplyOff:
        setSupplyPresent(command == kSupplyOn);
        say(command == kSupplyOn ? "programming supply: on" : "programming supply: off");
        return true;
    case serial::side_channel::kShortOn:
    case serial::side_channel::kShortOff:
        setShorted(command == serial::side_channel::kShortOn);
        say(command == serial::side_channel::kShortOn ? "bus: shorted" : "bus: released");
        return true;
    case kUnplug:
        unplugNow();
        return true;
    default:
        return false;
    }
}

void LineDriverEmulator::setSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    if (silent && !m_silent.load()) {
        // Without power the chip holds no pulse and forgets its set-up, as after a master reset.
        m_chip.masterReset(m_bench.clock().now());
    }
    m_silent.store(silent);
}

void LineDriverEmulator::serveLine(int baudAtWake) {
    std::uint8_t in[512];
    const std::size_t n = readLine(in, sizeof in);
    if (n == 0) {
        return;
    }
    const double now = m_bench.clock().now();
    const int baudNow = lineBaud();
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
        for (std::size_t i = 0; i < n; ++i) {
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
    const int listening = lineBaud();
    std::vector<std::uint8_t> out;
    for (const auto& answer : answers) {
        // A byte sent at another rate than the port listens at does not arrive as a byte.
        if (answer.baud == listening) {
            out.push_back(answer.byte);
        }
    }
    writeLine(out.data(), out.size());
}

} // namespace palisade::line_driver
