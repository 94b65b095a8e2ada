// The File menu's "Open &EPROM File" and "Save E&PROM File" driven through the real window: the
// DATA page's grid, the dialogs, questions and messages through the fake services, and real files
// in a fresh folder.

#include "files/file_io.h"
#include "files/image_formats.h"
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
const QString kDataFilter = QStringLiteral("Data Files (*.epr)");
const QString kListingFilter = QStringLiteral("Listings (*.hex *.txt)");
const QString kIntelHexFilter = QStringLiteral("Intel HEX Files (*.ihx *.ihex *.hex)");
const QString kBinaryFilter = QStringLiteral("Binary Files (*.bin)");
const QString kAllFilter = QStringLiteral("All Files (*.*)");
const QString kFilter =
    QStringList{kDataFilter, kListingFilter, kIntelHexFilter, kBinaryFilter, kAllFilter}.join(";;");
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
                  QStringList({kDataFilter, kListingFilter, kIntelHexFilter, kBinaryFilter, kAllFilter}));
        EXPECT_EQ(dialog->selectedNameFilter(), kDataFilter);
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

// ---- the other image formats ----

// An image with the pattern's bytes where `given`, as the core writes it in each format.
FileImage patternImage(const EpromMask& given) {
    FileImage image;
    const QStringList texts = patternTexts(23);
    for (int a = 0; a < 192; ++a) {
        image.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(texts[a].toInt(nullptr, 16));
    }
    image.given = given;
    return image;
}

QStringList textsOf(const FileImage& image) {
    QStringList texts = patternTexts(23);
    for (int a = 0; a < 192; ++a) {
        if (!image.given.test(static_cast<std::size_t>(a))) {
            texts[a].clear();
        }
    }
    return texts;
}

struct FormatOpenCase {
    const char* name;
    const char* file;
    ImageFormat format;
    bool sparse; // addresses 0x80 to 0xBF and 0x13 left out
};

void PrintTo(const FormatOpenCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromFileFormatOpening : public testing::WithParamInterface<FormatOpenCase>,
                               public EpromFileCommands {};

TEST_P(EpromFileFormatOpening, FillsTheGridAsADataFileWithTheSameBytes) {
    const auto& c = GetParam();
    EpromMask given;
    given.set();
    if (c.sparse) {
        for (int a = 0x80; a < 192; ++a) {
            given.reset(static_cast<std::size_t>(a));
        }
        given.reset(0x13);
    }
    const FileImage image = patternImage(given);
    const ImageText text = imageFileText(image, c.format);
    ASSERT_TRUE(text.ok()) << text.error;
    writeBytes(path(c.file), text.bytes);
    writeBytes(path("same.epr"), scratchText(textsOf(image)));

    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    open(qpath("same.epr"));
    const QStringList fromDataFile = page().cellTexts();
    ASSERT_EQ(fromDataFile, textsOf(image));

    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    typeIntoEditor(0x20, QStringLiteral("4"));
    open(qpath(c.file));
    EXPECT_TRUE(messages().shown.empty()) << messages().texts().join(" | ").toStdString();
    EXPECT_EQ(page().cellTexts(), fromDataFile);
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_DOUBLE_EQ(waits()[0], static_cast<double>(0.07f));
    EXPECT_TRUE(editor().isHidden());
    EXPECT_TRUE(writeButton().isEnabled());
    EXPECT_EQ(pointer().depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EpromFileFormatOpening,
    testing::Values(FormatOpenCase{"listing_hex", "in.hex", ImageFormat::Listing, false},
                    FormatOpenCase{"listing_txt", "in.txt", ImageFormat::Listing, false},
                    FormatOpenCase{"intel_hex_ihx", "in.ihx", ImageFormat::IntelHex, false},
                    FormatOpenCase{"intel_hex_in_hex", "in.hex", ImageFormat::IntelHex, false},
                    FormatOpenCase{"intel_hex_with_gaps", "in.ihex", ImageFormat::IntelHex, true},
                    FormatOpenCase{"binary", "in.BIN", ImageFormat::Binary, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EpromFileCommands, ANameWithoutAFormatOpensInThePickedOne) {
    const FileImage image = patternImage(EpromMask().set());
    writeBytes(path("image.dat"), imageFileText(image, ImageFormat::Listing).bytes);

    dialogs().selectedFilters.push_back(kListingFilter);
    open(qpath("image.dat"));
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(page().cellTexts(), textsOf(image));

    // The data file is the default pick; the content must then be one.
    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    open(qpath("image.dat"));
    ASSERT_EQ(messages().shown.size(), 1u);
    expectMessage(
        messages().shown[0],
        QStringLiteral("Error Opening Eprom Data File: it holds a listing, not a data file as asked"),
        kFileErrorTitle, MessageIcon::Warning);
    EXPECT_EQ(page().cellTexts(), uniformTexts(QStringLiteral("11")));
}

struct RefusedOpenCase {
    const char* name;
    const char* file;
    std::string content;
    const char* reason;
};

void PrintTo(const RefusedOpenCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromFileRefusedOpening : public testing::WithParamInterface<RefusedOpenCase>,
                                public EpromFileCommands {};

TEST_P(EpromFileRefusedOpening, SaysWhyAndLeavesTheGridAsItWas) {
    const auto& c = GetParam();
    writeBytes(path(c.file), c.content);
    page().setCellTexts(patternTexts(29));
    open(qpath(c.file));
    ASSERT_EQ(messages().shown.size(), 1u);
    expectMessage(messages().shown[0],
                  QStringLiteral("Error Opening Eprom Data File: ") + QString::fromLatin1(c.reason),
                  kFileErrorTitle, MessageIcon::Warning);
    EXPECT_EQ(page().cellTexts(), patternTexts(29));
    EXPECT_TRUE(waits().empty());
}

std::string notes192() {
    std::string text = "Release notes: the window starts faster.\n";
    text.resize(191, '-');
    return text + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, EpromFileRefusedOpening,
    testing::Values(
        RefusedOpenCase{"text_named_bin", "notes.bin", notes192(),
                        "its extension .bin says raw binary, but it holds text in none of the formats"},
        RefusedOpenCase{"listing_named_epr", "image.epr",
                        "00: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n",
                        "its extension .epr says a data file, but it holds a listing"},
        RefusedOpenCase{"empty_epr", "image.epr", "", "its extension .epr says a data file, but it is empty"},
        RefusedOpenCase{"intel_hex_checksum", "image.ihx", ":0100000001FF\n:00000001FF\n",
                        "line 1 has the checksum FF, but its bytes need FE"},
        RefusedOpenCase{"intel_hex_past_0xBF", "image.ihx", ":0100C000003F\n:00000001FF\n",
                        "line 1 gives a byte for address 0xC0, past the EPROM's 0x00 to 0xBF"},
        RefusedOpenCase{"listing_row_twice", "image.txt",
                        "# lot 7\n00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                        "00: 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                        "row 00: is given twice, on lines 2 and 3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatSaveCase {
    const char* name;
    QString picked;
    const char* typed;
    const char* written; // the file's name in the folder
    ImageFormat format;
};

void PrintTo(const FormatSaveCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromFileFormatSaving : public testing::WithParamInterface<FormatSaveCase>, public EpromFileCommands {};

TEST_P(EpromFileFormatSaving, WritesTheFormatOfTheNameOrThePickAndOpensBack) {
    const auto& c = GetParam();
    const FileImage image = patternImage(EpromMask().set());
    page().setCellTexts(textsOf(image));
    dialogs().selectedFilters.push_back(c.picked);
    save({qpath(c.typed)});
    EXPECT_TRUE(messages().shown.empty()) << messages().texts().join(" | ").toStdString();
    EXPECT_EQ(folderNames(), std::vector<std::string>{c.written});
    EXPECT_EQ(readBytes(path(c.written)), imageFileText(image, c.format).bytes);

    page().setCellTexts(uniformTexts(QStringLiteral("11")));
    dialogs().selectedFilters.push_back(c.picked);
    open(qpath(c.written));
    EXPECT_TRUE(messages().shown.empty()) << messages().texts().join(" | ").toStdString();
    EXPECT_EQ(page().cellTexts(), textsOf(image));
}

INSTANTIATE_TEST_SUITE_P(
    Files, EpromFileFormatSaving,
    testing::Values(
        FormatSaveCase{"listing_gets_hex", kListingFilter, "out", "out.hex", ImageFormat::Listing},
        FormatSaveCase{"intel_hex_gets_ihx", kIntelHexFilter, "out", "out.ihx", ImageFormat::IntelHex},
        FormatSaveCase{"intel_hex_into_hex", kIntelHexFilter, "out.hex", "out.hex", ImageFormat::IntelHex},
        FormatSaveCase{"hex_name_with_data_pick", kDataFilter, "out.hex", "out.hex", ImageFormat::Listing},
        FormatSaveCase{"binary_gets_bin", kBinaryFilter, "out", "out.bin", ImageFormat::Binary},
        FormatSaveCase{"bin_name_with_all_files", kAllFilter, "out.bin", "out.bin", ImageFormat::Binary},
        FormatSaveCase{"epr_name_wins_over_pick", kBinaryFilter, "out.epr", "out.epr", ImageFormat::DataFile},
        FormatSaveCase{"all_files_gets_epr", kAllFilter, "out", "out.epr", ImageFormat::DataFile},
        FormatSaveCase{"other_extension_takes_pick", kIntelHexFilter, "out.dat", "out.dat",
                       ImageFormat::IntelHex}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EpromFileCommands, EmptyUpperCellsAreGapsInIntelHexAndRefusedByFormatsThatHoldEveryByte) {
    EpromMask lower;
    for (int a = 0; a < 0x80; ++a) {
        lower.set(static_cast<std::size_t>(a));
    }
    const FileImage image = patternImage(lower);
    page().setCellTexts(textsOf(image));

    dialogs().selectedFilters.push_back(kIntelHexFilter);
    save({qpath("upper.ihx")});
    EXPECT_TRUE(messages().shown.empty());
    EXPECT_EQ(readBytes(path("upper.ihx")), imageFileText(image, ImageFormat::IntelHex).bytes);

    for (const auto& [picked, name] :
         {std::pair{kListingFilter, "upper.hex"}, std::pair{kBinaryFilter, "upper.bin"}}) {
        messages().clear();
        dialogs().selectedFilters.push_back(picked);
        save({qpath(name)});
        ASSERT_EQ(messages().shown.size(), 1u) << name;
        const QString format =
            picked == kListingFilter ? QStringLiteral("a listing") : QStringLiteral("raw binary");
        expectMessage(
            messages().shown[0],
            QStringLiteral("Error Saving Flash File: ") + format +
                QStringLiteral(" holds all 192 bytes, and the image has none for addresses 0x80 to 0xBF"),
            kFileErrorTitle, MessageIcon::Warning);
    }

    // A cell that is no byte cannot be written as one.
    auto texts = textsOf(image);
    texts[0x01] = QStringLiteral("zz");
    page().setCellTexts(texts);
    messages().clear();
    dialogs().selectedFilters.push_back(kIntelHexFilter);
    save({qpath("bad.ihx")});
    ASSERT_EQ(messages().shown.size(), 1u);
    EXPECT_EQ(messages().shown[0].text,
              QStringLiteral(
                  "Error Saving Flash File: the cell of address 0x01 holds \"zz\", which is not a hex byte"));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"upper.ihx"});
}

} // namespace
} // namespace palisade::ui
