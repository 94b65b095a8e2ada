#pragma once

// Test stand-ins for the window's services: they record what the window showed and started, and
// answer its questions and file dialogs from queues. Header-only, for the tests of every page.

#include "support/qt_printers.h"
#include "ui/ui_services.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace palisade::testing_support {

struct ShownMessage {
    QString text;
    QString title;
    ui::MessageIcon icon = ui::MessageIcon::None;
};

class FakeMessages final : public ui::Messages {
public:
    std::vector<ShownMessage> shown;
    std::vector<ShownMessage> asked;
    // Answers to questions, in order; a question with none left is answered Cancel.
    std::deque<ui::Answer> answers;
    // Runs while a message "is on screen", so a test can look at the window at that moment.
    std::function<void(const ShownMessage&)> onMessage;

    QStringList texts() const {
        QStringList out;
        for (const auto& m : shown) {
            out << m.text;
        }
        return out;
    }
    void clear() {
        shown.clear();
        asked.clear();
    }

protected:
    void showMessage(const QString& text, const QString& title, ui::MessageIcon icon) override {
        shown.push_back({text, title, icon});
        if (onMessage) {
            onMessage(shown.back());
        }
    }
    ui::Answer askQuestion(const QString& text, const QString& title, ui::MessageIcon icon) override {
        asked.push_back({text, title, icon});
        if (answers.empty()) {
            return ui::Answer::Cancel;
        }
        const ui::Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    QString title;
    QString filter;
    QString initialName;
};

class FakeFileDialogs final : public ui::FileDialogs {
public:
    std::vector<FileDialogRequest> requests;
    // The user's choices, in order: a path, or nullopt for Cancel. None left means Cancel.
    std::deque<std::optional<QString>> choices;
    // The filter entry selected with each chosen path, in order; none left means the first entry
    // of the request's filter, as a dialog opens with it.
    std::deque<QString> selectedFilters;

    std::optional<ui::FileChoice> openFile(const QString& title, const QString& filter,
                                           const QString& initialName) override {
        return answer({FileDialogRequest::Kind::Open, title, filter, initialName});
    }
    std::optional<ui::FileChoice> saveFile(const QString& title, const QString& filter,
                                           const QString& initialName) override {
        return answer({FileDialogRequest::Kind::Save, title, filter, initialName});
    }

private:
    std::optional<ui::FileChoice> answer(FileDialogRequest request) {
        const QString firstFilter = request.filter.section(QStringLiteral(";;"), 0, 0);
        requests.push_back(std::move(request));
        if (choices.empty()) {
            return std::nullopt;
        }
        // The path is taken out as a plain QString: copying an optional<QString> trips a false
        // maybe-uninitialized warning in GCC 12.
        const bool chosen = choices.front().has_value();
        QString path = chosen ? *choices.front() : QString();
        choices.pop_front();
        if (!chosen) {
            return std::nullopt;
        }
        QString filter = firstFilter;
        if (!selectedFilters.empty()) {
            filter = selectedFilters.front();
            selectedFilters.pop_front();
        }
        return ui::FileChoice{path, filter};
    }
};

class FakeMousePointer final : public ui::MousePointer {
public:
    int depth = 0;    // busy pointers shown and not yet restored
    int shows = 0;    // busy pointers shown in all
    int restores = 0; // restores in all; a restore with nothing shown drives depth negative

    bool busy() const { return depth > 0; }
    void showBusy() override {
        ++depth;
        ++shows;
    }
    void restore() override {
        --depth;
        ++restores;
    }
};

struct LaunchedProgram {
    QString program;
    QStringList arguments;
};

class FakeLauncher final : public ui::Launcher {
public:
    std::vector<LaunchedProgram> started;
    bool succeeds = true;

    bool start(const QString& program, const QStringList& arguments) override {
        started.push_back({program, arguments});
        return succeeds;
    }
};

class FakeBeeper final : public ui::Beeper {
public:
    int beeps = 0;
    void beep() override { ++beeps; }
};

// All five, ready to hand to a window as UiServices.
struct FakeServices {
    FakeMessages messages;
    FakeFileDialogs fileDialogs;
    FakeMousePointer pointer;
    FakeLauncher launcher;
    FakeBeeper beeper;
    ui::UiServices services{messages, fileDialogs, pointer, launcher, beeper};
};

} // namespace palisade::testing_support
