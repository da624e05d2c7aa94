// The preview tab of the test editor: the student's copy rebuilt from its recorded alterants,
// the live score and the three buttons, the profile choice, and the errors shown in the area.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QTabWidget>
#include <algorithm>
#include <set>

#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/QuestionPreview.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/tests/EditorWindowTestSupport.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/AdvListView.h"
#include "testing/WindowChecks.h"

// A modifier that always fails, as a broken script would.
class ToxmodPreviewFailure : public ToxModifier {
    OX_CLASS(ToxmodPreviewFailure, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> /*question*/,
                                     ToxAlterantList& /*alterants*/) const override
    {
        // The profile test expects this exact text in the area's Error(), so the two must change
        // together.
        throw Exception("Модификатор не сработал.");
    }
};

namespace {

const unsigned char kPreviewModifierInfo[] = "[catModifier]\nTitle=Сбой\nPriority=100\n";
// The size leaves out the zero that ends the string literal, so only the text itself counts as the
// resource. The entry is named after the class without its leading T.
const TResourceEntry kPreviewEntries[] = {
    {kClassInfoResource, "oxmodPreviewFailure", kPreviewModifierInfo,
     sizeof kPreviewModifierInfo - 1},
};
const TModuleResources kPreviewResources{"PreviewTestKinds", kPreviewEntries,
                                         std::size(kPreviewEntries)};
// Constructed during static initialization, so the class is registered before any test body runs.
// It takes the resources defined just above, which is why they come first.
const TClassRegistrar<ToxmodPreviewFailure> registerFailure{kPreviewResources};

// A choice question with the options "0".."count-1", the given ones right.
std::unique_ptr<TTestQuestion> Numbered(int count, const TIntegerArray& right)
{
    // Each option's text is its original index, so a test can tell where a shuffle moved it: an
    // option reading "4" at position 0 came from position 4. The right answers are stored as
    // indexes in the question's own test state.
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Вопрос");
    for (int i = 0; i < count; ++i)
        q->AddAnswer().GetPaper().SetText(std::to_string(i));
    q->GetTestState().AddAnswers(right);
    return q;
}

// Reads the texts in their present order, so two copies of one question compare equal only when
// they are ordered alike. The cast is to a reference and throws std::bad_cast for a question of
// another kind.
std::vector<std::string> Options(const TQuestion& question)
{
    const auto& q = dynamic_cast<const TTestQuestion&>(question);
    std::vector<std::string> texts;
    for (int i = 0; i < q.GetAnswerCount(); ++i)
        texts.push_back(q.GetAnswers(i).GetPaper().GetPlainText());
    return texts;
}

// Profiles titled as given, without modifiers.
std::unique_ptr<ToxTestProfileCollection> Profiles(const std::vector<std::string>& titles)
{
    // An empty list of titles gives an empty collection, which the profile test uses as a case of
    // its own.
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    for (const std::string& title : titles) {
        ToxTestProfile p;
        p.SetTitle(title);
        profiles->AddProfile(p);
    }
    return profiles;
}

class QuestionPreviewTest : public TEditorWindowTest {
protected:
    // A window on a test with the question in its root, the first row selected.
    ToxTestEditorForm& Open(std::unique_ptr<TQuestion> question)
    {
        auto test = std::make_unique<ToxTest>();
        test->Name = "Алгебра";
        test->GetSection().AddQuestion(std::move(question));
        // The window is not deleted here. Tests that open several in a loop call
        // main->FreeAllWindows() after each one.
        auto* form = new ToxTestEditorForm;
        form->SetObj(std::move(test));
        form->Setup();
        form->show();
        form->SelectRows({0});
        // The selection is flushed before returning, so the caller's checks already see the first
        // question as the current one.
        form->FlushSelectionChange();
        return *form;
    }
    static TQuestion& First(ToxTestEditorForm& form) { return *form.RowQuestion(0); }
    static void ShowPreview(ToxTestEditorForm& form) { form.QuestionTabs().setCurrentIndex(1); }
    // Gives the state of the copy being answered, not of the test's own question. Fetch it anew
    // after each action instead of keeping the reference, because producing a question replaces
    // that copy. It needs a copy to exist: AnswerQuestion() is dereferenced unchecked, so tests
    // assert on the form or the question first.
    static TTestQuestionState& Answer(ToxTestEditorForm& form)
    {
        return dynamic_cast<TTestQuestion&>(*form.PreviewArea().AnswerQuestion()).GetTestState();
    }
};

TEST(PreviewScore, TwoDecimalsInSixCharactersAndTheBarRounded)
{
    // The text and the bar round separately. A score of 0.996 still reads 99.60% while the bar is
    // already full at 100, and 0.006 reads 0.60% while the bar moves to 1. The number is padded on
    // the left to six characters, with the percent sign after it.
    const struct {
        float Score;
        const char* Text;
        int Position;
    } cases[] = {
        {0.0f, "  0.00%", 0},   {1.0f / 3.0f, " 33.33%", 33}, {2.0f / 3.0f, " 66.67%", 67},
        {0.006f, "  0.60%", 1}, {0.996f, " 99.60%", 100},     {1.0f, "100.00%", 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewScoreText(c.Score), c.Text) << c.Score;
        EXPECT_EQ(PreviewScorePosition(c.Score), c.Position) << c.Score;
    }
}

TEST(PreviewCopy, TheCopyIsTheReplayOfItsAlterantsAndShufflesAnew)
{
    auto q = Numbered(6, {0, 2});
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    // The profile is left empty, so the only modifier at work is the question's own shuffle.
    ToxTestProfile profile;
    std::set<std::vector<std::string>> orders;
    // Six options have 720 orders, so twenty rounds that all agree would point to a shuffle that
    // is not drawn anew, not to chance.
    for (int round = 0; round < 20; ++round) {
        const TPreviewCopy copy = ProducePreviewCopy(*q, profile);
        ASSERT_GT(copy.Alterants->GetAlterantCount(), 0);
        // Apply takes over the question it is given, hence the clone. Comparing the written
        // objects covers the whole question, its right answers included, and holds only if the
        // replay makes no random choice of its own.
        EXPECT_EQ(WriteObjectToString(*copy.Question),
                  WriteObjectToString(*copy.Alterants->Apply(q->Clone())));
        // The right answer follows its options wherever they went.
        const auto& spawned = dynamic_cast<const TTestQuestion&>(*copy.Question);
        std::vector<std::string> right;
        for (const int32_t i : spawned.GetTestState().GetAnswerList())
            right.push_back(spawned.GetAnswers(i).GetPaper().GetPlainText());
        // The right indexes refer to shuffled positions, so their texts can come in either order.
        // With the options at "2", "5", "0" and so on, the right indexes 0 and 2 give "2" and "0";
        // sorting makes the comparison independent of that.
        std::sort(right.begin(), right.end());
        EXPECT_EQ(right, (std::vector<std::string>{"0", "2"}));
        orders.insert(Options(*copy.Question));
    }
    EXPECT_GT(orders.size(), 1u);
    // The source keeps its order.
    EXPECT_EQ(Options(*q), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

TEST_F(QuestionPreviewTest, PreviewShowsTheReplayedCopyUnansweredAndANewOneOnRequest)
{
    auto q = Numbered(6, {1});
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    ToxTestEditorForm& form = Open(std::move(q));
    TQuestionPreviewArea& area = form.PreviewArea();
    // Nothing is built while the design tab is in front; the viewer appears only after the switch
    // below.
    EXPECT_EQ(area.Form(), nullptr);
    EXPECT_FALSE(area.ProduceQuestionAction()->isEnabled());  // disabled on the design tab

    ShowPreview(form);
    ASSERT_NE(area.Form(), nullptr) << area.Error();
    // The two tabs take turns: while the preview holds a viewer, the design tab's host has no
    // editor, and the end of this test checks the way back.
    EXPECT_EQ(form.EditorHost().Form(), nullptr);
    // The viewer works directly on the answer question, so a change made to that state is a change
    // to what the viewer shows.
    EXPECT_EQ(&area.Form()->Question(), area.AnswerQuestion());
    EXPECT_EQ(area.Question(), &First(form));
    EXPECT_EQ(WriteObjectToString(*area.SpawnedQuestion()),
              WriteObjectToString(*area.Alterants()->Apply(First(form).Clone())));
    // The spawned question and the one being answered are kept apart. They share the order of
    // options, but the first matches the replay in full while the second starts with an empty
    // answer.
    EXPECT_EQ(Options(*area.AnswerQuestion()), Options(*area.SpawnedQuestion()));
    EXPECT_TRUE(Answer(form).GetAnswerList().empty());
    EXPECT_EQ(area.ScoreText(), "  0.00%");
    EXPECT_TRUE(area.ProduceQuestionAction()->isEnabled());
    EXPECT_FALSE(area.ResetAnswerAction()->isEnabled());

    const std::vector<std::string> first = Options(*area.SpawnedQuestion());
    bool changed = false;
    // A new shuffle may repeat the old order by chance, so the loop tries up to fifty times and
    // stops at the first different one. An answer is given before each request, to prove that the
    // new copy comes back unanswered.
    for (int i = 0; i < 50 && !changed; ++i) {
        Answer(form).AddAnswer(0);
        area.ProduceQuestionAction()->trigger();
        ASSERT_NE(area.AnswerQuestion(), nullptr) << area.Error();
        EXPECT_TRUE(Answer(form).GetAnswerList().empty());
        EXPECT_EQ(WriteObjectToString(*area.SpawnedQuestion()),
                  WriteObjectToString(*area.Alterants()->Apply(First(form).Clone())));
        changed = Options(*area.SpawnedQuestion()) != first;
    }
    EXPECT_TRUE(changed);
    // The shuffles ran on copies, so the question in the test still has its original order.
    EXPECT_EQ(Options(First(form)), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));

    // Back on the design tab the editor returns and the preview is gone.
    form.QuestionTabs().setCurrentIndex(0);
    EXPECT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(area.AnswerQuestion(), nullptr);
    EXPECT_FALSE(area.ProduceQuestionAction()->isEnabled());
}

TEST_F(QuestionPreviewTest, LiveScoreRightAnswerAndReset)
{
    // Three of the four options are right, so each right choice is worth a third: {3} gives
    // 33.33%, {1, 3} gives 66.67%, and the wrong option 2 alone gives nothing.
    auto q = Numbered(4, {0, 1, 3});
    q->SetEvaluationModel(std::make_unique<TevmLax>());
    ToxTestEditorForm& form = Open(std::move(q));
    // One plain profile: nothing shuffles, so the options keep their numbers.
    form.ReloadProfiles(*Profiles({"Без перемешивания"}));
    ShowPreview(form);
    TQuestionPreviewArea& area = form.PreviewArea();
    ASSERT_NE(area.Form(), nullptr) << area.Error();

    const struct {
        TIntegerArray Chosen;
        const char* Text;
        int Position;
    } cases[] = {
        {{3}, " 33.33%", 33},
        {{1, 3}, " 66.67%", 67},
        {{2}, "  0.00%", 0},
        {{0, 1, 3}, "100.00%", 100},
    };
    for (const auto& c : cases) {
        // The answer is set straight on the state and the score is read at once, without
        // processing events, so the area has to follow each change immediately.
        Answer(form).SetAnswers(c.Chosen);
        EXPECT_EQ(area.ScoreText(), c.Text);
        EXPECT_EQ(area.ScorePosition(), c.Position);
        // Reset depends on there being an answer, not on its score: {2} scores zero and can still
        // be reset. The right-answer button likewise stays enabled for {0, 1, 3} at 100%, since
        // only its own use turns it off.
        EXPECT_TRUE(area.ResetAnswerAction()->isEnabled());
        EXPECT_TRUE(area.AnswerRightAction()->isEnabled());
    }

    Answer(form).SetAnswers({3});
    // QPointer turns null when its object is destroyed, which lets the check below prove that the
    // old viewer is gone and not merely hidden.
    const QPointer<TQuestionForm> before = area.Form();
    area.AnswerRightAction()->trigger();
    EXPECT_EQ(area.ScoreText(), "100.00%");
    EXPECT_EQ(area.ScorePosition(), 100);
    EXPECT_EQ(Answer(form).GetAnswerList(), (TIntegerArray{0, 1, 3}));
    EXPECT_FALSE(area.AnswerRightAction()->isEnabled());
    ASSERT_NE(area.Form(), nullptr);
    EXPECT_TRUE(before.isNull());  // a new viewer shows the new answer
    EXPECT_EQ(&area.Form()->Question(), area.AnswerQuestion());
    // Any change of the answer after the button was used makes it available again, here with one
    // right option out of three.
    Answer(form).SetAnswers({0});
    EXPECT_TRUE(area.AnswerRightAction()->isEnabled());
    EXPECT_EQ(area.ScoreText(), " 33.33%");

    area.ResetAnswerAction()->trigger();
    EXPECT_TRUE(Answer(form).GetAnswerList().empty());
    EXPECT_EQ(area.ScoreText(), "  0.00%");
    EXPECT_FALSE(area.ResetAnswerAction()->isEnabled());
    EXPECT_TRUE(area.AnswerRightAction()->isEnabled());
    Answer(form).SetAnswers({1});
    EXPECT_TRUE(area.ResetAnswerAction()->isEnabled());
    // The test's question itself was never answered.
    EXPECT_EQ(dynamic_cast<TTestQuestion&>(First(form)).GetTestState().GetAnswerList(),
              (TIntegerArray{0, 1, 3}));

    // Several rows selected: the area shows nothing and the buttons rest.
    form.SelectRows({});
    form.FlushSelectionChange();
    EXPECT_EQ(area.Form(), nullptr);
    // With no question to show the score is an empty text, unlike the 0.00% of a question that is
    // shown but unanswered.
    EXPECT_EQ(area.ScoreText(), "");
    for (QAction* a :
         {area.AnswerRightAction(), area.ResetAnswerAction(), area.ProduceQuestionAction()})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
}

TEST_F(QuestionPreviewTest, ProfileChoiceShowsWithTwoOrMoreAndFallsBackOnReload)
{
    auto q = Numbered(3, {0});
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    ToxTestEditorForm& form = Open(std::move(q));
    TQuestionPreviewArea& area = form.PreviewArea();
    QComboBox& box = area.ProfileBox();
    ShowPreview(form);

    // No stored collection: a default profile, no choice.
    EXPECT_EQ(area.ProfileIndex(), -1);
    EXPECT_TRUE(box.isHidden());

    // The cases run in order on one window, so each starts from the profile the previous one left.
    // The third leaves index 1 chosen; the fourth then has a single profile, index 1 no longer
    // exists, and the choice falls back to 0. An empty collection gives -1, as with no collection
    // at all.
    const struct {
        std::vector<std::string> Titles;
        int ChooseBefore;  // -1: nothing chosen in the box first
        int Index;
        bool Shown;
    } cases[] = {
        {{"Один"}, -1, 0, false},
        {{"Один", "Два"}, -1, 0, true},
        {{"Один", "Два", ""}, 1, 1, true},  // the choice stays while it is valid
        {{"Один"}, -1, 0, false},           // beyond the new count: the first one
        {{}, -1, -1, false},
    };
    for (const auto& c : cases) {
        if (c.ChooseBefore >= 0) {
            // The titles are loaded once beforehand, so that the box has an item to choose; the
            // reload after this block is the one under test.
            form.ReloadProfiles(*Profiles(c.Titles));
            box.setCurrentIndex(c.ChooseBefore);
            // Qt emits activated only when the user picks an item, not on setCurrentIndex, so the
            // signal is sent by hand.
            emit box.activated(c.ChooseBefore);
        }
        form.ReloadProfiles(*Profiles(c.Titles));
        SCOPED_TRACE(c.Titles.size());
        EXPECT_EQ(area.ProfileIndex(), c.Index);
        EXPECT_EQ(!box.isHidden(), c.Shown);
        EXPECT_EQ(box.count(), static_cast<int>(c.Titles.size()));
        EXPECT_EQ(box.currentIndex(), c.Index);
    }
    form.ReloadProfiles(*Profiles({"Один", "Два", ""}));
    EXPECT_EQ(box.itemText(2).toStdString(), "<безымянный>");

    // A profile whose modifier fails: its message in the area; the other tab still edits.
    ToxTestProfile failing;
    failing.SetTitle("Сбой");
    failing.GetModifierList().Add(std::make_unique<ToxmodPreviewFailure>());
    ToxTestProfileCollection withFailure;
    withFailure.AddProfile(failing);
    form.ReloadProfiles(withFailure);
    // Asks for a new copy explicitly, so the failing modifier has to run before the error is
    // checked.
    area.ProduceQuestionAction()->trigger();
    EXPECT_EQ(area.Error(), "Модификатор не сработал.");
    EXPECT_EQ(area.Form(), nullptr);
    EXPECT_EQ(area.AnswerQuestion(), nullptr);
    EXPECT_EQ(area.ScoreText(), "");
    form.QuestionTabs().setCurrentIndex(0);
    // The failure stays within the preview: the editor opens as usual and the question is still in
    // the list.
    EXPECT_NE(form.EditorHost().Form(), nullptr);
    EXPECT_EQ(form.QuestionList().topLevelItemCount(), 1);
}

TEST_F(QuestionPreviewTest, AnEvaluationErrorStandsInPlaceOfTheScore)
{
    ToxTestEditorForm& form = Open(Numbered(3, {0}));
    // Two profiles make the choice box visible. With fewer it would be hidden anyway, and the
    // check that the error hides it would prove nothing.
    form.ReloadProfiles(*Profiles({"Один", "Два"}));
    ShowPreview(form);
    TQuestionPreviewArea& area = form.PreviewArea();
    ASSERT_NE(area.Form(), nullptr) << area.Error();
    EXPECT_FALSE(area.ProfileBox().isHidden());

    Answer(form).SetAnswers({7});  // no such option: the kind refuses to score it
    EXPECT_EQ(area.EvaluationError(), "Incompatible question state.");
    EXPECT_EQ(area.ScoreText(), "");
    EXPECT_TRUE(area.ProfileBox().isHidden());  // the message takes its place

    // A valid answer is enough to clear the message and bring back both the score and the profile
    // box; no new copy is requested.
    Answer(form).SetAnswers({0});
    EXPECT_EQ(area.EvaluationError(), "");
    EXPECT_EQ(area.ScoreText(), "100.00%");
    EXPECT_FALSE(area.ProfileBox().isHidden());
}

TEST_F(QuestionPreviewTest, EveryKindPreviewsAFreshQuestionInItsViewer)
{
    // The names are class names without the leading T. The viewer's class is derived from them as
    // well, so "BindQuestion" must be shown by TBindQuestionForm.
    for (const char* kind : {"TestQuestion", "SimpleQuestion", "SequenceQuestion", "BindQuestion",
                             "ArrangeQuestion"}) {
        SCOPED_TRACE(kind);
        auto q = TQuestion::CreateInstanceOf(kind);
        q->Initialize();
        ToxTestEditorForm& form = Open(std::move(q));
        ShowPreview(form);
        TQuestionPreviewArea& area = form.PreviewArea();
        ASSERT_NE(area.Form(), nullptr) << area.Error();
        EXPECT_EQ(area.Form()->metaObject()->className(), std::string("T") + kind + "Form");
        // The score is empty when evaluation fails, so any text here means that the kind could
        // score a question nobody has answered.
        EXPECT_NE(area.ScoreText(), "") << area.EvaluationError();
        area.AnswerRightAction()->trigger();
        // Giving the right answer replaces the viewer, so its presence is checked again.
        ASSERT_NE(area.Form(), nullptr);
        EXPECT_EQ(area.ScoreText(), "100.00%");
        main->FreeAllWindows();
    }
}

TEST_F(QuestionPreviewTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        ToxTestEditorForm& form = Open(Numbered(4, {1}));
        // Two profiles, so that the choice box is part of the preview being checked.
        form.ReloadProfiles(*Profiles({"Итоговый", "Пробный"}));
        form.resize(1000, 640);
        ExpectWindowFits(form, "test-editor-design-" + font);
        ShowPreview(form);
        ASSERT_NE(form.PreviewArea().Form(), nullptr) << form.PreviewArea().Error();
        Answer(form).SetAnswers({1});
        ExpectWindowFits(form, "test-editor-preview-" + font);
        // Each font gets a window of its own, so the last one is freed before the next round opens
        // another.
        main->FreeAllWindows();
    });
}

}  // namespace
