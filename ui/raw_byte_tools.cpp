#include "ui/raw_byte_tools.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace palisade::ui {

namespace {} // namespace

RawByteTools::RawByteTools(UiContext& context, QWidget& page) : QObject(&page), m_context(context) {
    // Below the ID ROM groups, which take the page's left column down to 3375 twips.
    m_writeFrame = named(new QGroupBox(QStringLiteral("Write Byte"), &page), "fraWriteByte");
    m_writeFrame->setGeometry(twRect(240, 3600, 2175, 975));
    m_writeByteText = named(new QLineEdit(m_writeFrame), "Text1");
    m_writeByteText->setGeometry(twRect(240, 420, 615, 285));
    m_writeByteText->setMaxLength(2);
    m_writeByteButton = named(new QPushButton(QStringLiteral("Write"), m_writeFrame), "Command3");
    m_writeByteButton->setGeometry(twRect(1080, 360, 855, 375));

    m_readFrame = named(new QGroupBox(QStringLiteral("Read Byte"), &page), "fraReadByte");
    m_readFrame->setGeometry(twRect(2520, 3600, 2175, 975));
    m_readByteButton = named(new QPushButton(QStringLiteral("Read"), m_readFrame), "Command4");
    m_readByteButton->setGeometry(twRect(240, 360, 855, 375));
    m_readByteLabel = named(new QLabel(m_readFrame), "Label6");
    m_readByteLabel->setGeometry(twRect(1320, 420, 615, 285));
    m_readByteLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_readByteLabel->setAlignment(Qt::AlignCenter);

    connect(m_writeByteButton, &QPushButton::clicked, this, &RawByteTools::writeByte);
    connect(m_readByteButton, &QPushButton::clicked, this, &RawByteTools::readByte);
}

void RawByteTools::writeByte() {
    runDeviceAction(m_context, [this] {
        const auto value = ValidateHexByte(m_writeByteText->text().toStdString());
        if (!value) {
            m_context.services.messages.message(QString::fromLatin1(memory_text::kInvalidHexByteValue));
            return;
        }
        m_context.bus.WriteByte(*value);
    });
}

void RawByteTools::readByte() {
    runDeviceAction(m_context, [this] {
        m_readByteLabel->setText(QString::fromStdString(HexByteText(m_context.bus.ReadByte())));
    });
}

} // namespace palisade::ui
