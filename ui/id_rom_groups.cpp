/*
 * Builds the controls for writing a device's ID ROM and for inhibiting further writes inside two
 * group boxes on a page. ProgramPageCopy and RomPageCopy supply each page's pulse timing, object
 * names, geometry, and whether the inhibit explanation shows. IdRomGroups fills the boxes, leaves
 * both frames hidden, and runs Program and Inhibit through runDeviceAction, so each waits its turn
 * for the bus. ProgramBusButtons puts raw Reset, Skip ROM, Program Pulse and Read Rom buttons on a
 * page, each also run as a device action.
 */
#include "ui/id_rom_groups.h"

#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/memory_texts.h"
#include "ui/session.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace palisade::ui {

// Pulses with LeadIn and shows the explanation, so its inhibit frame is 1215 twips high to hold
// the text.
const IdRomGroupsCopy ProgramPageCopy{
    IdRomPulsing::LeadIn,
    "fraProgramWriteIdRom",
    "fraProgramInhibitWriteIdRom",
    "txtCrcRom",
    "txtPgmIdRom",
    "txtFamilyCode",
    "optSerial_0",
    "optSerial_1",
    "cmdPgmIdRom",
    "cmdCalculateCrc",
    "cmdInhibit",
    true,
    twRect(240, 120, 4455, 1935),
    twRect(240, 2160, 4455, 1215),
};

// Pulses AtOnce and shows no explanation, so its inhibit frame is only 855 twips high.
const IdRomGroupsCopy RomPageCopy{
    IdRomPulsing::AtOnce,
    "fraWriteIdRom",
    "fraInhibitWriteIdRom",
    "Text8",
    "Text9",
    "Text7",
    "optSerial_3",
    "optSerial_2",
    "Command25",
    "cmdCalculateCrcRom",
    "Command26",
    false,
    twRect(4680, 3960, 4455, 1935),
    twRect(4680, 6000, 4455, 855),
};

namespace {

// Placed by its top-left corner and sized to its text.
QLabel* caption(const QString& text, QWidget* parent, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->move(tw(left), tw(top));
    label->adjustSize();
    return label;
}

} // namespace

// The frames are not owned here. create() makes them children of the page and parents this object
// to the page as well, so all of them live as long as the page.
IdRomGroups::IdRomGroups(UiContext& context, const IdRomGroupsCopy& copy, QGroupBox& writeFrame,
                         QGroupBox& inhibitFrame, QObject* parent)
    : QObject(parent), m_context(context), m_copy(copy), m_writeFrame(writeFrame),
      m_inhibitFrame(inhibitFrame) {
    m_writeFrame.setObjectName(QString::fromLatin1(copy.writeFrame));
    m_writeFrame.setTitle(QStringLiteral("Write ID ROM"));
    m_writeFrame.setGeometry(copy.writePlace);
    m_inhibitFrame.setObjectName(QString::fromLatin1(copy.inhibitFrame));
    m_inhibitFrame.setTitle(QStringLiteral("Inhibit Write ID ROM"));
    m_inhibitFrame.setGeometry(copy.inhibitPlace);

    // Left to right: CRC, serial number, family code, each under its caption.
    caption(QStringLiteral("CRC"), &m_writeFrame, 120, 300);
    caption(QStringLiteral("(48-Bit Serial Number)"), &m_writeFrame, 720, 300);
    caption(QStringLiteral("Family Code"), &m_writeFrame, 3240, 300);
    m_crc = named(new QLineEdit(&m_writeFrame), copy.crcBox);
    m_crc->setGeometry(twRect(120, 540, 495, 285));
    // Two characters, one byte in hex, as HexByteText fills it once the ID has been sent.
    m_crc->setMaxLength(2);
    m_serial = named(new QLineEdit(&m_writeFrame), copy.serialBox);
    m_serial->setGeometry(twRect(720, 540, 2415, 285));
    m_familyCode = named(new QLineEdit(&m_writeFrame), copy.familyCodeBox);
    m_familyCode->setGeometry(twRect(3240, 540, 495, 285));
    m_familyCode->setMaxLength(2);

    m_serialOption = named(new QRadioButton(QStringLiteral("Serial"), &m_writeFrame), copy.serialOption);
    m_serialOption->move(tw(120), tw(960));
    m_serialOption->adjustSize();
    m_nonSerialOption =
        named(new QRadioButton(QStringLiteral("Non-serial"), &m_writeFrame), copy.nonSerialOption);
    m_nonSerialOption->move(tw(1080), tw(960));
    m_nonSerialOption->adjustSize();
    // Non-serial starts checked, so the serial flag passed to parseWriteIdRomRequest is false
    // until Serial is chosen. The two options share a parent and exclude each other.
    m_nonSerialOption->setChecked(true);

    m_calculateCrc =
        named(new QPushButton(QStringLiteral("Calculate CRC"), &m_writeFrame), copy.calculateCrcButton);
    m_calculateCrc->setGeometry(twRect(1800, 1380, 1215, 375));
    // Hidden, and connected to nothing in this constructor.
    m_calculateCrc->hide();
    m_program = named(new QPushButton(QStringLiteral("Program"), &m_writeFrame), copy.programButton);
    m_program->setGeometry(twRect(3120, 1380, 1215, 375));

    // With the explanation shown, Inhibit moves from 300 to 480 twips down, level with the text.
    int inhibitTop = 300;
    if (copy.explanation) {
        m_explanation = new QLabel(QString::fromLatin1(kInhibitExplanation), &m_inhibitFrame);
        m_explanation->setGeometry(twRect(120, 300, 2895, 795));
        m_explanation->setWordWrap(true);
        inhibitTop = 480;
    }
    m_inhibit = named(new QPushButton(QStringLiteral("Inhibit"), &m_inhibitFrame), copy.inhibitButton);
    m_inhibit->setGeometry(twRect(3120, inhibitTop, 1215, 375));

    // Both frames start hidden, and nothing in this file shows them.
    m_writeFrame.hide();
    m_inhibitFrame.hide();

    connect(m_program, &QPushButton::clicked, this, &IdRomGroups::program);
    connect(m_inhibit, &QPushButton::clicked, this, &IdRomGroups::inhibit);
}

IdRomGroups* IdRomGroups::create(UiContext& context, const IdRomGroupsCopy& copy, QWidget& page) {
    auto* writeFrame = new QGroupBox(&page);
    auto* inhibitFrame = new QGroupBox(&page);
    return new IdRomGroups(context, copy, *writeFrame, *inhibitFrame, &page);
}

void IdRomGroups::program() {
    runDeviceAction(m_context, [this] {
        BusyPointer busy(m_context.services.pointer);
        const std::string typedSerial = m_serial->text().toStdString();
        const auto parsed = parseWriteIdRomRequest(m_familyCode->text().toStdString(), typedSerial,
                                                   m_serialOption->isChecked());
        Messages& messages = m_context.services.messages;
        // A refused parse keeps the refusal as the outcome, so its message is still shown and the
        // bus is never touched.
        WriteIdRomOutcome outcome = parsed.refusal;
        if (parsed.request) {
            // The boxes follow the sequence: the serial as typed without its spaces and the ID's CRC
            // once the command is out, the serial to program next once the status byte is.
            WriteIdRomObserver observer;
            // The serial without its spaces is taken when the lambda is made, from the text as
            // typed, before any callback has rewritten the box.
            observer.idSent = [this, digits = withoutSpaces(typedSerial)](const RomId& id) {
                m_serial->setText(QString::fromStdString(digits));
                m_crc->setText(QString::fromStdString(HexByteText(id.crc())));
            };
            // Captured by reference, which holds because the observer lives only within this
            // action.
            observer.serialWrapped = [&messages] {
                messages.message(QString::fromLatin1(kSerialWrapMessage));
            };
            observer.nextSerial = [this](std::uint64_t serial) {
                m_serial->setText(QString::fromStdString(serialNumberText(serial)));
            };
            outcome = writeIdRom(m_context.bus, m_copy.pulsing, *parsed.request, observer);
        }
        // An empty text means the outcome needs no message.
        if (const auto text = writeIdRomMessage(outcome); !text.empty()) {
            messages.message(QString::fromStdString(text));
        }
    });
}

void IdRomGroups::inhibit() {
    runDeviceAction(m_context, [this] {
        BusyPointer busy(m_context.services.pointer);
        // The option buttons show single-device mode while Inhibit runs, and the mode chosen
        // before it afterwards.
        // (An adapter that cannot program sends nothing and leaves the mode alone.)
        Session& session = *m_context.session;
        // Saved before the switch to single-device mode so that it can be restored afterwards.
        const DeviceMode chosen = session.deviceMode();
        const bool switches = m_context.bus.adapter().canProgram();
        if (switches) {
            session.setDeviceMode(DeviceMode::Single);
        }
        Messages& messages = m_context.services.messages;
        const auto outcome = inhibitIdRomWrites(m_context.bus, m_context.device, m_copy.pulsing, [&messages] {
            messages.message(QString::fromLatin1(kInhibitErrorMessage));
        });
        // Restored whatever inhibitIdRomWrites returned, because the outcome is checked only after
        // this.
        if (switches) {
            session.setDeviceMode(chosen);
        }
        // Only CannotProgram gets a message here. The callback passed above shows
        // kInhibitErrorMessage whenever inhibitIdRomWrites calls it.
        if (outcome.outcome == Outcome::CannotProgram) {
            messages.message(QString::fromLatin1(device_text::kCannotProgram));
        }
    });
}

// ---- raw bus buttons ----

ProgramBusButtons::ProgramBusButtons(UiContext& context, QWidget& page) : QObject(&page), m_context(context) {
    auto* reset = named(new QPushButton(QStringLiteral("Reset"), &page), "cmdReset");
    reset->setGeometry(twRect(4920, 240, 1455, 375));
    auto* skipRom = named(new QPushButton(QStringLiteral("Skip ROM"), &page), "cmdSkipRom");
    skipRom->setGeometry(twRect(4920, 720, 1455, 375));
    auto* pulse = named(new QPushButton(QStringLiteral("Program Pulse"), &page), "Command23");
    pulse->setGeometry(twRect(4920, 1200, 1455, 375));
    auto* readRom = named(new QPushButton(QStringLiteral("Read Rom"), &page), "cmdReadRom");
    readRom->setGeometry(twRect(4920, 1680, 1455, 375));
    // Hidden, yet still connected to readRom.
    readRom->hide();

    connect(reset, &QPushButton::clicked, this, &ProgramBusButtons::reset);
    connect(skipRom, &QPushButton::clicked, this, &ProgramBusButtons::skipRom);
    connect(pulse, &QPushButton::clicked, this, &ProgramBusButtons::programPulse);
    connect(readRom, &QPushButton::clicked, this, &ProgramBusButtons::readRom);
}

void ProgramBusButtons::reset() {
    // Each raw button goes through runDeviceAction, so it is queued behind any running device
    // action and does not cut into it.
    runDeviceAction(m_context, [this] { m_context.bus.BusReset(); });
}

void ProgramBusButtons::skipRom() {
    runDeviceAction(m_context, [this] { m_context.bus.SendSkipRom(); });
}

void ProgramBusButtons::programPulse() {
    runDeviceAction(m_context, [this] { ImmediatePulse(m_context.bus); });
}

// The ID goes where "Read ID" puts it: the session, which the ROM CMD page's label shows.
void ProgramBusButtons::readRom() {
    runDeviceAction(m_context, [this] {
        // Only an ID whose CRC matches reaches the session. Otherwise the message is shown and the
        // session's ID text is cleared.
        if (const RomId id = m_context.bus.ReadRomId(); id.crcMatches()) {
            m_context.session->setRomIdText(QString::fromStdString(id.listedText()));
            return;
        }
        m_context.services.messages.message(QString::fromLatin1(device_text::kRomIdCrc));
        m_context.session->setRomIdText(QString());
    });
}

} // namespace palisade::ui
