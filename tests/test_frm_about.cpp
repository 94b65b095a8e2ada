// The About window: its texts, the executable's date or the error reading it, the OK picture,
// and how the Help menu shows it.

#include "support/window_harness.h"
#include "ui/about_info.h"
#include "ui/form2.h"
#include "ui/frm_about.h"
#include "ui/twips.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::FakeBeeper;
using testing_support::WindowHarness;

QString labelText(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// A stand-in for the executable with a modification date of our choosing.
class DatedFile {
public:
    // m_dir is declared before m_path, so the temporary directory exists before filePath is called
    // in this initializer; swapping the two fields would build the path from an unconstructed
    // directory.
    explicit DatedFile(QDate date) : m_path(m_dir.filePath(QStringLiteral("palisade"))) {
        {
            QFile file(m_path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        setDate(date);
    }
    // setFileTime needs an open file, hence the ReadWrite open. Only the day of the time set here
    // reaches the About texts, for example 2021-03-04 at 12:00 shows as "03/04/2021".
    void setDate(QDate date) {
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime(date, QTime(12, 0)), QFileDevice::FileModificationTime));
    }
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// On success the date shows as month/day/year with leading zeros, so 13 April 2007 becomes
// "04/13/2007". The bad-path label still exists but stays empty.
TEST(FrmAbout, ShowsDescriptionVersionAndTheExecutablesDate) {
    FakeBeeper beeper;
    DatedFile executable(QDate(2007, 4, 13));
    FrmAbout about(beeper, executable.path());
    EXPECT_EQ(about.objectName(), QStringLiteral("frmAbout"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Vantor"));
    EXPECT_EQ(labelText(about, "Description"), QStringLiteral("Vantor Evaluation Software"));
    EXPECT_EQ(labelText(about, "RevisionLabel"), QStringLiteral("Version 1.0.1"));
    EXPECT_EQ(labelText(about, "UpdateDate"), QStringLiteral("Last Updated 04/13/2007"));
    // Compared with an empty QString rather than the placeholder from labelText, so this also
    // proves that the label is present.
    EXPECT_EQ(labelText(about, "badpathlabel"), QString());
    EXPECT_FALSE(labelText(about, "Copyright").isEmpty());
    EXPECT_FALSE(labelText(about, "comments").isEmpty());
    EXPECT_EQ(about.size(), QSize(tw(6225), tw(4650)));
    EXPECT_EQ(about.palette().color(QPalette::Window), QColor(Qt::white));
    // The pictures are compiled in and have the sizes the layout expects.
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("Image1"))->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("Image2"))->pixmap().size(), QSize(181, 32));
    EXPECT_FALSE(about.aboutOk().icon().isNull());
}

// versionText joins the three numbers in decimal with dots and no padding or blanks: 12, 0 and 305
// give "Version 12.0.305".
TEST(FrmAbout, TheVersionTextComesFromTheNumbersInDecimalWithoutBlanks) {
    AboutInfo info = AboutInfo::thisRelease();
    EXPECT_EQ(versionText(info), QStringLiteral("Version 1.0.1"));
    info.versionMajor = 12;
    info.versionMinor = 0;
    info.versionRevision = 305;
    EXPECT_EQ(versionText(info), QStringLiteral("Version 12.0.305"));
}

// The file does not exist inside a fresh temporary directory, so reading its date must fail. The
// window then shows an error that names the path and falls back to the date that a default
// FileDate formats to.
TEST(FrmAbout, AnExecutableWhoseDateCannotBeReadShowsTheErrorAndTheZeroDate) {
    FakeBeeper beeper;
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no such program"));
    FrmAbout about(beeper, missing);
    const QString error = labelText(about, "badpathlabel");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    EXPECT_EQ(labelText(about, "UpdateDate"), QStringLiteral("Last Updated 12/30/1899"));
    // The error label is expected at the left edge at tw(1680), whatever its text.
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("badpathlabel"))->pos(), QPoint(0, tw(1680)));
    // Everything else is filled in as usual.
    EXPECT_EQ(labelText(about, "RevisionLabel"), QStringLiteral("Version 1.0.1"));
}

// Clicks on a label and on a bare point near the bottom of the window must neither beep nor hide
// it. Only a click on the OK button beeps once and hides the window.
TEST(FrmAbout, OkBeepsAndHidesAndOnlyTheOkPictureDoes) {
    FakeBeeper beeper;
    DatedFile executable(QDate(2020, 1, 2));
    FrmAbout about(beeper, executable.path());
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.findChild<QLabel*>(QStringLiteral("Description")), Qt::LeftButton);
    // The point lies inside the window's own area, not on any child, so the window itself receives
    // the click.
    QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(5, tw(4400)));
    EXPECT_EQ(beeper.beeps, 0);
    EXPECT_TRUE(about.isVisible());

    QTest::mouseClick(&about.aboutOk(), Qt::LeftButton);
    EXPECT_EQ(beeper.beeps, 1);
    EXPECT_FALSE(about.isVisible());
}

// The Help menu creates the About window once, shows it application-modal, and reuses it after OK
// has hidden it. Only a close from the title bar discards it, and the next showing then builds a
// new window that reads the date again.
TEST(FrmAboutFromHelpMenu, ShowsTheLoadedWindowModallyKeepingItsTextsUntilItIsClosed) {
    DatedFile executable(QDate(2021, 3, 4));
    WindowHarness harness({sim::DeviceConfig::factory()}, AppPaths{executable.path(), QString()});
    Form2& form = *harness.form;
    form.show();

    form.helpAboutAction().trigger();
    // A QPointer becomes null once the window is deleted, which the later checks rely on.
    QPointer<FrmAbout> about = form.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(labelText(*about, "UpdateDate"), QStringLiteral("Last Updated 03/04/2021"));

    // Hidden with OK, shown again: the same window with the same texts, though the file changed.
    QTest::mouseClick(&about->aboutOk(), Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
    // The file date changes while the window is hidden; the unchanged text below proves that the
    // window is reused, not rebuilt.
    executable.setDate(QDate(2022, 5, 6));
    form.helpAboutAction().trigger();
    EXPECT_EQ(form.aboutWindow(), about.data());
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(labelText(*about, "UpdateDate"), QStringLiteral("Last Updated 03/04/2021"));

    // Closed from its title bar it is discarded; the next showing reads the date afresh.
    about->close();
    // Deletion after a close is deferred, so posted DeferredDelete events are flushed here;
    // without this step the QPointer and aboutWindow() would still be non-null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(about, nullptr);
    EXPECT_EQ(form.aboutWindow(), nullptr);
    form.helpAboutAction().trigger();
    ASSERT_NE(form.aboutWindow(), nullptr);
    // The new window shows the date set after the first showing, which proves that it read the
    // file again.
    EXPECT_EQ(labelText(*form.aboutWindow(), "UpdateDate"), QStringLiteral("Last Updated 05/06/2022"));
    // Exactly one beep, from the single OK click; closing from the title bar does not beep.
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
}

// readFileDate returns the date together with an error text. An empty path gives an invalid date
// and a non-empty error, and a default FileDate formats as "12/30/1899".
TEST(AboutInfo, FileDatesReadAndFormatAsMonthDayYear) {
    DatedFile executable(QDate(1999, 12, 31));
    const FileDate date = readFileDate(executable.path());
    EXPECT_EQ(date.date, QDate(1999, 12, 31));
    EXPECT_TRUE(date.error.isEmpty());
    EXPECT_EQ(lastUpdatedText(date), QStringLiteral("Last Updated 12/31/1999"));
    EXPECT_EQ(lastUpdatedText(FileDate{}), QStringLiteral("Last Updated 12/30/1899"));
    const FileDate failed = readFileDate(QString());
    EXPECT_FALSE(failed.date.isValid());
    EXPECT_FALSE(failed.error.isEmpty());
}

} // namespace
} // namespace palisade::ui
