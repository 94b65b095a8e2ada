/*
 * Tests a bus emulator that serves a pseudo-terminal to the tool and a Unix control socket beside
 * it, driven either in-process through the SerialLine fixture or as a separate process spawned
 * from PALISADE_BUS_EMULATOR. The emulator reads each byte by the baud rate the tool last set:
 * reset pulses at 9600 and bit slots at 115200. It also counts what it saw, so tests compare
 * counters before and after an action. startLine must run before anything that reads
 * emulator->portPath() or controlPath(), and connect() builds the adapter and bus that the
 * fixture's tests then use. The spawned-process tests read the PALISADE_ADAPTER line from the
 * emulator's output and open that setting through the adapter registry.
 */
#include "device/adapter_registry.h"
#include "device/rom_search.h"
#include "serial/posix_serial_port.h"
#include "serial/register_serial.h"
#include "serial/side_channel.h"
#include "sim/bench_file.h"
#include "test_serial_line_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawn needs the environment block passed explicitly; this hands the test's own environment
// to the emulator process.
extern char** environ;

namespace palisade::serial {
namespace {

using testing_support::SerialLine;

// Adds a tool end with no adapter in between, so tests can pick exact bytes and rates, plus a raw
// client for the control socket.
class EmulatorLine : public SerialLine {
protected:
    // The tool's end of the terminal without the adapter, to send chosen bytes at chosen rates.
    void openRaw() { ASSERT_TRUE(raw.open(emulator->portPath()).ok()); }
    // Changes the rate before each byte so the emulator judges that byte by this rate alone. It
    // returns 0 when the read fails, with the failure already recorded.
    std::uint8_t echoOf(int baud, std::uint8_t byte) {
        EXPECT_TRUE(raw.setBaud(baud).ok());
        EXPECT_TRUE(raw.write(&byte, 1).ok());
        std::uint8_t echo = 0;
        EXPECT_TRUE(raw.read(&echo, 1, 2000).ok());
        return echo;
    }
    // The path is copied with snprintf, so one longer than sun_path is cut short. The descriptor
    // is returned even when connect fails, with the failure recorded.
    int connectControl() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", emulator->controlPath().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // MSG_NOSIGNAL turns a closed peer into a failed send rather than SIGPIPE killing the test.
    // recv blocks until the emulator's one-byte answer arrives, so the caller sees the command's
    // effect only after this returns.
    static char command(int fd, char byte) {
        EXPECT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1);
        char answer = 0;
        EXPECT_EQ(::recv(fd, &answer, 1, 0), 1);
        return answer;
    }

    // Only opened by openRaw; tests that use connect() leave it closed.
    PosixSerialPort raw;
};

// At 9600 baud a bit lasts about 104 us, and bytes go low bit first after a zero start bit. So
// 0xF0 holds the line low for the start bit and four zero bits, about 520 us, which counts as a
// reset. 0xF8 is low for only four bit times, about 417 us, and counts as stray.
TEST_F(EmulatorLine, ReadsTheRateTheToolSetAndAnswersResetsAndSlotsAtTheirRates) {
    struct Case {
        int baud;
        std::uint8_t sent;
        std::uint8_t echo;
        std::size_t resets;
        std::size_t slots;
        std::size_t stray;
    };
    // Each expected count is a difference across one byte, so earlier cases do not leak into later
    // ones.
    const std::vector<Case> cases = {
        {9600, 0xF0, 0xE0, 1, 0, 0},   // reset, presence
        {9600, 0xE0, 0xE0, 1, 0, 0},   // still 520 us low: a reset
        {9600, 0xF8, 0xF8, 0, 0, 1},   // too short for a reset
        {115200, 0xF0, 0xF0, 0, 1, 0}, // a write-0 slot, not a reset
        {115200, 0xFF, 0xFF, 0, 1, 0}, // read slot, nobody sending
        {115200, 0x00, 0x00, 0, 1, 0},
        {57600, 0xF0, 0xF0, 0, 0, 1}, // neither rate: nothing happens on the bus
    };
    startLine({sim::DeviceConfig::factory()});
    openRaw();
    for (const auto& c : cases) {
        const auto before = emulator->counts();
        EXPECT_EQ(echoOf(c.baud, c.sent), c.echo) << c.baud << " " << int(c.sent);
        const auto after = emulator->counts();
        EXPECT_EQ(after.resets - before.resets, c.resets) << c.baud << " " << int(c.sent);
        EXPECT_EQ(after.bitSlots - before.bitSlots, c.slots) << c.baud << " " << int(c.sent);
        EXPECT_EQ(after.strayBytes - before.strayBytes, c.stray) << c.baud << " " << int(c.sent);
    }
}

// The chosen echoes replace the usual ones, so the presence answer reads 0xC0 and each zero bit
// the chip sends reads 0xFE.
TEST_F(EmulatorLine, EchoesTheChipsBitsInReadSlotsWithTheChosenEchoes) {
    EmulatorOptions options;
    options.presenceEcho = 0xC0;
    options.zeroEcho = 0xFE;
    startLine({sim::DeviceConfig::factory()}, options);
    openRaw();
    EXPECT_EQ(echoOf(9600, 0xF0), 0xC0);
    ASSERT_TRUE(raw.setBaud(115200).ok());
    // Read ROM, then the family code 0x09 comes back slot by slot.
    const std::vector<std::uint8_t> readRom = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    // 0x33 sent low bit first is 1,1,0,0,1,1,0,0, one write slot per bit: 0xFF for a one, 0x00 for
    // a zero. With nobody driving, each echo equals what was sent.
    ASSERT_TRUE(raw.write(readRom.data(), readRom.size()).ok());
    std::vector<std::uint8_t> echo(8);
    ASSERT_TRUE(raw.read(echo.data(), echo.size(), 2000).ok());
    EXPECT_EQ(echo, readRom);
    const std::vector<std::uint8_t> slots(8, 0xFF);
    // Eight read slots return family code 0x09 low bit first, 1,0,0,1,0,0,0,0. Ones echo 0xFF and
    // zeros the chosen 0xFE, giving the expected vector.
    ASSERT_TRUE(raw.write(slots.data(), slots.size()).ok());
    ASSERT_TRUE(raw.read(echo.data(), echo.size(), 2000).ok());
    EXPECT_EQ(echo, (std::vector<std::uint8_t>{0xFF, 0xFE, 0xFE, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE}));
    // Sixteen slots since the reset make two byteSlots.
    EXPECT_EQ(emulator->counts().byteSlots, 2u);
}

TEST_F(EmulatorLine, ControlSocketAnswersEachCommandAfterApplyingIt) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    const int control = connectControl();
    EXPECT_EQ(command(control, side_channel::kVppOn), side_channel::kVppOn);
    EXPECT_TRUE(emulator->vppOn());
    EXPECT_EQ(command(control, side_channel::kVppOff), side_channel::kVppOff);
    EXPECT_FALSE(emulator->vppOn());

    EXPECT_EQ(command(control, side_channel::kShortOn), side_channel::kShortOn);
    // While the short is on, the bus reset throws and a plain adapter reset reports Shorted rather
    // than no presence.
    EXPECT_THROW(bus->BusReset(), TransportFailure);
    EXPECT_EQ(adapter->reset(), ResetResult::Shorted) << "the line is held low";
    EXPECT_EQ(command(control, side_channel::kShortOff), side_channel::kShortOff);
    EXPECT_TRUE(bus->BusReset().PresenceFlag);

    // A connection that ends with the voltage on (a tool killed outright) takes it off.
    EXPECT_EQ(command(control, side_channel::kVppOn), side_channel::kVppOn);
    ::close(control);
    // eventually polls because the emulator notices the closed connection on its own time.
    EXPECT_TRUE(eventually([&] { return !emulator->vppOn(); }));
    // Both times the voltage was switched on count, the first by kVppOn and the second just before
    // the close.
    EXPECT_EQ(emulator->counts().pulses, 2u);
}

// A person putting chips on the line and taking them off, while the tool works over the serial
// adapter: a chip inserted answers from the next reset, one removed is gone with all it was
// programmed with.
TEST_F(EmulatorLine, InsertAndRemovePutChipsOnTheLineAndTakeThemOffWithWhatTheyHold) {
    startLine({});
    toolClock = &realClock; // the pulse is timed by the tool and measured by the bench in real time
    connect();
    auto presence = [&] { return bus->BusReset().PresenceFlag; };
    EXPECT_FALSE(presence());
    // A bare insert gives a chip with the all-F blank ID. Each reply reports the new total on the
    // bus.
    EXPECT_EQ(emulator->command("insert"), "inserted FFFFFFFFFFFFFFFF: 1 chip on the bus");
    EXPECT_EQ(emulator->command("  insert {\"id\": \"FB 00 00 00 00 00 01 09\"}"),
              "inserted FB00000000000109: 2 chips on the bus");
    SearchOptions options;
    options.maxPasses = 5;
    EXPECT_EQ(searchBus(*bus, options).devicesFound, 2u);

    // Status 0x07 of the blank chip, selected by its ID.
    bus->BusReset();
    bus->WriteByte(0x55);
    for (int i = 0; i < 8; ++i) {
        bus->WriteByte(0xFF);
    }
    // The command byte, then address 7 low byte first, then data 0x00. The later check on
    // status[7] of the first removed chip proves it was programmed.
    for (const int b : {0x55, 0x07, 0x00, 0x00}) {
        bus->WriteByte(b);
    }
    // The chip's reply byte is taken before the 0x5A byte and the pulse that makes the write take
    // effect.
    bus->ReadByte();
    bus->WriteByte(0x5A);
    bus->ProgramPulse();

    // Answers are compared by prefix, since the JSON error text goes on past what is checked. An
    // empty line must give an empty answer.
    for (const auto& [line, answer] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"remove now", "remove takes no argument: it takes every chip off the bus"},
             {"frobnicate", "unknown command \"frobnicate\"; known: insert [DEVICE-JSON], remove"},
             {"insert {\"id\": 5}",
              "insert refused: insert:1: the device, field \"id\": expected a text of 16 hex digits"},
             {"insert {\"id\"", "insert refused: insert:1: JSON syntax error: "},
         }) {
        SCOPED_TRACE(line);
        const std::string said = emulator->command(line);
        EXPECT_EQ(said.substr(0, answer.size()), answer);
        EXPECT_EQ(said.empty(), answer.empty());
    }
    // None of the refused commands added or removed a chip.
    EXPECT_EQ(emulator->withBench([](sim::SimBench& b) { return b.devices().size(); }), 2u);

    // remove takes every chip at once. The "done in all" total keeps growing across removals, so a
    // second remove reports 0 chips but still 2 done.
    EXPECT_EQ(emulator->command("remove"), "removed 2 chips: 2 done in all");
    EXPECT_FALSE(presence());
    const auto done = emulator->withBench([](sim::SimBench& b) { return b.chipsDone(); });
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].config.memory.idRom, sim::kBlankId);
    EXPECT_EQ(done[0].config.memory.status[7], 0x00);
    // The longest pulse must reach the programming length within tolerance and stay under half a
    // second.
    EXPECT_GE(done[0].longestPulse, sim::kProgrammingPulseSeconds - sim::kPulseTolerance);
    EXPECT_LT(done[0].longestPulse, 0.5);
    EXPECT_EQ(done[1].config.memory.idRom, sim::kFactoryId);
    EXPECT_EQ(done[1].longestPulse, done[0].longestPulse) << "the voltage is on the whole line";
    EXPECT_EQ(emulator->command("remove"), "removed 0 chips: 2 done in all");
}

TEST_F(EmulatorLine, AKeptControlPathIsReusedAfterAKilledEmulatorButNeverOverAFile) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("palisade-emu-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto socketPath = (folder / "vpp").string();
    // This bench serves every emulator in this test, which only looks at the socket path.
    sim::SimBench stale(benchClock);
    {
        EmulatorOptions options;
        options.controlPath = socketPath;
        BusEmulator first(stale, options);
        first.start();
        // A second emulator on the same path would take the first one's tool away.
        sim::SimBench other(benchClock);
        BusEmulator second(other, options);
        // A live listener on the path makes start throw rather than take the path over.
        EXPECT_THROW(second.start(), std::runtime_error);
    }
    // The first one removed its socket; leave one behind as a killed emulator would.
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
    EmulatorOptions options;
    options.controlPath = socketPath;
    // The emulator must replace that dead socket and serve on it; the ID read proves the line
    // works.
    startLine({sim::DeviceConfig::factory()}, options);
    connect();
    EXPECT_TRUE(bus->ReadRomId().crcMatches());
    // The bus uses the adapter and the adapter uses the emulator's port, so they go in that order.
    bus.reset();
    adapter.reset();
    emulator.reset();

    // A regular file at the path must make start throw and stay in place, as the check after the
    // block confirms.
    std::filesystem::remove(socketPath);
    { std::ofstream(socketPath) << "not a socket"; }
    {
        BusEmulator refused(stale, options);
        EXPECT_THROW(refused.start(), std::runtime_error);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(socketPath)) << "the file is left as it was";
    std::filesystem::remove_all(folder);
}

// Whether someone other than root can open the terminal now (root passes every exclusive hold).
bool openableByOrdinaryUser(const std::string& path) {
    // The child changes its group before its user, since after setuid a process that is no longer
    // root cannot change its group. Exit 2 when switching fails, so that case counts as not
    // openable.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a normal exit with status 0, meaning open succeeded, counts as openable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(EmulatorLine, TheTerminalIsFreeForTheNextToolAfterOneClosedOrWasKilled) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to try the terminal as another user";
    }
    startLine({sim::DeviceConfig::factory()});
    // With the mode opened to everyone, only the exclusive hold can stop the other user.
    ASSERT_EQ(::chmod(emulator->portPath().c_str(), 0666), 0);
    connect();
    EXPECT_FALSE(openableByOrdinaryUser(emulator->portPath())) << "held exclusively while open";
    adapter->close();
    EXPECT_TRUE(openableByOrdinaryUser(emulator->portPath()));

    // A tool killed outright cannot let go; the emulator does it when the tool's socket closes.
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        // The child opens the port through the adapter, then dies by SIGKILL, so no destructor or
        // close runs.
        SerialAdapter killed(parseSerialSettings(emulator->adapterArgument()));
        if (killed.open(emulator->portPath()) != DriverStatus::Ok) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The emulator lets go of the hold once it sees the killed tool's connection close; eventually
    // waits for that.
    EXPECT_TRUE(eventually([&] { return openableByOrdinaryUser(emulator->portPath()); }));
}

TEST_F(EmulatorLine, PortOpenFailuresAreToldApart) {
    using Code = PortResult::Code;
    startLine({sim::DeviceConfig::factory()});
    const std::vector<std::pair<std::string, Code>> cases = {
        {"/dev/ttyNoSuchConverter0", Code::NotFound},
        {"/dev/null", Code::NotATerminal},
        {"/", Code::Failed},
    };
    for (const auto& [path, code] : cases) {
        PosixSerialPort port;
        // A failed open must leave the port closed.
        EXPECT_EQ(port.open(path).code, code) << path;
        EXPECT_FALSE(port.isOpen());
    }
    PosixSerialPort holder;
    ASSERT_TRUE(holder.open(emulator->portPath()).ok());
    PosixSerialPort second;
    // While one port holds the terminal, another open reports Busy. It succeeds once the holder
    // closes.
    EXPECT_EQ(second.open(emulator->portPath()).code, Code::Busy);
    holder.close();
    EXPECT_TRUE(second.open(emulator->portPath()).ok());
    second.close();

    if (::getuid() == 0) {
        // A user outside the group that owns the port.
        ASSERT_EQ(::chmod(emulator->portPath().c_str(), 0600), 0);
        // The child returns the Code value as its exit status, which only carries 0 to 255. Exit
        // 100 marks a failed user switch.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(100);
            }
            PosixSerialPort denied;
            ::_exit(static_cast<int>(denied.open(emulator->portPath()).code));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Code::PermissionDenied));
    }
}

// The emulator as a user starts it: one command that prints the setting for the tool.
struct Spawned {
    // Exit status is collected by the caller through waitpid.
    pid_t pid = -1;
    FILE* out = nullptr;
    // Every line read so far, including those skipped while looking for a prefix.
    std::vector<std::string> lines;
};

// Its standard input is `input` when one is given, else nothing (a test's terminal is not its).
Spawned spawnEmulator(const std::vector<std::string>& args, int input = -1) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> argv = {PALISADE_BUS_EMULATOR};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    Spawned s;
    EXPECT_EQ(::posix_spawn(&s.pid, PALISADE_BUS_EMULATOR, &actions, nullptr, cargs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    s.out = ::fdopen(pipeFds[0], "r");
    return s;
}

// The next line the emulator prints that starts with `start`; empty when it ends first.
std::string lineStartingWith(Spawned& s, const std::string& start) {
    char line[1024];
    while (std::fgets(line, sizeof line, s.out) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        s.lines.push_back(text);
        if (text.rfind(start, 0) == 0) {
            return text;
        }
    }
    return {};
}

// Reads the emulator's banner up to its PALISADE_ADAPTER line; returns that line's value.
std::string adapterSetting(Spawned& s) {
    const std::string key = "PALISADE_ADAPTER=";
    const std::string line = lineStartingWith(s, key);
    return line.empty() ? line : line.substr(key.size());
}

// Each case starts its own emulator, checks presence and search through the printed setting, then
// stops the process. A zero exit and a removed socket folder show it shut down in order.
TEST(EmulatorCommand, PrintsTheToolSettingAndServesUntilStopped) {
    struct Case {
        std::vector<std::string> args;
        ResetResult reset;
        std::size_t found;
    };
    const std::vector<Case> cases = {
        {{"--devices", "3"}, ResetResult::Presence, 3},
        {{"--devices", "0"}, ResetResult::NoPresence, 0},
        {{"--shorted"}, ResetResult::Shorted, 0},
    };
    for (const auto& c : cases) {
        Spawned s = spawnEmulator(c.args);
        const std::string setting = adapterSetting(s);
        ASSERT_EQ(setting.rfind("serial:/dev/pts/", 0), 0u) << c.args[0];

        AdapterRegistry registry;
        registerSerialAdapters(registry);
        sim::VirtualClock clock;
        auto adapter = registry.create(setting, clock);
        Bus bus(*adapter, clock);
        ASSERT_TRUE(OpenFirstFreeDevice(bus)) << adapter->lastError();
        EXPECT_EQ(adapter->reset(), c.reset);
        SearchOptions options;
        options.maxPasses = 5;
        if (c.reset == ResetResult::Shorted) {
            EXPECT_THROW(searchBus(bus, options), TransportFailure) << "a shorted bus stops the search";
        } else {
            EXPECT_EQ(searchBus(bus, options).devicesFound, c.found);
        }
        // The adapter closes the port before the emulator is told to stop.
        adapter.reset();

        // 12 is the length of "sidechannel:", so this takes the control path that follows it.
        const auto control = setting.substr(setting.find("sidechannel:") + 12);
        ::kill(s.pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::fclose(s.out);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(control).parent_path()))
            << "the emulator cleans up its socket folder";
    }
}

TEST(EmulatorCommand, TakesInsertAndRemoveOnItsInputAndWritesTheChipsBackToTheBenchFile) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("palisade-emu-commands-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto benchFile = folder / "bench.json";
    std::ofstream(benchFile) << R"({"devices": []})";
    int input[2];
    // O_CLOEXEC keeps the pipe's write end out of the emulator, so only the test holds it. The
    // read end reaches the child only through the dup2 onto its standard input.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    Spawned s = spawnEmulator({"--bench", benchFile.string()}, input[0]);
    ::close(input[0]);
    const std::string setting = adapterSetting(s);
    ASSERT_EQ(setting.rfind("serial:/dev/pts/", 0), 0u);
    auto type = [&](const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };

    AdapterRegistry registry;
    registerSerialAdapters(registry);
    sim::VirtualClock clock;
    auto adapter = registry.create(setting, clock);
    Bus bus(*adapter, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(bus)) << adapter->lastError();
    EXPECT_FALSE(bus.BusReset().PresenceFlag);

    // 382 F digits plus "42" make 384 hex digits, 192 bytes, so the last EPROM byte, index 191, is
    // 0x42.
    type(R"(insert {"id": "FB00000000000109", "eprom": ")" + std::string(382, 'F') + R"(42"})");
    EXPECT_EQ(lineStartingWith(s, "inserted"), "inserted FB00000000000109: 1 chip on the bus");
    const RomId id = bus.ReadRomId();
    ASSERT_TRUE(id.crcMatches());
    EXPECT_EQ(id.listedText(), "FB 00 00 00 00 00 01 09 ");
    // The bench file is rewritten as soon as the insert is done, with the chip listed among the
    // devices on the bus.
    const auto afterInsert = sim::readBenchFile(benchFile);
    ASSERT_EQ(afterInsert.devices.size(), 1u) << "on the bus: written back with the devices";
    EXPECT_EQ(afterInsert.devices[0].config.memory.eprom[191], 0x42);

    type("remove");
    EXPECT_EQ(lineStartingWith(s, "removed"), "removed 1 chip: 1 done in all");
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
    adapter.reset();

    ::kill(s.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(input[1]);
    std::fclose(s.out);
    const auto written = sim::readBenchFile(benchFile);
    EXPECT_TRUE(written.devices.empty());
    ASSERT_EQ(written.done.size(), 1u);
    // The inserted ID is the factory one, so the removed chip is listed under kFactoryId with its
    // EPROM kept.
    EXPECT_EQ(written.done[0].config.memory.idRom, sim::kFactoryId);
    EXPECT_EQ(written.done[0].config.memory.eprom[191], 0x42);
    std::filesystem::remove_all(folder);
}

TEST(EmulatorCommand, RefusesBadArgumentsWithItsUsage) {
    for (const auto& args :
         {std::vector<std::string>{"--devices", "many"}, std::vector<std::string>{"--frobnicate"},
          std::vector<std::string>{"--bench", "/nonexistent/bench.json"}}) {
        Spawned s = spawnEmulator(args);
        int status = 0;
        ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
        // Any nonzero exit counts; the usage text is not read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << args[0];
        std::fclose(s.out);
    }
}

} // namespace
} // namespace palisade::serial
