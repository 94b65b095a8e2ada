/*
 * Holds the device mode, key text and ROM ID text shared by one window's pages, and emits a signal
 * on each change; the mode itself lives in the referenced DeviceState.
 */
#include "ui/session.h"

#include "ui/ui_services.h"

namespace palisade::ui {

Session::Session(Bus& bus, DeviceState& device, Beeper& beeper, QObject* parent)
    : QObject(parent), m_bus(bus), m_device(device), m_beeper(beeper) {}

bool Session::chooseDeviceMode(DeviceMode mode) {
    // Choosing the current mode again still emits, so option buttons that a click toggled snap
    // back even though nothing changed.
    if (mode == m_device.mode) {
        emit deviceModeChanged(mode);
        return true;
    }
    if (m_bus.busy()) {
        m_beeper.beep();
        return false;
    }
    setDeviceMode(mode);
    return true;
}

void Session::setDeviceMode(DeviceMode mode) {
    m_device.mode = mode;
    emit deviceModeChanged(mode);
}

void Session::setKeyText(const QString& text) {
    if (text != m_keyText) {
        m_keyText = text;
        emit keyTextChanged(m_keyText);
    }
}

void Session::setRomIdText(const QString& text) {
    if (text != m_romIdText) {
        m_romIdText = text;
        emit romIdTextChanged(m_romIdText);
    }
}

} // namespace palisade::ui
