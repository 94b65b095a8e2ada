#pragma once

#include <QColor>
#include <QWidget>

namespace palisade::ui {

// A filled rounded rectangle with a border, drawn behind a page tab. It is only drawn: mouse
// events pass through to the window beneath, where moving over it counts as the bare window.
class RoundedShape : public QWidget {
    Q_OBJECT
public:
    explicit RoundedShape(QWidget* parent = nullptr);

    QColor fillColour() const { return m_fill; }
    QColor borderColour() const { return m_border; }
    int borderWidth() const { return m_borderWidth; }

    void setFillColour(const QColor& colour);
    void setBorderColour(const QColor& colour);
    // In pixels; the border is drawn inside the shape's rectangle.
    void setBorderWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_border;
    int m_borderWidth = 1;
};

} // namespace palisade::ui
