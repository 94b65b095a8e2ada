#include "ui/data_page.h"

#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "ui/eprom_file_commands.h"
#include "ui/text_cell_delegate.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <optional>

namespace palisade::ui {

namespace {

constexpr const char* kNoDevice = device_text::kNoDeviceDetected;

constexpr int kRows = 13;
constexpr int kColumns = 18;
const QColor kFlash(255, 255, 0);
const QColor kReadingPage(255, 0, 0);
constexpr float kFlashSeconds = 0.02f;
constexpr float kClickWait = 0.07f;

QString hexDigit(int value) {
    return QString::number(value, 16).toUpper();
}

// The header cell over the nibble labels: "msn" with an arrow down to the row labels, "lsn" with
// an arrow right along the column headers.
QPixmap msnLsnPicture() {
    QPixmap picture(63, 22);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(9);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 22, 10), Qt::AlignCenter, QStringLiteral("msn"));
    // Down arrow under "msn".
    painter.drawLine(11, 11, 11, 20);
    painter.drawLine(8, 17, 11, 20);
    painter.drawLine(14, 17, 11, 20);
    painter.drawText(QRect(24, 7, 20, 10), Qt::AlignCenter, QStringLiteral("lsn"));
    // Right arrow after "lsn".
    painter.drawLine(45, 12, 60, 12);
    painter.drawLine(57, 9, 60, 12);
    painter.drawLine(57, 15, 60, 12);
    return picture;
}

QTableWidgetItem* headerItem(const QString& text, const QColor& background) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(background);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

QString refusalText(int address, const QString& text) {
    return QString::fromStdString(imageRefusalText(address, text.toStdString()));
}

} // namespace

// Shows a read on the grid as it goes: the page being read in red and bold, each byte flashing
// yellow as it lands.
class DataPage::ReadDisplay final : public EpromReadListener {
public:
    explicit ReadDisplay(DataPage& page) : m_page(page), m_grid(*page.m_gEprom) {}

    void pageStarted(int page) override {
        m_pageShown = page;
        auto* cell = pageCell(page);
        m_normalFont = cell->data(Qt::FontRole);
        m_normalColour = cell->data(Qt::ForegroundRole);
        QFont bold = cell->font();
        bold.setBold(true);
        cell->setFont(bold);
        cell->setForeground(kReadingPage);
    }
    void pageFailed(int /*page*/, Outcome failure) override {
        m_page.context().services.messages.message(QString::fromStdString(pageReadMessage(failure)));
    }
    void byteRead(int address, int value) override {
        auto* cell = m_grid.item(epromRowOf(address), epromColumnOf(address));
        const QVariant background = cell->data(Qt::BackgroundRole);
        cell->setText(QString::fromStdString(HexByteText(value)));
        cell->setBackground(kFlash);
        m_page.context().bus.Delay(kFlashSeconds);
        cell->setData(Qt::BackgroundRole, background);
        cell->setTextAlignment(Qt::AlignCenter);
    }
    void pageFinished(int page) override {
        auto* cell = pageCell(page);
        cell->setData(Qt::FontRole, m_normalFont);
        cell->setData(Qt::ForegroundRole, m_normalColour);
        m_pageShown = -1;
    }
    // A read stopped by a transport failure leaves no page marked as being read.
    ~ReadDisplay() override {
        if (m_pageShown >= 0) {
            pageFinished(m_pageShown);
        }
    }

private:
    QTableWidgetItem* pageCell(int page) { return m_grid.item(2 * page + 1, 0); }

    DataPage& m_page;
    QTableWidget& m_grid;
    QVariant m_normalFont;
    QVariant m_normalColour;
    int m_pageShown = -1;
};

DataPage::DataPage(UiContext& context, QWidget* parent)
    : DevicePage(context, QStringLiteral("picLisle"), parent) {

    m_epromCaption = named(new QLabel(QStringLiteral("EPROM Memory"), this), "Label8");
    m_epromCaption->setGeometry(twRect(120, 600, 2295, 375));
    QFont caption(QStringLiteral("DejaVu Sans"), 12);
    caption.setStyleHint(QFont::SansSerif);
    caption.setBold(true);
    m_epromCaption->setFont(caption);

    m_gEprom = named(new QTableWidget(this), "gEprom");
    m_gEprom->setGeometry(twRect(255, 1200, 9473, 4080));
    // A read repaints a cell at every flash.
    m_gEprom->setItemDelegate(new TextCellDelegate(m_gEprom));

    m_cmdReadMemory = named(new QPushButton(QStringLiteral("Read"), this), "cmdReadMemory");
    m_cmdReadMemory->setGeometry(twRect(250, 6720, 975, 450));
    m_cmdWriteMemory = named(new QPushButton(QStringLiteral("Write"), this), "cmdWriteMemory");
    m_cmdWriteMemory->setGeometry(twRect(1560, 6720, 975, 450));

    m_lblWritingEeprom = named(new QLabel(QStringLiteral("Writing EEPROM"), this), "lblWritingEeprom");
    m_lblWritingEeprom->setGeometry(twRect(3720, 6600, 3255, 495));
    QFont banner(QStringLiteral("DejaVu Sans"), 18);
    banner.setStyleHint(QFont::SansSerif);
    banner.setBold(true);
    m_lblWritingEeprom->setFont(banner);
    m_lblWritingEeprom->hide();

    m_nibbleLegend = named(new QLabel(this), "imgMsnLsn");
    m_nibbleLegend->setPixmap(msnLsnPicture());
    m_nibbleLegend->hide();

    m_txtEpromWrite = named(new QLineEdit(this), "txtEpromWrite");
    m_txtEpromWrite->resize(tw(375), tw(285));
    m_txtEpromWrite->hide();
    m_txtEpromWrite->installEventFilter(this);

    m_gEeprom = named(new QTableWidget(this), "gEeprom");
    m_gEeprom->setGeometry(twRect(255, 1200, 9473, 4080));
    m_gEeprom->hide();
    m_txtEepromWrite = named(new QLineEdit(this), "txtEepromWrite");
    m_txtEepromWrite->resize(tw(375), tw(285));
    m_txtEepromWrite->hide();
    m_txtEepromWrite->installEventFilter(this);
    m_cmdReadEeprom = named(new QPushButton(QStringLiteral("Read EEPROM"), this), "cmdReadEeprom");
    m_cmdReadEeprom->setGeometry(twRect(250, 6720, 975, 450));
    m_cmdReadEeprom->hide();
    m_cmdEepromWrite = named(new QPushButton(QStringLiteral("Write EEPROM"), this), "cmdEepromWrite");
    m_cmdEepromWrite->setGeometry(twRect(1560, 6720, 975, 450));
    m_cmdEepromWrite->hide();

    BuildEpromGrid();

    connect(m_cmdReadMemory, &QPushButton::clicked, this, &DataPage::readMemoryClicked);
    connect(m_cmdWriteMemory, &QPushButton::clicked, this, &DataPage::writeMemoryClicked);
    connect(m_gEprom, &QTableWidget::cellClicked, this, &DataPage::gridClicked);
    connect(m_gEeprom, &QTableWidget::cellClicked, this,
            [this] { deviceAction([this] { this->context().bus.Delay(kClickWait); }); });
}

void DataPage::BuildEpromGrid() {
    QTableWidget& grid = *m_gEprom;
    grid.clear();
    grid.clearSpans();
    grid.setRowCount(kRows);
    grid.setColumnCount(kColumns);
    grid.horizontalHeader()->hide();
    grid.verticalHeader()->hide();
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.setSelectionMode(QAbstractItemView::NoSelection);
    grid.setTabKeyNavigation(false);
    grid.setWordWrap(false);
    grid.horizontalHeader()->setMinimumSectionSize(1);
    grid.verticalHeader()->setMinimumSectionSize(1);
    grid.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    grid.setColumnWidth(0, tw(950));
    grid.setColumnWidth(1, tw(990));
    for (int c = 2; c < kColumns; ++c) {
        grid.setColumnWidth(c, tw(460));
    }
    grid.setRowHeight(0, tw(370));
    for (int r = 1; r < kRows; ++r) {
        grid.setRowHeight(r, tw(300));
    }

    const QColor fixed = grid.palette().color(QPalette::Button);
    grid.setItem(0, 0, headerItem(QStringLiteral("Page"), fixed));
    auto* picture = headerItem(QString(), fixed);
    picture->setData(Qt::DecorationRole, m_nibbleLegend->pixmap());
    grid.setItem(0, 1, picture);
    for (int c = 2; c < kColumns; ++c) {
        grid.setItem(0, c, headerItem(hexDigit(c - 2), fixed));
    }
    for (int r = 1; r < kRows; ++r) {
        grid.setItem(r, 0, headerItem(QString::number((r - 1) / 2), fixed));
        grid.setItem(r, 1, headerItem(hexDigit(r - 1), fixed));
        for (int c = 2; c < kColumns; ++c) {
            auto* cell = new QTableWidgetItem();
            cell->setTextAlignment(Qt::AlignCenter);
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            grid.setItem(r, c, cell);
        }
    }
    // Each page number shows once, over the page's two rows.
    for (int page = 0; page < kEpromPageCount; ++page) {
        grid.setSpan(2 * page + 1, 0, 2, 1);
    }
}

QString DataPage::cellText(int address) const {
    return m_gEprom->item(epromRowOf(address), epromColumnOf(address))->text();
}

void DataPage::setCellText(int address, const QString& text) {
    auto* cell = m_gEprom->item(epromRowOf(address), epromColumnOf(address));
    cell->setTextAlignment(Qt::AlignCenter);
    cell->setText(text);
}

QStringList DataPage::cellTexts() const {
    QStringList texts;
    texts.reserve(kEpromSize);
    for (int a = 0; a < kEpromSize; ++a) {
        texts << cellText(a);
    }
    return texts;
}

void DataPage::setCellTexts(const QStringList& texts) {
    for (int a = 0; a < kEpromSize && a < texts.size(); ++a) {
        setCellText(a, texts[a]);
    }
}

void DataPage::hideEditorAndEnableWrite() {
    m_txtEpromWrite->hide();
    updateButtons();
}

void DataPage::openOtpFile() {
    openEpromFile(*this);
}

void DataPage::saveOtpFile() {
    saveEpromFile(*this);
}

void DataPage::setLongActionRunning(bool running) {
    m_longActionRunning = running;
    updateButtons();
}

void DataPage::updateButtons() {
    const bool idle = !m_longActionRunning;
    m_cmdReadMemory->setEnabled(idle);
    m_cmdReadEeprom->setEnabled(idle);
    m_cmdEepromWrite->setEnabled(idle);
    m_cmdWriteMemory->setEnabled(idle && m_txtEpromWrite->isHidden());
}

void DataPage::readMemoryClicked() {
    deviceAction([this] {
        bool deviceAnswered = false;
        {
            setLongActionRunning(true);
            const OnScopeExit idleAgain([this] { setLongActionRunning(false); });
            m_txtEpromWrite->hide();
            BusyPointer busy(context().services.pointer);
            ReadDisplay display(*this);
            deviceAnswered = ReadMemory(context().bus, context().device, display).deviceAnswered;
        }
        setLongActionRunning(false);
        if (!deviceAnswered) {
            context().services.messages.message(QString::fromLatin1(kNoDevice));
        }
    });
}

void DataPage::writeMemoryClicked() {
    deviceAction([this] {
        auto& messages = context().services.messages;
        EpromTexts texts;
        for (int a = 0; a < kEpromSize; ++a) {
            texts[static_cast<std::size_t>(a)] = cellText(a).toStdString();
        }
        const auto parse = ParseEpromImage(texts);
        if (!parse.ok()) {
            messages.message(refusalText(parse.firstInvalidAddress, cellText(parse.firstInvalidAddress)));
            return;
        }

        m_lblWritingEeprom->show();
        std::optional<BusyPointer> busy;
        const OnScopeExit done([this, &busy] {
            if (busy) {
                busy.reset();
                setLongActionRunning(false);
                emit statusActionsEnabled(true);
            }
            m_lblWritingEeprom->hide();
        });
        const auto outcome = WriteEpromImage(context().bus, context().device, parse.image, [this, &busy] {
            busy.emplace(context().services.pointer);
            setLongActionRunning(true);
            emit statusActionsEnabled(false);
        });
        if (outcome.outcome != Outcome::Ok) {
            messages.message(
                QString::fromStdString(epromProgramMessage(outcome.outcome, WriteTiming::WholeImage)));
        }
    });
}

void DataPage::gridClicked() {
    // Its wait is a device action's like any other: a click while an action runs is refused.
    const int row = m_gEprom->currentRow();
    const int column = m_gEprom->currentColumn();
    deviceAction([this, row, column] {
        context().bus.Delay(kClickWait);
        if (epromAddressAt(row, column) >= 0) {
            openEditor(row, column);
        }
    });
}

void DataPage::openEditor(int row, int column) {
    m_editorAddress = epromAddressAt(row, column);
    const QRect cell = m_gEprom->visualRect(m_gEprom->model()->index(row, column));
    const QPoint topLeft = m_gEprom->viewport()->mapTo(this, cell.topLeft());
    m_txtEpromWrite->move(topLeft + QPoint(tw(30), tw(30)));
    m_txtEpromWrite->clear();
    m_txtEpromWrite->show();
    m_txtEpromWrite->raise();
    m_txtEpromWrite->setFocus();
    updateButtons();
}

void DataPage::closeEditor(bool empty) {
    if (empty) {
        m_txtEpromWrite->clear();
    }
    hideEditorAndEnableWrite();
}

void DataPage::programEditorByte() {
    deviceAction([this] {
        auto& messages = context().services.messages;
        const QString text = m_txtEpromWrite->text();
        const int address = m_editorAddress;
        const auto value = ValidateHexByte(text.toStdString());
        if (!value) {
            messages.message(QString::fromStdString(notAHexByteText(text.toStdString(), SentenceEnd::None)));
            closeEditor(true);
            return;
        }
        std::optional<BusyPointer> busy;
        const Outcome outcome = ProgramEpromByte(context().bus, context().device, address, *value,
                                                 [this, &busy] { busy.emplace(context().services.pointer); });
        if (outcome == Outcome::Ok) {
            setCellText(address, text.toUpper());
        } else {
            messages.message(QString::fromStdString(epromProgramMessage(outcome, WriteTiming::SingleByte)));
        }
        // The editor keeps the typed byte when it was pulsed, and is emptied when nothing was.
        closeEditor(outcome != Outcome::Ok && outcome != Outcome::ReadBackMismatch);
    });
}

bool DataPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_txtEpromWrite) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                programEditorByte();
                return true;
            }
            if (key == Qt::Key_Escape) {
                closeEditor(true);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            closeEditor(false);
        }
    } else if (watched == m_txtEepromWrite && event->type() == QEvent::FocusOut) {
        m_txtEepromWrite->hide();
    }
    return DevicePage::eventFilter(watched, event);
}

} // namespace palisade::ui
