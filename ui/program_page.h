#pragma once

#include "ui/device_page.h"

namespace palisade::ui {

// The Program page (its tab is never shown): ID ROM programming and raw bus tools.
class ProgramPage : public DevicePage {
    Q_OBJECT
public:
    explicit ProgramPage(UiContext& context, QWidget* parent = nullptr);
};

} // namespace palisade::ui
