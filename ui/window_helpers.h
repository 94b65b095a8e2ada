#pragma once

#include <QString>
#include <utility>

class QLineEdit;
class QTextEdit;
class QWidget;

namespace palisade::ui {

// Places a window in the middle of its screen; a window as large as the screen lands at its
// top-left corner.
void CenterForm(QWidget& window);

// Selects the whole text of a box, so that the next key press replaces it.
void SelectAllText(QLineEdit& box);
void SelectAllText(QTextEdit& box);

// Gives a new control the name tests find it by, and hands it back.
template <typename Widget> Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}
template <typename Widget> Widget* named(Widget* widget, const char* name) {
    return named(widget, QString::fromLatin1(name));
}

// Runs its function when the scope ends, also when a transport failure stops the action inside it:
// buttons a page disabled for an action come back on every way out.
template <typename F> class OnScopeExit {
public:
    explicit OnScopeExit(F f) : m_f(std::move(f)) {}
    ~OnScopeExit() { m_f(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    F m_f;
};

// The light grey the device pages stand on.
inline constexpr int kPageGrey = 224;

} // namespace palisade::ui
