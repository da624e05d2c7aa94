// The test editor window on a test handed to it: the tree and the list as the test holds them,
// adding, deleting, moving, weighing, disabling and labelling questions, sections, the kinds'
// editors and their errors, the command bar, and one notice per operation.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/PaperQuestionEditor.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/tests/EditorStubs.h"
#include "mod/oxelBaseEditors/tests/EditorWindowTestSupport.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using V = std::vector<std::string>;

// Counts the notices of the test.
struct TNoticeCounter : IOnNotify {
    // Counts notices, not changed questions, so an operation on several rows must still raise it
    // by one. The test holds a reference to a counter on the stack, which is why each user calls
    // RemoveObserver before leaving.
    int Count = 0;
    void OnNotify(TObject&) override { ++Count; }
};

// The fixture of the window tests. Open builds a test and gives it to a new form; a test then
// drives the form by its actions or methods and compares three views of the result: the rows
// shown, the test behind them and the editor in the host. Dialogs are modal, so their answers are
// queued before the call that opens them.
class TestEditorFormTest : public TEditorWindowTest {
protected:
    // A window on a test whose root holds questions of the given weights (multiple-choice
    // questions, labels "q<i>") and an empty section "Пустой".
    ToxTestEditorForm& Open(const std::vector<int>& weights)
    {
        auto test = std::make_unique<ToxTest>();
        test->Name = "Алгебра";
        for (size_t i = 0; i < weights.size(); ++i) {
            auto q = TQuestion::CreateInstanceOf("TestQuestion");
            q->SetPoints(weights[i]);
            q->SetLabels({"q" + std::to_string(i + 1)});
            test->GetSection().AddQuestion(std::move(q));
        }
        // It holds no questions, so it serves as the place where the list is empty and there is no
        // last row to copy from.
        auto empty = std::make_unique<ToxSection>();
        empty->SetName("Пустой");
        test->GetSection().AddSection(std::move(empty));
        // Created bare and returned by reference. The fixture keeps no pointer to it, so a test
        // must hold on to the reference it gets.
        auto* form = new ToxTestEditorForm;
        // The test goes in before Setup and show, which work on it. After the move it is reached
        // only through the form, as TestOf does.
        form->SetObj(std::move(test));
        form->Setup();
        form->show();
        return *form;
    }
    static ToxTest& TestOf(ToxTestEditorForm& form) { return form.Test(); }
    // Reads what the list shows rather than what the test holds. Column 0 is the row number, 1 the
    // question text and 2 the weight.
    static std::vector<std::string> Column(ToxTestEditorForm& form, int column)
    {
        V out;
        for (int r = 0; r < form.QuestionList().topLevelItemCount(); ++r)
            out.push_back(form.QuestionList().topLevelItem(r)->text(column).toStdString());
        return out;
    }
    // Labels of the rows, which tell the questions apart.
    static V RowLabels(ToxTestEditorForm& form)
    {
        V out;
        // Only the first label is taken, with "-" for a question that has none. That is enough
        // here, because Open gives each question one label.
        for (int r = 0; r < form.QuestionList().topLevelItemCount(); ++r)
            out.push_back(form.RowQuestion(r)->GetLabelList().empty()
                              ? "-"
                              : form.RowQuestion(r)->GetLabelList().front());
        return out;
    }
    static bool Enabled(ToxTestEditorForm& form, const char* action)
    {
        return form.ActionByName(action)->isEnabled();
    }
    // The input dialog answered with text; its caption, prompt, start text and OK state
    // noted in seenInput.
    void QueueInput(const std::string& text, bool expectOk = true)
    {
        // Text and expectOk are captured by value, since the script runs only when a dialog opens,
        // after this method has returned. Several queued answers serve the dialogs one after
        // another, in the order queued.
        TModalDialog::QueueScript([this, text, expectOk](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("edtValue");
            auto* ok = d.findChild<QPushButton*>("btnOk");
            // Noted before the edit is changed, so the third part is the value the dialog started
            // with.
            seenInput.push_back(d.windowTitle().toStdString() + "|" +
                                d.findChild<QLabel*>("lblMsg")->text().toStdString() + "|" +
                                edit->text().toStdString());
            edit->setText(QString::fromStdString(text));
            EXPECT_EQ(ok->isEnabled(), expectOk) << text;
            // A refused text leaves OK disabled, so the dialog is cancelled instead; it has to
            // close either way for the caller to go on.
            if (expectOk)
                ok->click();
            else
                d.findChild<QPushButton*>("btnCancel")->click();
        });
    }

    // One entry per dialog in the form caption|prompt|start text, as in "Задать вес|Вес
    // вопроса:|2".
    V seenInput;
};

TEST_F(TestEditorFormTest, TreeAndListShowTheTest)
{
    ToxTestEditorForm& form = Open({3, 1, 2});
    EXPECT_EQ(form.windowTitle().toStdString(), "Алгебра");
    QTreeWidgetItem* root = form.SectionTree().topLevelItem(0);
    ASSERT_EQ(form.SectionTree().topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0).toStdString(), "Тест");
    EXPECT_TRUE(root->font(0).bold());  // holds questions
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0).toStdString(), "Пустой");
    EXPECT_FALSE(root->child(0)->font(0).bold());
    EXPECT_EQ(form.SelectedSection(), &TestOf(form).GetSection());

    EXPECT_EQ(Column(form, 0), (V{"1", "2", "3"}));
    EXPECT_EQ(Column(form, 1), (V{"<безымянный>", "<безымянный>", "<безымянный>"}));
    EXPECT_EQ(Column(form, 2), (V{"3", "1", "2"}));
    // Nothing was selected before: the last row is.
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));
    EXPECT_EQ(form.StatusText(0), "Вопросов: 3");
    // The second status field shows the label of a single selected question and is empty when
    // several are selected.
    EXPECT_EQ(form.StatusText(1), "q3");

    // The editor opens once the selection settles, for that question only.
    form.FlushSelectionChange();
    TQuestionEditorForm* editor = form.EditorHost().Form();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(NiceClassName(editor->ClassType()), "TestQuestionEditorForm");
    EXPECT_EQ(&editor->Question(), form.RowQuestion(2));
    // With nothing changed a second flush must keep the same form. A rebuilt one would lose the
    // user's place in it.
    form.FlushSelectionChange();
    EXPECT_EQ(form.EditorHost().Form(), editor);

    // Several rows: no editor, and the status counts the selection.
    form.SelectRows({0, 1});
    form.FlushSelectionChange();
    EXPECT_EQ(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(form.StatusText(0), "Выбрано вопросов: 2 из 3");
    EXPECT_EQ(form.StatusText(1), "");

    // The kinds in their order in both menus, the first chosen.
    EXPECT_EQ(form.ActionByName("actAddQuestion")->text().toStdString(),
              "Добавить вопрос с выбором ответа");
    // The model's five and the two of these tests.
    EXPECT_EQ(form.AddQuestionMenu().actions().size(), 7);
    EXPECT_TRUE(form.AddQuestionMenu().actions().front()->isChecked());
}

TEST_F(TestEditorFormTest, AddingCopiesTheLastRowsWeightAndLabelsInOneNotice)
{
    ToxTestEditorForm& form = Open({4, 7});
    // Row 0 is selected on purpose: the new question still takes weight 7 and label q2 from the
    // last row, so the selection is not the source.
    form.SelectRows({0});
    TNoticeCounter counter;
    // Attached only around the one action, so the count covers the insertion, the weight and the
    // labels together and must come to 1.
    TestOf(form).AddObserver(counter);
    form.ActionByName("actAddQuestion")->trigger();
    TestOf(form).RemoveObserver(counter);
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(Column(form, 2), (V{"4", "7", "7"}));
    EXPECT_EQ(RowLabels(form), (V{"q1", "q2", "q2"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));
    EXPECT_EQ(form.RowQuestion(2)->GetTag(), 3);  // a new code
    // No flush was called: adding opens the new question's editor at once instead of waiting for
    // the selection to settle.
    ASSERT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(&form.EditorHost().Form()->Question(), form.RowQuestion(2));
    EXPECT_TRUE(form.Dirty());

    // An empty section: the kind's defaults.
    form.SelectSection(TestOf(form).GetSection().GetSections(0));
    EXPECT_EQ(form.QuestionList().topLevelItemCount(), 0);
    // The index is the place in the kinds' menu; 1 is the question with a typed answer, as the
    // caption confirms.
    form.ChooseQuestionKind(1);
    EXPECT_EQ(form.ActionByName("actAddQuestion")->text().toStdString(),
              "Добавить вопрос с вводом ответа");
    form.AddQuestion();
    EXPECT_EQ(Column(form, 2), (V{"1"}));
    EXPECT_EQ(RowLabels(form), (V{"-"}));
    ASSERT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(NiceClassName(form.EditorHost().Form()->ClassType()), "SimpleQuestionEditorForm");
    // The section's node was plain while it was empty and turns bold with its first question.
    EXPECT_TRUE(form.NodeOf(TestOf(form).GetSection().GetSections(0))->font(0).bold());
}

// "Добавить вопрос" leaves the keyboard in the new question's text, with its tool panel shown.
TEST_F(TestEditorFormTest, AddingAQuestionByItsKeyFocusesTheNewQuestionsText)
{
    ToxTestEditorForm& form = Open({1});
    form.activateWindow();
    // Keyboard focus is real only in an active window, so the test stops here if the window does
    // not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.QuestionList().setFocus();
    QTest::keyClick(&form.QuestionList(), Qt::Key_F2);
    // Waiting events are handled before the focus is read, so that a posted change of focus has
    // taken effect.
    QApplication::processEvents();
    auto* editor = dynamic_cast<TPaperQuestionEditorForm*>(form.EditorHost().Form());
    ASSERT_NE(editor, nullptr);
    // Row 1 is the new question, below the single one from Open.
    EXPECT_EQ(&editor->Question(), form.RowQuestion(1));
    EXPECT_EQ(QApplication::focusWidget(), editor->QuestionFrame().Viewer());
}

TEST_F(TestEditorFormTest, KindsWithoutAUsableEditor)
{
    ToxTestEditorForm& form = Open({1});
    // A kind that names an editor nobody registered: nothing is added.
    form.ChooseQuestionKind(5);
    // The error comes out as an exception, whose text MessageOf returns. The checks after it show
    // that no trace is left: no row, no question in the section and no mark of a change.
    EXPECT_EQ(MessageOf([&] { form.AddQuestion(); }),
              "Отсутствует редактор для объекта \"Вопрос без редактора\".");
    EXPECT_EQ(form.QuestionList().topLevelItemCount(), 1);
    EXPECT_EQ(TestOf(form).GetSection().GetQuestionCount(), 1);
    EXPECT_FALSE(form.Dirty());

    // A kind whose editor name is a class of another kind: the host shows the error.
    TestOf(form).GetSection().AddQuestion(TQuestion::CreateInstanceOf("StubWrongEditorQuestion"));
    form.SelectSection(TestOf(form).GetSection().GetSections(0));
    form.SelectSection(TestOf(form).GetSection());
    form.SelectRows({1});
    form.FlushSelectionChange();
    // Unlike the failed add above, this error does not leave the call. The host stays without a
    // form and keeps the message.
    EXPECT_EQ(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(form.EditorHost().Error(),
              "Can't convert class \"StubWrongQuestionEditorForm\" to \"QuestionEditorForm\".");
}

TEST_F(TestEditorFormTest, EditorChangesRefreshTheRowAndTheBaseKnowsNoMarker)
{
    ToxTestEditorForm& form = Open({1, 2});
    form.FlushSelectionChange();
    TQuestionEditorForm* editor = form.EditorHost().Form();
    ASSERT_NE(editor, nullptr);
    // Works the opened editor's own action, found by its object name. The question changes in
    // place, so the count is read from the row's question.
    editor->findChild<QAction*>("actAddAnswer")->trigger();
    // The cast is unchecked and relies on Open creating questions of this one kind only.
    EXPECT_EQ(static_cast<TTestQuestion*>(form.RowQuestion(1))->GetAnswerCount(), 1);
    EXPECT_TRUE(form.Dirty());
    // The row's text follows the question text as it is typed.
    auto& paperEditor = static_cast<TPaperQuestionEditorForm&>(*editor);
    paperEditor.FocusQuestionText();
    for (const char* letter : {"Ё", "ж"}) {
        // Key code 0 with a text: the viewer takes the letter from the text. The events go
        // straight to it, so the window need not be active.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(letter));
        QApplication::sendEvent(paperEditor.QuestionFrame().Viewer(), &press);
    }
    EXPECT_EQ(Column(form, 1)[1], "Ёж");
    // A marker of the base class names no place in a question, so the editor reports that it
    // cannot show it.
    TQuestionMarker marker;
    EXPECT_FALSE(editor->ShowMarker(marker));
}

TEST_F(TestEditorFormTest, DeletingSelectsTheSameRowOrNothing)
{
    ToxTestEditorForm& form = Open({1, 2, 3, 4, 5});
    form.SelectRows({2});
    // Opens the editor of q3, so the deletion below has to replace a form that is already shown.
    form.FlushSelectionChange();
    TNoticeCounter counter;
    TestOf(form).AddObserver(counter);
    form.ActionByName("actDeleteQuestion")->trigger();
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(RowLabels(form), (V{"q1", "q2", "q4", "q5"}));
    EXPECT_EQ(Column(form, 0), (V{"1", "2", "3", "4"}));
    // Row 2 stays selected but is now q4, and the numbers close up to 1 to 4. The editor follows
    // without a flush.
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));
    EXPECT_EQ(&form.EditorHost().Form()->Question(), form.RowQuestion(2));

    // Takes q5, the last of four rows. No row 3 is left, so the selection steps back to row 2.
    form.SelectRows({3});
    form.DeleteSelectedQuestions();
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));  // the new last row

    // Takes q1 and q4 together and leaves q2. After deleting several rows nothing is selected, so
    // the host has no form either.
    form.SelectRows({0, 2});
    // The counter stayed attached through the deletion in between, so it is set back to measure
    // this one alone.
    counter.Count = 0;
    form.DeleteSelectedQuestions();
    TestOf(form).RemoveObserver(counter);
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(RowLabels(form), (V{"q2"}));
    EXPECT_TRUE(form.SelectedRows().empty());
    EXPECT_EQ(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(TestOf(form).GetSection().GetQuestionCount(), 1);
}

TEST_F(TestEditorFormTest, MovingRowsUpAndDown)
{
    ToxTestEditorForm& form = Open({1, 2, 3, 4, 5});
    // Two rows that do not touch: each changes places with the row above it, q2 with q1 and q4
    // with q3, and the selection moves along to 0 and 2.
    form.SelectRows({1, 3});
    EXPECT_TRUE(Enabled(form, "actMoveUp"));
    form.ActionByName("actMoveUp")->trigger();
    EXPECT_EQ(RowLabels(form), (V{"q2", "q1", "q4", "q3", "q5"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{0, 2}));
    // One selected row at the top is enough to disable the move up, though row 2 would still have
    // room.
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    EXPECT_EQ(Column(form, 0), (V{"1", "2", "3", "4", "5"}));
    // The first step restores q1 to q5 with rows 1 and 3 selected. The second exchanges q2 with q3
    // and q4 with q5, which leaves 2 and 4 selected, and the last row stops further moves.
    form.ActionByName("actMoveDown")->trigger();
    form.ActionByName("actMoveDown")->trigger();
    EXPECT_EQ(RowLabels(form), (V{"q1", "q3", "q2", "q5", "q4"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2, 4}));
    EXPECT_FALSE(Enabled(form, "actMoveDown"));
    // The section holds the list's order.
    V inSection;
    for (int i = 0; i < TestOf(form).GetSection().GetQuestionCount(); ++i)
        inSection.push_back(TestOf(form).GetSection().GetQuestions(i).GetLabel(0));
    EXPECT_EQ(inSection, RowLabels(form));
}

TEST_F(TestEditorFormTest, WeightDialogStartsEmptyForDifferentWeightsAndRefusesOutOfRange)
{
    ToxTestEditorForm& form = Open({2, 2, 5});
    form.SelectRows({0, 1});
    // Three answers for the three dialogs below. 0 and 1001 keep OK disabled and end in a cancel,
    // while the spaces around 12 do not matter.
    QueueInput("0", false);
    QueueInput("1001", false);
    QueueInput(" 12 ");
    form.EditWeight();
    form.EditWeight();
    form.EditWeight();
    EXPECT_EQ(Column(form, 2), (V{"12", "12", "5"}));
    form.SelectRows({1, 2});
    QueueInput("7");
    form.EditWeight();
    // The first three dialogs start with 2, the common weight, since the cancelled ones changed
    // nothing. The fourth is opened on the weights 12 and 5, which have no common value, so it
    // starts empty.
    EXPECT_EQ(seenInput, (V{"Задать вес|Вес вопроса:|2", "Задать вес|Вес вопроса:|2",
                            "Задать вес|Вес вопроса:|2", "Задать вес|Вес вопроса:|"}));
    EXPECT_EQ(Column(form, 2), (V{"12", "7", "7"}));
}

TEST_F(TestEditorFormTest, DisablingWithTheThreeStateButton)
{
    ToxTestEditorForm& form = Open({1, 2, 3});
    QToolButton& button = form.DisableButton();
    form.SelectRows({0, 1});
    EXPECT_TRUE(Enabled(form, "actDisableQuestions"));
    // Each action is offered only if some selected question would change by it. None of these is
    // disabled yet, so there is nothing to enable.
    EXPECT_FALSE(Enabled(form, "actEnableQuestions"));
    EXPECT_FALSE(button.isChecked());
    button.click();
    EXPECT_TRUE(form.RowQuestion(0)->GetDisabled());
    EXPECT_TRUE(form.RowQuestion(1)->GetDisabled());
    // The row shows the state by striking out the text column; row 2 was not selected and stays
    // plain.
    EXPECT_TRUE(form.QuestionList().topLevelItem(0)->font(1).strikeOut());
    EXPECT_FALSE(form.QuestionList().topLevelItem(2)->font(1).strikeOut());
    EXPECT_TRUE(button.isChecked());  // every selected question is disabled
    // A mixed selection: indeterminate, and a click disables.
    form.SelectRows({1, 2});
    EXPECT_TRUE(Enabled(form, "actDisableQuestions"));
    EXPECT_TRUE(Enabled(form, "actEnableQuestions"));
    EXPECT_TRUE(button.property("indeterminate").toBool());
    // The click sets all selected questions to disabled rather than flipping each: row 1 was
    // disabled already and stays so, and row 2 joins it.
    button.click();
    EXPECT_TRUE(form.RowQuestion(2)->GetDisabled());
    form.ActionByName("actEnableQuestions")->trigger();
    EXPECT_FALSE(form.RowQuestion(1)->GetDisabled());
    EXPECT_FALSE(form.QuestionList().topLevelItem(1)->font(1).strikeOut());
    // With no row selected the button has no state to show and is disabled.
    form.SelectRows({});
    EXPECT_FALSE(button.isEnabled());
}

TEST_F(TestEditorFormTest, LabelsOfTheSelectionThroughTheLabelDialog)
{
    ToxTestEditorForm& form = Open({1, 2});
    // The shared label differs only in its capital, yet it counts as common to both questions. The
    // dialog shows it in the first question's spelling.
    form.RowQuestion(0)->SetLabels({"общая", "q1"});
    form.RowQuestion(1)->SetLabels({"Общая", "q2"});
    form.SelectRows({0, 1});
    auto memo = [](QDialog& d) { return d.findChild<QPlainTextEdit*>("memLabels"); };
    // A mixed selection offers add, remove and replace.
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_EQ(memo(d)->toPlainText().toStdString(), "общая");
        EXPECT_TRUE(d.findChild<QPushButton*>("btnRemove")->isVisibleTo(&d));
        memo(d)->setPlainText("б а-");
        EXPECT_FALSE(d.findChild<QPushButton*>("btnAdd")->isEnabled());  // "а-" is no label
        // A line break and spaces part the labels alike, so this is "б" and "А".
        memo(d)->setPlainText("б\n  А");
        d.findChild<QPushButton*>("btnAdd")->click();
    });
    form.EditLabels();
    // Labels are kept in order with case ignored, so "б" stands before "Общая", which a plain
    // comparison of characters would put first. Each question keeps its own spelling of the shared
    // label.
    EXPECT_EQ(form.RowQuestion(0)->GetLabelList(), (V{"q1", "А", "б", "общая"}));
    EXPECT_EQ(form.RowQuestion(1)->GetLabelList(), (V{"q2", "А", "б", "Общая"}));

    // Identical label sets: only OK, which replaces.
    form.SelectRows({0});
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_FALSE(d.findChild<QPushButton*>("btnAdd")->isVisibleTo(&d));
        memo(d)->setPlainText("x");
        // With a single label set the replace button does the work of OK, and the old labels are
        // dropped.
        d.findChild<QPushButton*>("btnReplace")->click();
    });
    form.ActionByName("actEditLabels")->trigger();
    EXPECT_EQ(form.RowQuestion(0)->GetLabelList(), (V{"x"}));
    EXPECT_EQ(form.StatusText(1), "x");

    // Remove, in one notice.
    form.SelectRows({0, 1});
    TModalDialog::QueueScript([&](QDialog& d) {
        // One question now has only "x" and the other does not have it, so there is no common
        // label to start with.
        EXPECT_TRUE(memo(d)->toPlainText().isEmpty());
        // Each question has just one of the two. A label that a question lacks is passed over, and
        // the other is removed.
        memo(d)->setPlainText("x б");
        d.findChild<QPushButton*>("btnRemove")->click();
    });
    TNoticeCounter counter;
    TestOf(form).AddObserver(counter);
    form.EditLabels();
    TestOf(form).RemoveObserver(counter);
    EXPECT_EQ(counter.Count, 1);
    EXPECT_TRUE(form.RowQuestion(0)->GetLabelList().empty());
    EXPECT_EQ(form.RowQuestion(1)->GetLabelList(), (V{"q2", "А", "Общая"}));

    // Cancel changes nothing.
    TModalDialog::QueueScript([&](QDialog& d) {
        memo(d)->setPlainText("y");
        d.findChild<QPushButton*>("btnCancel")->click();
    });
    form.EditLabels();
    EXPECT_EQ(form.RowQuestion(1)->GetLabelList(), (V{"q2", "А", "Общая"}));
}

TEST_F(TestEditorFormTest, PropertiesOfTheSingleSelectedQuestion)
{
    ToxTestEditorForm& form = Open({1, 2});
    QAction* properties = form.ActionByName("actShowQuestionProperties");
    EXPECT_TRUE(properties->isVisible());
    // With two rows the action is disabled, for the dialog shows a single question.
    form.SelectRows({0, 1});
    EXPECT_FALSE(properties->isEnabled());
    form.SelectRows({1});
    ASSERT_TRUE(properties->isEnabled());
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Свойства вопроса");
        // The code shown is the question's tag, compared with the selected row 1.
        EXPECT_EQ(d.findChild<QLineEdit*>("edtCode")->text().toStdString(),
                  std::to_string(form.RowQuestion(1)->GetTag()));
        d.findChild<QPushButton*>("btnClose")->click();
    });
    properties->trigger();
}

TEST_F(TestEditorFormTest, ModifiersOfAQuestionAndOfASection)
{
    ToxTestEditorForm& form = Open({1});
    std::vector<std::string> captions;
    // The modifier list editor: a modifier added, then OK.
    auto addAndOk = [&captions] {
        TModalDialog::QueueScript([&captions](QDialog& d) {
            captions.push_back(d.windowTitle().toStdString());
            d.findChild<QAction*>("actAdd")->trigger();  // pops the menu of the kinds
            // The menu is closed and its entry triggered directly, so the script does not depend
            // on the mouse or on an open popup.
            d.findChild<QMenu*>("pmModifiers")->close();
            QAction* kind = d.findChild<QAction*>("oxmodNoSingleChoiceHint");
            ASSERT_NE(kind, nullptr);
            kind->trigger();
            d.findChild<QPushButton*>("btnOk")->click();
        });
    };
    // Cancel before any change leaves the list.
    TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    form.SelectRows({0});
    form.EditQuestionModifiers();
    EXPECT_EQ(form.RowQuestion(0)->GetModifiers().GetModifierCount(), 0);
    // Column 0 carries a flag under UserRole + 1 that tells whether the row has modifiers. It is
    // still false, as the cancelled dialog left the list empty.
    EXPECT_FALSE(form.QuestionList().topLevelItem(0)->data(0, Qt::UserRole + 1).toBool());
    // Queued anew for each dialog, since one script answers one dialog. The captions gathered on
    // the way show which list was opened.
    addAndOk();
    form.SelectRows({0});
    form.ActionByName("actEditQuestionModifiers")->trigger();
    EXPECT_TRUE(form.QuestionList().topLevelItem(0)->data(0, Qt::UserRole + 1).toBool());
    EXPECT_EQ(form.RowQuestion(0)->GetModifiers().GetModifierCount(), 1);
    form.SelectSection(TestOf(form).GetSection().GetSections(0));
    addAndOk();
    form.ActionByName("actEditSectionModifiers")->trigger();
    EXPECT_EQ(captions, (V{"Модификаторы вопроса", "Модификаторы раздела \"Пустой\""}));
    EXPECT_TRUE(
        form.NodeOf(TestOf(form).GetSection().GetSections(0))->data(0, Qt::UserRole + 1).toBool());
    // The root stays unmarked though both a question in it and its subsection now have modifiers:
    // the flag tells only of a section's own.
    EXPECT_FALSE(form.SectionTree().topLevelItem(0)->data(0, Qt::UserRole + 1).toBool());
}

TEST_F(TestEditorFormTest, SectionsAddRenameMoveAndDelete)
{
    ToxTestEditorForm& form = Open({1});
    EXPECT_FALSE(Enabled(form, "actDeleteSection"));  // the root
    EXPECT_FALSE(Enabled(form, "actMoveSectionUp"));
    // Spaces at the ends are dropped and a run inside shrinks to one, so the name becomes "Часть
    // вторая".
    QueueInput("  Часть   вторая ");
    form.ActionByName("actAddSection")->trigger();
    ToxSection& root = TestOf(form).GetSection();
    ASSERT_EQ(root.GetSectionCount(), 2);
    EXPECT_EQ(root.GetSections(1).GetName(), "Часть вторая");
    EXPECT_EQ(form.SelectedSection(), &root);  // the new section is not selected
    EXPECT_EQ(form.NodeOf(root.GetSections(1))->text(0).toStdString(), "Часть вторая");

    // The second top section, after "Пустой", is now the one to rename and move.
    form.SelectSection(root.GetSections(1));
    // An empty name is accepted, and the tree then shows the placeholder for a nameless section.
    QueueInput("");
    form.RenameSection();
    EXPECT_EQ(form.NodeOf(root.GetSections(1))->text(0).toStdString(), "<безымянный>");
    // Up into the previous sibling, then out again before it.
    ToxSection* moved = &root.GetSections(1);
    EXPECT_TRUE(Enabled(form, "actMoveSectionUp"));
    // As the last child of the root it has nowhere lower to go.
    EXPECT_FALSE(Enabled(form, "actMoveSectionDown"));
    form.ActionByName("actMoveSectionUp")->trigger();
    EXPECT_EQ(moved->Parent(), &root.GetSections(0));
    EXPECT_EQ(form.SelectedSection(), moved);
    EXPECT_EQ(form.NodeOf(*moved)->parent(), form.NodeOf(root.GetSections(0)));
    // Now the only child of "Пустой", it leaves that section and lands before it in the root, at
    // index 0. The selection stays on the moved section throughout.
    form.ActionByName("actMoveSectionUp")->trigger();
    EXPECT_EQ(moved->Parent(), &root);
    EXPECT_EQ(root.IndexOfSection(moved), 0);
    EXPECT_EQ(form.SelectedSection(), moved);

    // The answer is set before the call, since the question is asked and answered inside
    // DeleteSection. No leaves both sections in place.
    TMessageBox::SetNextAnswer(mbNo);
    form.DeleteSection();
    EXPECT_EQ(root.GetSectionCount(), 2);
    TMessageBox::SetNextAnswer(mbYes);
    form.DeleteSection();
    ASSERT_EQ(TMessageBox::Shown().size(), 2u);
    EXPECT_EQ(TMessageBox::Shown()[1].Text, "Удалить раздел \"<безымянный>\"?");
    EXPECT_EQ(TMessageBox::Shown()[1].Title, "Подтверждение");
    EXPECT_EQ(root.GetSectionCount(), 1);
    // After the deletion the selection passes to the parent, here the root.
    EXPECT_EQ(form.SelectedSection(), &root);
    EXPECT_EQ(form.SectionTree().topLevelItem(0)->childCount(), 1);
}

TEST_F(TestEditorFormTest, SelectQuestionShowsItsSectionAndOpensIt)
{
    ToxTestEditorForm& form = Open({1, 2});
    ToxSection& empty = TestOf(form).GetSection().GetSections(0);
    // Added straight to the section while the root is shown, so the form has to change the section
    // and fill the list before it can select the row.
    TQuestion& q = empty.AddQuestion(TQuestion::CreateInstanceOf("SimpleQuestion"));
    // A second question makes the check meaningful: by default the last row would be selected, so
    // row 0 can come only from the request.
    empty.AddQuestion(TQuestion::CreateInstanceOf("TestQuestion"));
    IQuestionSelector& selector = form;
    selector.SelectQuestion(q);
    EXPECT_EQ(form.SelectedSection(), &empty);
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{0}));
    // The editor is open at once, without a flush.
    ASSERT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(&form.EditorHost().Form()->Question(), &q);
}

TEST_F(TestEditorFormTest, CommandBarInPriorityOrderRunsOnTheTest)
{
    ToxTestEditorForm& form = Open({});
    V texts;
    for (QAction* a : form.CommandToolBar().actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(texts,
              (V{"-", "Назначить", "Редактировать профили", "-", "Выполнить", "Напечатать"}));
    // The stubs write into one shared list, so it is emptied before each command whose run is
    // checked.
    editortest::RanCommands().clear();
    // Separators count in the index: 0 and 3 are separators, so 4 is "Выполнить" and 5
    // "Напечатать". The recorded entry joins the command's class name with the name of the test it
    // ran on.
    form.CommandToolBar().actions()[4]->trigger();
    EXPECT_EQ(editortest::RanCommands(), (V{"oxStubRunTestCommand:Алгебра"}));
    // The bar's buttons take no focus: each shows a letter of its own, which runs it.
    V names;
    for (QAction* a : form.CommandToolBar().actions())
        if (!a->isSeparator())
            names.push_back("tb" + a->objectName().toStdString());
    ExpectKeysReach(form, names);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    editortest::RanCommands().clear();
    const QString print = form.CommandToolBar().actions()[5]->iconText();
    // The letter is read from the caption instead of being written into the test, so the test
    // holds whichever letter the button shows.
    const QString letter = WindowChecks::MnemonicOf(print);
    // For a letter the Qt key code is the Unicode value of its capital, hence toUpper before the
    // cast.
    QTest::sendKeyEvent(QTest::Click, &form, static_cast<Qt::Key>(letter.toUpper().at(0).unicode()),
                        letter, Qt::AltModifier);
    QTest::qWait(300);  // the button's click is animated
    EXPECT_EQ(editortest::RanCommands(), (V{"oxStubPrintTestCommand:Алгебра"}));
    // An empty root: nothing to delete or move, adding still works.
    EXPECT_FALSE(Enabled(form, "actDeleteQuestion"));
    EXPECT_TRUE(Enabled(form, "actAddQuestion"));
    EXPECT_EQ(form.StatusText(0), "Вопросов: 0");
}

TEST_F(TestEditorFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        ToxTestEditorForm& form = Open({1, 20, 300});
        // Disables the middle row and then selects the first, so the struck-out text is seen
        // outside the selection.
        form.SelectRows({1});
        form.SetQuestionsDisabled(true);
        form.SelectRows({0});
        // Without the flush the picture could be taken before the selected question's editor is in
        // place.
        form.FlushSelectionChange();
        form.resize(1000, 640);
        ExpectWindowFits(form, "test-editor-" + font);
        // Frees this font's window before the next round opens its own.
        main->FreeAllWindows();
    });
}

}  // namespace
