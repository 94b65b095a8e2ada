#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

namespace palisade::ui {

// The stand-alone SHA1/HMAC calculator: the three digests of the authentication design computed on
// the host alone, from key and message typed as hexadecimal text. Nothing in the main window opens
// it. It never shows a message: whatever is typed gives the bytes the hex conversion defines.
class SHA1Calc : public QWidget {
    Q_OBJECT
public:
    // `quitApplication` is what "QUIT" runs; by default it ends the application at once.
    explicit SHA1Calc(QWidget* parent = nullptr, std::function<void()> quitApplication = {});

    // The button actions, as the clicks run them.
    void MsgSha1Digest();
    void KeyMsgSha1Digest();
    void Hmac();
    void Quit();

private:
    std::function<void()> m_quitApplication;
    QLineEdit* m_txtKey = nullptr;
    QLineEdit* m_txtMsg = nullptr;
    QLineEdit* m_txtDigest = nullptr;
    QPushButton* m_messageSha1Button = nullptr;
    QPushButton* m_keyMessageSha1Button = nullptr;
    QPushButton* m_hmacButton = nullptr;
    QPushButton* m_cmdQuit = nullptr;
};

} // namespace palisade::ui
