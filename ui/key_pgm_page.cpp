#include "ui/key_pgm_page.h"

namespace palisade::ui {

KeyPgmPage::KeyPgmPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picKeyGeneration"), parent) {}

} // namespace palisade::ui
