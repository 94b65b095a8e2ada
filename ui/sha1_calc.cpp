/*
 * Builds a fixed-size window of key and message boxes, three digest buttons and a read-only result
 * box, laid out in twips. Each digest button reads the current key and message text when clicked,
 * turns it into bytes with asciiText, and writes one digest's text into the result box, replacing
 * what was there. QUIT runs the callback given at construction, or ends the event loop when none
 * was given.
 */
#include "ui/sha1_calc.h"

#include "auth/message_digest.h"
#include "ui/auth_page.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace palisade::ui {

namespace {

// A caption standing right-aligned against the box it names.
QLabel* caption(const QString& text, QWidget* parent, int top) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Captions span 120 to 2040 twips, so right alignment puts their text just left of the boxes
    // that start at 2160.
    label->setGeometry(twRect(120, top, 1920, 315));
    return label;
}

QLabel* hexValuesNote(QWidget* parent, int top) {
    auto* label = new QLabel(QStringLiteral("(Hex Values)"), parent);
    label->setAlignment(Qt::AlignCenter);
    // Sits directly below its caption: KEY STRING spans 240 to 555 twips, so its note starts at
    // 555, as MESSAGE STRING's does at 960 + 315 = 1275.
    label->setGeometry(twRect(120, top, 1920, 255));
    return label;
}

} // namespace

SHA1Calc::SHA1Calc(QWidget* parent, std::function<void()> quitApplication)
    : QWidget(parent, Qt::Window), m_quitApplication(std::move(quitApplication)) {
    setObjectName(QStringLiteral("SHA1Calc"));
    setWindowTitle(QStringLiteral("SHA1/HMAC"));
    setFixedSize(tw(8400), tw(3840));

    caption(QStringLiteral("KEY STRING"), this, 240);
    hexValuesNote(this, 555);
    m_txtKey = named(new QLineEdit(this), QStringLiteral("txtKey"));
    m_txtKey->setGeometry(twRect(2160, 240, 6000, 315));

    caption(QStringLiteral("MESSAGE STRING"), this, 960);
    hexValuesNote(this, 1275);
    m_txtMsg = named(new QLineEdit(this), QStringLiteral("txtMsg"));
    m_txtMsg->setGeometry(twRect(2160, 960, 6000, 315));

    m_messageSha1Button =
        named(new QPushButton(QStringLiteral("Msg SHA-1 Digest"), this), QStringLiteral("cmdSHA1Msg"));
    m_messageSha1Button->setGeometry(twRect(2160, 1560, 2940, 375));
    m_keyMessageSha1Button = named(new QPushButton(QStringLiteral("Key || Msg SHA-1 Digest"), this),
                                   QStringLiteral("cmdSHA1KeyMsg"));
    m_keyMessageSha1Button->setGeometry(twRect(5220, 1560, 2940, 375));
    m_hmacButton =
        named(new QPushButton(QStringLiteral("HMAC w/ Key and Message"), this), QStringLiteral("cmdVNHMAC"));
    m_hmacButton->setGeometry(twRect(3690, 2040, 2940, 375));

    caption(QStringLiteral("DIGEST STRING"), this, 2640);
    m_txtDigest = named(new QLineEdit(this), QStringLiteral("txtDigest"));
    m_txtDigest->setGeometry(twRect(2160, 2640, 6000, 315));
    // Only the three digest methods write this box; the user can copy from it but not edit it.
    m_txtDigest->setReadOnly(true);
    QPalette lightYellow = m_txtDigest->palette();
    lightYellow.setColor(QPalette::Base, QColor(255, 255, 192));
    m_txtDigest->setPalette(lightYellow);

    m_cmdQuit = named(new QPushButton(QStringLiteral("QUIT"), this), QStringLiteral("cmdQuit"));
    m_cmdQuit->setGeometry(twRect(7080, 3240, 1080, 375));

    connect(m_messageSha1Button, &QPushButton::clicked, this, &SHA1Calc::MsgSha1Digest);
    connect(m_keyMessageSha1Button, &QPushButton::clicked, this, &SHA1Calc::KeyMsgSha1Digest);
    connect(m_hmacButton, &QPushButton::clicked, this, &SHA1Calc::Hmac);
    connect(m_cmdQuit, &QPushButton::clicked, this, &SHA1Calc::Quit);
}

void SHA1Calc::MsgSha1Digest() {
    // Nothing is kept between clicks; each press recomputes from whatever the boxes hold now.
    m_txtDigest->setText(QString::fromStdString(messageSha1Text(asciiText(m_txtMsg->text()))));
}

void SHA1Calc::KeyMsgSha1Digest() {
    m_txtDigest->setText(
        QString::fromStdString(keyMessageSha1Text(asciiText(m_txtKey->text()), asciiText(m_txtMsg->text()))));
}

void SHA1Calc::Hmac() {
    m_txtDigest->setText(
        QString::fromStdString(sha1HmacText(asciiText(m_txtKey->text()), asciiText(m_txtMsg->text()))));
}

void SHA1Calc::Quit() {
    // An empty callback falls through to exit code 0, which makes the running event loop return.
    if (m_quitApplication) {
        m_quitApplication();
    } else {
        QCoreApplication::exit(0);
    }
}

} // namespace palisade::ui
