#include "device/adapter_registry.h"
#include "device/bus.h"
#include "device/trace_adapter.h"
#include "serial/register_serial.h"
#include "serial/serial_adapter.h"
#include "sim/virtual_clock.h"
#include "test_serial_fake_port.h"
#include "vorlink/vorlink.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace palisade::serial {
namespace {

using testing_support::FakeSerialPort;
using Code = PortResult::Code;
using Log = std::vector<std::string>;

const std::string kPort = "/dev/ttyUSB0";
const std::string kFF8 = "write FF FF FF FF FF FF FF FF";

SerialSettings settingsWith(SerialSettings::Vpp vpp) {
    SerialSettings s;
    s.port = kPort;
    s.vpp = vpp;
    return s;
}

// The adapter on a fake port, opened through the real bus as the tool opens it, with the bus
// trace of what the bus saw.
class SerialAdapterTest : public testing::Test {
protected:
    void make(SerialSettings::Vpp vpp = SerialSettings::Vpp::Rts) {
        auto port = std::make_unique<FakeSerialPort>();
        fake = port.get();
        adapter = std::make_unique<SerialAdapter>(settingsWith(vpp), std::move(port));
        trace = std::make_unique<TraceAdapter>(*adapter, clock);
        bus = std::make_unique<Bus>(*trace, clock);
    }
    void open(SerialSettings::Vpp vpp = SerialSettings::Vpp::Rts) {
        make(vpp);
        ASSERT_EQ(adapter->open(kPort), DriverStatus::Ok) << adapter->lastError();
        bus->setOpen(true);
        fake->log.clear();
    }
    // The log from here on.
    Log since(std::size_t mark) const {
        return Log(fake->log.begin() + static_cast<long>(mark), fake->log.end());
    }
    // The last operation the bus saw, as the trace writes it ("reset shorted", "read FF").
    std::string lastOp() const { return trace->ops().back(); }

    sim::VirtualClock clock;
    FakeSerialPort* fake = nullptr;
    std::unique_ptr<SerialAdapter> adapter;
    std::unique_ptr<TraceAdapter> trace;
    std::unique_ptr<Bus> bus;
};

TEST_F(SerialAdapterTest, OpeningTakesTheVoltageOffOnTheChosenLineAtOnce) {
    struct Case {
        SerialSettings::Vpp vpp;
        Log log;
        bool rts;
        bool dtr;
    };
    const std::vector<Case> cases = {
        {SerialSettings::Vpp::Rts, {"open " + kPort, "RTS off"}, false, true},
        {SerialSettings::Vpp::Dtr, {"open " + kPort, "DTR off"}, true, false},
        {SerialSettings::Vpp::None, {"open " + kPort}, true, true},
    };
    for (const auto& c : cases) {
        make(c.vpp);
        EXPECT_EQ(adapter->open(kPort), DriverStatus::Ok);
        EXPECT_EQ(fake->log, c.log);
        EXPECT_EQ(fake->rts, c.rts);
        EXPECT_EQ(fake->dtr, c.dtr);
        EXPECT_TRUE(adapter->lastError().empty());
    }
}

TEST_F(SerialAdapterTest, ResetSendsF0At9600AfterFlushingAndTheEchoDecidesPresence) {
    struct Case {
        std::uint8_t echo;
        std::string presence; // as the trace writes the reset
        std::string error;
    };
    const std::vector<Case> cases = {
        {0xF0, "reset 0", ""},
        {0xE0, "reset 1", ""},
        {0xC0, "reset 1", ""},
        {0x10, "reset 1", ""},
        {0x00, "reset shorted", "is shorted"},
    };
    for (const auto& c : cases) {
        open();
        fake->resetEcho = c.echo;
        if (c.presence == "reset shorted") {
            EXPECT_THROW(bus->BusReset(), TransportFailure);
        } else {
            EXPECT_EQ(bus->BusReset().PresenceFlag, c.presence == "reset 1") << int(c.echo);
        }
        EXPECT_EQ(lastOp(), c.presence) << int(c.echo);
        EXPECT_EQ(fake->log, (Log{"flush", "baud 9600", "write F0", "read 1"}));
        if (c.error.empty()) {
            EXPECT_TRUE(adapter->lastError().empty()) << adapter->lastError();
        } else {
            EXPECT_NE(adapter->lastError().find(c.error), std::string::npos) << adapter->lastError();
        }
    }
}

TEST_F(SerialAdapterTest, ByteIsEightSlotsInOneWriteLeastSignificantBitFirst) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0x00, "write 00 00 00 00 00 00 00 00"}, {0xFF, kFF8},
        {0xA5, "write FF 00 FF 00 00 FF 00 FF"}, {0x33, "write FF FF 00 00 FF FF 00 00"},
        {0x80, "write 00 00 00 00 00 00 00 FF"},
    };
    open();
    bus->BusReset();
    bus->ReadBit(); // the switch to the slot rate is not part of a byte
    for (const auto& [value, line] : cases) {
        const auto mark = fake->log.size();
        bus->WriteByte(value);
        EXPECT_EQ(since(mark), (Log{line, "read 8"})) << value;
    }
}

TEST_F(SerialAdapterTest, ByteReadTakesEveryEchoOtherThanFFAsAZero) {
    open();
    bus->BusReset();
    bus->ReadBit();
    for (std::uint8_t zeroEcho : {0xFE, 0xF8, 0xE0, 0x7F, 0x00}) {
        for (int value : {0x00, 0x5A, 0x81, 0xFF}) {
            fake->zeroEcho = zeroEcho;
            fake->queueByte(value);
            const auto mark = fake->log.size();
            EXPECT_EQ(bus->ReadByte(), value) << "zero echo " << int(zeroEcho);
            EXPECT_EQ(since(mark), (Log{kFF8, "read 8"}));
        }
    }
}

// A chip that answers 0 releases the line early in the slot, so a UART sees anything from 0xFE
// down to 0x00 for it; only an untouched 0xFF is a 1. The search and every single-bit read rely on
// this as much as the byte reads do.
TEST_F(SerialAdapterTest, BitSlotsAreOneByteEachAndOnlyAnUntouchedEchoReadsOne) {
    for (std::uint8_t zeroEcho : {0xFE, 0xFC, 0xF8, 0xE0, 0xC0, 0x00}) {
        open();
        bus->BusReset();
        bus->ReadBit();
        fake->zeroEcho = zeroEcho;
        fake->deviceBits = {0, 1, 0};
        auto mark = fake->log.size();
        EXPECT_EQ(bus->ReadBit(), 0) << "zero echo " << int(zeroEcho);
        EXPECT_EQ(bus->ReadBit(), 1) << "echo FF after zero echo " << int(zeroEcho);
        EXPECT_EQ(bus->ReadBit(), 0) << "zero echo " << int(zeroEcho);
        bus->WriteBit(1);
        bus->WriteBit(0);
        EXPECT_EQ(since(mark), (Log{"write FF", "read 1", "write FF", "read 1", "write FF", "read 1",
                                    "write FF", "read 1", "write 00", "read 1"}));
    }
}

TEST_F(SerialAdapterTest, BaudChangesOnlyAfterTheEchoAndOnlyWhenTheSlotKindChanges) {
    open();
    bus->BusReset();
    bus->WriteByte(0xCC);
    fake->queueByte(0x3C);
    EXPECT_EQ(bus->ReadByte(), 0x3C);
    bus->ReadBit();
    bus->BusReset();
    bus->WriteByte(0x33);
    EXPECT_EQ(fake->log,
              (Log{"flush", "baud 9600", "write F0", "read 1", "baud 115200", "write 00 00 FF FF 00 00 FF FF",
                   "read 8", kFF8, "read 8", "write FF", "read 1", "flush", "baud 9600", "write F0", "read 1",
                   "baud 115200", "write FF FF 00 00 FF FF 00 00", "read 8"}));
    EXPECT_EQ(adapter->stats().roundTrips, 6u);
    EXPECT_EQ(adapter->stats().baudChanges, 4u);
}

TEST_F(SerialAdapterTest, ProgramPulseSwitchesTheChosenLineAndNothingElse) {
    for (auto [vpp, on, off] : {std::tuple{SerialSettings::Vpp::Rts, "RTS on", "RTS off"},
                                std::tuple{SerialSettings::Vpp::Dtr, "DTR on", "DTR off"}}) {
        open(vpp);
        EXPECT_TRUE(adapter->canProgram());
        bus->ProgramPulse();
        EXPECT_EQ(fake->log, (Log{on, off}));
        EXPECT_FALSE(adapter->vppOn());
        EXPECT_FALSE(vpp == SerialSettings::Vpp::Rts ? fake->rts : fake->dtr);
        EXPECT_EQ(clock.waits(), (std::vector<double>{0.002f, 0.07f}));
        clock.clearRecord();
    }
}

TEST(SerialAdapterLifetime, VoltageLeftOnComesOffBeforeThePortClosesOnCloseAndInTheDestructor) {
    for (const auto& [vpp, on, off] : {std::tuple{SerialSettings::Vpp::Rts, "RTS on", "RTS off"},
                                       std::tuple{SerialSettings::Vpp::Dtr, "DTR on", "DTR off"}}) {
        for (const bool destroy : {false, true}) {
            Log outside;
            {
                auto port = std::make_unique<FakeSerialPort>();
                port->mirror = &outside;
                SerialAdapter adapter(settingsWith(vpp), std::move(port));
                ASSERT_EQ(adapter.open(kPort), DriverStatus::Ok);
                adapter.setProgrammingVoltage(true);
                ASSERT_TRUE(adapter.vppOn());
                outside.clear();
                // Destroying the adapter is what a window closing in the middle of a pulse does.
                if (!destroy) {
                    adapter.close();
                    EXPECT_FALSE(adapter.vppOn());
                }
            }
            EXPECT_EQ(outside, (Log{off, "close"})) << on << (destroy ? " destroyed" : " closed");
        }
    }
}

TEST_F(SerialAdapterTest, WithoutASwitchProgrammingStopsBeforeAnythingIsSentAndReadsStillWork) {
    open(SerialSettings::Vpp::None);
    EXPECT_FALSE(adapter->canProgram());
    EXPECT_NE(adapter->displayName().find("cannot program"), std::string::npos);
    bus->BusReset();
    const auto mark = fake->log.size();
    EXPECT_NE(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    EXPECT_NE(adapter->lastError().find("cannot program"), std::string::npos) << adapter->lastError();
    EXPECT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok);
    EXPECT_EQ(since(mark), Log{});
    fake->queueByte(0x42);
    EXPECT_EQ(bus->ReadByte(), 0x42);
}

TEST_F(SerialAdapterTest, OpenFailuresGiveTheUsersMessage) {
    struct Case {
        std::string op;
        PortResult failure;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"open", {Code::NotFound, "open: No such file or directory"}, "not found"},
        {"open", {Code::PermissionDenied, "open: Permission denied"}, "Join the dialout group"},
        {"open", {Code::Busy, "lock: Resource temporarily unavailable"}, "in use by another program"},
        {"open", {Code::NotATerminal, ""}, "is not a serial port"},
        {"line", {Code::NoModemLines, "switch RTS: Inappropriate ioctl for device"}, "no RTS or DTR line"},
    };
    for (const auto& c : cases) {
        make();
        fake->failNext[c.op] = c.failure;
        EXPECT_NE(adapter->open(kPort), DriverStatus::Ok) << c.op;
        EXPECT_NE(adapter->lastError().find(c.says), std::string::npos) << adapter->lastError();
        EXPECT_NE(adapter->lastError().find(kPort), std::string::npos) << adapter->lastError();
        EXPECT_FALSE(adapter->isOpen());
        EXPECT_FALSE(fake->isOpen()) << "a half-opened port is let go";
    }
}

// What the adapter answers through the component's calls after a failure: an idle line, and
// nothing goes out.
void expectIdleAndSilent(SerialAdapter& adapter, FakeSerialPort& fake, const std::string& context) {
    const auto mark = fake.log.size();
    Vorlink component(adapter);
    std::int16_t value = 0;
    EXPECT_NE(component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeByte, value), 0) << context;
    EXPECT_EQ(value, 0xFF) << context;
    EXPECT_NE(component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeBit, value), 0) << context;
    EXPECT_EQ(value, Vorlink::kBitOne) << context;
    EXPECT_NE(component.AdapterWrite(Vorlink::kProtocolSingleWire, Vorlink::kModeByte, 0x0F), 0) << context;
    std::int16_t w1 = 0;
    std::int16_t w2 = 0;
    EXPECT_NE(component.AdapterPulse(0, 1, w1, w2), 0) << context;
    EXPECT_EQ(Log(fake.log.begin() + static_cast<long>(mark), fake.log.end()), Log{}) << context;
    EXPECT_FALSE(fake.rts) << context << ": the voltage stays off";
}

TEST_F(SerialAdapterTest, UnpluggedMidTransactionStopsItAndGivesIdleAnswersUntilAResetFindsThePortAgain) {
    for (const std::string op : {"write", "read", "baud"}) {
        open();
        bus->BusReset();
        bus->ReadBit(); // leaves the port at the slot rate, so "baud" fails at the next reset
        if (op == "baud") {
            fake->resetEcho = 0xE0;
            fake->failNext["baud"] = {Code::Gone, "tcsetattr: Input/output error"};
            EXPECT_THROW(bus->BusReset(), TransportFailure);
            EXPECT_NE(lastOp(), "reset 1");
        } else {
            fake->failNext[op] = {Code::Gone, op + ": Input/output error"};
            fake->queueByte(0x00);
            EXPECT_THROW(bus->ReadByte(), TransportFailure);
            EXPECT_EQ(lastOp(), "read FF") << op;
        }
        EXPECT_NE(adapter->lastError().find("unplugged"), std::string::npos) << adapter->lastError();
        EXPECT_FALSE(fake->isOpen());
        const auto notices = adapter->takeNotices();
        ASSERT_EQ(notices.size(), 1u) << op;
        EXPECT_NE(notices[0].find("Serial port " + kPort + ": the port was unplugged"), std::string::npos)
            << notices[0];
        fake->unplugged = true;

        // Nothing goes out; reads see an idle line and the voltage stays off.
        expectIdleAndSilent(*adapter, *fake, op);
        EXPECT_TRUE(adapter->takeNotices().empty()) << "one notice per failure";

        // A reset tries the port again: still missing, then back.
        EXPECT_THROW(bus->BusReset(), TransportFailure);
        EXPECT_NE(lastOp(), "reset 1");
        EXPECT_NE(adapter->lastError().find("not found"), std::string::npos) << adapter->lastError();
        EXPECT_EQ(adapter->takeNotices().size(), 1u);
        fake->plugIn();
        const auto mark = fake->log.size();
        EXPECT_TRUE(bus->BusReset().PresenceFlag);
        EXPECT_TRUE(adapter->lastError().empty()) << adapter->lastError();
        EXPECT_TRUE(adapter->takeNotices().empty());
        EXPECT_EQ(since(mark), (Log{"open " + kPort, "RTS off", "flush", "baud 9600", "write F0", "read 1"}));
    }
}

TEST_F(SerialAdapterTest, ShortedOrSilentLineStopsTheTransactionAndGivesIdleAnswersUntilTheNextReset) {
    struct Case {
        std::string name;
        std::uint8_t resetEcho;
        bool silent;
        std::string says;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"shorted", 0x00, false, "is shorted", "the bus is shorted"},
        {"silent", 0xE0, true, "No echo", "no echo from the bus master"},
    };
    for (const auto& c : cases) {
        open();
        fake->resetEcho = c.resetEcho;
        if (c.silent) {
            fake->failNext["read"] = {Code::Timeout, "no answer in time"};
        }
        EXPECT_THROW(bus->BusReset(), TransportFailure) << c.name;
        EXPECT_NE(lastOp(), "reset 1") << c.name;
        EXPECT_NE(adapter->lastError().find(c.says), std::string::npos) << adapter->lastError();
        const auto notices = adapter->takeNotices();
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_NE(notices[0].find("Serial port " + kPort + ": " + c.notice), std::string::npos) << notices[0];

        // A page read's frame: nothing is sent, and the CRC byte cannot match.
        expectIdleAndSilent(*adapter, *fake, c.name);

        fake->resetEcho = 0xE0;
        EXPECT_TRUE(bus->BusReset().PresenceFlag) << c.name;
        EXPECT_TRUE(adapter->lastError().empty());
        fake->queueByte(0x5A);
        EXPECT_EQ(bus->ReadByte(), 0x5A);
    }
}

TEST_F(SerialAdapterTest, AFailureWithTheVoltageOnTakesItOffAtOnce) {
    open();
    bus->BusReset();
    bus->AdapterPulse(1);
    ASSERT_TRUE(fake->rts);
    fake->failNext["write"] = {Code::Timeout, "no answer in time"};
    EXPECT_THROW(bus->WriteByte(0x5A), TransportFailure);
    EXPECT_FALSE(fake->rts);
    EXPECT_FALSE(adapter->vppOn());
}

TEST_F(SerialAdapterTest, TraceKeepsTheShortedBusApartFromNoDevice) {
    open();
    TraceAdapter trace(*adapter, clock);
    Bus traced(trace, clock);
    traced.setOpen(true);
    fake->resetEcho = 0xF0;
    traced.BusReset();
    fake->resetEcho = 0x00;
    EXPECT_THROW(traced.BusReset(), TransportFailure);
    ASSERT_EQ(trace.entries().size(), 2u);
    EXPECT_EQ(trace.entries()[0].value, TraceEntry::kNoPresence);
    EXPECT_EQ(trace.entries()[1].value, TraceEntry::kShorted);
}

TEST(SerialAdapterList, OffersThePortOnlyWhenItsNodeExists) {
    for (const auto& [path, count] : {std::pair{std::string("/dev/null"), 1}, {"/dev/ttyNoSuchPort", 0}}) {
        SerialSettings s;
        s.port = path;
        SerialAdapter adapter(s, std::make_unique<FakeSerialPort>());
        const std::vector<std::string> names = adapter.listFree();
        EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(names, count == 1 ? std::vector<std::string>{path} : std::vector<std::string>{});
        EXPECT_EQ(adapter.lastError().empty(), count == 1) << adapter.lastError();
    }
}

TEST(SerialFailureMessages, NameThePortAndWhatToDo) {
    const std::vector<std::pair<Code, std::string>> cases = {
        {Code::NotFound, "plugged in"},          {Code::PermissionDenied, "dialout"},
        {Code::Busy, "another program"},         {Code::NotATerminal, "not a serial port"},
        {Code::NoModemLines, "vpp=none"},        {Code::Gone, "unplugged"},
        {Code::Timeout, "transmit and receive"}, {Code::Failed, "failed"},
    };
    for (const auto& [code, says] : cases) {
        const auto message = portFailureMessage("/dev/ttyACM3", {code, "detail words"});
        EXPECT_NE(message.find("/dev/ttyACM3"), std::string::npos) << message;
        EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_NE(message.find("(detail words)"), std::string::npos) << message;
    }
}

TEST(SerialSettingsParse, AcceptsThePortWithAnOptionalSwitch) {
    using Vpp = SerialSettings::Vpp;
    struct Case {
        std::string text;
        std::string port;
        Vpp vpp;
        std::string side;
    };
    const std::vector<Case> cases = {
        {"", "/dev/ttyUSB0", Vpp::Rts, ""},
        {"/dev/ttyUSB1", "/dev/ttyUSB1", Vpp::Rts, ""},
        {"/dev/ttyUSB1,vpp=dtr", "/dev/ttyUSB1", Vpp::Dtr, ""},
        {"/dev/ttyUSB1,vpp=RTS", "/dev/ttyUSB1", Vpp::Rts, ""},
        {"/dev/ttyACM0,vpp=none", "/dev/ttyACM0", Vpp::None, ""},
        {",vpp=none", "/dev/ttyUSB0", Vpp::None, ""},
        {" /dev/ttyS0 , dtr ", "/dev/ttyS0", Vpp::Dtr, ""},
        {"/dev/pts/4,vpp=sidechannel:/tmp/bus emu/vpp", "/dev/pts/4", Vpp::SideChannel, "/tmp/bus emu/vpp"},
        {"/dev/pts/4,sidechannel:/tmp/x", "/dev/pts/4", Vpp::SideChannel, "/tmp/x"},
    };
    for (const auto& c : cases) {
        const auto s = parseSerialSettings(c.text);
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.vpp, c.vpp) << c.text;
        EXPECT_EQ(s.sideChannel, c.side) << c.text;
        EXPECT_EQ(parseSerialSettings(formatSerialSettings(s)), s) << c.text;
    }
}

TEST(SerialSettingsParse, RejectsWhatItCannotHonourWithTheForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/ttyUSB0,vpp=usb", "unknown programming-voltage switch \"usb\""},
        {"/dev/ttyUSB0,speed=9600", "unknown option \"speed=9600\""},
        {"/dev/ttyUSB0,vpp=rts,vpp=dtr", "chosen twice"},
        {"/dev/ttyUSB0,", "empty option"},
        {"/dev/ttyUSB0,vpp=sidechannel:", "needs the bus emulator's socket path"},
    };
    for (const auto& [text, says] : cases) {
        try {
            parseSerialSettings(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const AdapterChoiceError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(says), std::string::npos) << message;
            EXPECT_NE(message.find("serial:PORT[,vpp=rts|dtr|none|sidechannel:SOCKET]"), std::string::npos);
        }
    }
}

TEST(SerialRegistration, AddsTheSerialKind) {
    AdapterRegistry registry;
    registerSerialAdapters(registry);
    sim::VirtualClock clock;
    const auto adapter = registry.create("serial:/dev/ttyUSB3,vpp=none", clock);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->displayName(), "Serial adapter on /dev/ttyUSB3 (cannot program)");
    EXPECT_FALSE(adapter->canProgram());
    EXPECT_EQ(registry.create("serial:/dev/ttyUSB3,vpp=dtr", clock)->displayName(),
              "Serial adapter on /dev/ttyUSB3 (programming voltage on DTR)");
    EXPECT_THROW(registry.create("serial:/dev/ttyUSB3,vpp=bogus", clock), AdapterChoiceError);
}

} // namespace
} // namespace palisade::serial
