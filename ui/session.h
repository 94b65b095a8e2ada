#pragma once

#include "device/bus.h"

#include <QObject>
#include <QString>

namespace palisade::ui {

class Beeper;

// What the pages of one window share, with a signal for each change: the device mode the option
// buttons choose, the key the AUTH page authenticates with, and the ID "Read ID" last read. Pages
// show it and change it through here instead of reaching into each other's controls.
//
// A running device action reads the device mode at every selection, so a user's choice of mode is
// refused (with the beep) while an action runs; only the running action itself may switch it.
class Session : public QObject {
    Q_OBJECT
public:
    Session(Bus& bus, DeviceState& device, Beeper& beeper, QObject* parent = nullptr);

    DeviceMode deviceMode() const { return m_device.mode; }
    // A user's choice. False, with the beep and nothing changed, while a device action runs.
    bool chooseDeviceMode(DeviceMode mode);
    // The running action's own switch (Inhibit runs in single-device mode), or the window's
    // loading. The option buttons follow as after a user's choice.
    void setDeviceMode(DeviceMode mode);

    const QString& keyText() const { return m_keyText; }
    void setKeyText(const QString& text);

    // The ID of the lone device as "Read ID" (or the Program page's "Read Rom") last read it;
    // empty when the read failed or multiple-device mode hides it.
    const QString& romIdText() const { return m_romIdText; }
    void setRomIdText(const QString& text);

signals:
    void deviceModeChanged(DeviceMode mode);
    void keyTextChanged(const QString& text);
    void romIdTextChanged(const QString& text);

private:
    Bus& m_bus;
    DeviceState& m_device;
    Beeper& m_beeper;
    QString m_keyText;
    QString m_romIdText;
};

} // namespace palisade::ui
