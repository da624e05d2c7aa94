// The editor frame driven through its buttons, menus and the clipboard, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>
#include <vector>

#include "mod/paper/tests/PaperTestUtil.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "mod/paperUi/tests/PaperUiTestSupport.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// Drives a shown editor frame the way a user would and checks the paper, the saved files and the
// state of the controls. The fixture binds one paper to one frame, and the tests find buttons and
// menu items by object name. Answers for file dialogs, message boxes and modal dialogs are queued
// before the click that opens them, because the click returns only when the command is finished.
// The clipboard belongs to the application and not to the frame, so a test that depends on it sets
// or clears it first.
class PaperEditorFrameTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        frame.resize(500, 220);
        frame.SetModel(paper);
        frame.show();
        // Lets the pending show and layout events arrive, so tests start with a frame that is
        // already laid out.
        QApplication::processEvents();
    }
    // An unknown name gives a null pointer, and the tests use the result unchecked, so renaming a
    // control in the frame means renaming it here too.
    QToolButton* Button(const char* name) { return frame.findChild<QToolButton*>(name); }
    QAction* Item(const char* name) { return frame.findChild<QAction*>(name); }

    // Declared before the frame so that it is destroyed after it: the frame works on this very
    // object.
    TPaper paper;
    TPaperEditorFrame frame;
};

}  // namespace

// A selection and clipboard text are both present, so read-only mode is the one reason left for
// Cut, Paste and Delete to be disabled.
TEST_F(PaperEditorFrameTest, ReadOnlyKeepsCopyAndSelectAll)
{
    BuildPaper(paper, "ab");
    frame.Viewer()->SetReadOnly(true);
    frame.Viewer()->SetSelection(0, 1);
    QApplication::clipboard()->setText("t");
    frame.UpdateControls();
    EXPECT_TRUE(Button("tbCopy")->isEnabled());
    EXPECT_TRUE(Item("miSelectAll")->isEnabled());
    for (const char* name : {"tbCut", "tbPaste", "tbDelete", "tbOpen"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    for (const char* name : {"miPasteFragment", "miPasteText", "miPasteMetafile", "miPasteBitmap"})
        EXPECT_FALSE(Item(name)->isEnabled()) << name;
}

TEST_F(PaperEditorFrameTest, FragmentAndTextOnClipboardPreferFragment)
{
    TPaper source;
    BuildPaper(source, "x");
    // The clipboard takes ownership of the MIME data, hence the release.
    QApplication::clipboard()->setMimeData(PaperToMimeData(source).release());
    frame.UpdateControls();
    EXPECT_TRUE(Item("miPasteFragment")->isEnabled());
    EXPECT_TRUE(Item("miPasteText")->isEnabled());
    // Bold marks the kind a plain paste would use; both kinds stay available in the menu.
    EXPECT_TRUE(Item("miPasteFragment")->font().bold());
    EXPECT_FALSE(Item("miPasteText")->font().bold());
    EXPECT_FALSE(Item("miPasteMetafile")->isEnabled());
}

TEST_F(PaperEditorFrameTest, PictureSaveAndPropertiesNeedALonePicture)
{
    const std::string png = PngBytes(30, 20);
    BuildPaper(paper, "a");
    paper.AddObject(MakePicture(png));
    // Covers the letter and the picture together, which is not a lone picture, so saving and
    // properties stay off.
    frame.Viewer()->SetSelection(0, 2);
    frame.UpdateControls();
    EXPECT_FALSE(Button("tbSave")->isEnabled());
    EXPECT_FALSE(Button("tbProperties")->isEnabled());
    frame.Viewer()->SetSelection(1, 1);
    frame.UpdateControls();
    // Clicking a disabled button does nothing, so going on would only produce misleading failures
    // below.
    ASSERT_TRUE(Button("tbSave")->isEnabled());

    TTempDir dir;
    // The answer has no extension; the file is expected as out.png, so the frame must add it from
    // the picture's type.
    TFileDialog::SetNextAnswer(dir.Path() + "/out");
    Button("tbSave")->click();
    ASSERT_TRUE(TFileDialog::LastRequest());
    EXPECT_EQ(TFileDialog::LastRequest()->Filter, "Файлы PNG (*.png);;Все файлы (*)");
    QFile saved(QString::fromStdString(dir.Path() + "/out.png"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), png);

    std::string format, width, size;
    // Runs while the dialog is open. The fields are copied out because they are gone once it
    // closes, and the rejection lets the click below return.
    TModalDialog::QueueScript([&](QDialog& d) {
        format = d.findChild<QLineEdit*>("edtFormat")->text().toStdString();
        width = d.findChild<QLineEdit*>("edtWidth")->text().toStdString();
        size = d.findChild<QLineEdit*>("edtSize")->text().toStdString();
        d.reject();
    });
    Button("tbProperties")->click();
    EXPECT_EQ(format, "PNG");
    EXPECT_EQ(width, "30");
    const auto& gpo = static_cast<const TGPO&>(paper.GetObjects(1));
    // The size shown is the sum of the picture data and the compressed source data.
    EXPECT_EQ(size, std::to_string(gpo.GetDataSize() + gpo.GetCompressedSourceSize()));
}

TEST_F(PaperEditorFrameTest, InsertPictureFromFileAtTheCaret)
{
    TTempDir dir;
    const std::string png = PngBytes(48, 32);
    std::ofstream(dir.Path() + "/p.png", std::ios::binary) << png;
    BuildPaper(paper, "Текст вопроса с рисунком: ");
    frame.Viewer()->setFocus();
    QApplication::processEvents();
    // The text has 26 positions, so the caret goes to 26 and the picture becomes object 1, right
    // after the single run of text.
    frame.Viewer()->Editor().SetCaretPosition(paper.GetLength());
    TFileDialog::SetNextAnswer(dir.Path() + "/p.png");
    Button("tbOpen")->click();
    ASSERT_EQ(DescribePaper(paper), "[Текст вопроса с рисунком: ]#");
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(1))), png);
}

TEST_F(PaperEditorFrameTest, SeveralPictureFilesGoInTogetherOrNotAtAll)
{
    TTempDir dir;
    const std::string first = PngBytes(10, 10);
    const std::string second = PngBytes(12, 8);
    std::ofstream(dir.Path() + "/a.png", std::ios::binary) << first;
    std::ofstream(dir.Path() + "/b.PNG", std::ios::binary) << second;
    std::ofstream(dir.Path() + "/c.gif", std::ios::binary) << "GIF89a";
    BuildPaper(paper, "ab");
    frame.Viewer()->Editor().SetCaretPosition(1);
    // Several chosen files come as one answer with a line break between the names. Here b comes
    // before a, and the pictures must follow that order, not the alphabet.
    TFileDialog::SetNextAnswer(dir.Path() + "/b.PNG\n" + dir.Path() + "/a.png");
    Button("tbOpen")->click();
    ASSERT_EQ(DescribePaper(paper), "[a]##[b]");
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(1))), second);
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(2))), first);
    // The caret ends behind both pictures: it was at 1, and each picture takes one position.
    EXPECT_EQ(frame.Viewer()->Editor().Caret(), 3);

    // The first file is good and the second is not. The paper must stay as it was, so no picture
    // may go in until all the files have loaded.
    TFileDialog::SetNextAnswer(dir.Path() + "/a.png\n" + dir.Path() + "/c.gif");
    Button("tbOpen")->click();
    EXPECT_EQ(DescribePaper(paper), "[a]##[b]");
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_NE(TMessageBox::Shown()[0].Text.find("Ошибка при загрузке файла"), std::string::npos);
}

TEST_F(PaperEditorFrameTest, ToolButtonsShowTheirCommandsAndStayOutOfTheTabOrder)
{
    const struct {
        // Shares its name with the fixture's method; in the loop below, Button(...) is still the
        // method and b.Button the object name.
        const char* Button;
        TCommandIcon Icon;
        const char* Name;
    } buttons[] = {
        {"tbCut", TCommandIcon::Cut, "edit-cut"},
        {"tbCopy", TCommandIcon::Copy, "edit-copy"},
        {"tbPaste", TCommandIcon::Paste, "edit-paste"},
        {"tbDelete", TCommandIcon::Delete, "edit-delete"},
        {"tbOpen", TCommandIcon::InsertPicture, "insert-image"},
        {"tbSave", TCommandIcon::Save, "document-save"},
        {"tbProperties", TCommandIcon::Properties, "document-properties"},
    };
    std::vector<QImage> drawn;
    for (const auto& b : buttons) {
        EXPECT_EQ(Button(b.Button)->icon().name().toStdString(), b.Name) << b.Button;
        // A button that took the focus would pull it away from the text on each click.
        EXPECT_EQ(Button(b.Button)->focusPolicy(), Qt::NoFocus) << b.Button;
        // Where the theme has no such icon, the drawn one shows the command at any size.
        const QImage image = DrawnCommandIcon(b.Icon).pixmap(QSize(32, 32)).toImage();
        EXPECT_NE(image, QImage(image.size(), image.format())) << b.Button << " is empty";
        for (const QImage& other : drawn)
            EXPECT_NE(image, other) << b.Button << " looks like another command";
        // Each icon is compared with all those before it, so by the end every pair among the
        // buttons has been compared once.
        drawn.push_back(image);
        // A logical size of 16 at a pixel ratio of 2 must give 32 real pixels, not a 16 pixel
        // image stretched.
        EXPECT_EQ(DrawnCommandIcon(b.Icon).pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    }
    EXPECT_EQ(Item("miCut")->icon().name().toStdString(), "edit-cut");

    // Tab leaves the text for the next field, past the tool bar.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    TPaper other;
    auto* editor = new TPaperEditorFrame(&window);
    editor->SetModel(other);
    auto* next = new QLineEdit(&window);
    layout->addWidget(editor);
    layout->addWidget(next);
    window.show();
    editor->Viewer()->setFocus();
    QApplication::processEvents();
    // With the tool bar hidden, the Tab check below would pass without proving anything.
    ASSERT_FALSE(editor->findChild<QWidget*>("pnlControl")->isHidden());
    QTest::keyClick(editor->Viewer(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
}

TEST_F(PaperEditorFrameTest, EnabledStatesFollowSelectionClipboardAndReadOnlyAtOnce)
{
    BuildPaper(paper, "ab");
    // Starts from an empty clipboard, so the paste button is off until this test puts text there.
    QApplication::clipboard()->clear();
    TPaperViewer& viewer = *frame.Viewer();
    viewer.setFocus();
    // No event loop runs in between: each change updates the buttons itself.
    viewer.SetSelection(0, 1);
    EXPECT_TRUE(Button("tbCut")->isEnabled());
    EXPECT_TRUE(Item("miCopy")->isEnabled());
    // Moves to the end of the text with nothing selected, which leaves nothing to cut or copy.
    viewer.SetSelection(2, 0);
    EXPECT_FALSE(Button("tbCut")->isEnabled());
    EXPECT_FALSE(Item("miCopy")->isEnabled());
    // Extends the selection from 2 back over "b" through the key handler, so the buttons must
    // follow keyboard changes as well as direct calls.
    QTest::keyClick(&viewer, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(Button("tbDelete")->isEnabled());

    EXPECT_FALSE(Button("tbPaste")->isEnabled());
    QApplication::clipboard()->setText("текст");
    EXPECT_TRUE(Button("tbPaste")->isEnabled());
    EXPECT_TRUE(Item("miPasteText")->isEnabled());
    QApplication::clipboard()->clear();
    EXPECT_FALSE(Button("tbPaste")->isEnabled());

    // "b" is still selected, so only the mode can turn Delete off.
    viewer.SetReadOnly(true);
    EXPECT_FALSE(Button("tbDelete")->isEnabled());
    EXPECT_FALSE(Button("tbOpen")->isEnabled());
    viewer.SetReadOnly(false);
    paper.AddObject(MakePicture(PngBytes(8, 8)));  // the content changes: the picture alone
    // The text takes positions 0 and 1, so the picture is at 2.
    viewer.SetSelection(2, 1);
    EXPECT_TRUE(Button("tbSave")->isEnabled());
    // No selection call is made here: the change in the paper alone must turn Save off.
    paper.Clear();
    EXPECT_FALSE(Button("tbSave")->isEnabled());
}

TEST_F(PaperEditorFrameTest, SavingOverAnExistingPictureAsksFirst)
{
    const std::string png = PngBytes(30, 20);
    paper.AddObject(MakePicture(png));
    frame.Viewer()->SetSelection(0, 1);
    TTempDir dir;
    const std::string target = dir / "рисунок.png";
    std::ofstream(target, std::ios::binary) << "прежний";
    // Reads the file afresh on each call. A file that cannot be opened gives an empty string,
    // which matches neither expected content.
    auto contents = [&] {
        QFile file(QString::fromStdString(target));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };

    // "рисунок" typed over "рисунок.png": No keeps it, and the dialog comes again.
    TFileDialog::SetNextAnswer(dir / "рисунок");
    TMessageBox::SetNextAnswer(mbNo);
    // Cancels the second dialog, the one that follows No, and so ends the command without saving.
    TFileDialog::SetNextAnswer(std::nullopt);
    Button("tbSave")->click();
    EXPECT_EQ(contents(), "прежний");
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    // The question names the file with its extension although the answer had none, so the check
    // for an existing file must use the completed name.
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Файл \"рисунок.png\" уже существует.\nЗаменить его?");
    EXPECT_EQ(TFileDialog::LastRequest()->DefaultSuffix, "png");

    TFileDialog::SetNextAnswer(dir / "рисунок");
    TMessageBox::SetNextAnswer(mbYes);
    Button("tbSave")->click();
    // Exact equality also shows that nothing of the earlier content is left behind.
    EXPECT_EQ(contents(), png);
}

TEST_F(PaperEditorFrameTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        TPaper text;
        BuildPaper(text, "Текст вопроса с рисунком: ");
        text.AddObject(MakePicture(PngBytes(48, 32)));
        text.AppendText(" и продолжение, которое переносится на следующую строку.");
        TPaperEditorFrame editor;
        editor.resize(460, 200);
        editor.SetModel(text);
        editor.Viewer()->setAccessibleName("Текст вопроса");  // as its owner names it
        editor.show();
        editor.Viewer()->setFocus();
        // Selects the second word, which starts at 6 and has seven letters, so the check covers a
        // frame with a visible selection.
        editor.Viewer()->SetSelection(6, 7);
        QApplication::processEvents();
        ExpectWindowFits(editor, "paper-editor-frame-" + font);

        // The first text takes positions 0 to 25, so this selects the picture alone, as the
        // properties dialog needs.
        editor.Viewer()->SetSelection(26, 1);
        // Queued before the call below, which opens the dialog and returns only after it has
        // closed.
        TModalDialog::QueueScript(
            [&](QDialog& d) { ExpectWindowFits(d, "picture-properties-" + font); });
        editor.ShowPictureProperties();
    });
}
