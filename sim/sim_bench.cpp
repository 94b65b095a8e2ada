#include "sim/sim_bench.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "sim/bench_file.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <utility>

namespace palisade::sim {

namespace {
// Why a bench file will not be written back, judged from the mode bits and the file system rather
// than by asking the system, which lets a privileged user write anything: a file nobody may write
// to, a folder nobody may write to, a read-only file system. Empty when it may be written.
std::string readOnlyReason(const std::filesystem::path& file) {
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) {
        return "the file is read-only";
    }
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) {
        return "its folder " + folder.string() + " is read-only";
    }
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        return "it is on a read-only file system";
    }
    return {};
}
// The ID as the tool shows it (CRC first), so the user can tell which chip it was.
std::string shownId(const IdBytes& id) {
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        text += HexByteText(id[i]);
        if (i != 0) {
            text += ' ';
        }
    }
    return text;
}

std::string overstressWarning(const SimDevice& device, double width) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", width);
    return "The simulated device " + shownId(device.memory().idRom) +
           " was overstressed: the programming "
           "voltage stayed on for " +
           seconds + " s, longer than the 0.5 s a chip withstands.";
}

constexpr std::uint8_t kSearchRomCommand = 0xF0;
// The line's times are compared with a margin, so that a wait that lands a hair short of them
// through float rounding (a 0.2 s poll taken as a float) still counts.
constexpr double kLineTimeTolerance = 1e-6;
} // namespace

SimBench::SimBench(Clock& clock, const std::vector<DeviceConfig>& devices) : m_context(clock) {
    for (const auto& config : devices) {
        addDevice(config);
    }
}

std::unique_ptr<SimBench> SimBench::load(const std::filesystem::path& file, Clock& clock) {
    BenchFileContents contents = readBenchFile(file);
    auto bench = std::make_unique<SimBench>(clock, std::vector<DeviceConfig>{});
    for (auto& entry : contents.devices) {
        bench->putChipOnBus(entry.config, std::move(entry.faultsJson));
    }
    bench->m_chipsDone = std::move(contents.done);
    if (contents.line) {
        BenchFileLine& line = *contents.line;
        bench->startLine(line.line);
        bench->m_lineFaultsJson = std::move(line.deviceFaultsJson);
        bench->m_lineDeviceGiven = line.deviceGiven;
        bench->m_linePlaced = line.placed;
        if (line.onBus) {
            SimDevice& chip = bench->putChipOnBus(line.onBus->config, std::move(line.onBus->faultsJson));
            chip.setPulseRecord(line.onBus->longestPulse, line.onBus->overstressedPulses);
            bench->m_lineChip = &chip;
        }
    }
    bench->m_warnings = std::move(contents.warnings);
    bench->m_file = file;
    // Writing to the real file keeps a link to it a link.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(file, error);
    bench->m_writeTarget = error ? file : resolved;
    if (const std::string why = readOnlyReason(bench->m_writeTarget); !why.empty()) {
        bench->m_readOnly = true;
        bench->m_warnings.push_back("The bench file " + file.string() + " is not written back: " + why +
                                    ". What the devices are programmed with in this run is lost when the "
                                    "tool closes; the next run starts from the file as it is.");
    }
    return bench;
}

DriverStatus SimBench::open(const std::string& name) {
    return name == kAdapterName ? DriverStatus::Ok : DriverStatus::Refused;
}

std::vector<std::string> SimBench::takeNotices() {
    std::vector<std::string> notices(m_warnings.begin() + static_cast<std::ptrdiff_t>(m_warningsHandedOut),
                                     m_warnings.end());
    m_warningsHandedOut = m_warnings.size();
    return notices;
}

ResetResult SimBench::reset() {
    return resetLine() ? ResetResult::Presence : ResetResult::NoPresence;
}

DriverStatus SimBench::exchangeBytes(std::span<BusByte> run) {
    for (auto& byte : run) {
        if (byte.kind == BusByte::Kind::Read) {
            byte.value = exchangeByte(SlotKind::Read, 0xFF);
        } else {
            exchangeByte(SlotKind::Write, byte.value);
        }
    }
    return DriverStatus::Ok;
}

DriverStatus SimBench::exchangeBits(std::span<BusBit> run) {
    for (auto& bit : run) {
        if (bit.kind == BusBit::Kind::Read) {
            bit.value = static_cast<std::uint8_t>(exchangeBit(SlotKind::Read, 1) != 0 ? 1 : 0);
        } else {
            exchangeBit(SlotKind::Write, bit.value != 0 ? 1 : 0);
        }
    }
    return DriverStatus::Ok;
}

DriverStatus SimBench::setProgrammingVoltage(bool on) {
    setVpp(on);
    return DriverStatus::Ok;
}

std::string SimBench::displayName() const {
    const std::size_t count = m_devices.size();
    std::string devices = std::to_string(count) + (count == 1 ? " device" : " devices");
    if (m_line) {
        devices += ", a line of " + std::to_string(m_line->chips) + (m_line->chips == 1 ? " chip" : " chips");
    }
    if (m_file) {
        return std::string(kAdapterName) + ": " + m_file->filename().string() + " (" + devices + ")";
    }
    return std::string(kAdapterName) + " (" + devices + ")";
}

SimDevice& SimBench::addDevice(const DeviceConfig& config) {
    m_devices.push_back(std::make_unique<SimDevice>(config, m_context));
    ++m_context.changes;
    return *m_devices.back();
}

void SimBench::removeDevice(std::size_t index) {
    const SimDevice* device = m_devices.at(index).get();
    // The crowd's run is a range of positions: hand it to the devices before one goes.
    materializeCrowd();
    std::erase(m_active, device);
    std::erase(m_materialized, device);
    std::erase(m_others, device);
    const auto inCrowd = std::find(m_crowd.begin(), m_crowd.end(), device);
    if (inCrowd != m_crowd.end()) {
        m_crowdKeys.erase(m_crowdKeys.begin() + (inCrowd - m_crowd.begin()));
        m_crowd.erase(inCrowd);
    }
    m_fileFaults.erase(device);
    if (device == m_lineChip) {
        m_lineChip = nullptr;
        m_lineEmptySince = m_context.clock.now();
    }
    m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(index));
    ++m_context.changes;
}

SimDevice& SimBench::putChipOnBus(const DeviceConfig& config, std::string faultsJson) {
    SimDevice& device = addDevice(config);
    if (!faultsJson.empty()) {
        m_fileFaults[&device] = std::move(faultsJson);
    }
    return device;
}

std::size_t SimBench::takeAllChipsAway() {
    const std::size_t count = m_devices.size();
    while (!m_devices.empty()) {
        takeAway(0);
    }
    save();
    return count;
}

void SimBench::startLine(const ProductionLine& line) {
    m_line = line;
    m_lineEmptySince = m_context.clock.now();
    m_resetRunStart.reset();
}

BenchFileDevice SimBench::recordOf(const SimDevice& device) const {
    BenchFileDevice record;
    record.config.memory = device.memory();
    record.config.authSeconds = device.authSeconds();
    if (const auto it = m_fileFaults.find(&device); it != m_fileFaults.end()) {
        record.faultsJson = it->second;
    }
    record.longestPulse = device.longestPulse();
    record.overstressedPulses = device.overstressedPulses();
    return record;
}

void SimBench::takeAway(std::size_t index) {
    m_chipsDone.push_back(recordOf(*m_devices.at(index)));
    removeDevice(index);
}

// Runs at every reset the devices answer: the line takes its chip away after a run of resets
// alone, and places the next one once the bus has been empty for long enough. Both happen just
// before the reset, so that it is the first one to miss the chip, or to see the new one.
void SimBench::feedLine() {
    const double now = m_context.clock.now();
    bool changed = false;
    if (m_lineChip != nullptr) {
        if (!m_resetRunStart) {
            m_resetRunStart = now;
        } else if (now - *m_resetRunStart >= m_line->takeAwaySeconds - kLineTimeTolerance) {
            const auto chip = std::find_if(m_devices.begin(), m_devices.end(),
                                           [this](const auto& device) { return device.get() == m_lineChip; });
            takeAway(static_cast<std::size_t>(chip - m_devices.begin()));
            m_resetRunStart.reset();
            changed = true;
        }
    }
    if (m_lineChip == nullptr && m_linePlaced < m_line->chips &&
        now - m_lineEmptySince >= m_line->placeSeconds - kLineTimeTolerance) {
        m_lineChip = &putChipOnBus(m_line->device, m_lineFaultsJson);
        ++m_linePlaced;
        // The chip's own run of resets starts with the first one it answers.
        m_resetRunStart = now;
        changed = true;
    }
    if (changed) {
        save();
    }
}

bool SimBench::save() {
    if (!m_file) {
        return true;
    }
    BenchFileContents contents;
    contents.devices.reserve(m_devices.size());
    for (const auto& device : m_devices) {
        if (device.get() == m_lineChip) {
            continue;
        }
        contents.devices.push_back(recordOf(*device));
    }
    if (m_line) {
        BenchFileLine& line = contents.line.emplace();
        line.line = *m_line;
        line.deviceFaultsJson = m_lineFaultsJson;
        line.deviceGiven = m_lineDeviceGiven;
        line.placed = m_linePlaced;
        if (m_lineChip != nullptr) {
            line.onBus = recordOf(*m_lineChip);
        }
    }
    contents.done = m_chipsDone;
    if (m_readOnly) {
        return false;
    }
    const FileStatus status = replaceFileContents(m_writeTarget, formatBenchFile(contents), &m_ioFaults);
    if (status.ok()) {
        m_lastError.clear();
        return true;
    }
    const std::string error = "The bench file " + m_file->string() + " was not updated: " + status.error +
                              ". What was just programmed is kept only until the tool closes; the file "
                              "keeps what it held before.";
    // A failure that goes on (a folder gone for good) is said once, not after every pulse.
    if (error != m_lastError) {
        m_warnings.push_back(error);
    }
    m_lastError = error;
    return false;
}

bool SimBench::resetLine() {
    if (m_vppOn) {
        // Under the programming voltage no device answers; the transaction they are in goes on.
        return false;
    }
    if (m_line) {
        feedLine();
    }
    m_active.clear();
    if (m_context.changes != m_crowdChanges) {
        refreshCrowd();
    }
    // Crowd devices that took part on their own break off like every other device.
    for (SimDevice* device : m_materialized) {
        device->reset();
    }
    m_materialized.clear();
    bool presence = !m_crowd.empty();
    for (SimDevice* device : m_others) {
        if (!device->attached()) {
            continue;
        }
        presence = true;
        if (device->reset()) {
            m_active.push_back(device);
        }
    }
    m_crowdState = m_crowd.empty() ? CrowdState::Off : CrowdState::AwaitingCommand;
    return presence;
}

namespace {
// The ID with the bit a search looks at first (bit 0 of the family code) as the most significant:
// ascending keys are the order a search finds the devices in.
std::uint64_t searchKey(const IdBytes& id) {
    std::uint64_t key = 0;
    for (int position = 0; position < 64; ++position) {
        const std::uint64_t bit = (id[static_cast<std::size_t>(position / 8)] >> (position % 8)) & 1u;
        key |= bit << (63 - position);
    }
    return key;
}
} // namespace

void SimBench::refreshCrowd() {
    m_crowd.clear();
    m_others.clear();
    m_materialized.clear();
    std::vector<std::pair<std::uint64_t, SimDevice*>> sorted;
    for (const auto& device : m_devices) {
        if (device->plain()) {
            // Every device starts the pass from a reset; these take the ID they now have.
            device->reset();
            sorted.emplace_back(searchKey(std::as_const(*device).memory().idRom), device.get());
        } else {
            m_others.push_back(device.get());
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_crowdKeys.resize(sorted.size());
    m_crowd.resize(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        m_crowdKeys[i] = sorted[i].first;
        m_crowd[i] = sorted[i].second;
    }
    m_crowdChanges = m_context.changes;
}

void SimBench::materializeCrowd() {
    switch (m_crowdState) {
    case CrowdState::Off:
        return;
    case CrowdState::AwaitingCommand:
        for (SimDevice* device : m_crowd) {
            device->reset();
            m_active.push_back(device);
            m_materialized.push_back(device);
        }
        break;
    case CrowdState::Searching:
        for (std::size_t i = m_crowdBegin; i < m_crowdEnd; ++i) {
            m_crowd[i]->continueSearch(m_crowdPosition, m_crowdSlot);
            m_active.push_back(m_crowd[i]);
            m_materialized.push_back(m_crowd[i]);
        }
        break;
    }
    m_crowdState = CrowdState::Off;
}

void SimBench::crowdFindSplit() {
    const int shift = 63 - m_crowdPosition;
    const auto begin = m_crowdKeys.begin() + static_cast<std::ptrdiff_t>(m_crowdBegin);
    const auto end = m_crowdKeys.begin() + static_cast<std::ptrdiff_t>(m_crowdEnd);
    m_crowdSplit = static_cast<std::size_t>(
        std::partition_point(begin, end, [shift](std::uint64_t key) { return (key >> shift & 1u) == 0; }) -
        m_crowdKeys.begin());
}

// The three slots of an ID bit: the bit, its complement (both wired-AND over the run), and the
// host's direction, which keeps the part of the run that has that bit.
int SimBench::crowdDriveBit() const {
    switch (m_crowdSlot) {
    case 0:
        return m_crowdSplit > m_crowdBegin ? 0 : 1;
    case 1:
        return m_crowdSplit < m_crowdEnd ? 0 : 1;
    default:
        return 1;
    }
}

void SimBench::crowdObserveBit(int line) {
    if (m_crowdSlot++ < 2) {
        return;
    }
    m_crowdSlot = 0;
    if (line == 0) {
        m_crowdEnd = m_crowdSplit;
    } else {
        m_crowdBegin = m_crowdSplit;
    }
    if (++m_crowdPosition == 64 || m_crowdBegin == m_crowdEnd) {
        // Past the last bit every device goes quiet until the next reset, as one that lost does.
        m_crowdState = CrowdState::Off;
        return;
    }
    crowdFindSplit();
}

// One pass over the devices that take part: each sees the slot start and says what it drives. The
// byte they would drive only counts when every one of them is at a byte boundary. Devices that
// left the bus, or that finish as the slot starts, drop out of the list.
template <bool WholeByte> SimBench::SlotStart SimBench::startSlot(SlotKind kind) {
    SlotStart start;
    const std::uint64_t hostBytes = m_context.hostBytes;
    bool dropped = false;
    for (SimDevice* device : m_active) {
        if (!device->startSlot(kind, hostBytes)) {
            dropped = true;
            continue;
        }
        if constexpr (WholeByte) {
            start.aligned = start.aligned && device->atByteBoundary();
            start.byte &= device->driveByte();
        } else {
            start.bit &= device->driveBit();
        }
    }
    if (dropped) {
        dropQuietDevices();
    }
    return start;
}

void SimBench::dropQuietDevices() {
    const std::uint64_t hostBytes = m_context.hostBytes;
    std::erase_if(m_active, [hostBytes](const SimDevice* device) {
        return !device->attachedAt(hostBytes) || device->idle();
    });
}

int SimBench::exchangeBit(SlotKind kind, int hostBit) {
    m_resetRunStart.reset();
    if (m_vppOn) {
        return hostBit & 1;
    }
    if (m_crowdState == CrowdState::AwaitingCommand || m_context.changes != m_crowdChanges) {
        // A command sent bit by bit, or a device changed from outside: the devices take over.
        materializeCrowd();
    }
    const bool crowdSearching = m_crowdState == CrowdState::Searching;
    const int crowdBit = crowdSearching ? crowdDriveBit() : 1;
    const int line = hostBit & crowdBit & startSlot<false>(kind).bit;
    bool dropped = false;
    for (SimDevice* device : m_active) {
        dropped |= !device->observeBit(line);
    }
    if (dropped) {
        dropQuietDevices();
    }
    if (crowdSearching) {
        crowdObserveBit(line);
    }
    return line;
}

std::uint8_t SimBench::exchangeByte(SlotKind kind, std::uint8_t hostByte) {
    m_resetRunStart.reset();
    if (m_vppOn) {
        // Nobody drives the line: a confirm byte sent now arms nothing, a read sees it idle.
        ++m_context.hostBytes;
        return hostByte;
    }
    if (m_crowdState != CrowdState::Off && m_context.changes != m_crowdChanges) {
        materializeCrowd();
    }
    // Every device is fresh from the reset and only listens, so the line carries the host's
    // byte: Search ROM starts the whole crowd on the search once the others have had the byte.
    bool crowdStartsSearch = false;
    if (m_crowdState == CrowdState::AwaitingCommand) {
        if (kind == SlotKind::Write && hostByte == kSearchRomCommand) {
            crowdStartsSearch = true;
            m_crowdState = CrowdState::Off;
        } else {
            materializeCrowd();
        }
    }
    std::uint8_t line = 0;
    if (const SlotStart start = startSlot<true>(kind);
        start.aligned && m_crowdState != CrowdState::Searching) {
        line = hostByte & start.byte;
        bool dropped = false;
        for (SimDevice* device : m_active) {
            dropped |= !device->observeByte(line);
        }
        if (dropped) {
            dropQuietDevices();
        }
    } else {
        // Someone is mid-byte (a search bit, say): the byte is eight ordinary slots.
        for (int i = 0; i < 8; ++i) {
            line = static_cast<std::uint8_t>(line | exchangeBit(kind, hostByte >> i & 1) << i);
        }
    }
    ++m_context.hostBytes;
    if (crowdStartsSearch) {
        m_crowdState = CrowdState::Searching;
        m_crowdBegin = 0;
        m_crowdEnd = m_crowd.size();
        m_crowdPosition = 0;
        m_crowdSlot = 0;
        crowdFindSplit();
    }
    return line;
}

void SimBench::setVpp(bool on) {
    if (on == m_vppOn) {
        return;
    }
    m_resetRunStart.reset();
    m_vppOn = on;
    if (on) {
        m_vppOnSince = m_context.clock.now();
        return;
    }
    const double width = m_context.clock.now() - m_vppOnSince;
    bool programmed = false;
    for (const auto& device : m_devices) {
        if (!device->attached()) {
            continue;
        }
        if (device->programmingPulse(width)) {
            programmed = true;
        }
        if (width > kOverstressPulseSeconds) {
            m_warnings.push_back(overstressWarning(*device, width));
        }
    }
    if (programmed) {
        // An ID may have been programmed: the search order is built afresh at the next reset.
        ++m_context.changes;
        save();
    }
}

std::unique_ptr<SimBench> makeSimBench(const std::string& argument, Clock& clock) {
    if (argument.empty()) {
        return std::make_unique<SimBench>(clock);
    }
    return SimBench::load(argument, clock);
}

void registerSimAdapters(AdapterRegistry& registry) {
    registry.add(
        "sim",
        [](const std::string& argument, Clock& clock) -> std::unique_ptr<Adapter> {
            return makeSimBench(argument, clock);
        },
        "\"sim\" for the default bench or \"sim:FILE\" for the bench that FILE describes");
}

} // namespace palisade::sim
