// The ROM CMD page: the search listing, Select Device, Read ID, the device-mode option buttons,
// and the bus guard that keeps two actions' traffic apart.

#include "device/hex_digits.h"
#include "support/window_harness.h"
#include "ui/rom_command_page.h"

#include <QAbstractTextDocumentLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace palisade::ui {
namespace {

using testing_support::deviceWithSerial;
using testing_support::shownId;
using testing_support::WindowHarness;

// Builds the trace a Read ID click should leave: a reset that saw presence, the Read ID command
// byte, then one read per ID byte. The reads follow the array's bus order, family code first,
// which is the reverse of the CRC-first text the label shows.
std::vector<std::string> readIdOps(const sim::IdBytes& id) {
    std::vector<std::string> ops = {"reset 1", "write 33"};
    for (auto byte : id) {
        ops.push_back("read " + HexByteText(byte));
    }
    return ops;
}

// Lines the box shows, as laid out at its width.
int shownLines(QTextEdit& box) {
    box.document()->documentLayout(); // lays the document out at the viewport's width
    int lines = 0;
    // Counts laid-out lines, not blocks, so an entry that wraps counts more than once. The listing
    // tests therefore prove that the box breaks only between entries.
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        lines += block.layout()->lineCount();
    }
    return lines;
}

// Every test gets a harness built from the given device configs, one factory device by default.
// The harness holds the form, the fake services, the bench, the trace, the clock, the device state
// and the bus.
class RomCommandPageTest : public testing::Test {
protected:
    explicit RomCommandPageTest(std::vector<sim::DeviceConfig> devices = {sim::DeviceConfig::factory()})
        : harness(devices) {
        // The form is shown so the text boxes have a real viewport width, which the line counts in
        // shownLines depend on.
        harness.form->show();
    }

    // Widgets are looked up by object name. Text5 holds the search listing, Text6 the typed ID for
    // Select Device, and lblRomId the result of Read ID.
    QTextEdit& text5() { return harness.find<QTextEdit>(QStringLiteral("Text5")); }
    QLineEdit& text6() { return harness.find<QLineEdit>(QStringLiteral("Text6")); }
    QLabel& lblRomId() { return harness.find<QLabel>(QStringLiteral("lblRomId")); }
    QPushButton& button(const char* name) { return harness.find<QPushButton>(QString::fromLatin1(name)); }
    void click(const char* name) { QTest::mouseClick(&button(name), Qt::LeftButton); }
    // Option1_1 puts the page in multiple-device mode and Option1_0 in single-device mode, as the
    // mode test checks. Both radio buttons are clicked at a fixed point near the corner rather
    // than at QTest's default centre.
    void chooseMultipleDevices() {
        QTest::mouseClick(&harness.find<QRadioButton>(QStringLiteral("Option1_1")), Qt::LeftButton, {},
                          QPoint(5, 5));
    }
    void chooseSingleDevice() {
        QTest::mouseClick(&harness.find<QRadioButton>(QStringLiteral("Option1_0")), Qt::LeftButton, {},
                          QPoint(5, 5));
    }

    // One harness per test, so the traces, fake counters and bus state start fresh each time.
    WindowHarness harness;
};

// ---- pure helpers ----

TEST(TypedRomId, DropsBlanksAndReadsEachPairAsFarAsItsHexDigitsGo) {
    // typed is what goes into the box, kept is what the box holds afterwards, and displayOrder is
    // the eight bytes read from it in the order they are shown, CRC first.
    struct Case {
        QString typed;
        QString kept;
        RomId::Bytes displayOrder;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("FB 00 00 00 00 00 01 09"),
         QStringLiteral("FB00000000000109"),
         {0xFB, 0, 0, 0, 0, 0, 0x01, 0x09}},
        {QString(), QString(), {0, 0, 0, 0, 0, 0, 0, 0}},
        {QStringLiteral("fb000000000001 09"),
         QStringLiteral("fb00000000000109"),
         {0xFB, 0, 0, 0, 0, 0, 0x01, 0x09}},
        // A short ID: the missing pairs read 0; a lone last digit reads as itself.
        {QStringLiteral("12 3"), QStringLiteral("123"), {0x12, 0x03, 0, 0, 0, 0, 0, 0}},
        // Reading stops at the first character that is not a hex digit.
        {QStringLiteral("1G G1 0x 7f"), QStringLiteral("1GG10x7f"), {0x01, 0x00, 0x00, 0x7F, 0, 0, 0, 0}},
        // Characters past the eighth pair are kept in the box but not read.
        {QStringLiteral("01 02 03 04 05 06 07 08 09"),
         QStringLiteral("010203040506070809"),
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // Only blanks are dropped; a tab is just another non-digit.
        {QStringLiteral("A\tB"), QStringLiteral("A\tB"), {0x0A, 0x0B, 0, 0, 0, 0, 0, 0}},
    };
    // The parser drops blanks, then reads two characters per byte, hex digits only, up to the
    // first non-digit. For "1G G1 0x 7f", the kept text "1GG10x7f" splits into pairs: "1G" reads
    // 0x01, "G1" stops at once and reads 0, "0x" reads 0, and "7f" reads 0x7F. Pairs that are
    // missing read 0, so an empty box gives all zeros.
    for (const Case& c : cases) {
        const TypedRomId id = parseTypedRomId(c.typed);
        EXPECT_EQ(id.text, c.kept) << c.typed.toStdString();
        EXPECT_EQ(id.id.displayOrder(), c.displayOrder) << c.typed.toStdString();
    }
}

// The blanks after "=" depend on the width of the number: four for 0 to 9, two for 10 to 99, one
// for 100 to 999. The id passed in already ends with its own blank, and the entry keeps it.
TEST(SearchListingEntry, SeparatorShrinksAsTheDeviceNumberGrows) {
    const std::string id = "FB 00 00 00 00 00 01 09 ";
    const std::vector<std::pair<int, QString>> cases = {
        {0, QStringLiteral("Device (0) =    FB 00 00 00 00 00 01 09 ")},
        {9, QStringLiteral("Device (9) =    FB 00 00 00 00 00 01 09 ")},
        {10, QStringLiteral("Device (10) =  FB 00 00 00 00 00 01 09 ")},
        {99, QStringLiteral("Device (99) =  FB 00 00 00 00 00 01 09 ")},
        {100, QStringLiteral("Device (100) = FB 00 00 00 00 00 01 09 ")},
        {999, QStringLiteral("Device (999) = FB 00 00 00 00 00 01 09 ")},
    };
    for (const auto& [n, entry] : cases) {
        EXPECT_EQ(searchListingEntry(n, id), entry) << n;
    }
}

// ---- Search ID ----

TEST_F(RomCommandPageTest, SearchWithOneDeviceListsItAsDeviceZero) {
    // The box is pre-filled so the test shows that a search replaces what was there instead of
    // appending to it.
    text5().setPlainText(QStringLiteral("left over"));
    click("cmdSearchIdRom");
    EXPECT_EQ(text5().toPlainText(), QStringLiteral("Device (0) =    FB 00 00 00 00 00 01 09 "));
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
    EXPECT_TRUE(button("cmdSearchIdRom").isEnabled());
    // The busy pointer was shown exactly once, and its nesting is back to zero when the click
    // returns.
    EXPECT_EQ(harness.fakes.pointer.shows, 1);
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
    // One pass found the lone device and ended the search.
    const auto ops = harness.trace.ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "write F0"), 1);
}

class RomCommandPageTwelve : public RomCommandPageTest {
protected:
    // serial * 0x0101 + 0x30 gives twelve distinct serials, from 0x0131 for serial 1 to 0x0C3C for
    // serial 12.
    static std::vector<sim::DeviceConfig> twelve() {
        std::vector<sim::DeviceConfig> devices;
        for (std::uint64_t serial = 1; serial <= 12; ++serial) {
            devices.push_back(deviceWithSerial(serial * 0x0101 + 0x30));
        }
        return devices;
    }
    RomCommandPageTwelve() : RomCommandPageTest(twelve()) {}
};

TEST_F(RomCommandPageTwelve, SearchListsEveryDeviceOnceWithTheSeparatorOfItsNumberOneEntryALine) {
    click("cmdSearchIdRom");
    const QString listing = text5().toPlainText();
    // Entries joined by a blank; each ends with a blank of its own.
    static const QRegularExpression entry(
        QStringLiteral("Device \\((\\d+)\\)( =    | =  )((?:[0-9A-F]{2} ){8})"));
    std::set<std::string> listed;
    int expectedNumber = 0;
    qsizetype at = 0;
    // Each match must begin one character after the previous one ends, the joining blank. The
    // numbers must run 0, 1, 2, ... with no gaps, and the separator must suit the width of each
    // number.
    for (auto it = entry.globalMatch(listing); it.hasNext(); ++expectedNumber) {
        const QRegularExpressionMatch m = it.next();
        EXPECT_EQ(m.capturedStart(), at) << "entry " << expectedNumber << " does not follow the previous one";
        at = m.capturedEnd() + 1;
        EXPECT_EQ(m.captured(1).toInt(), expectedNumber);
        EXPECT_EQ(m.captured(2), expectedNumber <= 9 ? QStringLiteral(" =    ") : QStringLiteral(" =  "))
            << "entry " << expectedNumber;
        listed.insert(m.captured(3).toStdString());
    }
    EXPECT_EQ(expectedNumber, 12);
    // at is one past the joining blank after the last match, so at - 1 is where the last entry
    // ends. Any text after it fails this check.
    EXPECT_EQ(listing.size(), at - 1) << "text after the last entry";
    std::set<std::string> onTheBus;
    for (const auto& device : harness.bench.devices()) {
        onTheBus.insert(shownId(device->memory().idRom));
    }
    // Comparing sets, together with the count of 12, shows that every device on the bench is
    // listed exactly once.
    EXPECT_EQ(listed, onTheBus);
    // Twelve laid-out lines for twelve entries means each entry fits on one line and starts on a
    // new one.
    EXPECT_EQ(shownLines(text5()), 12);
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
}

TEST_F(RomCommandPageTest, SearchWithNoDeviceSaysSoWhileBusyAndLeavesTheListEmpty) {
    // With the only device removed, the reset sees no presence.
    harness.bench.removeDevice(0);
    text5().setPlainText(QStringLiteral("left over"));
    bool busyDuringMessage = false;
    bool buttonDisabledDuringMessage = false;
    // This hook runs while the message is up. It records whether the pointer is still busy and the
    // button still disabled, which shows that the message comes before the page restores them.
    harness.fakes.messages.onMessage = [&](const testing_support::ShownMessage&) {
        busyDuringMessage = harness.fakes.pointer.busy();
        buttonDisabledDuringMessage = !button("cmdSearchIdRom").isEnabled();
    };
    click("cmdSearchIdRom");
    EXPECT_EQ(harness.fakes.messages.texts(), QStringList{QStringLiteral("No device detected.")});
    EXPECT_EQ(text5().toPlainText(), QString());
    EXPECT_TRUE(busyDuringMessage);
    EXPECT_TRUE(buttonDisabledDuringMessage);
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
    EXPECT_TRUE(button("cmdSearchIdRom").isEnabled());
    // Only the reset went out: without presence, not a single search byte is sent.
    EXPECT_EQ(harness.trace.ops(), std::vector<std::string>{"reset 0"});
}

TEST_F(RomCommandPageTest, SearchWhereADeviceAnswersPresenceOnlySaysNoDevicesFound) {
    // A presence-only device answers the reset but not the search bits. The page tells this apart
    // from an empty bus by a different message.
    harness.bench.device(0).setPresenceOnly(true);
    text5().setPlainText(QStringLiteral("left over"));
    click("cmdSearchIdRom");
    EXPECT_EQ(harness.fakes.messages.texts(), QStringList{QStringLiteral("No devices found.")});
    EXPECT_EQ(text5().toPlainText(), QString());
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
    EXPECT_TRUE(button("cmdSearchIdRom").isEnabled());
}

class RomCommandPageThousand : public RomCommandPageTest {
protected:
    static std::vector<sim::DeviceConfig> many() {
        std::vector<sim::DeviceConfig> devices;
        // 1001 devices is one more than the listing shows.
        for (std::uint64_t serial = 1; serial <= 1001; ++serial) {
            devices.push_back(deviceWithSerial(serial));
        }
        return devices;
    }
    RomCommandPageThousand() : RomCommandPageTest(many()) {}
};

TEST_F(RomCommandPageThousand, SearchFindsAllOfMoreThanAThousandButListsTheFirstThousand) {
    click("cmdSearchIdRom");
    const QString listing = text5().toPlainText();
    EXPECT_EQ(listing.count(QStringLiteral("Device (")), 1000);
    EXPECT_TRUE(listing.contains(QStringLiteral("Device (999) = ")));
    EXPECT_FALSE(listing.contains(QStringLiteral("Device (1000)")));
    EXPECT_TRUE(listing.endsWith(QLatin1Char(' ')));
    const auto ops = harness.trace.ops();
    // One search byte per pass: all 1001 devices were searched even though only 1000 are listed.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "write F0"), 1001);
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
    // Every one of the 1000 listed entries takes exactly one line.
    EXPECT_EQ(shownLines(text5()), 1000);
}

// Lets two devices answer the first search pass, then takes them off the line: every later pass
// sees no presence and leaves the search state as it was, so the search would never end.
class VanishingBench final : public ForwardingAdapter {
public:
    explicit VanishingBench(sim::SimBench& bench) : ForwardingAdapter(bench), m_bench(bench) {}
    ResetResult reset() override {
        // The first reset serves the first pass, which both devices answer. The devices leave just
        // before the second reset is forwarded, so that reset and every later one see no presence.
        if (++resets == 2) {
            for (const auto& device : m_bench.devices()) {
                device->leaveBus();
            }
        }
        return ForwardingAdapter::reset();
    }
    int resets = 0;

private:
    sim::SimBench& m_bench;
};

// This test is built by hand because the vanishing adapter has to sit between the bench and the
// bus, which the window harness does not allow.
TEST(RomCommandPageBound, ASearchThatCannotEndStopsAtTheBoundAndSaysSo) {
    testing_support::HookClock clock;
    sim::SimBench bench(clock, {deviceWithSerial(1), deviceWithSerial(2)});
    VanishingBench vanishing(bench);
    Bus bus(vanishing, clock);
    DeviceState device;
    testing_support::FakeServices fakes;
    Form2 form(UiContext{bus, device, fakes.services, clock, AppPaths{}});
    form.show();

    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("cmdSearchIdRom")), Qt::LeftButton);

    // Each pass makes exactly one reset, so the reset count equals the number of passes the bound
    // allowed.
    EXPECT_EQ(vanishing.resets, RomCommandPage::kMaxSearchPasses);
    ASSERT_EQ(fakes.messages.shown.size(), 1u);
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("10000 passes")));
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("search again")));
    // Only the first of the 10000 passes found a device, which leaves 9999 passes that found no
    // device answering.
    EXPECT_TRUE(
        fakes.messages.shown[0].text.contains(QStringLiteral("9999 passes found no device answering")))
        << fakes.messages.shown[0].text.toStdString();
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("left or joined")));
    const QString listing = form.findChild<QTextEdit*>(QStringLiteral("Text5"))->toPlainText();
    // Passes that found nothing still add entries, so the listing reaches the cap even though only
    // two devices answered.
    EXPECT_EQ(listing.count(QStringLiteral("Device (")), RomCommandPage::kListedDevices);
    EXPECT_EQ(fakes.pointer.depth, 0);
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("cmdSearchIdRom"))->isEnabled());
}

// More devices than the search's pass bound: every pass finds a new device, so the message says
// the bus is larger than one search, not that devices came and went. The window's events go
// through while the search runs: a click on another action is refused with the beep.
TEST(RomCommandPageBound, ABusWithMoreDevicesThanTheBoundKeepsTheWindowLiveAndSaysWhatStoppedIt) {
    testing_support::HookClock clock;
    std::vector<sim::DeviceConfig> devices;
    // One device more than the bound allows passes, so every pass finds a new device and the bound
    // is what stops the search.
    for (std::uint64_t serial = 1; serial <= RomCommandPage::kMaxSearchPasses + 1; ++serial) {
        devices.push_back(deviceWithSerial(serial));
    }
    sim::SimBench bench(clock, devices);
    Bus bus(bench, clock);
    DeviceState device;
    testing_support::FakeServices fakes;
    Form2 form(UiContext{bus, device, fakes.services, clock, AppPaths{}});
    form.show();

    int eventsWhileSearching = 0;
    QTimer during;
    // A zero-interval timer fires each time the event loop runs, so it fires during the search
    // only if the search lets events through. Because of the && short-circuit, only firings while
    // the bus is busy are counted. On the first of them the timer clicks Read ID.
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (bus.busy() && eventsWhileSearching++ == 0) {
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Command11")), Qt::LeftButton);
        }
    });
    during.start(0);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("cmdSearchIdRom")), Qt::LeftButton);
    during.stop();

    // More than one firing while busy shows that events keep flowing through the search, not just
    // once.
    EXPECT_GT(eventsWhileSearching, 1);
    // The Read ID click is refused with a single beep and runs no transaction.
    EXPECT_EQ(fakes.beeper.beeps, 1) << "Read ID waits for the search";
    ASSERT_EQ(fakes.messages.shown.size(), 1u);
    const QString text = fakes.messages.shown[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("10000 passes"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("every pass found a different device"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("more than 10000 devices"))) << text.toStdString();
    // Every pass found a device, so the message does not blame devices leaving or joining.
    EXPECT_FALSE(text.contains(QStringLiteral("left or joined"))) << text.toStdString();
    EXPECT_EQ(fakes.messages.shown[0].icon, MessageIcon::Warning);
    const QString listing = form.findChild<QTextEdit*>(QStringLiteral("Text5"))->toPlainText();
    EXPECT_EQ(listing.count(QStringLiteral("Device (")), RomCommandPage::kListedDevices);
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("cmdSearchIdRom"))->isEnabled());
}

// ---- Select Device ----

TEST_F(RomCommandPageTest, SelectDeviceDropsTheBlanksAndMatchesTheTypedIdInBusOrder) {
    chooseMultipleDevices();
    text6().setText(QStringLiteral("FB 00 00 00 00 00 01 09"));
    click("Command10");
    // The blanks are dropped from the box itself, not only from the bytes that are sent.
    EXPECT_EQ(text6().text(), QStringLiteral("FB00000000000109"));
    // After the Match ROM byte, the ID goes out in bus order, the reverse of the typed text. The
    // family code 09 goes first and the typed-first FB, the CRC, goes last.
    const std::vector<std::string> expected = {"reset 1",  "write 55", "write 09", "write 01", "write 00",
                                               "write 00", "write 00", "write 00", "write 00", "write FB"};
    EXPECT_EQ(harness.trace.ops(), expected);
    // The selection is stored in the device state. Its text form brings the blanks back, CRC
    // first.
    EXPECT_EQ(harness.device.SelectedRomId.text(), "FB 00 00 00 00 00 01 09");
    // 0.07 s after the reset and after the ID.
    EXPECT_EQ(harness.clock.inner.waits().size(), 2u);
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
}

TEST_F(RomCommandPageTest, SelectDeviceWithAnEmptyBoxSendsMatchRomWithEightZeros) {
    chooseMultipleDevices();
    // A non-default selection is set first, so the empty box is seen to replace it.
    harness.device.SelectedRomId = RomId(RomId::Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    text6().clear();
    click("Command10");
    std::vector<std::string> expected = {"reset 1", "write 55"};
    expected.insert(expected.end(), 8, "write 00");
    EXPECT_EQ(harness.trace.ops(), expected);
    // An empty box gives a default RomId, not the earlier 01 to 08 selection.
    EXPECT_EQ(harness.device.SelectedRomId, RomId());
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
}

// ---- Read ID ----

TEST_F(RomCommandPageTest, ReadIdShowsTheLoneDevicesIdCrcFirst) {
    click("Command11");
    // The label shows the ID CRC first, with a trailing blank, as in the listing.
    EXPECT_EQ(lblRomId().text(), QStringLiteral("FB 00 00 00 00 00 01 09 "));
    EXPECT_EQ(harness.trace.ops(), readIdOps(sim::kFactoryId));
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
}

TEST_F(RomCommandPageTest, ReadIdWithAWrongCrcSaysSoAndEmptiesTheLabel) {
    click("Command11");
    // The first, good read fills the label, so the test can see it being emptied.
    ASSERT_FALSE(lblRomId().text().isEmpty());
    sim::IdBytes badId = sim::kFactoryId;
    // Flipping one bit of the CRC byte, the last in bus order, makes the check fail.
    badId[7] ^= 0x01;
    harness.bench.removeDevice(0);
    harness.bench.addDevice(sim::DeviceConfig::factory(badId));
    click("Command11");
    EXPECT_EQ(harness.fakes.messages.texts(), QStringList{QStringLiteral("CRC did not match for ROM ID.")});
    EXPECT_EQ(lblRomId().text(), QString());
}

// ---- device mode ----

TEST_F(RomCommandPageTest, ModeButtonsEnableTheirFramesSetTheBusModeAndMultipleEmptiesTheRomLabel) {
    // A good Read ID first fills the label, so the switch to multiple mode is seen to empty it.
    click("Command11");
    ASSERT_FALSE(lblRomId().text().isEmpty());
    // The trace is cleared here so the last check can show that switching modes sends nothing on
    // the bus.
    harness.trace.clear();
    auto enabled = [this](const char* name) {
        return harness.find<QWidget>(QString::fromLatin1(name)).isEnabled();
    };
    // The loop goes through each switch twice, which shows that the enabled states and the mode
    // follow every click, not only the first.
    for (const bool multiple : {true, false, true, false}) {
        if (multiple) {
            chooseMultipleDevices();
        } else {
            chooseSingleDevice();
        }
        EXPECT_EQ(harness.device.mode, multiple ? DeviceMode::Multiple : DeviceMode::Single);
        for (const char* matchRom : {"Command10", "Text6", "Label7", "fraMisc_1"}) {
            EXPECT_EQ(enabled(matchRom), multiple) << matchRom << (multiple ? " in multiple" : " in single");
        }
        for (const char* readRom : {"Command11", "fraMisc_2", "lblRomId"}) {
            EXPECT_EQ(enabled(readRom), !multiple) << readRom << (multiple ? " in multiple" : " in single");
        }
        // Emptied on the way to multiple, and it stays empty on the way back.
        EXPECT_EQ(lblRomId().text(), QString());
    }
    EXPECT_TRUE(harness.trace.entries().empty());
}

TEST_F(RomCommandPageTest, TheSelectedModeDecidesHowTheNextTransactionSelects) {
    chooseMultipleDevices();
    text6().setText(QStringLiteral("FB 00 00 00 00 00 01 09"));
    click("Command10");
    harness.trace.clear();
    // CommInit in multiple mode selects with Match ROM, so its second operation, right after the
    // reset, is the Match ROM byte.
    harness.bus.CommInit(harness.device);
    EXPECT_EQ(harness.trace.ops()[1], "write 55");
    chooseSingleDevice();
    harness.trace.clear();
    harness.bus.CommInit(harness.device);
    // In single mode, the same call sends only a reset and the single-device selection byte.
    EXPECT_EQ(harness.trace.ops(), (std::vector<std::string>{"reset 1", "write CC"}));
}

// ---- one transaction at a time ----

TEST_F(RomCommandPageTest, WhileReadIdWaitsASecondActionIsRefusedWithABeepAndSendsNothing) {
    // Each round runs Read ID and, during its first wait, clicks the second action. The first
    // round's second action is a search, the second round's another Read ID.
    for (const char* second : {"cmdSearchIdRom", "Command11"}) {
        harness.trace.clear();
        // The beep counter and the listing are reset for each round, so each round's checks see
        // only its own effects.
        harness.fakes.beeper.beeps = 0;
        text5().clear();
        bool secondRan = false;
        harness.clock.duringNextWait = [&] {
            click(second);
            secondRan = true;
        };
        click("Command11");
        EXPECT_TRUE(secondRan) << second;
        EXPECT_EQ(harness.fakes.beeper.beeps, 1) << second;
        // The trace holds only the first Read ID's operations, so the refused action put nothing
        // on the bus.
        EXPECT_EQ(harness.trace.ops(), readIdOps(sim::kFactoryId)) << second;
        EXPECT_EQ(lblRomId().text(), QStringLiteral("FB 00 00 00 00 00 01 09 ")) << second;
        // The search that was refused did not write to the listing.
        EXPECT_EQ(text5().toPlainText(), QString()) << second;
        // The bus is released after the first action even though a second click arrived while it
        // ran.
        EXPECT_FALSE(harness.bus.busy()) << second;
    }
    // Once the first action is over, the bus is free again.
    harness.fakes.beeper.beeps = 0;
    click("cmdSearchIdRom");
    EXPECT_EQ(text5().toPlainText(), QStringLiteral("Device (0) =    FB 00 00 00 00 00 01 09 "));
    EXPECT_EQ(harness.fakes.beeper.beeps, 0);
}

TEST_F(RomCommandPageTest, WhileSelectDeviceWaitsAnotherSelectDeviceIsRefused) {
    chooseMultipleDevices();
    text6().setText(QStringLiteral("FB 00 00 00 00 00 01 09"));
    harness.clock.duringNextWait = [&] {
        // The box is changed during the wait, before the second click, so the test can tell
        // whether that click read it.
        text6().setText(QStringLiteral("01 02 03 04 05 06 07 08"));
        click("Command10");
    };
    click("Command10");
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
    const std::vector<std::string> first = {"reset 1",  "write 55", "write 09", "write 01", "write 00",
                                            "write 00", "write 00", "write 00", "write 00", "write FB"};
    EXPECT_EQ(harness.trace.ops(), first);
    // The refused click changed nothing: the typed text stays as typed.
    EXPECT_EQ(text6().text(), QStringLiteral("01 02 03 04 05 06 07 08"));
}

} // namespace
} // namespace palisade::ui
