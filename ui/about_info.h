#pragma once

#include <QDate>
#include <QString>

namespace palisade::ui {

// What the About window says about this release; the version comes from the build.
struct AboutInfo {
    QString productName;
    QString fileDescription;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionRevision = 0;
    QString legalCopyright;
    QString comments;

    static AboutInfo thisRelease();
};

// "Version " + major.minor.revision, in decimal without blanks.
QString versionText(const AboutInfo& info);

// The last-modified date of a file, or the description of what went wrong reading it.
struct FileDate {
    QDate date;    // null when the date could not be read
    QString error; // empty when it could
};
FileDate readFileDate(const QString& path);

// "Last Updated mm/dd/yyyy". A date that could not be read shows as 12/30/1899, the zero of the
// date type the tool has always shown there.
QString lastUpdatedText(const FileDate& fileDate);

} // namespace palisade::ui
