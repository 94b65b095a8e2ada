#pragma once

#include "memory/id_rom.h"
#include "ui/ui_context.h"

#include <QObject>
#include <QRect>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace palisade::ui {

// What tells the two copies of the ID ROM groups apart: the sequence they send and the names of
// their controls.
struct IdRomGroupsCopy {
    IdRomPulsing pulsing;
    const char* writeFrame;
    const char* inhibitFrame;
    const char* crcBox;
    const char* serialBox;
    const char* familyCodeBox;
    const char* serialOption;
    const char* nonSerialOption;
    const char* programButton;
    const char* calculateCrcButton;
    const char* inhibitButton;
    // Only the Program page's inhibit group explains what the button does.
    bool explanation;
    // Where the groups sit on their page, in twips.
    QRect writePlace;
    QRect inhibitPlace;
};

extern const IdRomGroupsCopy ProgramPageCopy;
extern const IdRomGroupsCopy RomPageCopy;

inline constexpr char kInhibitExplanation[] =
    "By inhibitting, the writes to ID ROM are disabled and the PROFILE byte is programmed to value 0x55.";

// The "Write ID ROM" and "Inhibit Write ID ROM" groups of one copy. Both start hidden: nothing in
// the window shows them.
class IdRomGroups : public QObject {
    Q_OBJECT
public:
    // Fills the two frames a page already has, placing them where the copy says.
    IdRomGroups(UiContext& context, const IdRomGroupsCopy& copy, QGroupBox& writeFrame,
                QGroupBox& inhibitFrame, QObject* parent);
    // Makes both frames on `page`.
    static IdRomGroups* create(UiContext& context, const IdRomGroupsCopy& copy, QWidget& page);

    QGroupBox& writeFrame() { return m_writeFrame; }
    QGroupBox& inhibitFrame() { return m_inhibitFrame; }

private:
    void program();
    void inhibit();

    UiContext& m_context;
    IdRomGroupsCopy m_copy;
    QGroupBox& m_writeFrame;
    QGroupBox& m_inhibitFrame;
    QLineEdit* m_crc = nullptr;
    QLineEdit* m_serial = nullptr;
    QLineEdit* m_familyCode = nullptr;
    QRadioButton* m_serialOption = nullptr;
    QRadioButton* m_nonSerialOption = nullptr;
    QPushButton* m_program = nullptr;
    QPushButton* m_calculateCrc = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_inhibit = nullptr;
};

// The Program page's raw bus buttons: "Reset", "Skip ROM", "Program Pulse" and the hidden
// "Read Rom", each one bus step with no selection before it. "Read Rom" shows the ID where "Read ID"
// does, through the window's session.
class ProgramBusButtons : public QObject {
    Q_OBJECT
public:
    ProgramBusButtons(UiContext& context, QWidget& page);

private:
    void reset();
    void skipRom();
    void readRom();
    void programPulse();

    UiContext& m_context;
};

} // namespace palisade::ui
