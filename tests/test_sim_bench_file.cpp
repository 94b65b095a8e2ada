/*
 * Tests for the simulated bench file, a JSON file of devices, an optional production line and the
 * chips it has finished. Each test gets its own temporary folder from the fixture and writes a
 * bench file there. It then parses the file with readBenchFile, builds a bench with SimBench::load
 * or through the adapter registry, and may drive a Bus through programming transactions.
 * Afterwards it checks the chips' memory and what was written back to the file. Refused files must
 * raise BenchFileError with the file, the line and the reason, and leave the file's bytes as they
 * were. Failing or impossible write-backs must keep the run going and report the problem as
 * notices.
 */
#include "device/adapter_registry.h"
#include "device/bus.h"
#include "device/crc8.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace palisade::sim {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh folder under the test temp directory, plus helpers to write,
// read and list files in it.
class SimBenchFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern's own buffer is passed and
        // then kept as the folder name.
        std::string pattern = (fs::path(::testing::TempDir()) / "palisade-bench-XXXXXX").string();
        // An ASSERT in SetUp stops the test before its body runs, so no test touches a folder that
        // was never made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Removes every file and subfolder a test left. Tests that remove a subfolder's write
    // permission restore it before this runs.
    void TearDown() override { fs::remove_all(folder); }

    // Writes the exact bytes given, in binary mode, and overwrites any earlier file of that name.
    // The broken-file test relies on this to reuse one name for every case.
    fs::path writeFile(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads the whole file byte for byte, so tests can compare it with the text written or with a
    // snapshot taken earlier.
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Lists the names of the folder's entries, without recursing; directory order is unspecified,
    // so callers compare only single-entry results.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The tool's Write Memory transaction for one block, selected by Match ROM.
    static void programBlock(Bus& bus, const IdBytes& id, int address, const std::vector<int>& data) {
        bus.BusReset();
        bus.WriteByte(0x55);
        for (const auto b : id) {
            bus.WriteByte(b);
        }
        bus.WriteByte(0x0F);
        bus.WriteByte(address);
        bus.WriteByte(0x00);
        bus.ReadByte();
        for (const int b : data) {
            bus.WriteByte(b);
        }
        bus.ReadByte();
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
    }

    // The per-test folder made in SetUp; every path a test writes lies under it.
    fs::path folder;
    // One clock shared by the loads and buses of a test; tests move time forward only through
    // wait.
    VirtualClock clock;
};

TEST_F(SimBenchFile, MissingFieldsMakeAFactoryDeviceAndHexMayHaveBlanksAndEitherCase) {
    // 380 'F' digits make bytes 0 to 189 all 0xFF, and "a5 0f" adds bytes 190 and 191: 384 digits,
    // the full EPROM length.
    const std::string eprom = std::string(380, 'F') + "a5 0f";
    const auto path = writeFile("bench.json", R"({"devices": [
        {},
        {"id": "FFFF FFFF FFFF FFFF"},
        {"id": "fb 00 00 00 00 00 01 09", "eprom": ")" +
                                                  eprom + R"(",
         "status": "fe ff ff ff ff ff ff 00", "key": "00112233445566778899AABBCCDDEEFF",
         "profile": "55", "idRomInhibited": true, "authTime": 0.5,
         "faults": {"presenceOnly": true, "leaveAfterBytes": 9, "corruptCommandCrc": true,
                    "corruptDataCrc": 3, "corruptCommandCrcAt": [5, 2, 5], "corruptDataCrcAt": [7],
                    "neverDone": true, "ignorePulses": true}}
    ]})");
    // readBenchFile parses and checks the file without building a bench, returning each device's
    // config and any warnings.
    const auto contents = readBenchFile(path);
    ASSERT_EQ(contents.devices.size(), 3u);
    // The first and the last device both have the factory ID: loaded, and said.
    ASSERT_EQ(contents.warnings.size(), 1u);
    EXPECT_EQ(contents.warnings[0],
              path.string() + ":4: devices[2] has the ID FB00000000000109 of devices[0]: a search finds "
                              "the two as one device, and both answer when it is selected");

    // An empty object gives the factory configuration with no faults.
    const DeviceConfig& factory = contents.devices[0].config;
    EXPECT_EQ(factory.memory, DeviceConfig::factory().memory);
    EXPECT_EQ(factory.faults, DeviceFaults{});
    EXPECT_EQ(contents.devices[1].config.memory, DeviceConfig::blank().memory);

    const DeviceConfig& full = contents.devices[2].config;
    // The lowercase, spaced ID text parses to the same bytes as the factory ID.
    EXPECT_EQ(full.memory.idRom, kFactoryId);
    EXPECT_EQ(full.memory.eprom[189], 0xFF);
    EXPECT_EQ(full.memory.eprom[190], 0xA5);
    EXPECT_EQ(full.memory.eprom[191], 0x0F);
    EXPECT_EQ(full.memory.status,
              (std::array<std::uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(full.memory.key[0], 0x00);
    EXPECT_EQ(full.memory.key[15], 0xFF);
    EXPECT_EQ(full.memory.profile, 0x55);
    EXPECT_TRUE(full.memory.idRomInhibited);
    EXPECT_EQ(full.authSeconds, 0.5);
    DeviceFaults faults;
    faults.presenceOnly = true;
    faults.leaveAfterBytes = 9;
    // A true corruptCommandCrc counts as one corrupted CRC, while corruptDataCrc takes the number
    // 3 as its count.
    faults.corruptCommandCrcs = 1;
    faults.corruptDataCrcs = 3;
    // The list [5, 2, 5] is expected to compare equal to {2, 5}: the repeated 5 is dropped and the
    // numbers come in ascending order.
    faults.corruptCommandCrcAt = {2, 5};
    faults.corruptDataCrcAt = {7};
    faults.neverDone = true;
    faults.ignorePulses = true;
    EXPECT_EQ(full.faults, faults);
}

TEST_F(SimBenchFile, AnIdWithAWrongCrcLoadsAsWrittenWithAWarning) {
    const auto path = writeFile("crc.json", "{\"devices\": [\n  {},\n  {\"id\": \"FA00000000000109\"}\n]}\n");
    const auto bench = SimBench::load(path, clock);
    ASSERT_EQ(bench->warnings().size(), 1u);
    const std::string& warning = bench->warnings()[0];
    EXPECT_NE(warning.find(path.string() + ":3:"), std::string::npos) << warning;
    EXPECT_NE(warning.find("devices[1]"), std::string::npos) << warning;
    EXPECT_NE(warning.find("FA00000000000109"), std::string::npos) << warning;
    // FB is the CRC byte the factory ID carries with these same seven other bytes, so the warning
    // must name it as the right one.
    EXPECT_NE(warning.find("FB"), std::string::npos) << "names the right CRC: " << warning;
    // The ID is kept as written and not corrected. The first byte of the text, FA, appears as bus
    // ID byte 7.
    EXPECT_EQ(bench->device(1).busId()[7], 0xFA);
}

TEST_F(SimBenchFile, ProgrammingIsWrittenBackAndAReloadShowsItWithTheFaultsAsWritten) {
    const IdBytes second = {
        0x09, 0x02, 0x00, 0x00,
        0x00, 0x00, 0x00, crc8Of(std::array<std::uint8_t, 7>{0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00})};
    // The faults are written compactly so that the reloaded faultsJson can be compared with this
    // exact text.
    const std::string faults = R"({"corruptCommandCrc":true,"neverDone":true})";
    const auto path = writeFile("bench.json", R"({"devices": [{"id": "FB00000000000109"},
        {"id": ")" + idDisplayText(second) + R"(", "faults": )" +
                                                  faults + "}]}");
    auto bench = SimBench::load(path, clock);
    // The display name uses only the file name, not the full path, together with the device count.
    EXPECT_EQ(bench->displayName(), "Simulated bench: bench.json (2 devices)");
    Bus bus(*bench, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(bus));

    // Snapshot taken before the first pulse, to prove that the pulse itself caused the file to be
    // rewritten.
    const std::string before = readFile(path);
    programBlock(bus, kFactoryId, 0x08, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    EXPECT_EQ(bench->device(0).memory().eprom[8], 0x01);
    EXPECT_NE(readFile(path), before) << "written back after the pulse";
    // The second device uses up its corrupted CRC; the file still holds the fault.
    programBlock(bus, second, 0x00, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The live count drops to 0 once the fault has been used, yet the reload below still sees 1.
    EXPECT_EQ(bench->device(1).faults().corruptCommandCrcs, 0);
    EXPECT_EQ(bench->device(1).memory().eprom[0], 0x00);
    // Only the bench file remains in the folder after two write-backs.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"bench.json"}) << "no temporary file left behind";

    const auto reloaded = readBenchFile(path);
    ASSERT_EQ(reloaded.devices.size(), 2u);
    EXPECT_EQ(reloaded.devices[0].config.memory, bench->device(0).memory());
    EXPECT_EQ(reloaded.devices[1].config.memory, bench->device(1).memory());
    // Faults are written back as the original text, not as the current counts, so a reload starts
    // with the fault's full count again.
    EXPECT_EQ(reloaded.devices[1].faultsJson, faults);
    EXPECT_EQ(reloaded.devices[1].config.faults.corruptCommandCrcs, 1);
    EXPECT_TRUE(reloaded.devices[1].config.faults.neverDone);
    // A device written without faults gets no faults text back.
    EXPECT_TRUE(reloaded.devices[0].faultsJson.empty());
}

TEST_F(SimBenchFile, EveryOneTimeProgrammableMemorySurvivesARestart) {
    // An all-F ID gives a blank device, whose one-time memories can all still be programmed.
    const auto path = writeFile("blank.json", R"({"devices": [{"id": "FFFFFFFFFFFFFFFF"}]})");
    {
        auto bench = SimBench::load(path, clock);
        Bus bus(*bench, clock);
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        // Each step resets the bus and skips ROM selection, writes the command bytes and reads the
        // given number of bytes. It then confirms with 0x5A and pulses.
        auto step = [&](std::initializer_list<int> bytes, int reads) {
            bus.ResetAndSkipRom();
            for (const int b : bytes) {
                bus.WriteByte(b);
            }
            for (int i = 0; i < reads; ++i) {
                bus.ReadByte();
            }
            bus.WriteByte(0x5A);
            bus.ProgramPulse();
        };
        step({0x88, 0x00, 0x00, 0x09}, 1);       // ID ROM 0x00
        step({0x55, 0x00, 0x00, 0xFE}, 1);       // protect page 0
        step({0x55, 0x07, 0x00, 0x00}, 1);       // the factory byte
        step({0x0F, 0x20, 0x00, 0, 0, 0, 0}, 0); // not confirmed: 0x5A lands among the data
        step({0x89, 0x59, 0x00}, 1);             // profile
        step({0x89, 0xAA, 0xAA}, 1);             // lock the ID ROM
        bus.ShortSelection(DeviceState{});       // a key half from an all-zero message
        for (const int b : {0x77, 0x00, 0x00, 0x40}) {
            bus.WriteByte(b);
        }
        bus.ProgramPulse();

        // Checked in memory first, then against the file, so a difference points either to
        // programming or to write-back.
        const DeviceMemory& memory = bench->device(0).memory();
        EXPECT_EQ(memory.idRom[0], 0x09);
        EXPECT_EQ(memory.status[0], 0xFE);
        EXPECT_EQ(memory.status[7], 0x00);
        EXPECT_EQ(memory.profile, 0x55);
        EXPECT_TRUE(memory.idRomInhibited);
        // The key half is derived from the message rather than copied, so the last key byte is no
        // longer zero.
        EXPECT_NE(memory.key[15], 0x00);
        const auto written = readBenchFile(path);
        ASSERT_EQ(written.devices.size(), 1u);
        // After the last pulse the file holds exactly the device's current memory.
        EXPECT_EQ(written.devices[0].config.memory, memory);
    }
    // The first bench has been destroyed at the end of the scope, so this load reads only what the
    // file kept.
    auto restarted = SimBench::load(path, clock);
    EXPECT_EQ(restarted->device(0).busId()[0], 0x09);
    EXPECT_TRUE(restarted->device(0).memory().idRomInhibited);
}

// The line's state goes to the file at every chip placed and taken, beside the bench's own device:
// a later run goes on with the chip left on the bus and the chips still to come, and the chips
// done keep everything they were programmed with.
TEST_F(SimBenchFile, ALineWritesItsChipsBackAndALaterLoadGoesOnWhereItStopped) {
    // The bench's own device is the empty object, a factory device. The line brings three blank
    // chips, each carrying a data-CRC fault at number 9.
    const auto path = writeFile("line.json", R"({"devices": [{}],
        "line": {"chips": 3, "place": 0.5, "takeAway": 0.3,
                 "device": {"id": "FFFFFFFFFFFFFFFF", "faults": {"corruptDataCrcAt": [9]}}}})");
    // Selects by the blank ID with Match ROM, so only the line chip answers; the bench's own
    // device has the factory ID. It then writes one status byte at the given address.
    auto programStatus = [](Bus& bus, int address, int value) {
        bus.BusReset();
        bus.WriteByte(0x55);
        for (const auto b : kBlankId) {
            bus.WriteByte(b);
        }
        for (const int b : {0x55, address, 0x00, value}) {
            bus.WriteByte(b);
        }
        bus.ReadByte();
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
    };
    // Each poll resets the bus and then waits 0.2 s, so three polls move the clock 0.6 s.
    auto polls = [](Bus& bus, Clock& clock, int count) {
        for (int i = 0; i < count; ++i) {
            bus.BusReset();
            clock.wait(0.2);
        }
    };
    DeviceMemory first;
    DeviceMemory second;
    {
        auto bench = SimBench::load(path, clock);
        EXPECT_EQ(bench->displayName(), "Simulated bench: line.json (1 device, a line of 3 chips)");
        Bus bus(*bench, clock);
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        // Waits out the 0.5 s place time so that the first chip is on the bus before it is
        // programmed.
        clock.wait(0.5);
        programStatus(bus, 0x01, 0x3C);
        ASSERT_NE(bench->lineChip(), nullptr);
        first = bench->lineChip()->memory();
        EXPECT_EQ(first.status[1], 0x3C);
        // After 0.6 s of polling, more than the 0.3 s take-away time, the first chip is expected
        // to be done.
        polls(bus, clock, 3);
        ASSERT_EQ(bench->chipsDone().size(), 1u);
        clock.wait(0.5);
        programStatus(bus, 0x02, 0x5A);
        ASSERT_NE(bench->lineChip(), nullptr);
        second = bench->lineChip()->memory();

        // Snapshot after the second chip is programmed: two chips placed, the second still on the
        // bus, the first done.
        const auto written = readBenchFile(path);
        ASSERT_EQ(written.devices.size(), 1u);
        // The bench's own device was never programmed here, so it is written back unchanged, as a
        // factory device.
        EXPECT_EQ(written.devices[0].config.memory, DeviceConfig::factory().memory);
        ASSERT_TRUE(written.line);
        EXPECT_EQ(written.line->line.chips, 3u);
        EXPECT_EQ(written.line->line.placeSeconds, 0.5);
        EXPECT_EQ(written.line->line.takeAwaySeconds, 0.3);
        EXPECT_TRUE(written.line->deviceGiven);
        EXPECT_EQ(written.line->line.device.memory, DeviceConfig::blank().memory);
        // The line's device faults, like a device's, are kept as their original compact text.
        EXPECT_EQ(written.line->deviceFaultsJson, R"({"corruptDataCrcAt":[9]})");
        EXPECT_EQ(written.line->placed, 2u);
        ASSERT_TRUE(written.line->onBus);
        EXPECT_EQ(written.line->onBus->config.memory, second);
        EXPECT_EQ(written.line->onBus->faultsJson, R"({"corruptDataCrcAt":[9]})");
        ASSERT_EQ(written.done.size(), 1u);
        EXPECT_EQ(written.done[0].config.memory, first);
        // The programming pulses were recorded into the done chip, within the tolerance below the
        // nominal pulse and under 0.08 s.
        EXPECT_GE(written.done[0].longestPulse, kProgrammingPulseSeconds - kPulseTolerance);
        EXPECT_LT(written.done[0].longestPulse, 0.08);
        EXPECT_EQ(written.done[0].overstressedPulses, 0);
    }
    // A fresh clock starting at zero shows that the reload depends only on what the file holds,
    // not on the earlier clock.
    VirtualClock later;
    auto bench = SimBench::load(path, later);
    ASSERT_EQ(bench->chipsDone().size(), 1u);
    EXPECT_EQ(bench->chipsDone()[0].config.memory, first);
    EXPECT_EQ(bench->chipsPlaced(), 2u);
    ASSERT_NE(bench->lineChip(), nullptr) << "the chip left on the bus is still there";
    EXPECT_EQ(bench->lineChip()->memory(), second);
    EXPECT_GE(bench->lineChip()->longestPulse(), kProgrammingPulseSeconds - kPulseTolerance);
    Bus bus(*bench, later);
    ASSERT_TRUE(OpenFirstFreeDevice(bus));
    // These steps give time for the chip left on the bus to be taken away, the third to be placed
    // and then taken away too, unprogrammed.
    polls(bus, later, 3);
    later.wait(0.5);
    polls(bus, later, 3);
    polls(bus, later, 10);
    EXPECT_EQ(bench->chipsPlaced(), 3u);
    ASSERT_EQ(bench->chipsDone().size(), 3u);
    EXPECT_EQ(bench->chipsDone()[1].config.memory, second);
    EXPECT_GE(bench->chipsDone()[1].longestPulse, kProgrammingPulseSeconds - kPulseTolerance)
        << "the pulses of the earlier run count";
    // The third chip was never programmed, so it stays blank and records no pulse.
    EXPECT_EQ(bench->chipsDone()[2].config.memory, DeviceConfig::blank().memory);
    EXPECT_EQ(bench->chipsDone()[2].longestPulse, 0.0);
    ASSERT_EQ(bench->devices().size(), 1u) << "the bench's own device stays";

    const auto written = readBenchFile(path);
    EXPECT_EQ(written.line->placed, 3u);
    // With every chip done, the file no longer holds a chip on the bus.
    EXPECT_FALSE(written.line->onBus);
    ASSERT_EQ(written.done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(written.done[i].config.memory, bench->chipsDone()[i].config.memory) << i;
        EXPECT_EQ(written.done[i].longestPulse, bench->chipsDone()[i].longestPulse) << i;
    }
}

// One refused file: a name for the trace, the exact bytes, the line the error must name, and
// substrings its message must contain.
struct BrokenFile {
    const char* name;
    std::string text;
    std::size_t line;
    std::vector<std::string> mentions;
};

TEST_F(SimBenchFile, ABrokenFileIsRefusedWithFileLineAndReasonAndLeftAsItWas) {
    const std::vector<BrokenFile> cases = {
        {"JSON syntax on line 3",
         "{\n  \"devices\": [\n    {\"id\": \"FB00000000000109\",, }\n  ]\n}\n",
         3,
         {"JSON syntax error"}},
        {"unterminated text", "{\"devices\": [\n{\"id\": \"FB00\n", 2, {"JSON syntax error"}},
        {"empty file", "", 1, {"JSON syntax error"}},
        {"EPROM too short",
         "{\"devices\": [\n  {},\n  {\"id\": \"FB00000000000109\",\n   \"eprom\": \"FFFF\"}\n]}",
         4,
         {"devices[1]", "\"eprom\"", "384", "found 4"}},
        {"key not hex",
         "{\"devices\": [{\n  \"key\": \"0011223344556677889900112233445G\"\n}]}",
         2,
         {"devices[0]", "\"key\"", "'G'"}},
        {"ID of the wrong length", "{\"devices\": [{\"id\": \"FB0000000000010\"}]}", 1, {"\"id\"", "16"}},
        {"profile as a number", "{\"devices\": [\n{\"profile\": 85}]}", 2, {"\"profile\"", "hex"}},
        {"bad field after a byte order mark",
         "\xEF\xBB\xBF{\"devices\": [\n{\"profile\": \"5\"}]}",
         2,
         {"\"profile\""}},
        {"misspelt field", "{\"devices\": [\n{},\n{\n\"eprm\": \"\"}]}", 4, {"devices[1]", "\"eprm\""}},
        {"misspelt fault",
         "{\"devices\": [{\"faults\": {\n\"neverdone\": true}}]}",
         2,
         {"devices[0]", "\"neverdone\"", "neverDone"}},
        {"negative byte count",
         "{\"devices\": [{\"faults\":\n {\"leaveAfterBytes\": -1}}]}",
         2,
         {"leaveAfterBytes"}},
        {"count far out of range",
         "{\"devices\": [{\"faults\": {\n\"corruptCommandCrc\": 1e20}}]}",
         2,
         {"devices[0]", "\"corruptCommandCrc\"", "1e20", "from 0 to 1000000"}},
        {"count just out of range",
         "{\"devices\": [{}, {\"faults\": {\"corruptDataCrc\":\n 1000001}}]}",
         1,
         {"devices[1]", "\"corruptDataCrc\"", "1000001", "from 0 to 1000000"}},
        {"byte count beyond any run",
         "{\"devices\": [{\"faults\": {\"leaveAfterBytes\": 18446744073709551615}}]}",
         1,
         {"leaveAfterBytes", "18446744073709551615", "from 0 to 1000000000000"}},
        {"byte count not whole",
         "{\"devices\": [{\"faults\": {\"leaveAfterBytes\": 2.5}}]}",
         1,
         {"leaveAfterBytes", "2.5", "whole number"}},
        {"authentication time far out of range",
         "{\"devices\": [\n{\"authTime\": 1e308}]}",
         2,
         {"devices[0]", "\"authTime\"", "1e308", "from 0 to 3600"}},
        {"negative authentication time",
         "{\"devices\": [{\"authTime\": -0.5}]}",
         1,
         {"\"authTime\"", "-0.5", "from 0 to 3600"}},
        {"authentication time as text",
         "{\"devices\": [{\"authTime\": \"1\"}]}",
         1,
         {"\"authTime\"", "seconds"}},
        {"a number beyond any field",
         "{\"devices\": [\n{\"faults\": {\"x\": 2e308}}]}",
         2,
         {"2e308", "too large"}},
        {"numbered CRC fault not a list",
         "{\"devices\": [{\"faults\": {\n\"corruptCommandCrcAt\": 4}}]}",
         2,
         {"devices[0]", "\"corruptCommandCrcAt\"", "list of CRC numbers"}},
        {"CRC number 0",
         "{\"devices\": [{\"faults\": {\"corruptDataCrcAt\": [3,\n 0]}}]}",
         2,
         {"\"corruptDataCrcAt\"", "element 2", "0 is not a whole number from 1 to 1000000000000"}},
        {"no CRC numbers", "{\"devices\": [{\"faults\": {\"corruptDataCrcAt\": []}}]}", 1, {"at least one"}},
        {"line not an object", "{\"line\":\n 3}", 1, {"\"line\"", "\"chips\""}},
        {"line without chips", "{\"line\": {\n\"place\": 0.3}}", 1, {"line", "\"chips\" is missing"}},
        {"misspelt line field",
         "{\"line\": {\"chips\": 2,\n\"takeaway\": 0.3}}",
         2,
         {"\"takeaway\"", "takeAway"}},
        {"negative place",
         "{\"line\": {\"chips\": 2,\n\"place\": -1}}",
         2,
         {"line, field \"place\"", "-1", "from 0 to 3600"}},
        {"chips far out of range",
         "{\"line\": {\"chips\": 1e7}}",
         1,
         {"\"chips\"", "1e7", "from 0 to 1000000"}},
        {"bad field in the line's device",
         "{\"line\": {\"chips\": 2, \"device\": {\n\"eprm\": \"\"}}}",
         2,
         {"line, \"device\"", "\"eprm\""}},
        {"CRC number as text in the line's device",
         "{\"line\": {\"chips\": 2, \"device\": {\"faults\": {\"corruptCommandCrcAt\":\n [\"4\"]}}}}",
         2,
         {"line, \"device\", fault \"corruptCommandCrcAt\", element 1", "whole number"}},
        {"more chips placed than the line has",
         "{\"line\": {\"chips\": 2,\n \"placed\": 3}}",
         2,
         {"\"placed\"", "3 is more than the 2 chips"}},
        {"a chip on the bus the line never placed",
         "{\"line\": {\"chips\": 2,\n \"onBus\": {}}}",
         2,
         {"\"onBus\"", "placed"}},
        {"done not a list", "{\"devices\": [],\n \"done\": {}}", 2, {"\"done\""}},
        {"pulse as text in done",
         "{\"devices\": [], \"done\": [{},\n {\"longestPulse\": \"0.07\"}]}",
         2,
         {"done[1]", "\"longestPulse\"", "seconds"}},
        {"pulses among the devices",
         "{\"devices\": [{\n\"longestPulse\": 0.07}]}",
         2,
         {"devices[0]", "unknown field \"longestPulse\""}},
        {"neither devices nor a line", "{}", 1, {"\"devices\" is missing"}},
        {"misspelt top field", "{\"devices\": [],\n\"lines\": {}}", 2, {"\"lines\"", "\"line\""}},
        {"devices not a list", "{\n\"devices\": {}}", 2, {"\"devices\""}},
        {"not an object", "[1, 2]", 1, {"\"devices\""}},
        {"device not an object", "{\"devices\": [{},\n 7]}", 2, {"devices[1]"}},
    };
    // The registry path must refuse each file as well, but with AdapterChoiceError instead of
    // BenchFileError.
    AdapterRegistry registry;
    registerSimAdapters(registry);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = writeFile("broken.json", c.text);
        try {
            SimBench::load(path, clock);
            // Reached only if the load returned instead of throwing.
            ADD_FAILURE() << "loaded";
        } catch (const BenchFileError& e) {
            EXPECT_EQ(e.file(), path.string());
            EXPECT_EQ(e.line(), c.line) << e.what();
            const std::string what = e.what();
            // rfind with position 0 equals 0 only when the message starts with "path:line: ".
            EXPECT_EQ(what.rfind(path.string() + ":" + std::to_string(c.line) + ": ", 0), 0u) << what;
            for (const auto& mention : c.mentions) {
                EXPECT_NE(what.find(mention), std::string::npos)
                    << "\"" << mention << "\" missing from: " << what;
            }
        }
        EXPECT_THROW(registry.create("sim:" + path.string(), clock), AdapterChoiceError);
        // A refused file is never rewritten, by either the direct load or the registry.
        EXPECT_EQ(readFile(path), c.text);
    }
}

TEST_F(SimBenchFile, AFolderOrAMissingFileIsRefusedByName) {
    // A folder carrying the bench file's name, to be refused as a folder.
    fs::create_directory(folder / "bench.json");
    for (const auto& [path, reason] :
         {std::pair{folder / "bench.json", "folder"}, std::pair{folder / "missing.json", "No such file"},
          std::pair{folder / "nowhere" / "bench.json", "No such file"}}) {
        SCOPED_TRACE(path.string());
        try {
            SimBench::load(path, clock);
            ADD_FAILURE() << "loaded";
        } catch (const BenchFileError& e) {
            EXPECT_EQ(e.file(), path.string());
            EXPECT_EQ(e.line(), 0u);
            EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    // The refused folder is left in place.
    EXPECT_TRUE(fs::is_directory(folder / "bench.json"));
}

// "sim:" alone is not the default bench: the user meant a file and forgot its name.
TEST_F(SimBenchFile, SimWithAColonAndNoFileNameIsRefusedWithTheExpectedForm) {
    AdapterRegistry registry;
    registerSimAdapters(registry);
    try {
        // The empty name after the colon must be refused, not taken as the default bench.
        registry.create("sim:", clock);
        ADD_FAILURE() << "created";
    } catch (const AdapterChoiceError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("\"sim:\""), std::string::npos) << what;
        EXPECT_NE(what.find("sim:FILE"), std::string::npos) << what;
    }
}

// Read-only by its mode bits, or in a folder that is: never replaced (a privileged user could),
// and said at load, before anything is programmed. The chip keeps what it was programmed with for
// the run.
TEST_F(SimBenchFile, AReadOnlyBenchFileOrFolderIsNeverReplacedAndSaysSoAtLoad) {
    const std::string text = R"({"devices": [{}]})";
    struct Case {
        const char* name;
        fs::perms filePerms;
        fs::perms folderPerms;
        const char* reason;
    };
    // Owner read, write and execute; read for everyone else.
    const fs::perms writable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // The read-only folder keeps execute bits so the file inside can still be opened and read.
    const fs::perms readOnlyFolder =
        readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const Case& c : {Case{"file 0444", readOnly, writable, "the file is read-only"},
                          Case{"folder 0555", writable, readOnlyFolder, "is read-only"}}) {
        SCOPED_TRACE(c.name);
        const fs::path sub = folder / "sub";
        fs::create_directory(sub);
        const fs::path path = sub / "bench.json";
        std::ofstream(path) << text;
        // The file's permissions are set before the folder's, while the folder still allows
        // changes inside it.
        fs::permissions(path, c.filePerms);
        fs::permissions(sub, c.folderPerms);

        auto bench = SimBench::load(path, clock);
        // The bench learns at load that it cannot write back and reports so through
        // keepsProgramming and one notice.
        EXPECT_FALSE(bench->keepsProgramming());
        const auto notices = bench->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(path.string()), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(c.reason), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("not written back"), std::string::npos) << notices[0];
        Bus bus(*bench, clock);
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        programBlock(bus, kFactoryId, 0x00, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
        EXPECT_EQ(bench->device(0).memory().eprom[7], 0x77) << "the chip has it for this run";
        EXPECT_EQ(readFile(path), text);
        EXPECT_TRUE(bench->takeNotices().empty()) << "said once, at load";
        // A read-only file is reported only as a notice; lastError stays empty.
        EXPECT_EQ(bench->lastError(), "");

        // Write permission is restored first so that remove_all can delete the file inside.
        fs::permissions(sub, fs::perms::owner_all);
        fs::remove_all(sub);
    }
}

// A write-back that fails: the notice names the file and the reason and says what was not kept;
// the file keeps what it had; the same failure again is not said again, a different one is.
TEST_F(SimBenchFile, AWriteBackFailureIsNoticedOnceWithFileAndReasonAndTheFileKeepsItsBytes) {
    const std::string text = R"({"devices": [{}]})";
    struct Case {
        const char* name;
        // provoke runs after a successful load and bus opening, so the failure appears only at
        // write-back time.
        std::function<void(const fs::path& path, SimBench& bench)> provoke;
        const char* reason;
        std::function<void(const fs::path& path)> checkKept;
    };
    const std::vector<Case> cases = {
        {"folder gone", [](const fs::path& path, SimBench&) { fs::remove_all(path.parent_path()); },
         "No such file or directory",
         [](const fs::path& path) { EXPECT_FALSE(fs::exists(path.parent_path())); }},
        {"a folder where the file was",
         [](const fs::path& path, SimBench&) {
             fs::remove(path);
             fs::create_directory(path);
         },
         "directory", [](const fs::path& path) { EXPECT_TRUE(fs::is_directory(path)); }},
        {"flush fails",
         [](const fs::path&, SimBench& bench) {
             // The hook returns an errno value for a failing step and 0 for every other; here only
             // the sync step fails, with EIO.
             bench.setIoFaults({[](IoStep step) { return step == IoStep::Sync ? EIO : 0; }});
         },
         "Input/output error", [&](const fs::path& path) { EXPECT_EQ(readFile(path), text); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(folder / "sub");
        const fs::path path = folder / "sub" / "bench.json";
        std::ofstream(path) << text;
        auto bench = SimBench::load(path, clock);
        // Each case starts from a writable file, so the load itself gives no notice.
        EXPECT_TRUE(bench->keepsProgramming());
        EXPECT_TRUE(bench->takeNotices().empty());
        Bus bus(*bench, clock);
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        c.provoke(path, *bench);

        programBlock(bus, kFactoryId, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        // A second write-back hits the same failure, which must not add a second notice.
        programBlock(bus, kFactoryId, 0x08, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(bench->device(0).memory().eprom[8], 0x00);
        const auto notices = bench->takeNotices();
        ASSERT_EQ(notices.size(), 1u) << "one failure, said once";
        EXPECT_NE(notices[0].find(path.string()), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(c.reason), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("kept only until the tool closes"), std::string::npos) << notices[0];
        // The failure is also kept as the last error, word for word as the notice.
        EXPECT_EQ(bench->lastError(), notices[0]);
        c.checkKept(path);
        EXPECT_TRUE(bench->takeNotices().empty());
        fs::remove_all(folder / "sub");
    }
}

TEST_F(SimBenchFile, AFailedWriteBackIsReportedAndTheRunGoesOn) {
    fs::create_directory(folder / "sub");
    const auto path = folder / "sub" / "bench.json";
    std::ofstream(path) << R"({"devices": [{}]})";
    auto bench = SimBench::load(path, clock);
    Bus bus(*bench, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(bus));
    // The folder is replaced by a plain file: no temporary file can be made there.
    fs::remove_all(folder / "sub");
    std::ofstream(folder / "sub") << "in the way";
    programBlock(bus, kFactoryId, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(bench->device(0).memory().eprom[0], 0x00);
    ASSERT_FALSE(bench->lastError().empty());
    EXPECT_NE(bench->lastError().find(path.string()), std::string::npos) << bench->lastError();
    // The failed write-back also shows up among the bench's warnings.
    ASSERT_EQ(bench->warnings().size(), 1u);
    // The plain file in the way is left untouched.
    EXPECT_EQ(readFile(folder / "sub"), "in the way");
}

TEST_F(SimBenchFile, ABenchFileReachedThroughALinkIsUpdatedWhereItReallyIs) {
    const auto real = writeFile("real.json", R"({"devices": [{}]})");
    // The link's target is relative, resolved from the link's own folder.
    fs::create_symlink(real.filename(), folder / "bench.json");
    auto bench = SimBench::load(folder / "bench.json", clock);
    // The display name uses the name the bench was opened by, the link's, not the target's.
    EXPECT_EQ(bench->displayName(), "Simulated bench: bench.json (1 device)");
    Bus bus(*bench, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(bus));
    programBlock(bus, kFactoryId, 0x00, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // The write-back follows the link to the real file, and the link itself is not replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(folder / "bench.json"));
    EXPECT_EQ(readBenchFile(real).devices.at(0).config.memory.eprom[7], 0x77);
}

TEST_F(SimBenchFile, TheRegistryOffersTheDefaultBenchAndFileBenches) {
    AdapterRegistry registry;
    registerSimAdapters(registry);
    // An empty name and a bare "sim" both give the built-in bench of one device.
    EXPECT_EQ(registry.create("", clock)->displayName(), "Simulated bench (1 device)");
    EXPECT_EQ(registry.create("sim", clock)->displayName(), "Simulated bench (1 device)");
    const auto path = writeFile("three.json", R"({"devices": [{}, {}, {}]})");
    EXPECT_EQ(registry.create("sim:" + path.string(), clock)->displayName(),
              "Simulated bench: three.json (3 devices)");
    // makeSimBench with an empty name also gives the one-device default bench.
    EXPECT_EQ(makeSimBench("", clock)->devices().size(), 1u);
}

} // namespace
} // namespace palisade::sim
