#pragma once

#include "ui/session.h"
#include "ui/ui_context.h"

#include <QWidget>

namespace palisade::ui {

// Base of the pages behind the main window's tabs. A page is a container the window places and
// shows; it reaches the bus, the services and the clock through the context it was built with.
class DevicePage : public QWidget {
    Q_OBJECT
public:
    DevicePage(UiContext& context, const QString& objectName, QWidget* parent = nullptr);

    UiContext& context() { return m_context; }
    // The window's shared state; a page is only ever built by a window that has one.
    Session& session() { return *m_context.session; }

    // Called on every page whenever the user clicks any tab, before the pages are switched, so
    // that a page can drop transient results (the authentication verdict, for one).
    virtual void pageTabClicked() {}

protected:
    // Runs `action` under the bus guard (see runDeviceAction).
    template <typename Action> bool deviceAction(Action&& action) {
        return runDeviceAction(m_context, std::forward<Action>(action));
    }

private:
    UiContext& m_context;
};

} // namespace palisade::ui
