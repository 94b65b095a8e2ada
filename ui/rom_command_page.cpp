#include "ui/rom_command_page.h"

#include "device/device_texts.h"
#include "device/rom_search.h"
#include "ui/id_rom_groups.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"
#include "ui/wrap_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>

namespace palisade::ui {

namespace {

// Wide enough that a device's entry fits one line in a readable size.
constexpr int kListingWidth = 3735;

// How long a search runs between two rounds of the window's events: a slow adapter is timed, a
// fast one counted (a round with nothing to do costs next to nothing).
constexpr qint64 kSearchPumpMilliseconds = 30;
constexpr std::size_t kSearchPumpPasses = 64;

// The listing wraps at word boundaries, and every entry must show on a line of its own: the
// largest font size, 8 points at most, at which the widest possible entry fits the box's width.
// Then the next entry's first word no longer fits beside it, whatever font the desktop provides.
// A proportional font keeps the IDs in a column: two blanks are as wide as a digit.
QFont listingFont(const QTextEdit& box) {
    const qreal available = box.width() - 2 * box.frameWidth() - box.verticalScrollBar()->sizeHint().width() -
                            2 * box.document()->documentMargin();
    const std::string widestId = "DD DD DD DD DD DD DD DD";
    QFont font = box.font();
    for (qreal points = 8.0; points > 5.0; points -= 0.5) {
        font.setPointSizeF(points);
        const QFontMetricsF metrics(font);
        const qreal widest =
            std::max({metrics.horizontalAdvance(searchListingEntry(0, widestId).trimmed()),
                      metrics.horizontalAdvance(searchListingEntry(10, widestId).trimmed()),
                      metrics.horizontalAdvance(searchListingEntry(999, widestId).trimmed())});
        if (widest <= available) {
            break;
        }
    }
    return font;
}

QGroupBox* makeFrame(QWidget* parent, int index, const QString& title, QRect place) {
    auto* frame = new QGroupBox(title, parent);
    frame->setObjectName(QStringLiteral("fraMisc_%1").arg(index));
    frame->setGeometry(place);
    return frame;
}

} // namespace

TypedRomId parseTypedRomId(const QString& typed) {
    TypedRomId id;
    id.text = typed;
    id.text.remove(QLatin1Char(' '));
    // One byte for each character the box holds; those outside Latin-1 become '?', no digit.
    id.id = parseRomIdEntry(typed.toLatin1().toStdString()).id;
    return id;
}

QString searchListingEntry(int deviceNumber, const std::string& idText) {
    const char* separator = deviceNumber <= 9 ? " =    " : (deviceNumber <= 99 ? " =  " : " = ");
    return QStringLiteral("Device (%1)").arg(deviceNumber) + QString::fromLatin1(separator) +
           QString::fromStdString(idText);
}

RomCommandPage::RomCommandPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picRomCommand"), parent) {

    // "Search Rom"
    m_fraMisc[0] = makeFrame(this, 0, QStringLiteral("Search Rom"), twRect(240, 120, 4335, 7215));
    m_searchListing = named(new QTextEdit(m_fraMisc[0]), "Text5");
    m_searchListing->setGeometry(twRect(360, 360, kListingWidth, 6015));
    m_searchListing->setAcceptRichText(false);
    m_searchListing->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_searchListing->setLineWrapMode(QTextEdit::WidgetWidth);
    m_searchListing->setWordWrapMode(QTextOption::WordWrap);
    m_searchListing->setFont(listingFont(*m_searchListing));
    m_cmdSearchIdRom = named(new QPushButton(QStringLiteral("Search ID"), m_fraMisc[0]), "cmdSearchIdRom");
    m_cmdSearchIdRom->setGeometry(twRect(360, 6600, 1095, 375));

    // "Match Rom"
    m_fraMisc[1] = makeFrame(this, 1, QStringLiteral("Match Rom"), twRect(4680, 120, 4455, 1455));
    m_selectIdCaption =
        named(new QLabel(QStringLiteral("Enter desired device's ID Rom:"), m_fraMisc[1]), "Label7");
    m_selectIdCaption->move(tw(120), tw(360));
    m_selectIdCaption->adjustSize();
    m_selectIdText = named(new QLineEdit(m_fraMisc[1]), "Text6");
    m_selectIdText->setGeometry(twRect(120, 720, 3015, 285));
    m_selectDeviceButton = named(new WrapButton(QStringLiteral("Select Device"), m_fraMisc[1]), "Command10");
    m_selectDeviceButton->setGeometry(twRect(3240, 720, 1095, 495));

    // "Read Rom"
    m_fraMisc[2] = makeFrame(this, 2, QStringLiteral("Read Rom"), twRect(4680, 1680, 4455, 975));
    m_lblRomId = named(new QLabel(m_fraMisc[2]), "lblRomId");
    m_lblRomId->setGeometry(twRect(120, 360, 3015, 285));
    m_lblRomId->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette highlightText = m_lblRomId->palette();
    highlightText.setColor(QPalette::Window, highlightText.color(QPalette::HighlightedText));
    m_lblRomId->setPalette(highlightText);
    m_lblRomId->setAutoFillBackground(true);
    m_readIdButton = named(new QPushButton(QStringLiteral("Read ID"), m_fraMisc[2]), "Command11");
    m_readIdButton->setGeometry(twRect(3360, 360, 975, 375));

    // "Application"
    m_fraMisc[3] = makeFrame(this, 3, QStringLiteral("Application"), twRect(4680, 2760, 4455, 1095));
    m_deviceModeOptions[0] = named(
        new QRadioButton(QStringLiteral("Single Device (Skip Rom is used)"), m_fraMisc[3]), "Option1_0");
    m_deviceModeOptions[0]->move(tw(360), tw(360));
    m_deviceModeOptions[0]->adjustSize();
    m_deviceModeOptions[1] =
        named(new QRadioButton(QStringLiteral("Multiple Devices (Match ID Rom is used)"), m_fraMisc[3]),
              "Option1_1");
    m_deviceModeOptions[1]->move(tw(360), tw(720));
    m_deviceModeOptions[1]->adjustSize();

    // ID ROM programming lives in these two groups; nothing in the window shows them.
    m_fraWriteIdRom = named(new QGroupBox(QStringLiteral("Write ID ROM"), this), "fraWriteIdRom");
    m_fraWriteIdRom->hide();
    m_fraInhibitWriteIdRom =
        named(new QGroupBox(QStringLiteral("Inhibit Write ID ROM"), this), "fraInhibitWriteIdRom");
    m_fraInhibitWriteIdRom->hide();
    new IdRomGroups(context, RomPageCopy, *m_fraWriteIdRom, *m_fraInhibitWriteIdRom, this);

    connect(m_cmdSearchIdRom, &QPushButton::clicked, this, &RomCommandPage::searchId);
    connect(m_selectDeviceButton, &QPushButton::clicked, this, &RomCommandPage::selectDevice);
    connect(m_readIdButton, &QPushButton::clicked, this, &RomCommandPage::readId);
    for (QRadioButton* option : m_deviceModeOptions) {
        connect(option, &QRadioButton::clicked, this, &RomCommandPage::optionClicked);
    }
    connect(&session(), &Session::deviceModeChanged, this, &RomCommandPage::showDeviceMode);
    connect(&session(), &Session::romIdTextChanged, m_lblRomId, &QLabel::setText);
}

void RomCommandPage::selectSingleDevice() {
    session().setDeviceMode(DeviceMode::Single);
}

void RomCommandPage::optionClicked() {
    const DeviceMode chosen = m_deviceModeOptions[0]->isChecked() ? DeviceMode::Single : DeviceMode::Multiple;
    if (!session().chooseDeviceMode(chosen)) {
        // Refused while an action runs: the buttons go back to the mode that action uses.
        showDeviceMode(session().deviceMode());
    }
}

void RomCommandPage::searchId() {
    deviceAction([this] {
        BusyPointer busy(context().services.pointer);
        m_cmdSearchIdRom->setEnabled(false);
        const OnScopeExit enableAgain([this] { m_cmdSearchIdRom->setEnabled(true); });
        m_searchListing->clear();
        // A search over a large bench takes a while: the window's events go through between
        // passes (a few times a second is enough to keep it live), and closing it stops the search.
        QElapsedTimer sincePump;
        sincePump.start();
        bool windowClosed = false;
        const QMetaObject::Connection closing =
            connect(qApp, &QGuiApplication::lastWindowClosed, this, [&windowClosed] { windowClosed = true; });
        SearchOptions options;
        options.afterPass = [&](std::size_t passes) {
            if (passes % kSearchPumpPasses == 0 || sincePump.elapsed() >= kSearchPumpMilliseconds) {
                QCoreApplication::processEvents();
                sincePump.restart();
            }
            return !windowClosed;
        };
        const SearchResult result = searchBus(context().bus, options);
        disconnect(closing);
        if (!result.entries.empty()) {
            QString listing;
            const std::size_t listed = std::min<std::size_t>(result.entries.size(), kListedDevices);
            for (std::size_t device = 0; device < listed; ++device) {
                if (device != 0) {
                    listing += QLatin1Char(' ');
                }
                listing +=
                    searchListingEntry(static_cast<int>(device), result.entries[device].id.listedText());
            }
            m_searchListing->setPlainText(listing);
        }
        const std::string text = searchOutcomeText(result);
        if (result.outcome == SearchOutcome::PassBound) {
            context().services.messages.message(QString::fromStdString(text),
                                                QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
        } else if (!text.empty()) {
            context().services.messages.message(QString::fromStdString(text));
        }
    });
}

void RomCommandPage::selectDevice() {
    deviceAction([this] {
        const TypedRomId id = parseTypedRomId(m_selectIdText->text());
        m_selectIdText->setText(id.text);
        context().device.SelectedRomId = id.id;
        context().bus.ResetAndMatchRom(id.id);
    });
}

void RomCommandPage::readId() {
    deviceAction([this] {
        if (const RomId id = context().bus.ReadRomId(); id.crcMatches()) {
            session().setRomIdText(QString::fromStdString(id.listedText()));
        } else {
            context().services.messages.message(QString::fromLatin1(device_text::kRomIdCrc));
            session().setRomIdText(QString());
        }
    });
}

void RomCommandPage::showDeviceMode(DeviceMode mode) {
    const bool single = mode == DeviceMode::Single;
    m_deviceModeOptions[single ? 0 : 1]->setChecked(true);
    for (QWidget* matchRom :
         {static_cast<QWidget*>(m_fraMisc[1]), static_cast<QWidget*>(m_selectIdCaption),
          static_cast<QWidget*>(m_selectIdText), static_cast<QWidget*>(m_selectDeviceButton)}) {
        matchRom->setEnabled(!single);
    }
    m_fraMisc[2]->setEnabled(single);
    m_readIdButton->setEnabled(single);
    if (!single) {
        session().setRomIdText(QString());
    }
    m_lblRomId->setEnabled(single);
}

} // namespace palisade::ui
