/*
 * Builds the About window's texts. thisRelease fills an AboutInfo with fixed product strings and
 * the build's version numbers, and versionText formats those numbers. readFileDate and
 * lastUpdatedText together turn a file's modification time into the "Last Updated" line, falling
 * back to a fixed date when the time cannot be read.
 */
#include "ui/about_info.h"

#include "app/version.h"

#include <QDateTime>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace palisade::ui {

AboutInfo AboutInfo::thisRelease() {
    AboutInfo info;
    info.productName = QStringLiteral("Vantor");
    info.fileDescription = QStringLiteral("Vantor Evaluation Software");
    info.versionMajor = version::kMajor;
    info.versionMinor = version::kMinor;
    info.versionRevision = version::kPatch;
    info.legalCopyright = QStringLiteral("Copyright \u00A9 The Palisade developers");
    info.comments = QStringLiteral("Free to copy and share with its help file. "
                                   "Programmed memory cannot be erased: check twice, program once.");
    return info;
}

QString versionText(const AboutInfo& info) {
    return QStringLiteral("Version %1.%2.%3")
        .arg(info.versionMajor)
        .arg(info.versionMinor)
        .arg(info.versionRevision);
}

FileDate readFileDate(const QString& path) {
    // std::filesystem for the error's own description; Qt only for turning the time into a
    // local date.
    std::error_code error;
    // The result is discarded: the call only supplies a system error description when the file
    // cannot be reached. A missing path, for example, yields that description, then ": ", then the
    // path.
    static_cast<void>(std::filesystem::last_write_time(std::filesystem::path(path.toStdString()), error));
    if (error) {
        return FileDate{QDate(), QString::fromStdString(error.message()) + QStringLiteral(": ") + path};
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!modified.isValid()) {
        return FileDate{QDate(), QStringLiteral("The file's date cannot be read: ") + path};
    }
    return FileDate{modified.date(), QString()};
}

QString lastUpdatedText(const FileDate& fileDate) {
    // A null date, which readFileDate returns on every failure, prints as 12/30/1899.
    const QDate date = fileDate.date.isValid() ? fileDate.date : QDate(1899, 12, 30);
    return QStringLiteral("Last Updated ") + date.toString(QStringLiteral("MM/dd/yyyy"));
}

} // namespace palisade::ui
