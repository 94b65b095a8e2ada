#pragma once

#include "serial/serial_port.h"

#include <memory>
#include <string>
#include <utility>

namespace palisade::serial {

// A port that passes every operation to the one it owns: the base of ports that watch or change
// one operation of a real port.
class ForwardingSerialPort : public SerialPort {
public:
    explicit ForwardingSerialPort(std::unique_ptr<SerialPort> inner) : m_inner(std::move(inner)) {}

    PortResult open(const std::string& path) override { return m_inner->open(path); }
    void close() override { m_inner->close(); }
    bool isOpen() const override { return m_inner->isOpen(); }
    PortResult setBaud(int baud) override { return m_inner->setBaud(baud); }
    PortResult flushInput() override { return m_inner->flushInput(); }
    PortResult write(const std::uint8_t* data, std::size_t size) override {
        return m_inner->write(data, size);
    }
    PortResult read(std::uint8_t* data, std::size_t size, int timeoutMs) override {
        return m_inner->read(data, size, timeoutMs);
    }
    PortResult setLine(Line line, bool asserted) override { return m_inner->setLine(line, asserted); }
    PortResult drain() override { return m_inner->drain(); }
    PortResult sendBreak(int milliseconds) override { return m_inner->sendBreak(milliseconds); }
    int nativeHandle() const override { return m_inner->nativeHandle(); }

private:
    std::unique_ptr<SerialPort> m_inner;
};

} // namespace palisade::serial
