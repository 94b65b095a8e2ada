#include "ui/ui_context.h"

#include "ui/build_info.h"

#include <QCoreApplication>

namespace palisade::ui {

AppPaths AppPaths::forThisProcess() {
    return AppPaths{QCoreApplication::applicationFilePath(),
                    QString::fromUtf8(build_info::kInstalledDataDir)};
}

} // namespace palisade::ui
