#include "ui/qt_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

namespace palisade::ui {

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Dialogs open over whatever window is active, as the tool's modal messages always did.
QWidget* dialogParent() {
    return QApplication::activeWindow();
}

} // namespace

void QtMessages::showMessage(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, dialogParent());
    box.exec();
}

Answer QtMessages::askQuestion(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    dialogParent());
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

std::optional<QString> QtFileDialogs::openFile(const QString& title, const QString& filter,
                                               const QString& initialName) {
    const QString path = QFileDialog::getOpenFileName(dialogParent(), title, initialName, filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> QtFileDialogs::saveFile(const QString& title, const QString& filter,
                                               const QString& initialName) {
    // The commands ask "File Exists, Overwrite?" themselves; the dialog asking too would ask twice.
    const QString path = QFileDialog::getSaveFileName(dialogParent(), title, initialName, filter, nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

void QtMousePointer::showBusy() {
    // The override stack remembers whatever pointer was in force, so nested actions unwind cleanly.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtMousePointer::restore() {
    QApplication::restoreOverrideCursor();
}

bool QtLauncher::start(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void QtBeeper::beep() {
    QApplication::beep();
}

} // namespace palisade::ui
