#include "auth/control_register.h"

#include "device/crc8.h"

#include <array>

namespace palisade {

namespace {

constexpr std::uint8_t kReadControl = 0x88;
constexpr std::uint8_t kWriteControl = 0x77;
constexpr float kProgk0MatchLeadIn = 0.0005f;
constexpr float kPulseWidth = 0.07f;

void sendWriteControlFrame(Bus& bus, std::uint8_t d) {
    bus.WriteThenRead({kWriteControl, 0x00, 0x00, d}, {});
}

int writeControlCrc(std::uint8_t d) {
    const std::array<std::uint8_t, 4> frame{kWriteControl, 0x00, 0x00, d};
    return crc8Of(frame);
}

ControlWriteOutcome checkWriteControlCrc(Bus& bus, std::uint8_t d) {
    ControlWriteOutcome outcome;
    outcome.crc = bus.ReadByte();
    if (outcome.crc != writeControlCrc(d)) {
        outcome.outcome = Outcome::DataCrcMismatch;
    }
    return outcome;
}

} // namespace

ControlReadOutcome ReadControl(Bus& bus, DeviceState& device) {
    ControlReadOutcome outcome;
    bus.FullSelection(device);
    std::uint8_t commandCrc = 0;
    bus.WriteThenRead({kReadControl, 0x00, 0x00}, std::span(&commandCrc, 1));
    const std::array<std::uint8_t, 3> frame{kReadControl, 0x00, 0x00};
    if (commandCrc != crc8Of(frame)) {
        outcome.outcome = Outcome::CommandCrcMismatch;
        return outcome;
    }
    std::array<std::uint8_t, 2> registerAndCrc{};
    bus.WriteThenRead({}, registerAndCrc);
    outcome.value = registerAndCrc[0];
    if (registerAndCrc[1] != Crc8(outcome.value, 0)) {
        outcome.outcome = Outcome::DataCrcMismatch;
        return outcome;
    }
    device.ControlValue = static_cast<std::uint8_t>(outcome.value);
    return outcome;
}

ControlWriteOutcome WriteControl(Bus& bus, const DeviceState& device, std::uint8_t d) {
    bus.ShortSelection(device);
    sendWriteControlFrame(bus, d);
    ControlWriteOutcome outcome = checkWriteControlCrc(bus, d);
    if (outcome.ok()) {
        outcome.afterCrc = bus.ReadByte();
    }
    return outcome;
}

Outcome WriteControlProgk0(Bus& bus, const DeviceState& device) {
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    bus.ShortSelection(device, kProgk0MatchLeadIn);
    sendWriteControlFrame(bus, control_bits::kProgk0);
    bus.ProgramPulse();
    return Outcome::Ok;
}

Outcome WriteControlProgk1(Bus& bus, const DeviceState& device) {
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    bus.ShortSelection(device);
    sendWriteControlFrame(bus, control_bits::kProgk1);
    bus.Pulse(kPulseWidth);
    return Outcome::Ok;
}

ControlWriteOutcome WriteControlWithPulse(Bus& bus, const DeviceState& device, std::uint8_t d) {
    bus.ShortSelection(device);
    sendWriteControlFrame(bus, d);
    bus.ProgramPulse();
    return checkWriteControlCrc(bus, d);
}

DonePoll PollForDone(Bus& bus, DeviceState& device,
                     const std::function<void(const ControlReadOutcome&, bool done)>& afterRead,
                     int maxPolls) {
    DonePoll poll;
    while (poll.polls < maxPolls) {
        const ControlReadOutcome read = ReadControl(bus, device);
        ++poll.polls;
        poll.done = read.ok() && (device.ControlValue & control_bits::kDone) != 0;
        if (afterRead) {
            afterRead(read, poll.done);
        }
        if (poll.done) {
            break;
        }
    }
    return poll;
}

} // namespace palisade
