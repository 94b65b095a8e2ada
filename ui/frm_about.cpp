#include "ui/frm_about.h"

#include "ui/pictures.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QLabel>
#include <QPushButton>

namespace palisade::ui {

namespace {

constexpr int kWidth = 6225;
constexpr int kHeight = 4650;
// Every text line runs across the window with this margin on either side.
constexpr int kTextLeft = 110;
// With a width of 6225 and a margin of 110, every line is 6005 twips wide.
constexpr int kTextWidth = kWidth - 2 * kTextLeft;

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLabel* makeTextLine(QWidget* parent, const char* name, const QString& text, int top, int height) {
    QLabel* label = makeLabel(parent, name, text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setGeometry(twRect(kTextLeft, top, kTextWidth, height));
    return label;
}

// Scaled contents stretch the pixmap to the size of place, whatever its own pixel size.
QLabel* makePicture(QWidget* parent, const char* name, const QPixmap& picture, QRect place) {
    QLabel* label = makeLabel(parent, name, QString());
    label->setPixmap(picture);
    label->setScaledContents(true);
    label->setGeometry(place);
    return label;
}

} // namespace

FrmAbout::FrmAbout(Beeper& beeper, const QString& executableFile, const AboutInfo& info, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_beeper(beeper) {
    setObjectName(QStringLiteral("frmAbout"));
    // Destroyed on close. A QPointer holding this dialog, such as the main window's, then reads
    // null, and the next showing builds a new dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About ") + info.productName);
    setWindowIcon(applicationIcon());
    setFixedSize(tw(kWidth), tw(kHeight));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    makePicture(this, "Image1", applicationIcon(), twRect(110, 0, 480, 480));
    makePicture(this, "Image2", aboutBanner(), twRect(1680, 0, 2715, 480));

    QFont heading = font();
    heading.setFamily(QStringLiteral("Sans Serif"));
    heading.setPointSize(12);
    makeTextLine(this, "Description", info.fileDescription, 720, 375)->setFont(heading);
    makeTextLine(this, "RevisionLabel", versionText(info), 1200, 375)->setFont(heading);

    // Below the OK picture, so that the picture stays clickable where a long error runs under it.
    const FileDate fileDate = readFileDate(executableFile);
    // Placed by move and adjustSize with no fixed width, so a long error widens the label instead
    // of wrapping.
    QLabel* badPath = makeLabel(this, "badpathlabel", fileDate.error);
    badPath->move(tw(0), tw(1680));
    badPath->adjustSize();

    m_aboutOk = new QPushButton(this);
    m_aboutOk->setObjectName(QStringLiteral("AboutOK"));
    m_aboutOk->setGeometry(twRect(2400, 1560, 1280, 1500));
    m_aboutOk->setIcon(QIcon(aboutOkPicture()));
    // The icon is as large as the button, so the whole clickable area shows the picture.
    m_aboutOk->setIconSize(m_aboutOk->size());
    m_aboutOk->setFlat(true);
    m_aboutOk->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_aboutOk->setCursor(Qt::PointingHandCursor);
    connect(m_aboutOk, &QPushButton::clicked, this, &FrmAbout::aboutOkClicked);

    makeTextLine(this, "UpdateDate", lastUpdatedText(fileDate), 3240, 255);
    makeTextLine(this, "Copyright", info.legalCopyright, 3600, 375);
    makeTextLine(this, "comments", info.comments, 4080, 495);

    CenterForm(*this);
}

// Hides instead of closing, so the dialog and the texts it was built with stay for the next
// showing.
void FrmAbout::aboutOkClicked() {
    m_beeper.beep();
    hide();
}

} // namespace palisade::ui
