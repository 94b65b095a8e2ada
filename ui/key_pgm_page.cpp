#include "ui/key_pgm_page.h"

#include "auth/auth_messages.h"
#include "auth/key_programming.h"
#include "auth/random_message.h"
#include "device/device_texts.h"
#include "ui/auth_page.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace palisade::ui {

namespace {

constexpr float kGenerateLeadIn = 0.07f;

QLabel* label(const QString& text, QWidget* parent, int left, int top) {
    auto* caption = new QLabel(text, parent);
    caption->move(tw(left), tw(top));
    caption->adjustSize();
    return caption;
}

} // namespace

KeyPgmPage::KeyPgmPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picKeyGeneration"), parent) {
    // No captioned frame on this page: a plain area keeps the controls off the page's edge.
    auto* area = new QWidget(this);
    area->setGeometry(twRect(240, 120, 9000, 3735));

    for (int j = 0; j < 2; ++j) {
        const int top = 360 + j * 720;
        label(QStringLiteral("Random Message %1").arg(j + 1), area, 240, top + 45);
        auto* box = named(new QLineEdit(area), QStringLiteral("txtRandom_%1").arg(j));
        box->setMaxLength(40);
        box->setGeometry(twRect(2160, top, 5400, 315));
        m_txtRandom[static_cast<std::size_t>(j)] = box;
    }

    m_generateKeyButton =
        named(new QPushButton(QStringLiteral("Generate "), area), QStringLiteral("Command16"));
    m_generateKeyButton->setGeometry(twRect(7680, 360, 1095, 375));

    // Its design text is cleared as the window loads.
    m_lblKeyStatus = named(new QLabel(area), QStringLiteral("lblKeyStatus"));
    m_lblKeyStatus->setGeometry(twRect(2160, 1800, 5400, 315));

    label(QStringLiteral("Generated Key"), area, 240, 2565);
    m_lblKey = named(new QLabel(area), QStringLiteral("lblKey"));
    m_lblKey->setGeometry(twRect(2160, 2460, 5400, 435));
    m_lblKey->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_lblKey->setAlignment(Qt::AlignCenter);
    QPalette white = m_lblKey->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_lblKey->setPalette(white);
    m_lblKey->setAutoFillBackground(true);
    QFont larger = m_lblKey->font();
    larger.setPointSize(12);
    m_lblKey->setFont(larger);

    m_transferKeyButton =
        named(new QPushButton(QStringLiteral("Transfer Key"), area), QStringLiteral("Command19"));
    m_transferKeyButton->setGeometry(twRect(7680, 2460, 1335, 435));

    connect(m_generateKeyButton, &QPushButton::clicked, this, &KeyPgmPage::Generate);
    connect(m_transferKeyButton, &QPushButton::clicked, this, &KeyPgmPage::TransferKey);
}

void KeyPgmPage::Generate() {
    deviceAction([this] {
        Bus& bus = context().bus;
        Messages& messages = context().services.messages;
        BusyPointer busy(context().services.pointer);
        if (!bus.adapter().canProgram()) {
            messages.message(QString::fromLatin1(device_text::kCannotProgram));
            return;
        }
        bus.Delay(kGenerateLeadIn);
        RandomBytes random(m_seedSource ? m_seedSource() : timeOfDaySeed());
        // The key follows from the messages the chip hashed, not from what the boxes hold by
        // the end: typing into them while the chip is programmed must not change the key shown.
        std::array<std::string, 2> programmed;
        for (const KeyHalfIndex half : {KeyHalfIndex::Lower, KeyHalfIndex::Upper}) {
            QLineEdit* box = m_txtRandom[static_cast<std::size_t>(half)];
            const std::string text = random.nextText(20);
            programmed[static_cast<std::size_t>(half)] = text;
            box->setText(QString::fromStdString(text));
            const KeyHalfOutcome outcome = ProgramKeyHalf(bus, context().device, half, text);
            if (!outcome.ok()) {
                messages.message(QString::fromStdString(messageFor(outcome)));
                return;
            }
            m_lblKeyStatus->setText(QString::fromLatin1(
                half == KeyHalfIndex::Lower ? auth_text::kLowerHalfProgrammed : auth_text::kKeyProgrammed));
        }
        showKey(programmed[0], programmed[1]);
    });
}

void KeyPgmPage::DetermineKey() {
    showKey(asciiText(m_txtRandom[0]->text()), asciiText(m_txtRandom[1]->text()));
}

void KeyPgmPage::showKey(const std::string& lowerMessage, const std::string& upperMessage) {
    m_lblKey->clear();
    m_lblKey->setText(QString::fromStdString(palisade::DetermineKey(lowerMessage, upperMessage)));
}

void KeyPgmPage::TransferKey() {
    // The AUTH page's key box shows the session's key.
    session().setKeyText(m_lblKey->text());
    m_lblKeyStatus->clear();
}

} // namespace palisade::ui
