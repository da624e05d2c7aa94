// The editors of the weight, evaluation-model and "no correct answer" text modifiers, driven
// as the list editor drives them: SetEditable, SetModifier, Commit.

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelVisual/ModifierEditors.h"
#include "mod/paper/Paper.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

class ModifierEditorsTest : public TUiTest {};

// Joins the class names stored under Qt::UserRole in row order, not the captions on screen. With
// tickedOnly it leaves out the unticked rows.
std::string Kinds(const QListWidget& list, bool tickedOnly)
{
    std::string out;
    for (int i = 0; i < list.count(); ++i)
        if (!tickedOnly || list.item(i)->checkState() == Qt::Checked)
            out += list.item(i)->data(Qt::UserRole).toString().toStdString() + ";";
    return out;
}

// Gives the model's class name in the spelling that CreateInstanceOf takes, such as
// "evmDichotomic", so models can be compared as text.
std::string ModelName(const ToxmodSetEvaluationModel& m)
{
    return NiceClassName(m.GetModel().ClassType());
}

}  // namespace

TEST_F(ModifierEditorsTest, WeightShowsTheValueAndCommitsOnlyAValidOne)
{
    ToxmodSetWeight m;
    m.SetNewWeight(40);
    ToxmodSetWeightForm form;
    form.SetModifier(m);
    // Widgets are found by object name here and below, so renaming one in a form breaks these
    // tests.
    QLineEdit& edit = *form.findChild<QLineEdit*>("edtNewWeight");
    EXPECT_EQ(edit.text().toStdString(), "40");
    // Four characters are just enough for the largest weight, 1000. They still let 1001 through,
    // so the range has to be checked on commit.
    EXPECT_EQ(edit.maxLength(), 4);
    EXPECT_TRUE(edit.isEnabled());
    // 0 can stand for a refusal because no valid weight is 0. The blank in " 5" is refused, not
    // trimmed.
    const struct {
        const char* text;
        int32_t stored;  // 0: refused
    } cases[] = {{"1", 1}, {"1000", 1000}, {"0", 0}, {"1001", 0}, {"-5", 0}, {" 5", 0}, {"", 0}};
    for (const auto& c : cases) {
        // Reset before each case: a refused commit must leave exactly this 40, not a value stored
        // by the case before.
        m.SetNewWeight(40);
        edit.setText(QString::fromUtf8(c.text));
        const std::string message = MessageOf([&] { form.Commit(); });
        if (c.stored) {
            EXPECT_EQ(message, "<no exception>") << c.text;
            EXPECT_EQ(m.GetNewWeight(), c.stored) << c.text;
        } else {
            EXPECT_EQ(message, "Вес вопроса должен быть в пределах от 1 до 1000.") << c.text;
            EXPECT_EQ(m.GetNewWeight(), 40) << c.text;
        }
    }
}

TEST_F(ModifierEditorsTest, EditableOnlyBeforeTheModifierAndTheModifierOnlyOnce)
{
    ToxmodSetWeight m;
    ToxmodSetWeightForm form;
    // The order matters: SetEditable has to come before SetModifier, because the form takes its
    // state when it receives the modifier. Either call made afterwards ends in an assertion.
    form.SetEditable(false);
    form.SetModifier(m);
    EXPECT_FALSE(form.findChild<QLineEdit*>("edtNewWeight")->isEnabled());
    EXPECT_EQ(MessageOrAssertionOf([&] { form.SetEditable(true); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { form.SetModifier(m); }), "<assertion>");
}

TEST_F(ModifierEditorsTest, EvaluationModelForAllCompatibleQuestions)
{
    ToxmodSetEvaluationModel m;  // lax, every kind
    ToxmodSetEvaluationModelForm form;
    form.SetModifier(m);
    auto& model = *form.findChild<QComboBox*>("cbxModel");
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.itemText(0).toStdString(), "Жесткое оценивание (верно/неверно)");
    EXPECT_EQ(model.itemText(1).toStdString(),
              "Мягкое оценивание (учет степени правильности ответа)");
    EXPECT_EQ(model.currentIndex(), 1);
    EXPECT_TRUE(form.findChild<QRadioButton*>("rbApplyToAll")->isChecked());
    // The form is never shown, so isVisible() would be false for every child; isVisibleTo() tells
    // whether the widget would appear together with the form.
    EXPECT_FALSE(form.findChild<QListWidget*>("lvQuestionClasses")->isVisibleTo(&form));
    EXPECT_TRUE(form.findChild<QRadioButton*>("rbApplyToAll")->isVisibleTo(&form));
    model.setCurrentIndex(0);
    form.Commit();
    EXPECT_EQ(ModelName(m), "evmDichotomic");
    // "All compatible kinds" is stored as an empty list of class names, not as a list of every
    // kind.
    EXPECT_TRUE(m.GetQuestionClassNames().empty());
}

TEST_F(ModifierEditorsTest, EvaluationModelForTickedKindsOnly)
{
    ToxmodSetEvaluationModel m;
    m.SetModel(TEvaluationModel::CreateInstanceOf("evmDichotomic"));
    // A non-empty list of names is what makes the form open with "selected" chosen and the list of
    // kinds in view.
    m.SetQuestionClassNames({"SimpleQuestion"});
    ToxmodSetEvaluationModelForm form;
    form.SetModifier(m);
    auto& kinds = *form.findChild<QListWidget*>("lvQuestionClasses");
    EXPECT_TRUE(form.findChild<QRadioButton*>("rbApplyToSelected")->isChecked());
    EXPECT_TRUE(kinds.isVisibleTo(&form));
    // Every kind allows both models; listed by their priorities.
    EXPECT_EQ(Kinds(kinds, false),
              "TestQuestion;SimpleQuestion;BindQuestion;SequenceQuestion;ArrangeQuestion;");
    EXPECT_EQ(Kinds(kinds, true), "SimpleQuestion;");
    EXPECT_FALSE(kinds.item(0)->icon().isNull());

    // Another model starts with nothing ticked; none ticked is refused and changes nothing.
    form.findChild<QComboBox*>("cbxModel")->setCurrentIndex(1);
    // The earlier tick on SimpleQuestion belonged to the dichotomic model and is dropped with it.
    EXPECT_EQ(Kinds(kinds, true), "");
    EXPECT_EQ(MessageOf([&] { form.Commit(); }), "Не выбраны типы вопросов.");
    // The combo box already shows the lax model, yet the modifier keeps the old one: Commit checks
    // the ticks before it writes anything, so a refusal leaves no half-stored state.
    EXPECT_EQ(ModelName(m), "evmDichotomic");
    EXPECT_EQ(m.GetQuestionClassNames(), std::vector<std::string>{"SimpleQuestion"});

    // Ticked from the bottom up, row 4 before row 0, to show that the stored order comes from the
    // rows and not from the clicks.
    kinds.item(4)->setCheckState(Qt::Checked);
    kinds.item(0)->setCheckState(Qt::Checked);
    form.Commit();
    EXPECT_EQ(ModelName(m), "evmLax");
    EXPECT_EQ(m.GetQuestionClassNames(),
              (std::vector<std::string>{"TestQuestion", "ArrangeQuestion"}));  // list order

    form.findChild<QRadioButton*>("rbApplyToAll")->setChecked(true);
    EXPECT_FALSE(kinds.isVisibleTo(&form));
    // Two names were stored by the commit before; with "all" chosen this one clears them, whatever
    // the hidden list holds.
    form.Commit();
    EXPECT_TRUE(m.GetQuestionClassNames().empty());
}

TEST_F(ModifierEditorsTest, EvaluationModelInAQuestionsOwnList)
{
    TSimpleQuestion question;
    // The first pass leaves the names empty, meaning all kinds, and expects both radio buttons
    // hidden. The second names one kind and expects them to stay in view, even though the form is
    // read-only.
    for (const bool all : {true, false}) {
        ToxmodSetEvaluationModel m;
        if (!all)
            m.SetQuestionClassNames({"SimpleQuestion"});
        ToxmodSetEvaluationModelForm form;
        // The question is handed over before SetModifier, which fills the form and decides whether
        // the radio buttons appear.
        form.SetQuestion(&question);
        form.SetEditable(false);
        form.SetModifier(m);
        // Only a list for all compatible kinds hides the choice.
        EXPECT_EQ(form.findChild<QRadioButton*>("rbApplyToAll")->isVisibleTo(&form), !all);
        EXPECT_EQ(form.findChild<QRadioButton*>("rbApplyToSelected")->isVisibleTo(&form), !all);
        EXPECT_FALSE(form.findChild<QComboBox*>("cbxModel")->isEnabled());
    }
}

TEST_F(ModifierEditorsTest, NoCorrectAnswerTextIsEditedInACopy)
{
    ToxmodSetNoCorrectAnswerContent m;
    const std::string original = m.Content().GetText();
    ToxmodSetNoCorrectAnswerContentForm form;
    form.SetModifier(m);
    // This paper belongs to the form's viewer. Text set on it stays there until Commit carries it
    // into the modifier, so dropping the form without a commit loses the edit and leaves the
    // modifier as it was.
    TPaper& shown = form.Frame().Viewer()->Paper();
    EXPECT_EQ(shown.GetText(), original);
    EXPECT_FALSE(form.Frame().Viewer()->ReadOnly());
    EXPECT_FALSE(form.Frame().Viewer()->Border());
    shown.SetText("Ни один ответ не верен");
    EXPECT_EQ(m.Content().GetText(), original);  // until the commit
    form.Commit();
    EXPECT_EQ(m.Content().GetText(), "Ни один ответ не верен");

    // A second form is needed for the read-only case, since the first has its modifier and can no
    // longer change its editable state.
    ToxmodSetNoCorrectAnswerContentForm viewer;
    viewer.SetEditable(false);
    viewer.SetModifier(m);
    EXPECT_TRUE(viewer.Frame().Viewer()->ReadOnly());
}
