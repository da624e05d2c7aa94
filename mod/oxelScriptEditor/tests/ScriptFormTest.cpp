// The script modifier's editor on its own (lines in and out, the caret position, typing,
// read-only mode, refused characters) and embedded in the modifier list editor.

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelScriptEditor/PascalHighlighter.h"
#include "mod/oxelScriptEditor/ScriptForm.h"
#include "mod/oxelVisual/ModifierListEditorForm.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class ScriptFormTest : public TUiTest {};

const char kRefused[] = "Недопустимый символ в тексте сценария.";

using TLines = std::vector<std::string>;

TLines Script(const ToxmodScript& m)
{
    TLines lines;
    m.GetScript(lines);
    return lines;
}

// Finds the label by its object name, so renaming it in the form breaks these tests. The text
// comes back whole, with the three blanks that end it.
std::string Status(const ToxmodScriptForm& form)
{
    return form.findChild<QLabel*>("lblPosition")->text().toStdString();
}

std::string Text(const ToxmodScriptForm& form)
{
    return form.Editor().toPlainText().toStdString();
}

// A form showing lines, editable or not.
struct TOpenForm {
    explicit TOpenForm(const TLines& lines, bool editable = true)
    {
        // The lines go in first, because SetModifier is what makes the form show them.
        m.SetScript(lines);
        form.SetEditable(editable);
        form.SetModifier(m);
    }
    // Declared before the form and so destroyed after it: Commit writes into this modifier.
    ToxmodScript m;
    ToxmodScriptForm form;
};

}  // namespace

TEST_F(ScriptFormTest, IsTheScriptModifiersEditorByName)
{
    ToxmodScript m;
    EXPECT_EQ(m.GetFormClassName(), "oxmodScriptForm");
    EXPECT_NE(dynamic_cast<ToxmodScriptForm*>(
                  TModifierEditorForm::CreateInstanceOf(m.GetFormClassName()).get()),
              nullptr);
}

// A Qt text document has one block even when empty, so Commit has to turn that block into no lines
// and not into one empty line.
TEST_F(ScriptFormTest, AnEmptyScriptOpensEmptyAtOneOne)
{
    TOpenForm f({});
    EXPECT_EQ(Text(f.form), "");
    EXPECT_EQ(Status(f.form), "1:1   ");
    f.form.Commit();
    EXPECT_EQ(Script(f.m), TLines{});
}

TEST_F(ScriptFormTest, LinesComeBackAsTheyWereWithTrailingBlanksTrimmed)
{
    TOpenForm f({"begin", "  x := 'Привет, мир';  ", "", "\tend.\t ", ""});
    // Trailing blanks are still there in the editor; they go only when Commit stores the lines.
    // The last empty line shows as the final line break and comes back as a line of its own, and
    // the leading tab stays.
    EXPECT_EQ(Text(f.form), "begin\n  x := 'Привет, мир';  \n\n\tend.\t \n");
    EXPECT_EQ(Status(f.form), "1:1   ");
    f.form.Commit();
    EXPECT_EQ(Script(f.m), (TLines{"begin", "  x := 'Привет, мир';", "", "\tend.", ""}));

    // A new modifier's own script opens as it is.
    ToxmodScript fresh;
    ToxmodScriptForm form;
    form.SetModifier(fresh);
    EXPECT_EQ(Text(form), "begin\n\nend.");
}

TEST_F(ScriptFormTest, TheStatusShowsLineAndColumnInCharacters)
{
    TOpenForm f({"begin", "  s := 'Ё😀x';", "end."});
    // A copy of the editor's cursor; moving it changes nothing until setTextCursor hands it back.
    QTextCursor cursor = f.form.Editor().textCursor();
    const struct {
        int line;         // from 0
        int unitsInLine;  // UTF-16 units
        // The emoji takes two UTF-16 units but counts as one character. Unit 9 of the second line
        // lies just before it, with nine characters to the left, so column 10. Unit 12 lies after
        // the x, with twelve units but eleven characters to the left, so column 12.
        const char* status;
    } cases[] = {{0, 5, "1:6   "}, {1, 9, "2:10   "}, {1, 12, "2:12   "}, {2, 0, "3:1   "}};
    for (const auto& c : cases) {
        cursor.setPosition(f.form.Editor().document()->findBlockByNumber(c.line).position() +
                           c.unitsInLine);
        f.form.Editor().setTextCursor(cursor);
        EXPECT_EQ(Status(f.form), c.status) << c.line << ":" << c.unitsInLine;
    }
}

TEST_F(ScriptFormTest, TabTypesTwoSpacesAndEnterKeepsTheIndent)
{
    TOpenForm f({"begin"});
    TScriptEdit& edit = f.form.Editor();
    edit.moveCursor(QTextCursor::End);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Tab);
    // The new line took no indent from "begin", so the two spaces of the tab put the caret in
    // column 3.
    EXPECT_EQ(Status(f.form), "2:3   ");
    QTest::keyClicks(&edit, "x;");
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "y;");
    EXPECT_EQ(Text(f.form), "begin\n  x;\n  y;");
    EXPECT_EQ(Status(f.form), "3:5   ");
    // How many undo steps the keystrokes make is left open, so the loop runs until none is left,
    // with 20 as a stop against running on. Ending at "begin" and not at an empty text shows that
    // loading the script is no undo step.
    for (int i = 0; i < 20 && edit.document()->isUndoAvailable(); ++i)
        edit.undo();
    EXPECT_EQ(Text(f.form), "begin");
    f.form.Commit();
    EXPECT_EQ(Script(f.m), TLines{"begin"});
}

TEST_F(ScriptFormTest, ReadOnlyTextIsSelectedAndScrolledButNotChanged)
{
    TOpenForm f({"begin", "  x := 1;", "end."}, false);
    TScriptEdit& edit = f.form.Editor();
    EXPECT_TRUE(edit.isReadOnly());
    QTest::keyClick(&edit, Qt::Key_Down);
    QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit.textCursor().selectedText().toStdString(), "  x := 1;");
    EXPECT_EQ(Status(f.form), "2:10   ");
    // The second line is still selected here, so a key that got through would replace it. Tab and
    // Enter are tried as well because the editor handles them itself and must respect read-only
    // mode there too.
    QTest::keyClicks(&edit, "zz");
    QTest::keyClick(&edit, Qt::Key_Tab);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(Text(f.form), "begin\n  x := 1;\nend.");
}

TEST_F(ScriptFormTest, ACharacterOfCodeZeroIsRefusedBothWays)
{
    // Shown: the form refuses the script as the list editor sets it.
    const TLines unshowable[] = {{"begin", std::string("x\0y", 3), "end."}, {"s := '\xC0\xC1';"}};
    for (const TLines& lines : unshowable) {
        ToxmodScript m;
        m.SetScript(lines);
        ToxmodScriptForm form;
        EXPECT_EQ(MessageOf([&] { form.SetModifier(m); }), kRefused);
        // The refusal must leave the modifier's own lines as they were, byte for byte.
        EXPECT_EQ(Script(m), lines);
    }

    // Stored: the modifier keeps its script.
    TOpenForm f({"begin", "end."});
    // This time the form opens a good script and the character arrives by editing, so Commit is
    // what has to refuse it.
    f.form.Editor().moveCursor(QTextCursor::End);
    f.form.Editor().insertPlainText(QString(QChar(u'\0')));
    EXPECT_EQ(MessageOf([&] { f.form.Commit(); }), kRefused);
    EXPECT_EQ(Script(f.m), (TLines{"begin", "end."}));
}

TEST_F(ScriptFormTest, TheListEditorEmbedsItAndKeepsARefusedScriptSelected)
{
    ToxModifierList list;
    list.Add(std::make_unique<ToxmodShuffle>());
    list.Add(std::make_unique<ToxmodScript>());
    // Queued before OpenModal, which returns only once the dialog has closed; the script works the
    // dialog from inside that call.
    TModalDialog::QueueScript([](QDialog& d) {
        auto& form = static_cast<TModifierListEditorForm&>(d);
        QListWidget& modifiers = *d.findChild<QListWidget*>("lbxModifiers");
        modifiers.setCurrentRow(1);
        auto* editor = dynamic_cast<ToxmodScriptForm*>(form.Editor());
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->Editor().isReadOnly());
        editor->Editor().setPlainText(QString::fromUtf8("begin\n  v := 1;\nend.") + QChar(u'\0'));
        // The answer has to be ready before the row changes, since the change commits the script
        // and the refusal shows its message box at once.
        TMessageBox::SetNextAnswer(mbOk);
        modifiers.setCurrentRow(0);
        EXPECT_EQ(modifiers.currentRow(), 1);  // refused: still on the script
        ASSERT_EQ(TMessageBox::Shown().size(), 1u);
        EXPECT_EQ(TMessageBox::Shown().back().Text, kRefused);
        // The same text without the zero character, so that the OK button can store it and close
        // the dialog.
        editor->Editor().setPlainText(QString::fromUtf8("begin\n  v := 1;\nend."));
        d.findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_TRUE(TModifierListEditorForm::OpenModal(list, true, "", QIcon(), nullptr));
    EXPECT_EQ(Script(static_cast<ToxmodScript&>(list.GetModifiers(1))),
              (TLines{"begin", "  v := 1;", "end."}));
}

TEST_F(ScriptFormTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        ToxModifierList list;
        auto script = std::make_unique<ToxmodScript>();
        // The sample mixes comments, reserved words, numbers, a hex number, strings and a
        // character constant to show their colours together. Random(10) gives 0 to 9 and $0F is
        // 15, hence the 15 to 24 in its comment.
        script->SetScript({"{ Случайное слагаемое }", "var a: Integer;", "begin",
                           "  a := Random(10) + $0F; // от 15 до 24",
                           "  SetVar('A', IntToStr(a) + #32 + 'шт.');", "end."});
        list.Add(std::move(script));
        TModifierListEditorForm form;
        form.Setup(list, true, nullptr);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto* editor = dynamic_cast<ToxmodScriptForm*>(form.Editor());
        ASSERT_NE(editor, nullptr);
        QTextCursor cursor = editor->Editor().textCursor();
        // Block 3 is the assignment; two characters on, past the indent, the cursor stands at the
        // a, and the move to the word's end selects it. The window is thus checked with a
        // selection and a caret away from 1:1.
        cursor.setPosition(editor->Editor().document()->findBlockByNumber(3).position() + 2);
        cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        editor->Editor().setTextCursor(cursor);
        // Lets the pending layout and paint events run before the window is measured.
        QApplication::processEvents();
        ExpectWindowFits(form, "script-editor-" + font);
        form.done(QDialog::Rejected);
    });
}
