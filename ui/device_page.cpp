#include "ui/device_page.h"

namespace palisade::ui {

DevicePage::DevicePage(UiContext& context, const QString& objectName, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(objectName);
}

} // namespace palisade::ui
