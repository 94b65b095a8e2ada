#include "ui/status_page.h"

#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "ui/twips.h"
#include "ui/wrap_button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <optional>

namespace palisade::ui {

namespace {

constexpr int kRows = 9;
constexpr int kColumns = 3;
constexpr int kDataColumn = 1;
// Rows 1..7 (addresses 0x00..0x06) can be programmed from the editor; row 8 is the factory byte.
constexpr int kLastEditableRow = 7;
constexpr int kFactoryRow = 8;
constexpr float kGridClickWait = 0.07f;

const QColor kReadHighlight(255, 255, 0);

const char* const kDescriptions[kRows - 1] = {
    "Write Protection Bits",  "Redirection for Page 0", "Redirection for Page 1", "Redirection for Page 2",
    "Redirection for Page 3", "Redirection for Page 4", "Redirection for Page 5", "Factory Programmed 0x00",
};

constexpr const char* kCannotClear = memory_text::kCannotClear;

// The protection byte's row sits its address and value on the bottom edge of the cell.
Qt::Alignment dataAlignment(int row) {
    return row == 1 ? Qt::AlignHCenter | Qt::AlignBottom : Qt::AlignCenter;
}

// A straight connector line in the protection frame, one pixel wide, end points in twips.
QFrame* makeLine(QWidget* parent, const QString& name, int x1, int y1, int x2, int y2) {
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::NoFrame);
    QPalette black = line->palette();
    black.setColor(QPalette::Window, Qt::black);
    line->setPalette(black);
    line->setAutoFillBackground(true);
    line->setGeometry(QRect(QPoint(tw(x1), tw(y1)), QPoint(tw(x2), tw(y2))));
    return line;
}

// The layout's label widths were measured with the fonts of another desktop; where this one's are
// wider, the label grows about its centre (or to the right when it is left-aligned) rather than
// cutting its caption off.
void widenToFit(QLabel& label) {
    const int needed = label.sizeHint().width();
    QRect place = label.geometry();
    if (needed <= place.width()) {
        return;
    }
    if (label.alignment() & Qt::AlignHCenter) {
        place.adjust(-(needed - place.width()) / 2, 0, 0, 0);
    }
    place.setWidth(needed);
    label.setGeometry(place);
}

} // namespace

StatusPage::StatusPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picStatus"), parent) {

    m_statusCaption = new QLabel(QStringLiteral("Status Registers"), this);
    m_statusCaption->setObjectName(QStringLiteral("Label10"));
    m_statusCaption->setGeometry(twRect(600, 240, 2055, 375));
    QFont caption(QStringLiteral("Sans Serif"), 12, QFont::Bold);
    caption.setStyleHint(QFont::SansSerif);
    m_statusCaption->setFont(caption);
    widenToFit(*m_statusCaption);

    m_gStatus = new QTableWidget(kRows, kColumns, this);
    m_gStatus->setObjectName(QStringLiteral("gStatus"));
    m_gStatus->setGeometry(twRect(480, 600, 4538, 2940));
    BuildStatusGrid();

    m_cmdReadStatus = new WrapButton(QStringLiteral("Read Status"), this);
    m_cmdReadStatus->setObjectName(QStringLiteral("cmdReadStatus"));
    m_cmdReadStatus->setGeometry(twRect(5400, 2880, 855, 495));

    m_protectionFrame = new QFrame(this);
    m_protectionFrame->setObjectName(QStringLiteral("fraWriteProtectionBits"));
    m_protectionFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_protectionFrame->setGeometry(twRect(2160, 3960, 5055, 2175));

    m_protectionCaption = new QLabel(QStringLiteral("Write Protection Bits"), m_protectionFrame);
    m_protectionCaption->setObjectName(QStringLiteral("Label15"));
    m_protectionCaption->setGeometry(twRect(840, 360, 3495, 375));
    m_protectionCaption->setAlignment(Qt::AlignCenter);
    QFont serif(QStringLiteral("Serif"), 18);
    serif.setStyleHint(QFont::Serif);
    m_protectionCaption->setFont(serif);
    widenToFit(*m_protectionCaption);

    // From the caption down to the bar, and from the bar down to each toggle, "Page 5" on the left.
    makeLine(m_protectionFrame, QStringLiteral("linCaption"), 2595, 720, 2595, 1320);
    makeLine(m_protectionFrame, QStringLiteral("linBar"), 840, 1320, 4440, 1320);
    for (int page = 0; page < kProtectedPageCount; ++page) {
        const int x = 840 + 720 * (kProtectedPageCount - 1 - page);
        makeLine(m_protectionFrame, QStringLiteral("linPage_%1").arg(page), x, 1320, x, 1680);

        auto* box = new QPushButton(QStringLiteral("Page %1").arg(page), m_protectionFrame);
        box->setObjectName(QStringLiteral("chkWriteProtectionBits_%1").arg(page));
        box->setCheckable(true);
        box->setGeometry(twRect(480 + 720 * (kProtectedPageCount - 1 - page), 1680, 765, 330));
        m_chkWriteProtectionBits[static_cast<std::size_t>(page)] = box;
        connect(box, &QPushButton::toggled, this,
                [this, page](bool ticked) { protectionBoxToggled(page, ticked); });
    }

    // Last, so that it lies over the grid when shown.
    m_txtStatusWrite = new QLineEdit(this);
    m_txtStatusWrite->setObjectName(QStringLiteral("txtStatusWrite"));
    m_txtStatusWrite->resize(tw(930), tw(285));
    m_txtStatusWrite->hide();
    m_txtStatusWrite->installEventFilter(this);

    connect(m_cmdReadStatus, &QPushButton::clicked, this, &StatusPage::readStatusClicked);
    connect(m_gStatus, &QTableWidget::cellClicked, this, &StatusPage::gridClicked);
    connect(m_txtStatusWrite, &QLineEdit::returnPressed, this, &StatusPage::editorEnter);
}

void StatusPage::BuildStatusGrid() {
    QTableWidget& grid = *m_gStatus;
    grid.clear();
    grid.setRowCount(kRows);
    grid.setColumnCount(kColumns);
    grid.horizontalHeader()->hide();
    grid.verticalHeader()->hide();
    grid.horizontalHeader()->setMinimumSectionSize(1);
    grid.verticalHeader()->setMinimumSectionSize(1);
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.setSelectionMode(QAbstractItemView::NoSelection);
    grid.setWordWrap(true);

    const int widths[kColumns] = {950, 990, 2500};
    for (int column = 0; column < kColumns; ++column) {
        grid.setColumnWidth(column, tw(widths[column]));
    }
    grid.setRowHeight(0, tw(440));
    for (int row = 1; row < kRows; ++row) {
        grid.setRowHeight(row, tw(300));
    }

    const QColor fixed = grid.palette().color(QPalette::Button);
    auto cell = [&](int row, int column, const QString& text, Qt::Alignment alignment, bool isFixed) {
        auto* item = new QTableWidgetItem(text);
        item->setFlags(Qt::ItemIsEnabled);
        item->setTextAlignment(alignment);
        if (isFixed) {
            item->setBackground(fixed);
        }
        grid.setItem(row, column, item);
    };
    cell(0, 0, QStringLiteral("Address (Hex)"), Qt::AlignCenter, true);
    cell(0, 1, QStringLiteral("Data"), Qt::AlignCenter, true);
    cell(0, 2, QStringLiteral("Description"), Qt::AlignCenter, true);
    for (int row = 1; row < kRows; ++row) {
        cell(row, 0, QString::fromStdString(HexByteText(row - 1)), dataAlignment(row), true);
        cell(row, kDataColumn, QString(), dataAlignment(row), false);
        cell(row, 2, QString::fromLatin1(kDescriptions[row - 1]), Qt::AlignLeft | Qt::AlignVCenter, false);
    }
}

void StatusPage::setDeviceActionsEnabled(bool enabled) {
    m_cmdReadStatus->setEnabled(enabled);
    for (QPushButton* box : m_chkWriteProtectionBits) {
        box->setEnabled(enabled);
    }
}

bool StatusPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_txtStatusWrite) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            hideEditor();
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            // A message box or a menu takes the focus only for a while; the editor stays for it.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                hideEditor();
            }
        }
    }
    return DevicePage::eventFilter(watched, event);
}

StatusReadResult StatusPage::ReadStatus() {
    UiServices& services = context().services;
    BusyPointer busy(services.pointer);
    hideEditor();

    QBrush remembered;
    StatusReadObserver observer;
    observer.byteArrived = [&](int address, int value) {
        if (address == kProtectionStatusAddress && UpdatingProtectionBoxes) {
            showProtectionBits(value);
        }
        QTableWidgetItem* cell = m_gStatus->item(address + 1, kDataColumn);
        remembered = cell->background();
        cell->setBackground(kReadHighlight);
    };
    observer.byteShown = [&](int address, int value) {
        QTableWidgetItem* cell = m_gStatus->item(address + 1, kDataColumn);
        cell->setTextAlignment(dataAlignment(address + 1));
        cell->setText(QString::fromStdString(HexByteText(value)));
        cell->setBackground(remembered);
    };
    StatusReadResult result = palisade::ReadStatus(context().bus, context().device, observer);
    if (!result.ok()) {
        services.messages.message(QString::fromStdString(statusReadMessage(result.outcome)));
    }
    return result;
}

void StatusPage::readStatusClicked() {
    deviceAction([this] {
        QScopedValueRollback updating(UpdatingProtectionBoxes, true);
        ReadStatus();
    });
}

void StatusPage::gridClicked() {
    // Its wait is a device action's like any other: a click while an action runs is refused.
    const int row = m_gStatus->currentRow();
    const int column = m_gStatus->currentColumn();
    deviceAction([this, row, column] {
        context().bus.Delay(kGridClickWait);
        if (column != kDataColumn) {
            return;
        }
        if (row >= 1 && row <= kLastEditableRow) {
            openEditor(row);
        } else if (row == kFactoryRow) {
            hideEditor();
        }
    });
}

void StatusPage::openEditor(int row) {
    const QRect cell = m_gStatus->visualItemRect(m_gStatus->item(row, kDataColumn));
    const QPoint topLeft = m_gStatus->viewport()->mapTo(this, cell.topLeft());
    m_txtStatusWrite->move(topLeft.x() + tw(30), topLeft.y());
    m_txtStatusWrite->clear();
    m_editorRow = row;
    m_txtStatusWrite->show();
    m_txtStatusWrite->raise();
    m_txtStatusWrite->setFocus(Qt::OtherFocusReason);
}

void StatusPage::hideEditor() {
    m_txtStatusWrite->hide();
}

void StatusPage::editorEnter() {
    deviceAction([this] {
        UiServices& services = context().services;
        const QString text = m_txtStatusWrite->text();
        // Checked before anything goes on the bus: a typing mistake costs no bus traffic.
        const auto typed = ValidateHexByte(text.toStdString());
        if (!typed) {
            services.messages.message(
                QString::fromStdString(notAHexByteText(text.toStdString(), SentenceEnd::FullStop)));
            hideEditor();
            return;
        }

        const int row = m_editorRow;
        QTableWidgetItem* cell = m_gStatus->item(row, kDataColumn);
        const QString shownBefore = cell->text();
        std::optional<BusyPointer> busy;
        const auto outcome = ProgramStatusByte(
            context().bus, context().device, row - 1, *typed, [&] { busy.emplace(services.pointer); },
            [&] { cell->setText(text); });
        if (outcome == Outcome::Ok) {
            hideEditor();
            ReadStatus();
            return;
        }
        if (outcome == Outcome::DataCrcMismatch) {
            // Nothing was programmed, so the cell goes back to what the device was last read to
            // hold rather than showing a byte the device never took.
            cell->setText(shownBefore);
        }
        services.messages.message(QString::fromStdString(statusProgramMessage(outcome)));
    });
}

void StatusPage::protectionBoxToggled(int page, bool ticked) {
    if (m_settingBoxes) {
        return;
    }
    const bool before = !ticked;
    if (UpdatingProtectionBoxes) {
        // A click let through by a wait of the read that is copying the bits: it must program
        // nothing, and the toggle must not show what the device does not hold.
        context().services.beeper.beep();
        setBoxQuietly(page, before);
        return;
    }
    bool programmed = false;
    const bool ran = deviceAction([&] {
        UiServices& services = context().services;
        if (!ticked) {
            services.messages.message(QString::fromLatin1(kCannotClear));
            QScopedValueRollback updating(UpdatingProtectionBoxes, true);
            settleBox(page, before, ReadStatus());
            return;
        }
        BusyPointer busy(services.pointer);
        const Outcome outcome = ProtectPage(context().bus, context().device, page);
        programmed = outcome == Outcome::Ok;
        if (outcome != Outcome::Ok) {
            services.messages.message(QString::fromStdString(statusProgramMessage(outcome)));
        }
        if (outcome == Outcome::CannotProgram) {
            setBoxQuietly(page, before);
            return;
        }
        // When the read that follows gets no byte, the box shows what the chip was last told: the
        // bit it was just programmed with, or, when nothing was programmed, what it had before.
        QScopedValueRollback updating(UpdatingProtectionBoxes, true);
        settleBox(page, outcome == Outcome::Ok ? ticked : before, ReadStatus());
    });
    if (!ran) {
        // Refused, or cut short by a failure that escaped the action: the box shows what the chip
        // was last known to hold.
        setBoxQuietly(page, programmed ? ticked : before);
    }
}

void StatusPage::settleBox(int page, bool known, const StatusReadResult& read) {
    if (read.bytes.empty()) {
        setBoxQuietly(page, known);
    }
}

void StatusPage::setBoxQuietly(int page, bool ticked) {
    QScopedValueRollback quiet(m_settingBoxes, true);
    m_chkWriteProtectionBits[static_cast<std::size_t>(page)]->setChecked(ticked);
}

void StatusPage::showProtectionBits(int protectionByte) {
    for (int page = 0; page < kProtectedPageCount; ++page) {
        setBoxQuietly(page, PageProtected(protectionByte, page));
    }
}

} // namespace palisade::ui
