#include "ui/window_helpers.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

namespace palisade::ui {

void CenterForm(QWidget& window) {
    QScreen* screen = window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->geometry();
    const QSize size = window.frameGeometry().size();
    window.move(area.left() + (area.width() - size.width()) / 2,
                area.top() + (area.height() - size.height()) / 2);
}

void SelectAllText(QLineEdit& box) {
    box.setSelection(0, static_cast<int>(box.text().size()));
}

void SelectAllText(QTextEdit& box) {
    QTextCursor cursor = box.textCursor();
    cursor.select(QTextCursor::Document);
    box.setTextCursor(cursor);
}

} // namespace palisade::ui
