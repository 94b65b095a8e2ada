#include "ui/program_page.h"

namespace palisade::ui {

ProgramPage::ProgramPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picProgram"), parent) {}

} // namespace palisade::ui
