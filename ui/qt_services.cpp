#include "ui/qt_services.h"

#include <QApplication>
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

std::unique_ptr<QFileDialog> makeFileDialog(QFileDialog::AcceptMode mode, const QString& title,
                                            const QString& filter, const QString& initialName,
                                            QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, title, QString(), filter);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(initialName);
    return dialog;
}

namespace {

std::optional<FileChoice> chooseFile(QFileDialog::AcceptMode mode, const QString& title,
                                     const QString& filter, const QString& initialName) {
    const auto dialog = makeFileDialog(mode, title, filter, initialName, dialogParent());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return FileChoice{dialog->selectedFiles().constFirst(), dialog->selectedNameFilter()};
}

} // namespace

std::optional<FileChoice> QtFileDialogs::openFile(const QString& title, const QString& filter,
                                                  const QString& initialName) {
    return chooseFile(QFileDialog::AcceptOpen, title, filter, initialName);
}

std::optional<FileChoice> QtFileDialogs::saveFile(const QString& title, const QString& filter,
                                                  const QString& initialName) {
    return chooseFile(QFileDialog::AcceptSave, title, filter, initialName);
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
