// The main window: loading, fixed size, page tabs and their frames, the File menu's EPROM
// entries, hover highlighting, the status bar.

#include "device/no_adapter.h"
#include "support/window_harness.h"
#include "ui/data_page.h"
#include "ui/device_page.h"
#include "ui/form2.h"
#include "ui/frm_about.h"
#include "ui/rom_command_page.h"
#include "ui/rounded_shape.h"
#include "ui/twips.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::FakeServices;
using testing_support::WindowHarness;

// The frame colour of the selected tab and the text colour of the tab under the mouse.
const QColor kRed(255, 0, 0);
// The frame colour of the unselected tabs.
const QColor kSilver(192, 192, 192);
// Tab text colour when the mouse is not over the tab.
const QColor kLightGrey(224, 224, 224);
// Compared exactly with the text of the message shown when no adapter opens.
const QString kUsbError = QStringLiteral("USB Error. Insure USB cable is connected and Driver is working");

// The hover handling changes the tab's Text palette role, so that is the colour read here.
QColor tabTextColour(Form2& form, int k) {
    return form.pageTab(k).palette().color(QPalette::Text);
}

void clickTab(Form2& form, int k) {
    QTest::mouseClick(&form.pageTab(k), Qt::LeftButton);
}

// sendEvent delivers the move synchronously without moving the real cursor, so the hover handling
// has run before the next line. The global position is derived from the widget so that both
// coordinates agree.
void moveMouseOver(QWidget& widget, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, widget.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

// Loading with nothing plugged in: the adapter that offers no adapter.
struct NoAdapterWindow {
    // Members are initialised in declaration order. bus needs adapter and clock, and form needs
    // bus, device, fakes and clock, so this order must hold.
    NoAdapter adapter;
    testing_support::HookClock clock;
    Bus bus{adapter, clock};
    DeviceState device;
    FakeServices fakes;
    Form2 form{UiContext{bus, device, fakes.services, clock, AppPaths{}}};
};

TEST(Form2Loading, WithoutAnAdapterSaysUsbErrorOnceThenOpensOnRomCmdInSingleDeviceMode) {
    NoAdapterWindow window;
    // Showing the window runs its loading, which is when the USB error message appears.
    window.form.show();

    ASSERT_EQ(window.fakes.messages.shown.size(), 1u);
    EXPECT_EQ(window.fakes.messages.shown[0].text, kUsbError);
    EXPECT_EQ(window.fakes.messages.shown[0].title, QStringLiteral("Vantor Evaluation Software"));
    EXPECT_FALSE(window.form.adapterOpened());
    EXPECT_FALSE(window.bus.isOpen());

    EXPECT_EQ(window.form.windowTitle(), QStringLiteral("Vantor Evaluation Software"));
    EXPECT_EQ(window.form.selectedPage(), Form2::kRomCommand);
    EXPECT_TRUE(window.form.romCommandPage().isVisible());
    // Starts at 1 because page 0 is the ROM command page, checked visible just above.
    for (int k = 1; k < Form2::kPageCount; ++k) {
        EXPECT_FALSE(window.form.page(k).isVisible()) << "page " << k;
    }
    EXPECT_TRUE(window.form.findChild<QRadioButton*>(QStringLiteral("Option1_0"))->isChecked());
    EXPECT_FALSE(window.form.findChild<QRadioButton*>(QStringLiteral("Option1_1"))->isChecked());
    EXPECT_EQ(window.device.mode, DeviceMode::Single);
    // The single-device option ran its handling: Match ROM is off, Read ROM on.
    EXPECT_FALSE(window.form.findChild<QPushButton*>(QStringLiteral("Command10"))->isEnabled());
    EXPECT_TRUE(window.form.findChild<QPushButton*>(QStringLiteral("Command11"))->isEnabled());
    // No adapter, no name: panel 1 stays empty.
    EXPECT_EQ(window.form.findChild<QLabel*>(QStringLiteral("stbStatusPanel1"))->text(), QString());
}

TEST(Form2Loading, WithTheSimulatedBenchOpensItQuietlyAndNamesItInTheStatusBar) {
    WindowHarness harness;
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
    EXPECT_TRUE(harness.form->adapterOpened());
    EXPECT_TRUE(harness.bus.isOpen());
    // The panel shows exactly the bench's display name.
    const auto& panel = harness.find<QLabel>(QStringLiteral("stbStatusPanel1"));
    EXPECT_EQ(panel.text().toStdString(), harness.bench.displayName());
    EXPECT_TRUE(panel.text().contains(QStringLiteral("Simulated")));
    // Loading sends nothing over the bus.
    EXPECT_TRUE(harness.trace.entries().empty());
}

TEST(Form2Loading, StatusBarHasTheThreePanelsOfTheLayout) {
    WindowHarness harness;
    auto& bar = harness.find<QStatusBar>(QStringLiteral("stbStatus"));
    EXPECT_EQ(harness.form->statusBar(), &bar);
    // tw converts twips to pixels; each panel width is laid down in twips.
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("stbStatusPanel1")).width(), tw(12000 - 3500));
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("stbStatusPanel2")).width(), tw(1500));
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("stbStatusPanel3")).width(), tw(1500));
    // The date and time panels are filled in by the bar itself.
    EXPECT_FALSE(harness.find<QLabel>(QStringLiteral("stbStatusPanel2")).text().isEmpty());
    EXPECT_FALSE(harness.find<QLabel>(QStringLiteral("stbStatusPanel3")).text().isEmpty());
}

TEST(Form2Size, StaysAt12000By9000TwipsWhateverTheResize) {
    WindowHarness harness;
    Form2& form = *harness.form;
    form.show();
    const QSize fixed(tw(12000), tw(9000));
    EXPECT_EQ(form.size(), fixed);
    // At 15 twips per pixel, 12000 by 9000 twips is exactly 800 by 600 pixels.
    EXPECT_EQ(form.width() * 15, 12000);
    EXPECT_EQ(form.height() * 15, 9000);

    // Attempts larger, much smaller, and one pixel wider than the fixed size all snap back to 800
    // by 600.
    for (const QSize attempt : {QSize(1000, 700), QSize(300, 200), QSize(801, 600)}) {
        form.resize(attempt);
        QApplication::processEvents();
        EXPECT_EQ(form.size(), fixed) << attempt.width() << "x" << attempt.height();
    }
    // Minimising and restoring must not change the size either.
    form.showMinimized();
    QApplication::processEvents();
    form.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(form.size(), fixed);
    // A fixed-size window offers no maximise button but keeps minimise.
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST(Form2Tabs, TheVisibleTabsSitWhereTheLayoutPutsThemAndTheOthersAreHidden) {
    WindowHarness harness;
    Form2& form = *harness.form;
    form.show();
    // Rectangles are in twips as x, y, width, height. The tabs sit 840 twips apart vertically:
    // 2700, 3540, 4380.
    const std::vector<std::pair<QString, QRect>> tabs = {
        {QStringLiteral("ROM CMD"), twRect(240, 2700, 1215, 375)},
        {QStringLiteral("DATA"), twRect(240, 3540, 1215, 375)},
        {QStringLiteral("STATUS"), twRect(240, 4380, 1215, 375)},
    };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(form.pageTab(k).text(), tabs[static_cast<std::size_t>(k)].first);
        EXPECT_EQ(form.pageTab(k).geometry(), tabs[static_cast<std::size_t>(k)].second);
        EXPECT_TRUE(form.pageTab(k).isVisible());
        EXPECT_TRUE(form.pageTabFrame(k).isVisible());
        EXPECT_EQ(form.pageTab(k).objectName(), QStringLiteral("txtPage_%1").arg(k));
        EXPECT_EQ(form.pageTabFrame(k).objectName(), QStringLiteral("shpPage_%1").arg(k));
    }
    // Pages 3 and above have hidden tabs and frames.
    for (int k = 3; k < Form2::kPageCount; ++k) {
        EXPECT_FALSE(form.pageTab(k).isVisible()) << k;
        EXPECT_FALSE(form.pageTabFrame(k).isVisible()) << k;
    }
    const QStringList pageNames = {QStringLiteral("picRomCommand"),    QStringLiteral("picLisle"),
                                   QStringLiteral("picStatus"),        QStringLiteral("picAuthentication"),
                                   QStringLiteral("picKeyGeneration"), QStringLiteral("picProgram")};
    for (int k = 0; k < Form2::kPageCount; ++k) {
        EXPECT_EQ(form.page(k).objectName(), pageNames[k]);
        // Every page shares one position; only the selected page is visible.
        EXPECT_EQ(form.page(k).pos(), QPoint(tw(1670), tw(510)));
    }
    // Tab text: light grey on dark grey, in the tabs' own font.
    EXPECT_EQ(tabTextColour(form, 0), kLightGrey);
    EXPECT_EQ(form.pageTab(0).palette().color(QPalette::Base), QColor(64, 64, 64));
    EXPECT_EQ(form.pageTab(0).font().pointSize(), 12);
}

TEST(Form2Tabs, OnlyTheSelectedTabsFrameIsWideAndRedAndTheEpromFileEntriesShowOnDataOnly) {
    WindowHarness harness;
    Form2& form = *harness.form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // As loaded: frame 0 selected, the file entries hidden.
    EXPECT_EQ(form.pageTabFrame(0).borderWidth(), 4);
    EXPECT_EQ(form.pageTabFrame(0).borderColour(), kRed);
    EXPECT_FALSE(form.openOtpFileAction().isVisible());
    EXPECT_FALSE(form.saveOtpFileAction().isVisible());

    // Revisits tab 1 twice in a row to check that reselecting a tab keeps the same state, and
    // returns to 0 along the way.
    for (int selected : {1, 2, 0, 1, 1, 2}) {
        clickTab(form, selected);
        EXPECT_EQ(form.selectedPage(), selected);
        for (int k = 0; k < Form2::kPageCount; ++k) {
            const bool isSelected = k == selected;
            EXPECT_EQ(form.pageTabFrame(k).borderWidth(), isSelected ? 4 : 1)
                << "frame " << k << " after " << selected;
            EXPECT_EQ(form.pageTabFrame(k).borderColour(), isSelected ? kRed : kSilver)
                << "frame " << k << " after " << selected;
            EXPECT_EQ(form.page(k).isVisible(), isSelected) << "page " << k << " after " << selected;
        }
        EXPECT_EQ(form.openOtpFileAction().isVisible(), selected == Form2::kData) << "after " << selected;
        EXPECT_EQ(form.saveOtpFileAction().isVisible(), selected == Form2::kData) << "after " << selected;
        // After each tab click, focus is moved to cmdFocus.
        EXPECT_TRUE(harness.find<QPushButton>(QStringLiteral("cmdFocus")).hasFocus()) << "after " << selected;
    }
    // Tab clicks send nothing to the device.
    EXPECT_TRUE(harness.trace.entries().empty());
}

TEST(Form2Tabs, TheFileMenuHoldsTheEpromEntriesThenExitAndTheHelpMenuTopicsAndAbout) {
    WindowHarness harness;
    Form2& form = *harness.form;
    auto& file = harness.find<QMenu>(QStringLiteral("mnuFile"));
    auto& help = harness.find<QMenu>(QStringLiteral("mnuHelp"));
    EXPECT_EQ(file.title(), QStringLiteral("&File"));
    EXPECT_EQ(help.title(), QStringLiteral("&Help"));
    const QList<QAction*> fileEntries = file.actions();
    // Exactly four entries: the two EPROM actions, a separator, then Exit.
    ASSERT_EQ(fileEntries.size(), 4);
    EXPECT_EQ(fileEntries[0], &form.openOtpFileAction());
    EXPECT_EQ(fileEntries[0]->text(), QStringLiteral("Open &EPROM File"));
    EXPECT_EQ(fileEntries[1], &form.saveOtpFileAction());
    EXPECT_EQ(fileEntries[1]->text(), QStringLiteral("Save E&PROM File"));
    EXPECT_TRUE(fileEntries[2]->isSeparator());
    EXPECT_EQ(fileEntries[3]->text(), QStringLiteral("E&xit"));
    const QList<QAction*> helpEntries = help.actions();
    ASSERT_EQ(helpEntries.size(), 2);
    EXPECT_EQ(helpEntries[0]->text(), QStringLiteral("&Topics"));
    EXPECT_EQ(helpEntries[0]->objectName(), QStringLiteral("mnuHelpTopics"));
    EXPECT_EQ(helpEntries[1]->text(), QStringLiteral("&About"));
    EXPECT_EQ(helpEntries[1]->objectName(), QStringLiteral("mnuHelpAbout"));
}

TEST(Form2Tabs, HoverTurnsOnlyThatTabsTextRedAndTheBareWindowResetsThem) {
    WindowHarness harness;
    Form2& form = *harness.form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // Out of order, so each move must also clear the red of the tab hovered before.
    for (int k : {2, 0, 1}) {
        moveMouseOver(form.pageTab(k), QPoint(5, 5));
        for (int other = 0; other < Form2::kPageCount; ++other) {
            EXPECT_EQ(tabTextColour(form, other), other == k ? kRed : kLightGrey) << "over " << k;
        }
    }
    // Over the tab frames and the bare window: every tab light grey again.
    QWidget* client = form.centralWidget();
    // The point 60 by 60 twips into the central widget lies outside every tab.
    moveMouseOver(*client, QPoint(tw(60), tw(60)));
    for (int k = 0; k < Form2::kPageCount; ++k) {
        EXPECT_EQ(tabTextColour(form, k), kLightGrey) << k;
    }
    // Hovering selects nothing.
    EXPECT_EQ(form.selectedPage(), Form2::kRomCommand);
}

TEST(Form2Menu, ExitClosesTheWindow) {
    WindowHarness harness;
    harness.form->show();
    ASSERT_TRUE(harness.form->isVisible());
    harness.form->exitAction().trigger();
    EXPECT_FALSE(harness.form->isVisible());
    EXPECT_TRUE(harness.fakes.messages.shown.empty());
}

TEST(Form2Menu, CommandsThatOpenADialogWaitForTheRunningDeviceAction) {
    // A dialog opened inside a transaction's wait would hold that wait, and a programming pulse with
    // it, until the user closed the dialog: the command is refused with the beep instead.
    WindowHarness harness;
    harness.form->show();
    // Page 1 is DATA, where cmdReadMemory lives and the EPROM file actions are visible.
    harness.form->selectPage(1);
    const std::vector<std::pair<const char*, QAction*>> commands = {
        {"open", &harness.form->openOtpFileAction()},
        {"save", &harness.form->saveOtpFileAction()},
        {"topics", &harness.form->helpTopicsAction()},
    };
    for (const auto& [name, action] : commands) {
        harness.fakes.beeper.beeps = 0;
        // duringNextWait runs the command inside the read's wait, that is, while the bus is busy.
        harness.clock.duringNextWait = [action = action] { action->trigger(); };
        harness.form->findChild<QPushButton*>(QStringLiteral("cmdReadMemory"))->click();
        // Each refused command gives exactly one beep, and no file dialog, launcher start or
        // message.
        EXPECT_EQ(harness.fakes.beeper.beeps, 1) << name;
        EXPECT_TRUE(harness.fakes.fileDialogs.requests.empty()) << name;
        EXPECT_TRUE(harness.fakes.launcher.started.empty()) << name;
        EXPECT_TRUE(harness.fakes.messages.shown.empty()) << name;
        // Once the read has run to its end, the bus is free again.
        EXPECT_FALSE(harness.bus.busy()) << name;
    }
    // With the bus free again the same command runs: Topics starts the viewer (or says why not).
    harness.fakes.beeper.beeps = 0;
    harness.form->helpTopicsAction().trigger();
    EXPECT_EQ(harness.fakes.beeper.beeps, 0);
    // Topics either starts the viewer or shows a message, so exactly one of the two happens.
    EXPECT_EQ(harness.fakes.launcher.started.size() + harness.fakes.messages.shown.size(), 1u);
}

TEST(Form2Menu, AboutIsShownEvenWhileADeviceActionRuns) {
    // Showing the About window returns at once; it holds no wait, so nothing needs refusing.
    WindowHarness harness;
    harness.form->show();
    harness.form->selectPage(1);
    bool shownDuringRead = false;
    harness.clock.duringNextWait = [&] {
        harness.form->helpAboutAction().trigger();
        // The null check comes first because the About window may not exist until the action has
        // run.
        shownDuringRead = harness.form->aboutWindow() != nullptr && harness.form->aboutWindow()->isVisible();
    };
    harness.form->findChild<QPushButton*>(QStringLiteral("cmdReadMemory"))->click();
    EXPECT_TRUE(shownDuringRead);
    EXPECT_EQ(harness.fakes.beeper.beeps, 0);
    EXPECT_TRUE(harness.fakes.messages.shown.empty()) << "the read went on to its end without a failure";
    EXPECT_FALSE(harness.bus.busy());
    harness.form->aboutWindow()->hide();
}

} // namespace
} // namespace palisade::ui
