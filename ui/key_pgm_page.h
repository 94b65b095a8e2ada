#pragma once

#include "ui/device_page.h"

#include <array>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace palisade::ui {

class AuthPage;

// The KEY PGM page (its tab is never shown): programs the key in two halves, each from a random
// message the chip hashes, works out the key that gives, and hands it to the AUTH page.
class KeyPgmPage : public DevicePage {
    Q_OBJECT
public:
    explicit KeyPgmPage(UiContext& context, QWidget* parent = nullptr);

    // The AUTH page whose key box "Transfer Key" fills. Without one, the page looks for it among
    // its window's children.
    void setAuthPage(AuthPage* authPage) { m_authPage = authPage; }
    // Where "Generate " takes its seed; the time of day unless a test fixes it.
    void setSeedSource(std::function<std::uint64_t()> seedSource) { m_seedSource = std::move(seedSource); }

    // The button actions, as the clicks run them.
    void Generate();
    void DetermineKey();
    void TransferKey();

private:
    AuthPage* authPage();

    AuthPage* m_authPage = nullptr;
    std::function<std::uint64_t()> m_seedSource;
    std::array<QLineEdit*, 2> m_txtRandom{};
    QLabel* m_lblKeyStatus = nullptr;
    QLabel* m_lblKey = nullptr;
    QPushButton* m_command16 = nullptr;
    QPushButton* m_command19 = nullptr;
};

} // namespace palisade::ui
