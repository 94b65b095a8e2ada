#include "sim/sim_bench.h"

#include "device/crc8.h"
#include "sim/bench_file.h"

#include <algorithm>
#include <cstdio>

namespace palisade::sim {

namespace {
constexpr std::int16_t kDone = 0;
constexpr std::int16_t kRefused = -1;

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
        SimDevice& device = bench->addDevice(entry.config);
        if (!entry.faultsJson.empty()) {
            bench->m_fileFaults[&device] = std::move(entry.faultsJson);
        }
    }
    bench->m_warnings = std::move(contents.warnings);
    bench->m_file = file;
    // Writing to the real file keeps a link to it a link.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(file, error);
    bench->m_writeTarget = error ? file : resolved;
    return bench;
}

void SimBench::AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) {
    count = 1;
    names = kAdapterName;
}

std::int16_t SimBench::AdapterOpen(const std::string& name) {
    return name == kAdapterName ? kDone : kRefused;
}

std::int16_t SimBench::AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) {
    if (protocol != kProtocolSingleWire) {
        return kRefused;
    }
    switch (mode) {
    case kModeReset:
        value = reset() ? kPresence : 0;
        return kDone;
    case kModeByte:
        value = exchangeByte(SlotKind::Read, 0xFF);
        return kDone;
    case kModeBit:
        value = exchangeBit(SlotKind::Read, 1) != 0 ? kBitOne : 0;
        return kDone;
    default:
        return kRefused;
    }
}

std::int16_t SimBench::AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) {
    if (protocol != kProtocolSingleWire) {
        return kRefused;
    }
    switch (mode) {
    case kModeByte:
        exchangeByte(SlotKind::Write, static_cast<std::uint8_t>(value & 0xFF));
        return kDone;
    case kModeBit:
        exchangeBit(SlotKind::Write, value != 0 ? 1 : 0);
        return kDone;
    default:
        return kRefused;
    }
}

std::int16_t SimBench::AdapterPulse(std::int32_t, std::int16_t level, std::int16_t&, std::int16_t&) {
    setVpp(level != 0);
    return kDone;
}

std::string SimBench::displayName() const {
    const std::size_t count = m_devices.size();
    const std::string devices = std::to_string(count) + (count == 1 ? " device" : " devices");
    if (m_file) {
        return std::string(kAdapterName) + ": " + m_file->filename().string() + " (" + devices + ")";
    }
    return std::string(kAdapterName) + " (" + devices + ")";
}

SimDevice& SimBench::addDevice(const DeviceConfig& config) {
    m_devices.push_back(std::make_unique<SimDevice>(config, m_context));
    return *m_devices.back();
}

void SimBench::removeDevice(std::size_t index) {
    const SimDevice* device = m_devices.at(index).get();
    std::erase(m_active, device);
    m_fileFaults.erase(device);
    m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(index));
}

bool SimBench::save() {
    if (!m_file) {
        return true;
    }
    std::vector<BenchFileDevice> entries;
    entries.reserve(m_devices.size());
    for (const auto& device : m_devices) {
        BenchFileDevice entry;
        entry.config.memory = device->memory();
        entry.config.authSeconds = device->authSeconds();
        if (const auto it = m_fileFaults.find(device.get()); it != m_fileFaults.end()) {
            entry.faultsJson = it->second;
        }
        entries.push_back(std::move(entry));
    }
    try {
        writeFileAtomically(m_writeTarget, formatBenchFile(entries));
        m_lastError.clear();
        return true;
    } catch (const std::exception& e) {
        m_lastError = std::string("The bench file was not updated: ") + e.what();
        m_warnings.push_back(m_lastError);
        return false;
    }
}

bool SimBench::reset() {
    if (m_vppOn) {
        // Under the programming voltage no device answers; the transaction they are in goes on.
        return false;
    }
    m_active.clear();
    bool presence = false;
    for (const auto& device : m_devices) {
        if (!device->attached()) {
            continue;
        }
        presence = true;
        if (device->reset()) {
            m_active.push_back(device.get());
        }
    }
    return presence;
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
    if (m_vppOn) {
        return hostBit & 1;
    }
    const int line = hostBit & startSlot<false>(kind).bit;
    bool dropped = false;
    for (SimDevice* device : m_active) {
        dropped |= !device->observeBit(line);
    }
    if (dropped) {
        dropQuietDevices();
    }
    return line;
}

std::uint8_t SimBench::exchangeByte(SlotKind kind, std::uint8_t hostByte) {
    std::uint8_t line = 0;
    if (m_vppOn) {
        // Nobody drives the line: a confirm byte sent now arms nothing, a read sees it idle.
        line = hostByte;
    } else if (const SlotStart start = startSlot<true>(kind); start.aligned) {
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
    return line;
}

void SimBench::setVpp(bool on) {
    if (on == m_vppOn) {
        return;
    }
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
    registry.add("sim", [](const std::string& argument, Clock& clock) -> std::unique_ptr<Adapter> {
        return makeSimBench(argument, clock);
    });
}

} // namespace palisade::sim
