#include "ui/auth_page.h"

namespace palisade::ui {

AuthPage::AuthPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picAuthentication"), parent) {}

} // namespace palisade::ui
