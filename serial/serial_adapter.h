#pragma once

#include "device/adapter.h"
#include "serial/pulse_guardian.h"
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
// After a shorted bus, a silent line or an unplugged port, the adapter takes the programming
// voltage off, reports a transport error (the bus layer stops the transaction there), sends
// nothing until the next reset and answers as an idle line (no presence, 0xFF bytes, 1 bits);
// lastError() and one notice say why. The next reset tries again, reopening an unplugged port.
//
// While the port is open with a switch, a guardian process (pulse_guardian.h) holds the switch's
// descriptor too and is told of every pulse: if the tool dies in the middle of one, SIGKILL
// included, the pulse still gets its full width before the guardian takes the voltage off. A
// port without a native descriptor (a test's fake port) gets none.
class SerialAdapter final : public Adapter {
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
    SerialAdapter(const SerialAdapter&) = delete;
    SerialAdapter& operator=(const SerialAdapter&) = delete;

    std::vector<std::string> listFree() override;
    // Only the configured port is offered and opened; "" stands for it.
    DriverStatus open(const std::string& name) override;
    void close() override;
    ResetResult reset() override;
    // A run of bus bytes is sent in one write, eight slots a byte, and its echoes read in one read.
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    // One round trip a slot: a lone slot is how the bus emulator tells a bit from a byte.
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus setProgrammingVoltage(bool on) override;
    std::string displayName() const override;
    bool canProgram() const override { return m_settings.vpp != SerialSettings::Vpp::None; }
    std::string lastError() const override { return m_lastError; }
    // One notice per transport failure after start-up, naming the port and the reason.
    std::vector<std::string> takeNotices() override;

    const SerialSettings& settings() const { return m_settings; }
    bool isOpen() const { return m_state != State::Closed; }
    bool vppOn() const { return m_vppOn; }
    const SerialStats& stats() const { return m_stats; }
    void resetStats() { m_stats = {}; }
    // The guardian's process, or -1 when there is none (closed, no switch, no descriptor).
    pid_t guardianPid() const { return m_guardian.pid(); }

private:
    enum class State {
        Closed,     // never opened, or closed
        Ready,      // talking to the line
        Suppressed, // shorted or silent line: idle answers until the next reset
        Unplugged   // the port went away: reopen at the next reset
    };

    bool openPort(const std::string& path);
    void closePort();
    bool exchange(const std::uint8_t* out, std::uint8_t* in, std::size_t size);
    bool useBaud(int baud);
    bool slots(const std::uint8_t* out, std::uint8_t* in, std::size_t size);
    // `message` replaces the port failure message when given.
    void fail(const PortResult& result, const std::string& message = {});
    void failVpp(const PortResult& result);
    void notice(const std::string& reason);
    void dropVoltage();
    DriverStatus vppOff();
    // Starts a guardian where the switch has a descriptor and none runs; false after m_lastError
    // said why.
    bool startGuardian();
    // Lets the guardian go: quietly, or, with a pulse still on, after it has ended that pulse.
    void releaseGuardian();

    SerialSettings m_settings;
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<VppSwitch> m_vpp;
    PulseGuardian m_guardian;
    int m_echoTimeoutMs;
    std::string m_path; // the port as opened
    State m_state = State::Closed;
    int m_baud = 0;
    bool m_vppOn = false;
    std::string m_lastError;
    std::vector<std::string> m_notices;
    SerialStats m_stats;
};

// The user's message for a port failure on `path`.
std::string portFailureMessage(const std::string& path, const PortResult& result);

} // namespace palisade::serial
