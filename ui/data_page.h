#pragma once

#include "ui/device_page.h"

namespace palisade::ui {

// The DATA page: the EPROM grid, reading and programming. Its grid is built here, in the
// constructor, while the window loads. The File menu's two EPROM entries act on this page.
class DataPage : public DevicePage {
    Q_OBJECT
public:
    explicit DataPage(UiContext& context, QWidget* parent = nullptr);

public slots:
    // File menu, "Open &EPROM File".
    void openOtpFile();
    // File menu, "Save E&PROM File".
    void saveOtpFile();
};

} // namespace palisade::ui
