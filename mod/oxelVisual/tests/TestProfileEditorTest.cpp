// The test profile dialog: permissions, the options' rules, the result flags' cascade, the OK
// rule, what OK and Cancel leave in the profile, and the modifiers and the scale it embeds.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelVisual/MarkScaleEditorForm.h"
#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "tech/bag/Bag.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "VisualTestSupport.h"

namespace {

class TestProfileEditorTest : public TUiTest {};

QCheckBox& Box(QWidget& d, const char* name)
{
    return Child<QCheckBox>(d, name);
}

QLineEdit& Edit(QWidget& d, const char* name)
{
    return Child<QLineEdit>(d, name);
}

QPushButton& Ok(QWidget& d)
{
    return Child<QPushButton>(d, "btnOk");
}

// The script is queued before the dialog opens, since OpenModal does not return until the script
// has closed it. In these tests the result is true after OK and false after a rejection.
bool Open(ToxTestProfile& profile, TDialogScript script, TProfilePermissions p = {})
{
    TModalDialog::QueueScript(std::move(script));
    return ToxTestProfileEditorForm::OpenModal(profile, p.Title, p.Configuration, p.ResultPolicy,
                                               p.MarkScale, "", "");
}

// The order fixes the character positions in PolicyState: 0 is the master box, 1 to 3 the totals,
// 4 the question results with their details at 5 to 7, and 8 the section results with theirs at 9
// to 12.
const char* const kPolicyBoxes[] = {"cbResultsAvailable",
                                    "cbTotalPartRightAvailable",
                                    "cbTotalMarkAvailable",
                                    "cbTotalWeightRightAvailable",
                                    "cbQuestionResultsAvailable",
                                    "cbQuestionPartRightAvailable",
                                    "cbQuestionRightAnswerAvailable",
                                    "cbQuestionWeightAvailable",
                                    "cbSectionResultsAvailable",
                                    "cbSectionPartRightAvailable",
                                    "cbSectionWeightRightAvailable",
                                    "cbSectionQuestionCountAvailable",
                                    "cbSectionQuestionsAvailable"};

// "1" ticked, "0" clear, "-" when disabled, per policy box in order.
std::string PolicyState(QWidget& d)
{
    // A fourth mark, "x", stands for a box that is disabled but still ticked. None of the expected
    // strings contains it, so a box that greys without being cleared fails the comparison.
    std::string out;
    for (const char* name : kPolicyBoxes)
        out += !Box(d, name).isEnabled() ? (Box(d, name).isChecked() ? "x" : "-")
                                         : (Box(d, name).isChecked() ? "1" : "0");
    return out;
}

}  // namespace

TEST_F(TestProfileEditorTest, ConfigurationValidity)
{
    // Each flag decides whether the text after it counts. Every invalid row sets a single flag and
    // spoils that flag's text, so a failure points at one rule.
    const struct {
        bool perSection;
        const char* count;
        bool limit;
        const char* minutes;
        bool labels;
        const char* expression;
        bool valid;
    } cases[] = {
        {false, "", false, "", false, "", true},
        {false, "abc", false, "-1", false, "((", true},  // unchosen texts do not count
        {true, "1", true, "999", false, "", true},
        {true, "0", false, "", false, "", false},
        {true, "-3", false, "", false, "", false},
        {true, "x", false, "", false, "", false},
        {true, "", false, "", false, "", false},
        {false, "", true, "0", false, "", false},
        {false, "", true, "15", true, "  важное  ", true},
        {false, "", false, "", true, "важное и (", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileConfigurationValid(c.perSection, c.count, c.limit, c.minutes, c.labels,
                                            c.expression),
                  c.valid)
            << c.count << "|" << c.minutes << "|" << c.expression;
}

TEST_F(TestProfileEditorTest, AllAndNoLimitOpenGreyedAndOkWritesTheOptions)
{
    ToxTestProfile profile;
    profile.SetTitle("Старый");
    EXPECT_TRUE(Open(profile, [](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Профиль тестирования");
        EXPECT_TRUE(Child<QRadioButton>(d, "rbAllQuestions").isChecked());
        EXPECT_TRUE(Child<QRadioButton>(d, "rbNoTimeLimit").isChecked());
        // Click focus keeps the field out of the Tab order while its option is not chosen, yet a
        // mouse click can still reach it; choosing the option changes this to strong focus, which
        // includes Tab.
        EXPECT_EQ(Edit(d, "edtQuestionsPerSection").focusPolicy(), Qt::ClickFocus);
        EXPECT_EQ(Edit(d, "edtTimeLimitMinutes").focusPolicy(), Qt::ClickFocus);
        EXPECT_TRUE(Ok(d).isEnabled());
        // The stored title shows what is done to spaces: the outer ones are dropped and the inner
        // run of three becomes one.
        Edit(d, "edtProfileTitle").setText("  Итоговый   тест ");
        Child<QRadioButton>(d, "rbTimeLimit").setChecked(true);
        EXPECT_EQ(Edit(d, "edtTimeLimitMinutes").focusPolicy(), Qt::StrongFocus);
        EXPECT_FALSE(Ok(d).isEnabled());  // no minutes yet
        Edit(d, "edtTimeLimitMinutes").setText("45");
        EXPECT_TRUE(Ok(d).isEnabled());
        // Typed while the filter's box is clear, so it neither blocks OK nor reaches the profile,
        // whose expression is still empty afterwards.
        Edit(d, "edtLabelExpression").setText("важное");  // the filter stays off
        Box(d, "cbShuffleQuestions").setChecked(true);
        Box(d, "cbWeightsAvailable").setChecked(true);
        Ok(d).click();
    }));
    const ToxWorkConfiguration& c = profile.GetConfiguration();
    EXPECT_EQ(profile.GetTitle(), "Итоговый тест");
    // Zero is how the configuration stores the choice of all questions.
    EXPECT_EQ(c.GetQuestionsPerSection(), 0);
    EXPECT_EQ(c.GetTimeLimitMinutes(), 45);
    EXPECT_FALSE(c.UseLabelExpression);
    EXPECT_EQ(c.LabelExpression.GetText(), "");
    EXPECT_TRUE(c.ShuffleQuestions);
    EXPECT_TRUE(c.WeightsAvailable);
}

TEST_F(TestProfileEditorTest, BadNumbersKeepOkDisabledUntilTheOtherOptionIsChosen)
{
    ToxTestProfile profile;
    // A stored count above zero makes the dialog open with the per-section option chosen, so the
    // bad texts below count against OK at once.
    profile.GetConfiguration().SetQuestionsPerSection(5);
    profile.GetConfiguration().UseLabelExpression = true;
    profile.GetConfiguration().LabelExpression.SetText("важное");
    EXPECT_TRUE(Open(profile, [](QDialog& d) {
        EXPECT_EQ(Edit(d, "edtQuestionsPerSection").text().toStdString(), "5");
        EXPECT_EQ(Edit(d, "edtQuestionsPerSection").maxLength(), 3);
        for (const char* bad : {"0", "-1", "ab"}) {
            Edit(d, "edtQuestionsPerSection").setText(bad);
            EXPECT_FALSE(Ok(d).isEnabled()) << bad;
        }
        // The bad text "ab" is still in the field, but it no longer matters once the other option
        // is chosen.
        Child<QRadioButton>(d, "rbAllQuestions").setChecked(true);
        EXPECT_TRUE(Ok(d).isEnabled());
        Edit(d, "edtLabelExpression").setText("важное и (");
        EXPECT_FALSE(Ok(d).isEnabled());
        // The broken expression stays in its field as well; switching the filter off is enough to
        // enable OK.
        Box(d, "cbUseLabelExpression").setChecked(false);
        EXPECT_TRUE(Ok(d).isEnabled());
        EXPECT_TRUE(TMessageBox::Shown().empty());  // no message for bad input
        Ok(d).click();
    }));
    EXPECT_EQ(profile.GetConfiguration().GetQuestionsPerSection(), 0);
    EXPECT_FALSE(profile.GetConfiguration().UseLabelExpression);
    // The profile held an expression before, so this shows that OK with the filter off erases the
    // stored text and doesn't just leave it unused.
    EXPECT_EQ(profile.GetConfiguration().LabelExpression.GetText(), "");
}

TEST_F(TestProfileEditorTest, EditableAnswersClearAndDisableTheInstantOptions)
{
    ToxTestProfile profile;
    EXPECT_FALSE(Open(profile, [](QDialog& d) {
        Box(d, "cbInstantQuestionResults").setChecked(true);
        Box(d, "cbInstantOverallPercent").setChecked(true);
        // Ticking this box is what clears the two options; that happens on the change and not when
        // a profile is loaded, as the second half shows.
        Box(d, "cbEditableAnswers").setChecked(true);
        for (const char* name : {"cbInstantQuestionResults", "cbInstantOverallPercent"}) {
            EXPECT_FALSE(Box(d, name).isChecked()) << name;
            EXPECT_FALSE(Box(d, name).isEnabled()) << name;
        }
        Box(d, "cbEditableAnswers").setChecked(false);
        EXPECT_TRUE(Box(d, "cbInstantQuestionResults").isEnabled());
        EXPECT_FALSE(Box(d, "cbInstantQuestionResults").isChecked());  // not restored
        d.reject();
    }));

    // A stored profile with both shows the instant options ticked but disabled, and keeps them.
    ToxWorkConfiguration& c = profile.GetConfiguration();
    // A combination that ticking the boxes in the dialog would not produce, so it is put straight
    // into the profile.
    c.EditableAnswers = c.InstantQuestionResults = c.InstantOverallPercent = true;
    EXPECT_TRUE(Open(profile, [](QDialog& d) {
        EXPECT_TRUE(Box(d, "cbInstantQuestionResults").isChecked());
        EXPECT_FALSE(Box(d, "cbInstantQuestionResults").isEnabled());
        Ok(d).click();
    }));
    EXPECT_TRUE(c.InstantQuestionResults && c.InstantOverallPercent);
}

TEST_F(TestProfileEditorTest, ResultFlagsCascade)
{
    ToxTestProfile profile;
    EXPECT_TRUE(Open(profile, [](QDialog& d) {
        // With the master box clear, the other twelve are disabled.
        EXPECT_EQ(PolicyState(d), "0------------");
        Box(d, "cbResultsAvailable").setChecked(true);
        // Ticking the master box also ticks the total part and the total mark. The weight and the
        // two group boxes become available but stay clear, and the groups' details remain
        // disabled.
        EXPECT_EQ(PolicyState(d), "11100---0----");
        Box(d, "cbQuestionResultsAvailable").setChecked(true);
        // The question group brings its first detail, the part right, ticked; the right answer and
        // the weight become available but clear.
        EXPECT_EQ(PolicyState(d), "111011000----");
        Box(d, "cbSectionResultsAvailable").setChecked(true);
        // The section group follows the same pattern at positions 8 to 12: its part right is
        // ticked and the other three are available.
        EXPECT_EQ(PolicyState(d), "1110110011000");
        Box(d, "cbSectionQuestionsAvailable").setChecked(true);
        Box(d, "cbQuestionWeightAvailable").setChecked(true);
        EXPECT_EQ(PolicyState(d), "1110110111001");
        Box(d, "cbQuestionResultsAvailable").setChecked(false);
        // The last box goes too, although the section group is still on: the sections' question
        // lists need both the section results and the question results.
        EXPECT_EQ(PolicyState(d), "11100---1100-");
        Box(d, "cbQuestionResultsAvailable").setChecked(true);
        Box(d, "cbResultsAvailable").setChecked(false);  // everything below goes
        EXPECT_EQ(PolicyState(d), "0------------");
        // Starts again from the defaults of a fresh tick, total part and total mark, so the two
        // changes after it leave part and weight in the saved policy.
        Box(d, "cbResultsAvailable").setChecked(true);
        Box(d, "cbTotalWeightRightAvailable").setChecked(true);
        Box(d, "cbTotalMarkAvailable").setChecked(false);
        Ok(d).click();
    }));
    const ToxStudentResultPolicy& p = profile.GetResultPolicy();
    EXPECT_TRUE(p.ResultsAvailable && p.TotalPartRightAvailable && p.TotalWeightRightAvailable);
    EXPECT_FALSE(p.TotalMarkAvailable || p.QuestionResultsAvailable || p.SectionQuestionsAvailable);

    // A stored policy shows as it is.
    ToxStudentResultPolicy& q = profile.GetResultPolicy();
    // Set directly in the profile, on top of what the first dialog saved.
    q.QuestionResultsAvailable = q.QuestionWeightAvailable = true;
    q.SectionResultsAvailable = q.SectionQuestionsAvailable = true;
    EXPECT_FALSE(Open(profile, [](QDialog& d) {
        // The question and section parts, at positions 5 and 9, are clear although their groups
        // are on: the ticks that come with a group belong to the user's click and are not added
        // when a stored policy is shown.
        EXPECT_EQ(PolicyState(d), "1101100110001");
        d.reject();
    }));
}

TEST_F(TestProfileEditorTest, AViewerChangesNothingAndShowsModifiersReadOnly)
{
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.GetResultPolicy().ResultsAvailable = true;
    // A full copy to compare with at the end, so a change anywhere in the stored profile would
    // show, not just in the fields this test names.
    const auto before = profile.Clone();
    EXPECT_FALSE(Open(profile,
                      [](QDialog& d) {
                          EXPECT_FALSE(Ok(d).isVisible());
                          QPushButton& close = Child<QPushButton>(d, "btnCancel");
                          EXPECT_EQ(close.text().toStdString(), "Закрыть");
                          EXPECT_TRUE(close.isDefault());
                          EXPECT_TRUE(Edit(d, "edtProfileTitle").isReadOnly());
                          EXPECT_TRUE(Edit(d, "edtLabelExpression").isReadOnly());
                          for (const char* name :
                               {"cbShuffleQuestions", "cbEditableAnswers", "cbUseLabelExpression"})
                              EXPECT_FALSE(Box(d, name).isEnabled()) << name;
                          EXPECT_FALSE(Child<QRadioButton>(d, "rbAllQuestions").isEnabled());
                          for (const char* name : kPolicyBoxes)
                              EXPECT_FALSE(Box(d, name).isEnabled()) << name;
                          auto& scale =
                              *static_cast<ToxTestProfileEditorForm&>(d).MarkScaleEditor();
                          EXPECT_FALSE(scale.findChild<QAction*>("actAddItem")->isEnabled());
                          ASSERT_EQ(Child<QListWidget>(d, "lbxModifiers").count(), 1);
                          QPushButton& details = Child<QPushButton>(d, "btnEditModifiers");
                          // The button stays enabled for a viewer because it opens the modifier
                          // list, which is then itself read-only.
                          EXPECT_TRUE(details.isEnabled());
                          // Queued before the click, because the click opens a second modal dialog
                          // and returns only when that one has closed.
                          TModalDialog::QueueScript([](QDialog& list) {
                              EXPECT_FALSE(Child<QPushButton>(list, "btnOk").isVisible());
                              EXPECT_FALSE(list.findChild<QAction*>("actDelete")->isEnabled());
                              list.reject();
                          });
                          details.click();
                          d.reject();
                      },
                      {false, false, false, false}));
    EXPECT_TRUE(SameStorableObjects(profile, *before));
}

TEST_F(TestProfileEditorTest, CancelKeepsEverythingButTheScaleEdits)
{
    ToxTestProfile profile;
    profile.SetTitle("Профиль 1");
    EXPECT_FALSE(Open(profile, [](QDialog& d) {
        Edit(d, "edtProfileTitle").setText("Другой");
        Box(d, "cbShuffleQuestions").setChecked(true);
        Box(d, "cbResultsAvailable").setChecked(true);
        // Modifiers edited and confirmed in their own dialog still wait for this one's OK.
        TModalDialog::QueueScript([](QDialog& list) {
            // Triggering this brings up the menu of modifier kinds. The wanted action is then
            // triggered directly and not by a mouse click, so the menu has to be closed by hand.
            list.findChild<QAction*>("actAdd")->trigger();
            QAction* shuffle =
                list.findChild<QMenu*>("pmModifiers")->findChild<QAction*>("oxmodShuffle");
            list.findChild<QMenu*>("pmModifiers")->close();
            shuffle->trigger();
            list.accept();
        });
        Child<QPushButton>(d, "btnEditModifiers").click();
        // Accepting the inner dialog already updates the list shown in this one, before this
        // dialog's own OK or Cancel.
        EXPECT_EQ(Child<QListWidget>(d, "lbxModifiers").count(), 1);
        auto& pages = Child<QTabWidget>(d, "pcMain");
        // Page 2 is the mark scale; the key press that follows goes to the tab widget and not to
        // the scale editor itself.
        pages.setCurrentIndex(2);
        QTest::keyClick(&pages, Qt::Key_F2);  // adds the first mark
        d.reject();
    }));
    EXPECT_EQ(profile.GetTitle(), "Профиль 1");
    EXPECT_FALSE(profile.GetConfiguration().ShuffleQuestions);
    EXPECT_FALSE(profile.GetResultPolicy().ResultsAvailable);
    // The scale editor works on the profile's own scale, so the mark added with F2 survives
    // Cancel, while the title, the shuffle option and the result flag keep their old values.
    EXPECT_EQ(profile.GetMarkScale().GetItemCount(), 1);
}

TEST_F(TestProfileEditorTest, CaptionsOfTheCollectionEditorsNewProfile)
{
    ToxTestProfile profile;
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Создать профиль тестирования");
        EXPECT_EQ(Ok(d).text().toStdString(), "Создать");
        Edit(d, "edtProfileTitle").setText("Контрольная");
        Ok(d).click();
    });
    // Calls OpenModal directly, because the Open helper has no parameters for the window caption
    // and the text of the OK button.
    EXPECT_TRUE(ToxTestProfileEditorForm::OpenModal(profile, true, true, true, true,
                                                    "Создать профиль тестирования", "Создать"));
    EXPECT_EQ(profile.GetTitle(), "Контрольная");
}

TEST_F(TestProfileEditorTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        profile.SetTitle("Итоговый контроль");
        profile.GetConfiguration().SetTimeLimitMinutes(40);
        // Gives the third page rows to lay out, as the title and the time limit do for the first.
        profile.GetMarkScale().SetItems({{"2", 0}, {"3", 0.5f}, {"4", 0.7f}, {"5", 0.85f}});
        // Shown without a modal loop, so the test can switch pages itself and needs no script. The
        // profile is declared before the form and so outlives it.
        ToxTestProfileEditorForm form;
        form.Initialize(profile, {}, "", "");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto& pages = Child<QTabWidget>(form, "pcMain");
        // In the order of the tabs; each name goes into the label of its check, such as
        // "profile-results-" followed by the font.
        const char* names[] = {"parameters", "results", "scale"};
        for (int i = 0; i < 3; ++i) {
            pages.setCurrentIndex(i);
            ExpectWindowFits(form, std::string("profile-") + names[i] + "-" + font);
        }
    });
}
