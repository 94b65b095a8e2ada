/*
 * Finds the help text file and opens it. findHelpFile tries three places in order: beside the
 * executable, a data folder reached from the executable's folder by a build-configured relative
 * path, and the installed data folder. It returns the first readable regular file as a cleaned
 * absolute path, else an empty string. showHelpTopics reports a missing file, or a viewer that
 * will not start, as a warning through the message service.
 */
#include "ui/help_topics.h"

#include "ui/build_info.h"

#include <QDir>
#include <QFileInfo>

namespace palisade::ui {

QString findHelpFile(const AppPaths& paths) {
    const QDir programDir = QFileInfo(paths.executableFile).absoluteDir();
    const QString name = QString::fromLatin1(kHelpFileName);
    const QStringList candidates = {
        programDir.filePath(name),
        QDir(programDir.filePath(QString::fromUtf8(build_info::kDataDirFromBinDir))).filePath(name),
        QDir(paths.installedDataDir).filePath(name),
    };
    for (const QString& candidate : candidates) {
        // Lexically, so that "bin/../share" holds even where the bin folder is gone.
        const QFileInfo file(QDir::cleanPath(candidate));
        // A folder or an unreadable file at an earlier place is passed over, and the search goes
        // on to the next place.
        if (file.isFile() && file.isReadable()) {
            // Cleaned again because absoluteFilePath joins a relative path onto the current
            // folder.
            return QDir::cleanPath(file.absoluteFilePath());
        }
    }
    return {};
}

void showHelpTopics(UiServices& services, const AppPaths& paths) {
    const QString helpFile = findHelpFile(paths);
    if (helpFile.isEmpty()) {
        services.messages.message(
            QStringLiteral("The help file \"%1\" was not found, neither beside the program (%2) nor in %3.")
                .arg(QString::fromLatin1(kHelpFileName),
                     QDir::toNativeSeparators(QFileInfo(paths.executableFile).absolutePath()),
                     QDir::toNativeSeparators(paths.installedDataDir)),
            QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
        return;
    }
    // One argument, whatever the path holds: never through a shell.
    if (!services.launcher.start(QString::fromLatin1(kHelpViewer), {helpFile})) {
        services.messages.message(
            QStringLiteral("The help viewer (%1) could not be started. The help is a plain text file; "
                           "open it with any text editor:\n%2")
                .arg(QString::fromLatin1(kHelpViewer), QDir::toNativeSeparators(helpFile)),
            QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
    }
}

} // namespace palisade::ui
