// Draws the window's pictures: the icon, the About banner, the About OK picture and the main
// window's background. The PNGs it writes are kept in the repository; run it again only to change
// them: palisade_draw_pictures OUTPUT_FOLDER (with QT_QPA_PLATFORM=offscreen when headless).

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

const QColor kSlate(38, 46, 56);
const QColor kSlateLight(70, 84, 100);
const QColor kTeal(0, 150, 160);
const QColor kAmber(242, 170, 40);

QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A chip seen from above with pins on two sides, centred in `box`.
void drawChip(QPainter& p, const QRectF& box) {
    const qreal pin = box.width() / 10.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 205, 210));
    for (int i = 0; i < 3; ++i) {
        const qreal y = box.top() + box.height() * (0.22 + 0.28 * i);
        p.drawRect(QRectF(box.left() - pin, y, pin * 1.2, pin));
        p.drawRect(QRectF(box.right() - pin * 0.2, y, pin * 1.2, pin));
    }
    p.setBrush(QColor(25, 28, 32));
    p.drawRoundedRect(box, pin, pin);
    p.setBrush(kAmber);
    p.drawEllipse(QPointF(box.left() + pin * 2.2, box.top() + pin * 2.2), pin * 0.8, pin * 0.8);
}

QImage drawIcon() {
    QImage image = blank(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 32);
    back.setColorAt(0, kSlateLight);
    back.setColorAt(1, kSlate);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    // The single wire, running under the chip.
    p.setPen(QPen(kTeal, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 25), QPointF(28, 25));
    drawChip(p, QRectF(10, 6, 12, 14));
    p.setPen(QPen(kTeal, 1.5));
    p.drawLine(QPointF(16, 20), QPointF(16, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawEllipse(QPointF(16, 25), 2, 2);
    return image;
}

QImage drawBanner() {
    QImage image = blank(181, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient back(0, 0, 181, 0);
    back.setColorAt(0, kSlate);
    back.setColorAt(1, kTeal.darker(150));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(0, 0, 181, 32), 5, 5);
    p.setPen(QPen(kAmber, 1.5));
    p.drawLine(QPointF(8, 26), QPointF(173, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    for (int x : {30, 70, 110, 150}) {
        p.drawEllipse(QPointF(x, 26), 2.2, 2.2);
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 181, 24), Qt::AlignCenter, QStringLiteral("VANTOR"));
    return image;
}

QImage drawOk() {
    QImage image = blank(87, 100);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A soft shadow, then a round button with a tick.
    QRadialGradient shadow(QPointF(44, 52), 42);
    shadow.setColorAt(0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(44, 52), 42, 42);
    QLinearGradient face(0, 6, 0, 86);
    face.setColorAt(0, kTeal.lighter(130));
    face.setColorAt(1, kTeal.darker(130));
    p.setBrush(face);
    p.setPen(QPen(kSlate, 2));
    p.drawEllipse(QPointF(43.5, 46), 38, 38);
    QPainterPath tick;
    tick.moveTo(26, 40);
    tick.lineTo(38, 52);
    tick.lineTo(61, 28);
    p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 56, 87, 20), Qt::AlignCenter, QStringLiteral("OK"));
    return image;
}

QImage drawBackground() {
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 600);
    back.setColorAt(0, QColor(92, 100, 110));
    back.setColorAt(1, QColor(52, 58, 66));
    p.fillRect(image.rect(), back);
    // Faint traces along the tab column, like a circuit board's.
    p.setPen(QPen(QColor(255, 255, 255, 28), 2));
    for (int i = 0; i < 6; ++i) {
        const int x = 14 + i * 14;
        p.drawLine(x, 0, x, 150 - i * 10);
        p.drawLine(x, 150 - i * 10, x + 20, 170 - i * 10);
        p.drawLine(x, 600, x, 470 + i * 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 36));
    for (int i = 0; i < 6; ++i) {
        p.drawEllipse(QPointF(34 + i * 14, 170 - i * 10), 3, 3);
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool ok = drawIcon().save(folder + QStringLiteral("/palisade.png")) &&
                    drawBanner().save(folder + QStringLiteral("/banner.png")) &&
                    drawOk().save(folder + QStringLiteral("/about_ok.png")) &&
                    drawBackground().save(folder + QStringLiteral("/background.png"));
    return ok ? 0 : 1;
}
