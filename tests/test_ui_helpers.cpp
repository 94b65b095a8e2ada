// The window's small shared pieces: the twips helper, CenterForm, SelectAllText, and the adapter
// that stands in when none could be chosen.

#include "device/bus.h"
#include "device/no_adapter.h"
#include "sim/virtual_clock.h"
#include "support/qt_printers.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"
#include "vorlink/vorlink.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

// Fifteen twips make a pixel, rounded to the nearest: 8 gives 1 because 8/15 is about 0.53, 22
// still gives 1 and 23 gives 2. For 1670, 1670/15 is about 111.3, so 111. Negative values are
// rounded the same way: -8 gives -1.
TEST(Twips, FifteenToAPixelRoundedToTheNearest) {
    const std::vector<std::pair<int, int>> cases = {{0, 0},       {7, 0},      {8, 1},    {15, 1},
                                                    {22, 1},      {23, 2},     {510, 34}, {1670, 111},
                                                    {12000, 800}, {9000, 600}, {-15, -1}, {-8, -1}};
    for (const auto& [twips, pixels] : cases) {
        EXPECT_EQ(tw(twips), pixels) << twips << " twips";
    }
    // Each of the four values is converted on its own: 240/15 = 16, 2700/15 = 180, 1215/15 = 81
    // and 375/15 = 25.
    EXPECT_EQ(twRect(240, 2700, 1215, 375), QRect(16, 180, 81, 25));
}

TEST(CenterForm, PlacesAWindowInTheMiddleOfItsScreenAndAScreenSizedOneAtTheCorner) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget small;
    small.resize(200, 100);
    CenterForm(small);
    // The expected corner uses integer division, so an odd leftover width puts the extra pixel to
    // the right of the window.
    EXPECT_EQ(small.pos(),
              QPoint(screen.left() + (screen.width() - 200) / 2, screen.top() + (screen.height() - 100) / 2));

    QWidget full;
    full.resize(screen.size());
    // The earlier move shows that CenterForm sets the position itself: (width - width) / 2 is 0,
    // which puts the window at the screen's top-left.
    full.move(37, 41);
    CenterForm(full);
    EXPECT_EQ(full.pos(), screen.topLeft());
}

TEST(SelectAllText, SelectsEveryCharacterOfTheBox) {
    QLineEdit line(QStringLiteral("3F 00"));
    // The cursor sits mid-text first, so the selection must start at 0 and not at the cursor.
    line.setCursorPosition(2);
    SelectAllText(line);
    EXPECT_EQ(line.selectionStart(), 0);
    EXPECT_EQ(line.selectedText(), QStringLiteral("3F 00"));

    QTextEdit box;
    box.setPlainText(QStringLiteral("first\nsecond"));
    SelectAllText(box);
    // The sizes are compared rather than the texts, because QTextCursor::selectedText gives the
    // newline back as a paragraph separator.
    EXPECT_EQ(box.textCursor().selectedText().size(), QStringLiteral("first\nsecond").size());
    EXPECT_EQ(box.textCursor().selectionStart(), 0);
}

TEST(NoAdapter, OffersNothingSoTheBusStaysClosedAndIdle) {
    NoAdapter adapter;
    sim::VirtualClock clock;
    Bus bus(adapter, clock);
    EXPECT_FALSE(OpenFirstFreeDevice(bus));
    EXPECT_FALSE(bus.isOpen());
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
    EXPECT_EQ(adapter.displayName(), "");
    EXPECT_FALSE(adapter.canProgram());

    // Even when driven directly, the line reads as nobody answering.
    Vorlink component(adapter);
    std::int16_t value = 0;
    component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeReset, value);
    EXPECT_NE(value, Vorlink::kPresence);
    component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeByte, value);
    EXPECT_EQ(value, 0xFF);
    component.AdapterRead(Vorlink::kProtocolSingleWire, Vorlink::kModeBit, value);
    EXPECT_EQ(value, Vorlink::kBitOne);
}

} // namespace
} // namespace palisade::ui
