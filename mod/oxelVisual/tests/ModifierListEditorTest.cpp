// The modifier list editor: the add menu, embedded editors, refused input, the working copy
// and the question before a cancel.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelVisual/ModifierEditors.h"
#include "mod/oxelVisual/ModifierListEditorForm.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "VisualTestSupport.h"

namespace {

class ModifierListEditorTest : public TUiTest {};

// The cast is unchecked, so it may be used only on dialogs that are modifier list editors, such as
// those a script gets through Open.
TModifierListEditorForm& Form(QDialog& d)
{
    return static_cast<TModifierListEditorForm&>(d);
}

QListWidget& List(QDialog& d)
{
    return Child<QListWidget>(d, "lbxModifiers");
}

bool Enabled(QDialog& d, const char* action)
{
    return Child<QAction>(d, action).isEnabled();
}

// Opens the add menu and chooses the kind registered under name.
void AddKind(QDialog& d, const char* name)
{
    // Works through the real menu: the action opens it, and the entry is found by its object name,
    // which is the kind's registered name. The menu is closed before the check, so a missing entry
    // does not leave a popup open. A failed ASSERT returns from this helper only; the calling
    // script goes on.
    Child<QAction>(d, "actAdd").trigger();
    QMenu* menu = Form(d).AddMenu();
    ASSERT_TRUE(menu->isVisible());
    QAction* item = menu->findChild<QAction*>(name);
    menu->close();
    ASSERT_NE(item, nullptr) << name;
    item->trigger();
}

// Only fills the field. The weight reaches the working copy when the editor is committed, by a
// change of row or by OK.
void SetWeight(QDialog& d, const char* text)
{
    Child<QLineEdit>(d, "edtNewWeight").setText(QString::fromUtf8(text));
}

// Joins the titles in list order. It serves both the caller's list and the form's working copy.
std::string Titles(const ToxModifierList& list)
{
    std::string out;
    for (int i = 0; i < list.GetModifierCount(); ++i)
        out += list.GetModifiers(i).GetTitle() + ";";
    return out;
}

// Builds the list most tests start from: row 0 is a weight, which has an editor, and row 1 a
// shuffle, which has none. Leaving row 0 therefore commits the weight, and a null Editor() shows
// that row 1 was reached. The list takes ownership of both modifiers.
std::unique_ptr<ToxModifierList> WeightAndShuffle(int32_t weight)
{
    auto list = std::make_unique<ToxModifierList>();
    auto w = std::make_unique<ToxmodSetWeight>();
    w->SetNewWeight(weight);
    list->Add(std::move(w));
    list->Add(std::make_unique<ToxmodShuffle>());
    return list;
}

bool Open(ToxModifierList& list, TDialogScript script, bool editable = true,
          TQuestion* question = nullptr)
{
    // The script has to be queued first, because OpenModal returns only when the dialog has
    // closed. Each script must therefore close the dialog itself. The result is true after OK and
    // false after a cancel.
    TModalDialog::QueueScript(std::move(script));
    return TModifierListEditorForm::OpenModal(list, editable, "", QIcon(), question);
}

// Copies just the texts of the recorded message boxes, oldest first, so that a test can compare
// number, order and wording at once.
std::vector<std::string> ShownTexts()
{
    std::vector<std::string> texts;
    for (const TMessageRecord& m : TMessageBox::Shown())
        texts.push_back(m.Text);
    return texts;
}

}  // namespace

TEST_F(ModifierListEditorTest, KindsFollowTheirPrioritiesAsNumbers)
{
    // The string fixes the complete set of kinds and their order in one comparison, so registering
    // another kind means extending it here.
    std::string titles;
    for (const TModifierKind& kind : ModifierKinds())
        titles += kind.Title + ";";
    EXPECT_EQ(titles, "Запрет подсказки о единственном верном ответе;"
                      "Добавление варианта \"Верных ответов нет\";"
                      "Изменение текста варианта \"Верных ответов нет\";"
                      "Перемешивание вариантов ответов;Настройка модели оценивания;"
                      "Изменение веса вопроса;Сценарий;");
}

TEST_F(ModifierListEditorTest, EditorsAreCreatedByNameAndCheckedToBeEditors)
{
    EXPECT_NE(dynamic_cast<ToxmodSetWeightForm*>(
                  TModifierEditorForm::CreateInstanceOf("oxmodSetWeightForm").get()),
              nullptr);
    // Two different failures: this class exists but is a modifier, not an editor, while the next
    // name is not registered at all. Each has its own message.
    EXPECT_EQ(MessageOf([] { TModifierEditorForm::CreateInstanceOf("oxmodSetWeight"); }),
              "Can't convert class \"oxmodSetWeight\" to \"ModifierEditorForm\".");
    EXPECT_EQ(MessageOf([] { TModifierEditorForm::CreateInstanceOf("oxmodNoSuchForm"); }),
              "Can't find class \"oxmodNoSuchForm\".");
}

TEST_F(ModifierListEditorTest, AnEmptyListOffersOnlyAddingAndClosesUnasked)
{
    ToxModifierList list;
    EXPECT_FALSE(Open(list, [](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Модификаторы");
        // With no row there is nothing to edit, so the editor is null and the actions that need a
        // selected row are off.
        EXPECT_EQ(Form(d).Editor(), nullptr);
        EXPECT_TRUE(Enabled(d, "actAdd"));
        EXPECT_FALSE(Enabled(d, "actDelete"));
        EXPECT_FALSE(Enabled(d, "actMoveUp"));
        EXPECT_FALSE(Enabled(d, "actMoveDown"));
        d.reject();
    }));
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

TEST_F(ModifierListEditorTest, AddedModifiersReachTheCallersListOnlyOnOk)
{
    ToxModifierList list;
    EXPECT_TRUE(Open(list, [&list](QDialog& d) {
        AddKind(d, "oxmodShuffle");
        EXPECT_EQ(Form(d).Editor(), nullptr);  // nothing to set: an empty panel
        EXPECT_FALSE(Child<QLabel>(d, "lblError").isVisibleTo(&d));
        AddKind(d, "oxmodSetWeight");
        ASSERT_NE(dynamic_cast<ToxmodSetWeightForm*>(Form(d).Editor()), nullptr);
        // A new modifier is appended and selected at once, and the focus goes to its first field,
        // so the user can type without a click.
        EXPECT_EQ(List(d).currentRow(), 1);
        EXPECT_EQ(Child<QLineEdit>(d, "edtNewWeight").text().toStdString(), "1");
        EXPECT_EQ(d.focusWidget(), &Child<QLineEdit>(d, "edtNewWeight"));
        // The 7 is still only text in the field; the click on OK commits it and then copies the
        // working list to the caller's.
        SetWeight(d, "7");
        EXPECT_EQ(list.GetModifierCount(), 0);  // the working copy only
        Child<QPushButton>(d, "btnOk").click();
    }));
    // ASSERT, because the cast below relies on row 1 being the weight.
    ASSERT_EQ(Titles(list), "Перемешивание вариантов ответов;Изменение веса вопроса;");
    EXPECT_EQ(static_cast<const ToxmodSetWeight&>(list.GetModifiers(1)).GetNewWeight(), 7);
}

TEST_F(ModifierListEditorTest, RefusedWeightKeepsTheSelectionAndRefusesOk)
{
    for (const char* bad : {"0", "1001", "", "12a"}) {
        // Shown() keeps its records from one case to the next, and the count below must cover this
        // case alone.
        TMessageBox::ClearShown();
        auto list = WeightAndShuffle(3);
        EXPECT_TRUE(Open(*list, [bad](QDialog& d) {
            SetWeight(d, bad);
            // Selecting another row commits the current editor first. The refusal shows a message
            // and puts the selection back to row 0, with its editor still there.
            List(d).setCurrentRow(1);
            EXPECT_EQ(List(d).currentRow(), 0);
            ASSERT_NE(Form(d).Editor(), nullptr);
            // Typed again so that the check of OK does not depend on what the field holds after
            // the refused move.
            SetWeight(d, bad);
            Child<QPushButton>(d, "btnOk").click();
            EXPECT_TRUE(d.isVisible());
            // A valid weight frees the way: the same move now succeeds, and OK closes the dialog.
            SetWeight(d, "1000");
            List(d).setCurrentRow(1);
            EXPECT_EQ(Form(d).Editor(), nullptr);
            Child<QPushButton>(d, "btnOk").click();
        })) << bad;
        // Exactly two messages are expected, one for the refused change of row and one for the
        // refused OK.
        EXPECT_EQ(ShownTexts(),
                  std::vector<std::string>(2, "Вес вопроса должен быть в пределах от 1 до 1000."))
            << bad;
        EXPECT_EQ(static_cast<const ToxmodSetWeight&>(list->GetModifiers(0)).GetNewWeight(), 1000);
    }
}

TEST_F(ModifierListEditorTest, CancelAsksOnlyAfterAChange)
{
    auto list = WeightAndShuffle(3);
    // A full copy to compare with at the end: the deletions below must touch the working copy
    // only.
    const auto before = list->Clone();
    // Unchanged: closes at once.
    EXPECT_FALSE(Open(*list, [](QDialog& d) { Child<QPushButton>(d, "btnCancel").click(); }));
    EXPECT_TRUE(TMessageBox::Shown().empty());

    EXPECT_FALSE(Open(*list, [](QDialog& d) {
        Child<QAction>(d, "actDelete").trigger();
        // The answer is set before the click because the question is asked and answered inside it.
        // "No" leaves the dialog open with its changes.
        TMessageBox::SetNextAnswer(mbNo);
        Child<QPushButton>(d, "btnCancel").click();
        EXPECT_TRUE(d.isVisible());
        // A weight the editor refuses counts as a change too.
        Child<QAction>(d, "actDelete").trigger();
        AddKind(d, "oxmodSetWeight");
        SetWeight(d, "0");
        TMessageBox::SetNextAnswer(mbYes);
        d.reject();  // Esc and the window's close button come here as well
        EXPECT_FALSE(d.isVisible());
    }));
    // One question for each cancel of the changed list; the unchanged dialog above added none.
    ASSERT_EQ(TMessageBox::Shown().size(), 2u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Отменить изменения и закрыть окно?");
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Question);
    EXPECT_TRUE(SameStorableObjects(*list, *before));
}

TEST_F(ModifierListEditorTest, ReadOnlyShowsEverythingAndChangesNothing)
{
    auto list = WeightAndShuffle(3);
    EXPECT_FALSE(Open(
        *list,
        [](QDialog& d) {
            // Without OK there is nothing to confirm or discard, so the remaining button reads
            // "close" instead of "cancel".
            EXPECT_FALSE(Child<QPushButton>(d, "btnOk").isVisible());
            EXPECT_EQ(Child<QPushButton>(d, "btnCancel").text().toStdString(), "Закрыть");
            for (const char* action : {"actAdd", "actDelete", "actMoveUp", "actMoveDown"})
                EXPECT_FALSE(Enabled(d, action)) << action;
            EXPECT_FALSE(Child<QLineEdit>(d, "edtNewWeight").isEnabled());
            // setText works on a disabled field too. A commit would refuse the 0 and keep row 0
            // selected, so reaching row 1 without a message proves that none was made.
            SetWeight(d, "0");  // not committed: the list is read-only
            List(d).setCurrentRow(1);
            EXPECT_EQ(List(d).currentRow(), 1);
            Child<QPushButton>(d, "btnCancel").click();
        },
        false));
    EXPECT_TRUE(TMessageBox::Shown().empty());
    EXPECT_EQ(static_cast<const ToxmodSetWeight&>(list->GetModifiers(0)).GetNewWeight(), 3);
}

TEST_F(ModifierListEditorTest, AKindWithoutItsEditorShowsTheErrorAndTheListGoesOn)
{
    // Scripts have their editor in a later module; here their class is missing.
    ToxModifierList list;
    EXPECT_TRUE(Open(list, [](QDialog& d) {
        AddKind(d, "oxmodScript");
        // The modifier is added all the same; only its panel is replaced by the error label.
        // Selecting a kind that has an editor hides the label again, and OK keeps both modifiers.
        EXPECT_EQ(Form(d).Editor(), nullptr);
        EXPECT_TRUE(Child<QLabel>(d, "lblError").isVisible());
        EXPECT_EQ(Child<QLabel>(d, "lblError").text().toStdString(),
                  "Ошибка при отображении окна редактирования.");
        AddKind(d, "oxmodSetWeight");
        EXPECT_FALSE(Child<QLabel>(d, "lblError").isVisible());
        EXPECT_NE(Form(d).Editor(), nullptr);
        d.accept();
    }));
    EXPECT_EQ(Titles(list), "Сценарий;Изменение веса вопроса;");
}

TEST_F(ModifierListEditorTest, DeletingAndMovingKeepTheSelectionInPlace)
{
    ToxModifierList list;
    list.Add(std::make_unique<ToxmodShuffle>());
    list.Add(std::make_unique<ToxmodNoCorrectAnswer>());
    list.Add(std::make_unique<ToxmodSetWeight>());
    EXPECT_TRUE(Open(list, [](QDialog& d) {
        EXPECT_EQ(List(d).currentRow(), 0);
        EXPECT_FALSE(Enabled(d, "actMoveUp"));
        // The selection travels with the moved modifier: after two moves the shuffle is in row 2,
        // the last one, and moving down is switched off.
        Child<QAction>(d, "actMoveDown").trigger();
        Child<QAction>(d, "actMoveDown").trigger();
        EXPECT_EQ(List(d).currentRow(), 2);
        EXPECT_FALSE(Enabled(d, "actMoveDown"));
        EXPECT_EQ(List(d).item(2)->text().toStdString(), "Перемешивание вариантов ответов");
        Child<QAction>(d, "actMoveUp").trigger();  // no correct answer; shuffle; weight
        EXPECT_EQ(Titles(Form(d).WorkingCopy()),
                  "Добавление варианта \"Верных ответов нет\";Перемешивание вариантов ответов;"
                  "Изменение веса вопроса;");
        // The Delete key in the list deletes; the row below takes the place.
        List(d).setFocus();
        // Row 1, the shuffle, goes and the weight slides up into its place. The row number stays
        // the same but the modifier is another, so the editor has to be created anew.
        QTest::keyClick(&List(d), Qt::Key_Delete);
        EXPECT_EQ(List(d).currentRow(), 1);
        EXPECT_NE(dynamic_cast<ToxmodSetWeightForm*>(Form(d).Editor()), nullptr);
        Child<QAction>(d, "actDelete").trigger();  // the last row: the new last one
        EXPECT_EQ(List(d).currentRow(), 0);
        Child<QAction>(d, "actDelete").trigger();
        // With the last modifier gone no row is selected, and deleting is switched off again.
        EXPECT_EQ(List(d).currentRow(), -1);
        EXPECT_FALSE(Enabled(d, "actDelete"));
        d.accept();
    }));
    // An emptied list is a valid result: OK carries it to the caller, whose three modifiers are
    // gone.
    EXPECT_EQ(list.GetModifierCount(), 0);
}

TEST_F(ModifierListEditorTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        auto list = WeightAndShuffle(25);
        list->Add(std::make_unique<ToxmodSetEvaluationModel>());
        list->Add(std::make_unique<ToxmodSetNoCorrectAnswerContent>());
        // Built directly instead of through OpenModal, which would block: the test itself shows
        // the window, switches rows and lets events run between the checks.
        TModifierListEditorForm form;
        form.Setup(*list, true, nullptr);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The font is part of each name, so the results for different fonts stay apart.
        ExpectWindowFits(form, "modifier-list-weight-" + font);
        List(form).setCurrentRow(2);
        // Choosing "selected" brings the list of kinds into view, which gives this editor its
        // larger layout to check.
        Child<QRadioButton>(form, "rbApplyToSelected").setChecked(true);
        QApplication::processEvents();  // the window grows to the new editor's layout
        ExpectWindowFits(form, "modifier-list-model-" + font);
        // One kind must be ticked before row 2 is left. With none ticked the commit would be
        // refused, the selection would stay on row 2 and the content editor checked below would
        // not appear.
        Child<QListWidget>(form, "lvQuestionClasses").item(1)->setCheckState(Qt::Checked);
        List(form).setCurrentRow(3);
        QApplication::processEvents();
        ASSERT_NE(dynamic_cast<ToxmodSetNoCorrectAnswerContentForm*>(form.Editor()), nullptr);
        ExpectWindowFits(form, "modifier-list-content-" + font);
        // Ends as accepted, since a reject after these changes would ask whether to discard them.
        form.done(QDialog::Accepted);
    });
}
