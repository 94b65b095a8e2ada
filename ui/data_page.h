#pragma once

#include "memory/eprom.h"
#include "ui/device_page.h"
#include "ui/eprom_grid.h"

#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace palisade::ui {

// The DATA page: the EPROM grid `gEprom`, whose cell texts are the tool's in-memory EPROM image,
// its read from the device and its programming, whole or one byte at a time from the cell editor.
// The grid is built in the constructor, while the window loads.
//
// The File menu's EPROM file commands work on the grid alone, through the accessors below:
// - cellText/setCellText (one address) and cellTexts/setCellTexts (all 192, address 0x00 first)
//   read and replace data-cell texts exactly as shown; setting a text also centres the cell and
//   leaves its colours alone. Nothing is validated there: the whole-image write checks the texts.
// - hideEditorAndEnableWrite() drops the cell editor without applying what it holds and enables
//   "Write" again (unless a read or write is running; that one enables it when it ends).
// - grid() gives the table itself, for anything else (row r = address / 16 + 1, column
//   c = address % 16 + 2; epromRowOf/epromColumnOf/epromAddressAt in ui/eprom_grid.h).
class DataPage : public DevicePage {
    Q_OBJECT
public:
    explicit DataPage(UiContext& context, QWidget* parent = nullptr);

    QTableWidget& grid() { return *m_gEprom; }
    QString cellText(int address) const;
    void setCellText(int address, const QString& text);
    QStringList cellTexts() const;
    void setCellTexts(const QStringList& texts);
    void hideEditorAndEnableWrite();

    // Lays the grid out afresh with empty data cells (the window's loading calls it once, through
    // the constructor).
    void BuildEpromGrid();

signals:
    // False while a whole-image write runs and true when it ends: the STATUS page's "Read Status"
    // and its write-protection boxes stay disabled for that long.
    void statusActionsEnabled(bool enabled);

public slots:
    // File menu, "Open &EPROM File".
    void openOtpFile();
    // File menu, "Save E&PROM File".
    void saveOtpFile();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ReadDisplay;

    void readMemoryClicked();
    void writeMemoryClicked();
    void gridClicked();
    void openEditor(int row, int column);
    void programEditorByte();
    // Hides the editor (emptied when `empty`) and enables "Write" again.
    void closeEditor(bool empty);
    // While a read or whole-image write runs, the page's four buttons stay disabled whatever else
    // happens (the editor closing, a data file loaded).
    void setLongActionRunning(bool running);
    void updateButtons();

    QLabel* m_epromCaption = nullptr;
    QTableWidget* m_gEprom = nullptr;
    QPushButton* m_cmdReadMemory = nullptr;
    QPushButton* m_cmdWriteMemory = nullptr;
    QLabel* m_lblWritingEeprom = nullptr;
    QLineEdit* m_txtEpromWrite = nullptr;
    QLabel* m_nibbleLegend = nullptr;
    // Carried over from an older board's page: hidden, and doing nothing.
    QTableWidget* m_gEeprom = nullptr;
    QLineEdit* m_txtEepromWrite = nullptr;
    QPushButton* m_cmdReadEeprom = nullptr;
    QPushButton* m_cmdEepromWrite = nullptr;

    bool m_longActionRunning = false;
    // The address of the cell the editor was opened on.
    int m_editorAddress = -1;
};

} // namespace palisade::ui
