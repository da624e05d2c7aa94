/*
 * Drives the results viewer as a user would, over two fixture works served by lambdas instead of a
 * server. Source and Folder supply the data, Open loads them into a form, and Choose triggers a
 * menu entry and returns the processor that became current. From there the tests follow tabs,
 * drill-downs, deletion, sorting and reloading, comparing what the form shows with the processor's
 * own state. Dialogs and message boxes are scripted or recorded, and a form made by Open is
 * deleted by the test that asked for it.
 */
#include "mod/oxelResultsUi/ArcViewerForm.h"

#include <QComboBox>
#include <QMimeData>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelResultsUi/ArcMatrixPages.h"
#include "mod/oxelResultsUi/ArcReportPage.h"
#include "mod/oxelResultsUi/tests/QuestionOpeningProbe.h"
#include "mod/oxelResultsUi/tests/ResultsUiTestSupport.h"
#include "testing/ArchiveFixture.h"
#include "tech/ui/Clipboard.h"
#include "testing/WindowChecks.h"

namespace {

using namespace arc_fixture;

class ArcViewerFormTest : public TResultsUiTest {
protected:
    // The form is on the heap and the caller deletes it. EXPECT is used because gtest's ASSERT
    // macros need a function returning void.
    TArcViewerForm& Open(bool show = true)
    {
        auto* form = new TArcViewerForm;
        form->SetSource(Source());
        EXPECT_TRUE(form->LoadWorks(*Folder()));
        if (show) {
            form->resize(900, 500);
            form->show();
        }
        return *form;
    }

    // The ReadWork lambda captures the fixture to count its calls, so a source must not be used
    // after the fixture is gone. Both works are listed whatever folder is asked for, and an id
    // other than 101 reads as the second work.
    TArcSource Source()
    {
        TArcSource source;
        source.ReadWork = [this](TID id) {
            ++Reads;
            return id == 101 ? FirstWork() : SecondWork();
        };
        source.ListFolder = [](TID) {
            return std::vector<TArcSource::TEntry>{{101, "oxArcTest"}, {102, "oxArcTest"}};
        };
        // The return type is spelled out because the lambda returns both nullptr and a pointer to
        // a derived class. Base 2 plays the question that was not kept; base 1 gives "Текст 2".
        source.ReadQuestion = [](TID, int32_t base) -> std::unique_ptr<TQuestion> {
            if (base == 2)
                return nullptr;
            auto q = std::make_unique<TTestQuestion>();
            q->GetQuestion().SetText("Текст " + std::to_string(base + 1));
            for (int i = 0; i < 3; ++i)
                q->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(i));
            q->GetTestState().AddAnswer(1);
            return q;
        };
        return source;
    }

    // The folder is a bare header with no content of its own; its works come from the source's
    // ListFolder.
    static std::unique_ptr<ToxCatalog> Folder()
    {
        auto catalog = std::make_unique<ToxCatalog>();
        ToxHeader folder;
        folder.ID = 1;
        folder.ClassName = "Dir";
        catalog->Add(folder);
        return catalog;
    }

    static int MenuIndex(QMenu& menu, const char* name)
    {
        for (int i = 0; i < menu.actions().size(); ++i)
            if (menu.actions()[i]->text() == QString::fromUtf8(name))
                return i;
        return -1;
    }

    // Goes through the menu action, so the entry's wiring is tested too. The result is whatever
    // processor is current afterwards, whether its tab was just opened or only activated again.
    static TArchiveProcessor& Choose(TArcViewerForm& form, QMenu& menu, const char* name)
    {
        const int i = MenuIndex(menu, name);
        EXPECT_GE(i, 0) << name;
        menu.actions()[i]->trigger();
        return *form.CurrentProcessor();
    }

    // Calls of ReadWork made through Source(): one for each of the two works after a single load.
    int Reads = 0;
};

TEST_F(ArcViewerFormTest, LoadsWorksAndOpensTheFirstReport)
{
    TArcViewerForm& form = Open();
    EXPECT_EQ(Reads, 2);
    EXPECT_EQ(form.StatusText(), QString::fromUtf8("Всего предложено вопросов: 10"));
    EXPECT_EQ(form.ReportMenu().actions().size(), 14);
    EXPECT_EQ(form.ResultMatrixMenu().actions().size(), 3);
    EXPECT_EQ(form.CorrMatrixMenu().actions().size(), 3);
    ASSERT_EQ(form.TabCount(), 1);
    EXPECT_EQ(form.TabCaption(0), QString::fromUtf8("Тестируемые (по работам)"));
    auto* report = dynamic_cast<TReportArchiveProcessor*>(form.CurrentProcessor());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->View()->RecordCount(), 4);
    // No question pane without Code or Title.
    EXPECT_FALSE(report->Form()->QuestionPane().isVisibleTo(report->Form()));
    EXPECT_TRUE(form.CanSelectAll());
    delete &form;
}

TEST_F(ArcViewerFormTest, NoWorkInTheSelection)
{
    TArcViewerForm form;
    TArcSource source;
    // An empty folder leaves nothing to read, so ReadWork can stay unset.
    source.ListFolder = [](TID) { return std::vector<TArcSource::TEntry>{}; };
    form.SetSource(source);
    ToxCatalog catalog;
    ToxHeader folder;
    folder.ID = 1;
    folder.ClassName = "Dir";
    catalog.Add(folder);
    // LoadWorks reports the lack of works by its result, which ToxViewResultsCommand turns into
    // its error message. AcceptsWorks looks only at the selection: it takes this same folder,
    // though it holds no work.
    EXPECT_FALSE(form.LoadWorks(catalog));
    EXPECT_FALSE(TArcViewerForm::AcceptsWorks(ToxCatalog()));
    EXPECT_TRUE(TArcViewerForm::AcceptsWorks(catalog));
}

// Works dropped by another program are another server's: refused, though the same payload
// of a drag of this process is taken.
TEST_F(ArcViewerFormTest, OnlyDragsOfThisProcessAreTaken)
{
    TArcViewerForm form;
    TNavigatorDragObject drag;
    ToxHeader work;
    work.ID = 7;
    work.ClassName = "Dir";
    drag.Catalog.Add(work);
    // The object is the same in both calls; only the way it is packed differs, and that alone
    // decides the answer.
    EXPECT_TRUE(form.AcceptsMime(ObjectToDragMimeData(drag).get()));
    EXPECT_FALSE(form.AcceptsMime(ObjectToMimeData(drag).get()));
}

TEST_F(ArcViewerFormTest, TabsAreReusedAndCaptionedByName)
{
    TArcViewerForm& form = Open();
    Choose(form, form.ReportMenu(), "Вопросы");
    EXPECT_EQ(form.TabCount(), 2);
    // The same layout again activates its tab, also after renaming it.
    TModalDialog::QueueScript([](QDialog& d) {
        // The two spaces are deliberate: the caption checked below has only one.
        d.findChild<QLineEdit*>("edtValue")->setText("Мои  вопросы");
        d.accept();
    });
    form.RenameLayout();
    EXPECT_EQ(form.TabCaption(1), QString::fromUtf8("Мои вопросы"));
    Choose(form, form.ReportMenu(), "Тестируемые (по работам)");
    EXPECT_EQ(form.TabCount(), 2);
    // The menu still has the old name while the tab has the new one, so this finds the open tab by
    // something other than its caption.
    Choose(form, form.ReportMenu(), "Вопросы");
    EXPECT_EQ(form.TabCount(), 2);
    // Another layout named like an open tab takes "[2]"; unnamed ones the kind's name.
    TReportArchiveProcessorLayout other;
    other.Name = "Мои вопросы";
    other.DataFields = {"Code"};
    other.StatFields = {"AggCountTotal"};
    other.Aggregated = true;
    form.OpenLayout(other, true, nullptr, false);
    EXPECT_EQ(form.TabCaption(2), QString::fromUtf8("Мои вопросы [2]"));
    // The fields change along with the name, so this is a different layout from the one just
    // opened and gets a tab of its own.
    other.Name.clear();
    other.DataFields = {"Title"};
    form.OpenLayout(other, true, nullptr, false);
    EXPECT_EQ(form.TabCaption(3), QString::fromUtf8("Отчет 1"));
    // Closing the last tab leaves the one before active; Ctrl+W closes the current one too.
    form.CloseLayout();
    EXPECT_EQ(form.TabCount(), 3);
    form.activateWindow();
    // A simulated key press triggers a shortcut only in an active window, hence the wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(form.TabCount(), 2);
    delete &form;
}

// A keyboard user makes a report page too: each kind's drop-down has its letter, and closing a
// page has a key.
TEST_F(ArcViewerFormTest, EveryCommandOfTheToolBarHasAKey)
{
    TArcViewerForm& form = Open();
    ExpectKeysReach(form, {"tbAddReport", "tbAddResultMatrix", "tbAddCorrMatrix"});
    std::vector<std::string> letters;
    for (const char* name : {"tbAddReport", "tbAddResultMatrix", "tbAddCorrMatrix"})
        letters.push_back(
            WindowChecks::MnemonicOf(form.findChild<QToolButton*>(name)->text()).toStdString());
    EXPECT_EQ(letters, (std::vector<std::string>{"т", "м", "к"}));
    // The window's own bar ("Закрыть", "Назад"); the pages' bars are the pages' own.
    QToolBar* bar = form.findChild<QToolBar*>("ToolBar", Qt::FindDirectChildrenOnly);
    // Only direct children are searched, so that a page's bar cannot be found in place of the
    // window's.
    ASSERT_NE(bar, nullptr);
    for (QAction* a : bar->actions()) {
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        // The cast gives null for an action shown by another kind of widget. Buttons with a menu
        // are left out here because the drop-downs were checked above.
        if (button && !a->isSeparator() && !button->menu()) {
            EXPECT_TRUE(WindowChecks::KeyReaches(*button, {})) << a->text().toStdString();
        }
    }
    delete &form;
}

TEST_F(ArcViewerFormTest, DetailsOfAQuestionAndBack)
{
    TArcViewerForm& form = Open();
    auto& questions =
        dynamic_cast<TReportArchiveProcessor&>(Choose(form, form.ReportMenu(), "Вопросы"));
    // The pane keeps only the right answer and the question.
    EXPECT_EQ(questions.Form()->QuestionTabs().count(), 2);
    const auto rows = questions.View()->RecordsInDisplayOrder();
    // The second row is question "2-11", which is base 1 in the source; that is why the pane below
    // shows "Текст 2".
    FocusRecord(questions.Form()->ViewWidget(), rows[1]);
    questions.OpenDetails();
    ASSERT_EQ(form.TabCount(), 3);
    EXPECT_EQ(form.TabCaption(2), QString::fromUtf8("Отчет 1"));
    auto& details = dynamic_cast<TReportArchiveProcessor&>(*form.CurrentProcessor());
    const auto* current = static_cast<const ToxArcItem*>(details.View()->Current());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(ArcFieldAsString(*current, afCode), "2-11 ");
    // The respondent's answer was not kept: the pane stays empty; the question shows.
    EXPECT_TRUE(details.Form()->ErrorText().isEmpty());
    // The details pane has a tab more than the two of the questions report, so the question is at
    // index 2 here.
    details.Form()->QuestionTabs().setCurrentIndex(2);
    ASSERT_NE(details.Form()->QuestionHost().Form(), nullptr);
    EXPECT_EQ(details.Form()->QuestionHost().Form()->findChild<QLabel*>("lblText")->text(),
              QString::fromUtf8("Текст 2"));
    ASSERT_EQ(form.BackList().size(), 1u);
    form.Back();
    EXPECT_EQ(form.CurrentProcessor(), &questions);
    EXPECT_TRUE(form.BackList().empty());
    // A question the work does not keep shows the message in the pane.
    FocusRecord(questions.Form()->ViewWidget(), rows[2]);
    // The third row asks the source for base 2, which returns null.
    questions.Form()->ShowQuestionDetails();
    EXPECT_EQ(questions.Form()->ErrorText(), QString::fromUtf8("Вопрос не найден."));
    delete &form;
}

TEST_F(ArcViewerFormTest, DetailsOfAnAnswerSelectItsQuestionInTheTestEditor)
{
    // The probe outlives a single test; calls left from an earlier one would break the exact
    // comparison below.
    probeOpener = {};
    TArcViewerForm& form = Open();
    auto& questions =
        dynamic_cast<TReportArchiveProcessor&>(Choose(form, form.ReportMenu(), "Вопросы"));
    FocusRecord(questions.Form()->ViewWidget(), questions.View()->RecordsInDisplayOrder()[1]);
    questions.OpenDetails();
    auto& details = dynamic_cast<TReportArchiveProcessor&>(*form.CurrentProcessor());
    // The second step down: details of a question open a report of its answers, details of an
    // answer open the test itself.
    details.OpenDetails();
    // The answer's question "2-11": code 2 of test 11.
    ASSERT_EQ(probeOpener.Calls, std::vector<TID>{11});
    EXPECT_EQ(probeOpener.Editors.at(0)->Selected, std::vector<int64_t>{2});
    delete &form;
}

TEST_F(ArcViewerFormTest, DeletingRowsShrinksEveryReportAndTheStatus)
{
    TArcViewerForm& form = Open();
    auto& total =
        dynamic_cast<TReportArchiveProcessor&>(Choose(form, form.ReportMenu(), "Общий итог"));
    // The total's tab was opened first and is now in the background, so the deletion has to reach
    // a report that is not on screen.
    form.ActivateTab(0);
    auto& users = dynamic_cast<TReportArchiveProcessor&>(*form.CurrentProcessor());
    const auto rows = users.View()->RecordsInDisplayOrder();
    FocusRecord(users.Form()->ViewWidget(), rows[1]);  // Петров: three answers
    ASSERT_TRUE(form.CanDelete());
    form.DeleteSelection();
    // Ten answers less the three of the deleted row.
    EXPECT_EQ(form.StatusText(), QString::fromUtf8("Всего предложено вопросов: 7"));
    EXPECT_EQ(users.View()->RecordCount(), 3);
    // The next row became current.
    EXPECT_EQ(users.View()->Current(), rows[2]);
    // A background report is closed by the deletion rather than refreshed; activating its tab
    // opens it again with the new count.
    EXPECT_FALSE(total.Opened());
    form.ActivateTab(1);
    ASSERT_TRUE(total.Opened());
    EXPECT_EQ(
        ArcFieldAsString(*static_cast<const ToxArcItem*>(total.View()->RecordsInDisplayOrder()[0]),
                         afAggCountTotal),
        "7 ");
    // Reopening keeps the current record.
    form.ActivateTab(0);
    // Compared by SID, so the check does not depend on the same record object coming back.
    EXPECT_EQ(static_cast<const ToxArcItem*>(users.View()->Current())->SID,
              static_cast<const ToxArcItem*>(rows[2])->SID);
    delete &form;
}

// Loading more works closes the tabs and opens the current one again: a failure there is
// shown, and the tab stays empty until it is activated again.
TEST_F(ArcViewerFormTest, ACurrentTabThatFailsToReopenAfterALoadSaysWhy)
{
    TArcViewerForm& form = Open();
    TArchiveProcessor& current = *form.CurrentProcessor();
    const std::unique_ptr<TArchiveProcessorLayout> good = current.GetLayoutCopy();
    TArcSource source = Source();
    // Copied before ReadWork is replaced; otherwise the new lambda would call itself.
    const auto read = source.ReadWork;
    source.ReadWork = [&](TID id) {
        // The tabs are closed once the first work is read; the current one can no longer open.
        if (!current.Opened()) {
            // Of the two reads, the first still finds the tab open and the second finds it closed.
            // The unknown field therefore goes in after the closing and before the reopening.
            auto bad = current.GetLayoutCopy();
            dynamic_cast<TReportArchiveProcessorLayout&>(*bad).DataFields.push_back("НетПоля");
            current.AssignLayout(*bad);
        }
        return read(id);
    };
    form.SetSource(source);
    TMessageBox::ClearShown();
    // The load itself succeeds; only the tab's reopening fails, and that is reported in a message
    // box.
    EXPECT_TRUE(form.LoadWorks(*Folder()));
    EXPECT_FALSE(current.Opened());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Unknown field \"НетПоля\".");

    current.AssignLayout(*good);
    // Tab 0 is already the current one, yet activating it must still retry the opening.
    form.ActivateTab(0);
    EXPECT_TRUE(current.Opened());
    delete &form;
}

TEST_F(ArcViewerFormTest, ResultMatrixSortsInThreeStatesAndKeepsTheCell)
{
    TArcViewerForm& form = Open();
    auto& m = dynamic_cast<TResultMatrixArchiveProcessor&>(
        Choose(form, form.ResultMatrixMenu(), "Вопрос / Тестируемый"));
    ASSERT_EQ(m.MatrixCount(), 2);
    QTableWidget& grid = *m.Form()->Grid;
    EXPECT_EQ(grid.columnCount(), 4);  // three questions and "<A>"
    EXPECT_EQ(grid.rowCount(), 3);     // two respondents and "<A>"
    EXPECT_EQ(grid.horizontalHeaderItem(3)->text(), "<A>");
    EXPECT_EQ(m.CellText(0, 0), "100");
    EXPECT_EQ(m.CellText(0, 3), "63");  // 62.5 half away from zero
    EXPECT_EQ(m.CellText(2, 3), "");    // the corner stays empty
    // Row 0 is Иванов; the selection is expected to follow him and not the grid position.
    grid.setCurrentCell(0, 1);
    m.SortByColumn(0);  // descending: Иванов (100) first
    EXPECT_EQ(m.RowOrderState(), 2);
    EXPECT_EQ(m.GridRowToItem(0), 0);
    m.SortByColumn(0);  // ascending
    EXPECT_EQ(m.RowOrderState(), 1);
    EXPECT_EQ(m.GridRowToItem(0), 1);
    EXPECT_EQ(grid.currentRow(), 1);   // the selected cell stayed with Иванов
    EXPECT_EQ(m.GridRowToItem(2), 2);  // the totals keep their place
    // The third click restores the original order, which the drill-down below relies on: it takes
    // grid positions counted from 1, so column 1 and row 2 mean the first question and the second
    // respondent. In ascending order row 2 would be Иванов.
    m.SortByColumn(0);
    EXPECT_EQ(m.RowOrderState(), 0);
    // A cell leads to the answers behind it.
    m.DrillDown(1, 2);
    auto& report = dynamic_cast<TReportArchiveProcessor&>(*form.CurrentProcessor());
    const auto* current = static_cast<const ToxArcItem*>(report.View()->Current());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->SID, 2);
    EXPECT_EQ(ArcFieldAsString(*current, afCode), "1-11 ");
    form.Back();
    EXPECT_EQ(form.CurrentProcessor(), &m);
    delete &form;
}

// A header's report whose rows all stand for another grouping value: the last row of the
// header's value is taken.
TEST_F(ArcViewerFormTest, AHeaderDrillDownWithoutItsGroupTakesTheLastMatchingRow)
{
    TArcViewerForm& form = Open();
    auto& m = dynamic_cast<TResultMatrixArchiveProcessor&>(
        Choose(form, form.ResultMatrixMenu(), "Раздел / Тестируемый"));
    ASSERT_EQ(m.MatrixCount(), 2);
    m.ShowMatrix(1);  // "Работа Б": the rows of the subsection stand for answers of "Работа А"
    int column = -1;
    std::string headers;
    for (int c = 0; c < m.GridColumnCount(); ++c) {
        // HeaderText takes an item number, so the grid position is translated first. The collected
        // texts serve only as the failure message.
        headers += "|" + m.HeaderText(true, m.GridColumnToItem(c));
        if (m.HeaderText(true, m.GridColumnToItem(c)) == "Подраздел - Раздел 1")
            column = c;
    }
    ASSERT_GE(column, 0) << headers;
    // Row 0 stands for the header itself, and columns count from 1, hence column + 1.
    m.DrillDown(column + 1, 0);
    auto& report = dynamic_cast<TReportArchiveProcessor&>(*form.CurrentProcessor());
    const auto* current = static_cast<const ToxArcItem*>(report.View()->Current());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(ArcFieldAsString(*current, afSectionName), "Подраздел - Раздел 1");
    EXPECT_EQ(ArcFieldAsString(*current, afCode), "3-11 ");
    delete &form;
}

TEST_F(ArcViewerFormTest, HighlightedPairStandsSideBySide)
{
    TArcViewerForm& form = Open();
    auto& m = dynamic_cast<TResultMatrixArchiveProcessor&>(
        Choose(form, form.ResultMatrixMenu(), "Вопрос / Тестируемый"));
    // Items 0 and 2 are to be neighbours: item 0 moves up to item 2 and item 1 slides to the
    // front, giving 1, 0, 2. The green cell at grid column 1 is therefore item 0's.
    m.HighlightPair(0, 0, 2);
    EXPECT_EQ(m.GridColumnToItem(0), 1);
    EXPECT_EQ(m.GridColumnToItem(1), 0);
    EXPECT_EQ(m.GridColumnToItem(2), 2);
    EXPECT_EQ(m.Form()->Grid->item(0, 1)->background().color(), QColor(0x80, 0xFF, 0x80));
    delete &form;
}

TEST_F(ArcViewerFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        // A new form is opened for each font, and the font is part of each picture's name, so the
        // runs share neither a window nor a name. One page of each kind is checked: report, result
        // matrix and correlation matrix.
        TArcViewerForm& form = Open();
        Choose(form, form.ReportMenu(), "Ответы (по вопросам)");
        ExpectWindowFits(form, "results-report-" + font);
        Choose(form, form.ResultMatrixMenu(), "Работа / Тестируемый");
        ExpectWindowFits(form, "results-matrix-" + font);
        Choose(form, form.CorrMatrixMenu(), "По вопросам");
        ExpectWindowFits(form, "results-correlation-" + font);
        delete &form;
    });
}

}  // namespace
