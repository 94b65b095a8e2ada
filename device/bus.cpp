#include "device/bus.h"

#include <array>
#include <vector>

namespace palisade {

namespace {
constexpr float kSelectionWait = 0.07f;
constexpr float kProgrammingPulseSeconds = 0.07f;
} // namespace

Bus::Bus(Adapter& adapter, Clock& clock) : m_adapter(adapter), m_clock(clock) {}

BusResetResult Bus::BusReset() {
    checkStop();
    if (!m_open) {
        return {};
    }
    return takeReset(m_adapter.reset());
}

BusResetResult Bus::takeReset(ResetResult result) {
    switch (result) {
    case ResetResult::Presence:
        return {true};
    case ResetResult::NoPresence:
        return {};
    case ResetResult::Shorted:
    case ResetResult::TransportError:
        break;
    }
    stop();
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

std::uint8_t Bus::ReadByte() {
    BusByte byte = BusByte::read();
    ExchangeRun(std::span(&byte, 1));
    return byte.value;
}

void Bus::ExchangeRun(std::span<BusByte> run) {
    checkStop();
    if (!m_open) {
        for (auto& byte : run) {
            if (byte.kind == BusByte::Kind::Read) {
                byte.value = 0xFF;
            }
        }
        return;
    }
    check(m_adapter.exchangeBytes(run));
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

BusResetResult Bus::ResetAndSkipRom() {
    const BusResetResult reset = BusReset();
    Delay(kSelectionWait);
    SendSkipRom();
    Delay(kSelectionWait);
    return reset;
}

void Bus::SendMatchRom(const RomId& id) {
    WriteByte(0x55);
    Delay(kSelectionWait);
    for (const std::uint8_t b : id.bytes()) {
        WriteByte(b);
        Delay(kSelectionWait);
    }
}

BusResetResult Bus::ResetAndMatchRom(const RomId& id) {
    const BusResetResult reset = BusReset();
    Delay(kSelectionWait);
    WriteByte(0x55);
    for (const std::uint8_t b : id.bytes()) {
        WriteByte(b);
    }
    Delay(kSelectionWait);
    return reset;
}

BusResetResult Bus::CommInit(const DeviceState& device) {
    const BusResetResult reset = BusReset();
    Delay(kSelectionWait);
    if (device.mode == DeviceMode::Single) {
        SendSkipRom();
    } else {
        SendMatchRom(device.SelectedRomId);
    }
    Delay(kSelectionWait);
    return reset;
}

BusResetResult Bus::FullSelection(const DeviceState& device) {
    BusResetResult reset;
    if (device.mode == DeviceMode::Single) {
        reset = ResetAndSkipRom();
    } else {
        reset = BusReset();
        Delay(kSelectionWait);
        SendMatchRom(device.SelectedRomId);
    }
    Delay(kSelectionWait);
    return reset;
}

BusResetResult Bus::ShortSelection(const DeviceState& device, float matchLeadIn) {
    const BusResetResult reset = BusReset();
    if (device.mode == DeviceMode::Single) {
        SendSkipRom();
    } else {
        Delay(matchLeadIn);
        SendMatchRom(device.SelectedRomId);
    }
    Delay(kSelectionWait);
    return reset;
}

RomId Bus::ReadRomId() {
    BusReset();
    Delay(kSelectionWait);
    RomId::Bytes id{};
    WriteThenRead({0x33}, id);
    return RomId(id);
}

std::uint8_t Bus::ReadProfile() {
    ResetAndSkipRom();
    Delay(kSelectionWait);
    std::uint8_t profile = 0;
    WriteThenRead({0x99}, std::span(&profile, 1));
    return profile == 0x55 ? 0x55 : 0;
}

bool Bus::TestOrigin(const DeviceState& device) {
    if (!BusReset().PresenceFlag) {
        return false;
    }
    CommInit(device);
    std::uint8_t profile = 0;
    WriteThenRead({0x99}, std::span(&profile, 1));
    return true;
}

BusResetResult Bus::SearchRom(SearchState& search) {
    if (search.iDoneSearch == 1) {
        const BusResetResult reset = BusReset();
        if (reset.PresenceFlag) {
            search.iLastDiscrepancy = 0;
            search.iDoneSearch = 0;
        }
        return reset;
    }
    checkStop();
    if (!m_open) {
        return {};
    }
    // Where the devices disagree: the branch of the last pass up to its last 0 branch, the 1
    // branch there, the 0 branch beyond.
    SearchPass pass;
    const RomId::Bytes& previous = search.SearchIdBuffer.bytes();
    for (int i = 1; i <= SearchPass::kPositions; ++i) {
        int direction = 0;
        if (i == search.iLastDiscrepancy) {
            direction = 1;
        } else if (i < search.iLastDiscrepancy) {
            direction = (previous[static_cast<std::size_t>((i - 1) / 8)] >> ((i - 1) % 8)) & 1;
        }
        pass.preferred[static_cast<std::size_t>(i - 1)] = static_cast<std::uint8_t>(direction);
    }
    const auto status = m_adapter.searchPass(pass);
    const BusResetResult reset = takeReset(pass.reset);
    if (!reset.PresenceFlag) {
        check(status);
        return reset;
    }
    // The bytes the pass went all the way through, as a slot-by-slot pass keeps them.
    RomId::Bytes assembled = previous;
    for (int byte = 0; byte < pass.positions / 8; ++byte) {
        int acc = 0;
        for (int bit = 0; bit < 8; ++bit) {
            acc |= pass.taken[static_cast<std::size_t>(8 * byte + bit)] << bit;
        }
        assembled[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(acc);
    }
    search.SearchIdBuffer = RomId(assembled);
    check(status);
    if (pass.positions < SearchPass::kPositions) {
        search.iLastDiscrepancy = 0;
        return reset;
    }
    int lastZero = 0;
    for (int i = 1; i <= SearchPass::kPositions; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        if (pass.conflict[at] && pass.taken[at] == 0) {
            lastZero = i;
        }
    }
    search.iLastDiscrepancy = lastZero;
    if (lastZero == 0) {
        search.iDoneSearch = 1;
    }
    return reset;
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
    const std::vector<std::string> free = bus.adapter().listFree();
    if (free.empty()) {
        return false;
    }
    // The names were once handed over joined by commas, and the first name was what came before
    // the first comma: a name that holds one is still cut there.
    std::string name = free.front();
    if (const auto comma = name.find(','); comma != std::string::npos) {
        name.resize(comma);
    }
    const bool opened = bus.adapter().open(name) == DriverStatus::Ok;
    bus.setOpen(opened);
    return opened;
}

} // namespace palisade
