#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace palisade::ui {

// The caption of the main window, and the title of every message box that names no other.
inline constexpr char kApplicationTitle[] = "Vantor Evaluation Software";

enum class MessageIcon { None, Information, Warning, Critical, Question };
enum class Answer { Yes, No, Cancel };

// Modal messages with an OK button, and Yes/No/Cancel questions. The window shows them with
// QMessageBox; tests record them instead, since a real box would block a headless run.
class Messages {
public:
    virtual ~Messages() = default;
    void message(const QString& text, const QString& title = QString::fromLatin1(kApplicationTitle),
                 MessageIcon icon = MessageIcon::None) {
        showMessage(text, title, icon);
    }
    Answer question(const QString& text, const QString& title = QString::fromLatin1(kApplicationTitle),
                    MessageIcon icon = MessageIcon::Question) {
        return askQuestion(text, title, icon);
    }

protected:
    virtual void showMessage(const QString& text, const QString& title, MessageIcon icon) = 0;
    virtual Answer askQuestion(const QString& text, const QString& title, MessageIcon icon) = 0;
};

// What the user chose in a file dialog: the path, and the entry of the filter (one of those
// separated by ";;") that was selected when the dialog closed.
struct FileChoice {
    QString path;
    QString filter;
};

// The common open and save dialogs: the choice, or nothing when the user cancels. The filter's
// first entry is selected when the dialog opens.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual std::optional<FileChoice> openFile(const QString& title, const QString& filter,
                                               const QString& initialName) = 0;
    virtual std::optional<FileChoice> saveFile(const QString& title, const QString& filter,
                                               const QString& initialName) = 0;
};

// The mouse pointer's shape. Use it through BusyPointer, never directly, so that every way out
// of an action restores what was there before.
class MousePointer {
public:
    virtual ~MousePointer() = default;
    virtual void showBusy() = 0;
    virtual void restore() = 0;
};

// Shows the busy pointer for as long as it lives.
class BusyPointer {
public:
    explicit BusyPointer(MousePointer& pointer) : m_pointer(pointer) { m_pointer.showBusy(); }
    ~BusyPointer() { m_pointer.restore(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    MousePointer& m_pointer;
};

// Starts another program with an argument list. There is deliberately no command-line variant:
// a path with blanks or shell characters must reach the program as one argument, untouched.
class Launcher {
public:
    virtual ~Launcher() = default;
    // True when the program was started.
    virtual bool start(const QString& program, const QStringList& arguments) = 0;
};

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

// The services every window and page reaches the user and the desktop through.
struct UiServices {
    Messages& messages;
    FileDialogs& fileDialogs;
    MousePointer& pointer;
    Launcher& launcher;
    Beeper& beeper;
};

} // namespace palisade::ui
