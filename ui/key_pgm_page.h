#pragma once

#include "ui/device_page.h"

namespace palisade::ui {

// The KEY PGM page (its tab is never shown): programming of the key.
class KeyPgmPage : public DevicePage {
    Q_OBJECT
public:
    explicit KeyPgmPage(UiContext& context, QWidget* parent = nullptr);
};

} // namespace palisade::ui
