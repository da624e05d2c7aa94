// The editors of the ordering, matching and classification kinds on a question of their kind:
// the commands run as the author runs them (tool bar, F5, F6), with the question's lists, the
// focused frame and the enabled commands checked after each step, and the search's markers.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/oxelBaseEditors/tests/ListQuestionTestSupport.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using listtest::Fill;
using listtest::Texts;
using listtest::V;

// Rows change in place on delete and move: every frame must still show its row's item.
::testing::AssertionResult ShowsItems(TEditorRowList& rows, const std::vector<TPaper*>& papers)
{
    // The counts are compared first because the loop indexes papers by row: a missing or left-over
    // row ends here as a count instead of reading past the vector.
    if (rows.RowCount() != static_cast<int>(papers.size()))
        return ::testing::AssertionFailure() << rows.RowCount() << " rows for " << papers.size();
    for (int r = 0; r < rows.RowCount(); ++r) {
        // Addresses are compared, not texts, since two items may hold the same text. Just the
        // row's first frame is looked at, so this suits lists with one frame per row; the matching
        // tests use Mirrors instead.
        if (&rows.Row(r).Frames()[0]->Viewer()->Paper() != papers[static_cast<size_t>(r)])
            return ::testing::AssertionFailure() << "row " << r << " shows another paper";
    }
    return ::testing::AssertionSuccess();
}

// The pointers belong to the package's items, so the tests gather them anew after each command
// instead of keeping a list across a delete or a move.
std::vector<TPaper*> Papers(const TContentPackage& package)
{
    std::vector<TPaper*> papers;
    for (int i = 0; i < package.GetCount(); ++i)
        papers.push_back(&package.GetItems(i).Content());
    return papers;
}

// Open must come first in a test, because the other helpers work on form. A test then drives the
// editor through Run, Key and FocusRow and compares the question's lists, the focused row or cell
// and the enabled actions with what it expects.
class ListQuestionEditorsTest : public TUiTest {
protected:
    // Tests whose question is a local reset the form before it goes.
    void TearDown() override
    {
        // The derived fixtures hold their question as a member, which is destroyed after TearDown,
        // so resetting the form here is early enough for them.
        form.reset();
        TUiTest::TearDown();
    }
    // The kind's registered editor on q, shown and built as the host does.
    template <class Form>
    Form& Open(TQuestion& q)
    {
        // The new form is created before the assignment lets go of the old one, so a test that
        // opens several editors in turn resets form in between.
        form = TQuestionEditorForm::CreateForQuestion(q);
        auto* editor = dynamic_cast<Form*>(form.get());
        EXPECT_NE(editor, nullptr);
        // Counting starts before Shown, so a change reported while the editor is being shown would
        // be counted too. A test that expects 0 changes relies on this.
        form->OnChange = [this](TQuestionEditorForm&) { ++changes; };
        form->resize(700, 900);
        form->show();
        // QApplication::focusWidget gives a widget just while a window of the application is
        // active, and both Key and the focus checks depend on it.
        QApplication::setActiveWindow(form.get());
        form->Shown();
        Settle();
        return *editor;
    }
    // Pending events are delivered first, then every row list is laid out at once, so that focus,
    // heights and positions can be compared straight away. The lists are looked up by type because
    // the ordering editor has two of them, one for each tab.
    void Settle()
    {
        QApplication::processEvents();
        for (TEditorRowList* rows : form->findChildren<TEditorRowList*>())
            rows->LayOut();
    }
    // Runs the action as the tool bar does.
    void Run(const char* action)
    {
        // The action is found by its object name. A failed ASSERT leaves just Run, not the test
        // that called it, so the checks after it still run.
        auto* a = form->findChild<QAction*>(action);
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
        Settle();
    }
    // This reads the state as it stands, so a test that has moved the focus calls Settle before
    // asking.
    bool Enabled(const char* action) const
    {
        return form->findChild<QAction*>(action)->isEnabled();
    }
    void Key(Qt::Key key)
    {
        // The key goes to the focused widget, mostly a paper viewer, and has to reach the editor's
        // command from there. The form gets it directly when nothing has the focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QTest::keyClick(target, key);
        Settle();
    }
    // The frame index counts the frames the row really has. In a full matching row 0 is the left
    // frame and 1 the right one, while a row without a left item has its right frame at 0. The
    // caller settles afterwards.
    static void FocusRow(TEditorRowList& rows, int row, int frame = 0)
    {
        rows.Row(row).Frames()[static_cast<size_t>(frame)]->Viewer()->setFocus();
    }

    // It refers to the question's papers and must not outlive the question.
    std::unique_ptr<TQuestionEditorForm> form;
    // Calls of OnChange since the test began; Open does not set it back.
    int changes = 0;
};

TEST_F(ListQuestionEditorsTest, EachKindGetsItsEditor)
{
    TSequenceQuestion s;
    // The form is a temporary that ends with this statement, well before its question.
    EXPECT_EQ(TQuestionEditorForm::CreateForQuestion(s)->ClassName(),
              "TSequenceQuestionEditorForm");
    TBindQuestion b;
    EXPECT_EQ(TQuestionEditorForm::CreateForQuestion(b)->ClassName(), "TBindQuestionEditorForm");
    TArrangeQuestion a;
    EXPECT_EQ(TQuestionEditorForm::CreateForQuestion(a)->ClassName(), "TArrangeQuestionEditorForm");
}

// ---- ordering

TEST_F(ListQuestionEditorsTest, OrderingTabsKeepTheirListsAndGreyWhileEmpty)
{
    TSequenceQuestion q;
    Fill(q.GetSequence(), {"первый", "второй", "третий"});
    auto& editor = Open<TSequenceQuestionEditorForm>(q);
    QTabBar& tabs = *editor.Pages().tabBar();
    EXPECT_EQ(tabs.tabText(0).toStdString(), "Верная последовательность");
    EXPECT_EQ(tabs.tabText(1).toStdString(), "Лишние элементы");
    // Grey, as dark as it must be to read on the palette.
    const QColor grey =
        ReadableColour(QColor(128, 128, 128), tabs.palette().color(QPalette::Window));
    // The expected grey is computed from the palette in use, so the check holds on a light and on
    // a dark theme. Tab 1 is grey because its list is empty, tab 0 is not because it has three
    // items.
    EXPECT_EQ(tabs.tabTextColor(1), grey);
    EXPECT_NE(tabs.tabTextColor(0), grey);
    EXPECT_EQ(editor.Rows(true).RowCount(), 3);
    // No row has been entered yet, so there is no item to delete.
    EXPECT_FALSE(Enabled("actDeleteItem"));

    // The last item goes: the new last one has the focus.
    FocusRow(editor.Rows(true), 2);
    Settle();
    EXPECT_TRUE(Enabled("actDeleteItem"));
    // Row 2 is the last of three, so there is nothing below to change places with.
    EXPECT_FALSE(Enabled("actMoveDown"));
    Run("actDeleteItem");
    EXPECT_EQ(Texts(q.GetSequence()), (V{"первый", "второй"}));
    // Deleting row 2 of three leaves rows 0 and 1, and the focus goes to row 1. The frame there
    // must also have grown, as if the author had entered it.
    EXPECT_EQ(editor.Rows(true).FocusedRow(), 1);
    EXPECT_TRUE(IsGrown(*editor.Rows(true).Row(1).Frames()[0]));
    EXPECT_EQ(changes, 1);

    EXPECT_TRUE(ShowsItems(editor.Rows(true), Papers(q.GetSequence())));
    Run("actMoveUp");
    EXPECT_EQ(Texts(q.GetSequence()), (V{"второй", "первый"}));
    // The focus follows the moved item from row 1 to row 0 instead of staying at its old place.
    EXPECT_EQ(editor.Rows(true).FocusedRow(), 0);
    EXPECT_TRUE(ShowsItems(editor.Rows(true), Papers(q.GetSequence())));
    // The spoken number is the row's place counted from 1, so the item that began as the second is
    // now announced as the first.
    EXPECT_EQ(editor.Rows(true).Row(0).Frames()[0]->Viewer()->accessibleName().toStdString(),
              "Элемент 1");

    // F5 adds to the active tab's list; its caption loses the grey.
    editor.Pages().setCurrentIndex(1);
    Key(Qt::Key_F5);
    EXPECT_EQ(q.GetTrash().GetCount(), 1);
    EXPECT_EQ(editor.Rows(false).FocusedRow(), 0);
    EXPECT_NE(tabs.tabTextColor(1), QColor(128, 128, 128));
    // The other tab's list still has its two items: F5 went by the active tab.
    EXPECT_EQ(q.GetSequence().GetCount(), 2);
    form.reset();  // before the question
}

TEST_F(ListQuestionEditorsTest, OrderingListStopsAtFiftyWhileTheOtherGrows)
{
    TSequenceQuestion q;
    // The parentheses choose the vector's count constructor: fifty items with the same text.
    Fill(q.GetSequence(), V(50, "э"));
    auto& editor = Open<TSequenceQuestionEditorForm>(q);
    FocusRow(editor.Rows(true), 49);
    Settle();
    EXPECT_FALSE(Enabled("actAddItem"));
    // The key has to respect the limit as well as the greyed action. The list stays at 50 and no
    // change is reported to the host.
    Key(Qt::Key_F5);
    EXPECT_EQ(q.GetSequence().GetCount(), 50);
    EXPECT_EQ(changes, 0);
    editor.Pages().setCurrentIndex(1);
    Settle();
    // The limit is counted for each list on its own, so 50 items in the sequence leave room in the
    // other one.
    EXPECT_TRUE(Enabled("actAddItem"));
    Run("actAddItem");
    EXPECT_EQ(q.GetTrash().GetCount(), 1);
    form.reset();  // before the question
}

TEST_F(ListQuestionEditorsTest, OptionsPictureFollowsTheStoredOptions)
{
    TSequenceQuestion q;
    auto& editor = Open<TSequenceQuestionEditorForm>(q);
    QAction* options = editor.ActionByName("actOptions");
    EXPECT_EQ(options->text().toStdString(), "Параметры...");
    // The picture is kept as an image, since the test is about what the author sees and not about
    // which icon object is set.
    const QImage plain = options->icon().pixmap(16, 16).toImage();
    // The script is queued before the command runs, because actOptions opens a modal dialog and
    // does not return until it is closed.
    TModalDialog::QueueScript([](QDialog& d) {
        d.findChild<QRadioButton*>("rbTrashLimit")->click();
        d.findChild<QPushButton*>("btnOk")->click();
    });
    Run("actOptions");
    // The script chose the limit without touching its number, so 1 is what the dialog stores by
    // itself.
    EXPECT_EQ(q.GetTrashItemsUsed(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_NE(options->icon().pixmap(16, 16).toImage(), plain);
    form.reset();  // before the question
}

// ---- matching

class BindEditorTest : public ListQuestionEditorsTest {
protected:
    void SetUp() override
    {
        // Three left and five right items give five rows: rows 0 to 2 are pairs, rows 3 and 4 are
        // extras that have just a right frame. The row numbers in the tests below follow from
        // this.
        ListQuestionEditorsTest::SetUp();
        Fill(q.GetLeft(), {"Москва", "Париж", "Рим"});
        Fill(q.GetRight(), {"Россия", "Франция", "Италия", "Испания", "Китай"});
    }
    // Every cell's frame shows its item; cells without an item have no frame.
    bool Mirrors(const TBindQuestionEditorForm& editor) const
    {
        for (int r = 0; r < editor.Rows().RowCount(); ++r)
            for (const bool left : {true, false}) {
                const TContentPackage& column = left ? q.GetLeft() : q.GetRight();
                TPaperEditorFrame* frame = editor.Frame({r, left});
                // Past the end of its column a cell is expected to have no frame. For row 3 the
                // left column, with three items, gives null, and the missing frame gives null too,
                // so the two compare equal.
                TPaper* wanted = r < column.GetCount() ? &column.GetItems(r).Content() : nullptr;
                if ((frame ? &frame->Viewer()->Paper() : nullptr) != wanted)
                    return false;
            }
        // The loop alone cannot settle the row count: a surplus row would match with two empty
        // cells, and a missing row would not be visited. The longer column decides the number.
        return editor.Rows().RowCount() ==
               std::max(q.GetLeft().GetCount(), q.GetRight().GetCount());
    }
    TBindQuestion q;
};

TEST_F(BindEditorTest, ANewPairGoesBeforeTheExtrasWithItsLeftFrameFocused)
{
    auto& editor = Open<TBindQuestionEditorForm>(q);
    EXPECT_EQ(editor.Rows().RowCount(), 5);
    EXPECT_EQ(editor.Frame({3, true}), nullptr);
    FocusRow(editor.Rows(), 0);
    Key(Qt::Key_F5);
    // The focus was in row 0, yet the new pair goes behind the last pair: index 3 in both columns.
    // On the right this pushes the two extras to rows 4 and 5, so no existing pair is torn apart.
    EXPECT_EQ(Texts(q.GetRight()), (V{"Россия", "Франция", "Италия", "", "Испания", "Китай"}));
    EXPECT_EQ(Texts(q.GetLeft()), (V{"Москва", "Париж", "Рим", ""}));
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{3, true}));
    Key(Qt::Key_F6);
    // F6 adds to the right column alone. It had six items after the new pair, so the new extra is
    // number 7 at index 6.
    EXPECT_EQ(q.GetRight().GetCount(), 7);
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{6, false}));
}

TEST_F(BindEditorTest, DeletingFromTheRightFrameDeletesThePair)
{
    auto& editor = Open<TBindQuestionEditorForm>(q);
    FocusRow(editor.Rows(), 1, 1);
    Settle();
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{1, false}));
    Run("actDelete");
    // Both columns lose index 1, although the focus was in the right one; removing just one side
    // would shift every later pair.
    EXPECT_EQ(Texts(q.GetLeft()), (V{"Москва", "Рим"}));
    EXPECT_EQ(Texts(q.GetRight()), (V{"Россия", "Италия", "Испания", "Китай"}));
    // Row and column of the focus stay, and the cell now shows the pair that moved up into row 1.
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{1, false}));
    EXPECT_EQ(editor.Rows().RowCount(), 4);
    EXPECT_TRUE(Mirrors(editor));
}

TEST_F(BindEditorTest, ExtrasAndPairsKeepToThemselves)
{
    auto& editor = Open<TBindQuestionEditorForm>(q);
    FocusRow(editor.Rows(), 2);  // the last pair
    Settle();
    EXPECT_TRUE(Enabled("actMoveUp"));
    // Row 2 is the last pair. One step further down would mix it with the extras, so the command
    // is off although there are rows below. Row 3 is held back from going up for the same reason.
    EXPECT_FALSE(Enabled("actMoveDown"));
    FocusRow(editor.Rows(), 3);  // the first extra
    Settle();
    EXPECT_FALSE(Enabled("actMoveUp"));
    EXPECT_TRUE(Enabled("actMoveDown"));
    Run("actMoveDown");
    // Rows 3 and 4 have changed places in the right column, and the focus went along to row 4.
    EXPECT_EQ(Texts(q.GetRight()), (V{"Россия", "Франция", "Италия", "Китай", "Испания"}));
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{4, false}));

    // A pair moves whole; the focus stays in its column.
    FocusRow(editor.Rows(), 0, 1);
    Settle();
    Run("actMoveDown");
    EXPECT_EQ(Texts(q.GetLeft()), (V{"Париж", "Москва", "Рим"}));
    EXPECT_EQ(Texts(q.GetRight()).front(), "Франция");
    EXPECT_EQ(editor.FocusedCell(), (TBindCell{1, false}));
    EXPECT_TRUE(Mirrors(editor));
    // The text is checked besides the address: the frame left of the focused cell belongs to the
    // same moved pair.
    EXPECT_EQ(editor.Frame({1, true})->Viewer()->Paper().GetPlainText(), "Москва");
}

TEST_F(BindEditorTest, TheRightFrameStaysWhenItsLeftNeighbourGrows)
{
    auto& editor = Open<TBindQuestionEditorForm>(q);
    TPaperEditorFrame* right = editor.Frame({0, false});
    // Taken before any frame is entered, as the measure for the check after the left one has
    // grown.
    const int height = right->height();
    FocusRow(editor.Rows(), 0);
    Settle();
    EXPECT_TRUE(IsGrown(*editor.Frame({0, true})));
    // Growth belongs to the entered frame, not to the row. Its neighbour keeps its height and
    // still shares the top edge.
    EXPECT_EQ(right->height(), height);
    EXPECT_EQ(right->y(), editor.Frame({0, true})->y());
}

// ---- classification

class ArrangeEditorTest : public ListQuestionEditorsTest {
protected:
    void SetUp() override
    {
        // The editor lists titles and items in one run: row 0 is the first title, rows 1 and 2 its
        // items, row 3 the second title and row 4 its item. A TArrangeSpot holds the category and
        // the item in it, with -1 for the title.
        ListQuestionEditorsTest::SetUp();
        AddCategory("Млекопитающие", {"кошка", "собака"});
        AddCategory("Птицы", {"воробей"});
    }
    void AddCategory(const std::string& title, const V& items)
    {
        // The category is filled before it is handed over; after the move the question owns it and
        // the local pointer is null.
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        Fill(category->Data(), items);
        q.AddCategory(std::move(category));
    }
    // Titles and items in frame order.
    std::vector<TPaper*> AllPapers() const
    {
        // The order matches the rows of the editor, each title followed by its items, so that
        // ShowsItems can compare them one to one.
        std::vector<TPaper*> papers;
        for (int c = 0; c < q.GetCategoryCount(); ++c) {
            papers.push_back(&q.GetCategories(c).Title().Content());
            for (TPaper* p : Papers(q.GetCategories(c).Data()))
                papers.push_back(p);
        }
        return papers;
    }
    TArrangeQuestion q;
};

TEST_F(ArrangeEditorTest, TheLastItemMovesDownIntoTheNextCategory)
{
    auto& editor = Open<TArrangeQuestionEditorForm>(q);
    EXPECT_EQ(editor.Rows().RowCount(), 5);
    FocusRow(editor.Rows(), 1);  // the first item of the first category
    Settle();
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{0, 0}));
    // The very first item has no category above to move into.
    EXPECT_FALSE(Enabled("actMoveUp"));
    FocusRow(editor.Rows(), 2);
    Settle();
    Run("actMoveDown");
    EXPECT_EQ(Texts(q.GetCategories(0).Data()), (V{"кошка"}));
    EXPECT_EQ(Texts(q.GetCategories(1).Data()), (V{"собака", "воробей"}));
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{1, 0}));
    // The item left the first category and the second title rose to row 2, so the item stands in
    // row 3 as the first one beneath it. Its row number grew by one by stepping over the title.
    EXPECT_EQ(editor.Rows().FocusedRow(), 3);
    EXPECT_TRUE(ShowsItems(editor.Rows(), AllPapers()));
    // And back up over the title; then the whole category up, its items with it.
    Run("actMoveUp");
    EXPECT_EQ(Texts(q.GetCategories(0).Data()), (V{"кошка", "собака"}));
    EXPECT_TRUE(ShowsItems(editor.Rows(), AllPapers()));
    // Both items are back in the first category, so row 3 is the second title again. Moving a
    // title moves the category.
    FocusRow(editor.Rows(), 3);
    Settle();
    Run("actMoveUp");
    EXPECT_EQ(q.GetCategories(0).Title().Content().GetPlainText(), "Птицы");
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{0, -1}));
    EXPECT_TRUE(ShowsItems(editor.Rows(), AllPapers()));
    // The second category now leads with two rows, its title and one item, so the other title is
    // in row 2 and its spoken number has become 2.
    EXPECT_EQ(editor.Rows().Row(2).Frames()[0]->Viewer()->accessibleName().toStdString(),
              "Категория 2");
}

TEST_F(ArrangeEditorTest, ATitleDeletesItsCategoryWithoutAQuestion)
{
    auto& editor = Open<TArrangeQuestionEditorForm>(q);
    FocusRow(editor.Rows(), 0);
    Settle();
    Run("actDelete");  // no message box is scripted: none may come
    ASSERT_EQ(q.GetCategoryCount(), 1);
    EXPECT_EQ(q.GetCategories(0).Title().Content().GetPlainText(), "Птицы");
    // Three rows went with the category, its title and two items, which leaves the other title and
    // its single item.
    EXPECT_EQ(editor.Rows().RowCount(), 2);
    // The focus goes to the title of the category that took over index 0.
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{0, -1}));
    EXPECT_TRUE(ShowsItems(editor.Rows(), AllPapers()));
}

TEST_F(ArrangeEditorTest, AtAHundredItemsOnlyCategoriesCome)
{
    // SetUp gave three items, so 97 more make exactly 100. The limit counts the items of all
    // categories together, which is why adding is off even with the focus in the first one.
    Fill(q.GetCategories(1).Data(), V(97, "и"));
    auto& editor = Open<TArrangeQuestionEditorForm>(q);
    FocusRow(editor.Rows(), 0);
    Settle();
    EXPECT_FALSE(Enabled("actAddItem"));
    Key(Qt::Key_F5);
    EXPECT_EQ(q.GetTotalItemCount(), 100);
    Key(Qt::Key_F6);
    EXPECT_EQ(q.GetCategoryCount(), 3);
    // The new category goes to the end although the focus was in the first, and its title takes
    // the focus.
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{2, -1}));
    // 100 items and three titles.
    EXPECT_EQ(editor.Rows().RowCount(), 103);
}

TEST_F(ArrangeEditorTest, ItemsGoIntoTheCategoryWorkedOn)
{
    auto& editor = Open<TArrangeQuestionEditorForm>(q);
    FocusRow(editor.Rows(), 1);
    Settle();
    Key(Qt::Key_F5);
    // The new item goes to the end of the focused category, not beneath the focused item, and
    // pushes the second category's rows down by one.
    EXPECT_EQ(Texts(q.GetCategories(0).Data()), (V{"кошка", "собака", ""}));
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{0, 2}));
    EXPECT_EQ(editor.Rows().RowCount(), 6);
    // The last category's new frame is appended.
    FocusRow(editor.Rows(), 4);
    // Row 4 is the second category's title since the insertion above, so being on a title also
    // chooses its category.
    Settle();
    Run("actAddItem");
    EXPECT_EQ(Texts(q.GetCategories(1).Data()), (V{"воробей", ""}));
    EXPECT_EQ(editor.FocusedSpot(), (TArrangeSpot{1, 1}));
    // One report for each of the two additions.
    EXPECT_EQ(changes, 2);
}

// ---- markers

TEST_F(ListQuestionEditorsTest, SearchMarkersFocusTheirFrameAndSelectTheHit)
{
    // The ordering editor turns to the distractors' tab for a hit there.
    TSequenceQuestion s;
    s.GetQuestion().SetText("Расставьте по порядку");
    Fill(s.GetSequence(), {"один", "два"});
    Fill(s.GetTrash(), {"лишнее слово"});
    TTextQuestionPredicate search;
    search.SetText("слово");
    TQuestionMarkerList markers;
    ASSERT_TRUE(search.Matches(s, markers));
    // Neither the question's text nor the sequence contains the word, so the single marker points
    // at the other list.
    ASSERT_EQ(markers.size(), 1u);
    auto& sequence = Open<TSequenceQuestionEditorForm>(s);
    ASSERT_TRUE(sequence.ShowMarker(*markers[0]));
    EXPECT_FALSE(sequence.SequenceTabActive());
    TPaperViewer& trashViewer = *sequence.Rows(false).Row(0).Frames()[0]->Viewer();
    EXPECT_EQ(QApplication::focusWidget(), &trashViewer);
    // Positions count characters, not bytes: six letters and a space come before the word, which
    // gives 7, though each Cyrillic letter takes two bytes in UTF-8.
    EXPECT_EQ(trashViewer.Editor().SelStart(), 7);
    EXPECT_EQ(trashViewer.Editor().SelLength(), 5);
    // An index the question lacks shows nothing.
    EXPECT_FALSE(sequence.ShowMarker(TSequenceQuestionItemMarker(true, 5)));
    form.reset();

    TBindQuestion b;
    Fill(b.GetLeft(), {"Москва"});
    Fill(b.GetRight(), {"Россия", "слово справа"});
    // Emptied so that markers[0] below belongs to this question.
    markers.clear();
    ASSERT_TRUE(search.Matches(b, markers));
    auto& bind = Open<TBindQuestionEditorForm>(b);
    ASSERT_TRUE(bind.ShowMarker(*markers[0]));
    // The hit is the second right item. The left column has one item, so this is an extra without
    // a left neighbour.
    EXPECT_EQ(bind.FocusedCell(), (TBindCell{1, false}));
    EXPECT_EQ(bind.Frame({1, false})->Viewer()->Editor().SelStart(), 0);
    EXPECT_EQ(bind.Frame({1, false})->Viewer()->Editor().SelLength(), 5);
    form.reset();

    TArrangeQuestion a;
    for (const char* title : {"Первая", "Вторая категория слово"}) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        Fill(category->Data(), {"элемент"});
        a.AddCategory(std::move(category));
    }
    // Fill appends, so the category now has two items and the hit is at index 1.
    Fill(a.GetCategories(0).Data(), {"ещё слово"});
    markers.clear();
    ASSERT_TRUE(search.Matches(a, markers));
    // One hit in an item of the first category and one in the title of the second, in that order.
    ASSERT_EQ(markers.size(), 2u);
    auto& arrange = Open<TArrangeQuestionEditorForm>(a);
    ASSERT_TRUE(arrange.ShowMarker(*markers[0]));
    EXPECT_EQ(arrange.FocusedSpot(), (TArrangeSpot{0, 1}));
    ASSERT_TRUE(arrange.ShowMarker(*markers[1]));
    EXPECT_EQ(arrange.FocusedSpot(), (TArrangeSpot{1, -1}));
    // Six letters, a space, nine letters and a space come before the word: 6 + 1 + 9 + 1 = 17.
    EXPECT_EQ(arrange.Frame({1, -1})->Viewer()->Editor().SelStart(), 17);
    form.reset();  // before the question
}

TEST_F(ListQuestionEditorsTest, WindowLooks)
{
    AtTestFonts([this](const std::string& font) {
        // The questions are made anew for each font and live just for one round, so every form is
        // reset before its question goes.
        TSequenceQuestion s;
        s.GetQuestion().SetText("Расположите этапы в правильном порядке");
        Fill(s.GetSequence(), {"Подготовка", "Выполнение", "Проверка"});
        Open<TSequenceQuestionEditorForm>(s);
        // The font is part of the name, which keeps the windows of different rounds apart.
        ExpectWindowFits(*form, "sequence-editor-" + font);
        form.reset();

        TBindQuestion b;
        b.GetQuestion().SetText("Сопоставьте столицы и страны");
        Fill(b.GetLeft(), {"Москва", "Париж"});
        Fill(b.GetRight(), {"Россия", "Франция", "Испания"});
        Open<TBindQuestionEditorForm>(b);
        ExpectWindowFits(*form, "bind-editor-" + font);
        form.reset();

        TArrangeQuestion a;
        a.GetQuestion().SetText("Распределите животных по классам");
        for (const char* title : {"Млекопитающие", "Птицы"}) {
            auto category = std::make_unique<TArrangeCategory>();
            category->Title().Content().SetText(title);
            Fill(category->Data(), {"кошка"});
            a.AddCategory(std::move(category));
        }
        Open<TArrangeQuestionEditorForm>(a);
        ExpectWindowFits(*form, "arrange-editor-" + font);
        form.reset();
    });
}

}  // namespace
