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

Outcome ReadPage(Bus& bus, int address) {
    bus.FullSelection();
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
        bus.LastReadByte = run[3].value;
        return Outcome::CommandCrcMismatch;
    }
    int crc = 0;
    for (std::size_t i = 0; i < kEpromPageSize; ++i) {
        bus.PageBuffer[i] = run[4 + i].value;
        crc = Crc8(run[4 + i].value, crc);
    }
    return run.back().value == crc ? Outcome::Ok : Outcome::DataCrcMismatch;
}

EpromReadOutcome ReadMemory(Bus& bus, EpromReadListener& listener) {
    EpromReadOutcome outcome;
    bus.BusReset();
    if (bus.PresenceFlag != Adapter::kPresence) {
        return outcome;
    }
    outcome.started = true;
    for (int page = 0; page < kEpromPageCount; ++page) {
        listener.pageStarted(page);
        const auto result = ReadPage(bus, page * kEpromPageSize);
        outcome.pages[static_cast<std::size_t>(page)] = result;
        if (result != Outcome::Ok) {
            listener.pageFailed(page, result);
        }
        if (result != Outcome::CommandCrcMismatch) {
            // Copied first: a handler that waits lets other events run, and nothing may change
            // what this page shows halfway through it.
            const auto bytes = bus.PageBuffer;
            for (int j = 0; j < kEpromPageSize; ++j) {
                listener.byteRead(page * kEpromPageSize + j, bytes[static_cast<std::size_t>(j)]);
            }
        }
        listener.pageFinished(page);
    }
    outcome.deviceAnswered = bus.PresenceFlag == Adapter::kPresence;
    return outcome;
}

Outcome WriteMemory(Bus& bus, int blockStart, const EpromBlock& data, WriteTiming timing) {
    const bool single = timing == WriteTiming::SingleByte;
    const int low = blockStart & 0xF8;
    if (single) {
        bus.CommInit();
    } else {
        bus.CommInit();
        bus.CommInit();
        bus.Delay(kStepWait);
    }
    const int frame[] = {kWriteMemoryCommand, low, 0x00};
    for (int byte : frame) {
        bus.WriteByte(byte);
        if (single) {
            bus.Delay(kStepWait);
        }
    }
    bus.ReadByte();
    if (bus.LastReadByte != commandCrc(kWriteMemoryCommand, low)) {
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
    bus.ReadByte();
    const int echoed = bus.LastReadByte;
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
        if (value == kInvalidHexByte) {
            parse.firstInvalidAddress = static_cast<int>(a);
            return parse;
        }
        parse.image[a] = static_cast<std::uint8_t>(value);
    }
    return parse;
}

namespace {

bool findDevice(Bus& bus, const std::function<void()>& onDevicePresent) {
    if (!bus.TestOrigin()) {
        return false;
    }
    if (onDevicePresent) {
        onDevicePresent();
    }
    return true;
}

} // namespace

ImageWriteOutcome WriteEpromImage(Bus& bus, const EpromImage& image,
                                  const std::function<void()>& onDevicePresent) {
    ImageWriteOutcome outcome;
    if (!bus.adapter().canProgram()) {
        outcome.outcome = Outcome::CannotProgram;
        return outcome;
    }
    if (!findDevice(bus, onDevicePresent)) {
        outcome.outcome = Outcome::NoDevice;
        return outcome;
    }
    for (int block = 0; block < kEpromBlockCount; ++block) {
        EpromBlock data{};
        for (int i = 0; i < kEpromBlockSize; ++i) {
            data[static_cast<std::size_t>(i)] = image[static_cast<std::size_t>(block * kEpromBlockSize + i)];
        }
        const auto result = WriteMemory(bus, block * kEpromBlockSize, data, WriteTiming::WholeImage);
        if (result != Outcome::Ok) {
            outcome.outcome = result;
            return outcome;
        }
        outcome.blocksProgrammed = block + 1;
    }
    return outcome;
}

Outcome ProgramEpromByte(Bus& bus, int address, int value, const std::function<void()>& onDevicePresent) {
    if (!bus.adapter().canProgram()) {
        return Outcome::CannotProgram;
    }
    if (!findDevice(bus, onDevicePresent)) {
        return Outcome::NoDevice;
    }
    bus.Delay(kStepWait);
    const int blockStart = address & ~(kEpromBlockSize - 1);
    const int position = address - blockStart;
    EpromBlock data;
    data.fill(0xFF);
    data[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
    const auto result = WriteMemory(bus, blockStart, data, WriteTiming::SingleByte);
    if (result != Outcome::Ok) {
        return result;
    }
    for (int i = 0; i <= position; ++i) {
        bus.ReadByte();
    }
    return bus.LastReadByte == value ? Outcome::Ok : Outcome::ReadBackMismatch;
}

} // namespace palisade
