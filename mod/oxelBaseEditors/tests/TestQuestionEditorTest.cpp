// The choice question's editor on a question it owns: options added, deleted and moved with the
// right answer following them, the limits of both add commands, the fixed position, the check
// box pressed while a frame shrinks, and the markers of a search.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/TestQuestionEditor.h"
#include "mod/oxelBaseEditors/tests/QuestionEditorTestSupport.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "testing/WindowChecks.h"

namespace {

using Ints = std::vector<int32_t>;

// Drives the editor through its widgets and reads the outcome back from the question: Enter(),
// Run() and Box() act on the screen, Texts() and Right() report the model. After a command a test
// compares both sides, because a row list that is not refreshed would go unnoticed if only the
// question were read. Row numbers and option numbers are the same, both counted from 0.
class TestQuestionEditorTest : public TKindEditorTest<TTestQuestionEditorForm, TTestQuestion> {
protected:
    // Writes straight into the question and bypasses the editor's commands, so call it before
    // Open(), which then builds its rows on finished options.
    void AddOptions(const std::vector<const char*>& texts)
    {
        for (const char* text : texts)
            question.AddAnswer().GetPaper().SetText(text);
    }
    TPaperEditorFrame& Frame(int row) { return *editor->Answers().Row(row).Frames()[0]; }
    // The result of findChild is dereferenced unchecked, so the row must exist and contain a box
    // named cbRight.
    QCheckBox& Box(int row) { return *editor->Answers().Row(row).findChild<QCheckBox*>("cbRight"); }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (int i = 0; i < question.GetAnswerCount(); ++i)
            texts.push_back(question.GetAnswers(i).GetPaper().GetText());
        return texts;
    }
    // Positions in the option list, not identities: moving or deleting an option has to change
    // these numbers for the same option to stay right.
    Ints Right() { return question.GetTestState().GetAnswerList(); }
    // Focus decides which option is the current one, and with it what the commands act on and
    // which actions are enabled. Settle() lets those reactions finish before a test looks at them.
    void Enter(int row)
    {
        Frame(row).Viewer()->setFocus();
        Settle();
    }
    // The option commands work on the focused option, so call Enter() first unless the previous
    // command already left the focus on the right row.
    void Run(const char* action)
    {
        editor->ActionByName(action)->trigger();
        Settle();
    }
};

TEST_F(TestQuestionEditorTest, OptionsAreAddedMovedAndDeletedWithTheRightAnswerFollowing)
{
    question.GetQuestion().SetText("Какие из городов стоят на Волге?");
    Open();
    EXPECT_EQ(editor->Answers().RowCount(), 0);
    EXPECT_FALSE(editor->ActionByName("actDeleteAnswer")->isEnabled());

    // F5 in the question text: a new option, its frame entered.
    editor->FocusQuestionText();
    // Only the first F5 is pressed in the question text. Each new option takes the focus, so the
    // later ones are pressed inside the option added just before.
    for (const char* text : {"Казань", "Самара", "Омск"}) {
        Key(*QApplication::focusWidget(), Qt::Key_F5);
        Settle();
        // Stops here on a mismatch, because the next line uses the current answer as a row index
        // and -1 would name no row.
        ASSERT_EQ(editor->CurrentAnswer(), question.GetAnswerCount() - 1);
        Type(*Frame(editor->CurrentAnswer()).Viewer(), text);
    }
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Казань", "Самара", "Омск"}));
    EXPECT_EQ(editor->Answers().RowCount(), 3);
    // Only a lower bound: three options were added, so a count above three means that more than
    // the additions was reported. The exact number is left open.
    EXPECT_GT(changes, 3);

    // Marked right: the state holds it, the viewer turns light yellow.
    QTest::mouseClick(&Box(1), Qt::LeftButton);
    // Position 1 is "Самара"; the checks below follow this option through its moves.
    EXPECT_EQ(Right(), (Ints{1}));
    EXPECT_EQ(Frame(1).Viewer()->Color(), QColor(255, 255, 128));
    EXPECT_EQ(Frame(0).Viewer()->Color(), QColor(255, 255, 255));

    // Moved down, it stays right and keeps the focus.
    Enter(1);
    Run("actMoveDown");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Казань", "Омск", "Самара"}));
    // "Самара" changed places with "Омск" and went from 1 to 2, so the state must now hold 2. The
    // boxes are compared as well, since a mark left on row 1 would show "Омск" as right.
    EXPECT_EQ(Right(), (Ints{2}));
    EXPECT_TRUE(Box(2).isChecked());
    EXPECT_FALSE(Box(1).isChecked());
    EXPECT_EQ(editor->CurrentAnswer(), 2);
    EXPECT_FALSE(editor->ActionByName("actMoveDown")->isEnabled());
    // No Enter() between the two moves: the focus travels with the option, so the second one
    // carries the same text on, from 2 to 1 and then to 0.
    Run("actMoveUp");
    Run("actMoveUp");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Самара", "Казань", "Омск"}));
    EXPECT_EQ(Right(), (Ints{0}));
    EXPECT_EQ(editor->CurrentAnswer(), 0);
    EXPECT_FALSE(editor->ActionByName("actMoveUp")->isEnabled());

    // Deleting the last focuses the new last; the first keeps its place in the list.
    Enter(2);
    Run("actDeleteAnswer");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Самара", "Казань"}));
    EXPECT_EQ(editor->CurrentAnswer(), 1);
    Enter(0);
    Run("actDeleteAnswer");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Казань"}));
    // The deleted option was the right one, at 0, and "Казань" slid from 1 to 0. If the number had
    // stayed in the state, "Казань" would have become right by accident.
    EXPECT_EQ(Right(), Ints{});
    EXPECT_EQ(editor->CurrentAnswer(), 0);
    // The only one: no focus in the list.
    Run("actDeleteAnswer");
    EXPECT_EQ(question.GetAnswerCount(), 0);
    EXPECT_EQ(editor->CurrentAnswer(), -1);
    EXPECT_EQ(editor->Answers().FocusedRow(), -1);
    EXPECT_FALSE(editor->ActionByName("actDeleteAnswer")->isEnabled());
}

TEST_F(TestQuestionEditorTest, AddCommandsStopAtTheirLimits)
{
    // Each case gives the options at the start, whether the first of them is the negative one, and
    // the counts expected after F5 and then F6. From 18 both keys add: 19, 20. From 19 the F5
    // takes the last place and F6 finds none. With 3 options including a negative one, F5 gives 4
    // and F6 adds nothing, since a second negative option is refused.
    const struct {
        int options;
        bool negative;
        int afterF5;
        int afterF6;
    } cases[] = {
        {0, false, 1, 2},    {18, false, 19, 20}, {19, false, 20, 20},
        {20, false, 20, 20}, {19, true, 20, 20},  {3, true, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " options, negative " << c.negative);
        // The window of the previous case goes first, so that no editor is open on the question
        // while it is rebuilt.
        window.reset();
        question.Clear();
        // Each case counts from zero options, so the list is emptied whatever Clear() leaves in
        // it.
        while (question.GetAnswerCount() > 0)
            question.DeleteAnswer(0);
        for (int i = 0; i < c.options; ++i)
            question.AddAnswer().GetPaper().SetText("вариант " + std::to_string(i + 1));
        // Position 0 exists here, since every negative case starts with at least one option.
        if (c.negative)
            question.GetAnswers(0).SetFlags(tafFixed | tafNegative);
        Open();
        EXPECT_EQ(editor->ActionByName("actAddAnswer")->isEnabled(),
                  c.options < TTestQuestionEditorForm::kMaxAnswers);
        EXPECT_EQ(editor->ActionByName("actAddNoAnswersAnswer")->isEnabled(),
                  c.options < TTestQuestionEditorForm::kMaxAnswers && !c.negative);
        editor->FocusQuestionText();
        Key(*QApplication::focusWidget(), Qt::Key_F5);
        EXPECT_EQ(question.GetAnswerCount(), c.afterF5);
        EXPECT_EQ(editor->Answers().RowCount(), c.afterF5);
        // Sent to whatever has the focus after F5: the new option if one was added, otherwise
        // still the question text. F6 has to be reachable from both.
        Key(*QApplication::focusWidget(), Qt::Key_F6);
        EXPECT_EQ(question.GetAnswerCount(), c.afterF6);
        EXPECT_EQ(editor->Answers().RowCount(), c.afterF6);
        // A negative option is there if the case began with one or if F6 raised the count. From 18
        // the count goes 19 to 20, so one is expected; from 19 it stays at 20 and none is.
        EXPECT_EQ(question.CountAnswersWithFlags(tafNegative, tafNegative),
                  c.negative || c.afterF6 > c.afterF5 ? 1 : 0);
    }
}

TEST_F(TestQuestionEditorTest, NoCorrectAnswerOptionAndFixedPositionShowTheirPictures)
{
    AddOptions({"Да", "Нет"});
    Open();
    Enter(1);
    // Row 1 of two has the focus; the new option is expected at the end, at 2, and takes the focus
    // over.
    Run("actAddNoAnswersAnswer");
    ASSERT_EQ(question.GetAnswerCount(), 3);
    EXPECT_EQ(question.GetAnswers(2).GetPaper().GetText(),
              "Среди предложенных вариантов нет верного.");
    EXPECT_EQ(question.GetAnswers(2).GetFlags(), tafFixed | tafNegative);
    EXPECT_EQ(editor->CurrentAnswer(), 2);
    auto picture = [&](int row, const char* name) {
        // isVisible() is true only if all ancestors are shown too, so this works on an opened
        // window only.
        return editor->Answers().Row(row).findChild<QLabel*>(name)->isVisible();
    };
    EXPECT_TRUE(picture(2, "imgNoRightAnswers"));
    EXPECT_TRUE(picture(2, "imgFixedPosition"));
    EXPECT_FALSE(picture(1, "imgNoRightAnswers"));
    EXPECT_FALSE(editor->ActionByName("actAddNoAnswersAnswer")->isEnabled());
    // The action mirrors the flags of the current option, which is now the new one with tafFixed
    // set.
    EXPECT_TRUE(editor->ActionByName("actFixPosition")->isChecked());

    Enter(0);
    QAction* fix = editor->ActionByName("actFixPosition");
    EXPECT_TRUE(fix->isEnabled());
    EXPECT_FALSE(fix->isChecked());
    Run("actFixPosition");
    EXPECT_EQ(question.GetAnswers(0).GetFlags(), tafFixed);
    EXPECT_TRUE(picture(0, "imgFixedPosition"));
    EXPECT_TRUE(fix->isChecked());
    Run("actFixPosition");
    EXPECT_EQ(question.GetAnswers(0).GetFlags(), 0);
    EXPECT_FALSE(picture(0, "imgFixedPosition"));

    // No option worked on: nothing to fix, unchecked.
    other->setFocus();
    Settle();
    EXPECT_FALSE(fix->isEnabled());
    EXPECT_FALSE(fix->isChecked());
}

TEST_F(TestQuestionEditorTest, CheckBoxPressedWhileAFrameShrinksStillToggles)
{
    AddOptions({"первый", "второй", "третий"});
    Open();
    Enter(0);
    // Without a grown frame above, nothing would move on the press and the test would prove
    // nothing.
    ASSERT_TRUE(IsGrown(Frame(0)));
    QCheckBox& box = Box(2);
    const int before = box.mapTo(window.get(), QPoint(0, 0)).y();
    const QPoint at = box.rect().center();
    QTest::mousePress(&box, Qt::LeftButton, {}, at);
    Settle();
    // The frame above shrank on the press and took the box up with its row.
    EXPECT_FALSE(IsGrown(Frame(0)));
    EXPECT_EQ(box.mapTo(window.get(), QPoint(0, 0)).y(), before - kFrameGrowth);
    // The pointer stays at the same point of the window while the box moved up by kFrameGrowth, so
    // in the box's own coordinates the release lies that much lower. An ordinary button drops a
    // click that is released outside it; here it must still count.
    QTest::mouseRelease(&box, Qt::LeftButton, {}, at + QPoint(0, kFrameGrowth));
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(Right(), (Ints{2}));
    // A plain click toggles once.
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(Right(), Ints{});
}

// The right answer without the mouse: a screen reader's toggle of the box sets it as a click
// does, and F7 (also in the option's menu) marks the option whose text has the focus.
TEST_F(TestQuestionEditorTest, TheRightAnswerIsMarkedByAssistiveToolsAndByAKey)
{
    AddOptions({"первый", "второй", "третий"});
    Open();
    // The state written as a text, "right" for none or "right 0 2" for two options, so that the
    // results of a toggle and of a click can be compared.
    ExpectTogglesAsClicks(*window, [&] {
        std::string right = "right";
        for (int32_t i : Right())
            right += " " + std::to_string(i);
        return right;
    });
    // The toggling must leave nothing marked, since the checks below start from an empty list.
    EXPECT_EQ(Right(), Ints{});

    QAction& mark = *editor->ActionByName("actRightAnswer");
    EXPECT_FALSE(mark.isEnabled()) << "no option has the focus";
    Enter(1);
    // The menu holds the same action object, so its enabled and checked states cannot differ from
    // the command's.
    EXPECT_TRUE(Frame(1).MainMenu()->actions().contains(&mark));
    QTest::keyClick(Frame(1).Viewer(), Qt::Key_F7);
    Settle();
    EXPECT_EQ(Right(), (Ints{1}));
    EXPECT_TRUE(Box(1).isChecked());
    EXPECT_EQ(Frame(1).Viewer()->Color(), QColor(255, 255, 128));
    EXPECT_TRUE(mark.isChecked());
    Enter(2);
    EXPECT_FALSE(mark.isChecked());
    // Several options can be right at once: this adds 2 to the list beside 1, and the F7 on row 1
    // below takes only 1 out again, which leaves {2}.
    QTest::keyClick(Frame(2).Viewer(), Qt::Key_F7);
    Enter(1);
    QTest::keyClick(Frame(1).Viewer(), Qt::Key_F7);
    Settle();
    EXPECT_EQ(Right(), (Ints{2}));
    EXPECT_FALSE(Box(1).isChecked());
}

TEST_F(TestQuestionEditorTest, SearchMarkersSelectTheirTextInTheQuestionOrInTheOption)
{
    question.GetQuestion().SetText("Где растёт кедр?");
    AddOptions({"в тундре", "в тайге", "в степи, а не в тайге"});
    Open();
    TTextQuestionPredicate search;
    search.SetText("ТАЙГЕ");
    TQuestionMarkerList markers;
    ASSERT_TRUE(search.Matches(question, markers));
    ASSERT_EQ(markers.size(), 2u);
    // The search ignores case. The first option has no hit, so marker 0 belongs to row 1 and
    // marker 1 to row 2. In "в тайге" the word starts at 2, after one letter and a space; in "в
    // степи, а не в тайге" it starts at 16.
    const struct {
        int marker;
        int row;
        int start;
    } cases[] = {{0, 1, 2}, {1, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        ASSERT_TRUE(editor->ShowMarker(*markers[static_cast<size_t>(c.marker)]));
        Settle();
        TPaperViewer& viewer = *Frame(c.row).Viewer();
        EXPECT_TRUE(viewer.hasFocus());
        EXPECT_EQ(viewer.Editor().SelStart(), c.start);
        EXPECT_EQ(viewer.Editor().SelLength(), 5);
        EXPECT_EQ(editor->CurrentAnswer(), c.row);
    }
    // The question text's marker goes to the base; an option that is not there shows nothing.
    search.SetText("кедр");
    // Emptied so that markers[0] below comes from the new search and not from the one for "ТАЙГЕ".
    markers.clear();
    ASSERT_TRUE(search.Matches(question, markers));
    ASSERT_TRUE(editor->ShowMarker(*markers[0]));
    EXPECT_EQ(editor->QuestionFrame().Viewer()->Editor().SelStart(), 11);
    // Only positions 0 to 2 exist, so a marker for option 5 has to be turned down with false.
    EXPECT_FALSE(editor->ShowMarker(TTestQuestionAnswerMarker(5)));
}

TEST_F(TestQuestionEditorTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        // Runs once per font, so the window goes and the options are removed before they are added
        // again; otherwise the list would grow with each font.
        window.reset();
        question.GetQuestion().SetText("Какое из приведённых утверждений о кириллице верно?");
        while (question.GetAnswerCount() > 0)
            question.DeleteAnswer(0);
        AddOptions({"Кириллица создана в IX веке", "В кириллице нет буквы «ё»",
                    "Кириллицей пишут только по-русски"});
        question.GetTestState().SetAnswers({0});
        // The fourth row, so that the picture holds a right option, plain ones and one with both
        // marker images.
        question.AddNoCorrectAnswer();
        Open();
        Enter(1);
        ExpectWindowFits(*window, "test-question-editor-" + font);
    });
}

}  // namespace
