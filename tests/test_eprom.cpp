/*
 * Tests the EPROM routines against a simulated chip on the bench: ReadMemory reads it page by page
 * and reports to a listener, ReadPage does one page, ParseEpromImage turns cell texts into an
 * image, WriteEpromImage programs it block by block and ProgramEpromByte programs one byte. Each
 * test sets the chip's memory or arranges a fault, such as a corrupted CRC or the chip leaving the
 * bus, either up front, from a listener callback or after a given programming pulse. It then
 * checks the outcome, the chip's memory and the recorded bus operations with their times. Tests
 * that call twice clear the trace and the clock record before the call they inspect.
 */
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "memory/eprom.h"
#include "test_eprom_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace palisade {
namespace {

using eprom_testing::EpromBench;
using eprom_testing::knownImage;

// Records what ReadMemory tells the page, and lets a test act between pages.
class RecordingListener final : public EpromReadListener {
public:
    // Each entry is "start p", "fail p command", "fail p data" or "finish p", in the order
    // ReadMemory called back.
    std::vector<std::string> events;
    // A map, so a page that reports no bytes leaves no entry at all, and a test can check count(a)
    // == 0 for each of its addresses.
    std::map<int, int> shown; // address -> value, as the page would show it
    // Lets a test check both the total number of bytes reported and that they came in address
    // order.
    std::vector<int> order;   // addresses in the order they were reported
    // Runs after the start event is recorded, so a test can corrupt the next CRC just before that
    // page's transaction goes out.
    std::function<void(int)> onPageStarted;
    // Runs after the finish event, so a test can take the chip off the bus between two pages.
    std::function<void(int)> onPageFinished;

    void pageStarted(int page) override {
        events.push_back("start " + std::to_string(page));
        if (onPageStarted) {
            onPageStarted(page);
        }
    }
    // Any outcome other than CommandCrcMismatch is recorded as a data failure.
    void pageFailed(int page, Outcome failure) override {
        events.push_back("fail " + std::to_string(page) +
                         (failure == Outcome::CommandCrcMismatch ? " command" : " data"));
    }
    void byteRead(int address, int value) override {
        shown[address] = value;
        order.push_back(address);
    }
    void pageFinished(int page) override {
        events.push_back("finish " + std::to_string(page));
        if (onPageFinished) {
            onPageFinished(page);
        }
    }
};

// The events of a read with no failures: start then finish for every page. A failure of page p is
// expected at index 2p + 1, between its start and finish, so page 2 goes in at 5 and page 4 at 9.
std::vector<std::string> cleanEvents() {
    std::vector<std::string> events;
    for (int p = 0; p < kEpromPageCount; ++p) {
        events.push_back("start " + std::to_string(p));
        events.push_back("finish " + std::to_string(p));
    }
    return events;
}

// ================================================================ reading

using EpromRead = EpromBench;

// The image has a different value at each place, so a byte shown at the wrong address or out of
// order shows up in the per-address comparison.
TEST_F(EpromRead, AFullReadReportsAll192BytesOfTheChipInAddressOrder) {
    const auto image = knownImage();
    chipEprom() = image;
    RecordingListener listener;
    const auto outcome = ReadMemory(bus, device, listener);

    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.deviceAnswered);
    EXPECT_EQ(listener.events, cleanEvents());
    ASSERT_EQ(listener.order.size(), 192u);
    for (int a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(listener.order[static_cast<std::size_t>(a)], a);
        EXPECT_EQ(listener.shown[a], image[static_cast<std::size_t>(a)]) << "address " << a;
    }
    // The buffer keeps the last page read.
    for (int j = 0; j < kEpromPageSize; ++j) {
        // The last page starts at 0xA0, which is 5 × 32, so the buffer must hold image bytes 0xA0
        // to 0xBF.
        EXPECT_EQ(device.PageBuffer[static_cast<std::size_t>(j)], image[static_cast<std::size_t>(0xA0 + j)]);
    }
    // One reset with presence before the pages starts, and one more for each of the six pages.
    EXPECT_EQ(count("reset 1"), 1u + 6u);
}

// All three recorded waits come before the command byte C3, which is why every operation from C3
// on carries the time 0.21.
TEST_F(EpromRead, OnePageTransactionSendsItsBytesAndWaitsInOrder) {
    // Without this, the page would be all 0xFF and its data CRC would be the same as in the
    // all-0xFF test.
    chipEprom()[0x20] = 0x00; // page 1 is no longer all 0xFF
    ASSERT_EQ(ReadPage(bus, device, 0x20).outcome, Outcome::Ok);
    std::vector<std::string> expected = {"0.000000 reset 1",  "0.070000 write CC", "0.210000 write C3",
                                         "0.210000 write 20", "0.210000 write 00", "0.210000 read 76",
                                         "0.210000 read 00"};
    // Mirrors the page as the chip now holds it, so the data CRC expected at the end is computed
    // over the same 32 bytes.
    std::vector<int> page(32, 0xFF);
    page[0] = 0x00;
    for (int j = 1; j < 32; ++j) {
        expected.push_back("0.210000 read FF");
    }
    expected.push_back("0.210000 read " +
                       HexByteText(crc8Of(std::vector<std::uint8_t>(page.begin(), page.end()))));
    EXPECT_EQ(timedOps(), expected);
    EXPECT_EQ(clock.waits().size(), 3u);
}

// The page here is left at the chip's all-0xFF contents, so the data CRC read last must be CA.
TEST_F(EpromRead, AnAllFFPageGivesFFInEveryCellAndDataCrcCA) {
    ASSERT_EQ(ReadPage(bus, device, 0x00).outcome, Outcome::Ok);
    const auto all = ops();
    EXPECT_EQ(all.back(), "read CA");
    for (int j = 0; j < kEpromPageSize; ++j) {
        EXPECT_EQ(device.PageBuffer[static_cast<std::size_t>(j)], 0xFF);
    }
    // The command CRC of each page, as the device answers it.
    const std::vector<std::pair<int, std::string>> commandCrcs = {{0x00, "B7"}, {0x20, "76"}, {0xA0, "59"}};
    for (const auto& [address, crc] : commandCrcs) {
        trace.clear();
        ASSERT_EQ(ReadPage(bus, device, address).outcome, Outcome::Ok);
        // Index 5 is the command CRC read: reset, write CC, write C3 and the two address bytes
        // take indices 0 to 4.
        EXPECT_EQ(ops()[5], "read " + crc) << address;
    }
}

TEST_F(EpromRead, MultipleDeviceModeReadsTheMatchedChipOnly) {
    // The second device has the same first ID byte as the chip but a different second byte, and
    // all its memory is 0x00, so reading it instead would show at once.
    auto& other = bench.addDevice(sim::DeviceConfig::factory({0x09, 0x02, 0, 0, 0, 0, 0, 0x00}));
    other.memory().eprom.fill(0x00);
    chipEprom() = knownImage();
    device.mode = DeviceMode::Multiple;
    device.SelectedRomId = RomId(chip().busId());
    trace.clear();
    clock.clearRecord();
    ASSERT_EQ(ReadPage(bus, device, 0x40).outcome, Outcome::Ok);
    for (int j = 0; j < kEpromPageSize; ++j) {
        EXPECT_EQ(device.PageBuffer[static_cast<std::size_t>(j)],
                  knownImage()[static_cast<std::size_t>(0x40 + j)]);
    }
    const auto all = ops();
    // The first 13 operations are the reset, Match ROM 55, the chip's eight ID bytes, then C3 and
    // the address 40 00.
    const std::vector<std::string> head(all.begin(), all.begin() + 13);
    EXPECT_EQ(head, (std::vector<std::string>{"reset 1", "write 55", "write 09", "write 01", "write 00",
                                              "write 00", "write 00", "write 00", "write 00", "write FB",
                                              "write C3", "write 40", "write 00"}));
    // 0.07 s after the reset and after each of the nine Match ROM bytes, then one more.
    EXPECT_EQ(clock.waits().size(), 11u);
}

// Without presence, the read stops after its one reset: no page is started and nothing is shown.
TEST_F(EpromRead, NoDeviceSendsOneResetAndReportsNothing) {
    chip().leaveBus();
    RecordingListener listener;
    const auto outcome = ReadMemory(bus, device, listener);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.deviceAnswered);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(listener.shown.empty());
    EXPECT_EQ(ops(), std::vector<std::string>{"reset 0"});
}

// Page 2 covers 0x40 to 0x5F, so 160 = 192 − 32 bytes are reported and those 32 addresses get no
// entry.
TEST_F(EpromRead, ACommandCrcFailureOnPage2SkipsThatPageOnlyAndReportsNoBytesForIt) {
    const auto image = knownImage();
    chipEprom() = image;
    RecordingListener listener;
    listener.onPageStarted = [&](int page) {
        if (page == 2) {
            chip().corruptNextCommandCrc();
        }
    };
    const auto outcome = ReadMemory(bus, device, listener);

    EXPECT_EQ(outcome.pages[2], Outcome::CommandCrcMismatch);
    EXPECT_TRUE(outcome.deviceAnswered);
    auto expected = cleanEvents();
    // Index 5 is 2 × 2 + 1, between "start 2" and "finish 2".
    expected.insert(expected.begin() + 5, "fail 2 command");
    EXPECT_EQ(listener.events, expected);
    EXPECT_EQ(listener.order.size(), 160u);
    for (int a = 0; a < kEpromSize; ++a) {
        if (a >= 0x40 && a < 0x60) {
            EXPECT_EQ(listener.shown.count(a), 0u) << "page 2 must keep what it showed, address " << a;
        } else {
            EXPECT_EQ(listener.shown[a], image[static_cast<std::size_t>(a)]) << "address " << a;
        }
    }
    // The page went to the adapter as one run, so its 33 data and CRC slots were read (reading
    // changes nothing on the chip); none of them is used, and page 3's reset comes right after.
    const auto all = ops();
    // The first "write 40" is page 2's low address byte; c3 + 1 is its high byte and c3 + 2 the
    // command CRC the chip answered.
    const auto c3 = std::find(all.begin(), all.end(), "write 40");
    ASSERT_NE(c3, all.end());
    // Makes sure the 33 reads and the following reset lie inside the trace before they are
    // dereferenced.
    ASSERT_GT(all.end() - c3, 3 + 33);
    // The CRC of C3, 40, 00 in the order they were sent; the corrupted answer must differ from it.
    EXPECT_NE(*(c3 + 2), "read " + HexByteText(Crc8(0x00, Crc8(0x40, Crc8(0xC3, 0)))));
    for (int i = 3; i < 3 + 33; ++i) {
        EXPECT_EQ(c3[i].rfind("read ", 0), 0u) << c3[i];
    }
    EXPECT_EQ(*(c3 + 3 + 33), "reset 1");
}

// Unlike a command CRC failure, the bytes of page 4 are still shown, so all 192 addresses are
// checked against the image.
TEST_F(EpromRead, ADataCrcFailureStillReportsTheBytes) {
    const auto image = knownImage();
    chipEprom() = image;
    RecordingListener listener;
    listener.onPageStarted = [&](int page) {
        if (page == 4) {
            chip().corruptNextDataCrc();
        }
    };
    const auto outcome = ReadMemory(bus, device, listener);

    EXPECT_EQ(outcome.pages[4], Outcome::DataCrcMismatch);
    auto expected = cleanEvents();
    // Index 9 is 2 × 4 + 1, between "start 4" and "finish 4".
    expected.insert(expected.begin() + 9, "fail 4 data");
    EXPECT_EQ(listener.events, expected);
    ASSERT_EQ(listener.order.size(), 192u);
    for (int a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(listener.shown[a], image[static_cast<std::size_t>(a)]) << "address " << a;
    }
}

// Pages 0 to 3 are read before the chip goes, so 4 × 32 = 128 bytes are reported, at addresses
// below 0x80.
TEST_F(EpromRead, ADeviceLeavingAfterPage3FailsTheRestAndIsNoLongerPresentAtTheEnd) {
    const auto image = knownImage();
    chipEprom() = image;
    RecordingListener listener;
    listener.onPageFinished = [&](int page) {
        if (page == 3) {
            chip().leaveBus();
        }
    };
    const auto outcome = ReadMemory(bus, device, listener);

    EXPECT_TRUE(outcome.started);
    // deviceAnswered is false here even though started is true, so the two are judged at different
    // times.
    EXPECT_FALSE(outcome.deviceAnswered);
    EXPECT_EQ(outcome.pages[4], Outcome::CommandCrcMismatch);
    EXPECT_EQ(outcome.pages[5], Outcome::CommandCrcMismatch);
    EXPECT_EQ(listener.order.size(), 128u);
    for (int a = 0; a < 0x80; ++a) {
        EXPECT_EQ(listener.shown[a], image[static_cast<std::size_t>(a)]) << "address " << a;
    }
    // Each page that fails is reported once, not once per byte or per retry.
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "fail 4 command"), 1);
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "fail 5 command"), 1);
}

// ================================================================ image from cell texts

TEST(EpromImageParse, EveryCellMustHoldAHexByte) {
    // Each cell starts as its own address written as text, so a clean parse gives image[a] == a,
    // as checked at 0xBF.
    EpromTexts texts;
    for (std::size_t a = 0; a < texts.size(); ++a) {
        texts[a] = HexByteText(static_cast<int>(a));
    }
    // These two cells show that one digit, lower case and a leading zero are all accepted.
    texts[7] = "c";   // one digit, lower case
    texts[9] = "0FF"; // three digits with a leading zero
    const auto good = ParseEpromImage(texts);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.image[0xBF], 0xBF);
    EXPECT_EQ(good.image[7], 0x0C);
    EXPECT_EQ(good.image[9], 0xFF);

    struct Case {
        std::vector<std::pair<int, std::string>> cells;
        int firstBad;
    };
    // The rows cover an empty cell, a value above 0xFF, a non-hex letter, an embedded space and a
    // minus sign. When two cells are bad, the lower address is reported even if it was set second,
    // as with 0x33 and 0x20.
    const std::vector<Case> cases = {
        {{{0x80, ""}}, 0x80},
        {{{0x00, ""}}, 0x00},
        {{{0xBF, "100"}}, 0xBF},
        {{{0x33, "G"}, {0x20, "1 2"}}, 0x20},
        {{{0x40, "-1"}, {0x41, ""}}, 0x40},
    };
    for (const auto& c : cases) {
        auto bad = texts;
        for (const auto& [address, text] : c.cells) {
            bad[static_cast<std::size_t>(address)] = text;
        }
        const auto parse = ParseEpromImage(bad);
        EXPECT_FALSE(parse.ok());
        EXPECT_EQ(parse.firstInvalidAddress, c.firstBad);
    }
}

// ================================================================ whole-image write

using EpromImageWrite = EpromBench;

// Every fifth cell starts at 0xF0, so the expected result is before[a] & image[a], not image[a].
TEST_F(EpromImageWrite, ACompleteImageProgramsAll24BlocksAndAndsIntoWhatWasThere) {
    // Bits already programmed to 0 stay 0: the chip ANDs.
    for (std::size_t a = 0; a < kEpromSize; a += 5) {
        chipEprom()[a] = 0xF0;
    }
    const auto before = chipEprom();
    const auto image = knownImage();
    int presentCalls = 0;
    // The callback must run exactly once and before any Write Memory command goes out.
    const auto outcome = WriteEpromImage(bus, device, image, [&] {
        ++presentCalls;
        EXPECT_TRUE(commands().empty()) << "the page acts before the first block";
    });

    EXPECT_EQ(outcome.outcome, Outcome::Ok);
    // 24 blocks of 8 bytes cover all 192 bytes.
    EXPECT_EQ(outcome.blocksProgrammed, 24);
    EXPECT_EQ(presentCalls, 1);
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(chipEprom()[a], before[a] & image[a]) << "address " << a;
    }
    EXPECT_EQ(count("vpp on"), 24u);
    EXPECT_EQ(count("vpp off"), 24u);
    EXPECT_FALSE(bench.vppOn());
    // One Write Memory command per block, in address order, each pulse right after the confirm byte.
    std::vector<std::string> expected;
    // One command per block: 0F followed by the block's start address 8k, from 00 up to B8.
    for (int k = 0; k < kEpromBlockCount; ++k) {
        expected.push_back("0F " + HexByteText(8 * k));
    }
    EXPECT_EQ(commands(), expected);
    const auto all = ops();
    // Every pulse must come straight after the confirm byte 5A, with nothing sent in between.
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i] == "vpp on") {
            EXPECT_EQ(all[i - 1], "write 5A");
        }
    }
}

TEST_F(EpromImageWrite, OneBlockGoesOutWithTheWholeImageTiming) {
    EpromImage image;
    image.fill(0x00);
    // The chip leaves the bus after the first pulse, so the run stops early; only the prefix up to
    // the first "vpp off" is compared.
    afterNth(TraceEntry::Op::Vpp, 0, 1, [&] { chip().leaveBus(); });
    WriteEpromImage(bus, device, image);
    const auto lines = timedOps();
    // Presence test: reset, CommInit, profile read.
    std::vector<std::string> expected = {
        "0.000000 reset 1", "0.000000 reset 1", "0.070000 write CC", "0.140000 write 99", "0.140000 read 00",
        // CommInit twice, then 0.07 s.
        "0.140000 reset 1", "0.210000 write CC", "0.280000 reset 1", "0.350000 write CC", "0.490000 write 0F",
        "0.490000 write 00", "0.490000 write 00", "0.490000 read 5F"};
    // The eight zero data bytes of block 0, then the data CRC the chip answers for them.
    for (int i = 0; i < 8; ++i) {
        expected.push_back("0.490000 write 00");
    }
    expected.push_back("0.490000 read 00");
    expected.push_back("0.490000 write 5A");
    expected.push_back("0.560000 vpp on");
    expected.push_back("0.630000 vpp off");
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
              expected);
}

// The CRC is corrupted after two pulses, so blocks 0 and 1 (addresses 0 to 15) are programmed,
// block 2's command 0F 10 goes out, and its data CRC fails.
TEST_F(EpromImageWrite, ADataCrcFailureInTheThirdBlockStopsThereWithEarlierBlocksProgrammed) {
    const auto image = knownImage();
    afterNth(TraceEntry::Op::Vpp, 0, 2, [&] { chip().corruptNextDataCrc(); });
    const auto outcome = WriteEpromImage(bus, device, image);

    EXPECT_EQ(outcome.outcome, Outcome::DataCrcMismatch);
    EXPECT_EQ(outcome.blocksProgrammed, 2);
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(chipEprom()[a], a < 16 ? image[a] : 0xFF) << "address " << a;
    }
    EXPECT_EQ(commands(), (std::vector<std::string>{"0F 00", "0F 08", "0F 10"}));
    EXPECT_EQ(count("vpp on"), 2u);
    EXPECT_EQ(ops().back().substr(0, 4), "read") << "nothing follows the failed data CRC";
}

// After five pulses, block 5 at 5 × 8 = 0x28 = 40 gets a bad command CRC, so addresses from 40 on
// stay 0xFF.
TEST_F(EpromImageWrite, ACommandCrcFailureSendsNoDataForThatBlock) {
    const auto image = knownImage();
    afterNth(TraceEntry::Op::Vpp, 0, 5, [&] { chip().corruptNextCommandCrc(); });
    const auto outcome = WriteEpromImage(bus, device, image);

    EXPECT_EQ(outcome.outcome, Outcome::CommandCrcMismatch);
    EXPECT_EQ(outcome.blocksProgrammed, 5);
    const auto all = ops();
    ASSERT_GE(all.size(), 4u);
    // The trace ends with the command, its address and the command CRC read; no data byte follows.
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
              (std::vector<std::string>{"write 0F", "write 28", "write 00", all.back()}));
    EXPECT_EQ(all.back().substr(0, 4), "read");
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(chipEprom()[a], a < 40 ? image[a] : 0xFF) << "address " << a;
    }
}

// Two gates: without presence only the one reset goes out; with presence but no programming
// voltage, nothing reaches the bus at all.
TEST_F(EpromImageWrite, NoDeviceOrNoProgrammingVoltageSendsNoMemoryCommand) {
    chip().leaveBus();
    bool called = false;
    auto outcome = WriteEpromImage(bus, device, knownImage(), [&] { called = true; });
    EXPECT_EQ(outcome.outcome, Outcome::NoDevice);
    EXPECT_FALSE(called);
    EXPECT_EQ(ops(), std::vector<std::string>{"reset 0"});

    chip().rejoinBus();
    trace.clear();
    hook.programmingPossible = false;
    outcome = WriteEpromImage(bus, device, knownImage(), [&] { called = true; });
    EXPECT_EQ(outcome.outcome, Outcome::CannotProgram);
    EXPECT_FALSE(called);
    EXPECT_TRUE(ops().empty());
    // The single-byte write checks the same gate before touching the bus.
    EXPECT_EQ(ProgramEpromByte(bus, device, 0x13, 0x0A), Outcome::CannotProgram);
    EXPECT_TRUE(ops().empty());
}

// ================================================================ single byte

using EpromByteWrite = EpromBench;

// 0x13 lies in the block at 0x10, at position 3, so the block is sent as all 0xFF with 0x0A in its
// fourth byte.
TEST_F(EpromByteWrite, ProgrammingAAt0x13SendsBlock0x10AndReadsBackFourBytesInExactOrderAndTime) {
    bool present = false;
    EXPECT_EQ(ProgramEpromByte(bus, device, 0x13, 0x0A, [&] { present = true; }), Outcome::Ok);
    EXPECT_TRUE(present);
    // The command CRC covers 0F, 10, 00 in the order they are sent.
    const int commandCrc = Crc8(0x00, Crc8(0x10, Crc8(0x0F, 0)));
    const std::vector<std::uint8_t> data = {0xFF, 0xFF, 0xFF, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<std::string> expected = {
        // TestOrigin: reset, CommInit, profile byte.
        "0.000000 reset 1", "0.000000 reset 1", "0.070000 write CC", "0.140000 write 99", "0.140000 read 00",
        // 0.07 s, then CommInit.
        "0.210000 reset 1", "0.280000 write CC",
        // Command and address, 0.07 s after each.
        "0.350000 write 0F", "0.420000 write 10", "0.490000 write 00",
        "0.560000 read " + HexByteText(commandCrc),
        // 0.07 s before each data byte.
        "0.630000 write FF", "0.700000 write FF", "0.770000 write FF", "0.840000 write 0A",
        "0.910000 write FF", "0.980000 write FF", "1.050000 write FF", "1.120000 write FF",
        // 0.07 s, data CRC, 0.07 s, confirm.
        "1.190000 read " + HexByteText(crc8Of(data)), "1.260000 write 5A",
        // ProgramPulse: 0.002 s, on, 0.07 s, off.
        "1.262000 vpp on", "1.332000 vpp off",
        // Read back up to the byte: q + 1 = 4 bytes.
        "1.332000 read FF", "1.332000 read FF", "1.332000 read FF", "1.332000 read 0A"};
    EXPECT_EQ(timedOps(), expected);
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(chipEprom()[a], a == 0x13 ? 0x0A : 0xFF) << "address " << a;
    }
}

TEST_F(EpromByteWrite, EachPositionOfABlockIsReachedAndReadBack) {
    // The addresses include the first and last byte of the first and last block and a byte in the
    // middle.
    for (const int address : {0x00, 0x07, 0x08, 0x5C, 0xB8, 0xBF}) {
        trace.clear();
        ASSERT_EQ(ProgramEpromByte(bus, device, address, 0x3C), Outcome::Ok) << address;
        EXPECT_EQ(chipEprom()[static_cast<std::size_t>(address)], 0x3C);
        const auto all = ops();
        EXPECT_EQ(all.back(), "read 3C") << address;
        // Reads after the pulse: one per position up to the byte.
        const auto off = std::find(all.begin(), all.end(), "vpp off");
        // For example, 0x5C % 8 = 4 gives 5 reads after the pulse, and 0xBF gives 8.
        EXPECT_EQ(all.end() - off - 1, address % 8 + 1) << address;
    }
}

TEST_F(EpromByteWrite, AByteTheChipCannotTakeEndsInAReadBackMismatch) {
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> prepare;
        std::uint8_t expectedAfter;
    };
    const std::vector<Case> cases = {
        // Status byte 0x00 bit 0 = 0 protects page 0.
        {"write-protected page", [](sim::SimDevice& d) { d.memory().status[0] = 0xFE; }, 0xFF},
        // 0x05 AND 0x0A is 0x00: bits cannot go back to 1.
        {"bits already programmed", [](sim::SimDevice& d) { d.memory().eprom[0x13] = 0x05; }, 0x00},
        {"pulse ignored", [](sim::SimDevice& d) { d.setIgnorePulses(true); }, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh factory device, so the status byte, memory or pulse
        // setting from an earlier case does not carry over.
        bench.removeDevice(0);
        bench.addDevice(sim::DeviceConfig::factory());
        c.prepare(chip());
        EXPECT_EQ(ProgramEpromByte(bus, device, 0x13, 0x0A), Outcome::ReadBackMismatch);
        EXPECT_EQ(chipEprom()[0x13], c.expectedAfter);
    }
}

TEST_F(EpromByteWrite, CrcFailuresAndAMissingDeviceStopBeforeTheConfirmByte) {
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> prepare;
        Outcome status;
        std::size_t dataBytesSent;
    };
    const std::vector<Case> cases = {
        {"no device", [](sim::SimDevice& d) { d.leaveBus(); }, Outcome::NoDevice, 0},
        // The profile read of the presence test has no CRC, so the next command CRC is the write's.
        {"command CRC", [](sim::SimDevice& d) { d.corruptNextCommandCrc(); }, Outcome::CommandCrcMismatch, 0},
        {"data CRC", [](sim::SimDevice& d) { d.corruptNextDataCrc(); }, Outcome::DataCrcMismatch, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.removeDevice(0);
        bench.addDevice(sim::DeviceConfig::factory());
        c.prepare(chip());
        trace.clear();
        EXPECT_EQ(ProgramEpromByte(bus, device, 0x13, 0x0A), c.status);
        // "write 0A" appears only when all eight data bytes went out, which happens only in the
        // data CRC case.
        EXPECT_EQ(count("write 0A"), c.dataBytesSent == 8 ? 1u : 0u);
        EXPECT_EQ(count("write 5A"), 0u);
        EXPECT_EQ(count("vpp on"), 0u);
        // In every case the confirm byte and the pulse are never reached, so the cell keeps its
        // erased value.
        EXPECT_EQ(chipEprom()[0x13], 0xFF);
    }
}

} // namespace
} // namespace palisade
