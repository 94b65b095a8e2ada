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

PageReadResult ReadPage(Bus& bus, int address) {
    bus.FullSelection();
    bus.WriteByte(kReadMemoryCommand);
    bus.WriteByte(address & 0xFF);
    bus.WriteByte(0x00);
    bus.ReadByte();
    if (bus.LastReadByte != commandCrc(kReadMemoryCommand, address)) {
        return PageReadResult::CommandCrcMismatch;
    }
    int crc = 0;
    for (std::size_t i = 0; i < kEpromPageSize; ++i) {
        bus.ReadByte();
        bus.PageBuffer[i] = bus.LastReadByte;
        crc = Crc8(bus.LastReadByte, crc);
    }
    bus.ReadByte();
    return bus.LastReadByte == crc ? PageReadResult::Ok : PageReadResult::DataCrcMismatch;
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
        if (result != PageReadResult::Ok) {
            listener.pageFailed(page, result);
        }
        if (result != PageReadResult::CommandCrcMismatch) {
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

WriteMemoryResult WriteMemory(Bus& bus, int blockStart, const EpromBlock& data, WriteTiming timing) {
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
        return WriteMemoryResult::CommandCrcMismatch;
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
        return WriteMemoryResult::DataCrcMismatch;
    }
    bus.WriteByte(kProgramConfirmByte);
    if (single) {
        bus.ProgramPulse();
    } else {
        bus.Delay(kStepWait);
        bus.Pulse(kStepWait);
    }
    return WriteMemoryResult::Pulsed;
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

ProgramStatus statusOf(WriteMemoryResult result) {
    switch (result) {
    case WriteMemoryResult::CommandCrcMismatch:
        return ProgramStatus::CommandCrcMismatch;
    case WriteMemoryResult::DataCrcMismatch:
        return ProgramStatus::DataCrcMismatch;
    case WriteMemoryResult::Pulsed:
        break;
    }
    return ProgramStatus::Programmed;
}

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
        outcome.status = ProgramStatus::CannotProgram;
        return outcome;
    }
    if (!findDevice(bus, onDevicePresent)) {
        outcome.status = ProgramStatus::NoDevice;
        return outcome;
    }
    for (int block = 0; block < kEpromBlockCount; ++block) {
        EpromBlock data{};
        for (int i = 0; i < kEpromBlockSize; ++i) {
            data[static_cast<std::size_t>(i)] = image[static_cast<std::size_t>(block * kEpromBlockSize + i)];
        }
        const auto result = WriteMemory(bus, block * kEpromBlockSize, data, WriteTiming::WholeImage);
        if (result != WriteMemoryResult::Pulsed) {
            outcome.status = statusOf(result);
            return outcome;
        }
        outcome.blocksProgrammed = block + 1;
    }
    return outcome;
}

ProgramStatus ProgramEpromByte(Bus& bus, int address, int value,
                               const std::function<void()>& onDevicePresent) {
    if (!bus.adapter().canProgram()) {
        return ProgramStatus::CannotProgram;
    }
    if (!findDevice(bus, onDevicePresent)) {
        return ProgramStatus::NoDevice;
    }
    bus.Delay(kStepWait);
    const int blockStart = address & ~(kEpromBlockSize - 1);
    const int position = address - blockStart;
    EpromBlock data;
    data.fill(0xFF);
    data[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
    const auto result = WriteMemory(bus, blockStart, data, WriteTiming::SingleByte);
    if (result != WriteMemoryResult::Pulsed) {
        return statusOf(result);
    }
    for (int i = 0; i <= position; ++i) {
        bus.ReadByte();
    }
    return bus.LastReadByte == value ? ProgramStatus::Programmed : ProgramStatus::ReadBackMismatch;
}

} // namespace palisade
