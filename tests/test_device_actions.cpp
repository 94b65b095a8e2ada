// One device action at a time, whatever the user does meanwhile: every input the window takes,
// made while a whole-image write or a status protection write holds the programming voltage on,
// leaves the pulse, the selection, the bus traffic and the chips as the action alone would.

#include "device/hex_digits.h"
#include "support/action_window.h"
#include "support/window_harness.h"
#include "ui/data_page.h"
#include "ui/form2.h"
#include "ui/session.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::ActionWindow;
using testing_support::deviceWithSerial;
using testing_support::shownId;

// Each action is run once undisturbed to get a reference, then again in fresh windows while a
// clock hook injects one user input or closes the form during waits, and the selected ID, bus
// trace, device memories, mode, beeps and dialogs are compared with the reference. Every window is
// built by windowWithDeviceASelected, and its hook is set before startAction and cleared right
// after, so the checks and any later calls run without it. The DeviceActionEntry tests use a bare
// harness to show that runDeviceAction refuses nested waits and second actions, and that a stop
// request ends an action after its pulse.
const std::vector<sim::DeviceConfig> kTwoDevices = {deviceWithSerial(1), deviceWithSerial(2)};

enum class Action { WholeImageWrite, StatusProtectionWrite };

std::string actionName(Action action) {
    return action == Action::WholeImageWrite ? "whole-image write" : "status protection write";
}

// visualRect is in viewport coordinates, so the click goes to the viewport at the cell's centre; a
// click on the table widget itself would land offset by the headers.
void clickCell(QTableWidget& grid, int row, int column) {
    const QRect cell = grid.visualRect(grid.model()->index(row, column));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
}

// Clicks a point near the top-left corner, which lies inside any button at least five pixels
// square.
void clickButton(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 4));
}

// A window in multiple-device mode with device A (the first) selected by its typed ID: an action
// that let a click switch the mode, or select anything else, would reach device B.
std::unique_ptr<ActionWindow> windowWithDeviceASelected() {
    auto window = std::make_unique<ActionWindow>(kTwoDevices);
    window->form->selectPage(Form2::kRomCommand);
    // Option1_1 is the Multiple Devices radio button; clicking it switches the mode before the ID
    // is typed.
    clickButton(window->find<QRadioButton>(QStringLiteral("Option1_1")));
    QLineEdit& typed = window->find<QLineEdit>(QStringLiteral("Text6"));
    // The ID box gets device 0's ID ROM in the form shown to the user, and Command10 then selects
    // it.
    typed.setText(QString::fromStdString(shownId(window->bench.device(0).memory().idRom)));
    clickButton(window->find<QAbstractButton>(QStringLiteral("Command10")));
    EXPECT_EQ(window->device.mode, DeviceMode::Multiple);
    // The trace is cleared so it holds only the action's own operations, not the selection's, when
    // compared with the reference.
    window->clearTrace();
    return window;
}

void startAction(ActionWindow& window, Action action) {
    if (action == Action::WholeImageWrite) {
        window.form->selectPage(Form2::kData);
        QStringList texts;
        // The 192 cells get (a * 29 + 3) & 0xFF: for example cell 0 gets 3, cell 1 gets 32 and
        // cell 9 gets 264 & 0xFF = 8. Because 29 is odd, no two cells get the same byte.
        for (int a = 0; a < 192; ++a) {
            texts << QString::fromStdString(HexByteText((a * 29 + 3) & 0xFF));
        }
        window.form->dataPage().setCellTexts(texts);
        clickButton(window.find<QAbstractButton>(QStringLiteral("cmdWriteMemory")));
    } else {
        window.form->selectPage(Form2::kStatus);
        // Clicking this checkbox starts the status protection write, with no separate write
        // button.
        clickButton(window.find<QAbstractButton>(QStringLiteral("chkWriteProtectionBits_2")));
    }
}

// Snapshots every device's memory in bench order, so index 0 is device A and index 1 is device B.
std::vector<sim::DeviceMemory> memories(const ActionWindow& window) {
    std::vector<sim::DeviceMemory> out;
    for (const auto& device : window.bench.devices()) {
        out.push_back(device->memory());
    }
    return out;
}

// One kind of user input: name labels the trace, and make performs the input on the given window.
struct Input {
    const char* name;
    std::function<void(ActionWindow&)> make;
    // The input asks for something the running action must refuse: the beep.
    bool beeps;
};

const std::vector<Input>& inputs() {
    // Built once and shared by both parameters. beeps is false only for inputs that request
    // nothing the action must refuse: the mode already chosen, tab switches and About.
    static const std::vector<Input> table = {
        {"EPROM grid click",
         [](ActionWindow& w) { clickCell(w.find<QTableWidget>(QStringLiteral("gEprom")), 3, 5); }, true},
        {"STATUS grid click",
         [](ActionWindow& w) { clickCell(w.find<QTableWidget>(QStringLiteral("gStatus")), 2, 1); }, true},
        {"Single Device option",
         [](ActionWindow& w) { clickButton(w.find<QRadioButton>(QStringLiteral("Option1_0"))); }, true},
        {"Multiple Devices option",
         [](ActionWindow& w) { clickButton(w.find<QRadioButton>(QStringLiteral("Option1_1"))); }, false},
        {"typing in the ID box and Select Device",
         [](ActionWindow& w) {
             // keyClicks appends A5 to the ID already in the box, so Select Device would name a
             // different ID if it were not refused.
             QTest::keyClicks(&w.find<QLineEdit>(QStringLiteral("Text6")), QStringLiteral("A5"));
             clickButton(w.find<QAbstractButton>(QStringLiteral("Command10")));
         },
         true},
        {"tab changes",
         [](ActionWindow& w) {
             // The tabs are clicked in this order, so the Data page is the last one shown.
             for (int k : {Form2::kRomCommand, Form2::kStatus, Form2::kData}) {
                 QTest::mouseClick(&w.form->pageTab(k), Qt::LeftButton, {}, QPoint(5, 5));
             }
         },
         false},
        {"Open EPROM File", [](ActionWindow& w) { w.form->openOtpFileAction().trigger(); }, true},
        {"Save EPROM File", [](ActionWindow& w) { w.form->saveOtpFileAction().trigger(); }, true},
        {"Help Topics", [](ActionWindow& w) { w.form->helpTopicsAction().trigger(); }, true},
        // About only shows a window; it may open during an action.
        {"Help About", [](ActionWindow& w) { w.form->helpAboutAction().trigger(); }, false},
        {"keys: Space on Write and Read Status, Enter in both editors and the ID box",
         [](ActionWindow& w) {
             // Keyboard routes to the same commands: Space activates a focused button, and Return
             // submits each line editor and the ID box.
             QTest::keyClick(&w.find<QAbstractButton>(QStringLiteral("cmdWriteMemory")), Qt::Key_Space);
             QTest::keyClick(&w.find<QAbstractButton>(QStringLiteral("cmdReadStatus")), Qt::Key_Space);
             QTest::keyClick(&w.find<QLineEdit>(QStringLiteral("txtEpromWrite")), Qt::Key_Return);
             QTest::keyClick(&w.find<QLineEdit>(QStringLiteral("txtStatusWrite")), Qt::Key_Return);
             QTest::keyClick(&w.find<QLineEdit>(QStringLiteral("Text6")), Qt::Key_Return);
         },
         true},
    };
    return table;
}

class OneActionAtATime : public testing::TestWithParam<Action> {};

TEST_P(OneActionAtATime, InputsDuringTheActionChangeNothingItDoes) {
    const Action action = GetParam();
    auto reference = windowWithDeviceASelected();
    startAction(*reference, action);
    // The reference run must be clean on its own; otherwise a failure in a disturbed run would say
    // nothing about the inputs.
    ASSERT_TRUE(reference->violations().empty());
    ASSERT_TRUE(reference->fakes.messages.shown.empty())
        << reference->fakes.messages.shown[0].text.toStdString();
    const auto expected = memories(*reference);
    // Memories from a fresh window show the state before the action. Without this check, an action
    // that wrote nothing would pass every later comparison.
    ASSERT_NE(expected, memories(ActionWindow(kTwoDevices))) << "the action programs something";
    ASSERT_EQ(expected[1], kTwoDevices[1].memory) << "device B is not selected";

    for (const Input& input : inputs()) {
        SCOPED_TRACE(actionName(action) + ", " + input.name);
        auto window = windowWithDeviceASelected();
        // First made while the voltage is on (a nested wait would hold the pulse open), then in
        // the next two waits.
        int made = 0;
        // The first input waits for the voltage to come on; after that made > 0 lets the next two
        // waits fire whatever the voltage is. Trace: a wait with the voltage off does nothing, the
        // first wait with it on sets made to 1, and the next two set it to 2 and 3.
        window->clock.duringEveryWait = [&] {
            if ((made > 0 || window->bench.vppOn()) && made < 3) {
                ++made;
                input.make(*window);
            }
        };
        // Counted after the window is built, so beeps from selecting device A are not counted.
        const int beepsBefore = window->fakes.beeper.beeps;
        startAction(*window, action);
        window->clock.duringEveryWait = nullptr;
        // Three inputs prove that the action had a wait with the voltage on, followed by two more
        // waits.
        EXPECT_EQ(made, 3);
        EXPECT_EQ(window->device.SelectedRomId, reference->device.SelectedRomId);
        for (const auto& violation : window->violations()) {
            ADD_FAILURE() << violation;
        }
        // Identical operation lists mean no input added, dropped or reordered any bus byte.
        EXPECT_EQ(window->trace.ops(), reference->trace.ops()) << "no byte but the action's own";
        EXPECT_EQ(memories(*window), expected);
        EXPECT_EQ(window->device.mode, DeviceMode::Multiple);
        EXPECT_TRUE(window->find<QRadioButton>(QStringLiteral("Option1_1")).isChecked());
        // A beep must come exactly when the input asks for something the action refuses.
        EXPECT_EQ(window->fakes.beeper.beeps > beepsBefore, input.beeps);
        EXPECT_TRUE(window->fakes.messages.shown.empty());
        EXPECT_TRUE(window->fakes.fileDialogs.requests.empty());
        EXPECT_TRUE(window->fakes.launcher.started.empty());
    }
}

TEST_P(OneActionAtATime, ClosingTheWindowStopsTheActionAfterThePulseWithNothingShown) {
    const Action action = GetParam();
    auto reference = windowWithDeviceASelected();
    startAction(*reference, action);
    // Before is taken from a fresh window, after from the completed reference run; each device-A
    // block is later checked against both.
    const auto before = memories(ActionWindow(kTwoDevices));
    const auto after = memories(*reference);
    // Closed during a pulse (the second of the write), and in the next wait with the voltage off.
    const int closingPulse = action == Action::WholeImageWrite ? 2 : 1;
    for (const bool duringPulse : {true, false}) {
        SCOPED_TRACE(actionName(action) +
                     (duringPulse ? ", closed during a pulse" : ", closed between pulses"));
        auto window = windowWithDeviceASelected();
        int pulses = 0;
        std::size_t closedAt = 0;
        // pulses counts waits made with the voltage on, not distinct pulses, and stops growing
        // once the window has closed.
        window->clock.duringEveryWait = [&] {
            // After the close the hook does nothing, so close is called once per window.
            if (closedAt != 0) {
                return;
            }
            if (window->bench.vppOn()) {
                ++pulses;
            }
            // With duringPulse set, the close happens in the closingPulse-th wait with the voltage
            // on. Otherwise pulses stays at closingPulse while the voltage is off, so the close
            // happens in the first later wait with the voltage off.
            if (pulses == closingPulse && window->bench.vppOn() == duringPulse) {
                // The trace length at the close marks where the operations made after it begin.
                closedAt = window->trace.entries().size();
                window->form->close();
            }
        };
        startAction(*window, action);
        window->clock.duringEveryWait = nullptr;
        ASSERT_NE(closedAt, 0u);
        for (const auto& violation : window->violations()) {
            ADD_FAILURE() << violation;
        }
        EXPECT_FALSE(window->bench.vppOn());
        // After the close: the running pulse switched off, and nothing else.
        const auto ops = window->trace.ops();
        // Keeps only the operations logged after the close.
        const std::vector<std::string> afterClose(ops.begin() + static_cast<std::ptrdiff_t>(closedAt),
                                                  ops.end());
        EXPECT_EQ(afterClose, duringPulse ? std::vector<std::string>{"vpp off"} : std::vector<std::string>{});
        EXPECT_TRUE(window->fakes.messages.shown.empty());
        EXPECT_TRUE(window->fakes.messages.asked.empty());
        EXPECT_FALSE(window->form->isVisible());
        // Each 8-byte block as before the action or as the action leaves it; device B untouched.
        const auto now = memories(*window);
        EXPECT_EQ(now[1], before[1]);
        // 24 blocks of 8 bytes cover the 192 bytes written by startAction; no block may be left
        // half-written.
        for (std::size_t block = 0; block < 24; ++block) {
            const auto slice = [block](const sim::DeviceMemory& m) {
                return std::vector<std::uint8_t>(m.eprom.begin() + static_cast<std::ptrdiff_t>(8 * block),
                                                 m.eprom.begin() +
                                                     static_cast<std::ptrdiff_t>(8 * block + 8));
            };
            EXPECT_TRUE(slice(now[0]) == slice(before[0]) || slice(now[0]) == slice(after[0])) << block;
        }
        EXPECT_TRUE(now[0].status == before[0].status || now[0].status == after[0].status);
        // A whole-image write closed at its second pulse must leave device A partly programmed,
        // neither as before nor as complete.
        if (action == Action::WholeImageWrite) {
            EXPECT_NE(now[0], before[0]) << "the pulses before the close programmed";
            EXPECT_NE(now[0], after[0]) << "the rest was not written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, OneActionAtATime,
                         testing::Values(Action::WholeImageWrite, Action::StatusProtectionWrite),
                         [](const testing::TestParamInfo<Action>& info) {
                             return info.param == Action::WholeImageWrite ? "WholeImageWrite"
                                                                          : "StatusProtectionWrite";
                         });

// The rule holds by construction, below any page: a wait asked for inside a running wait of the
// bus is refused, and the window's entry for device actions answers it with the beep.
TEST(DeviceActionEntry, AWaitInsideAWaitIsRefusedAndTheOuterWaitKeepsItsLength) {
    testing_support::WindowHarness harness;
    bool refused = false;
    bool ran = true;
    harness.clock.duringNextWait = [&] {
        try {
            // The bus is already inside the outer wait here, so this nested Delay must throw
            // WaitRefused.
            harness.bus.Delay(0.07f);
        } catch (const WaitRefused&) {
            refused = true;
        }
        // A second action through the entry: refused, and told with the beep.
        ran = runDeviceAction(harness.form->context(), [&] { harness.bus.Delay(0.07f); });
    };
    const int beepsBefore = harness.fakes.beeper.beeps;
    runDeviceAction(harness.form->context(), [&] { harness.bus.Delay(0.02f); });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ran);
    EXPECT_EQ(harness.fakes.beeper.beeps, beepsBefore + 1);
    // Only the outer 0.02 wait reaches the inner clock, so neither refused wait added time to it.
    ASSERT_EQ(harness.clock.inner.waits().size(), 1u);
    EXPECT_NEAR(harness.clock.inner.waits()[0], 0.02, 1e-6);
}

TEST(DeviceActionEntry, AStoppedActionEndsAtItsNextBusOperationWithAFullPulseAndTheVoltageOff) {
    testing_support::WindowHarness harness;
    bool reachedEnd = false;
    harness.device.mode = DeviceMode::Single;
    // A stop is requested in every wait made while the voltage is on.
    harness.clock.duringEveryWait = [&] {
        if (harness.bench.vppOn()) {
            harness.bus.requestStop();
        }
    };
    // The stop arrives during ProgramPulse's wait. The pulse still ends normally, and the next bus
    // operation, BusReset, ends the action, so reachedEnd stays false.
    const bool ran = runDeviceAction(harness.form->context(), [&] {
        harness.bus.ResetAndSkipRom();
        harness.bus.ProgramPulse();
        harness.bus.BusReset();
        reachedEnd = true;
    });
    harness.clock.duringEveryWait = nullptr;
    EXPECT_FALSE(ran);
    EXPECT_FALSE(reachedEnd);
    EXPECT_FALSE(harness.bench.vppOn());
    const auto ops = harness.trace.ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.back(), "vpp off");
    EXPECT_EQ(ops[ops.size() - 2], "vpp on");
    // entries() and ops() have the same indices, so this is the time from the last "vpp on" to the
    // closing "vpp off", which must be the full 0.07.
    EXPECT_NEAR(harness.trace.entries().back().time - harness.trace.entries()[ops.size() - 2].time, 0.07,
                1e-6);
    // Later actions send nothing: the tool is ending.
    EXPECT_FALSE(runDeviceAction(harness.form->context(), [&] { harness.bus.BusReset(); }));
    EXPECT_EQ(harness.trace.ops().size(), ops.size());
}

} // namespace
} // namespace palisade::ui
