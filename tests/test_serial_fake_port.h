#pragma once

#include "serial/serial_port.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace palisade::serial::testing_support {

// A serial port with a bus on the other end, for driving the adapter byte by byte. It records
// every call in `log` ("open /dev/x", "flush", "baud 115200", "write FF 00 …", "read 8",
// "RTS on", "close"), echoes resets with `resetEcho`, and in each 0xFF slot lets the device
// drive the next bit of `deviceBits` (a 0 echoes `zeroEcho`; with none queued the line stays 1).
class FakeSerialPort final : public SerialPort {
public:
    std::vector<std::string> log;
    // Also receives every entry, and outlives the port (which dies with its adapter).
    std::vector<std::string>* mirror = nullptr;
    std::uint8_t resetEcho = 0xE0;
    std::uint8_t zeroEcho = 0xF8;
    std::deque<int> deviceBits;
    // A failure for the next call of that name ("open", "write", "read", "baud", "flush", "line").
    std::map<std::string, PortResult> failNext;
    // The converter is gone: every call fails as an unplugged one does until plugIn().
    bool unplugged = false;
    bool rts = false;
    bool dtr = false;
    int baud = 0;

    void queueByte(int byte) {
        for (int bit = 0; bit < 8; ++bit) {
            deviceBits.push_back((byte >> bit) & 1);
        }
    }

    PortResult open(const std::string& path) override {
        note("open " + path);
        if (auto f = take("open"); !f.ok()) {
            return f;
        }
        if (unplugged) {
            return {PortResult::Code::NotFound, "open " + path + ": No such file or directory"};
        }
        m_open = true;
        baud = 9600;
        // As the kernel does on open.
        rts = dtr = true;
        return PortResult::success();
    }
    void close() override {
        if (m_open) {
            note("close");
        }
        m_open = false;
    }
    bool isOpen() const override { return m_open; }

    PortResult setBaud(int rate) override {
        note("baud " + std::to_string(rate));
        if (auto f = take("baud"); !f.ok()) {
            return f;
        }
        baud = rate;
        return PortResult::success();
    }
    PortResult flushInput() override {
        note("flush");
        m_pending.clear();
        return take("flush");
    }
    PortResult write(const std::uint8_t* data, std::size_t size) override {
        std::string entry = "write";
        for (std::size_t i = 0; i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", data[i]);
            entry += hex;
        }
        note(entry);
        if (auto f = take("write"); !f.ok()) {
            return f;
        }
        for (std::size_t i = 0; i < size; ++i) {
            m_pending.push_back(lineAnswer(data[i]));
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
        note(std::string(lineName(line)) + (asserted ? " on" : " off"));
        if (auto f = take("line"); !f.ok()) {
            return f;
        }
        (line == Line::Rts ? rts : dtr) = asserted;
        return PortResult::success();
    }

    void plugIn() { unplugged = false; }

    ~FakeSerialPort() override { close(); }

private:
    void note(const std::string& entry) {
        log.push_back(entry);
        if (mirror != nullptr) {
            mirror->push_back(entry);
        }
    }

    PortResult take(const std::string& op) {
        if (unplugged && op != "open") {
            return {PortResult::Code::Gone, op + ": Input/output error"};
        }
        const auto it = failNext.find(op);
        if (it == failNext.end()) {
            return PortResult::success();
        }
        const auto result = it->second;
        failNext.erase(it);
        return result;
    }

    std::uint8_t lineAnswer(std::uint8_t sent) {
        if (baud == 9600) {
            return sent == 0xF0 ? resetEcho : sent;
        }
        if (sent != 0xFF) {
            return sent;
        }
        if (deviceBits.empty()) {
            return 0xFF;
        }
        const int bit = deviceBits.front();
        deviceBits.pop_front();
        return bit != 0 ? 0xFF : zeroEcho;
    }

    bool m_open = false;
    std::deque<std::uint8_t> m_pending;
};

} // namespace palisade::serial::testing_support
