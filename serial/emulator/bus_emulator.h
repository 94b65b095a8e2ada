#pragma once

#include "serial/emulator/line_emulator.h"
#include "sim/sim_bench.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace palisade::serial {

// What the emulator answers on the line where a real bus has some freedom.
struct EmulatorOptions {
    // The control socket for the programming voltage; empty: "vpp" in a fresh folder under the
    // temporary folder, removed again when the emulator ends.
    std::string controlPath;
    // The reset echo when a device answered: the presence pulse pulls the upper bits low.
    std::uint8_t presenceEcho = 0xE0;
    // A read slot in which a device sends 0: it holds the line low past the first data bits.
    std::uint8_t zeroEcho = 0xF8;
    // The line is held low: resets echo 0x00, as do all slots.
    bool shorted = false;
    // One line per reset, pulse and connection, for someone watching the emulator.
    std::function<void(const std::string&)> log;
};

// What went over the line, for tests and the figures.
struct EmulatorCounts {
    std::size_t resets = 0;
    std::size_t byteSlots = 0; // groups of eight slots, taken as one bus byte
    std::size_t bitSlots = 0;
    std::size_t strayBytes = 0; // neither a reset nor a slot at the rate they came at
    std::size_t pulses = 0;     // programming voltage switched off after being on
    // Each pulse's width and the moment the last one ended, in seconds on the bench's clock.
    std::vector<double> pulseWidths;
    double lastPulseEnd = 0.0;
};

// A single-wire bus line on the far end of a pseudo-terminal, in front of a simulated bench, as a
// serial bus master sees it: it reads the baud rate the tool set (the terminal's termios, visible
// from this side), takes a byte at 9600 baud whose low four bits are 0 as a reset (echo 0xF0
// nobody, presenceEcho presence, 0x00 shorted), and at 115200 baud each byte as one slot. Slots
// that arrive together in eights are one bus byte. A slot whose host bit is 1 (the byte's first
// data bit: the master lets go after the start bit) is a read slot to the chips, as a real line
// cannot tell it from a write-1 slot; a byte of slots with any 0 is a write.
//
// A pseudo-terminal has no modem lines, so the programming voltage comes on the control socket
// (serial/side_channel.h). The bench's clock should be real time (SteadyClock): the tool's pulse
// is timed by the tool, and the bench measures it as it arrives.
class BusEmulator final : public LineEmulator {
public:
    BusEmulator(sim::SimBench& bench, EmulatorOptions options = {});
    ~BusEmulator() override;

    // What follows "serial:" in PALISADE_ADAPTER to reach this emulator.
    std::string adapterArgument() const;

    void setShorted(bool shorted) { m_shorted.store(shorted); }
    // The line takes what the tool sends and answers nothing, as a converter whose receive line
    // is not joined to the bus: the tool's reads time out.
    void setSilent(bool silent) { m_silent.store(silent); }
    bool vppOn() const { return m_vppOn.load(); }
    EmulatorCounts counts() const;

    // A command a person types at the emulator, one line; returns what to answer (empty for an
    // empty line). "insert [DEVICE-JSON]" puts a chip on the bus (a blank one without the object,
    // which is a device object as a bench file's "devices" hold them); "remove" takes every chip
    // off it, to the bench's chips done (and the bench file's "done"). From any thread.
    std::string command(const std::string& line);

private:
    void serve(const Ready& ready) override;
    void afterServing() override;
    bool applyControl(char command) override;
    void dropClient() override;
    void serveLine();
    void answer(int baud, const std::uint8_t* in, std::size_t size, std::uint8_t* out);
    void answerSlots(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    void applyVpp(bool on);

    EmulatorOptions m_options;
    std::atomic<bool> m_shorted{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_vppOn{false};
    double m_vppOnSince = 0.0;
    EmulatorCounts m_counts; // under m_mutex
};

// Device configurations for a demonstration bench of `count` factory devices: the factory ID with
// serial numbers 1, 2, ... and their CRCs.
std::vector<sim::DeviceConfig> numberedFactoryDevices(std::size_t count);

} // namespace palisade::serial
