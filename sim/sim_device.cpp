#include "sim/sim_device.h"

#include "device/crc8.h"
#include "sim/sha1.h"

#include <algorithm>

namespace palisade::sim {

namespace {

constexpr std::uint8_t kReadRom = 0x33;
constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kSearchRom = 0xF0;

constexpr std::uint8_t kReadMemoryWithPageCrc = 0xC3;
constexpr std::uint8_t kWriteMemory = 0x0F;
constexpr std::uint8_t kReadStatus = 0xAA;
constexpr std::uint8_t kWriteStatus = 0x55;
constexpr std::uint8_t kReadProfile = 0x99;
constexpr std::uint8_t kControlOrIdRom = 0x88;
constexpr std::uint8_t kInhibit = 0x89;
constexpr std::uint8_t kWriteControl = 0x77;
constexpr std::uint8_t kWriteMessage = 0x22;
constexpr std::uint8_t kReadDigest = 0xDD;

constexpr std::uint8_t kConfirm = 0x5A;

unsigned addressOf(std::uint8_t low, std::uint8_t high) {
    return static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
}

// The message as the engine hashes it: from address 0x13 down to 0x00.
std::array<std::uint8_t, kMessageSize>
messageHashOrder(const std::array<std::uint8_t, kMessageSize>& message) {
    std::array<std::uint8_t, kMessageSize> ordered{};
    std::reverse_copy(message.begin(), message.end(), ordered.begin());
    return ordered;
}

std::array<std::uint8_t, kDigestSize> computeDigest(const std::array<std::uint8_t, kKeySize>& key,
                                                    const std::array<std::uint8_t, kMessageSize>& message) {
    std::array<std::uint8_t, kKeySize + kMessageSize> input{};
    std::copy(key.begin(), key.end(), input.begin());
    const auto ordered = messageHashOrder(message);
    std::copy(ordered.begin(), ordered.end(), input.begin() + kKeySize);
    const Sha1Digest h1 = sha1(input);
    std::copy(h1.begin(), h1.end(), input.begin() + kKeySize);
    const Sha1Digest h2 = sha1(input);
    // Address a holds H2 byte 19 - a: the digest reads back to front in address order.
    std::array<std::uint8_t, kDigestSize> digest{};
    std::reverse_copy(h2.begin(), h2.end(), digest.begin());
    return digest;
}

// Counts the CRC about to be sent and says whether a fault spoils it: one of the next `count`, or
// one whose number is listed.
bool corruptsNext(int& count, std::uint64_t& sent, const std::vector<std::uint64_t>& numbers) {
    ++sent;
    bool corrupt = std::binary_search(numbers.begin(), numbers.end(), sent);
    if (count > 0) {
        --count;
        corrupt = true;
    }
    return corrupt;
}

std::vector<std::uint64_t> sortedNumbers(std::vector<std::uint64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}
} // namespace

DeviceConfig DeviceConfig::factory(const IdBytes& id) {
    DeviceConfig config;
    config.memory.idRom = id;
    return config;
}

DeviceConfig DeviceConfig::blank() {
    DeviceConfig config;
    config.memory.idRom = kBlankId;
    config.memory.status[7] = 0xFF;
    return config;
}

SimDevice::SimDevice(const DeviceConfig& config, BusContext& context)
    : m_context(context), m_busId(config.memory.idRom), m_memory(config.memory), m_faults(config.faults),
      m_authSeconds(config.authSeconds) {
    if (m_faults.leaveAfterBytes) {
        leaveBusAfterBytes(*m_faults.leaveAfterBytes);
    }
    m_faults.corruptCommandCrcAt = sortedNumbers(std::move(m_faults.corruptCommandCrcAt));
    m_faults.corruptDataCrcAt = sortedNumbers(std::move(m_faults.corruptDataCrcAt));
}

std::uint8_t SimDevice::control() {
    settleAuth();
    return m_control;
}

std::array<std::uint8_t, kDigestSize>& SimDevice::digest() {
    settleAuth();
    return m_digest;
}

void SimDevice::leaveBus() {
    ++m_context.changes;
    m_leaveAt = 0;
}

void SimDevice::leaveBusAfterBytes(std::uint64_t count) {
    ++m_context.changes;
    m_leaveAt = m_context.hostBytes + count;
}

void SimDevice::rejoinBus() {
    ++m_context.changes;
    m_leaveAt = std::numeric_limits<std::uint64_t>::max();
}

bool SimDevice::reset() {
    m_task.reset();
    m_armed = false;
    m_busId = m_memory.idRom;
    if (m_faults.presenceOnly) {
        becomeIdle();
        return false;
    }
    m_phase = Phase::RomCommand;
    expect(Op::Receive, 8);
    return true;
}

void SimDevice::continueSearch(int position, int slot) {
    m_task.reset();
    m_armed = false;
    m_phase = Phase::SearchRom;
    m_romIndex = static_cast<std::uint8_t>(position);
    expect(Op::Search, 3, searchBit());
    m_opBit = static_cast<std::uint8_t>(slot);
}

void SimDevice::resumeAtSlot(SlotKind kind) {
    while (m_op == Op::AwaitSlot) {
        m_slotKind = kind;
        m_op = Op::None;
        resumeTransaction();
    }
}

bool SimDevice::observeByte(std::uint8_t line) {
    if (m_op == Op::Receive) {
        m_opValue = line;
    }
    m_opBit = 8;
    completeOp();
    return m_phase != Phase::Idle;
}

bool SimDevice::programmingPulse(double seconds) {
    m_longestPulse = std::max(m_longestPulse, seconds);
    if (seconds > kOverstressPulseSeconds) {
        ++m_overstressedPulses;
    }
    if (!m_armed || m_faults.ignorePulses || seconds < kProgrammingPulseSeconds - kPulseTolerance) {
        return false;
    }
    m_armed = false;
    m_armedAction();
    return true;
}

void SimDevice::becomeIdle() {
    m_phase = Phase::Idle;
    m_op = Op::None;
    m_opBits = 0;
    m_opBit = 0;
}

SimDevice::ByteAwaiter SimDevice::receiveByte() {
    expect(Op::Receive, 8);
    return {*this};
}

SimDevice::ByteAwaiter SimDevice::sendByte(std::uint8_t value) {
    expect(Op::Send, 8, value);
    return {*this};
}

SimDevice::SlotAwaiter SimDevice::nextSlot() {
    m_op = Op::AwaitSlot;
    m_opBits = 0;
    m_opBit = 0;
    return {*this};
}

void SimDevice::completeOp() {
    const std::uint8_t value = m_opValue;
    m_op = Op::None;
    switch (m_phase) {
    case Phase::Idle:
        break;
    case Phase::RomCommand:
        romCommand(value);
        break;
    case Phase::ReadRom:
        if (++m_romIndex < 8) {
            expect(Op::Send, 8, m_busId[static_cast<std::size_t>(m_romIndex)]);
        } else {
            becomeIdle();
        }
        break;
    case Phase::MatchRom:
        if (value != m_busId[static_cast<std::size_t>(m_romIndex)]) {
            becomeIdle();
        } else if (++m_romIndex < 8) {
            expect(Op::Receive, 8);
        } else {
            m_phase = Phase::FunctionCommand;
            expect(Op::Receive, 8);
        }
        break;
    case Phase::SearchRom: // its positions complete in observeBit
        break;
    case Phase::FunctionCommand:
        startTransaction(value);
        break;
    case Phase::Transaction:
        resumeTransaction();
        break;
    }
}

void SimDevice::romCommand(std::uint8_t command) {
    m_romIndex = 0;
    switch (command) {
    case kReadRom:
        m_phase = Phase::ReadRom;
        expect(Op::Send, 8, m_busId[0]);
        break;
    case kSkipRom:
        m_phase = Phase::FunctionCommand;
        expect(Op::Receive, 8);
        break;
    case kMatchRom:
        m_phase = Phase::MatchRom;
        expect(Op::Receive, 8);
        break;
    case kSearchRom:
        m_phase = Phase::SearchRom;
        expect(Op::Search, 3, searchBit());
        break;
    default:
        becomeIdle();
        break;
    }
}

void SimDevice::startTransaction(std::uint8_t command) {
    m_phase = Phase::Transaction;
    switch (command) {
    case kReadMemoryWithPageCrc:
        m_task = readMemoryWithPageCrc();
        break;
    case kWriteMemory:
        m_task = writeMemory();
        break;
    case kReadStatus:
        m_task = readStatus();
        break;
    case kWriteStatus:
        m_task = writeStatus();
        break;
    case kReadProfile:
        m_task = readProfile();
        break;
    case kControlOrIdRom:
        m_task = controlOrIdRom();
        break;
    case kInhibit:
        m_task = inhibit();
        break;
    case kWriteControl:
        m_task = writeControlCommand();
        break;
    case kWriteMessage:
        m_task = writeMessage();
        break;
    case kReadDigest:
        m_task = readDigest();
        break;
    default:
        break;
    }
    if (!m_task.running()) {
        m_task.reset();
        becomeIdle();
    }
}

void SimDevice::resumeTransaction() {
    m_task.resume();
    if (!m_task.running()) {
        m_task.reset();
        becomeIdle();
    }
}

void SimDevice::corruptCommandCrcAt(std::vector<std::uint64_t> numbers) {
    m_faults.corruptCommandCrcAt = sortedNumbers(std::move(numbers));
}

void SimDevice::corruptDataCrcAt(std::vector<std::uint64_t> numbers) {
    m_faults.corruptDataCrcAt = sortedNumbers(std::move(numbers));
}

std::uint8_t SimDevice::commandCrc(std::initializer_list<std::uint8_t> bytes) {
    const std::uint8_t crc = crc8Of(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    if (corruptsNext(m_faults.corruptCommandCrcs, m_commandCrcsSent, m_faults.corruptCommandCrcAt)) {
        return static_cast<std::uint8_t>(~crc);
    }
    return crc;
}

std::uint8_t SimDevice::dataCrc(std::uint8_t crc) {
    if (corruptsNext(m_faults.corruptDataCrcs, m_dataCrcsSent, m_faults.corruptDataCrcAt)) {
        return static_cast<std::uint8_t>(~crc);
    }
    return crc;
}

// A computation that has had its time is finished before anyone looks at its outcome.
void SimDevice::settleAuth() {
    if (m_pendingDigest && !m_faults.neverDone && m_context.clock.now() >= m_authDoneAt) {
        m_digest = *m_pendingDigest;
        m_pendingDigest.reset();
        m_control |= kControlDone;
    }
}

// The command bits act once and are not kept. A computation under way goes on (only CLEAR stops
// it), so a DONE cleared too early is set again when the engine finishes.
void SimDevice::writeControl(std::uint8_t value) {
    settleAuth();
    m_control = static_cast<std::uint8_t>(m_control & ~(kControlPor | kControlDone));
    if ((value & kControlClear) != 0) {
        m_message.fill(0x00);
        m_digest.fill(0x00);
        m_pendingDigest.reset();
    }
    if ((value & kControlAuth) != 0) {
        m_pendingDigest = computeDigest(m_memory.key, m_message);
        m_authDoneAt = m_context.clock.now() + m_authSeconds;
    }
    const bool progK0 = (value & kControlProgK0) != 0;
    const bool progK1 = (value & kControlProgK1) != 0;
    if (progK0 || progK1) {
        arm([this, progK0, progK1] {
            if (progK0) {
                programKeyHalf(8);
            }
            if (progK1) {
                programKeyHalf(0);
            }
        });
    }
}

// The key never travels on the bus: the chip derives each half from the message buffer.
void SimDevice::programKeyHalf(std::size_t first) {
    const auto ordered = messageHashOrder(m_message);
    const Sha1Digest hash = sha1(ordered);
    std::copy(hash.end() - 8, hash.end(), m_memory.key.begin() + static_cast<std::ptrdiff_t>(first));
}

DeviceTask SimDevice::readMemoryWithPageCrc() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const unsigned address = addressOf(low, high);
    const std::uint8_t crc = commandCrc({kReadMemoryWithPageCrc, low, high});
    co_await sendByte(crc);
    if (address >= kEpromSize) {
        co_return;
    }
    for (std::size_t page = address / kPageSize; page < kPageCount; ++page) {
        std::uint8_t pageCrc = 0;
        for (std::size_t a = std::max<std::size_t>(address, page * kPageSize); a < (page + 1) * kPageSize;
             ++a) {
            const std::uint8_t value = m_memory.eprom[a];
            pageCrc = static_cast<std::uint8_t>(Crc8(value, pageCrc));
            co_await sendByte(value);
        }
        const std::uint8_t sent = dataCrc(pageCrc);
        co_await sendByte(sent);
    }
}

DeviceTask SimDevice::writeMemory() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const unsigned address = addressOf(low, high);
    const std::uint8_t crc = commandCrc({kWriteMemory, low, high});
    co_await sendByte(crc);
    if (address >= kEpromSize) {
        co_return;
    }
    const std::size_t block = address & ~(kBlockSize - 1);
    std::array<std::uint8_t, kBlockSize> data{};
    for (auto& value : data) {
        value = co_await receiveByte();
    }
    const std::uint8_t sent = dataCrc(crc8Of(data));
    co_await sendByte(sent);
    const std::uint8_t confirm = co_await receiveByte();
    if (confirm != kConfirm) {
        co_return;
    }
    arm([this, block, data] {
        // Write protection is the page's bit at the moment of programming.
        const std::size_t page = block / kPageSize;
        if ((m_memory.status[0] >> page & 1) == 0) {
            return;
        }
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            m_memory.eprom[block + i] &= data[i];
        }
    });
    co_await nextSlot();
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        co_await sendByte(m_memory.eprom[block + i]);
    }
}

DeviceTask SimDevice::readStatus() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const unsigned address = addressOf(low, high);
    const std::uint8_t crc = commandCrc({kReadStatus, low, high});
    co_await sendByte(crc);
    if (address >= kStatusSize) {
        co_return;
    }
    std::uint8_t dataCrcValue = 0;
    for (std::size_t a = address; a < kStatusSize; ++a) {
        const std::uint8_t value = m_memory.status[a];
        dataCrcValue = static_cast<std::uint8_t>(Crc8(value, dataCrcValue));
        co_await sendByte(value);
    }
    const std::uint8_t sent = dataCrc(dataCrcValue);
    co_await sendByte(sent);
}

DeviceTask SimDevice::writeStatus() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const std::uint8_t data = co_await receiveByte();
    const unsigned address = addressOf(low, high);
    const std::uint8_t crc = commandCrc({kWriteStatus, low, high, data});
    co_await sendByte(crc);
    if (address >= kStatusSize) {
        co_return;
    }
    const std::uint8_t confirm = co_await receiveByte();
    if (confirm != kConfirm) {
        co_return;
    }
    arm([this, address, data] { m_memory.status[address] &= data; });
    co_await nextSlot();
    co_await sendByte(m_memory.status[address]);
}

// No address: the tool reads the profile straight after the command.
DeviceTask SimDevice::readProfile() {
    co_await sendByte(m_memory.profile);
}

// 0x88 is two commands: followed by a read it reports CONTROL, followed by a write it programs the
// ID ROM. Only the kind of the first slot after the address tells them apart.
DeviceTask SimDevice::controlOrIdRom() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const SlotKind kind = co_await nextSlot();
    if (kind == SlotKind::Read) {
        const std::uint8_t crc = commandCrc({kControlOrIdRom, low, high});
        co_await sendByte(crc);
        co_await nextSlot();
        const std::uint8_t value = control();
        co_await sendByte(value);
        const std::uint8_t sent = dataCrc(static_cast<std::uint8_t>(Crc8(value, 0)));
        co_await sendByte(sent);
        co_return;
    }
    unsigned address = addressOf(low, high);
    std::uint8_t data = co_await receiveByte();
    std::uint8_t crc = commandCrc({kControlOrIdRom, low, high, data});
    co_await sendByte(crc);
    while (address < m_memory.idRom.size()) {
        const std::uint8_t confirm = co_await receiveByte();
        if (confirm != kConfirm) {
            co_return;
        }
        if (!m_memory.idRomInhibited) {
            arm([this, address, data] { m_memory.idRom[address] &= data; });
        }
        co_await nextSlot();
        co_await sendByte(m_memory.idRom[address]);
        if (++address == m_memory.idRom.size()) {
            co_return;
        }
        data = co_await receiveByte();
        crc = dataCrc(static_cast<std::uint8_t>(Crc8(data, static_cast<int>(address))));
        co_await sendByte(crc);
    }
}

DeviceTask SimDevice::inhibit() {
    const std::uint8_t first = co_await receiveByte();
    const std::uint8_t second = co_await receiveByte();
    const std::uint8_t crc = commandCrc({kInhibit, first, second});
    co_await sendByte(crc);
    const std::uint8_t confirm = co_await receiveByte();
    if (confirm != kConfirm) {
        co_return;
    }
    if (first == 0x59 && second == 0x00) {
        arm([this] { m_memory.profile = 0x55; });
    } else if (first == 0xAA && second == 0xAA) {
        arm([this] { m_memory.idRomInhibited = true; });
    } else {
        co_return;
    }
    // Stay on the line until the next slot, which ends the arming.
    co_await nextSlot();
}

DeviceTask SimDevice::writeControlCommand() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const std::uint8_t data = co_await receiveByte();
    // Applied before the CRC goes out: key programming takes its pulse right after the data byte.
    writeControl(data);
    const std::uint8_t crc = commandCrc({kWriteControl, low, high, data});
    co_await sendByte(crc);
    co_await nextSlot();
    const std::uint8_t value = control();
    co_await sendByte(value);
}

DeviceTask SimDevice::writeMessage() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    unsigned address = addressOf(low, high);
    std::uint8_t data = co_await receiveByte();
    std::uint8_t crc = commandCrc({kWriteMessage, low, high, data});
    co_await sendByte(crc);
    while (address < kMessageSize) {
        m_message[address] = data;
        co_await sendByte(m_message[address]);
        if (++address == kMessageSize) {
            co_return;
        }
        data = co_await receiveByte();
        crc = dataCrc(crc8Of(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(address), data}));
        co_await sendByte(crc);
    }
}

DeviceTask SimDevice::readDigest() {
    const std::uint8_t low = co_await receiveByte();
    const std::uint8_t high = co_await receiveByte();
    const unsigned address = addressOf(low, high);
    const std::uint8_t crc = commandCrc({kReadDigest, low, high});
    co_await sendByte(crc);
    if (address >= kDigestSize) {
        co_return;
    }
    co_await nextSlot();
    settleAuth();
    std::uint8_t dataCrcValue = 0;
    for (std::size_t a = address; a < kDigestSize; ++a) {
        const std::uint8_t value = m_digest[a];
        dataCrcValue = static_cast<std::uint8_t>(Crc8(value, dataCrcValue));
        co_await sendByte(value);
    }
    const std::uint8_t sent = dataCrc(dataCrcValue);
    co_await sendByte(sent);
}

} // namespace palisade::sim
