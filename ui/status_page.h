#pragma once

#include "memory/status.h"
#include "ui/device_page.h"

#include <array>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace palisade::ui {

// The STATUS page: the eight status bytes in the grid `gStatus`, the status editor that programs
// one of them, and the six write-protection toggles. Its grid is built here, in the constructor,
// while the window loads.
class StatusPage : public DevicePage {
    Q_OBJECT
public:
    explicit StatusPage(UiContext& context, QWidget* parent = nullptr);

    // While set, a status read copies the protection bits into the six toggles, and a toggle that
    // changes does not program anything (the read is what changed it). Clear at start-up.
    bool UpdatingProtectionBoxes = false;

    // Lays the grid out with its headers, addresses and descriptions and an empty data column.
    void BuildStatusGrid();

    // For the DATA page's whole-image write, which holds the bus for many seconds: disables (false)
    // and enables again (true) "Read Status" and the six write-protection toggles, so that nothing
    // on this page asks for the bus meanwhile. The editor is not affected; it refuses with the beep
    // while the bus is held.
    void setDeviceActionsEnabled(bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The Read Status transaction with the page's side of it: the busy pointer, the editor hidden,
    // each cell flashed yellow as its byte arrives, the toggles set when UpdatingProtectionBoxes is,
    // and the failure message. The caller holds the bus.
    StatusReadResult ReadStatus();

    void readStatusClicked();
    void gridClicked();
    void openEditor(int row);
    void hideEditor();
    void editorEnter();
    void protectionBoxToggled(int page, bool ticked);
    // After a click on a toggle: the device's state when the read delivered it, else `known`, what
    // the device was last told (the bit just programmed, or the state before the click).
    void settleBox(int page, bool known, const StatusReadResult& read);
    void setBoxQuietly(int page, bool ticked);
    void showProtectionBits(int protectionByte);

    QLabel* m_statusCaption = nullptr;
    QTableWidget* m_gStatus = nullptr;
    QPushButton* m_cmdReadStatus = nullptr;
    QLineEdit* m_txtStatusWrite = nullptr;
    QFrame* m_protectionFrame = nullptr;
    QLabel* m_protectionCaption = nullptr;
    std::array<QPushButton*, kProtectedPageCount> m_chkWriteProtectionBits{};
    // The data cell the editor was opened on; Enter programs its address.
    int m_editorRow = 0;
    // Set while this page itself moves a toggle, so that its handler leaves it alone.
    bool m_settingBoxes = false;
};

} // namespace palisade::ui
