#pragma once

#include "device/rom_id.h"
#include "device/rom_search.h"
#include "ui/device_page.h"

#include <QString>
#include <array>
#include <cstdint>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace palisade::ui {

// An ID as the user typed it into "Select Device": the text with every blank dropped, and the ID
// it reads as (parseRomIdEntry). Nothing is rejected: the user addresses whatever the text says.
struct TypedRomId {
    QString text;
    RomId id;
};
TypedRomId parseTypedRomId(const QString& typed);

// One device of the search listing: "Device (n)", a separator that keeps the IDs of devices 0-999
// in a column, and the ID text (CRC first, every pair followed by a blank).
QString searchListingEntry(int deviceNumber, const std::string& idText);

// The ROM CMD page: search the bus, read a lone device's ID, address a typed ID, and choose
// between Skip ROM (single device) and Match ROM (multiple devices) for every later selection.
class RomCommandPage : public DevicePage {
    Q_OBJECT
public:
    // The search's pass bound: it stops there and says why.
    static constexpr int kMaxSearchPasses = static_cast<int>(palisade::kMaxSearchPasses);
    // Devices from this number on are still searched but no longer listed.
    static constexpr int kListedDevices = 1000;

    explicit RomCommandPage(UiContext& context, QWidget* parent = nullptr);

    // Selects "Single Device (Skip Rom is used)" as if clicked; the window does this as it loads.
    void selectSingleDevice();

    // The hidden "Write ID ROM" and "Inhibit Write ID ROM" groups of this page; their controls
    // arrive with ID ROM programming.
    QGroupBox& writeIdRomGroup() { return *m_fraWriteIdRom; }
    QGroupBox& inhibitWriteIdRomGroup() { return *m_fraInhibitWriteIdRom; }

private:
    void searchId();
    void selectDevice();
    void readId();
    // A click on either option button: the user's choice of device mode.
    void optionClicked();
    // The option buttons and the controls each mode uses, as the session's mode says.
    void showDeviceMode(DeviceMode mode);

    std::array<QGroupBox*, 4> m_fraMisc{};
    QTextEdit* m_searchListing = nullptr;
    QPushButton* m_cmdSearchIdRom = nullptr;
    QLabel* m_selectIdCaption = nullptr;
    QLineEdit* m_selectIdText = nullptr;
    QPushButton* m_selectDeviceButton = nullptr;
    QLabel* m_lblRomId = nullptr;
    QPushButton* m_readIdButton = nullptr;
    std::array<QRadioButton*, 2> m_deviceModeOptions{};
    QGroupBox* m_fraWriteIdRom = nullptr;
    QGroupBox* m_fraInhibitWriteIdRom = nullptr;
};

} // namespace palisade::ui
