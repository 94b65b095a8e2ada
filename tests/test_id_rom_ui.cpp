// The ID ROM groups on the Program page and the ROM CMD page, and the Program page's bus buttons,
// driven through the real window on the simulated bench.

#include "memory/id_rom.h"
#include "memory/memory_texts.h"
#include "support/window_harness.h"
#include "ui/form2.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::WindowHarness;

// The names of one copy's controls, as the tests look them up.
struct CopyNames {
    // Object name of the page widget that holds this copy's groups; the tests look the page up by
    // it and also print it to label a failing assertion or trace.
    const char* page;
    // Passed to selectPage by reveal, so the copy's own page is current before its frames are
    // shown.
    int pageIndex;
    const char* writeFrame;
    const char* inhibitFrame;
    const char* crc;
    const char* serial;
    const char* family;
    // The option indices differ between the copies: on the Program page the serial option is index
    // 0 and the non-serial option index 1, while on the ROM CMD page the serial option is index 3
    // and the non-serial option index 2.
    const char* serialOption;
    const char* nonSerialOption;
    const char* program;
    const char* inhibit;
};

const CopyNames kProgramPage{"picProgram",
                             Form2::kProgram,
                             "fraProgramWriteIdRom",
                             "fraProgramInhibitWriteIdRom",
                             "txtCrcRom",
                             "txtPgmIdRom",
                             "txtFamilyCode",
                             "optSerial_0",
                             "optSerial_1",
                             "cmdPgmIdRom",
                             "cmdInhibit"};
// The ROM CMD page's controls have generic names, so only the field order ties them to a role:
// Text8 is the CRC box, Text9 the serial box and Text7 the family box, with Command25 as Program
// and Command26 as Inhibit.
const CopyNames kRomPage{"picRomCommand", Form2::kRomCommand,
                         "fraWriteIdRom", "fraInhibitWriteIdRom",
                         "Text8",         "Text9",
                         "Text7",         "optSerial_3",
                         "optSerial_2",   "Command25",
                         "Command26"};

// Each test builds a WindowHarness over the given simulated devices and drives the window only
// through its widgets, the fake message sink, the trace of bus operations and the harness clock.
class IdRomGroupsTest : public testing::Test {
protected:
    // Defaults to one blank device; ProgramBusButtonsTest passes a factory device instead. The
    // form is shown once here, so every test clicks and measures widgets in a window that is on
    // screen.
    explicit IdRomGroupsTest(const std::vector<sim::DeviceConfig>& devices = {sim::DeviceConfig::blank()})
        : harness(devices) {
        harness.form->show();
    }

    // Converts the Latin-1 object name to a QString and hands the lookup to the harness; Widget
    // defaults to QWidget when only visibility or parentage is checked.
    template <typename Widget = QWidget> Widget& find(const char* name) {
        return harness.find<Widget>(QString::fromLatin1(name));
    }
    QLineEdit& box(const char* name) { return find<QLineEdit>(name); }
    QRadioButton& option(const char* name) { return find<QRadioButton>(name); }

    // The groups are hidden in the window; a test shows its copy as a developer would.
    void reveal(const CopyNames& copy) {
        // The page is selected before the two frames are shown, so the frames appear on the page
        // that is current.
        harness.form->selectPage(copy.pageIndex);
        find<QGroupBox>(copy.writeFrame).show();
        find<QGroupBox>(copy.inhibitFrame).show();
    }
    void click(const char* name) { QTest::mouseClick(&find<QAbstractButton>(name), Qt::LeftButton); }
    // Clicks the radio button at point 5,5 of the widget rather than at its centre, which is where
    // click places the press.
    void choose(const char* radio) { QTest::mouseClick(&option(radio), Qt::LeftButton, {}, QPoint(5, 5)); }

    // The box is cleared and then filled key by key, so the text goes through the edit's own input
    // handling and its maxLength applies, as it would for a user.
    void type(const char* name, const QString& text) {
        QLineEdit& edit = box(name);
        edit.clear();
        QTest::keyClicks(&edit, text);
    }

    // Texts the fake message sink has recorded, in the order they were shown; tests clear the sink
    // between their steps.
    QStringList messages() const { return harness.fakes.messages.texts(); }
    // The bench holds one device in every test here, so index 0 is the device that the window
    // talks to.
    sim::SimDevice& device() { return harness.bench.device(0); }

    WindowHarness harness;
};

TEST_F(IdRomGroupsTest, AllFourGroupsAndTheHiddenButtonsStartHidden) {
    for (const auto* copy : {&kProgramPage, &kRomPage}) {
        EXPECT_TRUE(find(copy->writeFrame).isHidden()) << copy->page;
        EXPECT_TRUE(find(copy->inhibitFrame).isHidden()) << copy->page;
        // Each write group is a child of its own page widget, not of some shared container.
        EXPECT_EQ(find(copy->writeFrame).parentWidget(), &find(copy->page));
        EXPECT_TRUE(option(copy->nonSerialOption).isChecked()) << "Non-serial is the default";
        EXPECT_FALSE(option(copy->serialOption).isChecked());
        // The CRC and family boxes each accept at most two characters.
        EXPECT_EQ(box(copy->crc).maxLength(), 2);
        EXPECT_EQ(box(copy->family).maxLength(), 2);
        EXPECT_EQ(find<QAbstractButton>(copy->program).text(), QStringLiteral("Program"));
        EXPECT_EQ(find<QAbstractButton>(copy->inhibit).text(), QStringLiteral("Inhibit"));
    }
    EXPECT_TRUE(find("cmdCalculateCrc").isHidden());
    EXPECT_TRUE(find("cmdCalculateCrcRom").isHidden());
    EXPECT_TRUE(find("cmdReadRom").isHidden());
    // The Reset button is the one bus button in this list that starts visible.
    EXPECT_FALSE(find("cmdReset").isHidden());
    // The boxes stand left to right as CRC, serial number, family code.
    for (const auto* copy : {&kProgramPage, &kRomPage}) {
        // Both copies keep the same left-to-right order of CRC, serial and family boxes.
        EXPECT_LT(box(copy->crc).x(), box(copy->serial).x());
        EXPECT_LT(box(copy->serial).x(), box(copy->family).x());
    }
    // Only the Program page's inhibit group carries an explanation label; its exact text is pinned
    // here, while the ROM CMD page's group has no label at all.
    const auto explanation = find(kProgramPage.inhibitFrame).findChildren<QLabel*>();
    ASSERT_EQ(explanation.size(), 1);
    EXPECT_EQ(explanation.front()->text(),
              QStringLiteral("By inhibitting, the writes to ID ROM are disabled and the PROFILE byte is "
                             "programmed to value 0x55."));
    EXPECT_TRUE(find(kRomPage.inhibitFrame).findChildren<QLabel*>().isEmpty());
}

TEST_F(IdRomGroupsTest, ProgramWritesTheTypedIdOnEitherCopy) {
    for (const auto* copy : {&kProgramPage, &kRomPage}) {
        SCOPED_TRACE(copy->page);
        // Device memory and the message log are reset for each copy, so the second copy starts
        // from a blank chip rather than from the ID the first copy wrote.
        device().memory() = sim::DeviceConfig::blank().memory;
        harness.fakes.messages.clear();
        reveal(*copy);
        type(copy->family, QStringLiteral("09"));
        type(copy->serial, QStringLiteral("000000000001"));
        click(copy->program);
        EXPECT_EQ(messages(), QStringList());
        // With the default non-serial option the serial is not stepped. The boxes end with the
        // computed CRC and with the serial written back in two-character groups.
        EXPECT_EQ(box(copy->crc).text(), QStringLiteral("FB"));
        EXPECT_EQ(box(copy->serial).text(), QStringLiteral("00 00 00 00 00 01"));
        // The device's ID ROM ends equal to sim::kFactoryId. The ReadRom test below reads that ID
        // back as CRC FB, serial 000000000001 and family 09, the same values as here.
        EXPECT_EQ(device().memory().idRom, sim::kFactoryId);
        EXPECT_EQ(device().memory().status[7], 0x00);
        EXPECT_FALSE(harness.fakes.pointer.busy());
    }
    // One busy pointer is shown for each Program click across the two copies, and the pointer is
    // never left busy.
    EXPECT_EQ(harness.fakes.pointer.shows, 2);
}

// With the serial option set, a successful Program steps the serial box by one, carrying across
// bytes. For example, 00 00 00 00 01 FF becomes 00 00 00 00 02 00. An all-FF serial wraps to all
// zeros and shows its message.
TEST_F(IdRomGroupsTest, SerialOptionStepsTheBoxAndWrapsWithItsMessage) {
    struct Case {
        const CopyNames* copy;
        QString serial;
        QString after;
        QStringList shown;
    };
    const std::vector<Case> cases = {
        {&kProgramPage, QStringLiteral("00 00 00 00 01 FF"), QStringLiteral("00 00 00 00 02 00"), {}},
        {&kRomPage,
         QStringLiteral("FF FF FF FF FF FF"),
         QStringLiteral("00 00 00 00 00 00"),
         {QStringLiteral("Serial number must start from 0.")}},
    };
    // Memory and messages are reset for each case, so the message list compares exactly against
    // the case's expected list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy->page);
        device().memory() = sim::DeviceConfig::blank().memory;
        harness.fakes.messages.clear();
        reveal(*c.copy);
        choose(c.copy->serialOption);
        ASSERT_TRUE(option(c.copy->serialOption).isChecked());
        type(c.copy->family, QStringLiteral("09"));
        type(c.copy->serial, c.serial);
        click(c.copy->program);
        EXPECT_EQ(messages(), c.shown);
        EXPECT_EQ(box(c.copy->serial).text(), c.after);
    }
    // The other copy's options are a group of their own.
    EXPECT_TRUE(option(kProgramPage.serialOption).isChecked());
    EXPECT_TRUE(option(kRomPage.serialOption).isChecked());
}

// "Serial number must start from 0." and "Inhibit Error" are shown at their own step, while the
// operation runs, before the bus steps that follow them.
TEST_F(IdRomGroupsTest, MessagesThatLetTheOperationGoOnComeAtTheirOwnStep) {
    // Counts how often an operation string appears in the trace at the moment it is called, so
    // each message can be placed among the bus steps.
    const auto count = [&](const char* op) {
        const auto ops = harness.trace.ops();
        return std::count(ops.begin(), ops.end(), std::string(op));
    };
    std::vector<std::pair<QString, std::vector<long>>> seen;
    // The hook runs while the message is being shown, inside the click, so the counts record which
    // bus steps had already happened when the message appeared.
    harness.fakes.messages.onMessage = [&](const testing_support::ShownMessage& shown) {
        seen.push_back({shown.text,
                        {static_cast<long>(count("vpp off")), static_cast<long>(count("write AA")),
                         static_cast<long>(count("write 89"))}});
    };

    reveal(kProgramPage);
    choose(kProgramPage.serialOption);
    type(kProgramPage.family, QStringLiteral("09"));
    type(kProgramPage.serial, QStringLiteral("FF FF FF FF FF FF"));
    // The trace is cleared after typing and before the click, so the counts start at the Program
    // operation.
    harness.trace.clear();
    click(kProgramPage.program);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, QStringLiteral("Serial number must start from 0."));
    // Nine voltage-off steps have already happened, and the single status read-back comes after
    // the message, so the operation goes on past the message.
    EXPECT_EQ(seen[0].second[0], 9) << "after the status byte's pulse";
    EXPECT_EQ(seen[0].second[1], 0) << "before the status byte is read back";
    EXPECT_EQ(count("write AA"), 1);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Serial number must start from 0.")});

    // The ROM page copy's first inhibit step is not taken by the chip: the profile stays 0x00.
    seen.clear();
    // The seen list and the message log are cleared before the ROM CMD page's Inhibit, so that
    // message is counted on its own.
    harness.fakes.messages.clear();
    reveal(kRomPage);
    harness.trace.clear();
    click(kRomPage.inhibit);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, QStringLiteral("Inhibit Error"));
    // The message appears between the two inhibit steps, and the second step still runs after it.
    EXPECT_EQ(seen[0].second[2], 1) << "after the first inhibit step, before the second";
    EXPECT_EQ(count("write 89"), 2);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Inhibit Error")});
}

// The boxes change at the step that sets them, while the sequence runs: the serial without spaces
// and the CRC once the command is out, and the next serial before the status byte is read back.
TEST_F(IdRomGroupsTest, TheBoxesShowEachStepWhileTheSequenceRuns) {
    reveal(kProgramPage);
    choose(kProgramPage.serialOption);
    type(kProgramPage.family, QStringLiteral("09"));
    type(kProgramPage.serial, QStringLiteral("00 00 00 00 00 01"));
    // The CRC box is emptied first, so the first snapshot shows that the sequence has not yet
    // filled it in.
    box(kProgramPage.crc).clear();
    struct Seen {
        QString serial;
        QString crc;
        long statusReads;
    };
    std::vector<Seen> seen;
    harness.trace.clear();
    // Runs at every clock wait during the click. A snapshot is kept only when the serial or CRC
    // text differs from the last one, so seen holds each distinct state of the boxes in order.
    harness.clock.duringEveryWait = [&] {
        const auto ops = harness.trace.ops();
        Seen now{box(kProgramPage.serial).text(), box(kProgramPage.crc).text(),
                 static_cast<long>(std::count(ops.begin(), ops.end(), std::string("write AA")))};
        if (seen.empty() || seen.back().serial != now.serial || seen.back().crc != now.crc) {
            seen.push_back(now);
        }
    };
    click(kProgramPage.program);
    // The hook is removed once the click returns, so no later wait calls a lambda whose captured
    // locals are gone.
    harness.clock.duringEveryWait = nullptr;
    // Three states are expected: the serial as typed with no CRC, then the unspaced serial with
    // its CRC, then the stepped serial with the same CRC.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].serial, QStringLiteral("00 00 00 00 00 01")) << "as typed until the command is out";
    EXPECT_EQ(seen[0].crc, QString());
    EXPECT_EQ(seen[1].serial, QStringLiteral("000000000001"));
    EXPECT_FALSE(seen[1].crc.isEmpty());
    EXPECT_EQ(seen[2].serial, QStringLiteral("00 00 00 00 00 02"));
    EXPECT_EQ(seen[2].crc, seen[1].crc) << "the CRC box keeps the CRC of the ID programmed";
    EXPECT_EQ(seen[2].statusReads, 0) << "the next serial shows before the status byte is read back";
    EXPECT_EQ(messages(), QStringList{});
}

TEST_F(IdRomGroupsTest, FailuresShowTheirMessageAndLeaveTheBoxesAsTheStepsSetThem) {
    // The device's ID ROM already holds sim::kFactoryId before the Program click, and with that
    // memory the attempt ends in Program Error.
    device().memory().idRom = sim::kFactoryId;
    reveal(kProgramPage);
    choose(kProgramPage.serialOption);
    type(kProgramPage.family, QStringLiteral("09"));
    type(kProgramPage.serial, QStringLiteral("00 00 00 00 00 02"));
    click(kProgramPage.program);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Program Error. Try again")});
    // On failure the serial keeps the unspaced form that the command step gave it and is not
    // stepped, even though the serial option is chosen.
    EXPECT_EQ(box(kProgramPage.serial).text(), QStringLiteral("000000000002")) << "no spaces, not stepped";
    EXPECT_FALSE(box(kProgramPage.crc).text().isEmpty());

    harness.fakes.messages.clear();
    device().memory() = sim::DeviceConfig::blank().memory;
    // A blank chip is restored, so this second attempt can fail only on the corrupted data CRC.
    device().corruptNextDataCrc();
    click(kProgramPage.program);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("CRC error, verify communication line and try again.")});
}

// Refused input is caught before any bus step. The family code 9G is refused, and so is the serial
// "1". Each refusal adds one message and leaves the boxes as typed.
TEST_F(IdRomGroupsTest, RefusedEntriesSendNothing) {
    reveal(kRomPage);
    type(kRomPage.family, QStringLiteral("9G"));
    type(kRomPage.serial, QStringLiteral("000000000001"));
    click(kRomPage.program);
    EXPECT_EQ(messages(), QStringList{QString::fromLatin1(kInvalidFamilyCodeMessage)});
    type(kRomPage.family, QStringLiteral("09"));
    type(kRomPage.serial, QStringLiteral("1"));
    click(kRomPage.program);
    EXPECT_EQ(messages().size(), 2);
    EXPECT_EQ(messages().back(), QString::fromLatin1(kInvalidSerialMessage));
    EXPECT_EQ(box(kRomPage.serial).text(), QStringLiteral("1")) << "what the user typed stays";
    EXPECT_TRUE(box(kRomPage.crc).text().isEmpty());
    // The trace has not been cleared since the harness was built, so the check covers every bus
    // step the test could have caused.
    EXPECT_TRUE(harness.trace.entries().empty());
}

// The ROM CMD page is first put in Multiple mode with the select button enabled. Inhibit from the
// Program page switches to Single mode for the operation and puts Multiple back afterwards.
TEST_F(IdRomGroupsTest, InhibitRunsInSingleDeviceModeAndPutsTheOptionsBack) {
    auto& single = option("Option1_0");
    auto& multiple = option("Option1_1");
    auto& selectDevice = find<QAbstractButton>("Command10");
    harness.form->selectPage(Form2::kRomCommand);
    QTest::mouseClick(&multiple, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(multiple.isChecked());
    ASSERT_TRUE(selectDevice.isEnabled());

    reveal(kProgramPage);
    bool singleDuring = false;
    bool matchRomDisabledDuring = false;
    // Runs once, at the first wait of the inhibit sequence, to capture the mode and the button
    // state mid-operation.
    harness.clock.duringNextWait = [&] {
        singleDuring = single.isChecked() && harness.device.mode == DeviceMode::Single;
        matchRomDisabledDuring = !selectDevice.isEnabled();
    };
    click(kProgramPage.inhibit);
    EXPECT_TRUE(singleDuring);
    EXPECT_TRUE(matchRomDisabledDuring) << "the page reacts as to a user's choice";
    EXPECT_TRUE(multiple.isChecked());
    EXPECT_FALSE(single.isChecked());
    EXPECT_EQ(harness.device.mode, DeviceMode::Multiple);
    EXPECT_TRUE(selectDevice.isEnabled());
    EXPECT_EQ(messages(), QStringList());
    // The Program page inhibit sets the profile to 0x55 and locks the ID ROM, as its label
    // describes.
    EXPECT_EQ(device().memory().profile, 0x55);
    EXPECT_TRUE(device().memory().idRomInhibited);
    EXPECT_FALSE(harness.fakes.pointer.busy());

    // A later Program changes nothing on the device.
    type(kProgramPage.family, QStringLiteral("09"));
    type(kProgramPage.serial, QStringLiteral("000000000001"));
    // Once the ID ROM is inhibited, Program reports an error and the ID ROM stays blank.
    click(kProgramPage.program);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Program Error. Try again")});
    EXPECT_EQ(device().memory().idRom, sim::kBlankId);
}

// The ROM CMD page's inhibit reports Inhibit Error and leaves the profile at 0x00, yet the ID ROM
// still ends locked, and the page stays in Single mode.
TEST_F(IdRomGroupsTest, RomPageInhibitReportsInhibitErrorYetLocksTheIdRom) {
    reveal(kRomPage);
    click(kRomPage.inhibit);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Inhibit Error")});
    EXPECT_EQ(device().memory().profile, 0x00);
    EXPECT_TRUE(device().memory().idRomInhibited);
    EXPECT_TRUE(option("Option1_0").isChecked());
    EXPECT_EQ(harness.device.mode, DeviceMode::Single);
}

TEST_F(IdRomGroupsTest, AClickDuringAnotherActionBeepsAndSendsNothing) {
    reveal(kProgramPage);
    type(kProgramPage.family, QStringLiteral("09"));
    type(kProgramPage.serial, QStringLiteral("000000000001"));
    std::size_t opsBefore = 0;
    std::size_t opsAfter = 0;
    // While Program waits at its first step, Inhibit and Reset are clicked through
    // QAbstractButton::click. Each click beeps and adds no bus step, and the Program that is
    // already running completes unchanged.
    harness.clock.duringNextWait = [&] {
        opsBefore = harness.trace.entries().size();
        find<QAbstractButton>(kProgramPage.inhibit).click();
        find<QAbstractButton>("cmdReset").click();
        opsAfter = harness.trace.entries().size();
    };
    click(kProgramPage.program);
    EXPECT_EQ(harness.fakes.beeper.beeps, 2);
    EXPECT_EQ(opsAfter, opsBefore);
    EXPECT_EQ(device().memory().idRom, sim::kFactoryId);
    EXPECT_EQ(device().memory().profile, 0x00);
}

// ---- the Program page's bus buttons ----

class ProgramBusButtonsTest : public IdRomGroupsTest {
protected:
    // Uses a factory device, so ReadRom finds a programmed ID, and starts on the Program page.
    ProgramBusButtonsTest() : IdRomGroupsTest({sim::DeviceConfig::factory()}) {
        harness.form->selectPage(Form2::kProgram);
    }
};

TEST_F(ProgramBusButtonsTest, EachButtonIsOneBusStep) {
    click("cmdReset");
    click("cmdSkipRom");
    // Reset and Skip ROM each produce exactly one trace operation.
    EXPECT_EQ(harness.trace.ops(), (std::vector<std::string>{"reset 1", "write CC"}));

    harness.trace.clear();
    // The clock's recorded waits are cleared with the trace, so the wait count below covers
    // Command23 alone.
    harness.clock.inner.clearRecord();
    click("Command23");
    const auto& entries = harness.trace.entries();
    ASSERT_EQ(harness.trace.ops(), (std::vector<std::string>{"vpp on", "vpp off"}));
    // No lead-in: the only wait is the 0.07 s with the voltage on.
    ASSERT_EQ(harness.clock.inner.waits().size(), 1u);
    // The gap between the voltage-on and voltage-off entries is 0.07 s, to within 1e-6.
    EXPECT_NEAR(entries[1].time - entries[0].time, 0.07, 1e-6);
    EXPECT_FALSE(harness.bench.vppOn());
}

TEST_F(ProgramBusButtonsTest, ReadRomShowsTheIdOnTheRomCommandPage) {
    auto& readRom = find<QAbstractButton>("cmdReadRom");
    // cmdReadRom starts hidden, so it is triggered with QAbstractButton::click rather than a mouse
    // click.
    readRom.click();
    // The label lists the CRC, the six serial bytes and the family code, each followed by a space.
    EXPECT_EQ(find<QLabel>("lblRomId").text(), QStringLiteral("FB 00 00 00 00 00 01 09 "));
    EXPECT_EQ(messages(), QStringList());

    // With the device set to presence-only, the ID read back fails its CRC check. The message is
    // shown and the label is left empty.
    device().setPresenceOnly(true);
    readRom.click();
    EXPECT_EQ(messages(), QStringList{QStringLiteral("CRC did not match for ROM ID.")});
    EXPECT_TRUE(find<QLabel>("lblRomId").text().isEmpty());
}

} // namespace
} // namespace palisade::ui
