// The DATA page driven through the real window on the simulated bench: the grid's layout, the
// read with its per-cell flash, the cell editor, the whole-image write, their failures, and the
// Program page's raw byte tools.

#include "device/hex_digits.h"
#include "support/qt_printers.h"
#include "support/window_harness.h"
#include "test_eprom_support.h"
#include "ui/data_page.h"
#include "ui/form2.h"
#include "ui/twips.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace palisade::ui {
namespace {

using eprom_testing::knownImage;
using testing_support::WindowHarness;

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

const QString kNoDevice = QStringLiteral("No device detected.");
const QString kReadCommandCrc =
    QStringLiteral("CRC did not match for Read Memory/Page CRC Command and Address.");
const QString kReadDataCrc = QStringLiteral("CRC did not match for read Page data CRC.");
const QString kNoPresence = QStringLiteral("No presence pulse detected. Check IC.");
const QString kWriteCommandCrc = QStringLiteral(
    "CRC mismatch of Write Memory Command, low byte and high byte address. Programming canceled, try again.");
const QString kImageDataCrc = QStringLiteral(
    "CRC mismatch of 8 bytes of data. Programming canceled up to last successful write, try again.");
const QString kByteDataCrc =
    QStringLiteral("CRC mismatch of 8 bytes of data. Programming canceled, try again.");
const QString kNotProgrammed = QStringLiteral("Data not programmed correctly.");

QString hex(int value) {
    return QString::fromStdString(HexByteText(value));
}

// The window on the DATA page, shown, with a factory chip on the bench.
class DataPageTest : public testing::Test {
protected:
    DataPageTest() {
        harness.form->show();
        harness.form->selectPage(Form2::kData);
    }

    DataPage& page() { return harness.form->dataPage(); }
    QTableWidget& grid() { return harness.find<QTableWidget>(QStringLiteral("gEprom")); }
    QLineEdit& editor() { return harness.find<QLineEdit>(QStringLiteral("txtEpromWrite")); }
    QPushButton& button(const char* name) { return harness.find<QPushButton>(QString::fromLatin1(name)); }
    QLabel& label(const char* name) { return harness.find<QLabel>(QString::fromLatin1(name)); }
    sim::SimDevice& chip() { return harness.bench.device(0); }
    testing_support::FakeMessages& messages() { return harness.fakes.messages; }
    testing_support::FakeMousePointer& pointer() { return harness.fakes.pointer; }

    QTableWidgetItem& cell(int address) { return *grid().item(epromRowOf(address), epromColumnOf(address)); }
    QStringList texts() { return page().cellTexts(); }
    QStringList filled(const EpromImage& image) {
        QStringList out;
        for (auto b : image) {
            out << hex(b);
        }
        return out;
    }
    QStringList allTexts(const QString& text) {
        QStringList out;
        for (int a = 0; a < kEpromSize; ++a) {
            out << text;
        }
        return out;
    }

    void click(const char* name) { QTest::mouseClick(&button(name), Qt::LeftButton); }
    void clickCell(int row, int column) {
        const QRect rect = grid().visualRect(grid().model()->index(row, column));
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, rect.center());
    }
    void clickAddress(int address) { clickCell(epromRowOf(address), epromColumnOf(address)); }
    // Opens the editor on the address's cell, types `text` and ends with `key`.
    void enter(int address, const QString& text, Qt::Key key = Qt::Key_Return) {
        clickAddress(address);
        ASSERT_FALSE(editor().isHidden()) << "the editor did not open";
        QTest::keyClicks(&editor(), text);
        QTest::keyClick(&editor(), key);
    }

    // The four buttons a read or write disables: Read, Write and the two hidden ones.
    std::vector<bool> buttonsEnabled() {
        return {button("cmdReadMemory").isEnabled(), button("cmdWriteMemory").isEnabled(),
                button("cmdReadEeprom").isEnabled(), button("cmdEepromWrite").isEnabled()};
    }

    // "Read Status" and the six write-protection boxes of the STATUS page.
    std::vector<bool> statusPageControlsEnabled() {
        std::vector<bool> enabled = {button("cmdReadStatus").isEnabled()};
        for (int p = 0; p < 6; ++p) {
            enabled.push_back(
                harness.find<QWidget>(QStringLiteral("chkWriteProtectionBits_%1").arg(p)).isEnabled());
        }
        return enabled;
    }

    // Runs `observe` at every wait from now on (a click landing while the window waits).
    void duringEveryWait(std::function<void()> observe) {
        m_observe = std::move(observe);
        m_rearm = [this] {
            m_observe();
            harness.clock.duringNextWait = m_rearm;
        };
        harness.clock.duringNextWait = m_rearm;
    }
    void stopObserving() { harness.clock.duringNextWait = nullptr; }

    std::size_t count(const std::string& op) {
        const auto ops = harness.trace.ops();
        return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
    }

    WindowHarness harness;

private:
    std::function<void()> m_observe;
    std::function<void()> m_rearm;
};

// ================================================================ layout

// ================================================================ the grid's address map

TEST(EpromGridMap, AddressesAndCellsMapBothWays) {
    struct Case {
        int address, row, column;
    };
    const std::vector<Case> cases = {{0x00, 1, 2}, {0x0F, 1, 17}, {0x10, 2, 2},  {0x1F, 2, 17},
                                     {0x20, 3, 2}, {0x7F, 8, 17}, {0xA0, 11, 2}, {0xBF, 12, 17}};
    for (const auto& c : cases) {
        EXPECT_EQ(epromRowOf(c.address), c.row) << c.address;
        EXPECT_EQ(epromColumnOf(c.address), c.column) << c.address;
        EXPECT_EQ(epromAddressAt(c.row, c.column), c.address) << c.address;
    }
    // Header row, page-number and nibble-label columns, and anything outside the grid.
    for (const auto& [row, column] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 1}, {0, 2}, {0, 17}, {1, 0}, {1, 1}, {12, 1}, {13, 2}, {1, 18}, {-1, 5}}) {
        EXPECT_EQ(epromAddressAt(row, column), -1) << row << "," << column;
    }
}

TEST_F(DataPageTest, PageLayoutFollowsTheTwipsTable) {
    EXPECT_EQ(page().objectName(), QStringLiteral("picLisle"));
    EXPECT_EQ(page().palette().color(QPalette::Window), QColor(224, 224, 224));
    struct Place {
        const char* name;
        QRect rect;
        QString text;
    };
    const std::vector<Place> places = {
        {"Label8", twRect(120, 600, 2295, 375), QStringLiteral("EPROM Memory")},
        {"lblWritingEeprom", twRect(3720, 6600, 3255, 495), QStringLiteral("Writing EEPROM")},
    };
    for (const auto& p : places) {
        EXPECT_EQ(label(p.name).geometry(), p.rect) << p.name;
        EXPECT_EQ(label(p.name).text(), p.text) << p.name;
        EXPECT_TRUE(label(p.name).font().bold()) << p.name;
    }
    EXPECT_EQ(label("Label8").font().pointSize(), 12);
    EXPECT_EQ(label("lblWritingEeprom").font().pointSize(), 18);
    EXPECT_TRUE(label("lblWritingEeprom").isHidden());
    EXPECT_EQ(button("cmdReadMemory").geometry(), twRect(250, 6720, 975, 450));
    EXPECT_EQ(button("cmdReadMemory").text(), QStringLiteral("Read"));
    EXPECT_EQ(button("cmdWriteMemory").geometry(), twRect(1560, 6720, 975, 450));
    EXPECT_EQ(button("cmdWriteMemory").text(), QStringLiteral("Write"));
    EXPECT_EQ(grid().geometry(), twRect(255, 1200, 9473, 4080));
    EXPECT_TRUE(editor().isHidden());
    EXPECT_EQ(editor().size(), QSize(tw(375), tw(285)));
    for (const char* hidden : {"gEeprom", "txtEepromWrite", "cmdReadEeprom", "cmdEepromWrite", "imgMsnLsn"}) {
        EXPECT_TRUE(harness.find<QWidget>(QString::fromLatin1(hidden)).isHidden()) << hidden;
    }
}

TEST_F(DataPageTest, GridHasItsHeadersMergedPageCellsAndEmptyDataCells) {
    ASSERT_EQ(grid().rowCount(), 13);
    ASSERT_EQ(grid().columnCount(), 18);
    EXPECT_EQ(grid().columnWidth(0), tw(950));
    EXPECT_EQ(grid().columnWidth(1), tw(990));
    EXPECT_EQ(grid().rowHeight(0), tw(370));
    for (int c = 2; c < 18; ++c) {
        EXPECT_EQ(grid().columnWidth(c), tw(460)) << c;
        EXPECT_EQ(grid().item(0, c)->text(), QString("0123456789ABCDEF"[c - 2])) << c;
    }
    EXPECT_EQ(grid().item(0, 0)->text(), QStringLiteral("Page"));
    const QPixmap picture = grid().item(0, 1)->data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(picture.size(), QSize(63, 22));
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("imgMsnLsn")).pixmap().size(), QSize(63, 22));
    for (int r = 1; r < 13; ++r) {
        EXPECT_EQ(grid().rowHeight(r), tw(300)) << r;
        EXPECT_EQ(grid().item(r, 1)->text(), QString("0123456789AB"[r - 1])) << r;
        EXPECT_EQ(grid().item(r, 0)->text(), QString::number((r - 1) / 2)) << r;
        for (int c = 2; c < 18; ++c) {
            EXPECT_TRUE(grid().item(r, c)->text().isEmpty());
            EXPECT_EQ(grid().item(r, c)->textAlignment(), int(Qt::AlignCenter));
        }
    }
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(grid().rowSpan(2 * p + 1, 0), 2) << "page " << p;
        EXPECT_EQ(grid().columnSpan(2 * p + 1, 0), 1) << "page " << p;
    }
    EXPECT_EQ(grid().rowSpan(0, 0), 1);
}

// The grid paints its plain cells itself, each text laid out once (a read repaints a cell at every
// flash); whatever the cells hold, it looks exactly as the style paints it.
TEST_F(DataPageTest, TheGridLooksExactlyAsTheStylePaintsIt) {
    QStyledItemDelegate styled;
    auto looksAsStyled = [&](const char* when) {
        QAbstractItemDelegate* own = grid().itemDelegate();
        const QImage painted = grid().grab().toImage();
        grid().setItemDelegate(&styled);
        const QImage expected = grid().grab().toImage();
        grid().setItemDelegate(own);
        ASSERT_EQ(painted.size(), expected.size()) << when;
        int differing = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                differing += painted.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << when;
    };
    looksAsStyled("empty");

    chip().memory().eprom = knownImage();
    int waits = 0;
    duringEveryWait([&] {
        if (++waits == 3 + 5) {
            looksAsStyled("page 0 red and bold, its sixth byte yellow");
        }
    });
    click("cmdReadMemory");
    stopObserving();
    ASSERT_GT(waits, 3 + 5);
    looksAsStyled("read");

    QStringList texts = page().cellTexts();
    texts[0] = QStringLiteral("FAR TOO LONG FOR A CELL");
    texts[1] = QStringLiteral("A\nB");
    texts[2] = QString();
    texts[3] = QStringLiteral("x");
    page().setCellTexts(texts);
    looksAsStyled("texts from a file");

    harness.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(harness.form.get()));
    grid().setFocus();
    ASSERT_TRUE(grid().hasFocus());
    grid().setCurrentCell(epromRowOf(0x25), epromColumnOf(0x25));
    looksAsStyled("the current cell, with focus");
    grid().setEnabled(false);
    looksAsStyled("disabled");
    grid().setEnabled(true);
}

// ================================================================ reading

TEST_F(DataPageTest, AFullReadFillsAll192CellsWithTheChipsImage) {
    const auto image = knownImage();
    chip().memory().eprom = image;
    click("cmdReadMemory");

    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(texts(), filled(image));
    EXPECT_EQ(grid().item(2, 2)->text(), hex(image[0x10]));
    EXPECT_EQ(grid().item(12, 17)->text(), hex(image[0xBF]));
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(pointer().shows, 1);
    EXPECT_EQ(pointer().depth, 0);
}

TEST_F(DataPageTest, AnAllFFChipShowsFFEverywhere) {
    click("cmdReadMemory");
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(texts(), allTexts(QStringLiteral("FF")));
    EXPECT_EQ(count("read CA"), 6u) << "each all-FF page's data CRC";
}

TEST_F(DataPageTest, EachCellFlashesYellowAsItIsWrittenWhileItsPageCellIsRedAndBold) {
    chip().memory().eprom = knownImage();
    struct Moment {
        std::vector<int> yellow; // addresses
        std::set<int> redBold;   // pages
        std::vector<bool> buttons;
        bool busy;
        QString yellowText;
    };
    std::vector<Moment> moments;
    duringEveryWait([&] {
        Moment m;
        for (int a = 0; a < kEpromSize; ++a) {
            if (cell(a).background().color() == kYellow && cell(a).background().style() != Qt::NoBrush) {
                m.yellow.push_back(a);
                m.yellowText = cell(a).text();
            }
        }
        for (int p = 0; p < 6; ++p) {
            auto* item = grid().item(2 * p + 1, 0);
            if (item->font().bold() && item->foreground().color() == kRed) {
                m.redBold.insert(p);
            }
        }
        m.buttons = buttonsEnabled();
        m.busy = pointer().busy();
        moments.push_back(m);
    });
    click("cmdReadMemory");
    stopObserving();

    // Per page: three selection waits, then one 0.02 s flash per byte.
    ASSERT_EQ(moments.size(), 6u * (3 + 32));
    int address = 0;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const auto& m = moments[i];
        const int page = static_cast<int>(i / 35);
        EXPECT_EQ(m.redBold, std::set<int>{page}) << "wait " << i;
        EXPECT_EQ(m.buttons, (std::vector<bool>{false, false, false, false})) << "wait " << i;
        EXPECT_TRUE(m.busy) << "wait " << i;
        if (i % 35 < 3) {
            EXPECT_TRUE(m.yellow.empty()) << "wait " << i;
            continue;
        }
        ASSERT_EQ(m.yellow, std::vector<int>{address}) << "wait " << i;
        EXPECT_EQ(m.yellowText, hex(knownImage()[static_cast<std::size_t>(address)]));
        ++address;
    }
    const auto& waits = harness.clock.inner.waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), static_cast<double>(0.02f)), 192);
    // Afterwards nothing stays yellow, red or bold.
    for (int a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(cell(a).background().style(), Qt::NoBrush) << a;
        EXPECT_EQ(cell(a).textAlignment(), int(Qt::AlignCenter)) << a;
    }
    for (int p = 0; p < 6; ++p) {
        EXPECT_FALSE(grid().item(2 * p + 1, 0)->font().bold());
        EXPECT_NE(grid().item(2 * p + 1, 0)->foreground().color(), kRed);
    }
}

TEST_F(DataPageTest, ReadFailuresShowTheirMessagesAndWhatTheGridKeeps) {
    const auto image = knownImage();
    const QStringList before = allTexts(QStringLiteral("77"));
    struct Case {
        const char* name;
        // Acts during the read's waits; returns true once it has injected its fault.
        std::function<bool()> inject;
        QStringList messages;
        std::function<QString(int)> expected; // the cell text of an address afterwards
    };
    auto pageRed = [this](int p) { return grid().item(2 * p + 1, 0)->foreground().color() == kRed; };
    const std::vector<Case> cases = {
        {"no device",
         [this] {
             chip().leaveBus();
             return true;
         },
         {kNoDevice},
         [](int) { return QStringLiteral("77"); }},
        {"command CRC on page 2",
         [&] {
             if (!pageRed(2)) {
                 return false;
             }
             chip().corruptNextCommandCrc();
             return true;
         },
         {kReadCommandCrc},
         [&](int a) { return a / 32 == 2 ? QStringLiteral("77") : hex(image[static_cast<std::size_t>(a)]); }},
        {"data CRC on page 4",
         [&] {
             if (!pageRed(4)) {
                 return false;
             }
             chip().corruptNextDataCrc();
             return true;
         },
         {kReadDataCrc},
         [&](int a) { return hex(image[static_cast<std::size_t>(a)]); }},
        {"device leaves after page 3",
         [&] {
             if (cell(0x7F).background().color() != kYellow ||
                 cell(0x7F).background().style() == Qt::NoBrush) {
                 return false;
             }
             chip().leaveBus();
             return true;
         },
         {kReadCommandCrc, kReadCommandCrc, kNoDevice},
         [&](int a) { return a >= 0x80 ? QStringLiteral("77") : hex(image[static_cast<std::size_t>(a)]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.bench.removeDevice(0);
        harness.bench.addDevice(sim::DeviceConfig::factory()).memory().eprom = image;
        page().setCellTexts(before);
        messages().clear();
        pointer().depth = 0;
        bool injected = false;
        if (std::string(c.name) == "no device") {
            injected = c.inject();
        } else {
            duringEveryWait([&] {
                if (!injected) {
                    injected = c.inject();
                }
            });
        }
        click("cmdReadMemory");
        stopObserving();

        EXPECT_TRUE(injected);
        EXPECT_EQ(messages().texts(), c.messages);
        for (const auto& m : messages().shown) {
            EXPECT_EQ(m.title, QStringLiteral("Vantor Evaluation Software"));
        }
        for (int a = 0; a < kEpromSize; ++a) {
            EXPECT_EQ(page().cellText(a), c.expected(a)) << "address " << a;
        }
        EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
        EXPECT_EQ(pointer().depth, 0);
    }
}

// ================================================================ the cell editor

TEST_F(DataPageTest, ClickingADataCellOpensTheEditorOverItAndDisablesWrite) {
    clickAddress(0x13);
    ASSERT_FALSE(editor().isHidden());
    EXPECT_FALSE(button("cmdWriteMemory").isEnabled());
    EXPECT_TRUE(button("cmdReadMemory").isEnabled());
    const QRect rect = grid().visualRect(grid().model()->index(2, 5));
    EXPECT_EQ(editor().pos(), grid().viewport()->mapTo(&page(), rect.topLeft()) + QPoint(tw(30), tw(30)));
    EXPECT_TRUE(editor().text().isEmpty());
    EXPECT_TRUE(harness.trace.entries().empty()) << "opening talks to nobody";

    // Clicks on the header row, the page numbers and the nibble labels open nothing.
    QTest::keyClick(&editor(), Qt::Key_Escape);
    for (const auto& [row, column] :
         std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 17}, {1, 0}, {4, 0}, {12, 1}}) {
        clickCell(row, column);
        EXPECT_TRUE(editor().isHidden()) << row << "," << column;
        EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
    }
}

TEST_F(DataPageTest, TypingAOnTheCellOf0x13ProgramsBlock0x10AndShowsA) {
    enter(0x13, QStringLiteral("a"));

    EXPECT_TRUE(messages().shown.empty()) << messages().texts().join('|').toStdString();
    EXPECT_EQ(page().cellText(0x13), QStringLiteral("A"));
    EXPECT_EQ(chip().memory().eprom[0x13], 0x0A);
    const auto written = harness.trace.writtenBytes();
    const std::vector<int> block = {0x0F, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(std::search(written.begin(), written.end(), block.begin(), block.end()), written.end());
    const auto ops = harness.trace.ops();
    const auto off = std::find(ops.begin(), ops.end(), "vpp off");
    ASSERT_NE(off, ops.end());
    EXPECT_EQ(std::vector<std::string>(off + 1, ops.end()),
              (std::vector<std::string>{"read FF", "read FF", "read FF", "read 0A"}));
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
    EXPECT_EQ(pointer().shows, 1);
    EXPECT_EQ(pointer().depth, 0);

    // Three digits are taken as typed, upper-cased, not padded.
    enter(0x14, QStringLiteral("0f0"));
    EXPECT_EQ(page().cellText(0x14), QStringLiteral("0F0"));
    EXPECT_EQ(chip().memory().eprom[0x14], 0xF0);
}

TEST_F(DataPageTest, InvalidEntriesAndEscSendNothing) {
    page().setCellText(0x13, QStringLiteral("5A"));
    for (const QString& text : {QStringLiteral("100"), QStringLiteral("-1"), QStringLiteral("1 2"),
                                QStringLiteral("G"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        messages().clear();
        enter(0x13, text);
        EXPECT_EQ(messages().texts(), QStringList{text + QStringLiteral(" is not a valid hex byte")});
        EXPECT_TRUE(harness.trace.entries().empty());
        EXPECT_TRUE(editor().isHidden());
        EXPECT_TRUE(editor().text().isEmpty());
        EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
        EXPECT_EQ(page().cellText(0x13), QStringLiteral("5A"));
        EXPECT_EQ(pointer().depth, 0);
    }
    messages().clear();
    enter(0x13, QStringLiteral("0A"), Qt::Key_Escape);
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(editor().text().isEmpty());
    EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
    EXPECT_EQ(page().cellText(0x13), QStringLiteral("5A"));
    EXPECT_EQ(chip().memory().eprom[0x13], 0xFF);
}

TEST_F(DataPageTest, LosingTheFocusClosesTheEditorWithoutProgramming) {
    QApplication::setActiveWindow(harness.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(harness.form.get()));
    clickAddress(0x13);
    ASSERT_TRUE(editor().hasFocus());
    QTest::keyClicks(&editor(), QStringLiteral("0A"));
    button("cmdReadMemory").setFocus();
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_TRUE(page().cellText(0x13).isEmpty());
}

TEST_F(DataPageTest, SingleByteFailuresGiveTheirMessagesAndLeaveTheCell) {
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> prepare;
        QString message;
        std::uint8_t chipAfter;
    };
    const std::vector<Case> cases = {
        {"protected page", [](sim::SimDevice& d) { d.memory().status[0] = 0xFE; }, kNotProgrammed, 0xFF},
        {"bits already 0", [](sim::SimDevice& d) { d.memory().eprom[0x13] = 0x05; }, kNotProgrammed, 0x00},
        {"no device", [](sim::SimDevice& d) { d.leaveBus(); }, kNoPresence, 0xFF},
        {"command CRC", [](sim::SimDevice& d) { d.corruptNextCommandCrc(); }, kWriteCommandCrc, 0xFF},
        {"data CRC", [](sim::SimDevice& d) { d.corruptNextDataCrc(); }, kByteDataCrc, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.bench.removeDevice(0);
        c.prepare(harness.bench.addDevice(sim::DeviceConfig::factory()));
        page().setCellText(0x13, QStringLiteral("FF"));
        messages().clear();
        enter(0x13, QStringLiteral("a"));
        EXPECT_EQ(messages().texts(), QStringList{c.message});
        EXPECT_EQ(page().cellText(0x13), QStringLiteral("FF"));
        EXPECT_EQ(chip().memory().eprom[0x13], c.chipAfter);
        EXPECT_TRUE(editor().isHidden());
        EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
        EXPECT_EQ(pointer().depth, 0);
    }
}

// ================================================================ the whole-image write

TEST_F(DataPageTest, ACompleteGridProgramsAll24BlocksWithTheLabelShownAndTheButtonsDisabled) {
    // Bits the chip already holds at 0 stay 0.
    chip().memory().eprom[0x00] = 0x0F;
    chip().memory().eprom[0xBF] = 0x3C;
    const auto image = knownImage();
    page().setCellTexts(filled(image));
    QSignalSpy statusActions(&page(), &DataPage::statusActionsEnabled);
    std::vector<bool> labelShown;
    std::vector<std::vector<bool>> buttons;
    std::vector<bool> busy;
    std::vector<std::vector<bool>> statusControls;
    duringEveryWait([&] {
        labelShown.push_back(!label("lblWritingEeprom").isHidden());
        buttons.push_back(buttonsEnabled());
        busy.push_back(pointer().busy());
        statusControls.push_back(statusPageControlsEnabled());
    });
    click("cmdWriteMemory");
    stopObserving();

    EXPECT_TRUE(messages().shown.empty()) << messages().texts().join('|').toStdString();
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        const std::uint8_t before = a == 0x00 ? 0x0F : a == 0xBF ? 0x3C : 0xFF;
        EXPECT_EQ(chip().memory().eprom[a], before & image[a]) << "address " << a;
    }
    EXPECT_EQ(count("vpp on"), 24u);
    EXPECT_EQ(page().cellTexts(), filled(image)) << "the write never changes the grid";
    ASSERT_FALSE(labelShown.empty());
    EXPECT_TRUE(std::all_of(labelShown.begin(), labelShown.end(), [](bool b) { return b; }));
    // The presence test's own waits come before the buttons are disabled.
    for (std::size_t i = 2; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i], (std::vector<bool>{false, false, false, false})) << "wait " << i;
        EXPECT_TRUE(busy[i]) << "wait " << i;
        EXPECT_EQ(statusControls[i], std::vector<bool>(7, false)) << "wait " << i;
    }
    EXPECT_EQ(statusPageControlsEnabled(), std::vector<bool>(7, true));
    ASSERT_EQ(statusActions.size(), 2);
    EXPECT_FALSE(statusActions[0][0].toBool());
    EXPECT_TRUE(statusActions[1][0].toBool());
    EXPECT_TRUE(label("lblWritingEeprom").isHidden());
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(pointer().depth, 0);
}

TEST_F(DataPageTest, ADataCrcFailureInTheThirdBlockLeavesTheFirstTwoProgrammedAndTheRestUntouched) {
    const auto image = knownImage();
    page().setCellTexts(filled(image));
    bool injected = false;
    duringEveryWait([&] {
        if (!injected && count("vpp off") == 2) {
            chip().corruptNextDataCrc();
            injected = true;
        }
    });
    click("cmdWriteMemory");
    stopObserving();

    EXPECT_EQ(messages().texts(), QStringList{kImageDataCrc});
    for (std::size_t a = 0; a < kEpromSize; ++a) {
        EXPECT_EQ(chip().memory().eprom[a], a < 16 ? image[a] : 0xFF) << "address " << a;
    }
    EXPECT_EQ(count("vpp on"), 2u);
    EXPECT_TRUE(label("lblWritingEeprom").isHidden());
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(pointer().depth, 0);
}

TEST_F(DataPageTest, ACommandCrcFailureStopsTheWholeImageWrite) {
    page().setCellTexts(filled(knownImage()));
    chip().corruptNextCommandCrc();
    click("cmdWriteMemory");
    EXPECT_EQ(messages().texts(), QStringList{kWriteCommandCrc});
    EXPECT_EQ(count("vpp on"), 0u);
    EXPECT_EQ(chip().memory().eprom, sim::DeviceMemory().eprom);
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
}

TEST_F(DataPageTest, AnEmptyOrInvalidCellRefusesTheWholeImageBeforeAnyBusTraffic) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, QString>> cells; // on top of a complete grid
        bool emptyGrid;
        QString mentions;
    };
    const std::vector<Case> cases = {
        {"fresh grid", {}, true, QStringLiteral("Address 00 ")},
        {"one empty cell", {{0x80, QString()}}, false, QStringLiteral("Address 80 ")},
        {"value above FF", {{0x5C, QStringLiteral("1FF")}}, false, QStringLiteral("Address 5C ")},
        {"first of two",
         {{0xBF, QStringLiteral("G")}, {0x21, QStringLiteral("-1")}},
         false,
         QStringLiteral("Address 21 ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page().setCellTexts(c.emptyGrid ? allTexts(QString()) : filled(knownImage()));
        for (const auto& [address, text] : c.cells) {
            page().setCellText(address, text);
        }
        messages().clear();
        QSignalSpy statusActions(&page(), &DataPage::statusActionsEnabled);
        click("cmdWriteMemory");
        ASSERT_EQ(messages().shown.size(), 1u);
        EXPECT_TRUE(messages().shown[0].text.startsWith(c.mentions))
            << messages().shown[0].text.toStdString();
        EXPECT_TRUE(messages().shown[0].text.contains(QStringLiteral("Nothing was programmed.")));
        EXPECT_TRUE(harness.trace.entries().empty());
        EXPECT_EQ(statusActions.size(), 0);
        EXPECT_EQ(pointer().shows, 0);
        EXPECT_TRUE(label("lblWritingEeprom").isHidden());
        EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
    }
    EXPECT_EQ(chip().memory().eprom, sim::DeviceMemory().eprom);
}

TEST_F(DataPageTest, NoDeviceLeavesEveryButtonAsItWas) {
    page().setCellTexts(filled(knownImage()));
    chip().leaveBus();
    // The hidden buttons in a state of their own, to see that nothing touches them.
    button("cmdEepromWrite").setEnabled(false);
    QSignalSpy statusActions(&page(), &DataPage::statusActionsEnabled);
    std::vector<bool> labelShown;
    duringEveryWait([&] { labelShown.push_back(!label("lblWritingEeprom").isHidden()); });
    bool labelDuringMessage = false;
    messages().onMessage = [&](const auto&) { labelDuringMessage = !label("lblWritingEeprom").isHidden(); };
    click("cmdWriteMemory");
    stopObserving();

    EXPECT_EQ(messages().texts(), QStringList{kNoPresence});
    EXPECT_TRUE(labelDuringMessage);
    EXPECT_EQ(harness.trace.ops(), std::vector<std::string>{"reset 0"});
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(statusActions.size(), 0);
    EXPECT_EQ(pointer().shows, 0);
    EXPECT_TRUE(label("lblWritingEeprom").isHidden());
}

// ================================================================ one action at a time

TEST_F(DataPageTest, ADeviceActionAskedForWhileTheBusIsHeldBeepsAndSendsNothing) {
    page().setCellTexts(filled(knownImage()));
    BusGuard held(harness.bus);
    click("cmdReadMemory");
    click("cmdWriteMemory");
    clickAddress(0x13);
    QTest::keyClicks(&editor(), QStringLiteral("a"));
    QTest::keyClick(&editor(), Qt::Key_Return);
    // Read, Write, the grid click (its wait is refused like any action's) and Enter.
    EXPECT_EQ(harness.fakes.beeper.beeps, 4);
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(page().cellTexts(), filled(knownImage()));
}

TEST_F(DataPageTest, AReadClickedDuringAWholeImageWriteBeepsAndTheWriteGoesOn) {
    page().setCellTexts(filled(knownImage()));
    bool tried = false;
    duringEveryWait([&] {
        if (!tried && count("vpp off") == 3) {
            tried = true;
            // The button is disabled; a programmatic click stands for one that slipped through.
            emit button("cmdReadMemory").clicked();
        }
    });
    click("cmdWriteMemory");
    stopObserving();
    EXPECT_TRUE(tried);
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
    EXPECT_EQ(chip().memory().eprom, knownImage());
    EXPECT_TRUE(messages().shown.empty());
}

// ================================================================ for the File menu's commands

TEST_F(DataPageTest, FileCommandsReachTheCellsAndResetTheEditor) {
    QStringList texts = filled(knownImage());
    texts[0x1A] = QStringLiteral("3c");
    texts[0x80] = QString();
    page().setCellTexts(texts);
    EXPECT_EQ(page().cellTexts(), texts);
    EXPECT_EQ(page().cellText(0x1A), QStringLiteral("3c"));
    EXPECT_EQ(grid().item(2, 12)->text(), QStringLiteral("3c"));
    EXPECT_EQ(cell(0x1A).textAlignment(), int(Qt::AlignCenter));

    clickAddress(0x13);
    QTest::keyClicks(&editor(), QStringLiteral("00"));
    page().hideEditorAndEnableWrite();
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(button("cmdWriteMemory").isEnabled());
    EXPECT_TRUE(harness.trace.entries().empty());
    EXPECT_EQ(page().cellText(0x13), texts[0x13]);
}

// ================================================================ Program page raw tools

TEST_F(DataPageTest, ProgramPageRawToolsWriteAndReadOneByteWithNoSelection) {
    auto& text1 = harness.find<QLineEdit>(QStringLiteral("Text1"));
    EXPECT_EQ(text1.maxLength(), 2);
    auto& command3 = harness.find<QPushButton>(QStringLiteral("Command3"));
    auto& command4 = harness.find<QPushButton>(QStringLiteral("Command4"));
    auto& label6 = harness.find<QLabel>(QStringLiteral("Label6"));
    EXPECT_EQ(command3.text(), QStringLiteral("Write"));
    EXPECT_EQ(command4.text(), QStringLiteral("Read"));
    EXPECT_EQ(command3.parentWidget()->property("title").toString(), QStringLiteral("Write Byte"));
    EXPECT_EQ(command4.parentWidget()->property("title").toString(), QStringLiteral("Read Byte"));
    harness.form->selectPage(Form2::kProgram);

    for (const QString& bad : {QStringLiteral("G"), QString(), QStringLiteral("-1")}) {
        text1.setText(bad);
        messages().clear();
        QTest::mouseClick(&command3, Qt::LeftButton);
        EXPECT_EQ(messages().texts(), QStringList{QStringLiteral("Enter a valid hex byte value.")})
            << bad.toStdString();
    }
    EXPECT_TRUE(harness.trace.entries().empty());

    // Skip ROM and a page read, byte by byte: the chip answers the command CRC.
    for (const QString& byte :
         {QStringLiteral("cc"), QStringLiteral("C3"), QStringLiteral("0"), QStringLiteral("00")}) {
        text1.setText(byte);
        if (byte == QStringLiteral("cc")) {
            harness.bus.BusReset();
        }
        QTest::mouseClick(&command3, Qt::LeftButton);
    }
    QTest::mouseClick(&command4, Qt::LeftButton);
    EXPECT_EQ(label6.text(), QStringLiteral("B7"));
    EXPECT_EQ(harness.trace.ops(), (std::vector<std::string>{"reset 1", "write CC", "write C3", "write 00",
                                                             "write 00", "read B7"}));
    EXPECT_TRUE(harness.clock.inner.waits().empty());
}

TEST_F(DataPageTest, ALinkLostDuringAReadStopsItWithTheAdaptersMessageAloneAndGivesTheButtonsBack) {
    chip().memory().eprom.fill(0x11);
    // The first reset, then page 0 and page 1's Skip ROM and runs: the link goes in page 1's run.
    harness.link.breakAfterRuns(3);
    click("cmdReadMemory");
    EXPECT_TRUE(harness.link.broken());
    EXPECT_EQ(messages().texts(), QStringList{QString::fromLatin1(testing_support::LinkBreaker::kNotice)})
        << "no CRC message and no \"No device detected.\" after it";
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(pointer().busy());
    // Page 0 was shown; page 1 and after keep what they showed; no page stays marked as being read.
    EXPECT_EQ(cell(0x1F).text(), QStringLiteral("11"));
    EXPECT_EQ(cell(0x20).text(), QString());
    for (int page = 0; page < kEpromPageCount; ++page) {
        EXPECT_FALSE(grid().item(2 * page + 1, 0)->font().bold()) << page;
    }
    // Nothing went over the bus after the failing run.
    const auto ops = harness.trace.ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().rfind("read ", 0), 0u) << ops.back();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "reset 1"), 3);
}

} // namespace
} // namespace palisade::ui
