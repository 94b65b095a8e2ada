#include "ui/ui_context.h"

#include "device/device_texts.h"
#include "ui/build_info.h"

#include <QCoreApplication>

namespace palisade::ui {

AppPaths AppPaths::forThisProcess() {
    return AppPaths{QCoreApplication::applicationFilePath(),
                    QString::fromUtf8(build_info::kInstalledDataDir)};
}

void showAdapterNotices(UiContext& context) {
    for (const std::string& notice : context.bus.adapter().takeNotices()) {
        context.services.messages.message(QString::fromStdString(notice),
                                          QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
    }
}

void showEscapedFailure(UiContext& context, const std::string& what) {
    // Whatever stopped the action may have stopped it inside a programming pulse.
    try {
        context.bus.finishPulse();
    } catch (...) {
        // The message below still tells the user that the action did not finish.
    }
    context.services.messages.message(QString::fromStdString(device_text::escapedFailureText(what)),
                                      QString::fromLatin1(kApplicationTitle), MessageIcon::Critical);
}

} // namespace palisade::ui
