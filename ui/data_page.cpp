#include "ui/data_page.h"

namespace palisade::ui {

DataPage::DataPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picLisle"), parent) {}

void DataPage::openOtpFile() {}

void DataPage::saveOtpFile() {}

} // namespace palisade::ui
