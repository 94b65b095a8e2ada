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

std::array<bool, kProtectedPageCount> ProtectedPages(int protectionByte) {
    std::array<bool, kProtectedPageCount> boxes{};
    for (int page = 0; page < kProtectedPageCount; ++page) {
        boxes[static_cast<std::size_t>(page)] = PageProtected(protectionByte, page);
    }
    return boxes;
}

StatusReadResult ReadStatus(Bus& bus, const DeviceState& device, const StatusReadObserver& observer) {
    StatusReadResult result;
    bus.CommInit(device);
    bus.CommInit(device);

    const int header[] = {kReadStatusCommand, 0x00, 0x00};
    int commandCrc = 0;
    for (int byte : header) {
        bus.WriteByte(byte);
        bus.Delay(kByteWait);
        commandCrc = Crc8(byte, commandCrc);
    }
    const int echoedCommandCrc = bus.ReadByte();
    bus.Delay(kByteWait);
    if (echoedCommandCrc != commandCrc) {
        result.outcome = Outcome::CommandCrcMismatch;
        return result;
    }

    int dataCrc = 0;
    result.bytes.reserve(kStatusByteCount);
    for (int address = 0; address < kStatusByteCount; ++address) {
        const int value = bus.ReadByte();
        bus.Delay(kByteWait);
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

    const int echoedDataCrc = bus.ReadByte();
    bus.Delay(kByteWait);
    if (echoedDataCrc != dataCrc) {
        result.outcome = Outcome::DataCrcMismatch;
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

Outcome WriteStatus(Bus& bus, const DeviceState& device, int address, int value,
                    const std::function<void()>& afterCommand) {
    checkStatusArguments(address, value);

    bus.CommInit(device);
    bus.WriteByte(kWriteStatusCommand);
    if (afterCommand) {
        afterCommand();
    }
    bus.Delay(kByteWait);
    for (int byte : {address, 0x00, value}) {
        bus.WriteByte(byte);
        bus.Delay(kByteWait);
    }
    const int echoedCrc = bus.ReadByte();
    bus.Delay(kByteWait);
    if (echoedCrc != WriteStatusCrc(address, value)) {
        return Outcome::DataCrcMismatch;
    }
    bus.WriteByte(kProgramConfirmByte);
    bus.ProgramPulse();
    return Outcome::Ok;
}

Outcome ProgramStatusByte(Bus& bus, const DeviceState& device, int address, int value,
                          const std::function<void()>& onDevicePresent,
                          const std::function<void()>& afterCommand) {
    checkStatusArguments(address, value);
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    if (!bus.TestOrigin(device)) {
        return Outcome::NoDevice;
    }
    if (onDevicePresent) {
        onDevicePresent();
    }
    bus.Delay(kByteWait);
    if (WriteStatus(bus, device, address, value, afterCommand) != Outcome::Ok) {
        return Outcome::DataCrcMismatch;
    }
    bus.Delay(kByteWait);
    bus.ReadByte();
    bus.Delay(kByteWait);
    return Outcome::Ok;
}

Outcome ProtectPage(Bus& bus, const DeviceState& device, int page) {
    if (page < 0 || page >= kProtectedPageCount) {
        throw std::out_of_range("EPROM page " + std::to_string(page) + " is not 0..5");
    }
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    if (!bus.TestOrigin(device)) {
        return Outcome::NoDevice;
    }
    bus.Delay(kByteWait);
    return WriteStatus(bus, device, kProtectionStatusAddress, ProtectionMask(page)) == Outcome::Ok
               ? Outcome::Ok
               : Outcome::DataCrcMismatch;
}

} // namespace palisade
