#include "memory/status.h"

#include "device/crc8.h"

#include <stdexcept>
#include <string>

namespace palisade {

namespace {

// The device needs this long between the bytes of a status transaction.
constexpr float kByteWait = 0.07f;
// How long a cell stays highlighted when its byte arrives.
constexpr float kFlashWait = 0.02f;

// Out-of-range arguments are a caller's mistake; they must never reach one-time-programmable memory.
void checkStatusArguments(int address, int value) {
    if (address < 0 || address >= kStatusByteCount) {
        throw std::out_of_range("status address " + std::to_string(address) + " is not 0x00..0x07");
    }
    if (value < 0 || value > 0xFF) {
        throw std::out_of_range("status value " + std::to_string(value) + " is not one byte");
    }
}

} // namespace

std::array<bool, kProtectedPageCount> ProtectionBoxes(int protectionByte) {
    std::array<bool, kProtectedPageCount> boxes{};
    for (int page = 0; page < kProtectedPageCount; ++page) {
        boxes[static_cast<std::size_t>(page)] = PageProtected(protectionByte, page);
    }
    return boxes;
}

StatusReadResult ReadStatus(Bus& bus, const StatusReadObserver& observer) {
    StatusReadResult result;
    bus.CommInit();
    bus.CommInit();

    const int header[] = {kReadStatusCommand, 0x00, 0x00};
    int commandCrc = 0;
    for (int byte : header) {
        bus.WriteByte(byte);
        bus.Delay(kByteWait);
        commandCrc = Crc8(byte, commandCrc);
    }
    bus.ReadByte();
    bus.Delay(kByteWait);
    if (bus.LastReadByte != commandCrc) {
        result.outcome = StatusReadOutcome::CommandCrcMismatch;
        return result;
    }

    int dataCrc = 0;
    result.bytes.reserve(kStatusByteCount);
    for (int address = 0; address < kStatusByteCount; ++address) {
        bus.ReadByte();
        bus.Delay(kByteWait);
        const int value = bus.LastReadByte & 0xFF;
        result.bytes.push_back(static_cast<std::uint8_t>(value));
        if (observer.byteArrived) {
            observer.byteArrived(address, value);
        }
        bus.Delay(kFlashWait);
        if (observer.byteShown) {
            observer.byteShown(address, value);
        }
        dataCrc = Crc8(value, dataCrc);
    }

    bus.ReadByte();
    bus.Delay(kByteWait);
    if (bus.LastReadByte != dataCrc) {
        result.outcome = StatusReadOutcome::DataCrcMismatch;
    }
    return result;
}

int WriteStatusCrc(int address, int value) {
    int crc = 0;
    for (int byte : {kWriteStatusCommand, address, 0x00, value}) {
        crc = Crc8(byte, crc);
    }
    return crc;
}

StatusWriteOutcome WriteStatus(Bus& bus, int address, int value, const std::function<void()>& afterCommand) {
    checkStatusArguments(address, value);

    bus.CommInit();
    bus.WriteByte(kWriteStatusCommand);
    if (afterCommand) {
        afterCommand();
    }
    bus.Delay(kByteWait);
    for (int byte : {address, 0x00, value}) {
        bus.WriteByte(byte);
        bus.Delay(kByteWait);
    }
    bus.ReadByte();
    bus.Delay(kByteWait);
    if (bus.LastReadByte != WriteStatusCrc(address, value)) {
        return StatusWriteOutcome::CrcMismatch;
    }
    bus.WriteByte(kProgramConfirmByte);
    bus.ProgramPulse();
    return StatusWriteOutcome::Programmed;
}

StatusProgramOutcome ProgramStatusByte(Bus& bus, int address, int value,
                                       const std::function<void()>& onDevicePresent,
                                       const std::function<void()>& afterCommand) {
    checkStatusArguments(address, value);
    if (!bus.adapter().canProgram()) {
        return StatusProgramOutcome::CannotProgram;
    }
    if (!bus.TestOrigin()) {
        return StatusProgramOutcome::NoDevice;
    }
    if (onDevicePresent) {
        onDevicePresent();
    }
    bus.Delay(kByteWait);
    if (WriteStatus(bus, address, value, afterCommand) != StatusWriteOutcome::Programmed) {
        return StatusProgramOutcome::CrcMismatch;
    }
    bus.Delay(kByteWait);
    bus.ReadByte();
    bus.Delay(kByteWait);
    return StatusProgramOutcome::Programmed;
}

StatusProgramOutcome ProtectPage(Bus& bus, int page) {
    if (page < 0 || page >= kProtectedPageCount) {
        throw std::out_of_range("EPROM page " + std::to_string(page) + " is not 0..5");
    }
    if (!bus.adapter().canProgram()) {
        return StatusProgramOutcome::CannotProgram;
    }
    if (!bus.TestOrigin()) {
        return StatusProgramOutcome::NoDevice;
    }
    bus.Delay(kByteWait);
    return WriteStatus(bus, kProtectionStatusAddress, ProtectionMask(page)) == StatusWriteOutcome::Programmed
               ? StatusProgramOutcome::Programmed
               : StatusProgramOutcome::CrcMismatch;
}

} // namespace palisade
