#pragma once

#include "auth/message_digest.h"
#include "ui/device_page.h"

#include <QColor>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAbstractButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace palisade {
struct ControlReadOutcome;
}

namespace palisade::ui {

// Hexadecimal text as the protocol layer reads it: one character per character of the box, so a
// character outside ASCII stays one (non-hexadecimal) character and no position moves.
std::string asciiText(const QString& text);

// The AUTH page (its tab is never shown): the CONTROL register, the message, the device's digest
// and the host's SHA-1/HMAC check.
class AuthPage : public DevicePage {
    Q_OBJECT
public:
    static constexpr int kBytes = 20;
    // "Authentication Successful" and "Authentication Failed".
    static inline const QColor kSuccessColour{0, 192, 0};
    static inline const QColor kFailureColour{255, 0, 0};

    explicit AuthPage(UiContext& context, QWidget* parent = nullptr);

    // The key box, which "Transfer Key" of the KEY PGM page fills.
    QLineEdit& keyBox() { return *m_txtKey; }
    QLabel& authStatusLabel() { return *m_lblAuthStatus; }

    void pageTabClicked() override;

    // Where "Generate " takes its seed; the time of day unless a test fixes it.
    void setSeedSource(std::function<std::uint64_t()> seedSource) { m_seedSource = std::move(seedSource); }

    // The button actions, as the clicks run them.
    void Refresh();
    void Auth();
    void GenerateMessage();
    void SendMessage();
    void ReadDigestClicked();

    // The host check: fills the host cells, compares them with the digest boxes and shows the verdict.
    void Authenticate();

private:
    // What the host check works from, read from the boxes.
    struct HostInputs {
        std::string key;
        AddressedBytes message{};
        std::array<std::string, kBytes> digest;
    };
    HostInputs hostInputs() const;
    void showHostCheck(const HostInputs& inputs);

    void buildControlFrame();
    void buildKeyFrame();
    void buildMessageFrame();
    void buildConfirmFrame();
    void addAddressLabels(QWidget* frame, int top);

    void hideStatus();
    void writeControl(std::uint8_t d);
    void statusToggleClicked(QAbstractButton* toggle, bool checked);
    void progk(bool upper);
    // The Read Control transaction with its message; true when the read was good.
    bool readControl();
    void showReadControlFailure(const ControlReadOutcome& outcome);
    // The ReadDigest of the page: the boxes take what was read, failures are shown.
    void readDigest();
    void message(const std::string& text);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::function<std::uint64_t()> m_seedSource;
    QGroupBox* m_fraControl = nullptr;
    std::array<QLineEdit*, 8> m_txtCtrl{};
    QPushButton* m_cmdProgk1 = nullptr;
    QPushButton* m_cmdProgk0 = nullptr;
    QPushButton* m_cmdClear = nullptr;
    QPushButton* m_chkPor = nullptr;
    QPushButton* m_chkDone = nullptr;
    QPushButton* m_cmdAuth = nullptr;
    QPushButton* m_cmdRefresh = nullptr;

    QLineEdit* m_txtKey = nullptr;
    std::array<QLineEdit*, kBytes> m_txtMessage{};
    QPushButton* m_cmdGenerateRandom = nullptr;
    QPushButton* m_cmdWriteMessage = nullptr;

    std::array<QLineEdit*, kBytes> m_txtDigest{};
    QPushButton* m_readDigestButton = nullptr;
    std::array<QLabel*, kBytes> m_lblHostResult{};
    QLabel* m_lblAuthStatus = nullptr;
};

} // namespace palisade::ui
