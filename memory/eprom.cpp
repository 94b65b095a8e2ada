#include "memory/eprom.h"

#include "device/crc8.h"
#include "memory/hex_byte.h"

namespace palisade {

namespace {

constexpr float kStepWait = 0.07f;

int commandCrc(int command, int address) {
    int crc = Crc8(command, 0);
    crc = Crc8(address & 0xFF, crc);
    return Crc8(0x00, crc);
}

} // namespace

PageRead ReadPage(Bus& bus, DeviceState& device, int address) {
    PageRead read;
    read.deviceAnswered = bus.FullSelection(device).PresenceFlag;
    // Command, address, the device's CRC of them, the page and the CRC of the page go over the bus
    // with no wait between them, so they go to the driver as one run. On a command CRC mismatch
    // the data slots have been read all the same; reading changes nothing on the device, and the
    // bytes are dropped.
    std::array<BusByte, 3 + 1 + kEpromPageSize + 1> run;
    run.fill(BusByte::read());
    run[0] = BusByte::write(kReadMemoryCommand);
    run[1] = BusByte::write(static_cast<std::uint8_t>(address & 0xFF));
    run[2] = BusByte::write(0x00);
    bus.ExchangeRun(run);
    if (run[3].value != commandCrc(kReadMemoryCommand, address)) {
        read.outcome = Outcome::CommandCrcMismatch;
        return read;
    }
    int crc = 0;
    for (std::size_t i = 0; i < kEpromPageSize; ++i) {
        device.PageBuffer[i] = run[4 + i].value;
        crc = Crc8(run[4 + i].value, crc);
    }
    read.outcome = run.back().value == crc ? Outcome::Ok : Outcome::DataCrcMismatch;
    return read;
}

EpromReadOutcome ReadMemory(Bus& bus, DeviceState& device, EpromReadListener& listener) {
    EpromReadOutcome outcome;
    if (!bus.BusReset().PresenceFlag) {
        return outcome;
    }
    outcome.started = true;
    for (int page = 0; page < kEpromPageCount; ++page) {
        listener.pageStarted(page);
        const PageRead read = ReadPage(bus, device, page * kEpromPageSize);
        const Outcome result = read.outcome;
        outcome.deviceAnswered = read.deviceAnswered;
        outcome.pages[static_cast<std::size_t>(page)] = result;
        if (result != Outcome::Ok) {
            listener.pageFailed(page, result);
        }
        if (result != Outcome::CommandCrcMismatch) {
            // Copied first: a handler that waits lets other events run, and nothing may change
            // what this page shows halfway through it.
            const auto bytes = device.PageBuffer;
            for (int j = 0; j < kEpromPageSize; ++j) {
                listener.byteRead(page * kEpromPageSize + j, bytes[static_cast<std::size_t>(j)]);
            }
        }
        listener.pageFinished(page);
    }
    return outcome;
}

Outcome WriteMemory(Bus& bus, const DeviceState& device, int blockStart, const EpromBlock& data,
                    WriteTiming timing) {
    const bool single = timing == WriteTiming::SingleByte;
    const int low = blockStart & 0xF8;
    if (single) {
        bus.CommInit(device);
    } else {
        bus.CommInit(device);
        bus.CommInit(device);
        bus.Delay(kStepWait);
    }
    const int frame[] = {kWriteMemoryCommand, low, 0x00};
    for (int byte : frame) {
        bus.WriteByte(byte);
        if (single) {
            bus.Delay(kStepWait);
        }
    }
    if (bus.ReadByte() != commandCrc(kWriteMemoryCommand, low)) {
        return Outcome::CommandCrcMismatch;
    }
    int crc = 0;
    for (auto byte : data) {
        if (single) {
            bus.Delay(kStepWait);
        }
        bus.WriteByte(byte);
        crc = Crc8(byte, crc);
    }
    if (single) {
        bus.Delay(kStepWait);
    }
    const int echoed = bus.ReadByte();
    if (single) {
        bus.Delay(kStepWait);
    }
    if (echoed != crc) {
        return Outcome::DataCrcMismatch;
    }
    bus.WriteByte(kProgramConfirmByte);
    if (single) {
        bus.ProgramPulse();
    } else {
        bus.Delay(kStepWait);
        bus.Pulse(kStepWait);
    }
    return Outcome::Ok;
}

EpromImageParse ParseEpromImage(const EpromTexts& texts) {
    EpromImageParse parse;
    for (std::size_t a = 0; a < texts.size(); ++a) {
        const auto value = ValidateHexByte(texts[a]);
        if (!value) {
            parse.firstInvalidAddress = static_cast<int>(a);
            return parse;
        }
        parse.image[a] = *value;
    }
    return parse;
}

namespace {

bool findDevice(Bus& bus, const DeviceState& device, const std::function<void()>& onDevicePresent) {
    if (!bus.TestOrigin(device)) {
        return false;
    }
    if (onDevicePresent) {
        onDevicePresent();
    }
    return true;
}

} // namespace

ImageWriteOutcome WriteEpromImage(Bus& bus, const DeviceState& device, const EpromImage& image,
                                  const std::function<void()>& onDevicePresent) {
    ImageWriteOutcome outcome;
    if (!bus.adapter().canProgram()) {
        outcome.outcome = Outcome::CannotProgram;
        return outcome;
    }
    if (!findDevice(bus, device, onDevicePresent)) {
        outcome.outcome = Outcome::NoDevice;
        return outcome;
    }
    for (int block = 0; block < kEpromBlockCount; ++block) {
        EpromBlock data{};
        for (int i = 0; i < kEpromBlockSize; ++i) {
            data[static_cast<std::size_t>(i)] = image[static_cast<std::size_t>(block * kEpromBlockSize + i)];
        }
        const auto result = WriteMemory(bus, device, block * kEpromBlockSize, data, WriteTiming::WholeImage);
        if (result != Outcome::Ok) {
            outcome.outcome = result;
            return outcome;
        }
        outcome.blocksProgrammed = block + 1;
    }
    return outcome;
}

Outcome ProgramEpromByte(Bus& bus, const DeviceState& device, int address, int value,
                         const std::function<void()>& onDevicePresent) {
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    if (!findDevice(bus, device, onDevicePresent)) {
        return Outcome::NoDevice;
    }
    bus.Delay(kStepWait);
    const int blockStart = address & ~(kEpromBlockSize - 1);
    const int position = address - blockStart;
    EpromBlock data;
    data.fill(0xFF);
    data[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
    const auto result = WriteMemory(bus, device, blockStart, data, WriteTiming::SingleByte);
    if (result != Outcome::Ok) {
        return result;
    }
    int readBack = 0;
    for (int i = 0; i <= position; ++i) {
        readBack = bus.ReadByte();
    }
    return readBack == value ? Outcome::Ok : Outcome::ReadBackMismatch;
}

} // namespace palisade
