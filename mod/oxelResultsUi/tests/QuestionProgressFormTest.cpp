/*
 * Drives the question progress window against the in-memory task: opening, merging refreshes,
 * summaries, the way to details and back, the question panel, printing and looks. A test changes
 * rows through Task, calls Refresh() and compares what the window shows, or reads the window's
 * requests back from the command log. Page 0 holds the detail rows, and pages 1 to 4 show
 * summaries 0 to 3, so page 3 belongs to SummaryView(2).
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTabBar>
#include <filesystem>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResults/QuestionProgressReport.h"
#include "mod/oxelResultsUi/tests/ResultsUiTestSupport.h"
#include "tech/ui/FormUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

namespace {

class QuestionProgressFormTest : public TResultsUiTest {
protected:
    void SetUp() override
    {
        TResultsUiTest::SetUp();
        // This request is in the command log before a test begins, so tests look at the last
        // command or clear the log before they count positions.
        Info = Client.GetTestInfo();
    }

    // An empty list opens the window for all respondents. Init() comes before show() and already
    // loads the rows, so a test can read them at once.
    TQuestionProgressForm& Open(const TSIDArray& sids)
    {
        auto* form = new TQuestionProgressForm;
        form->setWindowTitle(QString::fromUtf8("Контрольная - Подробности"));
        form->Init(sids, Client, "Контрольная", *Info);
        form->resize(1000, 600);
        form->show();
        return *form;
    }

    // Fits records of the detail view alone; summary rows are of another type and must not be
    // passed here.
    static const TQuestionProgressItem& Item(TReportRecord r)
    {
        return *static_cast<const TQuestionProgressItem*>(r);
    }
    static std::string Rows(const TReportView& view)
    {
        std::string s;
        for (TReportRecord r : view.RecordsInDisplayOrder())
            s += std::to_string(Item(r).SID) + "/" + std::to_string(Item(r).QuestionOrdinal) + " ";
        return s;
    }
    static std::string Cell(const TReportView& view, int row, const char* field)
    {
        // Takes the row by its place on screen, so a comparison checks the sorting along with the
        // value. A row past the end throws.
        return view.GetFieldAsString(view.RecordsInDisplayOrder().at(static_cast<size_t>(row)),
                                     view.IndexOfField(field));
    }
    static QStringList Offered(TQuestionProgressForm& form)
    {
        auto* selector = form.findChild<QComboBox*>("cmbView");
        QStringList titles;
        for (int i = 0; i < selector->count(); ++i)
            titles << selector->itemText(i);
        return titles;
    }

    ToxTestClient Client{Transmitter, 77};
    std::unique_ptr<TCommonTestInfo> Info;
};

TEST_F(QuestionProgressFormTest, OneRespondentOpensSimpleSeveralOpenStandardWithoutSimple)
{
    TQuestionProgressForm& one = Open({1});
    EXPECT_EQ(one.DetailView().ActiveView()->Title, "Простой");
    EXPECT_EQ(one.DetailView().RecordCount(), 3);
    EXPECT_TRUE(Offered(one).contains(QString::fromUtf8("Простой")));
    // The question rows are asked for first and the respondents last, from version 0 because this
    // is the first load.
    EXPECT_EQ(Task.Commands().back(), "GETPROGRESS 0");
    EXPECT_TRUE(one.StatusText().startsWith(QString::fromUtf8(" Данные на ")));

    TQuestionProgressForm& all = Open({});
    EXPECT_EQ(all.DetailView().ActiveView()->Title, "Стандартный");
    EXPECT_FALSE(Offered(all).contains(QString::fromUtf8("Простой")));
    EXPECT_EQ(all.DetailView().RecordCount(), 6);
}

TEST_F(QuestionProgressFormTest, RefreshMergesRowsInPlaceByRespondentAndOrdinal)
{
    TQuestionProgressForm& form = Open({1, 2});
    EXPECT_EQ(form.DetailView().RecordCount(), 5);
    Task.Question(1, 2, 2, 5, 0.75f);  // answered now
    Task.Question(2, 2, 0, 2, -1);     // given now
    Task.Question(3, 1, 1, 3, 1.0f);   // another respondent: not asked for
    AddRespondent(2, "Петрова", "Ирина", "11-А", 10, 10, 9);
    Task.ClearCommands();
    form.Refresh();
    // The first load ended at version 8, the newest row of respondents 1 and 2, and the refresh
    // asks for what came after it.
    EXPECT_EQ(Task.Commands().at(0), "GETQUESTIONPROGRESS 1,2 8");
    EXPECT_EQ(form.DetailView().RecordCount(), 6);
    // Of the three changed rows one replaces an existing row, one is new and one belongs to
    // respondent 3, who is outside this window: 5 + 1 = 6.
    EXPECT_EQ(form.Questions().GetItemCount(), 6);
    // Takes the ordinal first and the SID second, the reverse of Task.Question(): this is
    // respondent 1's row 2.
    const int index = form.Questions().IndexOfItem(2, 1);
    EXPECT_FLOAT_EQ(form.Questions().GetItems(index).PartRight, 0.75f);
    for (TReportRecord r : form.DetailView().RecordsInDisplayOrder()) {
        if (Item(r).SID == 2) {
            EXPECT_EQ(form.DetailView().GetFieldAsString(r, qpShortName), "Петрова И.");
        }
    }

    // A failed refresh keeps both versions: nothing is lost.
    Task.Fail("GETPROGRESS", "Нет связи.");
    // GETPROGRESS is the second request of a refresh, so the failure strikes after the question
    // rows were answered.
    EXPECT_EQ(MessageOf([&] { form.Refresh(); }), "Нет связи.");
    Task.Fail("GETPROGRESS", "");
    Task.ClearCommands();
    form.Refresh();
    // The changes above got versions 10, 11 and 12, and 12 is respondent 3's, so 11 is the newest
    // that counts here. The failed refresh in between has not moved it.
    EXPECT_EQ(Task.Commands().at(0), "GETQUESTIONPROGRESS 1,2 11");
}

TEST_F(QuestionProgressFormTest, SummariesAreComputedWhenTheirPageIsShownAndAfterARefresh)
{
    TQuestionProgressForm& form = Open({});
    EXPECT_EQ(form.SummaryView(2), nullptr) << "nothing computed before the page is shown";
    form.SetActivePage(3);  // the whole test
    TReportView* test = form.SummaryView(2);
    ASSERT_NE(test, nullptr);
    ASSERT_EQ(test->RecordCount(), 1);
    const TReportRecord total = test->RecordsInDisplayOrder()[0];
    const int count = test->IndexOfField("Count");
    EXPECT_EQ(test->GetFieldAsString(total, count), "6 ");
    EXPECT_EQ(test->GetFieldAsString(total, test->IndexOfField("WeightTotal")), "20 ");
    // Right weight 2 + 3 + 2.5 of 20 offered; the unanswered count as offered only.
    EXPECT_EQ(test->GetFieldAsString(total, test->IndexOfField("SummaryPartRight")), "37.50 ");
    // Both diagram columns are named, that of the detail view and that of the summary.
    EXPECT_EQ(form.HiddenPrintFields(),
              (std::vector<int>{qpDiagram, test->IndexOfField("SummaryDiagram")}));

    // The active summary is recomputed at once by a refresh; the others when shown again.
    form.SetActivePage(4);  // respondents
    TReportView* users = form.SummaryView(3);
    ASSERT_EQ(users->RecordCount(), 3);
    EXPECT_EQ(Cell(*users, 0, "ShortName"), "Петров И.") << "highest part right first";
    Task.Question(3, 0, 0, 2, 1.0f);
    form.Refresh();
    EXPECT_EQ(Cell(*users, 0, "SummaryPartRight"), "100.00 ");
    EXPECT_EQ(Cell(*users, 0, "ShortName"), "Сидорова А.");
    EXPECT_EQ(test->GetFieldAsString(test->RecordsInDisplayOrder()[0], count), "6 ");
    form.SetActivePage(3);
    // Sidorova's row of weight 2 is now fully right: 7.5 + 2 = 9.5 of 20 gives 47.50. The row was
    // replaced and not added, so the weight offered is still 20.
    EXPECT_EQ(Cell(*test, 0, "SummaryPartRight"), "47.50 ");
    // Page 2 has not been shown, and the refresh did not create its summary either.
    EXPECT_EQ(form.SummaryView(1), nullptr);
}

TEST_F(QuestionProgressFormTest, DetailsOfASummaryRowAndBack)
{
    TQuestionProgressForm& form = Open({});
    form.SetActivePage(1);  // questions
    TReportView& questions = *form.SummaryView(0);
    ASSERT_EQ(questions.RecordCount(), 3);
    // Questions 1 and 2 have half their weight right; the first given stays first.
    EXPECT_EQ(Cell(questions, 0, "Tag"), "11-42 ");
    const auto* row =
        static_cast<const TQuestionSummaryItem*>(questions.RecordsInDisplayOrder()[0]);
    questions.SetCurrent(row);
    // Switches to the detail page, groups it by question, makes the summary row's Source current
    // and remembers the page it came from for Back().
    form.ShowSummaryDetails();
    EXPECT_EQ(form.ActivePage(), 0);
    EXPECT_EQ(form.DetailView().ActiveView()->Name, "GroupByTag");
    EXPECT_EQ(form.DetailView().Current(), row->Source);
    EXPECT_EQ(Item(form.DetailView().Current()).PartRight, 1.0f) << "the group's best row";
    EXPECT_EQ(form.BackPage(), 1);
    form.Back();
    EXPECT_EQ(form.ActivePage(), 1);
    // Back() uses up the remembered page; -1 means there is nowhere to return to.
    EXPECT_EQ(form.BackPage(), -1);

    // The whole test offers no details.
    form.SetActivePage(3);
    form.SummaryView(2)->SetCurrent(form.SummaryView(2)->RecordsInDisplayOrder()[0]);
    form.ShowSummaryDetails();
    // The call does nothing for this summary, so the page stays.
    EXPECT_EQ(form.ActivePage(), 3);
}

TEST_F(QuestionProgressFormTest, TheCurrentRowsQuestionIsShownInItsThreeForms)
{
    TQuestionProgressForm& form = Open({1});
    TReportView& view = form.DetailView();
    // Looks the row up anew at each use and gives a null record when the ordinal isn't there.
    auto find = [&](int32_t ordinal) {
        for (TReportRecord r : view.RecordsInDisplayOrder())
            if (Item(r).QuestionOrdinal == ordinal)
                return r;
        return TReportRecord{};
    };
    form.DetailWidget().ShowRecord(find(0));
    EXPECT_EQ(Task.Count("GETUSERQUESTION 1 0"), 1);
    ASSERT_NE(form.QuestionHost().Form(), nullptr);
    EXPECT_EQ(form.QuestionHost().Form()->findChild<QLabel*>("lblState")->text().toStdString(),
              "Отмечено: 1 ")
        << "the respondent's answer";
    form.SetQuestionTab(TQuestionProgressForm::qtQuestion);
    EXPECT_EQ(form.QuestionHost().Form()->findChild<QLabel*>("lblState")->text().toStdString(),
              "Отмечено: ");
    form.DetailWidget().ShowRecord(find(0));
    // Covers the change of tab as well: the one reply already holds the question and its states,
    // so switching needs no request.
    EXPECT_EQ(Task.Count("GETUSERQUESTION"), 1) << "the same row fetches nothing";

    // Unanswered: the respondent's tab stays empty, the right answer still shows.
    form.SetQuestionTab(TQuestionProgressForm::qtUserAnswer);
    form.DetailWidget().ShowRecord(find(2));
    // The task sends no respondent's state for an unanswered row, which leaves this tab nothing to
    // show.
    EXPECT_EQ(form.QuestionHost().Form(), nullptr);
    form.SetQuestionTab(TQuestionProgressForm::qtRightAnswer);
    ASSERT_NE(form.QuestionHost().Form(), nullptr);
    EXPECT_EQ(form.QuestionHost().Form()->findChild<QLabel*>("lblState")->text().toStdString(),
              "Отмечено: 1 ");

    // A state of another kind than the question's goes to the label, not to an assertion.
    Task.MismatchedState = true;
    // The right answer's tab is still active, so the mismatched state is the one the window tries
    // to display.
    form.DetailWidget().ShowRecord(find(1));
    EXPECT_EQ(form.QuestionHost().Form(), nullptr);
    EXPECT_TRUE(form.ErrorLabel().isVisibleTo(&form));
    EXPECT_EQ(form.ErrorLabel().text().toStdString(), "Incompatible question state.");
    Task.MismatchedState = false;

    // A part right that moved on the server updates the row.
    Task.UserQuestionPart = 0.5f;
    // Row 1 was shown in between, so returning to row 2 fetches again and meets the new part
    // right.
    form.DetailWidget().ShowRecord(find(2));
    EXPECT_FLOAT_EQ(Item(find(2)).PartRight, 0.5f);
    // A successful fetch also takes away the message left by the mismatch.
    EXPECT_FALSE(form.ErrorLabel().isVisibleTo(&form));

    // The server refuses an unknown ordinal: its text goes to the label.
    Task.Question(1, 9, 0, 1, -1);
    // Brings row 9 into the window so that it can be shown. The task knows the row too, so the
    // refusal has to be set by hand.
    form.Refresh();
    Task.Fail("GETUSERQUESTION", "Неверный параметр.");
    form.DetailWidget().ShowRecord(find(9));
    EXPECT_EQ(form.ErrorLabel().text().toStdString(), "Неверный параметр.");
}

TEST_F(QuestionProgressFormTest, RowsOfAnUnknownRespondentShowEmptyAndSortBySID)
{
    // Placed before the window opens. SID 99 has no respondent row, and index 7 lies beyond the
    // three questions, so both lookups come up empty.
    Task.Question(99, 0, 7, 1, 0.5f);  // a respondent and a question index the window never saw
    TQuestionProgressForm& form = Open({});
    TReportView& view = form.DetailView();
    EXPECT_EQ(view.RecordCount(), 7);
    // Each view sorts or groups by something this row may lack, such as name, group or question
    // code, and has to cope with that.
    for (const char* v : {"Standard", "GroupByShortName", "GroupByGroupName", "GroupByTag"})
        view.SetActiveView(view.IndexOfView(v));
    const TReportRecord stranger = [&] {
        for (TReportRecord r : view.RecordsInDisplayOrder())
            if (Item(r).SID == 99)
                return r;
        return TReportRecord{};
    }();
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(view.GetFieldAsString(stranger, qpShortName), "");
    EXPECT_EQ(view.GetFieldAsString(stranger, qpTag), "");
    form.SetActivePage(4);
    // The unknown respondent gets a summary row next to the three known ones.
    EXPECT_EQ(form.SummaryView(3)->RecordCount(), 4);
}

TEST_F(QuestionProgressFormTest, PrintAndExportTheActivePage)
{
    TQuestionProgressForm& form = Open({});
    form.SetActivePage(1);
    // Queued before Print(), which shows its preview modally and returns when the script rejects
    // it.
    TModalDialog::QueueScript([](QDialog& d) {
        d.resize(900, 700);
        SaveScreenshot(d, "question-progress-print-preview");
        d.reject();
    });
    form.Print();
    form.ExportToExcel();
    ASSERT_EQ(ShellOpenRequests().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(ShellOpenRequests()[0]));
    // Removes the folder around the exported file too, so the export has to go to a folder of its
    // own.
    std::filesystem::remove_all(std::filesystem::path(ShellOpenRequests()[0]).parent_path());
}

TEST_F(QuestionProgressFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        TQuestionProgressForm& form = Open({});
        // Opens the groups so that the picture shows their rows and the record below is visible.
        form.DetailView().ExpandAll();
        form.DetailWidget().ShowRecord(form.DetailView().RecordsInDisplayOrder()[1]);
        ExpectWindowFits(form, "question-progress-" + font);
        form.SetActivePage(1);
        form.SummaryView(0)->SetCurrent(form.SummaryView(0)->RecordsInDisplayOrder()[0]);
        ExpectWindowFits(form, "question-progress-questions-" + font);
        // Frees the window before the next font, so that each round starts with a new one; the
        // reference is dead from here on.
        delete &form;
    });
}

}  // namespace
