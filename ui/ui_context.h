#pragma once

#include "device/bus.h"
#include "device/clock.h"
#include "ui/ui_services.h"

#include <QString>
#include <exception>
#include <string>

namespace palisade::ui {

class Session;

// Where the running program lies and where an installation puts its shared files; the About
// window reads the program's date from here and "Topics" looks for the help file.
struct AppPaths {
    QString executableFile;
    QString installedDataDir;

    // The running executable and the data folder this build installs into.
    static AppPaths forThisProcess();
};

// Everything a window or page needs from outside: the one bus and the state its transactions share
// about the device, the user-facing services, the clock every wait goes through, and the program's
// paths. Form2 gets it once, adds the window's session, and hands the same context to every page it
// builds.
struct UiContext {
    Bus& bus;
    DeviceState& device;
    UiServices& services;
    Clock& clock;
    AppPaths paths;
    // What the pages share (device mode, key, ID read); set by the window that owns it.
    Session* session = nullptr;
};

// Shows what the adapter has to say that no action's result carries (a bench file not written
// back, its warnings at load, a port gone), each notice in a message of its own, once.
void showAdapterNotices(UiContext& context);

// An exception that escaped a device action: shown, the programming voltage switched off, and the
// window goes on.
void showEscapedFailure(UiContext& context, const std::string& what);

// Where every device action ends: whatever escaped it is shown, then whatever the adapter learnt
// during it, after any message of the action itself and apart from it. A stop of the whole tool
// and a refused wait go on to the bus guard's handling. Returns whether the action itself ended
// normally.
template <typename Action> bool runToTheEnd(UiContext& context, Action&& action) {
    bool ended = false;
    try {
        std::forward<Action>(action)();
        ended = true;
    } catch (const ActionStopped&) {
        throw;
    } catch (const WaitRefused&) {
        throw;
    } catch (const TransportFailure&) {
        // The link to the bus failed and the bus stopped the action there, voltage off, with no
        // CRC message after it: the adapter's notice, shown below, says what happened.
    } catch (const std::exception& error) {
        showEscapedFailure(context, error.what());
    } catch (...) {
        showEscapedFailure(context, {});
    }
    showAdapterNotices(context);
    return ended;
}

// The one entry for every input that may touch the bus or wait: runs `action` while holding the
// bus. When another action holds it (a wait inside that action let this input through), nothing
// is sent and nothing waits: the user hears the beep and may try again once the running action is
// done. An action that the closing window stops ends here, quietly, with the voltage off. Returns
// whether the action ran to its end: false when it was refused, stopped, or ended by a failure
// that escaped it, so that a control the user changed to start it can go back.
template <typename Action> bool runDeviceAction(UiContext& context, Action&& action) {
    BusGuard guard(context.bus);
    if (!guard) {
        context.services.beeper.beep();
        return false;
    }
    try {
        return runToTheEnd(context, std::forward<Action>(action));
    } catch (const ActionStopped&) {
        // The tool is ending: nothing more is shown or asked.
        context.bus.finishPulse();
        return false;
    } catch (const WaitRefused&) {
        // Only an action started inside a wait that holds no guard gets here; it sent nothing.
        context.services.beeper.beep();
        return false;
    }
}

} // namespace palisade::ui
