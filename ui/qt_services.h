#pragma once

#include "ui/ui_services.h"

#include <QFileDialog>
#include <memory>

namespace palisade::ui {

class QtMessages final : public Messages {
protected:
    void showMessage(const QString& text, const QString& title, MessageIcon icon) override;
    Answer askQuestion(const QString& text, const QString& title, MessageIcon icon) override;
};

// The EPROM file dialog, set up as the File commands need it: it accepts any name, an existing
// file or not, and never asks about overwriting, since the commands check both themselves and
// say so in their own words ("File Does Not Exist", "File Exists, Overwrite?").
std::unique_ptr<QFileDialog> makeFileDialog(QFileDialog::AcceptMode mode, const QString& title,
                                            const QString& filter, const QString& initialName,
                                            QWidget* parent = nullptr);

class QtFileDialogs final : public FileDialogs {
public:
    std::optional<FileChoice> openFile(const QString& title, const QString& filter,
                                       const QString& initialName) override;
    std::optional<FileChoice> saveFile(const QString& title, const QString& filter,
                                       const QString& initialName) override;
};

class QtMousePointer final : public MousePointer {
public:
    void showBusy() override;
    void restore() override;
};

class QtLauncher final : public Launcher {
public:
    bool start(const QString& program, const QStringList& arguments) override;
};

class QtBeeper final : public Beeper {
public:
    void beep() override;
};

// The real services, owned in one place for the life of the application.
class QtServices {
public:
    UiServices& services() { return m_services; }

private:
    QtMessages m_messages;
    QtFileDialogs m_fileDialogs;
    QtMousePointer m_pointer;
    QtLauncher m_launcher;
    QtBeeper m_beeper;
    UiServices m_services{m_messages, m_fileDialogs, m_pointer, m_launcher, m_beeper};
};

} // namespace palisade::ui
