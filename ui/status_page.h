#pragma once

#include "ui/device_page.h"

namespace palisade::ui {

// The STATUS page: the status bytes and the write-protection bits. Its grid is built here, in the
// constructor, while the window loads.
class StatusPage : public DevicePage {
    Q_OBJECT
public:
    explicit StatusPage(UiContext& context, QWidget* parent = nullptr);
};

} // namespace palisade::ui
