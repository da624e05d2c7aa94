/*
 * Drives the live view of a task through its own actions and checks both ends: what the window
 * shows and which command lines reached the fake task. A test changes the task's data and then
 * calls Poll, which moves the mock clock and lets the event loop deliver the answer, before it
 * looks at the rows again. Select sets the view's selection, copies it to the widget and refreshes
 * the actions, so the enabled states can be read straight after it. Dialogs and message boxes
 * block their caller, so their script or answer is queued before the action that raises them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <filesystem>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResultsUi/tests/ResultsUiTestSupport.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

OX_REGISTER_QUESTION_FORM(TTestQuestionForm);

namespace {

class TestTeacherFormTest : public TResultsUiTest {};

bool Enabled(ToxTestTeacherForm& form, const char* action)
{
    return form.Action(action).isEnabled();
}

TEST_F(TestTeacherFormTest, OpensWithEveryRowAndMergesPolledChangesInPlace)
{
    ToxTestTeacherForm& form = OpenLiveView();
    EXPECT_EQ(Task.Commands().front(), "GETTESTINFO");
    EXPECT_EQ(form.View().RecordCount(), 3);
    // The fixture gives 9, 4 and 2 right for respondents 2, 1 and 3, hence this order.
    EXPECT_EQ(Names(form.View()), "Петров;Иванов;Сидорова;") << "by result, highest first";
    EXPECT_TRUE(form.Polling());
    EXPECT_EQ(form.Action("actPauseRefresh").text().toStdString(),
              "Обновление результатов включено");

    // Respondent 3 rises from 2 to 10 right and moves from last place to first, while the newcomer
    // with 0 goes to the end: 10, 9, 4, 0.
    AddRespondent(3, "Сидорова", "Анна", "11-Б", 10, 10, 10);
    AddRespondent(4, "Кузнецов", "Олег", "11-Б", 10, 0, 0);
    Poll();
    EXPECT_EQ(form.View().RecordCount(), 4) << "a new respondent is appended";
    EXPECT_EQ(form.Monitor().Progress().GetRespondentCount(), 4);
    EXPECT_EQ(Names(form.View()), "Сидорова;Петров;Иванов;Кузнецов;");

    // A failing poll shows in the label and loses nothing; the next success hides it.
    Task.Fail("GETPROGRESS", "Задание не найдено.");
    // This change is made while polls fail, so it can reach the window only with the next
    // successful one; the check on respondent 1 further down shows that it did.
    AddRespondent(1, "Иванов", "Пётр", "11-А", 10, 10, 10);
    Poll();
    EXPECT_TRUE(form.ErrorLabel().isVisibleTo(&form));
    EXPECT_EQ(form.ErrorLabel().toolTip().toStdString(), "Задание не найдено.");
    // An empty message lifts the failure set above, and the task answers again.
    Task.Fail("GETPROGRESS", "");
    Poll();
    EXPECT_FALSE(form.ErrorLabel().isVisibleTo(&form));
    EXPECT_EQ(form.Monitor().Progress().FindRespondent(1)->WeightRight, 10);

    // Switched off, then on again from the version it has.
    form.Action("actPauseRefresh").trigger();
    EXPECT_FALSE(form.Polling());
    EXPECT_EQ(form.Action("actPauseRefresh").text().toStdString(),
              "Обновление результатов выключено");
    // The same action switches both ways, and its text names the present state rather than the one
    // a click would bring.
    form.Action("actPauseRefresh").trigger();
    EXPECT_TRUE(form.Polling());
}

// The window opens as wide as its columns (the screen allowing), with the row the keyboard is
// on selected, so the commands of its context menu work at once.
TEST_F(TestTeacherFormTest, OpensAsWideAsItsColumnsWithTheFocusedRowSelected)
{
    // The body runs anew for each test font and deletes its window at the end, so no size or
    // selection carries over to the next font.
    AtTestFonts([&](const std::string& font) {
        ToxTestTeacherForm& form = OpenLiveView(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QApplication::processEvents();
        TReportViewWidget& table = form.ViewWidget();
        const int screen = form.screen()->availableGeometry().width();
        // A window can do without the horizontal scroll bar only if its columns fit the screen.
        // Where they do not, just the limit below applies: the frame is no wider than the screen.
        if (table.WidthForColumns() + 16 <= screen) {
            EXPECT_GE(table.viewport()->width(), table.header()->length()) << font;
            EXPECT_FALSE(table.horizontalScrollBar()->isVisible()) << font;
        }
        EXPECT_LE(form.frameGeometry().width(), screen) << font;

        ASSERT_EQ(form.GetSelectedSIDs().size(), 1u) << font;
        const QModelIndex current = table.currentIndex();
        ASSERT_TRUE(current.isValid()) << font;
        EXPECT_TRUE(table.selectionModel()->isRowSelected(current.row(), current.parent())) << font;
        // Nothing has called Select here, so the selection comes from opening the window;
        // respondent 2 leads with 9 right.
        EXPECT_EQ(form.GetSelectedSIDs()[0], TSID{2}) << "the first row: the highest result";
        auto* menu = form.findChild<QMenu*>("pmResults");
        for (QAction* a : menu->actions()) {
            // Петров is neither banned nor finished: all but those two commands apply.
            if (!a->isSeparator() && a->objectName() != "actPermit" &&
                a->objectName() != "actContinueWork") {
                EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            }
        }
        delete &form;
    });
}

// A task no one has started yet: the first row that comes is selected as it arrives.
TEST_F(TestTeacherFormTest, TheFirstRowToArriveIsSelected)
{
    // Takes the fixture's three respondents out before the window opens, so that it starts without
    // a row and without anything to select.
    for (TSID sid : {1, 2, 3})
        Task.Leave(sid);
    ToxTestTeacherForm& form = OpenLiveView();
    EXPECT_EQ(form.View().RecordCount(), 0);
    EXPECT_FALSE(form.Action("actShowQuestions").isEnabled());
    AddRespondent(4, "Кузнецов", "Олег", "11-Б", 10, 0, 0);
    Poll();
    // The poll alone has selected the row and enabled the command; the test itself has selected
    // nothing.
    EXPECT_EQ(form.GetSelectedSIDs(), (TSIDArray{4}));
    EXPECT_TRUE(form.Action("actShowQuestions").isEnabled());
    // Later rows leave the teacher's choice alone.
    form.View().ClearSelection();
    // The selection was cleared in the view, so the widget has to be brought in line before the
    // next poll adds a row.
    form.ViewWidget().SyncFromView();
    AddRespondent(5, "Орлова", "Вера", "11-Б", 10, 0, 0);
    Poll();
    EXPECT_TRUE(form.GetSelectedSIDs().empty());
}

TEST_F(TestTeacherFormTest, CommandsFollowTheSelectionAndSendEverySelectedSID)
{
    // Set before the window opens, so the flags arrive with the first load and no poll is needed.
    Task.Respondent(2).Banned = true;
    Task.Respondent(3).Finished = true;
    ToxTestTeacherForm& form = OpenLiveView();
    Select(form, {});  // the row selected as it opened left out
    for (const char* a : {"actPrintSelected", "actChangeTime", "actShowQuestions",
                          "actContinueWork", "actBan", "actPermit"})
        EXPECT_FALSE(Enabled(form, a)) << a << " without a selection";
    // These work on the whole task and stay enabled with nothing selected.
    for (const char* a : {"actPrintAll", "actShowAllQuestions", "actArchive", "actExportToExcel"})
        EXPECT_TRUE(Enabled(form, a)) << a;

    // One respondent of each kind is enough to enable both commands. Neither of the two has
    // finished, so there is no work to continue.
    Select(form, {1, 2});  // one banned, one not
    EXPECT_TRUE(Enabled(form, "actBan"));
    EXPECT_TRUE(Enabled(form, "actPermit"));
    EXPECT_FALSE(Enabled(form, "actContinueWork"));
    Task.ClearCommands();
    form.Action("actBan").trigger();
    // The SIDs go out in display order, 9 right before 4, and not in the order passed to Select.
    EXPECT_EQ(Task.Commands().at(0), "BANUSERS 2,1 T") << "also the one banned already";
    // Searching backwards from position 0 makes this a test of the prefix, which leaves the rest
    // of the command line open. The clock has not moved, so the request comes from the command and
    // not from the poller's interval.
    EXPECT_EQ(Task.Commands().at(1).rfind("GETPROGRESS", 0), 0u) << "refreshed at once";
    EXPECT_TRUE(form.Monitor().Progress().FindRespondent(1)->Banned);
    EXPECT_FALSE(Enabled(form, "actBan")) << "both banned now";

    // Only respondent 3 has finished, yet that enables the command for the whole selection, and
    // both SIDs are sent.
    Select(form, {2, 3});
    EXPECT_TRUE(Enabled(form, "actContinueWork"));
    Task.ClearCommands();
    form.Action("actContinueWork").trigger();
    EXPECT_EQ(Task.Commands().at(0), "CONTINUEWORK 2,3");
    EXPECT_FALSE(form.Monitor().Progress().FindRespondent(3)->Finished);

    // A refused command leaves the rows as they were and passes its message on.
    Task.Fail("BANUSERS", "Доступ запрещен.");
    // The method is called directly, so its exception comes straight to MessageOf. Respondent 2 is
    // still banned afterwards: a row changes only when the task has accepted the command.
    EXPECT_EQ(MessageOf([&] { form.BanSelected(false); }), "Доступ запрещен.");
    EXPECT_TRUE(form.Monitor().Progress().FindRespondent(2)->Banned);

    EXPECT_TRUE(form.CanSelectAll());
    form.SelectAll();
    EXPECT_EQ(form.GetSelectedSIDs().size(), 3u);
}

TEST_F(TestTeacherFormTest, TimeDialogSendsTheTextAsItStandsAndCancelSendsNothing)
{
    ToxTestTeacherForm& form = OpenLiveView();
    Select(form, {1, 3});
    Task.ClearCommands();
    // A modal dialog keeps trigger from returning until it closes, so what happens inside it has
    // to be queued first.
    TModalDialog::QueueScript([](QDialog& d) { d.reject(); });
    form.Action("actChangeTime").trigger();
    EXPECT_TRUE(Task.Commands().empty());

    TModalDialog::QueueScript([](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("edtTime");
        auto* ok = d.findChild<QPushButton*>("btnOk");
        EXPECT_FALSE(ok->isEnabled());
        // The blanks around the text do not reach the command, but the sign does: " +5 " arrives
        // as "+5".
        QTest::keyClicks(edit, " +5 ");
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    form.Action("actChangeTime").trigger();
    EXPECT_EQ(Task.Commands().at(0), "SETTIMELIMIT 1,3 +5");
}

TEST_F(TestTeacherFormTest, OneDetailsWindowPerSetOfRespondentsUnlessANewOneIsAsked)
{
    ToxTestTeacherForm& form = OpenLiveView();
    Select(form, {3, 1});
    TQuestionProgressForm* first = form.ShowDetails(form.GetSelectedSIDs());
    ASSERT_NE(first, nullptr);
    // The window holds 1, 3 although the selection was asked for as 3, 1.
    EXPECT_EQ(first->SIDs(), (TSIDArray{1, 3}));
    EXPECT_EQ(first->windowTitle().toStdString(),
              "Контрольная [11-А, 11-Б] - Подробности по выбранным тестируемым (2)");
    EXPECT_EQ(first->Title(), "Контрольная");
    EXPECT_EQ(form.ShowDetails({1, 3}), first) << "the same set in another order";

    // While this is checked, even a set that already has a window gets another one. It stays
    // checked for the calls below.
    form.findChild<QAction*>("miShowDetailsInNewWindow")->setChecked(true);
    TQuestionProgressForm* second = form.ShowDetails({3, 1});
    EXPECT_NE(second, first);
    EXPECT_EQ(form.DetailsWindows().size(), 2u);

    TQuestionProgressForm* one = form.ShowDetails({2});
    EXPECT_EQ(one->windowTitle().toStdString(),
              "Петров И. - Контрольная [11-А, 11-Б] - Подробности");
    EXPECT_EQ(one->Title(), "Петров И. - Контрольная");
    // An empty list stands for all respondents, as the title shows.
    TQuestionProgressForm* all = form.ShowDetails({});
    EXPECT_EQ(all->windowTitle().toStdString(),
              "Контрольная [11-А, 11-Б] - Подробности по всем тестируемым");
    // Windows over everyone and over a choice of respondents tell themselves apart by icon.
    EXPECT_EQ(all->windowIcon().name(), CommandIcon(TCommandIcon::Group).name());
    EXPECT_EQ(first->windowIcon().name(), CommandIcon(TCommandIcon::User).name());
    EXPECT_EQ(one->windowIcon().name(), CommandIcon(TCommandIcon::User).name());

    // A details window the teacher closes leaves the list.
    one->close();
    // A closed window is deleted by a posted event, which DeleteClosed delivers. Four windows were
    // opened: first, second, one and all; without one, three are left.
    DeleteClosed();
    EXPECT_EQ(form.DetailsWindows().size(), 3u);
}

TEST_F(TestTeacherFormTest, ClosingWithDetailsOpenAsksUnlessAllWindowsClose)
{
    ToxTestTeacherForm& form = OpenLiveView();
    form.ShowDetails({});
    // The answer has to be set before close, which asks and waits. With No, close returns false
    // and the details window stays.
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_FALSE(form.close());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text,
              "При закрытии этого окна будут закрыты все связанные с ним окна.\nПродолжить?");
    EXPECT_EQ(form.DetailsWindows().size(), 1u);

    TMessageBox::SetNextAnswer(mbYes);
    // Taken before the close, because the list belongs to the live view. A QPointer turns null
    // when its object is destroyed, so it can still be asked afterwards.
    QPointer<QWidget> details = form.DetailsWindows().front();
    EXPECT_TRUE(form.close());
    DeleteClosed();
    EXPECT_TRUE(details.isNull()) << "freed with the live view";

    ToxTestTeacherForm& again = OpenLiveView();
    again.ShowDetails({});
    TMessageBox::ClearShown();
    EXPECT_TRUE(Main->CloseAll());
    EXPECT_TRUE(TMessageBox::Shown().empty()) << "no question while all windows close";
}

TEST_F(TestTeacherFormTest, PrintingAndExportMergeNothingUntilTheyEnd)
{
    ToxTestTeacherForm& form = OpenLiveView();
    AddRespondent(4, "Кузнецов", "Олег", "11-Б", 10, 0, 0);
    // If the script never ran, the -1 would stay and fail the check below.
    int rowsDuringPreview = -1;
    std::string footer;
    TModalDialog::QueueScript([&](QDialog& d) {
        // This poll runs inside the modal preview. The task has already answered with four
        // respondents, but merging is paused, so the view still holds three.
        Poll();
        rowsDuringPreview = form.View().RecordCount();
        d.resize(900, 700);
        SaveScreenshot(d, "live-view-print-preview");
        d.reject();
    });
    form.Action("actPrintAll").trigger();
    EXPECT_EQ(rowsDuringPreview, 3);
    // A count of 0 means that each pause was ended; one left over would hold back the merge
    // expected from the next poll.
    EXPECT_EQ(form.Monitor().UpdatePauseCount(), 0);
    Poll();
    EXPECT_EQ(form.View().RecordCount(), 4) << "caught up in one merge";

    // The export pauses too, and the file opens with the desktop's program.
    form.ExportToExcel();
    ASSERT_EQ(ShellOpenRequests().size(), 1u);
    const std::string path = ShellOpenRequests()[0];
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(form.Monitor().UpdatePauseCount(), 0);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST_F(TestTeacherFormTest, ArchiveAsksFirstAndThenTheWindowGoes)
{
    // The window is gone by the end of the test, so it is held by a QPointer instead of a
    // reference.
    QPointer<ToxTestTeacherForm> form = &OpenLiveView();
    // Not only a tool button: the rows' menu has it too.
    auto* menu = form->findChild<QMenu*>("pmResults");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(&form->Action("actArchive")));
    TMessageBox::SetNextAnswer(mbNo);
    // After No nothing is sent and the window is still there, which lets the same call be made
    // again with Yes.
    form->Archive();
    EXPECT_EQ(Task.Count("ARCHIVE"), 0);
    TMessageBox::SetNextAnswer(mbYes);
    form->Archive();
    EXPECT_EQ(Task.Count("ARCHIVE"), 1);
    EXPECT_EQ(TMessageBox::Shown().back().Text,
              "Остановить выполнение работы и отправить результаты в архив?");
    DeleteClosed();
    EXPECT_TRUE(form.isNull());
}

TEST_F(TestTeacherFormTest, ProfileIsEditedThroughTheInstalledEditorAndSentAsCustom)
{
    ToxTestTeacherForm& form = OpenLiveView();
    EXPECT_FALSE(Enabled(form, "actEditProfile")) << "no profile editor in this program";
    bool asked = false;
    // The editor is static and so shared by all live views. The open window takes notice of it at
    // UpdateActions, and the test removes it at the end so that later tests start without one.
    ToxTestTeacherForm::SetProfileEditor([&](QWidget*, ToxTestProfile&, bool mayChange) {
        asked = mayChange;
        return true;
    });
    form.UpdateActions();
    EXPECT_TRUE(Enabled(form, "actEditProfile"));
    form.Action("actEditProfile").trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(Task.Count("SETPROFILE <особый>"), 1);
    // The editor returns true this time as well, but the count stays at 1: without the right to
    // change the profile, its result is not sent.
    Task.MayChangeProfile = false;
    form.Action("actEditProfile").trigger();
    EXPECT_EQ(Task.Count("SETPROFILE"), 1) << "a profile that may not change is only shown";
    ToxTestTeacherForm::SetProfileEditor(nullptr);
}

TEST_F(TestTeacherFormTest, WindowLooks)
{
    Task.Respondent(2).Banned = true;
    Task.Respondent(3).Finished = true;
    // Times are counted in days, so 27/24 plus 5/1440 is 27 hours and 5 minutes. The text expected
    // below is "27:05": the hours run past 24 instead of turning into a day. The deadline is set
    // from the task's server time.
    Task.Respondent(1).Deadline = Task.ServerTime + 27.0 / 24 + 5.0 / 1440;
    AtTestFonts([&](const std::string& font) {
        ToxTestTeacherForm& form = OpenLiveView();
        Select(form, {1});
        ExpectWindowFits(form, "live-view-" + font);
        EXPECT_EQ(LiveFieldAsString(form.View(), form.Monitor().Progress(),
                                    *form.Monitor().Progress().FindRespondent(1), lvTimeRemaining),
                  "27:05");
        form.View().SetActiveView(form.View().IndexOfView("GroupByGroup"));
        // Groups are opened so that the respondents' rows take part in the check of the layout
        // too.
        form.View().ExpandAll();
        ExpectWindowFits(form, "live-view-grouped-" + font);
        delete &form;
    });
}

}  // namespace
