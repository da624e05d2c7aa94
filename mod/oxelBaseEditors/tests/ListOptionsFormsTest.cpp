// The options dialogs of the list kinds: what each choice stores, how stored values reopen,
// and the rule that keeps OK disabled while a chosen number is out of range or no number.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <initializer_list>
#include <string>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBaseEditors/ListOptionsForms.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// Finds a descendant at any depth by type and object name. A miss is recorded with the name and
// null is returned; ASSERT_NE is no option here, as it works only in functions returning void.
template <class T = QWidget>
T* Child(QWidget& d, const char* name)
{
    T* w = d.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// QAbstractButton is the common base of push and radio buttons, so one helper serves both the
// choices and OK or Cancel.
void Click(QWidget& d, const char* name)
{
    Child<QAbstractButton>(d, name)->click();
}

// insert replaces the selection, so the old number never mixes with the new text, and an empty
// text leaves the edit empty.
void Type(QWidget& d, const char* name, const char* text)
{
    QLineEdit* edit = Child<QLineEdit>(d, name);
    edit->selectAll();
    edit->insert(QString::fromUtf8(text));  // as typed; keyClicks knows no Cyrillic
}

bool OkEnabled(QWidget& d)
{
    return Child<QPushButton>(d, "btnOk")->isEnabled();
}

class ListOptionsFormsTest : public TUiTest {
protected:
    // Runs the dialog with script acting on it and pressing OK when ok.
    template <class Form, class Question>
    bool Run(Question& q, const std::function<void(QDialog&)>& script, bool ok = true)
    {
        // Capturing by reference works because the dialog runs and closes inside Execute, before
        // Run returns. With ok true the script must leave OK enabled: a click on a disabled button
        // does nothing and the dialog would stay open.
        TModalDialog::QueueScript([&](QDialog& d) {
            script(d);
            Click(d, ok ? "btnOk" : "btnCancel");
        });
        // 50 is the largest number the dialog accepts. The result is true after OK and false after
        // Cancel.
        return Form::Execute(q, 50);
    }
};

// Both ends of the range belong to it, and the whole text must be the number: a space before it or
// a letter after it fails. "0" shows the part of the minimum, being refused from 1 and accepted
// from 0.
TEST(CountTextTest, AnIntegerWithinItsRange)
{
    const struct {
        const char* text;
        int minimum;
        bool valid;
    } cases[] = {
        {"1", 1, true},   {"50", 1, true}, {"0", 1, false}, {"51", 1, false}, {"0", 0, true},
        {"-1", 0, false}, {"a", 1, false}, {"", 1, false},  {" 2", 1, false}, {"2a", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCountText(c.text, c.minimum, 50), c.valid) << '"' << c.text << '"';
}

TEST_F(ListOptionsFormsTest, OrderingStoresAllAsZeroAndANumberAsItIs)
{
    TSequenceQuestion q;
    // Only the sequence gets a number. The trash count keeps its initial 0, so one dialog shows
    // both ways of reopening.
    q.SetSequenceItemsUsed(7);
    EXPECT_TRUE(Run<TSequenceQuestionOptionsForm>(q, [](QDialog& d) {
        // A stored number reopens chosen, "Все" for a stored 0.
        EXPECT_TRUE(Child<QRadioButton>(d, "rbSequenceLimit")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(d, "edtSequence")->text(), "7");
        EXPECT_TRUE(Child<QRadioButton>(d, "rbTrashAll")->isChecked());
        EXPECT_FALSE(Child<QLineEdit>(d, "edtTrash")->isEnabled());
        // A stored 0 is not shown as a number: the disabled edit holds 1, the smallest count
        // allowed, so choosing the limit starts from a value OK accepts.
        EXPECT_EQ(Child<QLineEdit>(d, "edtTrash")->text(), "1");
        Click(d, "rbSequenceAll");
        EXPECT_FALSE(Child<QLineEdit>(d, "edtSequence")->isEnabled());
        Click(d, "rbTrashLimit");
        // Choosing a limit also moves the focus to its edit, so the user can type at once.
        EXPECT_EQ(d.focusWidget(), Child<QLineEdit>(d, "edtTrash"));
        Type(d, "edtTrash", "2");
    }));
    // The 7 became 0 through "rbSequenceAll", although the disabled edit was never cleared.
    EXPECT_EQ(q.GetSequenceItemsUsed(), 0);
    EXPECT_EQ(q.GetTrashItemsUsed(), 2);

    // Cancelled: nothing changes.
    EXPECT_FALSE(Run<TSequenceQuestionOptionsForm>(
        q, [](QDialog& d) { Click(d, "rbTrashAll"); }, false));
    // Confirming the same click would have stored 0.
    EXPECT_EQ(q.GetTrashItemsUsed(), 2);
}

TEST_F(ListOptionsFormsTest, OkWaitsForAnIntegerWithinTheRange)
{
    // Every number edit of every dialog, with what each text allows.
    const struct {
        const char* text;
        bool ok;
    } texts[] = {{"0", false}, {"51", false}, {"ж", false}, {"", false}, {"50", true}, {"1", true}};
    // Each run ends with Cancel, because after a text such as "51" OK is disabled and could not
    // close the dialog.
    for (const auto& t : texts) {
        for (const auto& names :
             {std::pair{"rbSequenceLimit", "edtSequence"}, std::pair{"rbTrashLimit", "edtTrash"}}) {
            // Named copies: clang cannot capture structured bindings in a lambda.
            const char* limit = names.first;
            const char* edit = names.second;
            // A new question for each edit starts the dialog with no limit chosen, so only the
            // edit under test decides about OK.
            TSequenceQuestion q;
            Run<TSequenceQuestionOptionsForm>(
                q,
                [&](QDialog& d) {
                    Click(d, limit);
                    Type(d, edit, t.text);
                    EXPECT_EQ(OkEnabled(d), t.ok) << edit << " \"" << t.text << '"';
                },
                false);
        }
        for (const auto& names :
             {std::pair{"rbLeftLimit", "edtLeft"}, std::pair{"rbRightLimit", "edtRight"}}) {
            const char* limit = names.first;
            const char* edit = names.second;
            TBindQuestion q;
            Run<TBindQuestionOptionsForm>(
                q,
                [&](QDialog& d) {
                    Click(d, limit);
                    Type(d, edit, t.text);
                    EXPECT_EQ(OkEnabled(d), t.ok) << edit << " \"" << t.text << '"';
                    // "Все" takes the number out of the rule.
                    Click(d, edit == std::string("edtLeft") ? "rbLeftAll" : "rbRightEqualsLeft");
                    // The edit still holds the tested text, for example "51", and OK is enabled
                    // all the same: only the number of the chosen limit counts.
                    EXPECT_TRUE(OkEnabled(d));
                },
                false);
        }
        // Only edtItemsUsed is tried here. The minimum per category may be 0, so it does not fit
        // this table and is checked in the classification test.
        TArrangeQuestion q;
        Run<TArrangeQuestionOptionsForm>(
            q,
            [&](QDialog& d) {
                Click(d, "rbUseLimit");
                Type(d, "edtItemsUsed", t.text);
                EXPECT_EQ(OkEnabled(d), t.ok) << "edtItemsUsed \"" << t.text << '"';
            },
            false);
    }
}

// One integer holds the three choices: 0 takes all the extras, -1 as many as on the left, and a
// positive number that many. The same question goes through three dialogs, so each opening shows
// what the one before stored.
TEST_F(ListOptionsFormsTest, MatchingRightColumnStoresItsThreeChoices)
{
    TBindQuestion q;
    // "Столько же, сколько слева" stores -1 and reopens chosen.
    ASSERT_TRUE(Run<TBindQuestionOptionsForm>(q, [](QDialog& d) {
        EXPECT_TRUE(Child<QRadioButton>(d, "rbRightAll")->isChecked());
        Click(d, "rbRightEqualsLeft");
    }));
    EXPECT_EQ(q.GetRightExtraItemsUsed(), -1);
    EXPECT_EQ(q.GetLeftItemsUsed(), 0);
    ASSERT_TRUE(Run<TBindQuestionOptionsForm>(q, [](QDialog& d) {
        EXPECT_TRUE(Child<QRadioButton>(d, "rbRightEqualsLeft")->isChecked());
        EXPECT_FALSE(Child<QLineEdit>(d, "edtRight")->isEnabled());
        // The label after the number chooses it.
        QTest::mouseClick(Child<QLabel>(d, "lblRightMore"), Qt::LeftButton);
        // Clicking the label has the full effect of clicking the radio button: the choice changes
        // and the edit gets the focus.
        EXPECT_TRUE(Child<QRadioButton>(d, "rbRightLimit")->isChecked());
        EXPECT_EQ(d.focusWidget(), Child<QLineEdit>(d, "edtRight"));
        Type(d, "edtRight", "2");
        Click(d, "rbLeftLimit");
        Type(d, "edtLeft", "4");
    }));
    EXPECT_EQ(q.GetRightExtraItemsUsed(), 2);
    EXPECT_EQ(q.GetLeftItemsUsed(), 4);
    ASSERT_TRUE(Run<TBindQuestionOptionsForm>(q, [](QDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtRight")->text(), "2");
        EXPECT_EQ(Child<QLineEdit>(d, "edtLeft")->text(), "4");
        Click(d, "rbRightAll");
    }));
    // The right column went from 2 back to 0 while the left kept its 4, so the two columns are
    // stored independently.
    EXPECT_EQ(q.GetRightExtraItemsUsed(), 0);
    EXPECT_EQ(q.GetLeftItemsUsed(), 4);
}

// The minimum per category depends on the limit: it can be edited only while a limit is chosen and
// is stored together with it.
TEST_F(ListOptionsFormsTest, ClassificationStoresTheLimitWithItsMinimum)
{
    TArrangeQuestion q;
    ASSERT_TRUE(Run<TArrangeQuestionOptionsForm>(q, [](QDialog& d) {
        // "Все" disables the minimum with its label too.
        EXPECT_FALSE(Child<QLineEdit>(d, "edtMinItemsPerCategoryUsed")->isEnabled());
        EXPECT_FALSE(Child<QLabel>(d, "lblMinItemsPerCategoryUsed")->isEnabled());
        Click(d, "rbUseLimit");
        EXPECT_TRUE(Child<QLabel>(d, "lblMinItemsPerCategoryUsed")->isEnabled());
        Type(d, "edtItemsUsed", "12");
        // The minimum may be 0, not more than the largest number.
        Type(d, "edtMinItemsPerCategoryUsed", "101");
        EXPECT_FALSE(OkEnabled(d));
        // Accepted here although edtItemsUsed refuses 0, because the two edits have different
        // lower ends.
        Type(d, "edtMinItemsPerCategoryUsed", "0");
        EXPECT_TRUE(OkEnabled(d));
        Type(d, "edtMinItemsPerCategoryUsed", "3");
    }));
    EXPECT_EQ(q.GetItemsUsed(), 12);
    EXPECT_EQ(q.GetMinItemsPerCategoryUsed(), 3);
    ASSERT_TRUE(Run<TArrangeQuestionOptionsForm>(q, [](QDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtItemsUsed")->text(), "12");
        EXPECT_EQ(Child<QLineEdit>(d, "edtMinItemsPerCategoryUsed")->text(), "3");
        Click(d, "rbUseAll");
    }));
    // Going back to all items resets both numbers, 12 and 3, since a minimum has no meaning
    // without a limit.
    EXPECT_EQ(q.GetItemsUsed(), 0);
    EXPECT_EQ(q.GetMinItemsPerCategoryUsed(), 0);
}

TEST_F(ListOptionsFormsTest, UpDownStepsWithinTheRange)
{
    TSequenceQuestion q;
    // One below the largest number, so the first click on the arrow reaches 50 and the second must
    // leave it there.
    q.SetSequenceItemsUsed(49);
    ASSERT_TRUE(Run<TSequenceQuestionOptionsForm>(q, [](QDialog& d) {
        // btnUp is looked up inside udSequence, so a button of the same name elsewhere in the
        // dialog cannot be taken for it.
        auto* up = Child<QWidget>(d, "udSequence")->findChild<QToolButton*>("btnUp");
        QTest::mouseClick(up, Qt::LeftButton);
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(Child<QLineEdit>(d, "edtSequence")->text(), "50");
        // A letter: the arrow key steps from the last good number.
        Type(d, "edtSequence", "x");
        // The last good number was 50, so Down gives 49 and the letter is gone. That also makes
        // the edit valid again, which the OK click at the end of Run needs.
        QTest::keyClick(Child<QLineEdit>(d, "edtSequence"), Qt::Key_Down);
        EXPECT_EQ(Child<QLineEdit>(d, "edtSequence")->text(), "49");
    }));
    EXPECT_EQ(q.GetSequenceItemsUsed(), 49);
    // A stored number beyond the range opens at its end.
    q.SetTrashItemsUsed(70);
    ASSERT_TRUE(Run<TSequenceQuestionOptionsForm>(
        q, [](QDialog& d) { EXPECT_EQ(Child<QLineEdit>(d, "edtTrash")->text(), "50"); }));
    // Opening and confirming without any edit is enough to turn the stored 70 into 50.
    EXPECT_EQ(q.GetTrashItemsUsed(), 50);
}

// A limit chosen by a screen reader opens its count as a click does.
TEST_F(ListOptionsFormsTest, LimitsFollowAssistiveToolsAsTheyFollowClicks)
{
    TSequenceQuestionOptionsForm sequence(50);
    TBindQuestionOptionsForm bind(50);
    TArrangeQuestionOptionsForm arrange(100);
    TBindQuestion q;
    // Load fills the controls from a question, a step these forms need here because they are shown
    // without Execute.
    bind.Load(q);
    TArrangeQuestion a;
    arrange.Load(a);
    // The list type is spelled out because pointers to three different form classes share no type
    // that could be deduced.
    for (QDialog* form : std::initializer_list<QDialog*>{&sequence, &bind, &arrange}) {
        // Adds the form's class name to each failure in the loop, which would otherwise not tell
        // which dialog it came from.
        SCOPED_TRACE(form->metaObject()->className());
        form->show();
        ExpectTogglesAsClicks(*form);
    }
}

TEST_F(ListOptionsFormsTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        TSequenceQuestionOptionsForm sequence(50);
        sequence.show();
        ExpectWindowFits(sequence, "sequence-options-" + font);
        TBindQuestionOptionsForm bind(50);
        TBindQuestion q;
        // A positive number opens the dialog with the right limit chosen and its edit enabled, a
        // state a fresh question would not show.
        q.SetRightExtraItemsUsed(3);
        bind.Load(q);
        bind.show();
        ExpectWindowFits(bind, "bind-options-" + font);
        TArrangeQuestionOptionsForm arrange(100);
        TArrangeQuestion a;
        // With a limit of 20 stored, the minimum and its label are enabled too, so the window is
        // checked with its fields in use.
        a.SetItemsUsed(20);
        a.SetMinItemsPerCategoryUsed(2);
        arrange.Load(a);
        arrange.show();
        ExpectWindowFits(arrange, "arrange-options-" + font);
    });
}

}  // namespace
