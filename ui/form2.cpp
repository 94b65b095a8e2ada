#include "ui/form2.h"

#include "ui/auth_page.h"
#include "ui/data_page.h"
#include "ui/frm_about.h"
#include "ui/help_topics.h"
#include "ui/key_pgm_page.h"
#include "ui/pictures.h"
#include "ui/program_page.h"
#include "ui/rom_command_page.h"
#include "ui/rounded_shape.h"
#include "ui/session.h"
#include "ui/status_page.h"
#include "ui/twips.h"
#include "ui/window_helpers.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

namespace palisade::ui {

namespace {

const QColor kTabText(224, 224, 224);
const QColor kTabBack(64, 64, 64);
const QColor kSilver(192, 192, 192);
const QColor kRed(255, 0, 0);
constexpr int kSelectedBorder = 4;
constexpr int kPlainBorder = 1;

struct PageTabPlace {
    const char* text;
    QRect tab;
    QRect frame;
    bool shown;
};

// Tabs 3-5 lead to pages that the tool keeps but never offers.
const std::array<PageTabPlace, Form2::kPageCount> kPageTabs = {{
    {"ROM CMD", twRect(240, 2700, 1215, 375), twRect(120, 2640, 1455, 495), true},
    {"DATA", twRect(240, 3540, 1215, 375), twRect(120, 3480, 1455, 495), true},
    {"STATUS", twRect(240, 4380, 1215, 375), twRect(120, 4320, 1455, 495), true},
    {"AUTH", twRect(240, 5220, 1250, 375), twRect(120, 5160, 1455, 495), false},
    {"KEY PGM", twRect(240, 6060, 1215, 375), twRect(120, 6000, 1455, 495), false},
    {"Program", twRect(240, 6480, 1215, 375), twRect(120, 6420, 1455, 495), false},
}};

constexpr int kPageLeft = 1670;
constexpr int kPageTop = 510;
// Panel 1 takes the window's width less the date and time panels.
constexpr int kDatePanelWidth = 1500;
constexpr int kTimePanelWidth = 1500;
constexpr int kStatusBarReserve = 3500;

void setTabTextColour(QLineEdit& tab, const QColor& colour) {
    QPalette palette = tab.palette();
    palette.setColor(QPalette::Text, colour);
    tab.setPalette(palette);
}

} // namespace

Form2::Form2(const UiContext& context, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_context(context) {
    setObjectName(QStringLiteral("Form2"));
    setWindowIcon(applicationIcon());

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("Form2Client"));
    QPalette background = m_client->palette();
    background.setBrush(QPalette::Window, QBrush(windowBackground()));
    m_client->setPalette(background);
    m_client->setAutoFillBackground(true);
    m_client->setMouseTracking(true);
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    buildMenus();
    buildPageTabs(m_client);
    buildStatusBar();

    // Loading, in the order the tool has always loaded.
    m_adapterOpened = OpenFirstFreeDevice(m_context.bus);
    if (!m_adapterOpened) {
        // A port adapter knows why it could not open (not found, permission, in use): say that
        // first, then the tool's own message.
        if (const std::string reason = m_context.bus.adapter().lastError(); !reason.empty()) {
            m_context.services.messages.message(QString::fromStdString(reason),
                                                QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
        }
        m_context.services.messages.message(
            QStringLiteral("USB Error. Insure USB cable is connected and Driver is working"));
    }
    m_session = new Session(m_context.bus, m_context.device, m_context.services.beeper, this);
    m_context.session = m_session;
    // What the adapter found as it loaded (a bench file's warnings, a bench file that will not keep
    // what is programmed) is said now, before anything can be programmed.
    showAdapterNotices(m_context);
    // The pages build their grids in their constructors.
    m_pages[kRomCommand] = m_romCommandPage = new RomCommandPage(m_context, m_client);
    m_pages[kData] = m_dataPage = new DataPage(m_context, m_client);
    m_pages[kStatus] = m_statusPage = new StatusPage(m_context, m_client);
    m_pages[kAuth] = m_authPage = new AuthPage(m_context, m_client);
    m_pages[kKeyPgm] = m_keyPgmPage = new KeyPgmPage(m_context, m_client);
    m_pages[kProgram] = m_programPage = new ProgramPage(m_context, m_client);
    // A dialog opened in the middle of a device action would hold that action's wait, and with it
    // the programming voltage, until the user closed it: these commands wait their turn like any
    // device action.
    connect(m_mnuOpenOtpFile, &QAction::triggered, this,
            [this] { runDeviceAction(m_context, [this] { m_dataPage->openOtpFile(); }); });
    connect(m_mnuSaveOtpFile, &QAction::triggered, this,
            [this] { runDeviceAction(m_context, [this] { m_dataPage->saveOtpFile(); }); });
    // The DATA page's whole-image write holds the bus for many seconds; the STATUS page's device
    // buttons wait it out disabled.
    connect(m_dataPage, &DataPage::statusActionsEnabled, m_statusPage, &StatusPage::setDeviceActionsEnabled);

    m_mnuOpenOtpFile->setVisible(false);
    m_mnuSaveOtpFile->setVisible(false);
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    m_cmdFocus->setGeometry(twRect(360, 2760, 255, 195));
    m_cmdFocus->lower();
    m_shpPage[kRomCommand]->setBorderWidth(kSelectedBorder);
    // Fixed: a resize while neither minimised nor maximised always comes back to this size.
    setFixedSize(tw(kWidth), tw(kHeight));
    CenterForm(*this);
    m_panels[0]->setFixedWidth(tw(kWidth - kStatusBarReserve));
    m_panels[1]->setFixedWidth(tw(kDatePanelWidth));
    m_panels[2]->setFixedWidth(tw(kTimePanelWidth));
    // The first panel names the adapter, so that nobody takes the simulated bench for a real chip
    // before programming one-time-programmable memory.
    if (m_adapterOpened) {
        m_panels[0]->setText(QString::fromStdString(m_context.bus.adapter().displayName()));
    }
    placePages(m_client);
    m_romCommandPage->selectSingleDevice();
}

Form2::~Form2() = default;

void Form2::buildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    m_mnuOpenOtpFile = file->addAction(QStringLiteral("Open &EPROM File"));
    m_mnuOpenOtpFile->setObjectName(QStringLiteral("mnuOpenOtpFile"));
    m_mnuSaveOtpFile = file->addAction(QStringLiteral("Save E&PROM File"));
    m_mnuSaveOtpFile->setObjectName(QStringLiteral("mnuSaveOtpFile"));
    file->addSeparator();
    m_mnuExit = file->addAction(QStringLiteral("E&xit"));
    m_mnuExit->setObjectName(QStringLiteral("mnuExit"));
    connect(m_mnuExit, &QAction::triggered, this, &QWidget::close);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    m_mnuHelpTopics = help->addAction(QStringLiteral("&Topics"));
    m_mnuHelpTopics->setObjectName(QStringLiteral("mnuHelpTopics"));
    connect(m_mnuHelpTopics, &QAction::triggered, this, [this] {
        runDeviceAction(m_context, [this] { showHelpTopics(m_context.services, m_context.paths); });
    });
    m_mnuHelpAbout = help->addAction(QStringLiteral("&About"));
    m_mnuHelpAbout->setObjectName(QStringLiteral("mnuHelpAbout"));
    // Showing the About window returns at once and holds no wait, so it needs no bus and is never
    // refused, even while a device action runs.
    connect(m_mnuHelpAbout, &QAction::triggered, this, &Form2::showAbout);
}

void Form2::buildPageTabs(QWidget* client) {
    // Created first so that it lies behind every other control, under tab 0.
    m_cmdFocus = new QPushButton(client);
    m_cmdFocus->setObjectName(QStringLiteral("cmdFocus"));

    QFont tabFont(QStringLiteral("Comic Sans MS"));
    tabFont.setPointSize(12);
    for (int k = 0; k < kPageCount; ++k) {
        const PageTabPlace& place = kPageTabs[static_cast<std::size_t>(k)];
        auto* frame = new RoundedShape(client);
        frame->setObjectName(QStringLiteral("shpPage_%1").arg(k));
        frame->setGeometry(place.frame);
        frame->setFillColour(kTabBack);
        frame->setBorderColour(k == kRomCommand ? kRed : kSilver);
        frame->setBorderWidth(kPlainBorder);
        frame->setVisible(place.shown);
        m_shpPage[static_cast<std::size_t>(k)] = frame;
    }
    for (int k = 0; k < kPageCount; ++k) {
        const PageTabPlace& place = kPageTabs[static_cast<std::size_t>(k)];
        auto* tab = new QLineEdit(QString::fromLatin1(place.text), client);
        tab->setObjectName(QStringLiteral("txtPage_%1").arg(k));
        tab->setGeometry(place.tab);
        tab->setReadOnly(true);
        tab->setFrame(false);
        tab->setAlignment(Qt::AlignCenter);
        tab->setFont(tabFont);
        tab->setCursor(Qt::ArrowCursor);
        tab->setFocusPolicy(Qt::NoFocus);
        tab->setContextMenuPolicy(Qt::NoContextMenu);
        QPalette palette = tab->palette();
        palette.setColor(QPalette::Text, kTabText);
        palette.setColor(QPalette::Base, kTabBack);
        tab->setPalette(palette);
        tab->setMouseTracking(true);
        tab->installEventFilter(this);
        tab->setVisible(place.shown);
        m_txtPage[static_cast<std::size_t>(k)] = tab;
    }
}

void Form2::buildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("stbStatus"));
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);
    for (std::size_t i = 0; i < m_panels.size(); ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("stbStatusPanel%1").arg(i + 1));
        bar->addWidget(panel);
        m_panels[i] = panel;
    }
    m_dateTimeTimer = new QTimer(this);
    m_dateTimeTimer->setSingleShot(true);
    connect(m_dateTimeTimer, &QTimer::timeout, this, &Form2::refreshDateAndTime);
    refreshDateAndTime();
}

void Form2::refreshDateAndTime() {
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    m_panels[1]->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_panels[2]->setText(locale.toString(now.time(), QLocale::ShortFormat));
    // Wake only when the text can change: on the next second if the format shows seconds, else
    // on the next minute.
    const QTime time = now.time();
    const bool showsSeconds = locale.timeFormat(QLocale::ShortFormat).contains(QLatin1Char('s'));
    const int untilNext = showsSeconds ? 1000 - time.msec() : (60 - time.second()) * 1000 - time.msec();
    m_dateTimeTimer->start(untilNext + 5);
}

void Form2::placePages(QWidget* client) {
    QScreen* screen = client->screen() != nullptr ? client->screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = screen != nullptr ? screen->size() : QSize(tw(kWidth), tw(kHeight));
    for (DevicePage* page : m_pages) {
        page->setGeometry(QRect(QPoint(tw(kPageLeft), tw(kPageTop)), screenSize));
        page->hide();
    }
    m_romCommandPage->show();
}

void Form2::selectPage(int index) {
    for (DevicePage* page : m_pages) {
        page->pageTabClicked();
    }
    for (int k = 0; k < kPageCount; ++k) {
        RoundedShape& frame = *m_shpPage[static_cast<std::size_t>(k)];
        frame.setBorderWidth(k == index ? kSelectedBorder : kPlainBorder);
        frame.setBorderColour(k == index ? kRed : kSilver);
    }
    for (int k = 0; k < kPageCount; ++k) {
        m_pages[static_cast<std::size_t>(k)]->setVisible(k == index);
    }
    m_mnuOpenOtpFile->setVisible(index == kData);
    m_mnuSaveOtpFile->setVisible(index == kData);
    m_selectedPage = index;
    m_cmdFocus->setFocus();
}

void Form2::ResetPageTabColours() {
    for (QLineEdit* tab : m_txtPage) {
        setTabTextColour(*tab, kTabText);
    }
}

void Form2::highlightTab(int index) {
    ResetPageTabColours();
    setTabTextColour(*m_txtPage[static_cast<std::size_t>(index)], kRed);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_client) {
        if (event->type() == QEvent::MouseMove) {
            ResetPageTabColours();
        }
        return QMainWindow::eventFilter(watched, event);
    }
    for (int k = 0; k < kPageCount; ++k) {
        if (watched != m_txtPage[static_cast<std::size_t>(k)]) {
            continue;
        }
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            highlightTab(k);
            return false;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                m_txtPage[static_cast<std::size_t>(k)]->rect().contains(mouse->position().toPoint())) {
                selectPage(k);
            }
            return true;
        }
        // A tab is a label to the user: no text selection, no caret.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form2::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the application at once, even with the About window open. An
    // action that runs (this close came through one of its waits) stops at its next bus
    // operation, so that the process can end; nothing is asked and nothing is saved.
    if (m_context.bus.busy()) {
        m_context.bus.requestStop();
    }
    if (m_about != nullptr) {
        m_about->hide();
    }
    event->accept();
}

void Form2::adoptAboutWindow(FrmAbout* about) {
    if (about != nullptr) {
        about->setParent(this, about->windowFlags());
    }
    m_about = about;
}

FrmAbout* Form2::aboutWindow() const {
    return m_about.data();
}

void Form2::showAbout() {
    if (m_about == nullptr) {
        m_about = new FrmAbout(m_context.services.beeper, m_context.paths.executableFile,
                               AboutInfo::thisRelease(), this);
    }
    m_about->setWindowModality(Qt::ApplicationModal);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

} // namespace palisade::ui
