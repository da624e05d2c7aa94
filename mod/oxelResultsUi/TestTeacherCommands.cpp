// The live view's commands: those on the selected respondents, the profile and the archive,
// the details windows, closing, and printing and export, which pause merging while they run.

#include <QAction>
#include <algorithm>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResultsUi/EnterTimeForm.h"
#include "mod/oxelResultsUi/QuestionProgressForm.h"
#include "mod/oxelResultsUi/ResultsDrawing.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelResultsUi/WindowExport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewPrinter.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

namespace {

// The view hands out records as untyped pointers; the cast holds only for records of a live view,
// whose rows are ToxRespondent objects.
const ToxRespondent& RespondentOf(const void* record)
{
    return *static_cast<const ToxRespondent*>(record);
}

// The static is built on first use and shared by all live view windows. It is empty until
// SetProfileEditor fills it, so EditProfile tests it before the call.
ToxTestTeacherForm::TProfileEditor& ProfileEditor()
{
    static ToxTestTeacherForm::TProfileEditor editor;
    return editor;
}

// The spreadsheet export of the live view: its three numeric fields.
class TBriefReportViewExcelExporter : public TWindowExcelExporter {
public:
    using TWindowExcelExporter::TWindowExcelExporter;

protected:
    // Display positions count from 0, so the first row is exported as number 1. The cases must
    // match the fields that IsIntegerField names, since others end in the assertion.
    double GetFieldAsFloat(TReportRecord record, int field) const override
    {
        switch (field) {
        case lvPartRight:
            return RoundPercent(RespondentOf(record).GetPartRight());
        case lvN:
            return View().DisplayPosition(record) + 1;
        case lvPartWrong:
            return RoundPercent(RespondentOf(record).GetPartWrong());
        default:
            OX_ASSERT(false);
            return 0;
        }
    }
    bool IsNumericField(int field) const override { return IsIntegerField(field); }
    bool IsIntegerField(int field) const override
    {
        return field == lvPartRight || field == lvN || field == lvPartWrong;
    }
};

// Printing and export see the rows as they were when they began.
class TUpdatePause {
public:
    // Pausing in the constructor and resuming in the destructor starts merging again even when
    // printing or export ends with an exception.
    explicit TUpdatePause(ToxTestTeacherForm& form) : form_(form) { form_.PauseUpdates(); }
    ~TUpdatePause() { form_.ResumeUpdates(); }
    TUpdatePause(const TUpdatePause&) = delete;
    TUpdatePause& operator=(const TUpdatePause&) = delete;

private:
    ToxTestTeacherForm& form_;
};

}  // namespace

void ToxTestTeacherForm::SetProfileEditor(TProfileEditor editor)
{
    ProfileEditor() = std::move(editor);
}

// ---- commands

void ToxTestTeacherForm::ContinueWork()
{
    client_->ContinueWork(GetSelectedSIDs());
    RefreshNow();
}

void ToxTestTeacherForm::BanSelected(bool ban)
{
    client_->BanUsers(GetSelectedSIDs(), ban);
    RefreshNow();
}

void ToxTestTeacherForm::ChangeTime()
{
    // An empty string means no limit was entered, and nothing is sent.
    const std::string limit = EnterTimeLimit(this);
    if (limit.empty())
        return;
    client_->SetTimeLimit(GetSelectedSIDs(), limit);
    RefreshNow();
}

void ToxTestTeacherForm::EditProfile()
{
    if (!ProfileEditor())
        return;
    bool mayChange = false;
    std::unique_ptr<ToxTestProfile> profile = client_->GetProfile(mayChange);
    // The editor runs even when mayChange is false, so the profile can still be viewed. It is sent
    // back only after OK and with mayChange true.
    if (!ProfileEditor()(this, *profile, mayChange) || !mayChange)
        return;
    profile->SetTitle(ToxTestProfile::GetCustomTitle());
    client_->SetProfile(*profile);
    RefreshNow();
}

void ToxTestTeacherForm::Archive()
{
    if (TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                          "Остановить выполнение работы и отправить результаты в архив?",
                          mbYes | mbNo, mbNo) != mbYes)
        return;
    // Archiving comes before closing, so if it throws the window stays open. Holding Shift keeps
    // it open after success too. deleteLater waits for the event loop, because this may be running
    // inside a slot of the window's own action.
    client_->Archive();
    if (!ShiftDown()) {
        hide();
        deleteLater();
    }
}

// ---- details windows

TQuestionProgressForm* ToxTestTeacherForm::FindDetailsWindow(const TSIDArray& sortedSIDs) const
{
    for (TQuestionProgressForm* w : detailsWindows_)
        if (w->SIDs() == sortedSIDs)
            return w;
    return nullptr;
}

TQuestionProgressForm* ToxTestTeacherForm::ShowDetails(TSIDArray sids)
{
    // Sorting lets two selections compare as sets: 7, 3 becomes 3, 7 and finds the window opened
    // for 3, 7. FindDetailsWindow compares element by element and relies on this order.
    std::sort(sids.begin(), sids.end());
    if (TQuestionProgressForm* open = FindDetailsWindow(sids);
        open && !miShowDetailsInNewWindow_->isChecked()) {
        open->EnsureVisibility();
        return open;
    }
    std::string shortName;
    if (sids.size() == 1)
        if (const ToxRespondent* who = monitor_->Progress().FindRespondent(sids[0]))
            shortName = who->GetShortName();
    const std::string caption = windowTitle().toStdString();
    const std::string base =
        sids.size() == 1 ? Format("%s - %s", shortName.c_str(), caption.c_str()) : caption;
    const std::string what =
        sids.empty() ? std::string("Подробности по всем тестируемым")
        : sids.size() == 1
            ? std::string("Подробности")
            : Format("Подробности по выбранным тестируемым (%d)", static_cast<int>(sids.size()));
    // The unique_ptr owns the window until it is shown, so an exception from Init or showMaximized
    // frees it and leaves the list untouched.
    auto window = std::make_unique<TQuestionProgressForm>();
    window->setWindowTitle(QString::fromStdString(Format("%s - %s", base.c_str(), what.c_str())));
    window->setWindowIcon(CommandIcon(sids.empty() ? TCommandIcon::Group : TCommandIcon::User));
    window->Init(sids, *client_,
                 sids.size() == 1 ? Format("%s - %s", shortName.c_str(), TaskTitle.c_str())
                                  : TaskTitle,
                 *testInfo_);
    window->showMaximized();
    TQuestionProgressForm* shown = window.release();  // closing it deletes it
    detailsWindows_.push_back(shown);
    // When destroyed is sent the form part of the window is already gone, so the pointer is only
    // compared here, not dereferenced. The loop in ~ToxTestTeacherForm needs this removal to come
    // to an end.
    connect(shown, &QObject::destroyed, this, [this, shown] {
        detailsWindows_.erase(std::remove(detailsWindows_.begin(), detailsWindows_.end(), shown),
                              detailsWindows_.end());
    });
    return shown;
}

bool ToxTestTeacherForm::CloseQuery()
{
    // Asks only when details windows would close along with this one, and not while the main form
    // is closing everything.
    if (detailsWindows_.empty())
        return true;
    const TMainForm* main = MainForm();
    if (main && main->ClosingAll())
        return true;
    EnsureVisibility();
    return TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                             "При закрытии этого окна будут закрыты все связанные с ним окна.\n"
                             "Продолжить?",
                             mbYes | mbNo, mbNo) == mbYes;
}

// ---- printing and export

void ToxTestTeacherForm::Print(bool selectedOnly)
{
    // Taken once before the preview, so all pages carry the same time however long printing lasts.
    printTime_ = LocalNow();
    TUpdatePause pause(*this);
    TReportPrintOptions options;
    options.Mode = 1;
    options.SelectedOnly = selectedOnly;
    options.Title = windowTitle().toStdString();
    options.HiddenFields = {lvTimeRemaining, lvDiagram};
    options.OnPageText = [this](int page, int count) {
        return ResultPageText(TaskTitle, printTime_, page, count);
    };
    // Passing true selects the printing branches of DrawField, which write the texts themselves.
    options.OnDrawField = [this](QPainter& p, const QRect& cell, TReportRecord r, int field) {
        DrawField(p, cell, r, field, true);
    };
    PreviewReportView(this, *view_, options);
}

void ToxTestTeacherForm::ExportToExcel()
{
    // A local, so updates stay paused until Export has returned or thrown. The exporter leaves out
    // the same two columns as Print.
    TUpdatePause pause(*this);
    TBriefReportViewExcelExporter exporter(*view_, *this);
    exporter.Export({lvTimeRemaining, lvDiagram}, windowTitle().toStdString());
}

bool ToxTestTeacherForm::HasProfileEditor()
{
    return static_cast<bool>(ProfileEditor());
}

const ToxTestTeacherForm::TProfileEditor& ToxTestTeacherForm::InstalledProfileEditor()
{
    return ProfileEditor();
}
