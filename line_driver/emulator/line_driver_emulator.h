#pragma once

#include "line_driver/emulator/line_driver_chip.h"
#include "serial/emulator/line_emulator.h"
#include "sim/sim_bench.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace palisade::line_driver {

struct LineDriverEmulatorOptions {
    // The control socket; empty: "control" in a fresh folder under the temporary folder.
    std::string controlPath;
    bool supplyPresent = true;
    bool shorted = false;
    // One line per master reset, pulse, baud change and connection, for someone watching.
    std::function<void(const std::string&)> log;
};

// The line driver on the far end of a pseudo-terminal, with the simulated bench on its bus, as the
// line driver's adapter sees it. A pseudo-terminal passes bytes at once, so the emulator gives
// them the time they take on the wire at the rate the tool set (visible from this side in the
// terminal's settings): the chip takes them in at that pace, works on them for as long as their
// slots take, and its answers are written once they would have arrived.
//
// The control socket (one byte per command, answered with the same byte once done) switches what
// a person would switch on the bench: 'P'/'p' the programming supply on/off, 'S'/'s' a short on
// the bus on/off, 'U' unplug.
class LineDriverEmulator final : public serial::LineEmulator {
public:
    static constexpr char kSupplyOn = 'P';
    static constexpr char kSupplyOff = 'p';
    static constexpr char kUnplug = 'U';

    LineDriverEmulator(sim::SimBench& bench, LineDriverEmulatorOptions options = {});
    ~LineDriverEmulator() override;

    // What follows "linedriver:" in PALISADE_ADAPTER to reach this emulator.
    std::string adapterArgument() const { return portPath(); }

    void setSupplyPresent(bool present);
    void setShorted(bool shorted);
    // The chip answers nothing at all and takes nothing in: its power is gone, and a pulse with it.
    void setSilent(bool silent);
    void setIgnoreBaudChange(bool ignore);
    // Called on the emulator's thread as a pulse starts (a test ends a process there).
    void setOnPulse(std::function<void()> onPulse);

    bool pulseOn() const;
    ChipCounts counts() const;
    // The steady-clock time at which the last pulse ended on the chip, 0 before any.
    double lastPulseEnd() const;

private:
    void serve(const Ready& ready) override;
    void afterServing() override;
    bool applyControl(char command) override;
    void pullOut() override;
    void serveLine(int baudAtWake);

    LineDriverEmulatorOptions m_options;
    // The chip, the times and the pulse hook are under m_mutex.
    LineDriverChip m_chip;
    std::atomic<bool> m_silent{false};
    double m_lineFree = 0.0; // when the last byte from the tool was all in
    double m_lastPulseEnd = 0.0;
    std::function<void()> m_onPulse;
};

} // namespace palisade::line_driver
