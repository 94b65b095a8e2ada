#pragma once

#include "device/adapter.h"

#include <cstdint>
#include <optional>

// The command set of the serial 1-Wire line driver, as its datasheet gives it, for the
// driver and the emulator alike.
//
// The chip has two modes. In data mode every byte from the host becomes eight time slots on the
// bus, and the byte the bus gave back is the answer; the byte E3 switches to command mode, unless
// a second E3 follows it at once, in which case the pair is one data byte E3. In command mode the
// host sends commands, most of which answer with one byte.
namespace palisade::line_driver {

// ---- mode switches ----
constexpr std::uint8_t kDataMode = 0xE1;    // in command mode
constexpr std::uint8_t kCommandMode = 0xE3; // in data mode
// Ends a pulse of unlimited duration; it has no answer of its own, the pulse command answers.
constexpr std::uint8_t kTerminatePulse = 0xF1;

// ---- communication commands (command mode): 1 FF P SS x 1 ----
// A bus reset at regular speed. The first byte after a master reset must be one, at 9600 baud:
// the chip times its baud-rate generator on it and sends nothing on the bus.
constexpr std::uint8_t kReset = 0xC1;
// One time slot at regular speed: a write-0 slot, or a write-1 slot (also the read slot).
constexpr std::uint8_t kWriteZeroSlot = 0x81;
constexpr std::uint8_t kWriteOneSlot = 0x91;
constexpr std::uint8_t kSearchAcceleratorOn = 0xB1;
constexpr std::uint8_t kSearchAcceleratorOff = 0xA1;
// The programming pulse (12 V from the chip's VPP pin) for the programmed duration.
constexpr std::uint8_t kProgrammingPulse = 0xFD;

// ---- configuration commands: 0 PPP VVV 1 ----
enum class Parameter : std::uint8_t {
    SlewRate = 1,
    ProgrammingPulseDuration = 2,
    StrongPullupDuration = 3,
    Write1LowTime = 4,
    SampleOffset = 5,
    LoadSensor = 6,
    BaudRate = 7,
};
// The duration value that leaves the end of a pulse to the host.
constexpr int kUnlimitedDuration = 7;
// Baud-rate value codes, 0..3.
constexpr int kBaudRates[] = {9600, 19200, 57600, 115200};

constexpr std::uint8_t writeParameter(Parameter parameter, int value) {
    return static_cast<std::uint8_t>(static_cast<int>(parameter) << 4 | (value & 7) << 1 | 1);
}
constexpr std::uint8_t readParameter(Parameter parameter) {
    return static_cast<std::uint8_t>(static_cast<int>(parameter) << 1 | 1);
}
// A write is answered with the command less its lowest bit; a read with the value in bits 1-3.
constexpr std::uint8_t writeAnswer(std::uint8_t command) {
    return static_cast<std::uint8_t>(command & 0xFE);
}
constexpr std::uint8_t readAnswer(int value) {
    return static_cast<std::uint8_t>((value & 7) << 1);
}
// The value code of a rate, or nullopt for a rate the chip does not have.
std::optional<int> baudRateCode(int baud);

// ---- answers ----
// To a reset: 1 1 V RRR PP. V: the programming supply is present on VPP; RRR: the chip revision;
// PP: 00 a shorted bus, 01 presence, 10 an alarming presence, 11 nobody.
struct ResetAnswer {
    ResetResult result = ResetResult::NoPresence;
    bool supplyPresent = false;
    int revision = 0;
};
constexpr std::uint8_t kResetAnswerSupply = 0x20;
// nullopt when the byte is no answer to a reset at all.
std::optional<ResetAnswer> decodeResetAnswer(std::uint8_t answer);
std::uint8_t encodeResetAnswer(const ResetAnswer& answer);

// To a single bit: the command's upper six bits, the bit read in both lower bits.
constexpr std::uint8_t bitAnswer(std::uint8_t command, int bit) {
    return static_cast<std::uint8_t>((command & 0xFC) | (bit != 0 ? 3 : 0));
}
// To a pulse, sent when it ends: the command's upper six bits.
constexpr std::uint8_t pulseAnswer(std::uint8_t command) {
    return static_cast<std::uint8_t>(command & 0xFC);
}

// ---- the search accelerator ----
// In data mode with the accelerator on, 16 bytes make one search pass: each holds four positions
// of the ID, two bits each, lowest position lowest. From the host: the branch to take on a
// conflict in the upper bit of each pair. From the chip: the branch taken (the ID bit) in the
// upper bit and, in the lower, whether the devices disagreed or none answered.
constexpr int kSearchBytes = 16;

} // namespace palisade::line_driver
