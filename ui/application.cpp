#include "ui/application.h"

#include "ui/event_loop_clock.h"
#include "ui/form2.h"
#include "ui/frm_about.h"
#include "ui/qt_services.h"

#include <QApplication>
#include <exception>

namespace palisade::ui {

QString startupErrorText(int number, const QString& description) {
    return QStringLiteral("Error #: ") + QString::number(number) + QStringLiteral("  ") + description;
}

Application::Application(UiServices& services, Clock& clock, const AdapterRegistry& registry,
                         AdapterOptions options, AppPaths paths)
    : m_services(services), m_clock(clock), m_registry(registry), m_options(std::move(options)),
      m_paths(std::move(paths)) {}

Application::~Application() {
    // The window and the splash it adopted go before the bus and adapter they use.
    m_form.reset();
    delete m_splash.data();
}

bool Application::start() {
    try {
        m_splash = new FrmAbout(m_services.beeper, m_paths.executableFile);
        m_splash->show();
        QCoreApplication::processEvents();
        m_clock.wait(kSplashSeconds);
        load();
        // Loading ends with the splash hidden; only then does the window appear.
        // The user may have closed the splash meanwhile, which discards it.
        m_form->adoptAboutWindow(m_splash.data());
        if (m_splash != nullptr) {
            m_splash->hide();
        }
        m_form->show();
        return true;
    } catch (const std::exception& error) {
        failStartup(startupErrorText(kErrorStandard, QString::fromLocal8Bit(error.what())));
    } catch (...) {
        failStartup(startupErrorText(kErrorUnknown, QStringLiteral("Unknown error")));
    }
    return false;
}

void Application::failStartup(const QString& text) {
    // The splash would otherwise stand behind the message as if start-up were still going on.
    if (m_splash != nullptr) {
        m_splash->hide();
    }
    m_services.messages.message(text);
}

void Application::chooseAdapter() {
    Adapter* adapter = &m_noAdapter;
    try {
        m_chosen = m_registry.create(m_options.adapterChoice, m_clock);
        adapter = m_chosen.get();
    } catch (const AdapterChoiceError& error) {
        // Reported, then the window opens without an adapter, as with nothing plugged in.
        m_services.messages.message(QString::fromLocal8Bit(error.what()),
                                    QString::fromLatin1(kApplicationTitle), MessageIcon::Warning);
    }
    if (!m_options.traceFile.empty()) {
        if (const auto failure = openTraceFile(m_options.traceFile, m_traceStream); !failure.empty()) {
            throw std::runtime_error(failure);
        }
        m_trace = std::make_unique<TraceAdapter>(*adapter, m_clock, &m_traceStream, m_options.traceFile);
        adapter = m_trace.get();
    }
    m_bus = std::make_unique<Bus>(*adapter, m_clock);
}

void Application::load() {
    chooseAdapter();
    m_form = std::make_unique<Form2>(UiContext{*m_bus, m_device, m_services, m_clock, m_paths});
}

int runPalisade(QApplication& app, const AdapterRegistry& registry, AdapterOptions options) {
    QtServices services;
    EventLoopClock clock;
    Application application(services.services(), clock, registry, std::move(options),
                            AppPaths::forThisProcess());
    if (!application.start()) {
        return 1;
    }
    return app.exec();
}

} // namespace palisade::ui
