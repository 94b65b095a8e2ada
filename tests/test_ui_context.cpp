// Where every device action ends: what the adapter and the bench learnt during an action (or at
// load) reaches the user in a message of its own, once, apart from the action's own messages, and
// an exception that escapes an action is shown while the window goes on. Each failure is checked
// for what the user sees and for what is kept: the bench file's bytes and the chip's state.

#include "device/crc8.h"
#include "device/forwarding_adapter.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "support/hook_clock.h"
#include "support/ui_fakes.h"
#include "ui/form2.h"

#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace palisade::ui {
namespace {

namespace fs = std::filesystem;

const QString kReadFailed = QStringLiteral("Read STATUS ERROR. CRC did not match.");

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passes everything to the bench; throws from the next reset once told to, as a driver with a bug
// or a lost port might.
class ThrowingAdapter final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    ResetResult reset() override {
        if (std::exchange(throwAtNextReset, false) || (throwAtResetNumber > 0 && --throwAtResetNumber == 0)) {
            throw std::runtime_error("the adapter's driver failed");
        }
        return ForwardingAdapter::reset();
    }
    bool throwAtNextReset = false;
    // Throws from the reset with this number, counting from the next one (1); 0 for never.
    int throwAtResetNumber = 0;
};

// The window on a bench loaded from a file in a folder of its own.
class DeviceActionEnd : public testing::Test {
public:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "palisade-end-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::create_directory(folder / "sub");
        path = folder / "sub" / "bench.json";
    }
    void TearDown() override {
        form.reset();
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(folder / "sub")) {
            fs::permissions(folder / "sub", fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(folder);
    }

    void start(const std::string& text) {
        std::ofstream(path) << text;
        startAsItIs();
    }
    void startAsItIs() {
        bench = sim::SimBench::load(path, clock);
        adapter = std::make_unique<ThrowingAdapter>(*bench);
        bus = std::make_unique<Bus>(*adapter, clock);
        form = std::make_unique<Form2>(UiContext{*bus, device, fakes.services, clock, AppPaths{}});
        form->show();
        form->selectPage(Form2::kStatus);
    }
    QStringList messages() { return fakes.messages.texts(); }
    QPushButton& box(int page) {
        return *form->findChild<QPushButton*>(QStringLiteral("chkWriteProtectionBits_%1").arg(page));
    }
    void tickPage3() { QTest::mouseClick(&box(3), Qt::LeftButton); }
    std::uint8_t chipProtection() { return std::as_const(bench->device(0)).memory().status[0]; }

    fs::path folder;
    fs::path path;
    // Makes the command CRC of the first read after the chip has F7 come out wrong.
    std::function<void()> corruptTheRead;
    testing_support::HookClock clock;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<ThrowingAdapter> adapter;
    std::unique_ptr<Bus> bus;
    DeviceState device;
    testing_support::FakeServices fakes;
    std::unique_ptr<Form2> form;
};

const std::string kOneDevice = R"({"devices": [{}]})";

// The failures a bench file can meet once the window runs, each provoked just before "Page 3" is
// ticked: what the user is told, and what the chip and the file keep.
TEST_F(DeviceActionEnd, AWriteBackFailureShowsItsOwnMessageOnceAndTheChipKeepsWhatItWasProgrammedWith) {
    struct Case {
        const char* name;
        std::function<void(DeviceActionEnd&)> provoke;
        // What the messages say after the tick, in order; "" stands for the write-back notice.
        QStringList shown;
        const char* reason;
        std::function<void(DeviceActionEnd&)> checkFile;
    };
    const std::vector<Case> cases = {
        {"written back",
         [](DeviceActionEnd&) {},
         {},
         "",
         [](DeviceActionEnd& t) {
             const auto written = sim::readBenchFile(t.path);
             EXPECT_EQ(written.devices.at(0).config.memory.status[0], 0xF7);
         }},
        {"folder gone after start-up",
         [](DeviceActionEnd& t) { fs::remove_all(t.folder / "sub"); },
         {QString()},
         "No such file or directory",
         [](DeviceActionEnd& t) { EXPECT_FALSE(fs::exists(t.folder / "sub")); }},
        {"a folder where the file was",
         [](DeviceActionEnd& t) {
             fs::remove(t.path);
             fs::create_directory(t.path);
         },
         {QString()},
         "directory",
         [](DeviceActionEnd& t) { EXPECT_TRUE(fs::is_directory(t.path)); }},
        {"flush fails, and the refresh read's CRC too",
         [](DeviceActionEnd& t) {
             t.bench->setIoFaults({[](IoStep step) { return step == IoStep::Sync ? EIO : 0; }});
             t.corruptTheRead = [&t] {
                 if (t.chipProtection() == 0xF7) {
                     t.bench->device(0).corruptNextCommandCrc();
                 } else {
                     t.clock.duringNextWait = t.corruptTheRead;
                 }
             };
             t.clock.duringNextWait = t.corruptTheRead;
         },
         {kReadFailed, QString()},
         "Input/output error",
         [](DeviceActionEnd& t) { EXPECT_EQ(readFile(t.path), kOneDevice); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.messages.shown.clear();
        fs::create_directories(folder / "sub");
        start(kOneDevice);
        EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('|')).toStdString();
        c.provoke(*this);

        tickPage3();

        EXPECT_EQ(chipProtection(), 0xF7) << "the chip keeps what it was programmed with";
        EXPECT_TRUE(box(3).isChecked());
        const QStringList shown = messages();
        ASSERT_EQ(shown.size(), c.shown.size()) << shown.join(QLatin1Char('|')).toStdString();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (!c.shown[i].isNull()) {
                EXPECT_EQ(shown[i], c.shown[i]);
                continue;
            }
            // The notice: a message of its own, naming the file and the reason and what was lost.
            EXPECT_TRUE(shown[i].contains(QString::fromStdString(path.string()))) << shown[i].toStdString();
            EXPECT_TRUE(shown[i].contains(QString::fromLatin1(c.reason))) << shown[i].toStdString();
            EXPECT_TRUE(shown[i].contains(QStringLiteral("kept only until the tool closes")));
            EXPECT_EQ(fakes.messages.shown[static_cast<std::size_t>(i)].icon, MessageIcon::Warning);
        }
        c.checkFile(*this);

        // The failure goes on, but it has been said: the next action adds nothing.
        const auto before = messages().size();
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("cmdReadStatus")), Qt::LeftButton);
        EXPECT_EQ(messages().size(), before);
        form.reset();
        fs::remove_all(folder / "sub");
    }
}

// What the file says as it loads, and a file that cannot keep what is programmed, are said once as
// the window loads, before anything is programmed; programming then shows nothing more, and the
// file keeps its bytes.
TEST_F(DeviceActionEnd, LoadWarningsAndAReadOnlyFileAreSaidOnceAtStartUp) {
    const std::string text = R"({"devices": [
        {"id": "FB 00 00 00 00 00 01 00"},
        {"id": "FB 00 00 00 00 00 01 00"}
    ]})";
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    startAsItIs();

    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 4) << shown.join(QLatin1Char('|')).toStdString();
    // Each device's wrong CRC, the shared ID, then the file that will not be written.
    EXPECT_TRUE(shown[0].contains(QStringLiteral(":2: devices[0]: the ID FB00000000000100 has the CRC")));
    EXPECT_TRUE(shown[1].contains(QStringLiteral(":3: devices[1]: the ID FB00000000000100 has the CRC")));
    EXPECT_TRUE(shown[2].contains(QStringLiteral("devices[1] has the ID FB00000000000100 of devices[0]")));
    EXPECT_TRUE(shown[3].contains(QStringLiteral("is not written back: the file is read-only")));
    for (const auto& message : fakes.messages.shown) {
        EXPECT_EQ(message.icon, MessageIcon::Warning);
    }

    tickPage3();
    EXPECT_EQ(messages().size(), 4) << messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(chipProtection(), 0xF7);
    EXPECT_EQ(std::as_const(bench->device(1)).memory().status[0], 0xF7) << "both answer to Skip ROM";
    EXPECT_EQ(readFile(path), text);
}

// A failure nobody expected escapes the action: it is shown, the voltage is off, the pointer is
// back, and the next action runs as usual.
TEST_F(DeviceActionEnd, AnExceptionEscapingAnActionIsShownAndTheWindowGoesOn) {
    start(kOneDevice);
    auto& readStatus = *form->findChild<QPushButton*>(QStringLiteral("cmdReadStatus"));
    adapter->throwAtNextReset = true;
    QTest::mouseClick(&readStatus, Qt::LeftButton);
    ASSERT_EQ(messages().size(), 1) << messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("the adapter's driver failed")))
        << messages()[0].toStdString();
    EXPECT_EQ(fakes.messages.shown[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(bench->vppOn());
    EXPECT_EQ(fakes.pointer.depth, 0);

    QTest::mouseClick(&readStatus, Qt::LeftButton);
    EXPECT_EQ(messages().size(), 1);
    tickPage3();
    EXPECT_EQ(messages().size(), 1);
    EXPECT_EQ(chipProtection(), 0xF7);
    EXPECT_TRUE(box(3).isChecked());
}

// A control the user changed to start an action does not keep showing the change when the action
// is cut short before it did anything; once the chip was programmed, it shows that.
TEST_F(DeviceActionEnd, ABoxTickedForAnActionThatEscapedShowsWhatTheChipHolds) {
    start(kOneDevice);
    adapter->throwAtNextReset = true;
    tickPage3();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("the adapter's driver failed")));
    EXPECT_EQ(chipProtection(), 0xFF);
    EXPECT_FALSE(box(3).isChecked()) << "nothing was programmed";

    // Programmed, then the refresh read's reset fails: the chip has F7 and the box says so.
    fakes.messages.clear();
    adapter->throwAtResetNumber = 4; // two for the presence test, one for the status write
    tickPage3();
    ASSERT_EQ(messages().size(), 1) << messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(chipProtection(), 0xF7) << messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(box(3).isChecked());
}

} // namespace
} // namespace palisade::ui
