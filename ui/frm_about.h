#pragma once

#include "ui/about_info.h"
#include "ui/ui_services.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace palisade::ui {

// The About window: product, version and the executable's date. It doubles as the start-up
// splash. Its texts are filled in once, when it is built: hiding it (AboutOK) keeps them for the
// next showing, while closing it from the title bar discards the window, so the next showing
// builds it afresh and reads the date again.
class FrmAbout : public QDialog {
    Q_OBJECT
public:
    FrmAbout(Beeper& beeper, const QString& executableFile, const AboutInfo& info = AboutInfo::thisRelease(),
             QWidget* parent = nullptr);

    QPushButton& aboutOk() { return *m_aboutOk; }

private:
    void aboutOkClicked();

    Beeper& m_beeper;
    QPushButton* m_aboutOk = nullptr;
};

} // namespace palisade::ui
