#include "ui/status_page.h"

namespace palisade::ui {

StatusPage::StatusPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picStatus"), parent) {}

} // namespace palisade::ui
