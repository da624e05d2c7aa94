// The keyboard left inside an answer while the test editor replaces the question's editor:
// adding a question, choosing another, deleting it and closing the window, for every kind's
// editor. The focus moves as the answer's widget goes with its editor; nothing may reach the
// editor or the window then.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <map>
#include <string>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestEditorRules.h"
#include "mod/oxelBaseEditors/tests/EditorWindowTestSupport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// Per editor (its object name) the command that gives a new question its first answer, row or
// category.
const std::map<std::string, const char*>& FirstAnswerCommands()
{
    static const std::map<std::string, const char*> commands = {
        {"TestQuestionEditorForm", "actAddAnswer"},
        {"SimpleQuestionEditorForm", "actAddAnswer"},
        {"SequenceQuestionEditorForm", "actAddItem"},
        {"BindQuestionEditorForm", "actAddPair"},
        {"ArrangeQuestionEditorForm", "actAddCategory"},
    };
    return commands;
}

class EditorFocusTest : public TEditorWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // A window on an empty test, active, adding questions of the kind under test.
    ToxTestEditorForm& OpenEmptyTest()
    {
        auto test = std::make_unique<ToxTest>();
        test->Name = "Пробный";
        auto* form = new ToxTestEditorForm;
        form->SetObj(std::move(test));
        form->Setup();
        form->resize(1000, 700);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        form->ChooseQuestionKind(GetParam());
        return *form;
    }
    static void Settle()
    {
        QApplication::processEvents();
        for (QWidget* window : QApplication::topLevelWidgets())
            for (TEditorRowList* rows : window->findChildren<TEditorRowList*>())
                rows->LayOut();
    }
    // Gives the editor's question its first answer (row, item, category) when it has none.
    static void EnsureAnswer(TQuestionEditorForm& editor)
    {
        const auto command = FirstAnswerCommands().find(editor.objectName().toStdString());
        ASSERT_NE(command, FirstAnswerCommands().end()) << editor.objectName().toStdString();
        if (LastAnswerField(editor))
            return;
        auto* add = editor.findChild<QAction*>(command->second);
        ASSERT_NE(add, nullptr) << command->second;
        add->trigger();
        Settle();
    }
    // Puts the keyboard into the last answer of the shown editor, giving the question one
    // first when it has none.
    static void KeyboardIntoAnswer(ToxTestEditorForm& form)
    {
        TQuestionEditorForm* editor = form.EditorHost().Form();
        ASSERT_NE(editor, nullptr);
        ASSERT_NO_FATAL_FAILURE(EnsureAnswer(*editor));
        QWidget* field = LastAnswerField(*editor);
        ASSERT_NE(field, nullptr) << "no answer to type in";
        field->setFocus();
        Settle();
        ASSERT_EQ(QApplication::focusWidget(), field);
    }
    // The last widget taking the keyboard in the editor's rows, null without rows.
    static QWidget* LastAnswerField(TQuestionEditorForm& editor)
    {
        QWidget* last = nullptr;
        for (TEditorRowList* rows : editor.findChildren<TEditorRowList*>()) {
            if (rows->RowCount() == 0)
                continue;
            for (QWidget* w : rows->Row(rows->RowCount() - 1).findChildren<QWidget*>())
                if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&editor))
                    last = w;
        }
        return last;
    }
};

TEST_P(EditorFocusTest, AnswerKeepsTheKeyboardWhileTheEditorGoes)
{
    ToxTestEditorForm& form = OpenEmptyTest();
    form.AddQuestion();
    Settle();
    ASSERT_NO_FATAL_FAILURE(KeyboardIntoAnswer(form));
    const std::string editorName = form.EditorHost().Form()->objectName().toStdString();
    SCOPED_TRACE(editorName);

    // A question added by its key while the keyboard is in an answer.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    Settle();
    ASSERT_EQ(form.QuestionList().topLevelItemCount(), 2);
    ASSERT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(&form.EditorHost().Form()->Question(), form.RowQuestion(1));

    // Another question chosen.
    ASSERT_NO_FATAL_FAILURE(KeyboardIntoAnswer(form));
    form.SelectRows({0});
    form.FlushSelectionChange();
    Settle();
    ASSERT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(&form.EditorHost().Form()->Question(), form.RowQuestion(0));

    // The question deleted.
    ASSERT_NO_FATAL_FAILURE(KeyboardIntoAnswer(form));
    form.DeleteSelectedQuestions();
    form.FlushSelectionChange();
    Settle();
    ASSERT_EQ(form.QuestionList().topLevelItemCount(), 1);
    if (!form.EditorHost().Form()) {
        form.SelectRows({0});
        form.FlushSelectionChange();
        Settle();
    }

    // The window closed.
    ASSERT_NO_FATAL_FAILURE(KeyboardIntoAnswer(form));
    TMessageBox::SetNextAnswer(mbNo);  // the changes are not kept
    const QPointer<ToxTestEditorForm> window(&form);
    form.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(TMessageBox::Shown().size(), 1u);
}

// Each kind's editor on its own, as the host embeds it, closed with the keyboard in each of its
// fields in turn: the question's text, an answer, a command's field.
TEST_P(EditorFocusTest, EditorClosesWithTheKeyboardInEachField)
{
    const TQuestionKind kind = LoadQuestionKinds().at(static_cast<size_t>(GetParam()));
    std::unique_ptr<TQuestion> question = TQuestion::CreateInstanceOf(kind.Name);
    question->Initialize();
    ExpectClosesWithFocusInside(
        [&] {
            std::unique_ptr<TQuestionEditorForm> editor =
                TQuestionEditorForm::CreateForQuestion(*question);
            editor->resize(700, 800);
            editor->show();
            editor->Shown();
            Settle();
            EnsureAnswer(*editor);
            return std::unique_ptr<QWidget>(std::move(editor));
        },
        kind.Name);
}

// The model's five kinds, in the order of the add menu.
INSTANTIATE_TEST_SUITE_P(Kinds, EditorFocusTest, ::testing::Range(0, 5));

}  // namespace
