#pragma once

#include "device/adapter.h"
#include "device/adapter_registry.h"
#include "device/clock.h"
#include "files/file_io.h"
#include "sim/bench_file.h"
#include "sim/sim_device.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace palisade::sim {

// The simulated bench: an adapter with Vantor chips behind it on one wired-AND line. It is the
// tool's default adapter and the device every test talks to. Pulse widths and the authentication
// time are measured on the tool's own clock, so a virtual clock makes them exact and instant.
//
// It can also be a production line (bench_file.h says how it behaves): chips are placed on the bus
// one at a time and taken away once the tool only polls with resets, and the chips taken away are
// kept, in order, with all they were programmed with.
class SimBench final : public Adapter {
public:
    // The one adapter name the bench offers and accepts.
    static constexpr const char* kAdapterName = "Simulated bench";

    // Without a device list: the default bench, one factory device.
    explicit SimBench(Clock& clock, const std::vector<DeviceConfig>& devices = {DeviceConfig::factory()});
    // The bench a file describes; what the devices are programmed with is written back to it.
    // Throws BenchFileError.
    static std::unique_ptr<SimBench> load(const std::filesystem::path& file, Clock& clock);

    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // ---- Adapter ----
    std::vector<std::string> listFree() override { return {kAdapterName}; }
    DriverStatus open(const std::string& name) override;
    void close() override { setVpp(false); }
    ResetResult reset() override;
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus setProgrammingVoltage(bool on) override;
    std::string displayName() const override;
    // A failure to write the bench file back; the bus itself never fails.
    std::string lastError() const override { return m_lastError; }
    // What the bench had to say since the last call: the file's warnings at load, a bench file that
    // will not be written back, a write-back that failed, an overstressed device. Each once.
    std::vector<std::string> takeNotices() override;

    // ---- for tests ----
    bool vppOn() const { return m_vppOn; }
    std::span<const std::unique_ptr<SimDevice>> devices() const { return m_devices; }
    SimDevice& device(std::size_t index) { return *m_devices.at(index); }
    // A device added now is on the line from the next reset on.
    SimDevice& addDevice(const DeviceConfig& config);
    void removeDevice(std::size_t index);
    // Everything the bench had to say in this run, handed out or not.
    const std::vector<std::string>& warnings() const { return m_warnings; }
    const std::optional<std::filesystem::path>& file() const { return m_file; }
    // A bench file that is read-only, or whose folder is, is never replaced.
    bool keepsProgramming() const { return m_file && !m_readOnly; }
    // Writes the devices' programmed contents to the bench file (done after every programming
    // pulse); does nothing for a bench without a file. False when the file was not written.
    bool save();
    // Failures to inject into the bench file's write-back.
    void setIoFaults(IoFaults faults) { m_ioFaults = std::move(faults); }
    Clock& clock() { return m_context.clock; }

    // ---- the production line ----
    // Feeds chips as `line` says from now on; the bus counts as empty of line chips from now (the
    // devices already on it are not the line's and stay).
    void startLine(const ProductionLine& line);
    const std::optional<ProductionLine>& line() const { return m_line; }
    // The line's chip on the bus, or null.
    SimDevice* lineChip() const { return m_lineChip; }
    // The chips the line has placed so far, in every run of its bench file.
    std::uint64_t chipsPlaced() const { return m_linePlaced; }
    // The chips taken away, oldest first, each with its whole state and the pulses it saw (its
    // faults only as a bench file wrote them, in faultsJson).
    const std::vector<BenchFileDevice>& chipsDone() const { return m_chipsDone; }
    // A person putting a chip on the bus: it answers from the next reset, stays until taken away,
    // and goes to the bench file's "devices" at the next save(). `faultsJson` is its "faults"
    // object as written, if any.
    SimDevice& putChipOnBus(const DeviceConfig& config, std::string faultsJson = {});
    // A person taking every chip off the bus, the line's and the others: they go to chipsDone in
    // bus order, and the bench file is written back. Returns how many there were.
    std::size_t takeAllChipsAway();

    // ---- the line, slot by slot ----
    bool resetLine();
    int exchangeBit(SlotKind kind, int hostBit);
    std::uint8_t exchangeByte(SlotKind kind, std::uint8_t hostByte);
    void setVpp(bool on);

private:
    struct SlotStart {
        bool aligned = true;
        int bit = 1;
        std::uint8_t byte = 0xFF;
    };
    template <bool WholeByte> SlotStart startSlot(SlotKind kind);
    void dropQuietDevices();
    void feedLine();
    // Takes device `index` off the bus into chipsDone.
    void takeAway(std::size_t index);
    BenchFileDevice recordOf(const SimDevice& device) const;

    // A search pass over a large bench would walk every device in every slot, and a whole search
    // every device in every pass. The devices that are on the bus for good and answer every reset
    // (the crowd) are kept sorted in search order instead: those that still take part in a search
    // are one run of that order, narrowed by a binary search at each ID bit. Anything other than a
    // search hands the crowd back to the devices themselves (materialize), as does any change made
    // from outside the bus during the pass.
    enum class CrowdState : std::uint8_t { Off, AwaitingCommand, Searching };
    void refreshCrowd();
    void materializeCrowd();
    void crowdFindSplit();
    int crowdDriveBit() const;
    void crowdObserveBit(int line);

    BusContext m_context;
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    // The devices that take part in the current transaction; idle ones cost nothing per slot.
    // Between slots every device in it is attached and not idle.
    std::vector<SimDevice*> m_active;
    std::vector<SimDevice*> m_crowd;        // in search order
    std::vector<std::uint64_t> m_crowdKeys; // each one's ID, first searched bit most significant
    std::vector<SimDevice*> m_others;       // the devices that are not in the crowd
    std::vector<SimDevice*> m_materialized; // crowd devices that took part on their own since the reset
    std::uint64_t m_crowdChanges = ~std::uint64_t{0};
    CrowdState m_crowdState = CrowdState::Off;
    std::size_t m_crowdBegin = 0; // the run still in the search
    std::size_t m_crowdEnd = 0;
    std::size_t m_crowdSplit = 0; // where the run's 1 bits at the current position start
    int m_crowdPosition = 0;
    int m_crowdSlot = 0;
    bool m_vppOn = false;
    double m_vppOnSince = 0.0;
    std::optional<std::filesystem::path> m_file; // as given, for the name shown
    std::filesystem::path m_writeTarget;
    // Each loaded device's "faults" exactly as the file had them.
    std::unordered_map<const SimDevice*, std::string> m_fileFaults;
    std::vector<std::string> m_warnings;
    std::size_t m_warningsHandedOut = 0;
    std::string m_lastError;
    bool m_readOnly = false;
    IoFaults m_ioFaults;

    std::optional<ProductionLine> m_line;
    std::string m_lineFaultsJson; // the line's device's "faults" as the file had them
    bool m_lineDeviceGiven = false;
    std::uint64_t m_linePlaced = 0;
    SimDevice* m_lineChip = nullptr;
    double m_lineEmptySince = 0.0;
    // The bench time of the first reset in the current run of resets with nothing else between
    // them; none once anything else reached the bus.
    std::optional<double> m_resetRunStart;
    std::vector<BenchFileDevice> m_chipsDone;
};

// "" gives the default bench, anything else is the path of a bench file. Throws BenchFileError.
std::unique_ptr<SimBench> makeSimBench(const std::string& argument, Clock& clock);

// Offers the bench as the adapter kind "sim" ("sim" or "sim:FILE").
void registerSimAdapters(AdapterRegistry& registry);

} // namespace palisade::sim
