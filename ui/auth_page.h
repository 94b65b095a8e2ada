#pragma once

#include "ui/device_page.h"

namespace palisade::ui {

// The AUTH page (its tab is never shown): CONTROL register, message, digest and the host-side check.
class AuthPage : public DevicePage {
    Q_OBJECT
public:
    explicit AuthPage(UiContext& context, QWidget* parent = nullptr);
};

} // namespace palisade::ui
