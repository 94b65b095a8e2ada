#include "ui/pictures.h"

#include <QString>

namespace palisade::ui {

QPixmap applicationIcon() {
    return QPixmap(QStringLiteral(":/palisade/palisade.png"));
}

QPixmap aboutBanner() {
    return QPixmap(QStringLiteral(":/palisade/banner.png"));
}

QPixmap aboutOkPicture() {
    return QPixmap(QStringLiteral(":/palisade/about_ok.png"));
}

QPixmap windowBackground() {
    return QPixmap(QStringLiteral(":/palisade/background.png"));
}

} // namespace palisade::ui
