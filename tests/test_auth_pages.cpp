// The AUTH and KEY PGM pages and the SHA1/HMAC calculator, driven through their widgets on the
// simulated bench. The pages' tabs are hidden; the tests reach them through the window.

#include "auth/hex_text.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "auth/sha1.h"
#include "device/hex_digits.h"
#include "support/window_harness.h"
#include "ui/auth_page.h"
#include "ui/key_pgm_page.h"
#include "ui/sha1_calc.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade::ui {
namespace {

using testing_support::WindowHarness;
using Ops = std::vector<std::string>;

constexpr char kKey[] = "00112233445566778899AABBCCDDEEFF";

// The two ways a Read Control fails, each with the message it gives.
struct ReadControlFault {
    std::function<void(sim::SimDevice&)> inject;
    QString text;
};
const std::vector<ReadControlFault> kReadControlFaults = {
    {[](sim::SimDevice& d) { d.corruptNextCommandCrc(); },
     "CRC did not match for Read Control Command and Address."},
    {[](sim::SimDevice& d) { d.corruptNextDataCrc(); }, "CRC did not match for read Control register CRC."},
};

std::string crcRead(std::initializer_list<int> bytes) {
    int crc = 0;
    for (const int b : bytes) {
        crc = Crc8(b, crc);
    }
    return "read " + HexByteText(crc);
}

// The bus operations of Write Message for `message` (by address) on a device that takes it.
Ops writeMessageOps(const AddressedBytes& message) {
    Ops ops = {"reset 1", "write CC", "write 22", "write 00", "write 00"};
    for (int a = 0; a < 20; ++a) {
        const int v = message[static_cast<std::size_t>(a)];
        ops.push_back("write " + HexByteText(v));
        ops.push_back(a == 0 ? crcRead({0x22, 0x00, 0x00, v}) : crcRead({a, v}));
        ops.push_back("read " + HexByteText(v));
    }
    return ops;
}

Ops keyControlOps(int d) {
    return {"reset 1",  "write CC", "write 77",
            "write 00", "write 00", "write " + HexByteText(d),
            "vpp on",   "vpp off",  crcRead({0x77, 0x00, 0x00, d})};
}

Ops operator+(Ops a, const Ops& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AuthPages : public testing::Test {
protected:
    AuthPages() {
        harness.form->show();
        harness.form->selectPage(Form2::kAuth);
        // Fixed seeds, so that every run sends the same bytes; each press still draws new ones.
        harness.form->authPage().setSeedSource([this] { return ++m_seed; });
        harness.form->keyPgmPage().setSeedSource([this] { return ++m_seed; });
    }

    sim::SimDevice& chip() { return harness.bench.device(0); }
    template <typename Widget = QPushButton> Widget& find(const QString& name) {
        return harness.find<Widget>(name);
    }
    void click(const char* name) {
        auto& button = find<QAbstractButton>(QString::fromLatin1(name));
        ASSERT_TRUE(button.isEnabled()) << name;
        button.click();
    }
    QLineEdit& txtKey() { return *harness.form->authPage().findChild<QLineEdit*>(QStringLiteral("txtKey")); }
    QLineEdit& messageBox(int a) { return find<QLineEdit>(QStringLiteral("txtMessage_%1").arg(a)); }
    QLineEdit& digestBox(int a) { return find<QLineEdit>(QStringLiteral("txtDigest_%1").arg(a)); }
    QLabel& hostCell(int a) { return find<QLabel>(QStringLiteral("lblHostResult_%1").arg(a)); }
    QLabel& status() { return find<QLabel>(QStringLiteral("lblAuthStatus")); }
    QAbstractButton& toggle(const char* name) { return find<QAbstractButton>(QString::fromLatin1(name)); }
    QColor statusColour() { return status().palette().color(QPalette::WindowText); }

    void typeKey(const QString& text) {
        txtKey().clear();
        QTest::keyClicks(&txtKey(), text);
    }
    void setChipKey(const std::string& keyText) {
        const auto key = str2byteArray<16>(keyText);
        std::copy(key.begin(), key.end(), chip().memory().key.begin());
    }
    // The message row as the boxes stand, address 0x13 first.
    QString messageRow() {
        QString row;
        for (int a = 19; a >= 0; --a) {
            row += messageBox(a).text();
        }
        return row;
    }
    void fillMessage(const QString& row) {
        for (int a = 0; a < 20; ++a) {
            messageBox(a).setText(row.mid(2 * (19 - a), 2));
        }
    }
    QStringList shown() const { return harness.fakes.messages.texts(); }
    int count(const std::string& op) const {
        const Ops ops = harness.trace.ops();
        return static_cast<int>(std::count(ops.begin(), ops.end(), op));
    }
    void startRecording() {
        harness.trace.clear();
        harness.fakes.messages.clear();
    }
    // Runs `action` at the `n`-th wait from now (1 = the next), in the middle of a transaction.
    void atWait(int n, std::function<void()> action) {
        if (n <= 1) {
            harness.clock.duringNextWait = std::move(action);
        } else {
            harness.clock.duringNextWait = [this, n, action = std::move(action)]() mutable {
                atWait(n - 1, std::move(action));
            };
        }
    }

    WindowHarness harness;
    std::uint64_t m_seed = 100;
};

// ---- the page as built ----

TEST_F(AuthPages, ControlRowCarriesSixControlsOverTheirBitsAndTwoGreyReservedCells) {
    const QStringList captions = {"PROGK1", "PROGK0", "RSVD", "CLEAR", "RSVD", "POR", "DONE", "AUTH"};
    const std::map<int, QString> controls = {{0, "cmdProgk1"}, {1, "cmdProgk0"}, {3, "cmdClear"},
                                             {5, "chkPor"},    {6, "chkDone"},   {7, "cmdAuth"}};
    const QColor white = find<QLineEdit>(QStringLiteral("txtCtrl_0")).palette().color(QPalette::Base);
    for (int i = 0; i < 8; ++i) {
        auto& cell = find<QLineEdit>(QStringLiteral("txtCtrl_%1").arg(i));
        EXPECT_EQ(cell.text(), captions[i]);
        EXPECT_TRUE(cell.isReadOnly());
        if (const auto control = controls.find(i); control != controls.end()) {
            auto& button = find<QAbstractButton>(control->second);
            EXPECT_EQ(button.text(), captions[i]);
            EXPECT_EQ(button.geometry(), cell.geometry()) << "covers its cell";
            EXPECT_EQ(button.isCheckable(), i == 5 || i == 6);
        } else {
            EXPECT_NE(cell.palette().color(QPalette::Base), white) << "reserved cell " << i;
            EXPECT_EQ(cell.palette().color(QPalette::Base).saturation(), 0) << "grey";
        }
    }
    EXPECT_EQ(find(QStringLiteral("cmdRefresh")).text(), "Refresh");
    EXPECT_EQ(txtKey().maxLength(), 32);
    for (int a = 0; a < 20; ++a) {
        EXPECT_EQ(messageBox(a).maxLength(), 2);
    }
    // Address 0x13 stands at the left of every row.
    EXPECT_LT(messageBox(19).x(), messageBox(0).x());
    EXPECT_LT(digestBox(19).x(), digestBox(0).x());
    EXPECT_EQ(hostCell(7).x(), digestBox(7).x());
    EXPECT_EQ(status().text(), "Authentication Status");
    EXPECT_EQ(statusColour(), QColor(255, 0, 0));
}

// ---- CONTROL register ----

TEST_F(AuthPages, RefreshShowsPorAndDoneWithoutWritingTheRegister) {
    click("cmdRefresh");
    EXPECT_TRUE(toggle("chkPor").isChecked());
    EXPECT_FALSE(toggle("chkDone").isChecked());
    EXPECT_EQ(count("write 77"), 0) << "setting the toggles runs no control write";
    EXPECT_EQ(count("write 88"), 1);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(harness.fakes.pointer.shows, 1);
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
    EXPECT_TRUE(find(QStringLiteral("cmdRefresh")).isEnabled());
    EXPECT_FALSE(status().isVisible());
}

TEST_F(AuthPages, RefreshIsDisabledWhileItReads) {
    bool enabledDuringRead = true;
    atWait(1, [&] { enabledDuringRead = find(QStringLiteral("cmdRefresh")).isEnabled(); });
    click("cmdRefresh");
    EXPECT_FALSE(enabledDuringRead);
    EXPECT_TRUE(find(QStringLiteral("cmdRefresh")).isEnabled());
}

TEST_F(AuthPages, RefreshFailuresKeepTheLastGoodValue) {
    click("cmdRefresh"); // POR seen
    for (const auto& c : kReadControlFaults) {
        chip().setControl(0x00);
        startRecording();
        c.inject(chip());
        click("cmdRefresh");
        EXPECT_EQ(shown(), QStringList{c.text});
        EXPECT_EQ(harness.device.ControlValue, 0x04);
        EXPECT_TRUE(toggle("chkPor").isChecked());
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
        EXPECT_TRUE(find(QStringLiteral("cmdRefresh")).isEnabled());
    }
}

TEST_F(AuthPages, ControlWritesOfTheTogglesAndClear) {
    struct Case {
        const char* control;
        int d;
    };
    const std::vector<Case> cases = {{"chkDone", 0x00}, {"chkPor", 0x00}, {"cmdClear", 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        for (const bool present : {true, false}) {
            chip().rejoinBus();
            if (!present) {
                chip().leaveBus();
            }
            startRecording();
            status().show();
            const bool wasChecked = toggle(c.control).isChecked();
            click(c.control);
            const Ops sent = {"write 77", "write 00", "write 00", "write " + HexByteText(c.d)};
            const Ops ops = harness.trace.ops();
            ASSERT_GE(ops.size(), 6u);
            EXPECT_EQ(Ops(ops.begin() + 2, ops.begin() + 6), sent);
            EXPECT_FALSE(status().isVisible());
            if (toggle(c.control).isCheckable()) {
                EXPECT_NE(toggle(c.control).isChecked(), wasChecked) << "the toggle keeps the click's state";
            }
            if (present) {
                EXPECT_TRUE(shown().isEmpty());
                EXPECT_EQ(ops.back(), "read 00") << "the byte after a good CRC is read and dropped";
            } else {
                EXPECT_EQ(shown(), QStringList{"Incorrect data may have been programmed to Control."});
                EXPECT_EQ(ops.size(), 7u);
            }
        }
    }
    chip().rejoinBus();
    chip().message().fill(0x77);
    click("cmdClear");
    EXPECT_EQ(chip().message(), AddressedBytes{});
}

TEST_F(AuthPages, ProgkButtonsNeverReadOrComplainEvenWithoutADevice) {
    chip().leaveBus();
    for (const char* name : {"cmdProgk0", "cmdProgk1"}) {
        startRecording();
        click(name);
        EXPECT_TRUE(shown().isEmpty()) << name;
        EXPECT_EQ(count("vpp on"), 1) << name;
        for (const auto& op : harness.trace.ops()) {
            EXPECT_NE(op.rfind("read", 0), 0u) << name << ": " << op;
        }
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
    }
    EXPECT_EQ(harness.fakes.pointer.shows, 2);
}

// ---- message, AUTH and the host check ----

TEST_F(AuthPages, GenerateSendAndAuthProveTheKey) {
    setChipKey(kKey);
    status().show();
    click("cmdGenerateRandom");
    EXPECT_FALSE(status().isVisible());
    EXPECT_TRUE(harness.trace.ops().empty()) << "Generate sends nothing";
    for (int a = 0; a < 20; ++a) {
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9A-F]{2}$")).match(messageBox(a).text()).hasMatch());
    }

    click("cmdWriteMessage");
    EXPECT_TRUE(shown().isEmpty());
    const AddressedBytes message = messageFromRowText(messageRow().toStdString());
    EXPECT_EQ(chip().message(), message);
    EXPECT_EQ(harness.trace.ops(), writeMessageOps(message));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    typeKey(QString::fromLatin1(kKey));
    startRecording();
    click("cmdAuth");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(status().isVisible());
    EXPECT_EQ(status().text(), "Authentication Successful");
    EXPECT_EQ(statusColour(), QColor(0, 192, 0));
    EXPECT_TRUE(toggle("chkDone").isChecked());
    EXPECT_FALSE(toggle("chkPor").isChecked());
    EXPECT_EQ(count("write 77"), 1) << "the AUTH write only: the toggles' updates write nothing";
    EXPECT_EQ(count("write DD"), 1);
    EXPECT_TRUE(find(QStringLiteral("cmdRefresh")).isEnabled());
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    const std::string h2 =
        hexText(sha1Hmac(str2byteArray<16>(kKey), str2byteArray<20>(messageRow().toStdString())));
    for (int a = 0; a < 20; ++a) {
        const QString expected = QString::fromStdString(h2.substr(static_cast<std::size_t>(2 * (19 - a)), 2));
        EXPECT_EQ(hostCell(a).text(), expected) << a;
        EXPECT_EQ(digestBox(a).text(), expected) << a;
    }

    // "Read Digest" does not touch the verdict.
    click("Command14");
    EXPECT_TRUE(status().isVisible());
    EXPECT_EQ(status().text(), "Authentication Successful");

    // One key character changed.
    QString wrong = QString::fromLatin1(kKey);
    wrong[5] = QLatin1Char('A');
    typeKey(wrong);
    click("cmdAuth");
    EXPECT_EQ(status().text(), "Authentication Failed");
    EXPECT_EQ(statusColour(), QColor(255, 0, 0));
    EXPECT_TRUE(status().isVisible());

    // A tab click hides the verdict.
    harness.form->selectPage(Form2::kAuth);
    EXPECT_FALSE(status().isVisible());
}

TEST_F(AuthPages, ShortAndEmptyBoxesAndLowerCaseAreHashedAsTheBytesSent) {
    setChipKey(kKey);
    typeKey(QString::fromLatin1(kKey));
    fillMessage(QStringLiteral("0102030405060708090A0B0C0D0E0F1011121314"));
    messageBox(3).setText(QStringLiteral("5"));  // sends 0x05
    messageBox(4).setText(QString());            // sends 0x00
    messageBox(5).setText(QStringLiteral("ab")); // sends 0xAB
    click("cmdWriteMessage");
    EXPECT_EQ(chip().message()[3], 0x05);
    EXPECT_EQ(chip().message()[4], 0x00);
    EXPECT_EQ(chip().message()[5], 0xAB);
    click("cmdAuth");
    EXPECT_EQ(status().text(), "Authentication Successful");
}

TEST_F(AuthPages, AuthRefusesAKeyThatIsNot128Bits) {
    for (const QString& key : {QString(31, QLatin1Char('A')), QString()}) {
        typeKey(key);
        startRecording();
        status().show();
        click("cmdAuth");
        EXPECT_EQ(shown(), QStringList{"Ensure that the Key is equivalent to 128 bits."});
        EXPECT_TRUE(harness.trace.entries().empty());
        EXPECT_TRUE(status().isVisible()) << "nothing happened";
    }
    // While another action waits on the bus, even the refusal waits its turn: a beep, no message.
    typeKey(QString(31, QLatin1Char('A')));
    startRecording();
    harness.fakes.beeper.beeps = 0;
    harness.clock.duringNextWait = [this] { click("cmdAuth"); };
    click("cmdRefresh");
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
    EXPECT_TRUE(shown().isEmpty());

    // A 33rd character cannot be typed.
    typeKey(QString(33, QLatin1Char('B')));
    EXPECT_EQ(txtKey().text().size(), 32);

    // Thirty-two characters that are not hexadecimal pass the check (and stand for a zero key).
    setChipKey(kKey);
    typeKey(QString(32, QLatin1Char('Z')));
    startRecording();
    click("cmdAuth");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(status().text(), "Authentication Failed");
}

TEST_F(AuthPages, ADeviceThatNeverFinishesIsPolledTenTimesInSilence) {
    chip().setNeverDone(true);
    typeKey(QString::fromLatin1(kKey));
    toggle("chkDone").click(); // pressed by hand
    startRecording();
    click("cmdAuth");
    EXPECT_EQ(count("write 88"), 10);
    EXPECT_EQ(count("write DD"), 0);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_FALSE(status().isVisible());
    EXPECT_FALSE(toggle("chkDone").isChecked());
    EXPECT_TRUE(find(QStringLiteral("cmdRefresh")).isEnabled());
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
    for (int a = 0; a < 20; ++a) {
        EXPECT_TRUE(hostCell(a).text().isEmpty());
    }
}

TEST_F(AuthPages, AuthStopsWhenItsControlWriteFails) {
    typeKey(QString::fromLatin1(kKey));
    chip().corruptNextCommandCrc();
    click("cmdAuth");
    EXPECT_EQ(shown(), QStringList{"Incorrect data may have been programmed to Control."});
    EXPECT_EQ(count("write 88"), 0) << "no poll";
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

TEST_F(AuthPages, AReadControlFailureDuringThePollIsShownAndThePollGoesOn) {
    setChipKey(kKey);
    typeKey(QString::fromLatin1(kKey));
    click("cmdAuth");
    click("cmdRefresh"); // DONE from that computation is now the last good value
    ASSERT_TRUE(harness.device.ControlValue & 0x02);

    for (const auto& c : kReadControlFaults) {
        startRecording();
        chip().setAuthSeconds(0.3); // finishes during the second poll's selection
        // Wait 1 is the AUTH write's selection; wait 2 lies inside the first poll's.
        atWait(2, [&] { c.inject(chip()); });
        click("cmdAuth");
        EXPECT_EQ(shown(), QStringList{c.text});
        // The failed read did not count as DONE, however old DONE still sat in the last good value.
        const Ops ops = harness.trace.ops();
        const auto digestRead = std::find(ops.begin(), ops.end(), "write DD");
        ASSERT_NE(digestRead, ops.end());
        EXPECT_EQ(std::count(ops.begin(), digestRead, "write 88"), 2);
        EXPECT_EQ(status().text(), "Authentication Successful");
    }
}

// ---- failures of Send and Read Digest ----

TEST_F(AuthPages, EachWriteMessageFailureIsShownAndLaterAddressesAreNotSent) {
    struct Case {
        std::function<void(sim::SimDevice&)> inject;
        int failing; // address
        bool crc;
        QString text;
    };
    // Host byte operations of Send: CC 22 00 00, then per address its byte, CRC and echo.
    const std::vector<Case> cases = {
        {[](sim::SimDevice& d) { d.corruptNextCommandCrc(); }, 0, true,
         "Incorrect data may have been written to address 0x00."},
        {[](sim::SimDevice& d) { d.leaveBusAfterBytes(6); }, 0, false,
         "Address 0x00 did not write correctly. Writing to addresses after 0x00 has been canceled."},
        {[](sim::SimDevice& d) { d.corruptNextDataCrc(); }, 1, true,
         "Incorrect data may have been written to address 0x01."},
        {[](sim::SimDevice& d) { d.leaveBusAfterBytes(5 + 3 * 0x0B); }, 0x0B, true,
         "Incorrect data may have been written to address 0x0B."},
        {[](sim::SimDevice& d) { d.leaveBusAfterBytes(6 + 3 * 0x0B); }, 0x0B, false,
         "Address 0x0B did not get written correctly. Programming at addresses after 0x0B has been "
         "canceled."},
        {[](sim::SimDevice& d) { d.leaveBusAfterBytes(6 + 3 * 0x13); }, 0x13, false,
         "Address 0x13 did not get written correctly. Programming at addresses after 0x13 has been "
         "canceled."},
    };
    fillMessage(QStringLiteral("1313121211111010EFEEDDCCBBAA998877665544"));
    const AddressedBytes sent = messageFromRowText(messageRow().toStdString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        chip().rejoinBus();
        chip().message().fill(0x00);
        startRecording();
        status().show();
        c.inject(chip());
        click("cmdWriteMessage");
        EXPECT_EQ(shown(), QStringList{c.text});
        EXPECT_FALSE(status().isVisible());
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
        // What went out stops at the failing address.
        const std::size_t expectedOps = 5 + 3 * static_cast<std::size_t>(c.failing) + (c.crc ? 2 : 3);
        EXPECT_EQ(harness.trace.ops().size(), expectedOps);
        // The device holds the bytes it took before the failing address, and nothing after it.
        for (std::size_t a = 0; a < 20; ++a) {
            const int failing = c.failing;
            if (static_cast<int>(a) < failing) {
                EXPECT_EQ(chip().message()[a], sent[a]) << a;
            } else if (static_cast<int>(a) > failing) {
                EXPECT_EQ(chip().message()[a], 0x00) << a;
            }
        }
    }
}

TEST_F(AuthPages, ReadDigestFailures) {
    for (int a = 0; a < 20; ++a) {
        digestBox(a).setText(QStringLiteral("zz"));
    }
    chip().digest().fill(0x5A);
    chip().corruptNextCommandCrc();
    click("Command14");
    EXPECT_EQ(shown(), QStringList{"CRC did not match for Read Digest Command and Address."});
    EXPECT_EQ(digestBox(0).text(), "zz") << "the boxes keep their old text";
    EXPECT_EQ(digestBox(19).text(), "zz");

    startRecording();
    chip().corruptNextDataCrc();
    click("Command14");
    EXPECT_EQ(shown(), QStringList{"CRC did not match for Read Digest data."});
    EXPECT_EQ(digestBox(0).text(), "5A") << "the boxes show the bytes read";
    EXPECT_EQ(digestBox(19).text(), "5A");
    EXPECT_EQ(harness.fakes.pointer.depth, 0);
}

// AUTH runs its check even when the digest read reports a CRC failure; the check then works on
// what the digest boxes hold: their old text after a failed command CRC, the bytes just read after
// a failed data CRC.
TEST_F(AuthPages, AuthChecksWhateverTheBoxesHoldAfterAFailedDigestRead) {
    setChipKey(kKey);
    typeKey(QString::fromLatin1(kKey));
    click("cmdGenerateRandom");
    click("cmdWriteMessage");
    // A clean run first: the digest read's selection is its last bus reset.
    startRecording();
    click("cmdAuth");
    ASSERT_EQ(status().text(), "Authentication Successful");
    const int resets = count("reset 1");
    QStringList digest;
    for (int a = 0; a < 20; ++a) {
        digest << digestBox(a).text();
    }

    struct Case {
        std::function<void(sim::SimDevice&)> inject;
        QString text;
        QString verdict;
        bool boxesRead;
    };
    const std::vector<Case> cases = {
        {[](sim::SimDevice& d) { d.corruptNextCommandCrc(); },
         "CRC did not match for Read Digest Command and Address.", "Authentication Failed", false},
        {[](sim::SimDevice& d) { d.corruptNextDataCrc(); }, "CRC did not match for Read Digest data.",
         "Authentication Successful", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        for (int a = 0; a < 20; ++a) {
            digestBox(a).setText(QStringLiteral("zz"));
            hostCell(a).clear();
        }
        startRecording();
        // At the wait that ends the digest read's selection, after every Read Control of the poll.
        std::function<void()> hook = [&] {
            if (count("reset 1") == resets) {
                c.inject(chip());
            } else {
                harness.clock.duringNextWait = hook;
            }
        };
        harness.clock.duringNextWait = hook;
        click("cmdAuth");
        EXPECT_EQ(shown(), QStringList{c.text});
        EXPECT_EQ(count("write DD"), 1);
        EXPECT_TRUE(status().isVisible()) << "the check ran";
        EXPECT_EQ(status().text(), c.verdict);
        for (int a = 0; a < 20; ++a) {
            EXPECT_EQ(hostCell(a).text(), digest[a]) << a;
            EXPECT_EQ(digestBox(a).text(), c.boxesRead ? digest[a] : QStringLiteral("zz")) << a;
        }
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
    }
}

TEST_F(AuthPages, AnActionAskedForDuringSendIsRefusedWithTheBeep) {
    typeKey(QString::fromLatin1(kKey));
    atWait(1, [&] { find(QStringLiteral("cmdAuth")).click(); });
    click("cmdWriteMessage");
    EXPECT_EQ(harness.fakes.beeper.beeps, 1);
    EXPECT_EQ(count("write 77"), 0);
    EXPECT_EQ(harness.trace.ops(), writeMessageOps(AddressedBytes{}));

    // A toggle refused that way keeps its state.
    const bool before = toggle("chkPor").isChecked();
    atWait(1, [&] { toggle("chkPor").click(); });
    click("cmdWriteMessage");
    EXPECT_EQ(toggle("chkPor").isChecked(), before);
    EXPECT_EQ(harness.fakes.beeper.beeps, 2);
}

TEST_F(AuthPages, MessageBoxesSelectTheirTextOnFocus) {
    messageBox(4).setText(QStringLiteral("3C"));
    harness.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(harness.form.get()));
    QTest::mouseClick(&messageBox(4), Qt::LeftButton, {}, QPoint(3, 3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(messageBox(4).hasFocus());
    EXPECT_EQ(messageBox(4).selectedText(), "3C");
}

// ---- KEY PGM ----

class KeyPgmPageTest : public AuthPages {
protected:
    KeyPgmPageTest() { harness.form->selectPage(Form2::kKeyPgm); }
    QLineEdit& random(int j) { return find<QLineEdit>(QStringLiteral("txtRandom_%1").arg(j)); }
    QLabel& keyStatus() { return find<QLabel>(QStringLiteral("lblKeyStatus")); }
    QLabel& key() { return find<QLabel>(QStringLiteral("lblKey")); }
};

TEST_F(KeyPgmPageTest, GenerateProgramsBothHalvesAndShowsTheKey) {
    EXPECT_TRUE(keyStatus().text().isEmpty());
    EXPECT_EQ(random(0).maxLength(), 40);
    click("Command16");
    EXPECT_TRUE(shown().isEmpty());
    const std::string m1 = random(0).text().toStdString();
    const std::string m2 = random(1).text().toStdString();
    for (const auto& m : {m1, m2}) {
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9A-F]{40}$")).match(QString::fromStdString(m)).hasMatch());
    }
    EXPECT_NE(m1, m2);
    EXPECT_EQ(harness.trace.ops(), writeMessageOps(messageFromRowText(m1)) + keyControlOps(0x40) +
                                       writeMessageOps(messageFromRowText(m2)) + keyControlOps(0x80));
    // One lead-in, then each half: its message's selection, its control's selection and pulse.
    const auto& waits = harness.clock.inner.waits();
    const std::vector<float> expected = {0.07f, 0.07f, 0.07f, 0.002f, 0.07f, 0.07f, 0.07f, 0.002f, 0.07f};
    ASSERT_EQ(waits.size(), expected.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_NEAR(waits[i], expected[i], 1e-9) << i;
    }
    EXPECT_EQ(keyStatus().text(), "128 bits of key programmed.");
    EXPECT_EQ(key().text().toStdString(), DetermineKey(m1, m2));
    EXPECT_EQ(key().text().toStdString(), hexText(chip().memory().key));
    EXPECT_EQ(harness.fakes.pointer.depth, 0);

    click("Command16");
    EXPECT_NE(random(0).text().toStdString(), m1) << "every press draws new messages";
    EXPECT_NE(random(1).text().toStdString(), m2);
    EXPECT_EQ(key().text().toStdString(), hexText(chip().memory().key));
}

TEST_F(KeyPgmPageTest, TransferKeyThenAuthenticationSucceeds) {
    click("Command16");
    click("Command19");
    EXPECT_EQ(txtKey().text(), key().text());
    EXPECT_TRUE(keyStatus().text().isEmpty());
    startRecording();
    click("cmdGenerateRandom");
    click("cmdWriteMessage");
    click("cmdAuth");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(status().text(), "Authentication Successful");
}

TEST_F(KeyPgmPageTest, TransferKeyBeforeGenerateEmptiesTheKeyBox) {
    typeKey(QString::fromLatin1(kKey));
    click("Command19");
    EXPECT_TRUE(txtKey().text().isEmpty());
    click("cmdAuth");
    EXPECT_EQ(shown(), QStringList{"Ensure that the Key is equivalent to 128 bits."});
}

TEST_F(KeyPgmPageTest, FailuresEndGenerateAndKeepTheLastKey) {
    click("Command16");
    const QString firstKey = key().text();
    // The waits of Generate: 1 the lead-in, 2 the selection of message 1, 3 that of control 0x40,
    // 4 and 5 its pulse, 6 the selection of message 2.
    struct Case {
        std::function<void()> arm;
        QString text;
        QString keyStatus;
        int pulses;
        bool lowerHalfProgrammed;
    };
    const std::vector<Case> cases = {
        {[this] { chip().leaveBus(); }, "Incorrect data may have been written to address 0x00.", QString(), 0,
         false},
        {[this] { atWait(3, [this] { chip().corruptNextCommandCrc(); }); },
         "Incorrect data may have been programmed to Control.", QString(), 1, true},
        {[this] { atWait(6, [this] { chip().corruptNextDataCrc(); }); },
         "Incorrect data may have been written to address 0x01.", "Lower 64 bits of key programmed.", 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        chip().rejoinBus();
        click("Command19"); // empties the key status
        chip().memory().key.fill(0x00);
        startRecording();
        c.arm();
        click("Command16");
        EXPECT_EQ(shown(), QStringList{c.text});
        EXPECT_EQ(count("vpp on"), c.pulses);
        EXPECT_EQ(count("write 77"), c.pulses) << "no control write after a failed message";
        EXPECT_EQ(keyStatus().text(), c.keyStatus);
        EXPECT_EQ(key().text(), firstKey) << "DetermineKey did not run";
        EXPECT_EQ(harness.fakes.pointer.depth, 0);
        // Nothing is undone: a pulse that went out programmed its half.
        const auto lower = keyHalf(messageFromRowText(random(0).text().toStdString()));
        EXPECT_EQ(std::equal(lower.begin(), lower.end(), chip().memory().key.begin() + 8),
                  c.lowerHalfProgrammed);
    }
}

// ---- the calculator ----

TEST(Sha1CalcWindow, ThreeDigestsOfKeyAndMessageAndQuit) {
    int quits = 0;
    SHA1Calc calc(nullptr, [&] { ++quits; });
    EXPECT_EQ(calc.objectName(), "SHA1Calc");
    EXPECT_EQ(calc.windowTitle(), "SHA1/HMAC");
    auto& key = *calc.findChild<QLineEdit*>(QStringLiteral("txtKey"));
    auto& msg = *calc.findChild<QLineEdit*>(QStringLiteral("txtMsg"));
    auto& digest = *calc.findChild<QLineEdit*>(QStringLiteral("txtDigest"));
    const auto button = [&](const char* name) -> QPushButton& {
        return *calc.findChild<QPushButton*>(QString::fromLatin1(name));
    };
    EXPECT_TRUE(digest.isReadOnly());

    struct Case {
        const char* button;
        const char* digest; // computed outside the project
    };
    const std::vector<Case> cases = {
        {"cmdSHA1Msg", "05670B9C09F7940648FBE79ACCB0051872B2BBEA"},
        {"cmdSHA1KeyMsg", "0F0E48A474D399312493284E397DF88A39181B1B"},
        {"cmdVNHMAC", "CD5F68FAA68BF80790D6B3FA0CA3074913FE4B2E"},
    };
    for (const QString& keyText : {QStringLiteral("00112233445566778899AABBCCDDEEFF"),
                                   QStringLiteral("00112233445566778899aabbccddeeff")}) {
        QTest::keyClicks(&key, keyText);
        QTest::keyClicks(&msg, QStringLiteral("0102030405060708090a0B0C0D0E0F1011121314"));
        for (const auto& c : cases) {
            digest.clear();
            QTest::mouseClick(&button(c.button), Qt::LeftButton);
            EXPECT_EQ(digest.text(), c.digest) << c.button;
        }
        key.clear();
        msg.clear();
    }

    // An empty message is twenty zero bytes.
    QTest::mouseClick(&button("cmdSHA1Msg"), Qt::LeftButton);
    EXPECT_EQ(digest.text(), "6768033E216468247BD031A0A2D9876D79818F8F");

    EXPECT_EQ(quits, 0);
    QTest::mouseClick(&button("cmdQuit"), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
}

TEST_F(AuthPages, CalculatorHmacEqualsTheHostResultRow) {
    setChipKey(kKey);
    typeKey(QString::fromLatin1(kKey));
    click("cmdGenerateRandom");
    click("cmdWriteMessage");
    click("cmdAuth");
    QString hostRow;
    for (int a = 19; a >= 0; --a) {
        hostRow += hostCell(a).text();
    }
    SHA1Calc calc(nullptr, [] {});
    calc.findChild<QLineEdit*>(QStringLiteral("txtKey"))->setText(txtKey().text());
    calc.findChild<QLineEdit*>(QStringLiteral("txtMsg"))->setText(messageRow());
    calc.findChild<QPushButton*>(QStringLiteral("cmdVNHMAC"))->click();
    EXPECT_EQ(calc.findChild<QLineEdit*>(QStringLiteral("txtDigest"))->text(), hostRow);
}

} // namespace
} // namespace palisade::ui
