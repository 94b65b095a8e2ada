#pragma once

#include "device/clock.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "line_driver/emulator/line_driver_chip.h"
#include "serial/serial_port.h"
#include "sim/sim_bench.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace palisade::line_driver::testing_support {

// A serial port with the line driver's chip on the other end (the emulator's chip model, in
// process), for driving the driver byte by byte. It records every call in `log` ("open /dev/x",
// "DTR on", "baud 4800", "break", "drain", "flush", "write C1 E1 CC", "read 3", "close"), gives
// each byte the time it takes on the wire at the port's rate, and can be made to fail or to
// answer otherwise than the chip.
class ChipPort final : public serial::SerialPort {
public:
    using PortResult = serial::PortResult;

    explicit ChipPort(sim::SimBench& bench) : chip(bench) { chip.masterReset(0.0); }

    LineDriverChip chip;
    std::vector<std::string> log;
    // A failure for the next call of that name ("open", "write", "read", "baud", "flush", "drain",
    // "line", "break").
    std::map<std::string, PortResult> failNext;
    // The adapter is gone: every call fails as an unplugged one does.
    bool unplugged = false;
    // The chip takes nothing in and answers nothing (its power gone).
    bool silent = false;
    // Replace the next answers of the chip, one byte each, as a port with something else on it.
    std::deque<std::uint8_t> replaceAnswers;
    // Every byte comes back as it was sent (a loop-back plug, a modem that echoes).
    bool echo = false;
    int baud = 0;
    // The wire's time follows this clock when given (the tool's clock in a test).
    Clock* clock = nullptr;
    // Each rate set, with the clock's time then (0 without a clock).
    std::vector<std::pair<int, double>> rates;

    PortResult open(const std::string& path) override {
        note("open " + path);
        if (auto f = take("open"); !f.ok()) {
            return f;
        }
        m_open = true;
        baud = 9600;
        return PortResult::success();
    }
    void close() override {
        if (m_open) {
            note("close");
        }
        m_open = false;
        m_pending.clear();
    }
    bool isOpen() const override { return m_open; }
    PortResult setBaud(int rate) override {
        note("baud " + std::to_string(rate));
        if (auto f = take("baud"); !f.ok()) {
            return f;
        }
        baud = rate;
        rates.emplace_back(rate, clock != nullptr ? clock->now() : 0.0);
        return PortResult::success();
    }
    PortResult flushInput() override {
        note("flush");
        m_pending.clear();
        return take("flush");
    }
    PortResult drain() override {
        note("drain");
        return take("drain");
    }
    PortResult sendBreak(int) override {
        note("break");
        if (auto f = take("break"); !f.ok()) {
            return f;
        }
        chip.masterReset(m_time);
        return PortResult::success();
    }
    PortResult write(const std::uint8_t* data, std::size_t size) override {
        std::string entry = "write";
        for (std::size_t i = 0; i < size; ++i) {
            entry += " " + HexByteText(data[i]);
        }
        note(entry);
        if (auto f = take("write"); !f.ok()) {
            return f;
        }
        if (clock != nullptr) {
            m_time = std::max(m_time, clock->now());
        }
        for (std::size_t i = 0; i < size; ++i) {
            m_time += 10.0 / baud;
            if (echo) {
                m_pending.push_back(data[i]);
                continue;
            }
            if (silent) {
                continue;
            }
            std::vector<ChipAnswer> answers;
            chip.receive(data[i], baud, m_time, answers);
            for (const auto& answer : answers) {
                if (!replaceAnswers.empty()) {
                    m_pending.push_back(replaceAnswers.front());
                    replaceAnswers.pop_front();
                } else if (answer.baud == baud) {
                    m_pending.push_back(answer.byte);
                }
                m_time = std::max(m_time, answer.at);
            }
        }
        return PortResult::success();
    }
    PortResult read(std::uint8_t* data, std::size_t size, int) override {
        note("read " + std::to_string(size));
        if (auto f = take("read"); !f.ok()) {
            return f;
        }
        if (m_pending.size() < size) {
            return {PortResult::Code::Timeout, "no answer in time"};
        }
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = m_pending.front();
            m_pending.pop_front();
        }
        return PortResult::success();
    }
    PortResult setLine(Line line, bool asserted) override {
        note(std::string(serial::lineName(line)) + (asserted ? " on" : " off"));
        return take("line");
    }

    // The log from the first entry that starts with `from` on.
    std::vector<std::string> logFrom(const std::string& from) const {
        auto it = std::find_if(log.begin(), log.end(), [&](const auto& e) { return e.rfind(from, 0) == 0; });
        return {it, log.end()};
    }

private:
    void note(const std::string& entry) { log.push_back(entry); }
    PortResult take(const std::string& op) {
        if (unplugged && op != "open") {
            return {PortResult::Code::Gone, op + ": Input/output error"};
        }
        if (unplugged) {
            return {PortResult::Code::NotFound, "open: No such file or directory"};
        }
        const auto it = failNext.find(op);
        if (it == failNext.end()) {
            return PortResult::success();
        }
        const auto result = it->second;
        failNext.erase(it);
        return result;
    }

    bool m_open = false;
    double m_time = 0.0;
    std::deque<std::uint8_t> m_pending;
};

} // namespace palisade::line_driver::testing_support
