#pragma once

#include <QPushButton>

namespace palisade::ui {

// A push button whose caption wraps onto a second line when it is wider than the button, as the
// tool's narrow, tall buttons ("Select Device") have always shown it. text() stays the caption.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit WrapButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace palisade::ui
