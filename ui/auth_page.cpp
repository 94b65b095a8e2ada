/*
 * Builds and drives the AUTH page: a row of eight CONTROL-register cells with buttons laid over
 * the writable bits, a key box kept in step with the window's session, and twenty boxes each for
 * the message, the device's digest and the host's result. Every button that touches the device
 * runs its work through deviceAction, most first hiding the verdict label, and reports failure
 * outcomes through message(). Auth writes the AUTH bit, polls for DONE, reads the digest into the
 * boxes and then lets showHostCheck compare the host's SHA-1/HMAC with it. Positions are in the
 * units tw and twRect convert.
 */
#include "ui/auth_page.h"

#include "auth/auth_messages.h"
#include "auth/control_register.h"
#include "auth/hex_text.h"
#include "auth/message_digest.h"
#include "auth/random_message.h"
#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "ui/session.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace palisade::ui {

namespace {

// The CONTROL register row: cell i shows bit 7 - i.
constexpr std::array<const char*, 8> kControlCaptions = {"PROGK1", "PROGK0", "RSVD", "CLEAR",
                                                         "RSVD",   "POR",    "DONE", "AUTH"};
// Cell i sits at kCellLeft + i × kCellWidth. Cell 7, AUTH, starts at 240 + 7 × 900 = 6540 and ends
// at 7440, inside the 7680-wide frame.
constexpr int kCellLeft = 240;
constexpr int kCellTop = 360;
constexpr int kCellWidth = 900;
constexpr int kCellHeight = 495;

// Every 20-byte row: address 0x13 at the left, 0x00 at the right.
constexpr int kRowLeft = 1080;
// Boxes are 405 wide on a 420 pitch, leaving 15 between neighbours.
constexpr int kColumnPitch = 420;
constexpr int kBoxWidth = 405;
constexpr int kBoxHeight = 315;

// Address 19 maps to 1080, the leftmost box. Address 0 maps to 1080 + 19 × 420 = 9060, whose right
// edge at 9465 stays inside the 9720-wide frames.
constexpr int boxLeft(int address) {
    return kRowLeft + (AuthPage::kBytes - 1 - address) * kColumnPitch;
}

// The parent takes ownership; adjustSize fits the label to its text after the move.
QLabel* label(const QString& text, QWidget* parent, int left, int top) {
    auto* caption = new QLabel(text, parent);
    caption->move(tw(left), tw(top));
    caption->adjustSize();
    return caption;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// setAutoFillBackground makes the widget paint the chosen role itself rather than showing its
// parent through it.
void setBackground(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(role, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

// Works per UTF-16 unit of the QString, so "1é" becomes "1?" and keeps its length of two. A
// character outside the basic plane becomes two question marks.
std::string asciiText(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        out.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    }
    return out;
}

AuthPage::AuthPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picAuthentication"), parent) {
    buildControlFrame();
    buildKeyFrame();
    buildMessageFrame();
    buildConfirmFrame();
}

void AuthPage::buildControlFrame() {
    m_fraControl = new QGroupBox(QStringLiteral("CONTROL Register (Address 0x20)"), this);
    m_fraControl->setGeometry(twRect(240, 120, 7680, 1455));

    // The system's inactive-border colour behind the reserved bits.
    const QColor reservedGrey = palette().color(QPalette::Inactive, QPalette::Mid);
    // Cells are read-only line edits whose only text is the bit caption; cell 0, the leftmost, is
    // bit 7.
    for (std::size_t i = 0; i < m_txtCtrl.size(); ++i) {
        auto* cell = named(new QLineEdit(QString::fromLatin1(kControlCaptions[i]), m_fraControl),
                           QStringLiteral("txtCtrl_%1").arg(i));
        cell->setReadOnly(true);
        cell->setAlignment(Qt::AlignCenter);
        cell->setGeometry(
            twRect(kCellLeft + static_cast<int>(i) * kCellWidth, kCellTop, kCellWidth, kCellHeight));
        m_txtCtrl[i] = cell;
    }
    // Cells 2 and 4 hold bits 5 and 3, the reserved ones. No button covers them, so these two
    // cells stay visible.
    for (const std::size_t reserved : {2u, 4u}) {
        setBackground(*m_txtCtrl[reserved], QPalette::Base, reservedGrey);
    }

    // The six controls lie over the cells of their bits.
    const auto cover = [this](QPushButton* button, int cell) {
        // Each button copies its cell's rectangle and is raised so it paints over the cell
        // whatever the creation order.
        button->setGeometry(m_txtCtrl[static_cast<std::size_t>(cell)]->geometry());
        button->raise();
        return button;
    };
    // Buttons cover cells 0, 1, 3, 5, 6 and 7, which are bits 7, 6, 4, 2, 1 and 0.
    m_cmdProgk1 =
        cover(named(new QPushButton(QStringLiteral("PROGK1"), m_fraControl), QStringLiteral("cmdProgk1")), 0);
    m_cmdProgk0 =
        cover(named(new QPushButton(QStringLiteral("PROGK0"), m_fraControl), QStringLiteral("cmdProgk0")), 1);
    m_cmdClear =
        cover(named(new QPushButton(QStringLiteral("CLEAR"), m_fraControl), QStringLiteral("cmdClear")), 3);
    m_chkPor =
        cover(named(new QPushButton(QStringLiteral("POR"), m_fraControl), QStringLiteral("chkPor")), 5);
    m_chkDone =
        cover(named(new QPushButton(QStringLiteral("DONE"), m_fraControl), QStringLiteral("chkDone")), 6);
    m_cmdAuth =
        cover(named(new QPushButton(QStringLiteral("AUTH"), m_fraControl), QStringLiteral("cmdAuth")), 7);
    // Only POR and DONE keep a checked state, which mirrors the bit as last read; the other four
    // are one-shot buttons.
    m_chkPor->setCheckable(true);
    m_chkDone->setCheckable(true);

    m_cmdRefresh =
        named(new QPushButton(QStringLiteral("Refresh"), m_fraControl), QStringLiteral("cmdRefresh"));
    m_cmdRefresh->setGeometry(twRect(6360, 960, 1080, 375));

    connect(m_cmdProgk1, &QPushButton::clicked, this, [this] { progk(true); });
    connect(m_cmdProgk0, &QPushButton::clicked, this, [this] { progk(false); });
    // CLEAR writes the CONTROL register with only the CLEAR bit set.
    connect(m_cmdClear, &QPushButton::clicked, this, [this] {
        deviceAction([this] {
            hideStatus();
            writeControl(control_bits::kClear);
        });
    });
    // `clicked` comes from the user only: Refresh and AUTH set the toggles without writing.
    connect(m_chkPor, &QPushButton::clicked, this,
            [this](bool checked) { statusToggleClicked(m_chkPor, checked); });
    connect(m_chkDone, &QPushButton::clicked, this,
            [this](bool checked) { statusToggleClicked(m_chkDone, checked); });
    connect(m_cmdAuth, &QPushButton::clicked, this, &AuthPage::Auth);
    connect(m_cmdRefresh, &QPushButton::clicked, this, &AuthPage::Refresh);
}

void AuthPage::buildKeyFrame() {
    auto* frame = new QGroupBox(QStringLiteral("Authentication Key (128 bits)"), this);
    frame->setGeometry(twRect(240, 1680, 9720, 855));
    label(QStringLiteral("(HEX)"), frame, 240, 405);
    m_txtKey = named(new QLineEdit(frame), QStringLiteral("txtKey"));
    // 32 hex digits make the 128 key bits; Auth refuses any other length.
    m_txtKey->setMaxLength(32);
    m_txtKey->setGeometry(twRect(1080, 360, 4800, 315));
    // The key lives in the window's session: "Transfer Key" on the KEY PGM page sets it there.
    connect(m_txtKey, &QLineEdit::textChanged, &session(), &Session::setKeyText);
    // Equal text is skipped, so the echo of an edit made in this box does not set its text again.
    connect(&session(), &Session::keyTextChanged, this, [this](const QString& text) {
        if (m_txtKey->text() != text) {
            m_txtKey->setText(text);
        }
    });
}

void AuthPage::addAddressLabels(QWidget* frame, int top) {
    label(QStringLiteral("0x13"), frame, boxLeft(19), top);
    label(QStringLiteral("0x00"), frame, boxLeft(0), top);
}

void AuthPage::buildMessageFrame() {
    auto* frame = new QGroupBox(QStringLiteral("Message (160 bits)"), this);
    frame->setGeometry(twRect(240, 2640, 9720, 1455));
    addAddressLabels(frame, 360);
    label(QStringLiteral("Address"), frame, 120, 630);
    for (int a = 0; a < kBytes; ++a) {
        auto* box = named(new QLineEdit(frame), QStringLiteral("txtMessage_%1").arg(a));
        // Two characters: one byte, whose value always fits what is sent and hashed.
        box->setMaxLength(2);
        box->setAlignment(Qt::AlignCenter);
        box->setGeometry(twRect(boxLeft(a), 600, kBoxWidth, kBoxHeight));
        // Only the message boxes install this filter, so select-on-focus applies to them alone.
        box->installEventFilter(this);
        m_txtMessage[static_cast<std::size_t>(a)] = box;
    }
    m_cmdGenerateRandom =
        named(new QPushButton(QStringLiteral("Generate "), frame), QStringLiteral("cmdGenerateRandom"));
    m_cmdGenerateRandom->setGeometry(twRect(6840, 1005, 1215, 375));
    m_cmdWriteMessage =
        named(new QPushButton(QStringLiteral("Send"), frame), QStringLiteral("cmdWriteMessage"));
    m_cmdWriteMessage->setGeometry(twRect(8160, 1005, 1215, 375));

    connect(m_cmdGenerateRandom, &QPushButton::clicked, this, &AuthPage::GenerateMessage);
    connect(m_cmdWriteMessage, &QPushButton::clicked, this, &AuthPage::SendMessage);
}

void AuthPage::buildConfirmFrame() {
    auto* frame = new QGroupBox(QStringLiteral("Confirm Authentication"), this);
    frame->setGeometry(twRect(240, 4200, 9720, 3015));

    label(QStringLiteral("Digest (160 bits)"), frame, 120, 300);
    m_readDigestButton =
        named(new QPushButton(QStringLiteral("Read Digest"), frame), QStringLiteral("Command14"));
    m_readDigestButton->setGeometry(twRect(8160, 240, 1215, 375));
    addAddressLabels(frame, 660);
    label(QStringLiteral("Address"), frame, 120, 930);
    // The digest boxes stay editable with no length limit; whatever they hold is what hostInputs
    // compares with the host result.
    for (int a = 0; a < kBytes; ++a) {
        auto* box = named(new QLineEdit(frame), QStringLiteral("txtDigest_%1").arg(a));
        box->setAlignment(Qt::AlignCenter);
        box->setGeometry(twRect(boxLeft(a), 900, kBoxWidth, kBoxHeight));
        m_txtDigest[static_cast<std::size_t>(a)] = box;
    }

    label(QStringLiteral("Host's SHA-1/HMAC Result"), frame, 120, 1380);
    addAddressLabels(frame, 1620);
    label(QStringLiteral("Address"), frame, 120, 1890);
    for (int a = 0; a < kBytes; ++a) {
        auto* cell = named(new QLabel(frame), QStringLiteral("lblHostResult_%1").arg(a));
        cell->setAlignment(Qt::AlignCenter);
        cell->setFrameStyle(QFrame::Box | QFrame::Plain);
        // Host result cells are framed labels on white, empty until showHostCheck fills them.
        setBackground(*cell, QPalette::Window, Qt::white);
        cell->setGeometry(twRect(boxLeft(a), 1860, kBoxWidth, kBoxHeight));
        m_lblHostResult[static_cast<std::size_t>(a)] = cell;
    }

    // The verdict label starts with the design-time text in the failure colour, 18-point bold.
    // hideStatus and showHostCheck then switch its visibility.
    m_lblAuthStatus = named(new QLabel(QString::fromLatin1(auth_text::kStatusDesign), frame),
                            QStringLiteral("lblAuthStatus"));
    m_lblAuthStatus->setAlignment(Qt::AlignCenter);
    m_lblAuthStatus->setGeometry(twRect(120, 2340, 9480, 555));
    QFont large = m_lblAuthStatus->font();
    large.setPointSize(18);
    large.setBold(true);
    m_lblAuthStatus->setFont(large);
    setTextColour(*m_lblAuthStatus, kFailureColour);

    connect(m_readDigestButton, &QPushButton::clicked, this, &AuthPage::ReadDigestClicked);
}

bool AuthPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* box = qobject_cast<QLineEdit*>(watched)) {
            // After the click that gave the focus has placed its cursor.
            QTimer::singleShot(0, box, [box] { SelectAllText(*box); });
        }
    }
    // The event is always passed on, so normal focus handling is unchanged.
    return DevicePage::eventFilter(watched, event);
}

void AuthPage::pageTabClicked() {
    hideStatus();
}

void AuthPage::hideStatus() {
    m_lblAuthStatus->hide();
}

// An empty text stands for success and opens no message box.
void AuthPage::message(const std::string& text) {
    if (!text.empty()) {
        context().services.messages.message(QString::fromStdString(text));
    }
}

void AuthPage::writeControl(std::uint8_t d) {
    message(messageFor(WriteControl(context().bus, context().device, d)));
}

// A click on either POR or DONE writes 0x00 to CONTROL, whatever the new checked state.
void AuthPage::statusToggleClicked(QAbstractButton* toggle, bool checked) {
    const bool ran = deviceAction([this] {
        hideStatus();
        writeControl(0x00);
    });
    if (!ran) {
        // Refused, or the write failed on the way: the toggle stays as it was.
        toggle->setChecked(!checked);
    }
}

void AuthPage::progk(bool upper) {
    deviceAction([this, upper] {
        hideStatus();
        BusyPointer busy(context().services.pointer);
        const Outcome sent = upper ? WriteControlProgk1(context().bus, context().device)
                                   : WriteControlProgk0(context().bus, context().device);
        // Only CannotProgram is reported; any other outcome of the PROGK write shows nothing.
        if (sent == Outcome::CannotProgram) {
            message(device_text::kCannotProgram);
        }
    });
}

void AuthPage::showReadControlFailure(const ControlReadOutcome& outcome) {
    message(messageFor(outcome));
}

// Any failure is shown before the result is returned.
bool AuthPage::readControl() {
    const ControlReadOutcome outcome = ReadControl(context().bus, context().device);
    showReadControlFailure(outcome);
    return outcome.ok();
}

void AuthPage::Refresh() {
    deviceAction([this] {
        hideStatus();
        BusyPointer busy(context().services.pointer);
        m_cmdRefresh->setEnabled(false);
        // OnScopeExit re-enables Refresh on every way out of the lambda, including an exception
        // from the read.
        const OnScopeExit enableAgain([this] { m_cmdRefresh->setEnabled(true); });
        readControl();
        // The toggles follow device.ControlValue whether or not the read succeeded. With DONE set
        // and POR clear, for example, DONE shows checked and POR unchecked.
        const int value = context().device.ControlValue;
        m_chkDone->setChecked((value & control_bits::kDone) != 0);
        m_chkPor->setChecked((value & control_bits::kPor) != 0);
    });
}

void AuthPage::Auth() {
    deviceAction([this] {
        // The key and the message as they are now: typing while the chip computes changes
        // nothing in this check.
        HostInputs inputs = hostInputs();
        // Checked under the guard: its message must not open while another action waits.
        if (inputs.key.size() != 32) {
            message(auth_text::kKeyLength);
            return;
        }
        hideStatus();
        // The AUTH bit starts the device's computation. A failed write ends the action after its
        // message, and the verdict stays hidden.
        const ControlWriteOutcome write = WriteControl(context().bus, context().device, control_bits::kAuth);
        if (!write.ok()) {
            message(messageFor(write));
            return;
        }
        bool done = false;
        {
            BusyPointer busy(context().services.pointer);
            m_cmdRefresh->setEnabled(false);
            const OnScopeExit enableAgain([this] { m_cmdRefresh->setEnabled(true); });
            // The callback runs for each CONTROL read while polling: it reports a failed read and
            // sets the DONE toggle to whether DONE was seen.
            const DonePoll poll = PollForDone(context().bus, context().device,
                                              [this](const ControlReadOutcome& read, bool doneSeen) {
                                                  showReadControlFailure(read);
                                                  m_chkDone->setChecked(doneSeen);
                                              });
            done = poll.done;
            if (done) {
                // Once DONE is seen, the inputs take the digest boxes as they stand after this
                // read. Key and message keep the values captured before the write.
                readDigest();
                for (std::size_t a = 0; a < inputs.digest.size(); ++a) {
                    inputs.digest[a] = m_txtDigest[a]->text().toStdString();
                }
                m_chkPor->setChecked((context().device.ControlValue & control_bits::kPor) != 0);
            }
        }
        // The check runs after the busy pointer and Refresh are restored; without DONE, no verdict
        // is shown.
        if (done) {
            showHostCheck(inputs);
        }
    });
}

// Needs no device, so it does not go through deviceAction. A single generator fills the boxes in
// array order, address 0 first, each with the text HexByteText gives for the next byte.
void AuthPage::GenerateMessage() {
    hideStatus();
    RandomBytes random(m_seedSource ? m_seedSource() : timeOfDaySeed());
    for (QLineEdit* box : m_txtMessage) {
        box->setText(QString::fromStdString(HexByteText(random.nextByte())));
    }
}

void AuthPage::SendMessage() {
    deviceAction([this] {
        hideStatus();
        BusyPointer busy(context().services.pointer);
        AddressedBytes message{};
        for (std::size_t a = 0; a < message.size(); ++a) {
            // Each box becomes one byte through typedByteValue of its ASCII text. Index a is the
            // box shown at address a.
            message[a] = typedByteValue(asciiText(m_txtMessage[a]->text()));
        }
        this->message(
            messageFor(WriteMessage(context().bus, context().device, message, MessageLeadIn::Wait)));
    });
}

void AuthPage::readDigest() {
    const DigestReadOutcome outcome = ReadDigest(context().bus, context().device);
    // Boxes change only when bytes came back. The outcome's message is shown either way, and empty
    // means none.
    if (outcome.haveBytes()) {
        for (std::size_t a = 0; a < outcome.digest.size(); ++a) {
            m_txtDigest[a]->setText(QString::fromStdString(HexByteText(outcome.digest[a])));
        }
    }
    message(messageFor(outcome));
}

void AuthPage::ReadDigestClicked() {
    deviceAction([this] {
        BusyPointer busy(context().services.pointer);
        readDigest();
    });
}

// Reads the key, the twenty message bytes and the digest box texts. Digest texts are passed as
// typed, unlike the message, which is converted to byte values.
AuthPage::HostInputs AuthPage::hostInputs() const {
    HostInputs inputs;
    inputs.key = asciiText(m_txtKey->text());
    for (std::size_t a = 0; a < inputs.message.size(); ++a) {
        inputs.message[a] = typedByteValue(asciiText(m_txtMessage[a]->text()));
        inputs.digest[a] = m_txtDigest[a]->text().toStdString();
    }
    return inputs;
}

// Works only from what the boxes hold now and touches no device.
void AuthPage::Authenticate() {
    showHostCheck(hostInputs());
}

void AuthPage::showHostCheck(const HostInputs& inputs) {
    // The qualified name reaches the protocol-side check rather than this member of the same name.
    // It yields one text per host byte and whether they match the digest.
    const HostCheck check = palisade::Authenticate(inputs.key, inputs.message, inputs.digest);
    for (std::size_t a = 0; a < check.hostDigestTexts.size(); ++a) {
        m_lblHostResult[a]->setText(QString::fromStdString(check.hostDigestTexts[a]));
    }
    m_lblAuthStatus->setText(QString::fromLatin1(check.match ? auth_text::kSuccessful : auth_text::kFailed));
    // Green for a match, red otherwise; show() undoes any earlier hideStatus.
    setTextColour(*m_lblAuthStatus, check.match ? kSuccessColour : kFailureColour);
    m_lblAuthStatus->show();
}

} // namespace palisade::ui
