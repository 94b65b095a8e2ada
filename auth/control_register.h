#pragma once

#include "device/bus.h"
#include "device/outcome.h"

#include <cstdint>
#include <functional>

namespace palisade {

// Bits of the CONTROL register (device address 0x20).
namespace control_bits {
inline constexpr std::uint8_t kProgk1 = 0x80; // program key bytes 0-7 with the next pulse
inline constexpr std::uint8_t kProgk0 = 0x40; // program key bytes 8-15 with the next pulse
inline constexpr std::uint8_t kClear = 0x10;
inline constexpr std::uint8_t kPor = 0x04;
inline constexpr std::uint8_t kDone = 0x02;
inline constexpr std::uint8_t kAuth = 0x01;
} // namespace control_bits

struct ControlReadOutcome {
    // CommandCrcMismatch: the device's CRC of 0x88 and the address was wrong, and nothing more was
    // read. DataCrcMismatch: the register byte came with a wrong CRC.
    Outcome outcome = Outcome::Ok;
    int value = -1; // the register byte as read; -1 when it was never read
    bool ok() const { return outcome == Outcome::Ok; }
};

// Read Control: full selection, 0x88 0x00 0x00, the command CRC, the register byte and its CRC.
// Only a read with both CRCs good updates the device's ControlValue.
ControlReadOutcome ReadControl(Bus& bus, DeviceState& device);

struct ControlWriteOutcome {
    // DataCrcMismatch when the device's CRC of the four bytes was wrong.
    Outcome outcome = Outcome::Ok;
    int crc = -1;      // the CRC byte the device sent back
    int afterCrc = -1; // WriteControl's byte after a good CRC; the tool has no use for it
    bool ok() const { return outcome == Outcome::Ok; }
};

// Write Control with data byte d, as DONE, POR, CLEAR and AUTH send it: short selection,
// 0x77 0x00 0x00 d, then the device's CRC of those four bytes and, when it is good, one more byte.
ControlWriteOutcome WriteControl(Bus& bus, const DeviceState& device, std::uint8_t d);

// The PROGK0 and PROGK1 buttons: 0x40 or 0x80 written and the programming pulse applied straight
// after, with no CRC read. PROGK0 waits 0.0005 s between reset and Match ROM in multiple-device
// mode and leads the pulse in with 0.002 s; PROGK1 uses the usual selection and switches the
// voltage on at once. CannotProgram, with nothing sent, when the adapter cannot switch the voltage.
Outcome WriteControlProgk0(Bus& bus, const DeviceState& device);
Outcome WriteControlProgk1(Bus& bus, const DeviceState& device);

// Key programming's control write: short selection, 0x77 0x00 0x00 d, the programming pulse, then
// the device's CRC, and nothing after it. The pulse has been applied whatever the CRC says.
ControlWriteOutcome WriteControlWithPulse(Bus& bus, const DeviceState& device, std::uint8_t d);

// AUTH's wait for DONE: up to `maxPolls` Read Controls with no wait between them beyond their own.
// Only a read that passed both CRC checks in this poll can report DONE; a failed read counts as a
// poll without DONE, since the register value kept from before the AUTH write says nothing about
// this computation. `afterRead` runs after every read with its outcome and whether DONE was seen,
// so a front end can show a failure and the DONE bit on the spot.
struct DonePoll {
    int polls = 0;
    bool done = false;
};
inline constexpr int kAuthPolls = 10;
DonePoll PollForDone(Bus& bus, DeviceState& device,
                     const std::function<void(const ControlReadOutcome&, bool done)>& afterRead,
                     int maxPolls = kAuthPolls);

} // namespace palisade
