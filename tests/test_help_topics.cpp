// "&Topics": which help file it finds, how it starts the viewer, and what it says when it cannot.

#include "support/window_harness.h"
#include "ui/help_topics.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::FakeServices;
using testing_support::WindowHarness;

// Creates any missing parent folders, then writes a short file. An ASSERT in a void helper returns
// only from the helper, so the calling test goes on after a failure here.
void writeFile(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("help\n");
}

// A program folder and a data folder, both with blanks and a shell character in their paths.
struct Folders {
    // root is declared first, so the temporary directory exists before the path members below are
    // built from it in declaration order.
    QTemporaryDir root;
    // The blanks, semicolon and "$HOME" would be split or expanded if the path went through a
    // shell, so these names check that the help path reaches the viewer intact.
    QString programDir = root.filePath(QStringLiteral("My Tools; $HOME/bin"));
    QString dataDir = root.filePath(QStringLiteral("share it/palisade"));
    // The program path is the program folder plus "palisade"; the data folder is passed as it is.
    AppPaths paths{QDir(programDir).filePath(QStringLiteral("palisade")), dataDir};
    QString besideProgram = QDir(programDir).filePath(QStringLiteral("Palisadehelp.txt"));
    QString inDataDir = QDir(dataDir).filePath(QStringLiteral("Palisadehelp.txt"));
};

// With the help file in both places, the one beside the program wins. It is started through
// xdg-open as exactly one argument, and no message is shown.
TEST(HelpTopics, OpensTheFileBesideTheProgramFirstAsOneArgumentOfTheViewer) {
    Folders folders;
    writeFile(folders.besideProgram);
    writeFile(folders.inDataDir);
    FakeServices fakes;
    showHelpTopics(fakes.services, folders.paths);
    ASSERT_EQ(fakes.launcher.started.size(), 1u);
    EXPECT_EQ(fakes.launcher.started[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(fakes.launcher.started[0].arguments, QStringList{folders.besideProgram});
    EXPECT_TRUE(fakes.messages.shown.empty());
}

// With the file only in the data folder, both showHelpTopics and findHelpFile settle on that copy.
TEST(HelpTopics, FallsBackToTheInstalledDataFolder) {
    Folders folders;
    writeFile(folders.inDataDir);
    FakeServices fakes;
    showHelpTopics(fakes.services, folders.paths);
    ASSERT_EQ(fakes.launcher.started.size(), 1u);
    EXPECT_EQ(fakes.launcher.started[0].arguments, QStringList{folders.inDataDir});
    EXPECT_EQ(findHelpFile(folders.paths), folders.inDataDir);
}

// The data folder given here does not exist, so only the prefix/share lookup derived from
// prefix/bin/palisade can find the file. The result is compared as an absolute path.
TEST(HelpTopics, FindsTheDataFolderOfAnInstallationBesideTheProgramsBinFolder) {
    // prefix/bin/palisade with prefix/share/palisade/Palisadehelp.txt, wherever the prefix is.
    QTemporaryDir prefix;
    const QString helpFile = prefix.filePath(QStringLiteral("share/palisade/Palisadehelp.txt"));
    writeFile(helpFile);
    const AppPaths paths{prefix.filePath(QStringLiteral("bin/palisade")), QStringLiteral("/nonexistent")};
    EXPECT_EQ(findHelpFile(paths), QFileInfo(helpFile).absoluteFilePath());
}

// First neither file exists, so nothing is launched and the single message names the file and the
// data folder searched. Then a help file exists but the launcher reports failure, and the message
// names that file, under the application's description as title.
TEST(HelpTopics, AMissingHelpFileOrAViewerThatWillNotStartIsToldClearly) {
    Folders folders;
    FakeServices fakes;
    showHelpTopics(fakes.services, folders.paths);
    EXPECT_TRUE(fakes.launcher.started.empty());
    ASSERT_EQ(fakes.messages.shown.size(), 1u);
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("\"Palisadehelp.txt\" was not found")));
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(folders.dataDir));

    writeFile(folders.besideProgram);
    // Earlier messages are cleared so that the size check below counts only the second attempt.
    fakes.messages.clear();
    fakes.launcher.succeeds = false;
    showHelpTopics(fakes.services, folders.paths);
    ASSERT_EQ(fakes.messages.shown.size(), 1u);
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(QStringLiteral("could not be started")));
    EXPECT_TRUE(fakes.messages.shown[0].text.contains(folders.besideProgram));
    EXPECT_EQ(fakes.messages.shown[0].title, QStringLiteral("Vantor Evaluation Software"));
}

// The Help menu entry goes through the same launcher as the direct call, with the same program and
// single argument.
TEST(HelpTopics, TheHelpMenuEntryStartsTheViewerThroughTheLauncher) {
    Folders folders;
    writeFile(folders.besideProgram);
    WindowHarness harness({sim::DeviceConfig::factory()}, folders.paths);
    harness.form->helpTopicsAction().trigger();
    ASSERT_EQ(harness.fakes.launcher.started.size(), 1u);
    EXPECT_EQ(harness.fakes.launcher.started[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(harness.fakes.launcher.started[0].arguments, QStringList{folders.besideProgram});
    // An empty trace shows that showing help puts nothing on the device bus.
    EXPECT_TRUE(harness.trace.entries().empty());
}

} // namespace
} // namespace palisade::ui
