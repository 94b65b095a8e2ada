#pragma once

#include "device/clock.h"
#include "line_driver/line_driver_settings.h"
#include "serial/port_adapter.h"
#include "serial/serial_port.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace palisade::line_driver {

// Counts for the figures.
struct LineDriverStats {
    std::size_t roundTrips = 0; // one write to the port, then its answers
    std::size_t bytesOut = 0;
    std::size_t bytesIn = 0;
    std::size_t resets = 0;
    std::size_t searchPasses = 0;
    std::size_t pulses = 0;
};

// The bus master built on the serial 1-Wire line driver: RS-232 adapters on a serial
// port and the USB adapters that speak its command set.
//
// Open: 9600 baud 8N1, DTR and RTS up (the RS-232 models live on them), a break, the timing byte,
// the pulse duration left to the host, then a check that a line driver answers (two settings read
// back, a reset). Resets, bytes and bits go out as the chip's commands and data bytes, each
// exchange in one write: a page read is three round trips, a search pass one (the chip's search
// accelerator). The reset answer says whether the programming supply is present; the driver keeps
// that, and refuses the programming voltage while it is absent.
//
// The programming pulse is the chip's 12 V pulse of unlimited duration, ended by the terminate
// byte: it lasts from the moment the pulse command has left the port to that byte, never less
// than kPulseHold, however early the voltage is switched off. A guardian process
// (serial/pulse_guardian.h, ending with guardian_end.h) ends it if the tool dies.
//
// After a shorted bus, a line driver that stops answering or answers out of step, or an unplugged
// port, the driver stops as every adapter on a port does (port_adapter.h); the next reset sets
// the line driver up again first.
class LineDriverAdapter final : public serial::PortAdapter {
public:
    // How long the driver holds a pulse from the moment the pulse command has left the port: 0.07 s
    // and a margin. The terminate byte then takes a byte time (1 ms at 9600 baud) and whatever
    // the converter adds to reach the chip, so the pulse on the bus lands in the middle of
    // 0.070-0.080 s; the margin also covers a pseudo-terminal's jitter (the emulator).
    static constexpr double kPulseHold = 0.0745;
    static constexpr int kDefaultAnswerTimeoutMs = 1000;

    struct Options {
        // Replaces the answer time-out (tests make a silent line fail fast).
        int answerTimeoutMs = kDefaultAnswerTimeoutMs;
        // The pulse's and the set-up's waits; real time when null.
        Clock* clock = nullptr;
        // Replaces the pulse's hold (a test that checks what is programmed, not how long it took,
        // keeps clear of a loaded machine's timing).
        double pulseHold = kPulseHold;
    };

    explicit LineDriverAdapter(LineDriverSettings settings);
    // With a port of the caller's choosing (tests drive the driver through a fake port). A port
    // without a native descriptor gets no guardian.
    LineDriverAdapter(LineDriverSettings settings, std::unique_ptr<serial::SerialPort> port, Options options);
    ~LineDriverAdapter() override;

    ResetResult reset() override;
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus searchPass(SearchPass& pass) override;
    bool searchesByItself() const override { return true; }
    DriverStatus setProgrammingVoltage(bool on) override;
    std::string displayName() const override;
    // True once a reset has seen the programming supply, until one does not.
    bool canProgram() const override { return m_supplyPresent; }

    const LineDriverSettings& settings() const { return m_settings; }
    bool supplyPresent() const { return m_supplyPresent; }
    const LineDriverStats& stats() const { return m_stats; }
    void resetStats() { m_stats = {}; }

private:
    enum class Mode { Command, Data };
    class Burst;

    bool openPort(const std::string& path) override;
    void closePort() override;
    std::string portMessage(const std::string& path, const serial::PortResult& result) const override;
    void dropVoltage() override;
    void letGo() override;
    // Sets a suppressed line driver up again, and ends a pulse still on.
    bool recover() override;
    // Ends a pulse still on (after its hold); false when the line is not ready.
    bool settle() override;
    bool setUp();
    // One master reset and check; `garbled`: something answered, but not as a line driver does.
    // `settle`: how long the reset's rate is held and the timing byte waited on, at the least.
    bool setUpOnce(bool& garbled, double settle);
    bool changeBaud();
    // Sends the burst and reads its answers; false after fail() said why.
    bool transact(const Burst& burst, std::vector<std::uint8_t>& answers);
    bool readAnswers(std::uint8_t* into, std::size_t count);
    bool resync();
    std::optional<ResetResult> takeResetAnswer(std::uint8_t answer);
    void failOutOfStep(const std::string& what);
    void endPulse();
    // In real time, the pulse is ended by a thread of the driver's own at the end of its hold,
    // not by the caller's switching off: the caller's wait may end late on a busy machine, and a
    // pulse is never stretched.
    void armPulseEnd(double end);
    // Takes back a pulse end still to come, or waits for the one under way; for a failure.
    void cancelPulseEnd();
    // Takes a pulse end that has not happened yet back; false when the terminate byte is out.
    bool disarmPulseEnd();
    serial::PortResult awaitPulseEnd();
    void runPulseEnder();
    void wait(double seconds);

    LineDriverSettings m_settings;
    Options m_options;
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock;
    Mode m_mode = Mode::Command;
    bool m_supplyPresent = false;
    double m_pulseStart = 0.0;
    LineDriverStats m_stats;

    std::thread m_ender;
    std::mutex m_enderMutex;
    std::condition_variable m_enderWake;
    bool m_enderPending = false; // armed and not yet taken back or awaited (the caller's own)
    bool m_enderArmed = false;
    bool m_enderDone = false;
    bool m_enderQuit = false;
    double m_enderAt = 0.0;
    serial::PortResult m_enderResult;
};

// The user's message for a port that would not open, or failed, as the line driver's port.
std::string linePortMessage(const std::string& path, const serial::PortResult& result);

} // namespace palisade::line_driver
