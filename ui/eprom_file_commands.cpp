#include "ui/eprom_file_commands.h"

#include "files/image_formats.h"
#include "memory/eprom.h"
#include "ui/data_page.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace palisade::ui {

namespace {

constexpr char kOpenTitle[] = "Open EPROM Data File";
constexpr char kSaveTitle[] = "Store EPROM Data File";
// The filter's entries, in the form Qt's dialogs take: one per image format, the data file first
// (the entry a dialog opens with), then every file.
struct FormatEntry {
    ImageFormat format;
    const char* label;
};
constexpr FormatEntry kFormatEntries[] = {
    {ImageFormat::DataFile, "Data Files"},
    {ImageFormat::Listing, "Listings"},
    {ImageFormat::IntelHex, "Intel HEX Files"},
    {ImageFormat::Binary, "Binary Files"},
};
constexpr char kAllFiles[] = "All Files (*.*)";
constexpr char kInitialName[] = "*.EPR";

constexpr char kFileDoesNotExist[] = "File Does Not Exist";
constexpr char kIncomplete[] = "Invalid or incomplete data on EPROM table. Can not save a valid data file.";
constexpr char kOverwrite[] = "File Exists, Overwrite?";
constexpr char kOverwriteTitle[] = "Overwrite File";
constexpr char kOpenError[] = "Error Opening Eprom Data File: ";
constexpr char kSaveError[] = "Error Saving Flash File: ";
constexpr char kFileErrorTitle[] = "Palisade File Error";

constexpr float kAfterOpenWait = 0.07f;

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

std::filesystem::path localPath(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

// Cell texts of an 8-bit file travel as Latin-1: every byte of a hand-edited file becomes one
// character and goes back as the same byte, so a text read from a file is written back unchanged.
// A UTF-16 file's texts come as UTF-8, and a text with characters beyond Latin-1 goes back as
// UTF-8; the writer puts Latin-1 bytes into a UTF-16 file as the characters they stand for.
std::string fileText(const QString& cell) {
    const bool latin1 = std::all_of(cell.begin(), cell.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    return latin1 ? cell.toLatin1().toStdString() : cell.toUtf8().toStdString();
}

QString cellText(const std::string& file, TextEncoding encoding) {
    const auto size = static_cast<qsizetype>(file.size());
    return encoding == TextEncoding::Bytes ? QString::fromLatin1(file.data(), size)
                                           : QString::fromUtf8(file.data(), size);
}

QString filterEntry(const FormatEntry& entry) {
    QStringList patterns;
    for (const auto extension : imageFormatExtensions(entry.format)) {
        patterns << QLatin1Char('*') +
                        QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
    }
    return latin1(entry.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString fileFilter() {
    QStringList entries;
    for (const auto& entry : kFormatEntries) {
        entries << filterEntry(entry);
    }
    entries << latin1(kAllFiles);
    return entries.join(QStringLiteral(";;"));
}

// The format of the filter entry the user left selected; "All Files" stands for the data file.
ImageFormat pickedFormat(const FileChoice& choice) {
    for (const auto& entry : kFormatEntries) {
        if (choice.filter == filterEntry(entry)) {
            return entry.format;
        }
    }
    return ImageFormat::DataFile;
}

// A name typed without an extension gets the one of the picked format, as the dialog's type suggests.
QString withDefaultSuffix(const QString& name, ImageFormat format) {
    const QFileInfo info(name);
    if (info.fileName().isEmpty() || !info.suffix().isEmpty() || info.fileName().endsWith(QLatin1Char('.'))) {
        return name;
    }
    const std::string_view extension = imageFormatExtensions(format).front();
    return name + QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
}

} // namespace

void openEpromFile(DataPage& page) {
    auto& services = page.context().services;
    const auto chosen = services.fileDialogs.openFile(latin1(kOpenTitle), fileFilter(), latin1(kInitialName));
    if (!chosen) {
        return;
    }
    if (chosen->path.trimmed().isEmpty() || !QFileInfo::exists(chosen->path)) {
        services.messages.message(latin1(kFileDoesNotExist));
        return;
    }

    EpromLoad load;
    {
        BusyPointer busy(services.pointer);
        // The whole file is read before any cell changes, so a file that turns out unreadable
        // leaves the grid as it was instead of half replaced or wiped.
        const auto path = localPath(chosen->path);
        load = loadEpromTexts(path, imageFormatToOpen(path, pickedFormat(*chosen)));
        if (load.ok()) {
            for (int a = 0; a < kEpromSize; ++a) {
                page.setCellText(a, cellText(load.texts[static_cast<std::size_t>(a)], load.encoding));
            }
            // Each cell was selected in turn as it was filled; the last one stays selected.
            page.grid().setCurrentCell(epromRowOf(kEpromSize - 1), epromColumnOf(kEpromSize - 1));
        }
    }
    if (!load.ok()) {
        services.messages.message(latin1(kOpenError) + QString::fromStdString(load.error),
                                  latin1(kFileErrorTitle), MessageIcon::Warning);
        return;
    }
    page.context().bus.Delay(kAfterOpenWait);
    page.hideEditorAndEnableWrite();
}

void saveEpromFile(DataPage& page) {
    auto& services = page.context().services;
    EpromTexts cells;
    for (int a = 0; a < kEpromSize; ++a) {
        cells[static_cast<std::size_t>(a)] = fileText(page.cellText(a));
    }
    if (!epromImageComplete(cells)) {
        services.messages.message(latin1(kIncomplete));
        return;
    }

    QString name;
    ImageFormat picked = ImageFormat::DataFile;
    for (;;) {
        const auto chosen =
            services.fileDialogs.saveFile(latin1(kSaveTitle), fileFilter(), latin1(kInitialName));
        if (!chosen) {
            return;
        }
        picked = pickedFormat(*chosen);
        name = withDefaultSuffix(chosen->path, picked);
        if (!QFileInfo::exists(name)) {
            break;
        }
        const auto answer =
            services.messages.question(latin1(kOverwrite), latin1(kOverwriteTitle), MessageIcon::Warning);
        if (answer == Answer::Yes) {
            break;
        }
        if (answer == Answer::Cancel) {
            return;
        }
    }

    FileStatus status;
    {
        BusyPointer busy(services.pointer);
        const auto path = localPath(name);
        status = saveEpromTexts(path, cells, imageFormatToSave(path, picked));
    }
    if (!status.ok()) {
        services.messages.message(latin1(kSaveError) + QString::fromStdString(status.error),
                                  latin1(kFileErrorTitle), MessageIcon::Warning);
    }
}

} // namespace palisade::ui
