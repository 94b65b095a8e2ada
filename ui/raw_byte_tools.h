#pragma once

#include "ui/ui_context.h"

#include <QObject>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace palisade::ui {

// The Program page's raw byte tools: "Write Byte" puts one typed byte on the bus and "Read Byte"
// shows one byte read from it, with no reset, selection or wait, for poking at a device by hand.
// Like the rest of the page they are never reachable from the window's tabs.
class RawByteTools : public QObject {
    Q_OBJECT
public:
    // Builds both groups on `page`.
    RawByteTools(UiContext& context, QWidget& page);

    QGroupBox& writeByteFrame() { return *m_writeFrame; }
    QGroupBox& readByteFrame() { return *m_readFrame; }

private:
    void writeByte();
    void readByte();

    UiContext& m_context;
    QGroupBox* m_writeFrame = nullptr;
    QGroupBox* m_readFrame = nullptr;
    QLineEdit* m_writeByteText = nullptr;
    QPushButton* m_writeByteButton = nullptr;
    QPushButton* m_readByteButton = nullptr;
    QLabel* m_readByteLabel = nullptr;
};

} // namespace palisade::ui
