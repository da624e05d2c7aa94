// The searches of the test editor on the screen: the results list of a page (rows, icons, the
// remembered selection), the problem panel, the request dialog "Поиск вопросов" with its
// conditions, the custom results, the colouring of the question list and going to a hit.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/tests/EditorWindowTestSupport.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "mod/oxelBaseEditors/PredicateEditors.h"
#include "mod/oxelBaseEditors/SearchRequestEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestSearchController.h"
#include "mod/oxelBaseEditors/tests/SearchStubs.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using searchtest::AddQuestion;
using V = std::vector<std::string>;

// Works on whole editor windows, each on a test built in memory. A search is run in a fixed order:
// queue the script that will answer the modal dialog, then call FindQuestion(). Questions are
// recognised by their Tag, which counts from 1 in the order of adding and stays with the question
// when it is moved or others are deleted.
class TestSearchPanelTest : public TEditorWindowTest {
protected:
    // A window on a test with these questions (text, label) in the root section; "empty"
    // gives a question without text, which is a problem.
    ToxTestEditorForm& Open(const std::vector<std::pair<std::string, std::string>>& questions)
    {
        auto test = std::make_unique<ToxTest>();
        test->Name = "Поиск";
        for (const auto& [text, label] : questions) {
            // "empty" is a keyword and not a text, and the label beside it is ignored. Such a
            // question is made directly, without the helper that fills in a text.
            if (text == "empty")
                test->GetSection().AddQuestion(TQuestion::CreateInstanceOf("TestQuestion"));
            else
                AddQuestion(*test, text, label.empty() ? V{} : V{label});
        }
        auto* form = new ToxTestEditorForm;
        // The form takes the test over here, and only then is it set up and shown; afterwards a
        // test reaches the questions through form.Test().
        form->SetObj(std::move(test));
        form->Setup();
        form->show();
        return *form;
    }
    // The rows of the current page as "number:text".
    static V Rows(ToxTestEditorForm& form)
    {
        V out;
        TTestSearchController& c = form.SearchController();
        // The number is the question's Tag and not its position, so a question with two hits gives
        // two entries with the same number.
        for (int r = 0; r < c.GetRowCount(); ++r)
            out.push_back(std::to_string(c.GetRows(r).Question->Tag) + ":" +
                          c.GetRows(r).Marker().GetText());
        return out;
    }
    // Answers the request dialog: adds a text condition with text, then "Найти".
    static void QueueTextSearch(const std::string& text)
    {
        // Must be queued before the dialog opens, since the modal call does not return until the
        // script has closed it. The text is captured by value because the script runs after this
        // function has returned.
        TModalDialog::QueueScript([text](QDialog& d) {
            auto& form = dynamic_cast<TSearchRequestEditorForm&>(d);
            EXPECT_EQ(d.windowTitle().toStdString(), "Поиск вопросов");
            // Holds only while the form's request is still the initial one, so use this helper for
            // the first search of a form.
            ASSERT_EQ(form.BlockCount(), 1);  // the initial request: one text condition
            form.BlockEditor(0).findChild<QLineEdit*>("edtText")->setText(
                QString::fromStdString(text));
            d.findChild<QPushButton*>("btnOk")->click();
        });
    }
};

TEST_F(TestSearchPanelTest, ResultsListShowsTheCurrentPageInTestOrder)
{
    ToxTest test;
    // The stub condition counts by label: "hit" gives one marker, "two" gives two, "miss" none.
    // That makes 1 + 0 + 2 + 1 = 4 rows, for the Tags 1, 3, 3 and 4.
    for (const char* label : {"hit", "miss", "two", "hit"})
        AddQuestion(test, "Вопрос", {label});
    // Declared before the controller, as is the test, so that both outlive the object that refers
    // to them.
    QWidget panel;
    TTestSearchController controller(test, nullptr, panel);
    int changes = 0;
    controller.OnChange = [&](TTestSearchController&) { ++changes; };
    // Adding a page notifies once but does not show it; the rows appear only after
    // SetCurrentPage().
    const int page = controller.AddPage(TCountingQuestionPredicate(), QIcon());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller.GetRowCount(), 0);  // no page shown yet
    controller.SetCurrentPage(page);
    ASSERT_EQ(controller.GetRowCount(), 4);
    EXPECT_EQ(controller.GetSelectedRow(), 0);
    EXPECT_EQ(controller.List().model()->rowCount(), 4);

    // Moving reorders the rows; the selection stays on its question's marker.
    controller.SelectRow(2);  // the second marker of question 3
    // The rows were 1, 3, 3, 4 with the second 3 selected. With question 3 in front they are 3, 3,
    // 1, 4, so its second marker is now row 1.
    test.GetSection().MoveQuestion(2, 0);
    EXPECT_EQ(controller.GetRows(0).Question->Tag, 3);
    EXPECT_EQ(controller.GetSelectedRow(), 1);
    // With one marker left, the question's last one is selected.
    test.GetSection().GetQuestions(0).SetLabels({"hit"});
    EXPECT_EQ(controller.GetSelectedRow(), 0);

    // A failing condition empties the page and its rows, and the failure reaches the editor.
    TQuestion& last = test.GetSection().GetQuestions(3);
    // The page is searched again inside SetLabels(), which is why the condition's exception comes
    // out of that call. Both the controller and the list model must be empty afterwards, or the
    // view would show rows that no longer have a marker behind them.
    EXPECT_EQ(MessageOf([&] { last.SetLabels({"boom"}); }), "Сбой условия.");
    EXPECT_EQ(controller.GetRowCount(), 0);
    EXPECT_EQ(controller.List().model()->rowCount(), 0);
    // Recovery is complete: one marker each for questions 3, 1 and 4 makes three rows again, not
    // just one for the question that changed.
    last.SetLabels({"hit"});
    EXPECT_EQ(controller.GetRowCount(), 3);

    controller.DeletePage(page);
    EXPECT_EQ(controller.GetCurrentPage(), -1);
    EXPECT_EQ(controller.GetRowCount(), 0);
}

TEST_F(TestSearchPanelTest, ProblemPanelOpensWithTheTestWhenItHasProblems)
{
    // The heading's button is an alarm only while there is something to remark.
    const auto alarm = [](ToxTestEditorForm& f) {
        auto* button = f.findChild<QToolButton*>("btnShowProblems");
        const bool red =
            button->palette().color(QPalette::Active, QPalette::ButtonText).hslHue() == 0;
        return !button->isHidden() && button->font().bold() && red;
    };
    const auto quiet = [](ToxTestEditorForm& f) {
        auto* button = f.findChild<QToolButton*>("btnShowProblems");
        // The colour is compared with the form's own palette and not with a fixed value, so the
        // check holds under any theme.
        return button->isHidden() && !button->font().bold() &&
               button->palette().color(QPalette::Active, QPalette::ButtonText) ==
                   f.palette().color(QPalette::Active, QPalette::ButtonText);
    };
    ToxTestEditorForm& clean = Open({{"Первый", ""}, {"Второй", ""}});
    EXPECT_TRUE(clean.SearchPanel().isHidden());
    EXPECT_FALSE(clean.ActionByName("actShowProblems")->isVisible());
    EXPECT_TRUE(quiet(clean));
    // No page is shown, which is what -1 stands for.
    EXPECT_EQ(clean.SearchController().GetCurrentPage(), -1);

    ToxTestEditorForm& form = Open({{"Первый", ""}, {"empty", ""}});
    EXPECT_FALSE(form.SearchPanel().isHidden());
    EXPECT_EQ(form.SearchController().GetCurrentPage(), 0);
    // Page 0 is the problems page. The count is read from the searcher rather than written out,
    // since one empty question may break more than one rule.
    const int problems = form.SearchController().GetPages(0).Searcher->MarkerCount();
    ASSERT_GT(problems, 0);
    EXPECT_EQ(form.ProblemSearchButton().text().toStdString(),
              "Замечания (" + std::to_string(problems) + ")");
    EXPECT_TRUE(form.ActionByName("actShowProblems")->isChecked());
    EXPECT_TRUE(alarm(form));
    EXPECT_EQ(form.SearchController().GetRows(0).Question->Tag, 2);
    // The problem row is red, the other one plain.
    EXPECT_EQ(form.SearchRowColor(1), QColor(255, 128, 128));
    EXPECT_FALSE(form.SearchRowColor(0).isValid());

    // Mending the question closes the panel at the next notification.
    form.SelectRows({0});
    form.FlushSelectionChange();
    form.Test().GetSection().DeleteQuestion(1);
    EXPECT_TRUE(form.SearchPanel().isHidden());
    EXPECT_FALSE(form.ActionByName("actShowProblems")->isVisible());
    EXPECT_TRUE(quiet(form));
}

TEST_F(TestSearchPanelTest, AFreshQuestionIsNoProblemUntilTheUserMovesOn)
{
    ToxTestEditorForm& form = Open({});  // a new test: one empty section
    EXPECT_TRUE(form.SearchPanel().isHidden());
    // The question has no text yet, but the one just added is left out of the problem search, so
    // the count stays at 0.
    form.AddQuestion();
    EXPECT_TRUE(form.SearchPanel().isHidden());
    EXPECT_EQ(form.SearchController().GetPages(0).Searcher->MarkerCount(), 0);

    // The next question added takes the exclusion over: the first one is listed now.
    form.AddQuestion();
    // The reference is kept across the steps below, while FindByTag() is asked again each time,
    // since a question without an entry gives null and may get one later.
    const TTestSearcher& problems = *form.SearchController().GetPages(0).Searcher;
    ASSERT_NE(problems.FindByTag(1), nullptr);
    EXPECT_GT(problems.FindByTag(1)->Markers.size(), 0u);
    EXPECT_EQ(problems.FindByTag(2), nullptr);
    EXPECT_TRUE(form.ActionByName("actShowProblems")->isVisible());
    // Leaving the second question ends its exclusion at the change of selection itself, without
    // FlushSelectionChange().
    form.SelectRows({0});
    ASSERT_NE(problems.FindByTag(2), nullptr);
    EXPECT_GT(problems.FindByTag(2)->Markers.size(), 0u);

    // Switching tabs also ends the exclusion.
    ToxTestEditorForm& other = Open({});
    other.AddQuestion();
    QTabWidget* tabs = other.findChild<QTabWidget*>("tbcQuestion");
    ASSERT_NE(tabs, nullptr);
    // Sent by hand because QTabWidget emits this signal only when the index really changes, and
    // tab 0 may already be the current one.
    emit tabs->currentChanged(0);
    EXPECT_GT(other.SearchController().GetPages(0).Searcher->MarkerCount(), 0);
}

TEST_F(TestSearchPanelTest, TextSearchListsEveryHitAndGoesToItsQuestion)
{
    // Two questions match: the first once, in spite of its capital letter, and the third twice,
    // which makes the three hits expected below. The spaces around the searched word must not
    // count.
    ToxTestEditorForm& form = Open({{"Река Волга", ""}, {"Без слова", ""}, {"река и река", ""}});
    QueueTextSearch("  река ");
    form.FindQuestion();
    // The problems page holds index 0, even without problems, so the search results get 1.
    EXPECT_EQ(form.SearchController().GetCurrentPage(), 1);
    EXPECT_FALSE(form.CustomSearchButton().isHidden());
    EXPECT_TRUE(form.CustomSearchButton().isChecked());
    EXPECT_EQ(form.CustomSearchButton().text().toStdString(), "Результаты поиска (3)");
    const V rows = Rows(form);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 2), "1:");
    EXPECT_EQ(rows[1].substr(0, 2), "3:");
    EXPECT_EQ(rows[2].substr(0, 2), "3:");
    // The stored request is the normalised text.
    const auto& text =
        dynamic_cast<const TTextQuestionPredicate&>(form.SearchRequest().GetPredicates(0));
    EXPECT_EQ(text.GetText(), "река");
    // Only a question's first row shows the page's icon.
    QAbstractItemModel* model = form.SearchController().List().model();
    // Rows 1 and 2 both belong to the third question, so row 1 carries the icon and row 2 must
    // have none.
    EXPECT_FALSE(model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(model->index(2, 0).data(Qt::DecorationRole).isNull());
    // The hit is marked inside its context.
    const TQuestionMarker& hit = form.SearchController().GetRows(2).Marker();
    // The second "река" of the third question cannot stand at the start of its text, and the match
    // covers the four letters of the word.
    EXPECT_GT(hit.GetMatchStart(), 0);
    EXPECT_EQ(hit.GetMatchLength(), 4);

    // The results followed the selected question (the last one) to its first row, which was
    // activated; the matching rows are green.
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 1);
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));
    EXPECT_EQ(form.SearchRowColor(0), QColor(179, 255, 128));
    EXPECT_FALSE(form.SearchRowColor(1).isValid());

    // Next and previous step through the rows and follow them in the question list.
    form.ActionByName("actSelectPreviousSearchResult")->trigger();
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 0);
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{0}));
    EXPECT_FALSE(form.ActionByName("actSelectPreviousSearchResult")->isEnabled());
    form.ActionByName("actSelectNextSearchResult")->trigger();
    form.ActionByName("actSelectNextSearchResult")->trigger();
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 2);
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));
    EXPECT_FALSE(form.ActionByName("actSelectNextSearchResult")->isEnabled());

    // Selecting a question moves the results to its first row.
    form.SelectRows({0});
    form.FlushSelectionChange();
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 0);
}

TEST_F(TestSearchPanelTest, DeletingTheSelectedHitKeepsTheRowPosition)
{
    ToxTestEditorForm& form = Open({{"река 1", ""}, {"река 2", ""}, {"река 3", ""}});
    QueueTextSearch("река");
    form.FindQuestion();
    // Row 1 is the hit in the second question, the one that is deleted next.
    form.SearchController().SelectRow(1);
    // Deleted as the author deletes: the question's editor goes first.
    const auto deleteSecond = [&form] {
        form.SelectQuestion(form.Test().GetSection().GetQuestions(1));
        form.ActionByName("actDeleteQuestion")->trigger();
    };
    // Rows 1, 2, 3 become 1, 3. The selection keeps position 1, which is now the question with Tag
    // 3, instead of jumping to the start.
    deleteSecond();
    EXPECT_EQ(form.SearchController().GetRowCount(), 2);
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 1);
    EXPECT_EQ(form.SearchController().GetRows(1).Question->Tag, 3);
    // Removes the question with Tag 3 and leaves one row. Position 1 no longer exists, so the
    // selection goes to the last valid one, 0.
    deleteSecond();
    EXPECT_EQ(form.SearchController().GetSelectedRow(), 0);  // clamped
    // Moving changes only the order.
    form.Test().GetSection().AddQuestion(form.Test().GetSection().GetQuestions(0).Clone());
    form.Test().GetSection().MoveQuestion(1, 0);
    EXPECT_EQ(form.SearchController().GetRowCount(), 2);
    EXPECT_EQ(form.SearchController().GetRows(1).Question->Tag, 1);
}

TEST_F(TestSearchPanelTest, AnEmptyRequestFindsEveryQuestion)
{
    ToxTestEditorForm& form = Open({{"Один", ""}, {"Два", ""}});
    TModalDialog::QueueScript([](QDialog& d) {
        // Deletes the initial text condition; with none left there is nothing to clear and the
        // action switches off.
        d.findChild<QAction*>("actClear")->trigger();
        EXPECT_EQ(dynamic_cast<TSearchRequestEditorForm&>(d).BlockCount(), 0);
        EXPECT_FALSE(d.findChild<QAction*>("actClear")->isEnabled());
        d.findChild<QPushButton*>("btnOk")->click();
    });
    form.FindQuestion();
    EXPECT_EQ(Rows(form), (V{"1:Один", "2:Два"}));
    // A request without conditions is stored as a single condition that is true for every
    // question, so it still has one predicate.
    ASSERT_EQ(form.SearchRequest().GetPredicateCount(), 1);
    EXPECT_TRUE(form.SearchRequest().ContainsClass(TTrueQuestionPredicate::StaticClass()));

    // Reopened, the request shows no conditions; cancelling keeps the old request and page.
    TModalDialog::QueueScript([](QDialog& d) {
        // The always-true condition is an inner detail of the stored request and is not shown as a
        // block.
        EXPECT_EQ(dynamic_cast<TSearchRequestEditorForm&>(d).BlockCount(), 0);
        // A change made only to be cancelled: it must not reach the form's request, which would
        // otherwise hold a weight condition below.
        dynamic_cast<TSearchRequestEditorForm&>(d).AddPredicate("WeightQuestionPredicate", false);
        d.findChild<QPushButton*>("btnCancel")->click();
    });
    form.FindQuestion();
    EXPECT_TRUE(form.SearchRequest().ContainsClass(TTrueQuestionPredicate::StaticClass()));
    EXPECT_EQ(form.SearchController().GetRowCount(), 2);
}

TEST_F(TestSearchPanelTest, ClosingPagesSwitchesToTheOtherOne)
{
    // The question without text supplies the problems page, so both pages are there to switch
    // between.
    ToxTestEditorForm& form = Open({{"река", ""}, {"empty", ""}});
    QueueTextSearch("река");
    form.FindQuestion();
    // Closing the problems only hides their page. It keeps index 0, so the search results stay at
    // 1 and actShowProblems can bring it back.
    form.ActionByName("actCloseProblems")->trigger();
    EXPECT_TRUE(form.ProblemSearchButton().isHidden());
    EXPECT_EQ(form.SearchController().GetCurrentPage(), 1);
    form.ActionByName("actShowProblems")->trigger();  // Ctrl+Q brings the problems back
    EXPECT_EQ(form.SearchController().GetCurrentPage(), 0);
    EXPECT_FALSE(form.ProblemSearchButton().isHidden());
    // The problems are closed again first, so that closing the results leaves no page to switch to
    // and the panel goes away.
    form.ActionByName("actCloseProblems")->trigger();
    EXPECT_EQ(form.SearchController().GetCurrentPage(), 1);
    form.ActionByName("actCloseSearchResults")->trigger();
    EXPECT_EQ(form.SearchController().GetCurrentPage(), -1);
    // The results page is really deleted, while the closed problems page remains.
    EXPECT_EQ(form.SearchController().GetPageCount(), 1);
    EXPECT_TRUE(form.SearchPanel().isHidden());
    // The second question still has its problem, but with no page shown the question list is not
    // coloured.
    EXPECT_FALSE(form.SearchRowColor(1).isValid());
}

TEST_F(TestSearchPanelTest, RequestDialogLimitsAndReplacesConditions)
{
    ToxTest test;
    TAndOrQuestionPredicate request;
    // Puts in the one text condition a new request starts with.
    request.Initialize();
    TSearchRequestEditorForm form(request, test);
    auto* add = form.findChild<QToolButton*>("btnAddPredicate");
    auto* edit = form.findChild<QToolButton*>("btnEditPredicate");
    auto* rbOr = form.findChild<QRadioButton*>("rbOr");
    EXPECT_TRUE(form.findChild<QRadioButton*>("rbAnd")->isChecked());
    EXPECT_TRUE(edit->isEnabled());
    // With a single condition "all" and "any" mean the same, so the choice is offered only from
    // two on.
    EXPECT_FALSE(rbOr->isEnabled());

    // The menu: the offered conditions in their order.
    V titles;
    for (QAction* a : form.PredicateMenu().actions())
        titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (V{"Содержит текст", "Содержит метки", "Запрещено использование",
                         "Разрешено использование", "Содержит модификатор", "Вес от [...] до [...]",
                         "Тип = [...]", "Код = [...]"}));

    // Replacing the only condition keeps the count at 1; adding would have made it 2.
    form.AddPredicate("TagQuestionPredicate", true);  // "Изменить условие" replaces
    ASSERT_EQ(request.GetPredicateCount(), 1);
    EXPECT_TRUE(request.ContainsClass(TTagQuestionPredicate::StaticClass()));
    // Starts at 1 because the replaced condition is already there, so the loop ends exactly at the
    // limit of 20.
    for (int i = 1; i < TSearchRequestEditorForm::kMaxConditions; ++i)
        form.AddPredicate("DisabledQuestionPredicate", false);
    EXPECT_EQ(form.BlockCount(), 20);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(rbOr->isEnabled());
    rbOr->click();
    // The dialog writes to the request it was given as soon as the button is clicked, without a
    // commit.
    EXPECT_FALSE(request.GetIsAnd());

    // Position 0 is the Tag condition from the replacement above. One place is free again, so
    // adding is allowed, and the 19 others stay.
    form.DeletePredicate(0);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(request.ContainsClass(TTagQuestionPredicate::StaticClass()));
    EXPECT_EQ(request.GetPredicateCount(), 19);
    form.ClearPredicates();
    EXPECT_EQ(request.GetPredicateCount(), 0);
}

// "Всех условий" or "Любого условия" toggled by a screen reader sets the request as a click
// does; each condition's delete button is on the Tab path and the keys press it.
TEST_F(TestSearchPanelTest, RequestDialogFollowsAssistiveToolsAndTheKeys)
{
    ToxTest test;
    TAndOrQuestionPredicate request;
    request.Initialize();
    TSearchRequestEditorForm form(request, test);
    // With the initial text condition this makes three, enough for the all/any choice to be
    // enabled.
    form.AddPredicate("DisabledQuestionPredicate", false);
    form.AddPredicate("TagQuestionPredicate", false);
    form.show();
    ExpectTogglesAsClicks(form, [&] { return std::string(request.GetIsAnd() ? "all" : "any"); });

    const std::vector<QWidget*> chain = WindowChecks::TabChain(form);
    const QList<QToolButton*> removes = form.findChildren<QToolButton*>("btnDeletePredicate");
    const int count = request.GetPredicateCount();
    ASSERT_EQ(removes.size(), count);
    // Buttons such as these are easily left out of the Tab order, and then a condition could not
    // be removed without the mouse.
    for (QToolButton* remove : removes)
        EXPECT_NE(std::find(chain.begin(), chain.end(), remove), chain.end());
    removes[0]->setFocus();
    // Space presses the focused button. It removes the first condition, the text one, so the Tag
    // condition added last must still be there. The button list is not read again, because its
    // first entry belonged to the removed block.
    QTest::keyClick(removes[0], Qt::Key_Space);
    ASSERT_EQ(request.GetPredicateCount(), count - 1);
    EXPECT_TRUE(request.ContainsClass(TTagQuestionPredicate::StaticClass()));
}

TEST_F(TestSearchPanelTest, ConditionEditorsAcceptOnlyValidInput)
{
    struct TCase {
        const char* predicate;
        const char* field;
        const char* text;
        bool valid;
    };
    // The edges are tried on both sides: a weight of 0 and one of 1001 are refused, 1 is accepted.
    // A Tag may go up to 9223372036854775807, the largest signed 64-bit number, but not down to 0.
    // Text of spaces only counts as no text, and a label expression needs its closing bracket.
    const TCase cases[] = {
        {"TextQuestionPredicate", "edtText", "река", true},
        {"TextQuestionPredicate", "edtText", "   ", false},
        {"TextQuestionPredicate", "edtText", "", false},
        {"LabelQuestionPredicate", "edtExpression", "алгебра", true},
        {"LabelQuestionPredicate", "edtExpression", "(алгебра", false},
        {"WeightQuestionPredicate", "edtMinWeight", "1", true},
        {"WeightQuestionPredicate", "edtMinWeight", "0", false},
        {"WeightQuestionPredicate", "edtMinWeight", "abc", false},
        {"WeightQuestionPredicate", "edtMaxWeight", "1001", false},
        {"WeightQuestionPredicate", "edtMaxWeight", "", false},
        {"TagQuestionPredicate", "edtTag", "1", true},
        {"TagQuestionPredicate", "edtTag", "9223372036854775807", true},
        {"TagQuestionPredicate", "edtTag", "0", false},
        {"TagQuestionPredicate", "edtTag", "-5", false},
        {"TagQuestionPredicate", "edtTag", "", false},
    };
    ToxTest test;
    test.ID = 57;
    for (const TCase& c : cases) {
        // Not initialized, so the request starts without conditions and the one added below is
        // block 0.
        TAndOrQuestionPredicate request;
        TSearchRequestEditorForm form(request, test);
        form.AddPredicate(c.predicate, false);
        auto* edit = form.BlockEditor(0).findChild<QLineEdit*>(c.field);
        ASSERT_NE(edit, nullptr) << c.predicate;
        edit->setText(QString::fromUtf8(c.text));
        // Validity follows the typing without a commit, and one invalid block is enough to disable
        // "Найти".
        EXPECT_EQ(form.BlockEditor(0).IsValid(), c.valid) << c.predicate << " " << c.text;
        EXPECT_EQ(form.findChild<QPushButton*>("btnOk")->isEnabled(), c.valid)
            << c.predicate << " " << c.text;
    }

    // What the editors store.
    TAndOrQuestionPredicate request;
    TSearchRequestEditorForm form(request, test);
    form.AddPredicate("TagQuestionPredicate", false);
    form.AddPredicate("WeightQuestionPredicate", false);
    form.AddPredicate("ModifierQuestionPredicate", false);
    form.AddPredicate("EnabledQuestionPredicate", false);
    // Blocks and predicates have the same order, so block 0 is read back as predicate 0 further
    // down.
    form.BlockEditor(0).findChild<QLineEdit*>("edtTag")->setText("12");
    // The ID comes from the test, 57 above, and is only shown; the user types just the question's
    // Tag.
    EXPECT_TRUE(form.BlockEditor(0).findChild<QLineEdit*>("edtTestID")->isReadOnly());
    EXPECT_EQ(form.BlockEditor(0).findChild<QLineEdit*>("edtTestID")->text(), "57");
    form.BlockEditor(1).findChild<QLineEdit*>("edtMinWeight")->setText("3");
    form.BlockEditor(1).findChild<QLineEdit*>("edtMaxWeight")->setText("30");
    EXPECT_EQ(form.BlockEditor(2).findChild<QComboBox*>("cbxModifierClasses")->currentText(),
              "<любой>");
    EXPECT_EQ(form.BlockEditor(3).findChild<QLabel*>("lblPredicateTitle")->text(),
              "Разрешено использование");
    // The fields reach the predicates through Commit(), so the values are read from the request
    // only after this loop.
    for (int i = 0; i < form.BlockCount(); ++i)
        form.BlockEditor(i).Commit();
    EXPECT_EQ(dynamic_cast<TTagQuestionPredicate&>(request.GetPredicates(0)).GetTag(), 12);
    auto& weight = dynamic_cast<TWeightQuestionPredicate&>(request.GetPredicates(1));
    EXPECT_EQ(weight.GetMinWeight(), 3);
    EXPECT_EQ(weight.GetMaxWeight(), 30);
    EXPECT_EQ(
        dynamic_cast<TModifierQuestionPredicate&>(request.GetPredicates(2)).GetModifierClassName(),
        "");

    // The test's ID is hidden in a test never stored.
    ToxTest fresh;
    TAndOrQuestionPredicate other;
    // This test was given no ID, unlike the one above.
    TSearchRequestEditorForm freshForm(other, fresh);
    freshForm.AddPredicate("TagQuestionPredicate", false);
    EXPECT_TRUE(freshForm.BlockEditor(0).findChild<QLineEdit*>("edtTestID")->isHidden());
}

TEST_F(TestSearchPanelTest, AnswerRowsKeepTheirHeightWhileThePanelIsOpen)
{
    ToxTestEditorForm& editor =
        Open({{"Столица реки Волги", ""}, {"empty", ""}, {"река и ещё одна река", ""}});
    QueueTextSearch("река");
    editor.FindQuestion();
    // Low enough that, with the results panel open, the answers do not all fit. The layout is done
    // by the events processed next, so no geometry may be read before them.
    editor.resize(1000, 640);
    QApplication::processEvents();
    auto* rows = editor.findChild<TEditorRowList*>("sbxAnswers");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->isVisible());
    // With one row the comparison with the row above would never run.
    ASSERT_GE(rows->RowCount(), 2);
    // Each row holds its frame whole; the list scrolls instead.
    for (int i = 0; i < rows->RowCount(); ++i) {
        const TEditorRow& row = rows->Row(i);
        EXPECT_GE(row.height(), kRowFrameHeight) << i;
        EXPECT_TRUE(row.rect().contains(row.Frames()[0]->geometry())) << i;
        if (i > 0) {
            // QRect::bottom() is the last pixel inside the row: a row at 0 with height 50 has its
            // bottom at 49. The next one may start at 50, so rows may touch but not overlap.
            EXPECT_GT(row.y(), rows->Row(i - 1).geometry().bottom()) << i;
        }
    }
    // A maximum above 0 means that the content is taller than the view, so the lack of room is met
    // by scrolling.
    EXPECT_GT(rows->verticalScrollBar()->maximum(), 0);
}

TEST_F(TestSearchPanelTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        ToxTest test;
        test.ID = 57;
        TAndOrQuestionPredicate request;
        TSearchRequestEditorForm form(request, test);
        // Seven kinds of condition in one dialog, so that one picture covers the layout of each of
        // their editors.
        for (const char* name :
             {"TextQuestionPredicate", "LabelQuestionPredicate", "DisabledQuestionPredicate",
              "ModifierQuestionPredicate", "WeightQuestionPredicate", "TypeQuestionPredicate",
              "TagQuestionPredicate"})
            form.AddPredicate(name, false);
        form.resize(560, 640);
        form.show();
        ExpectWindowFits(form, "search-request-" + font);

        ToxTestEditorForm& editor =
            Open({{"Столица реки Волги", ""}, {"empty", ""}, {"река и ещё одна река", ""}});
        // Queued anew in each round, since every font opens a new editor that shows the request
        // dialog again.
        QueueTextSearch("река");
        editor.FindQuestion();
        editor.resize(1000, 640);
        ExpectWindowFits(editor, "search-results-" + font);
        // The question without text keeps the problems page alive, so closing the results switches
        // the panel to it for the last picture.
        editor.ActionByName("actCloseSearchResults")->trigger();
        ExpectWindowFits(editor, "search-problems-" + font);
        // Frees the editor before the next font is set, so the reference to it must not be used
        // after this.
        main->FreeAllWindows();
    });
}

}  // namespace
