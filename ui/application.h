#pragma once

#include "device/adapter_registry.h"
#include "device/bus.h"
#include "device/no_adapter.h"
#include "device/trace_adapter.h"
#include "ui/ui_context.h"

#include <QPointer>
#include <fstream>
#include <memory>
#include <string>

class QApplication;

namespace palisade::ui {

class Form2;
class FrmAbout;

// The start-up error handler's text: "Error #: " + number + "  " + description.
QString startupErrorText(int number, const QString& description);

// The running tool: the adapter chosen, the bus over it, the splash and the main window. start()
// runs the start-up sequence; the objects live until the Application is destroyed.
class Application {
public:
    // Start-up error numbers: a standard exception, and anything else.
    static constexpr int kErrorStandard = 1;
    static constexpr int kErrorUnknown = 2;
    // The splash shows for this long before the main window loads.
    static constexpr double kSplashSeconds = 0.5;

    Application(UiServices& services, Clock& clock, const AdapterRegistry& registry, AdapterOptions options,
                AppPaths paths);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Splash, wait, load and show the main window, hide the splash. An error on the way is shown
    // as the start-up error message and start() returns false: the tool must then end.
    bool start();

    Form2* mainWindow() { return m_form.get(); }
    Bus* bus() { return m_bus.get(); }
    TraceAdapter* trace() { return m_trace.get(); }

private:
    void chooseAdapter();
    void failStartup(const QString& text);
    void load();

    UiServices& m_services;
    Clock& m_clock;
    const AdapterRegistry& m_registry;
    AdapterOptions m_options;
    AppPaths m_paths;

    NoAdapter m_noAdapter;
    std::unique_ptr<Adapter> m_chosen;
    std::ofstream m_traceStream;
    std::unique_ptr<TraceAdapter> m_trace;
    std::unique_ptr<Bus> m_bus;
    DeviceState m_device;
    QPointer<FrmAbout> m_splash;
    std::unique_ptr<Form2> m_form;
};

// The executable's whole life: real services, the event-loop clock, the adapter chosen from the
// kinds `registry` offers.
int runPalisade(QApplication& app, const AdapterRegistry& registry, AdapterOptions options);

} // namespace palisade::ui
