#include "device/bus.h"

#include "device/crc8.h"

#include <algorithm>
#include <cmath>

namespace palisade {

namespace {
constexpr float kSelectionWait = 0.07f;
constexpr float kProgrammingPulseSeconds = 0.07f;
} // namespace

Bus::Bus(Adapter& adapter, Clock& clock) : m_adapter(adapter), m_clock(clock) {}

void Bus::BusReset() {
    checkStop();
    std::int16_t value = 0;
    if (m_open) {
        m_adapter.AdapterRead(Adapter::kProtocolSingleWire, Adapter::kModeReset, value);
    }
    PresenceFlag = value;
}

void Bus::WriteByte(int value) {
    checkStop();
    if (m_open) {
        m_adapter.AdapterWrite(Adapter::kProtocolSingleWire, Adapter::kModeByte,
                               static_cast<std::int16_t>(value & 0xFF));
    }
}

void Bus::ReadByte() {
    checkStop();
    std::int16_t value = 0xFF;
    if (m_open) {
        m_adapter.AdapterRead(Adapter::kProtocolSingleWire, Adapter::kModeByte, value);
    }
    LastReadByte = static_cast<std::int16_t>(value & 0xFF);
}

int Bus::ReadBit() {
    checkStop();
    std::int16_t value = Adapter::kBitOne;
    if (m_open) {
        m_adapter.AdapterRead(Adapter::kProtocolSingleWire, Adapter::kModeBit, value);
    }
    // The adapter reports 0x80 for a 1; halves round to even (0x40 reads as 0). Anything above
    // is still a single 1 bit: a bit is never 2.
    const double rounded = std::nearbyint(static_cast<double>(value) / 128.0);
    return std::clamp(static_cast<int>(rounded), 0, 1);
}

void Bus::WriteBit(int bit) {
    checkStop();
    if (m_open) {
        m_adapter.AdapterWrite(Adapter::kProtocolSingleWire, Adapter::kModeBit,
                               static_cast<std::int16_t>(bit != 0 ? 1 : 0));
    }
}

void Bus::Delay(float seconds) {
    if (m_pacing == Pacing::ChipOnly) {
        return;
    }
    ChipWait(seconds);
}

void Bus::ChipWait(float seconds) {
    if (m_waiting) {
        throw WaitRefused();
    }
    m_waiting = true;
    struct Done {
        bool& waiting;
        ~Done() { waiting = false; }
    } done{m_waiting};
    const double start = m_clock.now();
    const double end = start + static_cast<double>(seconds);
    double now = start;
    while (now < end) {
        if (m_stopRequested && !m_vppOn) {
            throw ActionStopped{};
        }
        m_clock.waitUntil(end);
        now = m_clock.now();
    }
}

void Bus::AdapterPulse(int level) {
    if (level != 0) {
        checkStop();
    }
    if (m_open) {
        std::int16_t word1 = 0;
        std::int16_t word2 = 0;
        m_adapter.AdapterPulse(0, static_cast<std::int16_t>(level), word1, word2);
    }
    if ((level != 0) != m_vppOn) {
        m_vppOn = level != 0;
        m_vppOnSince = m_clock.now();
    }
}

void Bus::requestStop() {
    m_stopRequested = true;
    if (!m_vppOn) {
        m_clock.wakeUp();
    }
}

void Bus::finishPulse() {
    if (!m_vppOn) {
        return;
    }
    const double end = m_vppOnSince + static_cast<double>(kProgrammingPulseSeconds);
    for (double now = m_clock.now(); now < end; now = m_clock.now()) {
        m_clock.waitUntil(end);
    }
    AdapterPulse(0);
}

void Bus::Pulse(float width) {
    AdapterPulse(1);
    ChipWait(width);
    AdapterPulse(0);
}

void Bus::ProgramPulse() {
    Delay(0.002f);
    Pulse(0.07f);
}

void Bus::SendSkipRom() {
    WriteByte(0xCC);
}

void Bus::ResetAndSkipRom() {
    BusReset();
    Delay(kSelectionWait);
    SendSkipRom();
    Delay(kSelectionWait);
}

void Bus::SendMatchRom(const std::array<std::int16_t, 8>& bytes) {
    WriteByte(0x55);
    Delay(kSelectionWait);
    for (auto b : bytes) {
        WriteByte(b);
        Delay(kSelectionWait);
    }
}

void Bus::ResetAndMatchRom(const std::array<std::int16_t, 8>& bytes) {
    BusReset();
    Delay(kSelectionWait);
    WriteByte(0x55);
    for (auto b : bytes) {
        WriteByte(b);
    }
    Delay(kSelectionWait);
}

std::array<std::int16_t, 8> Bus::selectedRomIdBusOrder() const {
    std::array<std::int16_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = SelectedRomId[8 - i];
    }
    return bytes;
}

void Bus::CommInit() {
    BusReset();
    Delay(kSelectionWait);
    if (deviceMode == DeviceMode::Single) {
        SendSkipRom();
    } else {
        SendMatchRom(selectedRomIdBusOrder());
    }
    Delay(kSelectionWait);
}

void Bus::FullSelection() {
    if (deviceMode == DeviceMode::Single) {
        ResetAndSkipRom();
    } else {
        BusReset();
        Delay(kSelectionWait);
        SendMatchRom(selectedRomIdBusOrder());
    }
    Delay(kSelectionWait);
}

void Bus::ShortSelection(float matchLeadIn) {
    if (deviceMode == DeviceMode::Single) {
        BusReset();
        SendSkipRom();
    } else {
        BusReset();
        Delay(matchLeadIn);
        SendMatchRom(selectedRomIdBusOrder());
    }
    Delay(kSelectionWait);
}

bool Bus::ReadRomId() {
    RomIdText.clear();
    BusReset();
    Delay(kSelectionWait);
    WriteByte(0x33);
    int crc = 0;
    for (int i = 0; i < 8; ++i) {
        ReadByte();
        RomIdText = HexByteText(LastReadByte) + " " + RomIdText;
        if (i < 7) {
            crc = Crc8(LastReadByte, crc);
        }
    }
    return LastReadByte == crc;
}

void Bus::ReadProfile() {
    ProfileFlag = 0;
    ResetAndSkipRom();
    Delay(kSelectionWait);
    WriteByte(0x99);
    ReadByte();
    if (LastReadByte == 0x55) {
        ProfileFlag = 0x55;
    }
}

bool Bus::TestOrigin() {
    BusReset();
    if (PresenceFlag != Adapter::kPresence) {
        return false;
    }
    CommInit();
    WriteByte(0x99);
    ReadByte();
    return true;
}

void Bus::SearchRom(std::int16_t& iDoneSearch, std::int16_t& iLastDiscrepancy) {
    BusReset();
    if (PresenceFlag != Adapter::kPresence) {
        return;
    }
    if (iDoneSearch == 1) {
        iLastDiscrepancy = 0;
        iDoneSearch = 0;
        return;
    }
    int lastZero = 0;
    std::size_t byteIndex = 5;
    int bitCount = 0;
    int acc = 0;
    int direction = 0;
    WriteByte(0xF0);
    for (int i = 1; i <= 64; ++i) {
        const int a = ReadBit();
        const int b = ReadBit();
        if (a == 1 && b == 1) {
            iLastDiscrepancy = 0;
            return;
        }
        if (a != b) {
            direction = a;
        } else if (i == iLastDiscrepancy) {
            direction = 1;
        } else if (i > iLastDiscrepancy) {
            direction = 0;
            lastZero = i;
        } else {
            const auto previous = SearchIdBuffer[5 + static_cast<std::size_t>((i - 1) / 8)];
            direction = (previous >> ((i - 1) % 8)) & 1;
            if (direction == 0) {
                lastZero = i;
            }
        }
        WriteBit(direction);
        if (direction == 1) {
            acc |= 1 << bitCount;
        }
        if (++bitCount == 8) {
            SearchIdBuffer[byteIndex++] = static_cast<std::int16_t>(acc);
            bitCount = 0;
            acc = 0;
        }
    }
    iLastDiscrepancy = static_cast<std::int16_t>(lastZero);
    if (lastZero == 0) {
        iDoneSearch = 1;
    }
}

std::string Bus::searchIdText() const {
    std::string text;
    for (std::size_t i = 12; i >= 5; --i) {
        text += HexByteText(SearchIdBuffer[i]) + " ";
    }
    return text;
}

BusGuard::BusGuard(Bus& bus) : m_bus(bus), m_acquired(!bus.m_busy) {
    if (m_acquired) {
        m_bus.m_busy = true;
        ++m_bus.m_actionNumber;
    }
}

BusGuard::~BusGuard() {
    if (m_acquired) {
        m_bus.m_busy = false;
    }
}

bool OpenFirstFreeDevice(Bus& bus) {
    std::int32_t count = 0;
    std::string names;
    bus.adapter().AdapterListFree(1, count, names);
    if (count < 1) {
        return false;
    }
    if (const auto comma = names.find(','); comma != std::string::npos) {
        names.resize(comma);
    }
    const bool opened = bus.adapter().AdapterOpen(names) == 0;
    bus.setOpen(opened);
    return opened;
}

} // namespace palisade
