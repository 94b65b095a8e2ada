#include "device/bus.h"

#include "device/crc8.h"

#include <array>
#include <vector>

namespace palisade {

namespace {
constexpr float kSelectionWait = 0.07f;
constexpr float kProgrammingPulseSeconds = 0.07f;
} // namespace

Bus::Bus(Adapter& adapter, Clock& clock) : m_adapter(adapter), m_clock(clock) {}

void Bus::BusReset() {
    checkStop();
    PresenceFlag = 0;
    if (!m_open) {
        return;
    }
    takeReset(m_adapter.reset());
}

void Bus::takeReset(ResetResult result) {
    switch (result) {
    case ResetResult::Presence:
        PresenceFlag = Adapter::kPresence;
        return;
    case ResetResult::NoPresence:
        return;
    case ResetResult::Shorted:
        PresenceFlag = Adapter::kResetShorted;
        stop();
    case ResetResult::TransportError:
        stop();
    }
}

void Bus::stop() {
    // The driver takes the voltage off on every failure; this makes sure of it for one that
    // did not, and costs nothing when it did.
    if (m_vppOn) {
        m_vppOn = false;
        m_adapter.setProgrammingVoltage(false);
    }
    std::string reason = m_adapter.lastError();
    if (reason.empty()) {
        reason = "The link to the bus failed: " + m_adapter.displayName() + ".";
    }
    throw TransportFailure(reason);
}

void Bus::check(DriverStatus status) {
    if (status != DriverStatus::Ok) {
        stop();
    }
}

void Bus::WriteByte(int value) {
    checkStop();
    if (m_open) {
        BusByte byte = BusByte::write(static_cast<std::uint8_t>(value & 0xFF));
        check(m_adapter.exchangeBytes(std::span(&byte, 1)));
    }
}

void Bus::ReadByte() {
    checkStop();
    BusByte byte = BusByte::read();
    const auto status = m_open ? m_adapter.exchangeBytes(std::span(&byte, 1)) : DriverStatus::Ok;
    LastReadByte = byte.value;
    check(status);
}

void Bus::ExchangeRun(std::span<BusByte> run) {
    checkStop();
    if (!m_open) {
        for (auto& byte : run) {
            if (byte.kind == BusByte::Kind::Read) {
                byte.value = 0xFF;
                LastReadByte = 0xFF;
            }
        }
        return;
    }
    const auto status = m_adapter.exchangeBytes(run);
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
        if (it->kind == BusByte::Kind::Read) {
            LastReadByte = it->value;
            break;
        }
    }
    check(status);
}

void Bus::WriteThenRead(std::initializer_list<std::uint8_t> writes, std::span<std::uint8_t> into) {
    std::vector<BusByte> run;
    run.reserve(writes.size() + into.size());
    for (const std::uint8_t value : writes) {
        run.push_back(BusByte::write(value));
    }
    run.resize(writes.size() + into.size(), BusByte::read());
    ExchangeRun(run);
    for (std::size_t i = 0; i < into.size(); ++i) {
        into[i] = run[writes.size() + i].value;
    }
}

int Bus::ReadBit() {
    checkStop();
    BusBit bit = BusBit::read();
    if (m_open) {
        check(m_adapter.exchangeBits(std::span(&bit, 1)));
    }
    return bit.value != 0 ? 1 : 0;
}

void Bus::WriteBit(int bit) {
    checkStop();
    if (m_open) {
        BusBit slot = BusBit::write(bit);
        check(m_adapter.exchangeBits(std::span(&slot, 1)));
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
    const bool on = level != 0;
    if (on) {
        checkStop();
        // Counted as on from before the driver is asked: a driver that throws from inside the
        // call may have switched it on already, and that pulse must still get its full width
        // (finishPulse) rather than be cut off when the adapter closes.
        if (!m_vppOn) {
            m_vppOn = true;
            m_vppOnSince = m_clock.now();
        }
    }
    const auto status = m_open ? m_adapter.setProgrammingVoltage(on) : DriverStatus::Ok;
    if (!on) {
        m_vppOn = false;
    }
    check(status);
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
    std::array<std::uint8_t, 8> id{};
    WriteThenRead({0x33}, id);
    int crc = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        RomIdText = HexByteText(id[i]) + " " + RomIdText;
        if (i < 7) {
            crc = Crc8(id[i], crc);
        }
    }
    return id[7] == crc;
}

void Bus::ReadProfile() {
    ProfileFlag = 0;
    ResetAndSkipRom();
    Delay(kSelectionWait);
    std::uint8_t profile = 0;
    WriteThenRead({0x99}, std::span(&profile, 1));
    if (profile == 0x55) {
        ProfileFlag = 0x55;
    }
}

bool Bus::TestOrigin() {
    BusReset();
    if (PresenceFlag != Adapter::kPresence) {
        return false;
    }
    CommInit();
    std::uint8_t profile = 0;
    WriteThenRead({0x99}, std::span(&profile, 1));
    return true;
}

void Bus::SearchRom(std::int16_t& iDoneSearch, std::int16_t& iLastDiscrepancy) {
    if (iDoneSearch == 1) {
        BusReset();
        if (PresenceFlag == Adapter::kPresence) {
            iLastDiscrepancy = 0;
            iDoneSearch = 0;
        }
        return;
    }
    checkStop();
    PresenceFlag = 0;
    if (!m_open) {
        return;
    }
    // Where the devices disagree: the branch of the last pass up to its last 0 branch, the 1
    // branch there, the 0 branch beyond.
    SearchPass pass;
    for (int i = 1; i <= SearchPass::kPositions; ++i) {
        int direction = 0;
        if (i == iLastDiscrepancy) {
            direction = 1;
        } else if (i < iLastDiscrepancy) {
            direction = (SearchIdBuffer[5 + static_cast<std::size_t>((i - 1) / 8)] >> ((i - 1) % 8)) & 1;
        }
        pass.preferred[static_cast<std::size_t>(i - 1)] = static_cast<std::uint8_t>(direction);
    }
    const auto status = m_adapter.searchPass(pass);
    takeReset(pass.reset);
    if (PresenceFlag != Adapter::kPresence) {
        check(status);
        return;
    }
    // The bytes the pass went all the way through, as a slot-by-slot pass keeps them.
    for (int byte = 0; byte < pass.positions / 8; ++byte) {
        int acc = 0;
        for (int bit = 0; bit < 8; ++bit) {
            acc |= pass.taken[static_cast<std::size_t>(8 * byte + bit)] << bit;
        }
        SearchIdBuffer[5 + static_cast<std::size_t>(byte)] = static_cast<std::int16_t>(acc);
    }
    check(status);
    if (pass.positions < SearchPass::kPositions) {
        iLastDiscrepancy = 0;
        return;
    }
    int lastZero = 0;
    for (int i = 1; i <= SearchPass::kPositions; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        if (pass.conflict[at] && pass.taken[at] == 0) {
            lastZero = i;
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
