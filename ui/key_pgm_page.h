#pragma once

#include "ui/device_page.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace palisade::ui {

// The KEY PGM page (its tab is never shown): programs the key in two halves, each from a random
// message the chip hashes, works out the key that gives, and hands it to the AUTH page.
class KeyPgmPage : public DevicePage {
    Q_OBJECT
public:
    explicit KeyPgmPage(UiContext& context, QWidget* parent = nullptr);

    // Where "Generate " takes its seed; the time of day unless a test fixes it.
    void setSeedSource(std::function<std::uint64_t()> seedSource) { m_seedSource = std::move(seedSource); }

    // The button actions, as the clicks run them.
    void Generate();
    void DetermineKey();
    // Hands the generated key to the window's session, where the AUTH page's key box shows it.
    void TransferKey();

private:
    void showKey(const std::string& lowerMessage, const std::string& upperMessage);

    std::function<std::uint64_t()> m_seedSource;
    std::array<QLineEdit*, 2> m_txtRandom{};
    QLabel* m_lblKeyStatus = nullptr;
    QLabel* m_lblKey = nullptr;
    QPushButton* m_generateKeyButton = nullptr;
    QPushButton* m_transferKeyButton = nullptr;
};

} // namespace palisade::ui
