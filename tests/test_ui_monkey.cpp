// A seeded monkey: thousands of random clicks and keys on every visible, enabled control of every
// page (the hidden pages and ID ROM groups shown for it), and more of them inside the waits of the
// reads, writes, status writes, authentications and ID ROM actions they start. Over the whole
// trace the rule "one device action at a time" must hold. A failure prints the seed; set
// PALISADE_MONKEY_SEED to replay it. Without it the run uses one fixed seed, so that a test run
// gives the same answer every time; PALISADE_MONKEY_SEED=random explores a new seed.

#include "device/hex_digits.h"
#include "support/action_window.h"
#include "support/window_harness.h"
#include "ui/data_page.h"
#include "ui/form2.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string_view>

namespace palisade::ui {
namespace {

using testing_support::ActionWindow;

class Monkey {
public:
    Monkey(ActionWindow& window, std::uint64_t seed) : m_window(window), m_random(seed) {}

    // One input somewhere in the window.
    void act() {
        const int choice = pick(100);
        if (choice < 6) {
            m_window.form->selectPage(pick(Form2::kPageCount));
        } else if (choice < 9) {
            triggerMenuCommand();
        } else if (choice < 11) {
            fillDataGrid();
        } else if (choice < 16) {
            pressKey(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                            : m_window.form.get());
        } else {
            useControl();
        }
        ++m_inputs;
    }

    int inputs() const { return m_inputs; }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    void useControl() {
        std::vector<QWidget*> controls;
        for (QWidget* widget : m_window.form->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->isEnabled()) {
                continue;
            }
            if (qobject_cast<QAbstractButton*>(widget) != nullptr ||
                qobject_cast<QLineEdit*>(widget) != nullptr ||
                qobject_cast<QTableWidget*>(widget) != nullptr ||
                qobject_cast<QTextEdit*>(widget) != nullptr) {
                controls.push_back(widget);
            }
        }
        if (controls.empty()) {
            return;
        }
        QWidget* control = controls[static_cast<std::size_t>(pick(static_cast<int>(controls.size())))];
        if (auto* grid = qobject_cast<QTableWidget*>(control)) {
            const QRect cell =
                grid->visualRect(grid->model()->index(pick(grid->rowCount()), pick(grid->columnCount())));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        } else if (qobject_cast<QLineEdit*>(control) != nullptr ||
                   qobject_cast<QTextEdit*>(control) != nullptr) {
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(3, 3));
            if (pick(3) == 0) {
                pressKey(control);
            } else {
                static const QString kTyped = QStringLiteral("0123456789ABCDEFabcdef 5AxZ");
                QString text;
                for (int n = pick(5) + 1; n > 0; --n) {
                    text += kTyped[pick(static_cast<int>(kTyped.size()))];
                }
                QTest::keyClicks(control, text);
            }
        } else if (pick(5) == 0) {
            QTest::keyClick(control, Qt::Key_Space);
        } else {
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, 4));
        }
    }

    void pressKey(QWidget* target) {
        static const std::array<Qt::Key, 8> kKeys = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape,
                                                     Qt::Key_Space,  Qt::Key_Tab,   Qt::Key_Backspace,
                                                     Qt::Key_Delete, Qt::Key_5};
        QTest::keyClick(target, kKeys[static_cast<std::size_t>(pick(static_cast<int>(kKeys.size())))]);
    }

    // Every menu command but Exit (the closing has tests of its own) and About (a modal window).
    void triggerMenuCommand() {
        Form2& form = *m_window.form;
        const std::array<QAction*, 3> commands = {&form.openOtpFileAction(), &form.saveOtpFileAction(),
                                                  &form.helpTopicsAction()};
        commands[static_cast<std::size_t>(pick(3))]->trigger();
    }

    // What opening a data file does to the grid: hex bytes, so that a whole-image write goes ahead.
    void fillDataGrid() {
        QStringList texts;
        for (int a = 0; a < 192; ++a) {
            texts << QString::fromStdString(HexByteText(pick(256)));
        }
        m_window.form->dataPage().setCellTexts(texts);
    }

    ActionWindow& m_window;
    std::mt19937_64 m_random;
    int m_inputs = 0;
};

std::uint64_t monkeySeed() {
    constexpr std::uint64_t kDefaultSeed = 20261213;
    const char* chosen = std::getenv("PALISADE_MONKEY_SEED");
    if (chosen == nullptr || *chosen == '\0') {
        return kDefaultSeed;
    }
    if (std::string_view(chosen) == "random") {
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return std::strtoull(chosen, nullptr, 10);
}

TEST(UiMonkey, ThousandsOfRandomInputsNeverBreakOneActionAtATime) {
    constexpr int kSteps = 1500;
    const std::uint64_t seed = monkeySeed();
    SCOPED_TRACE("monkey seed " + std::to_string(seed) + " (PALISADE_MONKEY_SEED=" + std::to_string(seed) +
                 " replays it)");
    ActionWindow window({testing_support::deviceWithSerial(1), sim::DeviceConfig::blank()});
    for (const char* frame :
         {"fraWriteIdRom", "fraInhibitWriteIdRom", "fraProgramWriteIdRom", "fraProgramInhibitWriteIdRom"}) {
        window.find<QGroupBox>(QString::fromLatin1(frame)).show();
    }
    Monkey top(window, seed);
    Monkey inside(window, seed ^ 0x9E3779B97F4A7C15ull);
    std::mt19937 chance(static_cast<std::uint32_t>(seed));
    window.clock.duringEveryWait = [&] {
        if (std::uniform_int_distribution<int>(0, 3)(chance) == 0) {
            inside.act();
        }
    };
    std::uint64_t actionsBefore = window.bus.actionNumber();
    for (int step = 0; step < kSteps; ++step) {
        top.act();
    }
    window.clock.duringEveryWait = nullptr;
    for (const auto& violation : window.violations()) {
        ADD_FAILURE() << violation;
    }
    EXPECT_FALSE(window.bench.vppOn());
    EXPECT_FALSE(window.bus.busy());
    // It did exercise the rule: actions ran, inputs landed inside their waits, some were refused.
    EXPECT_GT(window.bus.actionNumber() - actionsBefore, 100u);
    EXPECT_GT(inside.inputs(), 100);
    EXPECT_GT(window.fakes.beeper.beeps, 10);
    std::size_t pulses = 0;
    for (const auto& entry : window.trace.entries()) {
        pulses += entry.op == TraceEntry::Op::Vpp && entry.value != 0 ? 1 : 0;
    }
    EXPECT_GT(pulses, 10u);
    std::cout << "[ monkey   ] seed " << seed << ": " << top.inputs() << " inputs, " << inside.inputs()
              << " inside waits, " << window.bus.actionNumber() - actionsBefore << " actions, " << pulses
              << " pulses, " << window.fakes.beeper.beeps << " beeps\n";
}

} // namespace
} // namespace palisade::ui
