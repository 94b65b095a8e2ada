#include "ui/program_page.h"

#include "ui/id_rom_groups.h"
#include "ui/raw_byte_tools.h"

namespace palisade::ui {

ProgramPage::ProgramPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picProgram"), parent) {
    new RawByteTools(context, *this);
    IdRomGroups::create(context, ProgramPageCopy, *this);
    new ProgramBusButtons(context, *this);
}

} // namespace palisade::ui
