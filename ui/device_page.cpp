#include "ui/device_page.h"

#include "ui/window_helpers.h"

#include <QColor>
#include <QPalette>

namespace palisade::ui {

DevicePage::DevicePage(UiContext& context, const QString& objectName, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(objectName);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(kPageGrey, kPageGrey, kPageGrey));
    setPalette(background);
    setAutoFillBackground(true);
}

} // namespace palisade::ui
