#pragma once

#include "ui/ui_context.h"

#include <QMainWindow>
#include <QPointer>
#include <array>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace palisade::ui {

class AuthPage;
class DataPage;
class DevicePage;
class FrmAbout;
class KeyPgmPage;
class ProgramPage;
class RomCommandPage;
class RoundedShape;
class Session;
class StatusPage;

// The main window: page tabs down the left, the pages, the File and Help menus and the status
// bar. Building it is the window's loading: it opens the first free adapter (reporting the USB
// error when none opens), builds every page with this window's context, and leaves the ROM CMD
// page selected in single-device mode. It is not shown by its constructor.
class Form2 : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPageCount = 6;
    enum PageIndex { kRomCommand = 0, kData = 1, kStatus = 2, kAuth = 3, kKeyPgm = 4, kProgram = 5 };
    // The window's fixed size, in twips.
    static constexpr int kWidth = 12000;
    static constexpr int kHeight = 9000;

    explicit Form2(const UiContext& context, QWidget* parent = nullptr);
    ~Form2() override;

    UiContext& context() { return m_context; }
    Session& session() { return *m_session; }
    bool adapterOpened() const { return m_adapterOpened; }

    RomCommandPage& romCommandPage() { return *m_romCommandPage; }
    DataPage& dataPage() { return *m_dataPage; }
    StatusPage& statusPage() { return *m_statusPage; }
    AuthPage& authPage() { return *m_authPage; }
    KeyPgmPage& keyPgmPage() { return *m_keyPgmPage; }
    ProgramPage& programPage() { return *m_programPage; }
    DevicePage& page(int index) { return *m_pages.at(static_cast<std::size_t>(index)); }

    QLineEdit& pageTab(int index) { return *m_txtPage.at(static_cast<std::size_t>(index)); }
    RoundedShape& pageTabFrame(int index) { return *m_shpPage.at(static_cast<std::size_t>(index)); }
    int selectedPage() const { return m_selectedPage; }

    QAction& openOtpFileAction() { return *m_mnuOpenOtpFile; }
    QAction& saveOtpFileAction() { return *m_mnuSaveOtpFile; }
    QAction& exitAction() { return *m_mnuExit; }
    QAction& helpTopicsAction() { return *m_mnuHelpTopics; }
    QAction& helpAboutAction() { return *m_mnuHelpAbout; }

    // What a click on tab k does.
    void selectPage(int index);
    // Every tab's text back to light grey.
    void ResetPageTabColours();

    // The About window shown as the splash stays loaded after start-up; the Help menu shows it again.
    void adoptAboutWindow(FrmAbout* about);
    // The About window while it is loaded, else null.
    FrmAbout* aboutWindow() const;
    // "&About": shows the About window modally, building it first if it was discarded.
    void showAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildPageTabs(QWidget* client);
    void buildStatusBar();
    void placePages(QWidget* client);
    void highlightTab(int index);
    void refreshDateAndTime();

    UiContext m_context;
    Session* m_session = nullptr;
    bool m_adapterOpened = false;
    int m_selectedPage = kRomCommand;

    std::array<QLineEdit*, kPageCount> m_txtPage{};
    std::array<RoundedShape*, kPageCount> m_shpPage{};
    std::array<DevicePage*, kPageCount> m_pages{};
    RomCommandPage* m_romCommandPage = nullptr;
    DataPage* m_dataPage = nullptr;
    StatusPage* m_statusPage = nullptr;
    AuthPage* m_authPage = nullptr;
    KeyPgmPage* m_keyPgmPage = nullptr;
    ProgramPage* m_programPage = nullptr;
    QPushButton* m_cmdFocus = nullptr;
    QWidget* m_client = nullptr;

    QAction* m_mnuOpenOtpFile = nullptr;
    QAction* m_mnuSaveOtpFile = nullptr;
    QAction* m_mnuExit = nullptr;
    QAction* m_mnuHelpTopics = nullptr;
    QAction* m_mnuHelpAbout = nullptr;

    std::array<QLabel*, 3> m_panels{};
    QTimer* m_dateTimeTimer = nullptr;

    QPointer<FrmAbout> m_about;
};

} // namespace palisade::ui
