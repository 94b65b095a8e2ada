#pragma once

#include "serial/port_adapter.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "serial/vpp_switch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace palisade::serial {

// Counts for the figures: how often the adapter waited for the line.
struct SerialStats {
    std::size_t roundTrips = 0; // one write, then its echo
    std::size_t resets = 0;     // round trips at the reset rate
    std::size_t bytesOut = 0;   // resets and slots
    std::size_t baudChanges = 0;
};

// A bus master on a serial port whose transmit and receive lines are joined to the bus (through a
// diode or an open-drain stage), so that every byte sent comes back as the line saw it.
//
// Reset: at 9600 baud the byte 0xF0 holds the line low long enough for a reset; its echo is
// 0xF0 when nobody answered, 0x00 when the line never came back up (a shorted bus), anything
// else a presence pulse. Slots: at 115200 baud one byte is one slot; 0xFF writes a 1 or opens a
// read slot (it echoes 0xFF for a 1, anything else is a 0), 0x00 writes a 0. A bus byte is eight
// slots, least significant bit first, sent in one write and read back together.
//
// After a shorted bus, a silent line or an unplugged port, the adapter stops as every adapter on
// a port does (port_adapter.h); the next reset tries again, reopening an unplugged port.
//
// While the port is open with a switch, a guardian process (pulse_guardian.h) holds the switch's
// descriptor too and is told of every pulse: if the tool dies in the middle of one, SIGKILL
// included, the pulse still gets its full width before the guardian takes the voltage off. A
// port without a native descriptor (a test's fake port) gets none.
class SerialAdapter final : public PortAdapter {
public:
    static constexpr int kResetBaud = 9600;
    static constexpr int kSlotBaud = 115200;
    static constexpr std::uint8_t kResetByte = 0xF0;
    // An echo takes a few milliseconds (USB converters hold received bytes for up to 16 ms). The
    // timeout is only ever waited out on a broken line, once per reset, so it can be generous
    // enough for a loaded machine.
    static constexpr int kDefaultEchoTimeoutMs = 1000;
    // How long the guardian lets a pulse run that the tool left on, from the moment the switch
    // answered that the voltage was on: the pulse's width, which the tool too counts from then.
    static constexpr double kGuardianHold = 0.07;

    explicit SerialAdapter(SerialSettings settings);
    // With a port of the caller's choosing (tests drive the adapter through a fake port).
    SerialAdapter(SerialSettings settings, std::unique_ptr<SerialPort> port,
                  int echoTimeoutMs = kDefaultEchoTimeoutMs);
    ~SerialAdapter() override;

    ResetResult reset() override;
    // A run of bus bytes is sent in one write, eight slots a byte, and its echoes read in one read.
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    // One round trip a slot: a lone slot is how the bus emulator tells a bit from a byte.
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus setProgrammingVoltage(bool on) override;
    std::string displayName() const override;
    bool canProgram() const override { return m_settings.vpp != SerialSettings::Vpp::None; }

    const SerialSettings& settings() const { return m_settings; }
    const SerialStats& stats() const { return m_stats; }
    void resetStats() { m_stats = {}; }

private:
    bool openPort(const std::string& path) override;
    void closePort() override;
    std::string portMessage(const std::string& path, const PortResult& result) const override;
    void dropVoltage() override;
    void letGo() override { closePort(); }
    // Back to ready after a failure, with a guardian.
    bool recover() override;
    bool exchange(const std::uint8_t* out, std::uint8_t* in, std::size_t size);
    bool useBaud(int baud);
    bool slots(const std::uint8_t* out, std::uint8_t* in, std::size_t size);
    void failVpp(const PortResult& result);
    DriverStatus vppOff();
    // The guardian's start for the switch, where it has a descriptor.
    bool guardSwitch();

    SerialSettings m_settings;
    std::unique_ptr<VppSwitch> m_vpp;
    int m_echoTimeoutMs;
    int m_baud = 0;
    SerialStats m_stats;
};

// The user's message for a port failure on `path`.
std::string portFailureMessage(const std::string& path, const PortResult& result);

} // namespace palisade::serial
