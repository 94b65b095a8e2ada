// The STATUS page driven through its widgets on the simulated bench.
#include "device/hex_digits.h"
#include "memory/eprom.h"
#include "memory/status.h"
#include "support/window_harness.h"
#include "ui/form2.h"
#include "ui/status_page.h"
#include "ui/twips.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

using testing_support::WindowHarness;

// The page's messages are compared by their exact text, including capitalisation and punctuation.
const QString kNoPresence = QStringLiteral("No presence pulse detected. Check IC.");
const QString kReadFailed = QStringLiteral("Read STATUS ERROR. CRC did not match.");
const QString kWriteFailed = QStringLiteral("Write STATUS Error. CRC did not match.");
const QString kCannotClear = QStringLiteral("This bit cannot be cleared once programmed.");

using Boxes = std::array<bool, kProtectedPageCount>;

// `page` is bound from `harness.form` in its initializer, so `harness` has to stay declared above
// it.
class StatusPageTest : public testing::Test {
protected:
    WindowHarness harness;
    ui::StatusPage& page = harness.form->statusPage();

    // The test waits for the window to become active so that the simulated mouse and key events
    // reach the widgets. The trace is then cleared so that each test sees only its own bus
    // traffic.
    void SetUp() override {
        harness.form->show();
        harness.form->selectPage(ui::Form2::kStatus);
        harness.form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(harness.form.get()));
        harness.trace.clear();
    }

    sim::SimDevice& chip() { return harness.bench.device(0); }
    QTableWidget& grid() { return harness.find<QTableWidget>(QStringLiteral("gStatus")); }
    QLineEdit& editor() { return harness.find<QLineEdit>(QStringLiteral("txtStatusWrite")); }
    QPushButton& readButton() { return harness.find<QPushButton>(QStringLiteral("cmdReadStatus")); }
    // Box objects are found by name, with the page number as the suffix.
    QPushButton& box(int page) {
        return harness.find<QPushButton>(QStringLiteral("chkWriteProtectionBits_%1").arg(page));
    }
    QString cellText(int row, int column) { return grid().item(row, column)->text(); }
    QStringList dataColumn() {
        QStringList texts;
        // Rows 1 to 8 hold addresses 0x00 to 0x07; row 0 is the header.
        for (int row = 1; row <= 8; ++row) {
            texts << cellText(row, 1);
        }
        return texts;
    }
    Boxes ticked() {
        Boxes boxes{};
        for (int p = 0; p < kProtectedPageCount; ++p) {
            boxes[static_cast<std::size_t>(p)] = box(p).isChecked();
        }
        return boxes;
    }
    QStringList messages() { return harness.fakes.messages.texts(); }
    std::vector<std::string> ops() { return harness.trace.ops(); }
    bool sawVpp() {
        for (const auto& op : ops()) {
            // `rfind` with position 0 is a prefix test, so it matches both "vpp on" and "vpp off".
            if (op.rfind("vpp", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::uint8_t> chipStatus() {
        return {chip().memory().status.begin(), chip().memory().status.end()};
    }

    void clickReadStatus() { QTest::mouseClick(&readButton(), Qt::LeftButton); }
    void clickBox(int page) { QTest::mouseClick(&box(page), Qt::LeftButton); }
    void clickCell(int row, int column) {
        // The click goes to the viewport at the item's centre, because item rectangles are in
        // viewport coordinates.
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, {},
                          grid().visualItemRect(grid().item(row, column)).center());
    }
    // The cell click has to open the editor first. The `ASSERT` only returns from this helper, so
    // the calling test carries on after a failure.
    void typeIntoEditor(const QString& text, int row) {
        clickCell(row, 1);
        ASSERT_TRUE(editor().isVisible()) << "row " << row;
        QTest::keyClicks(&editor(), text);
        QTest::keyClick(&editor(), Qt::Key_Return);
    }
    // Reads the status through the page's own button, so that the boxes follow the chip; then
    // forgets the traffic and messages.
    void readAndForget() {
        clickReadStatus();
        harness.trace.clear();
        harness.fakes.messages.clear();
    }
    // Runs `probe` at every wait from now on (the hook clock offers one wait at a time).
    void probeEveryWait(std::function<void()> probe) {
        m_probe = std::move(probe);
        armProbe();
    }
    // Clears the pending hook as well as the probe. Otherwise a hook armed for the next wait would
    // still run once, find `m_probe` empty and do nothing.
    void stopProbing() {
        m_probe = nullptr;
        harness.clock.duringNextWait = nullptr;
    }

private:
    // The clock's hook covers one wait only, so after each probe run the hook arms itself again.
    // Once `m_probe` is null it stops re-arming.
    void armProbe() {
        harness.clock.duringNextWait = [this] {
            if (m_probe) {
                m_probe();
                armProbe();
            }
        };
    }
    std::function<void()> m_probe;
};

// ---- layout ----

TEST_F(StatusPageTest, ControlsSitWhereTheLayoutPutsThem) {
    using ui::twRect;
    EXPECT_EQ(page.objectName(), QStringLiteral("picStatus"));
    EXPECT_EQ(page.palette().color(QPalette::Window), QColor(224, 224, 224));

    auto& label10 = harness.find<QLabel>(QStringLiteral("Label10"));
    EXPECT_EQ(label10.text(), QStringLiteral("Status Registers"));
    // Where the desktop's font is wider than the layout allowed for, a label grows rather than
    // cutting its caption: left-aligned to the right, centred about its centre.
    EXPECT_EQ(label10.pos(), twRect(600, 240, 2055, 375).topLeft());
    EXPECT_EQ(label10.height(), ui::tw(375));
    // The width may exceed the layout's width but never falls short of the size hint, so the
    // caption is not cut.
    EXPECT_GE(label10.width(), std::max(ui::tw(2055), label10.sizeHint().width()));
    EXPECT_EQ(label10.font().pointSize(), 12);
    EXPECT_TRUE(label10.font().bold());

    EXPECT_EQ(grid().geometry(), twRect(480, 600, 4538, 2940));
    EXPECT_EQ(readButton().text(), QStringLiteral("Read Status"));
    EXPECT_EQ(readButton().geometry(), twRect(5400, 2880, 855, 495));
    EXPECT_FALSE(editor().isVisible());
    EXPECT_EQ(editor().size(), twRect(0, 0, 930, 285).size());

    auto& frame = harness.find<QFrame>(QStringLiteral("fraWriteProtectionBits"));
    EXPECT_EQ(frame.geometry(), twRect(2160, 3960, 5055, 2175));
    auto& label15 = harness.find<QLabel>(QStringLiteral("Label15"));
    EXPECT_EQ(label15.parentWidget(), &frame);
    EXPECT_EQ(label15.text(), QStringLiteral("Write Protection Bits"));
    const QRect caption = twRect(840, 360, 3495, 375);
    EXPECT_EQ(label15.y(), caption.y());
    EXPECT_EQ(label15.height(), caption.height());
    EXPECT_GE(label15.width(), std::max(caption.width(), label15.sizeHint().width()));
    // The one-unit tolerance allows for rounding when the label grows about its centre by an odd
    // amount.
    EXPECT_LE(std::abs(label15.geometry().center().x() - caption.center().x()), 1);
    EXPECT_EQ(label15.alignment(), Qt::AlignCenter);
    EXPECT_EQ(label15.font().pointSize(), 18);
    EXPECT_EQ(label15.font().styleHint(), QFont::Serif);

    // Connector lines as their end points: caption to bar, the bar, bar to each toggle.
    auto line = [&](const QString& name) { return harness.find<QFrame>(name).geometry(); };
    using ui::tw;
    // Each line's geometry is the rectangle spanned by its two end points. A vertical line
    // therefore has equal x values and a horizontal one equal y values.
    EXPECT_EQ(line(QStringLiteral("linCaption")),
              QRect(QPoint(tw(2595), tw(720)), QPoint(tw(2595), tw(1320))));
    EXPECT_EQ(line(QStringLiteral("linBar")), QRect(QPoint(tw(840), tw(1320)), QPoint(tw(4440), tw(1320))));

    // "Page 5" on the left to "Page 0" on the right, 720 twips apart, each under its line.
    const int lefts[kProtectedPageCount] = {4080, 3360, 2640, 1920, 1200, 480};
    const int lineXs[kProtectedPageCount] = {4440, 3720, 3000, 2280, 1560, 840};
    for (int p = 0; p < kProtectedPageCount; ++p) {
        EXPECT_EQ(box(p).parentWidget(), &frame);
        EXPECT_EQ(box(p).text(), QStringLiteral("Page %1").arg(p));
        EXPECT_TRUE(box(p).isCheckable());
        EXPECT_FALSE(box(p).isChecked());
        EXPECT_EQ(box(p).geometry(), twRect(lefts[p], 1680, 765, 330)) << "page " << p;
        EXPECT_EQ(line(QStringLiteral("linPage_%1").arg(p)),
                  QRect(QPoint(tw(lineXs[p]), tw(1320)), QPoint(tw(lineXs[p]), tw(1680))));
    }
}

TEST_F(StatusPageTest, GridHasItsHeadersAddressesDescriptionsAndAnEmptyDataColumn) {
    // Nine rows are one header plus the eight status addresses.
    ASSERT_EQ(grid().rowCount(), 9);
    ASSERT_EQ(grid().columnCount(), 3);
    EXPECT_EQ(grid().columnWidth(0), ui::tw(950));
    EXPECT_EQ(grid().columnWidth(1), ui::tw(990));
    EXPECT_EQ(grid().columnWidth(2), ui::tw(2500));
    EXPECT_EQ(grid().rowHeight(0), ui::tw(440));
    for (int row = 1; row < 9; ++row) {
        EXPECT_EQ(grid().rowHeight(row), ui::tw(300));
    }
    EXPECT_EQ(cellText(0, 0), QStringLiteral("Address (Hex)"));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("Data"));
    EXPECT_EQ(cellText(0, 2), QStringLiteral("Description"));
    const char* descriptions[] = {"Write Protection Bits",  "Redirection for Page 0",
                                  "Redirection for Page 1", "Redirection for Page 2",
                                  "Redirection for Page 3", "Redirection for Page 4",
                                  "Redirection for Page 5", "Factory Programmed 0x00"};
    for (int row = 1; row < 9; ++row) {
        // The address text is "0" followed by `row - 1`, so row 1 shows "00" and row 8 shows "07".
        EXPECT_EQ(cellText(row, 0), QStringLiteral("0%1").arg(row - 1));
        EXPECT_EQ(cellText(row, 1), QString());
        EXPECT_EQ(cellText(row, 2), QString::fromLatin1(descriptions[row - 1]));
    }

    auto alignment = [&](int row, int column) {
        return Qt::Alignment(grid().item(row, column)->textAlignment());
    };
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(alignment(0, column), Qt::AlignCenter);
    }
    // Address 0x00 sits on the bottom edge of its row; the other addresses and data are centred.
    EXPECT_EQ(alignment(1, 0), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_EQ(alignment(1, 1), Qt::AlignHCenter | Qt::AlignBottom);
    for (int row = 2; row < 9; ++row) {
        EXPECT_EQ(alignment(row, 0), Qt::AlignCenter);
        EXPECT_EQ(alignment(row, 1), Qt::AlignCenter);
    }
    for (int row = 1; row < 9; ++row) {
        EXPECT_EQ(alignment(row, 2), Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The whole grid shows without scrolling.
    EXPECT_TRUE(grid().viewport()->rect().contains(grid().visualItemRect(grid().item(8, 2))));
}

// ---- reading ----

TEST_F(StatusPageTest, ReadStatusShowsTheBytesAndSetsTheBoxesFromTheProtectionByte) {
    // A box is ticked where its bit in the protection byte is 0. For example, 0x1F clears bits 5,
    // 6 and 7 but ticks only page 5, and 0xBE clears bits 0 and 6 but ticks only page 0.
    const struct {
        std::uint8_t protection;
        Boxes ticked;
    } cases[] = {
        {0xFF, {false, false, false, false, false, false}},
        {0xFE, {true, false, false, false, false, false}},
        {0xDF, {false, false, false, false, false, true}},
        // Bits 6 and 7 change nothing.
        {0x3F, {false, false, false, false, false, false}},
        {0x1F, {false, false, false, false, false, true}},
        {0xBE, {true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        // The other seven bytes all differ, so the comparison also checks that each byte lands in
        // its own row.
        chip().memory().status = {c.protection, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x00};
        harness.trace.clear();
        clickReadStatus();
        EXPECT_EQ(ticked(), c.ticked) << "protection byte " << HexByteText(c.protection);
        EXPECT_EQ(dataColumn(), (QStringList{QString::fromStdString(HexByteText(c.protection)), "10", "21",
                                             "32", "43", "54", "65", "00"}));
        EXPECT_TRUE(messages().isEmpty());
        // After each read, the flag is back to false and the fake pointer's depth is back to zero.
        EXPECT_FALSE(page.UpdatingProtectionBoxes);
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
    }
}

TEST_F(StatusPageTest, EachCellFlashesYellowWhileItsByteArrives) {
    // Setting byte 7 to 0xFF makes all eight bytes blank.
    chip().memory().status[7] = 0xFF;
    std::vector<int> yellowRows;
    // The probe records every row whose data cell is yellow at each wait of the read.
    probeEveryWait([&] {
        for (int row = 1; row <= 8; ++row) {
            if (grid().item(row, 1)->background().color() == QColor(255, 255, 0)) {
                yellowRows.push_back(row);
            }
        }
    });
    clickReadStatus();
    stopProbing();
    // One wait (the 0.02 s flash) per byte sees its cell yellow, and never two cells at once.
    EXPECT_EQ(yellowRows, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (int row = 1; row <= 8; ++row) {
        EXPECT_NE(grid().item(row, 1)->background().color(), QColor(255, 255, 0));
    }
    // Eight 0xFF bytes come with the data CRC 0xC9.
    EXPECT_EQ(ops().back(), "read C9");
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(StatusPageTest, AReadFromTheButtonProgramsNothingThoughItChangesTheBoxes) {
    // 0xE5 is 1110 0101 in binary; the 0 bits at positions 1, 3 and 4 give the three ticked boxes.
    chip().memory().status[0] = 0xE5; // pages 1, 3 and 4 protected
    const auto before = chip().memory();
    clickReadStatus();
    EXPECT_EQ(ticked(), (Boxes{false, true, false, true, true, false}));
    EXPECT_FALSE(sawVpp());
    // Nothing but the read: two selections, 0xAA and its address, then reads only.
    const std::vector<int> written = {0xCC, 0xCC, 0xAA, 0x00, 0x00};
    EXPECT_EQ(harness.trace.writtenBytes(), written);
    EXPECT_EQ(chip().memory(), before);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(StatusPageTest, ReadCommandCrcFailureLeavesGridAndBoxesAsTheyWere) {
    // The first read ticks page 1 from 0xFD. The chip is then changed to 0xF0, but the failed
    // second read must not show any of it.
    chip().memory().status[0] = 0xFD;
    readAndForget();
    const QStringList shown = dataColumn();
    chip().memory().status = {0xF0, 1, 2, 3, 4, 5, 6, 0};
    chip().corruptNextCommandCrc();
    clickReadStatus();
    EXPECT_EQ(messages(), QStringList{kReadFailed});
    EXPECT_EQ(dataColumn(), shown);
    EXPECT_EQ(ticked(), (Boxes{false, true, false, false, false, false}));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, ReadDataCrcFailureKeepsTheBytesShown) {
    // The data CRC failure still shows the message. The grid shows the bytes as read, and 0xFB
    // ticks page 2.
    chip().memory().status = {0xFB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00};
    chip().corruptNextDataCrc();
    clickReadStatus();
    EXPECT_EQ(messages(), QStringList{kReadFailed});
    EXPECT_EQ(dataColumn(), (QStringList{"FB", "11", "22", "33", "44", "55", "66", "00"}));
    EXPECT_EQ(ticked(), (Boxes{false, false, true, false, false, false}));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, ReadWithoutADeviceReportsTheCrcFailure) {
    // With nothing ever read, the data column stays blank even after the failure.
    chip().leaveBus();
    clickReadStatus();
    EXPECT_EQ(messages(), QStringList{kReadFailed});
    EXPECT_EQ(dataColumn(), QStringList(8, QString()));
}

// ---- protection boxes ----

TEST_F(StatusPageTest, TickingPage3ProgramsF7ThenReadsWithTheBoxesUpdated) {
    clickBox(3);

    const std::string crc = "read " + HexByteText(WriteStatusCrc(0x00, 0xF7));
    // The refresh read begins with two selections. Its last value is computed with `crc8Of` over
    // the eight bytes that the chip now holds.
    const std::vector<std::string> expected = {
        // presence test
        "reset 1", "reset 1", "write CC", "write 99", "read 00",
        // Write Status: command, address, data, CRC, confirm and pulse
        "reset 1", "write CC", "write 55", "write 00", "write 00", "write F7", crc, "write 5A", "vpp on",
        "vpp off",
        // the read that puts the boxes in step with the chip
        "reset 1", "write CC", "reset 1", "write CC", "write AA", "write 00", "write 00", "read 9C",
        "read F7", "read FF", "read FF", "read FF", "read FF", "read FF", "read FF", "read 00",
        "read " +
            HexByteText(crc8Of(std::vector<std::uint8_t>{0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}))};
    EXPECT_EQ(ops(), expected);
    EXPECT_EQ(chip().memory().status[0], 0xF7);
    EXPECT_FALSE(harness.bench.vppOn());
    EXPECT_EQ(ticked(), (Boxes{false, false, false, true, false, false}));
    EXPECT_EQ(cellText(1, 1), QStringLiteral("F7"));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(page.UpdatingProtectionBoxes);
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    // The chip now refuses EPROM writes into page 3 (0x60..0x7F) and still takes them elsewhere.
    const auto eprom = chip().memory().eprom;
    EXPECT_EQ(ProgramEpromByte(harness.bus, harness.device, 0x65, 0x00), Outcome::ReadBackMismatch);
    EXPECT_EQ(chip().memory().eprom, eprom);
    EXPECT_EQ(ProgramEpromByte(harness.bus, harness.device, 0x85, 0x00), Outcome::Ok);
    EXPECT_EQ(chip().memory().eprom[0x85], 0x00);
}

// The chip holds F7 after the pulse; the refresh read's command CRC fails, so no byte is read and
// the boxes stay as they are: "Page 3" ticked, as the chip has it.
TEST_F(StatusPageTest, TickingWhenTheRefreshReadFailsKeepsTheBoxTickedAsTheChipHasIt) {
    // The function refers to itself, so the `std::function` is declared before its lambda body
    // uses it. It re-arms at each wait until byte 0 has become 0xF7, then corrupts the next
    // command CRC, which belongs to the refresh read.
    std::function<void()> corruptTheReadsCrc = [&] {
        if (std::as_const(chip()).memory().status[0] == 0xF7) {
            chip().corruptNextCommandCrc();
        } else {
            harness.clock.duringNextWait = corruptTheReadsCrc;
        }
    };
    harness.clock.duringNextWait = corruptTheReadsCrc;
    clickBox(3);
    EXPECT_TRUE(sawVpp());
    EXPECT_EQ(std::as_const(chip()).memory().status[0], 0xF7);
    EXPECT_EQ(messages(), QStringList{kReadFailed});
    EXPECT_EQ(ticked(), (Boxes{false, false, false, true, false, false}));
    // The refresh read failed before any byte arrived, so the data cell stays empty.
    EXPECT_EQ(cellText(1, 1), QString()) << "the grid stays as it was";
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, UntickingATickedBoxOnlyWarnsAndReadsItBack) {
    // 0xEF clears bit 4, so the read ticks page 4.
    chip().memory().status[0] = 0xEF;
    readAndForget();
    ASSERT_TRUE(box(4).isChecked());

    clickBox(4);

    EXPECT_EQ(messages(), QStringList{kCannotClear});
    EXPECT_TRUE(box(4).isChecked());
    EXPECT_EQ(ticked(), (Boxes{false, false, false, false, true, false}));
    EXPECT_FALSE(sawVpp());
    // The only bytes written are the read's, so unticking sends no write command.
    EXPECT_EQ(harness.trace.writtenBytes(), (std::vector<int>{0xCC, 0xCC, 0xAA, 0x00, 0x00}));
    EXPECT_EQ(chip().memory().status[0], 0xEF);
}

TEST_F(StatusPageTest, UntickingWhenTheReadFailsStillLeavesTheBoxTicked) {
    chip().memory().status[0] = 0xFE;
    readAndForget();
    // The corrupted command CRC makes the read after the warning fail. The two messages appear in
    // that order, and the box still follows the chip.
    chip().corruptNextCommandCrc();
    clickBox(0);
    EXPECT_EQ(messages(), (QStringList{kCannotClear, kReadFailed}));
    EXPECT_TRUE(box(0).isChecked()) << "the device still holds the bit";
}

TEST_F(StatusPageTest, TickingWithoutADeviceProgramsNothingAndUnticksAgain) {
    // The presence test fails first, then the refresh read fails on its own, giving two messages
    // in that order.
    chip().leaveBus();
    clickBox(2);
    // The read still runs and fails on its own; the box cannot show a bit nobody programmed.
    EXPECT_EQ(messages(), (QStringList{kNoPresence, kReadFailed}));
    EXPECT_FALSE(box(2).isChecked());
    EXPECT_FALSE(sawVpp());
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, TickingWithAWriteCrcFailureProgramsNothingAndReadsTheTruth) {
    // The corruption hits the write's CRC, so there is no confirm byte and no pulse. The last five
    // written bytes are the refresh read's.
    chip().corruptNextCommandCrc();
    clickBox(5);
    EXPECT_EQ(messages(), QStringList{kWriteFailed});
    EXPECT_FALSE(sawVpp());
    EXPECT_EQ(chip().memory().status[0], 0xFF);
    EXPECT_FALSE(box(5).isChecked()) << "the read after the failure puts the box back";
    const auto written = harness.trace.writtenBytes();
    ASSERT_GE(written.size(), 5u);
    EXPECT_EQ(std::vector<int>(written.end() - 5, written.end()),
              (std::vector<int>{0xCC, 0xCC, 0xAA, 0x00, 0x00}));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, APulseTheChipIgnoresShowsAsUntickedAfterTheRead) {
    // The pulse is sent and no message is shown. Only the refresh read reveals that bit 1 is still
    // set.
    chip().setIgnorePulses(true);
    clickBox(1);
    EXPECT_TRUE(sawVpp());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(box(1).isChecked());
}

TEST_F(StatusPageTest, AClickWhileTheBusIsHeldIsRefusedWithTheBeep) {
    // A box clicked while the read waits: nothing sent for it, the box put back.
    harness.clock.duringNextWait = [&] { clickBox(0); };
    clickReadStatus();
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
    EXPECT_FALSE(box(0).isChecked());
    EXPECT_FALSE(sawVpp());
    EXPECT_EQ(harness.trace.writtenBytes(), (std::vector<int>{0xCC, 0xCC, 0xAA, 0x00, 0x00}));

    // "Read Status" clicked while a box programs: refused, no second read interleaved.
    harness.trace.clear();
    harness.clock.duringNextWait = [&] { clickReadStatus(); };
    clickBox(0);
    EXPECT_EQ(harness.fakes.beeper.beeps, 2);
    // The box's own write still completed (0xFE). Only one read command 0xAA went out, so the
    // second click did not start a read.
    EXPECT_EQ(chip().memory().status[0], 0xFE);
    const auto written = harness.trace.writtenBytes();
    EXPECT_EQ(std::count(written.begin(), written.end(), 0xAA), 1);
    EXPECT_TRUE(box(0).isChecked());
}

TEST_F(StatusPageTest, TheWholeImageWriteCanDisableTheDeviceActions) {
    // Clicks on disabled widgets reach no handler, so nothing is traced and box 3 stays unticked.
    page.setDeviceActionsEnabled(false);
    EXPECT_FALSE(readButton().isEnabled());
    for (int p = 0; p < kProtectedPageCount; ++p) {
        EXPECT_FALSE(box(p).isEnabled());
    }
    clickBox(3);
    clickReadStatus();
    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_FALSE(box(3).isChecked());

    page.setDeviceActionsEnabled(true);
    EXPECT_TRUE(readButton().isEnabled());
    for (int p = 0; p < kProtectedPageCount; ++p) {
        EXPECT_TRUE(box(p).isEnabled());
    }
}

// ---- status editor ----

TEST_F(StatusPageTest, DataCellsOfRows1To7OpenTheEditorOverThem) {
    // Rows 1 to 7 are addresses 0x00 to 0x06. The editor sits at the cell's top-left, mapped into
    // page coordinates, shifted right by `tw(30)`.
    for (int row = 1; row <= 7; ++row) {
        clickCell(row, 1);
        ASSERT_TRUE(editor().isVisible()) << "row " << row;
        EXPECT_TRUE(editor().hasFocus());
        EXPECT_TRUE(editor().text().isEmpty());
        const QPoint cell =
            grid().viewport()->mapTo(&page, grid().visualItemRect(grid().item(row, 1)).topLeft());
        EXPECT_EQ(editor().pos(), cell + QPoint(ui::tw(30), 0)) << "row " << row;
    }
    EXPECT_TRUE(harness.trace.entries().empty());
}

TEST_F(StatusPageTest, OtherCellsOpenNoEditorAndTheFactoryByteClosesIt) {
    // The factory byte in row 8, the header row, and the address and description columns open no
    // editor. Row 8 also closes an editor that is already open.
    for (const auto& [row, column] : {std::pair{8, 1}, {0, 1}, {3, 0}, {3, 2}, {0, 0}}) {
        clickCell(row, column);
        EXPECT_FALSE(editor().isVisible()) << row << "," << column;
    }
    clickCell(2, 1);
    ASSERT_TRUE(editor().isVisible());
    clickCell(8, 1);
    EXPECT_FALSE(editor().isVisible());
}

// Esc hides the editor but keeps its text. Losing focus hides it as well. Row 4 is address 3,
// which stays blank.
TEST_F(StatusPageTest, EscAndFocusLossHideTheEditorAndSendNothing) {
    clickCell(4, 1);
    QTest::keyClicks(&editor(), QStringLiteral("12"));
    QTest::keyClick(&editor(), Qt::Key_Escape);
    EXPECT_FALSE(editor().isVisible());
    EXPECT_EQ(editor().text(), QStringLiteral("12"));

    clickCell(4, 1);
    QTest::keyClicks(&editor(), QStringLiteral("34"));
    readButton().setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(editor().isVisible());

    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_EQ(chipStatus()[3], 0xFF);
}

TEST_F(StatusPageTest, EnteringAByteProgramsItAndTheRefreshShowsItInCapitals) {
    // The protection byte changes behind the page's back: the refresh after an edit updates the
    // grid only, not the boxes.
    chip().memory().status[0] = 0xFE;
    QStringList shownDuringWrite;
    // The probe samples row 3 at waits after "write 7F". It sees the typed "7f", proving the cell
    // keeps the typed text until the refresh rewrites it.
    probeEveryWait([&] {
        const auto o = ops();
        if (!o.empty() && o.back() == "write 7F") {
            shownDuringWrite << cellText(3, 1);
        }
    });
    typeIntoEditor(QStringLiteral("7f"), 3);
    stopProbing();

    EXPECT_EQ(shownDuringWrite, QStringList{QStringLiteral("7f")}) << "the typed text until the refresh";
    EXPECT_EQ(cellText(3, 1), QStringLiteral("7F"));
    EXPECT_EQ(chipStatus(), (std::vector<std::uint8_t>{0xFE, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_FALSE(editor().isVisible());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(ticked(), Boxes{}) << "boxes untouched by the refresh";
    EXPECT_EQ(cellText(1, 1), QStringLiteral("FE"));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    // The written bytes are: CC 99 for the presence test; CC 55, address 02 00, data 7F and
    // confirm 5A for the write; then CC CC AA 00 00 for the refresh read.
    const std::vector<int> written = {0xCC, 0x99, 0xCC, 0x55, 0x02, 0x00, 0x7F,
                                      0x5A, 0xCC, 0xCC, 0xAA, 0x00, 0x00};
    EXPECT_EQ(harness.trace.writtenBytes(), written);
    const auto o = ops();
    const auto pulseOff = std::find(o.begin(), o.end(), "vpp off");
    ASSERT_NE(pulseOff, o.end());
    EXPECT_EQ(*(pulseOff + 1), "read 7F") << "the read-back after the pulse";
}

TEST_F(StatusPageTest, InvalidEntriesAreRefusedBeforeAnythingIsSent) {
    // Each entry is refused before any traffic: three digits, a non-hex character, an empty entry,
    // a sign, a "0x" prefix and an inner space.
    for (const char* typed : {"100", "x", "", "-1", "0x1", "1 2"}) {
        harness.trace.clear();
        harness.fakes.messages.clear();
        typeIntoEditor(QString::fromLatin1(typed), 2);
        EXPECT_EQ(messages(),
                  QStringList{QString::fromLatin1(typed) + QStringLiteral(" is not a valid hex byte.")})
            << typed;
        EXPECT_FALSE(editor().isVisible()) << typed;
        EXPECT_TRUE(harness.trace.entries().empty()) << typed;
    }
    // Row 2 is address 1, which stays blank after every refusal.
    EXPECT_EQ(chipStatus()[1], 0xFF);
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(StatusPageTest, WithoutADeviceTheEditorStaysOpen) {
    // After the presence failure, the editor stays open with the typed text so that Enter can
    // retry. Only the failed reset is traced and the pointer is never shown.
    chip().leaveBus();
    typeIntoEditor(QStringLiteral("00"), 5);
    EXPECT_EQ(messages(), QStringList{kNoPresence});
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().text(), QStringLiteral("00"));
    EXPECT_EQ(ops(), (std::vector<std::string>{"reset 0"}));
    EXPECT_EQ(cellText(5, 1), QString());
    EXPECT_EQ(harness.fakes.pointer.shows, 0);
}

TEST_F(StatusPageTest, WriteCrcFailureKeepsTheEditorAndShowsTheCellAsBefore) {
    // Reading first makes the cell show "FF". A write whose CRC fails then leaves "FF" in place,
    // not the typed "3c".
    readAndForget();
    chip().corruptNextCommandCrc();
    typeIntoEditor(QStringLiteral("3c"), 6);
    EXPECT_EQ(messages(), QStringList{kWriteFailed});
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().text(), QStringLiteral("3c"));
    // Nothing was programmed: the cell shows what the device was read to hold, not the typed text.
    EXPECT_EQ(cellText(6, 1), QStringLiteral("FF"));
    EXPECT_EQ(chipStatus()[5], 0xFF);
    EXPECT_FALSE(sawVpp());
    EXPECT_EQ(ops().back().rfind("read ", 0), 0u) << "the CRC was the last thing read";
    const auto written = harness.trace.writtenBytes();
    EXPECT_EQ(written.back(), 0x3C) << "no confirm byte and no refresh read";
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    // Enter again once the fault is gone programs it.
    QTest::keyClick(&editor(), Qt::Key_Return);
    EXPECT_EQ(chipStatus()[5], 0x3C);
    EXPECT_EQ(cellText(6, 1), QStringLiteral("3C"));
    EXPECT_FALSE(editor().isVisible());
}

TEST_F(StatusPageTest, ARefreshAfterAnEditThatFailsItsReadShowsTheMessage) {
    // The data CRC fault hits the refresh read after a successful write. The single digit "a" is
    // programmed as 0x0A, and the cell shows "0A" because a data CRC failure still delivers the
    // bytes.
    chip().corruptNextDataCrc();
    typeIntoEditor(QStringLiteral("a"), 2);
    EXPECT_EQ(messages(), QStringList{kReadFailed});
    EXPECT_EQ(chipStatus()[1], 0x0A);
    EXPECT_EQ(cellText(2, 1), QStringLiteral("0A"));
}

} // namespace
} // namespace palisade
