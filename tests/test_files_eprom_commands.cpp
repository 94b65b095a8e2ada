// The File menu's "Open &EPROM File" and "Save E&PROM File" driven through the real window: the
// DATA page's grid, the dialogs, questions and messages through the fake services, and real files
// in a fresh folder.

#include "files/file_io.h"
#include "support/qt_printers.h"
#include "support/window_harness.h"
#include "test_files_support.h"
#include "ui/data_page.h"
#include "ui/form2.h"
#include "ui/qt_services.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace palisade::ui {
namespace {

using testing_support::FileDialogRequest;
using testing_support::ShownMessage;

const QString kAppTitle = QString::fromLatin1(kApplicationTitle);
const QString kFilter = QStringLiteral("Data Files (*.epr);;All Files (*.*)");
const QString kIncomplete =
    QStringLiteral("Invalid or incomplete data on EPROM table. Can not save a valid data file.");
const QString kFileErrorTitle = QStringLiteral("Palisade File Error");

QString hexText(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// A grid image with every cell different from its neighbours.
QStringList patternTexts(int salt) {
    QStringList texts;
    for (int a = 0; a < 192; ++a) {
        texts << hexText((a * 7 + salt) & 0xFF);
    }
    return texts;
}

QStringList uniformTexts(const QString& text) {
    return QStringList(192, text);
}

// The 195 lines of a file written from scratch, built without the code under test.
std::string scratchText(const QStringList& texts) {
    std::string text = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n";
    for (int a = 0; a < 192; ++a) {
        char key[8];
        std::snprintf(key, sizeof key, "%X", a);
        text += std::string(key) + "=" + texts[a].toLatin1().toStdString() + "\r\n";
    }
    return text;
}

class EpromFileCommands : public testing_support::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        harness = std::make_unique<testing_support::WindowHarness>();
        harness->form->show();
        harness->form->selectPage(Form2::kData);
        harness->clock.inner.clearRecord();
    }
    void TearDown() override {
        harness.reset();
        TempFolder::TearDown();
    }

    DataPage& page() { return harness->form->dataPage(); }
    QTableWidget& grid() { return harness->find<QTableWidget>(QStringLiteral("gEprom")); }
    QLineEdit& editor() { return harness->find<QLineEdit>(QStringLiteral("txtEpromWrite")); }
    QPushButton& writeButton() { return harness->find<QPushButton>(QStringLiteral("cmdWriteMemory")); }
    testing_support::FakeMessages& messages() { return harness->fakes.messages; }
    testing_support::FakeFileDialogs& dialogs() { return harness->fakes.fileDialogs; }
    testing_support::FakeMousePointer& pointer() { return harness->fakes.pointer; }
    const std::vector<double>& waits() { return harness->clock.inner.waits(); }

    QString qpath(const std::string& name) const { return QString::fromStdString(path(name).string()); }

    void open(const std::optional<QString>& choice) {
        dialogs().choices.push_back(choice);
        harness->form->openOtpFileAction().trigger();
    }
    void save(std::initializer_list<std::optional<QString>> choices,
              std::initializer_list<Answer> answers = {}) {
        for (const auto& c : choices) {
            dialogs().choices.push_back(c);
        }
        for (auto a : answers) {
            messages().answers.push_back(a);
        }
        harness->form->saveOtpFileAction().trigger();
    }
    // Opens the cell editor on an address and types into it without ending the entry.
    void typeIntoEditor(int address, const QString& text) {
        const int row = address / 16 + 1;
        const int column = address % 16 + 2;
        const QRect rect = grid().visualRect(grid().model()->index(row, column));
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_FALSE(editor().isHidden()) << "the editor did not open";
        QTest::keyClicks(&editor(), text);
        harness->clock.inner.clearRecord();
    }

    std::unique_ptr<testing_support::WindowHarness> harness;
};

void expectMessage(const ShownMessage& shown, const QString& text, const QString& title, MessageIcon icon) {
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.title, title);
    EXPECT_EQ(shown.icon, icon);
}

TEST_F(EpromFileCommands, BothDialogsAreSetUpAlikeAndCancelChangesNothing) {
    page().setCellTexts(patternTexts(1));
    open(std::nullopt);
    save({std::nullopt});

    ASSERT_EQ(dialogs().requests.size(), 2u);
    const auto& openRequest = dialogs().requests[0];
    EXPECT_EQ(openRequest.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(openRequest.title, QStringLiteral("Open EPROM Data File"));
    EXPECT_EQ(openRequest.filter, kFilter);
    EXPECT_EQ(openRequest.initialName, QStringLiteral("*.EPR"));
    const auto& saveRequest = dialogs().requests[1];
    EXPECT_EQ(saveRequest.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(saveRequest.title, QStringLiteral("Store EPROM Data File"));
    EXPECT_EQ(saveRequest.filter, kFilter);
    EXPECT_EQ(saveRequest.initialName, QStringLiteral("*.EPR"));

    EXPECT_TRUE(messages().shown.empty());
    EXPECT_TRUE(messages().asked.empty());
    EXPECT_EQ(pointer().shows, 0);
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(page().cellTexts(), patternTexts(1));
    EXPECT_TRUE(folderNames().empty());
}

// The dialog behind both commands accepts a name whether or not a file has it: "File Does Not
// Exist" and "File Exists, Overwrite?" are the commands' own.
TEST(EpromFileDialog, AcceptsAnyNameAndNeverAsksItself) {
    for (const auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
        const auto dialog =
            makeFileDialog(mode, QStringLiteral("Open EPROM Data File"), kFilter, QStringLiteral("*.EPR"));
        EXPECT_EQ(dialog->acceptMode(), mode);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open EPROM Data File"));
        EXPECT_EQ(dialog->nameFilters(),
                  QStringList({QStringLiteral("Data Files (*.epr)"), QStringLiteral("All Files (*.*)")}));
    }
}

// A UTF-16 file shows its characters in the grid and, saved over, keeps every byte it had.
TEST_F(EpromFileCommands, AUtf16FileOpensAndSavesBackInItsOwnEncoding) {
    // Address 0x00 holds U+00E9 (e acute), address 0x01 U+20AC (the euro sign, written below).
    std::string text = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=\xE9\r\n1=\x01\r\n";
    for (int a = 2; a < 192; ++a) {
        char line[16];
        std::snprintf(line, sizeof line, "%X=%02X\r\n", a, a);
        text += line;
    }
    std::string bytes = "\xFF\xFE";
    for (const char c : text) {
        bytes += c == '\x01' ? std::string("\xAC\x20") : std::string{c, '\0'};
    }
    writeBytes(path("unicode.epr"), bytes);

    open(qpath("unicode.epr"));
    EXPECT_TRUE(messages().shown.empty());
    const auto cells = page().cellTexts();
    EXPECT_EQ(cells[0x00], QString(QChar(0xE9)));
    EXPECT_EQ(cells[0x01], QString(QChar(0x20AC)));
    EXPECT_EQ(cells[0x02], QStringLiteral("02"));
    EXPECT_EQ(cells[0xBF], QStringLiteral("BF"));

    save({qpath("unicode.epr")}, {Answer::Yes});
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(readBytes(path("unicode.epr")), bytes);
}

TEST_F(EpromFileCommands, SavingAndOpeningGivesBackAll192CellsThroughTheGrid) {
    auto texts = patternTexts(3);
    texts[0x00] = QStringLiteral("3c");       // lower case
    texts[0x01] = QStringLiteral("zz");       // not hex
    texts[0x02] = QStringLiteral("7");        // one digit
    texts[0x03] = QString(QChar(0xE9)) + "9"; // from a hand-edited file, outside ASCII
    for (int a = 0x80; a < 192; a += 5) {
        texts[a].clear();
    }
    page().setCellTexts(texts);
    save({qpath("image.epr")});
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_TRUE(messages().asked.empty());
    EXPECT_EQ(pointer().shows, 1);
    EXPECT_EQ(pointer().depth, 0);

    page().setCellTexts(uniformTexts(QStringLiteral("00")));
    open(qpath("image.epr"));
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(page().cellTexts(), texts);
    for (int a = 0; a < 192; ++a) {
        const auto* item = grid().item(a / 16 + 1, a % 16 + 2);
        EXPECT_EQ(item->textAlignment(), int(Qt::AlignCenter)) << "address " << a;
    }
}

TEST_F(EpromFileCommands, AFileWrittenFromScratchHoldsExactlyThe195Lines) {
    auto texts = patternTexts(5);
    texts[0x3F] = QStringLiteral("A5");
    for (int a = 0x80; a < 192; ++a) {
        texts[a].clear();
    }
    page().setCellTexts(texts);
    // A name typed without an extension gets ".epr".
    save({qpath("fresh")});
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(folderNames(), std::vector<std::string>{"fresh.epr"});
    const auto bytes = readBytes(path("fresh.epr"));
    EXPECT_EQ(bytes, scratchText(texts));
    EXPECT_NE(bytes.find("\r\n3F=A5\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n80=\r\n"), std::string::npos);
}

TEST_F(EpromFileCommands, TheCompletenessCheckCoversRowsOneToEightBeforeAnyDialog) {
    // A freshly built grid is all empty.
    save({qpath("never.epr")});
    ASSERT_EQ(messages().shown.size(), 1u);
    expectMessage(messages().shown[0], kIncomplete, kAppTitle, MessageIcon::None);
    EXPECT_TRUE(dialogs().requests.empty());

    // One empty cell at the last checked address is enough.
    messages().clear();
    dialogs().choices.clear();
    auto texts = patternTexts(7);
    texts[0x7F].clear();
    page().setCellTexts(texts);
    save({qpath("never.epr")});
    ASSERT_EQ(messages().shown.size(), 1u);
    EXPECT_EQ(messages().shown[0].text, kIncomplete);
    EXPECT_TRUE(dialogs().requests.empty());
    EXPECT_TRUE(folderNames().empty());
    dialogs().choices.clear();
    messages().clear();

    // Empty cells at 0x80 to 0xBF do not stop the save; they come back empty.
    texts = patternTexts(7);
    for (int a = 0x80; a < 192; ++a) {
        texts[a].clear();
    }
    page().setCellTexts(texts);
    save({qpath("upper.epr")});
    EXPECT_TRUE(messages().shown.empty());
    const auto bytes = readBytes(path("upper.epr"));
    EXPECT_NE(bytes.find("\r\n80=\r\n81=\r\n"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("\r\nBF=\r\n"));

    page().setCellTexts(uniformTexts(QStringLiteral("EE")));
    open(qpath("upper.epr"));
    EXPECT_EQ(page().cellTexts(), texts);
}

struct OpenCase {
    const char* name;
    std::string file;
    std::vector<std::pair<int, QString>> cells; // every other cell comes back empty
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromFileOpening : public testing::WithParamInterface<OpenCase>, public EpromFileCommands {};

TEST_P(EpromFileOpening, ReplacesAll192CellsWithWhatTheFileHolds) {
    const auto& c = GetParam();
    writeBytes(path("in.epr"), c.file);
    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    open(qpath("in.epr"));
    EXPECT_TRUE(messages().shown.empty());
    auto expected = uniformTexts(QString());
    for (const auto& [address, text] : c.cells) {
        expected[address] = text;
    }
    EXPECT_EQ(page().cellTexts(), expected);
    EXPECT_EQ(readBytes(path("in.epr")), c.file) << "opening wrote to the file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, EpromFileOpening,
    testing::Values(OpenCase{"another_device_name",
                             "[Device]\r\nName=Other Tool\r\n[EPROM Data]\r\n0=01\r\nBF=FE\r\n",
                             {{0x00, "01"}, {0xBF, "FE"}}},
                    OpenCase{"no_device_section", "[EPROM Data]\r\n40=C4\r\n", {{0x40, "C4"}}},
                    OpenCase{"no_eprom_data_section", "[Device]\r\nName=Palisade\r\n[Other]\r\n0=11\r\n", {}},
                    OpenCase{"comment_after_value", "[EPROM Data]\r\n1A=3c ; note\r\n", {{0x1A, "3c"}}},
                    OpenCase{"key_0A_is_not_address_0A", "[EPROM Data]\r\n0A=77\r\n", {}},
                    OpenCase{"key_a_is_address_0A", "[EPROM Data]\r\n0A=77\r\na=88\r\n", {{0x0A, "88"}}},
                    OpenCase{"section_and_keys_in_any_case", "[eprom DATA]\r\nbf=zz\r\n", {{0xBF, "zz"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EpromFileCommands, OpenWaitsThenDropsTheEditorAndEnablesWrite) {
    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    writeBytes(path("in.epr"), "[EPROM Data]\r\n13=5A\r\n");
    typeIntoEditor(0x13, QStringLiteral("99"));
    ASSERT_FALSE(writeButton().isEnabled()) << "Write is disabled while the editor is open";

    bool checkedDuringWait = false;
    harness->clock.duringNextWait = [&] {
        checkedDuringWait = true;
        EXPECT_EQ(pointer().depth, 0) << "the pointer is restored before the wait";
        EXPECT_EQ(page().cellText(0x13), QStringLiteral("5A"));
        EXPECT_FALSE(editor().isHidden()) << "the editor goes only after the wait";
    };
    open(qpath("in.epr"));
    EXPECT_TRUE(checkedDuringWait);
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_DOUBLE_EQ(waits()[0], static_cast<double>(0.07f));
    EXPECT_EQ(pointer().shows, 1);
    EXPECT_EQ(pointer().depth, 0);
    EXPECT_TRUE(editor().isHidden());
    EXPECT_EQ(page().cellText(0x13), QStringLiteral("5A")) << "the editor's text was applied";
    EXPECT_TRUE(writeButton().isEnabled());
    EXPECT_EQ(grid().currentRow(), 12);
    EXPECT_EQ(grid().currentColumn(), 17);
    EXPECT_TRUE(messages().shown.empty());
}

TEST_F(EpromFileCommands, OpenOfAMissingFileSaysSoAndChangesNothing) {
    page().setCellTexts(patternTexts(9));
    for (const QString& name : {qpath("missing.epr"), QStringLiteral("   ")}) {
        messages().clear();
        open(name);
        ASSERT_EQ(messages().shown.size(), 1u);
        expectMessage(messages().shown[0], QStringLiteral("File Does Not Exist"), kAppTitle,
                      MessageIcon::None);
    }
    EXPECT_EQ(page().cellTexts(), patternTexts(9));
    EXPECT_EQ(pointer().shows, 0);
    EXPECT_TRUE(waits().empty());
}

TEST_F(EpromFileCommands, AFileThatCannotBeReadLeavesTheGridAsItWas) {
    std::filesystem::create_directory(path("folder.epr"));
    writeBytes(path("binary.epr"), std::string("[EPROM Data]\r\n0=01\r\n\0\0", 22));
    writeBytes(path("huge.epr"), "[EPROM Data]\r\n0=01\r\n" + std::string(kMaxDataFileSize, ';'));

    page().setCellTexts(patternTexts(11));
    typeIntoEditor(0x20, QStringLiteral("4"));
    bool pointerRestoredForMessage = true;
    messages().onMessage = [&](const ShownMessage&) { pointerRestoredForMessage &= pointer().depth == 0; };

    QStringList reasons;
    for (const char* name : {"folder.epr", "binary.epr", "huge.epr"}) {
        messages().clear();
        open(qpath(name));
        ASSERT_EQ(messages().shown.size(), 1u) << name;
        const auto& shown = messages().shown[0];
        const QString prefix = QStringLiteral("Error Opening Eprom Data File: ");
        ASSERT_TRUE(shown.text.startsWith(prefix)) << shown.text.toStdString();
        reasons << shown.text.mid(prefix.size());
        EXPECT_EQ(shown.title, kFileErrorTitle);
        EXPECT_EQ(shown.icon, MessageIcon::Warning);
    }
    EXPECT_EQ(reasons[0], QString::fromLatin1(std::strerror(EISDIR)));
    EXPECT_TRUE(reasons[1].contains(QStringLiteral("NUL"))) << reasons[1].toStdString();
    EXPECT_TRUE(reasons[2].contains(QStringLiteral("too large"))) << reasons[2].toStdString();
    EXPECT_TRUE(pointerRestoredForMessage);
    EXPECT_EQ(page().cellTexts(), patternTexts(11));
    EXPECT_FALSE(editor().isHidden()) << "a failed open leaves the editor alone";
    EXPECT_EQ(editor().text(), QStringLiteral("4"));
    EXPECT_TRUE(waits().empty());
}

TEST_F(EpromFileCommands, AnExistingFileIsReplacedOnlyAfterYes) {
    const std::string old = "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n0=00\r\n";
    writeBytes(path("old.epr"), old);
    page().setCellTexts(patternTexts(13));

    // No: the dialog again, where another name is chosen.
    save({qpath("old.epr"), qpath("other.epr")}, {Answer::No});
    ASSERT_EQ(messages().asked.size(), 1u);
    expectMessage(messages().asked[0], QStringLiteral("File Exists, Overwrite?"),
                  QStringLiteral("Overwrite File"), MessageIcon::Warning);
    EXPECT_EQ(dialogs().requests.size(), 2u);
    EXPECT_EQ(dialogs().requests[1].kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(readBytes(path("old.epr")), old);
    EXPECT_EQ(readBytes(path("other.epr")), scratchText(patternTexts(13)));

    // Cancel: nothing is written, and no dialog follows.
    messages().clear();
    dialogs().requests.clear();
    save({qpath("old.epr"), qpath("never.epr")}, {Answer::Cancel});
    EXPECT_EQ(messages().asked.size(), 1u);
    EXPECT_EQ(dialogs().requests.size(), 1u);
    EXPECT_EQ(readBytes(path("old.epr")), old);
    dialogs().choices.clear();

    // Yes: replaced.
    messages().clear();
    save({qpath("old.epr")}, {Answer::Yes});
    EXPECT_EQ(messages().asked.size(), 1u);
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(readBytes(path("old.epr")), scratchText(patternTexts(13)));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"old.epr", "other.epr"}));
}

TEST_F(EpromFileCommands, SavingOverAFileWithOtherSectionsKeepsThemByteForByte) {
    const std::string head = "; bench image, lot 7\r\n[Notes]\r\nOperator=ab ; initials\r\n\r\n";
    const std::string tail = "\r\n[Calibration]\r\nOffset=-3\r\n";
    writeBytes(path("kept.epr"), head + "[Device]\r\nName=Old\r\n[EPROM Data]\r\n0=FF\r\n" + tail);
    page().setCellTexts(patternTexts(17));
    save({qpath("kept.epr")}, {Answer::Yes});
    EXPECT_TRUE(messages().shown.empty());

    std::string entries;
    for (int a = 0; a < 192; ++a) {
        char key[8];
        std::snprintf(key, sizeof key, "%X", a);
        entries += std::string(key) + "=" + patternTexts(17)[a].toStdString() + "\r\n";
    }
    EXPECT_EQ(readBytes(path("kept.epr")),
              head + "[Device]\r\nName=Palisade\r\n[EPROM Data]\r\n" + entries + tail);
}

TEST_F(EpromFileCommands, AFailedSaveShowsWhyAndLeavesWhatWasThere) {
    page().setCellTexts(patternTexts(19));
    bool pointerRestoredForMessage = true;
    messages().onMessage = [&](const ShownMessage&) { pointerRestoredForMessage &= pointer().depth == 0; };

    // The chosen file's folder does not exist.
    save({qpath("gone/new.epr")});
    ASSERT_EQ(messages().shown.size(), 1u);
    expectMessage(messages().shown[0],
                  QStringLiteral("Error Saving Flash File: cannot create a file in the folder: ") +
                      QString::fromLatin1(std::strerror(ENOENT)),
                  kFileErrorTitle, MessageIcon::Warning);
    EXPECT_FALSE(std::filesystem::exists(path("gone")));

    // The chosen name is a folder: it exists, so the question comes first.
    std::filesystem::create_directory(path("folder.epr"));
    writeBytes(path("folder.epr/inside"), "x");
    messages().clear();
    save({qpath("folder.epr")}, {Answer::Yes});
    ASSERT_EQ(messages().shown.size(), 1u);
    EXPECT_EQ(messages().shown[0].text,
              QStringLiteral("Error Saving Flash File: ") + QString::fromLatin1(std::strerror(EISDIR)));
    EXPECT_EQ(readBytes(path("folder.epr/inside")), "x");

    // A file that cannot be read is not replaced by one that lost its contents.
    const std::string binary("\x89PNG\r\n\x1A\n\0\0", 10);
    writeBytes(path("picture.epr"), binary);
    messages().clear();
    save({qpath("picture.epr")}, {Answer::Yes});
    ASSERT_EQ(messages().shown.size(), 1u);
    EXPECT_TRUE(messages().shown[0].text.startsWith(QStringLiteral("Error Saving Flash File: ")));
    EXPECT_EQ(readBytes(path("picture.epr")), binary);

    EXPECT_TRUE(pointerRestoredForMessage);
    EXPECT_EQ(pointer().depth, 0);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"folder.epr", "picture.epr"}));
}

} // namespace
} // namespace palisade::ui
