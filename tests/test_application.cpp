// Start-up: the splash, the 0.5 s wait, the adapter choice with its messages, the trace, and the
// start-up error handler.

#include "app/standard_adapters.h"
#include "sim/sim_bench.h"
#include "support/hook_clock.h"
#include "support/ui_fakes.h"
#include "ui/application.h"
#include "ui/form2.h"
#include "ui/frm_about.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace palisade::ui {
namespace {

using testing_support::FakeServices;
using testing_support::HookClock;

const QString kUsbError = QStringLiteral("USB Error. Insure USB cable is connected and Driver is working");

FrmAbout* shownSplash() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("frmAbout") && widget->isVisible()) {
            return static_cast<FrmAbout*>(widget);
        }
    }
    return nullptr;
}

// Calls `onShow` with every window as it is shown, while it lives.
class SplashWatch final : public QObject {
public:
    explicit SplashWatch(std::function<void(QWidget*)> onShow) : m_onShow(std::move(onShow)) {
        qApp->installEventFilter(this);
    }
    ~SplashWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_onShow(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_onShow;
};

class StartUp : public testing::Test {
protected:
    StartUp() { registerStandardAdapters(registry); }

    std::unique_ptr<Application> makeApplication(AdapterOptions options) {
        return std::make_unique<Application>(fakes.services, clock, registry, std::move(options),
                                             AppPaths{QCoreApplication::applicationFilePath(), QString()});
    }

    FakeServices fakes;
    HookClock clock;
    AdapterRegistry registry;
};

TEST_F(StartUp, ShowsTheSplashWaitsHalfASecondThenShowsTheWindowOnTheDefaultBench) {
    auto application = makeApplication({});
    // Whether the splash was still up when the window first appeared.
    bool splashWhenWindowShown = true;
    SplashWatch watch([&](QWidget* window) {
        if (qobject_cast<Form2*>(window) != nullptr) {
            splashWhenWindowShown = shownSplash() != nullptr;
        }
    });
    bool splashDuringWait = false;
    bool windowDuringWait = true;
    clock.duringNextWait = [&] {
        splashDuringWait = shownSplash() != nullptr;
        windowDuringWait = application->mainWindow() != nullptr;
    };
    ASSERT_TRUE(application->start());

    EXPECT_FALSE(splashWhenWindowShown) << "the splash is hidden before the window is shown";
    EXPECT_TRUE(splashDuringWait);
    EXPECT_FALSE(windowDuringWait);
    ASSERT_FALSE(clock.inner.waits().empty());
    EXPECT_DOUBLE_EQ(clock.inner.waits()[0], 0.5);
    Form2* form = application->mainWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(shownSplash(), nullptr);
    // The splash stays loaded, hidden, for the Help menu.
    ASSERT_NE(form->aboutWindow(), nullptr);
    EXPECT_FALSE(form->aboutWindow()->isVisible());
    EXPECT_TRUE(fakes.messages.shown.empty());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("stbStatusPanel1"))->text(),
              QStringLiteral("Simulated bench (1 device)"));
    EXPECT_EQ(form->selectedPage(), Form2::kRomCommand);
}

TEST_F(StartUp, AnAdapterChoiceThatCannotBeHonouredIsReportedThenTheUsbErrorFollows) {
    QTemporaryDir dir;
    QFile broken(dir.filePath(QStringLiteral("bench.json")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"devices\": [ {\"id\": \"not hex\"} ]}");
    broken.close();
    const std::vector<std::string> choices = {"usb-gadget", "sim:" + broken.fileName().toStdString(),
                                              "sim:" +
                                                  dir.filePath(QStringLiteral("missing.json")).toStdString()};
    for (const std::string& choice : choices) {
        fakes.messages.clear();
        auto application = makeApplication({choice, ""});
        ASSERT_TRUE(application->start()) << choice;
        ASSERT_EQ(fakes.messages.shown.size(), 2u) << choice;
        EXPECT_NE(fakes.messages.shown[0].text, kUsbError) << choice;
        EXPECT_FALSE(fakes.messages.shown[0].text.isEmpty()) << choice;
        EXPECT_EQ(fakes.messages.shown[1].text, kUsbError) << choice;
        Form2* form = application->mainWindow();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->adapterOpened());
        EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("stbStatusPanel1"))->text(), QString());
    }
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("missing.json")));
}

TEST_F(StartUp, TheSerialAdapterIsOfferedAsWell) {
    // A port that is not there: the kind is known, so the port's own reason comes first, then the
    // USB error.
    auto missingPort = makeApplication({"serial:/nonexistent/ttyUSB9", ""});
    ASSERT_TRUE(missingPort->start());
    ASSERT_EQ(fakes.messages.shown.size(), 2u);
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("/nonexistent/ttyUSB9")))
        << fakes.messages.shown[0].text.toStdString();
    EXPECT_EQ(fakes.messages.shown[1].text, kUsbError);
    EXPECT_FALSE(missingPort->mainWindow()->adapterOpened());

    // A malformed setting is the adapter choice's own error, then the USB error.
    fakes.messages.clear();
    auto malformed = makeApplication({"serial:/dev/null,vpp=somewhere", ""});
    ASSERT_TRUE(malformed->start());
    ASSERT_EQ(fakes.messages.shown.size(), 2u);
    EXPECT_NE(fakes.messages.shown[0].text, kUsbError);
    EXPECT_EQ(fakes.messages.shown[1].text, kUsbError);
}

TEST_F(StartUp, AnErrorDuringStartUpIsShownWithItsNumberAndStartUpEnds) {
    registry.add("sim", [](const std::string&, Clock&) -> std::unique_ptr<Adapter> {
        throw std::runtime_error("the adapter library is missing");
    });
    auto application = makeApplication({});
    EXPECT_FALSE(application->start());
    EXPECT_EQ(fakes.messages.texts(),
              QStringList{QStringLiteral("Error #: 1  the adapter library is missing")});
    EXPECT_EQ(application->mainWindow(), nullptr);
    EXPECT_EQ(shownSplash(), nullptr);
    EXPECT_EQ(startupErrorText(7, QStringLiteral("Out of memory")),
              QStringLiteral("Error #: 7  Out of memory"));
}

TEST_F(StartUp, TheTraceVariableWritesEveryBusOperationToItsFile) {
    QTemporaryDir dir;
    const QString traceFile = dir.filePath(QStringLiteral("bus trace.txt"));
    auto application = makeApplication({"sim", traceFile.toStdString()});
    ASSERT_TRUE(application->start());
    QTest::mouseClick(application->mainWindow()->findChild<QPushButton*>(QStringLiteral("Command11")),
                      Qt::LeftButton);
    ASSERT_NE(application->trace(), nullptr);
    EXPECT_EQ(application->trace()->entries().size(), 10u);

    QFile file(traceFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" reset 1")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" write 33")));
    EXPECT_TRUE(lines[9].endsWith(QStringLiteral(" read FB")));
    // "<seconds, 6 decimals> <op> [value]"
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d{6} write 33$")).match(lines[1]).hasMatch())
        << lines[1].toStdString();

    // A trace file that cannot be written stops start-up with the error handler's message.
    fakes.messages.clear();
    auto unwritable =
        makeApplication({"sim", dir.filePath(QStringLiteral("no folder/trace.txt")).toStdString()});
    EXPECT_FALSE(unwritable->start());
    ASSERT_EQ(fakes.messages.shown.size(), 1u);
    EXPECT_TRUE(fakes.messages.shown[0].text.startsWith(QStringLiteral("Error #: 1  ")));
}

} // namespace
} // namespace palisade::ui
