#pragma once
// The live view of a running task: one row per respondent who registered (name, group, result,
// a diagram of right and wrong parts, mark, time left, address, times), kept current by a
// poller that fetches the rows changed since the newest version merged. From here the teacher
// resumes finished sessions, bans and re-admits respondents, changes time limits, views and
// changes the task's profile, archives the task, opens question details per set of
// respondents, prints and exports the table. One window per task; the open-task command
// "oxOpenTaskAsTeacherCommand" opens it or brings it forward.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelResults/ProgressPoller.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/core/Streams.h"

class QAction;
class QLabel;
class QMenu;
class TCommonTestInfo;
class TQuestionProgressForm;
class TReportView;
class TReportViewWidget;
class TTransmitter;
class ToxTestClient;
class ToxTestProfile;

class ToxTestTeacherForm : public TBasicForm {
    Q_OBJECT

public:
    // Edits a task's profile modally; true on OK. The profile editor's window installs it.
    using TProfileEditor =
        std::function<bool(QWidget* parent, ToxTestProfile& profile, bool mayChange)>;
    static void SetProfileEditor(TProfileEditor editor);
    static bool HasProfileEditor();
    static const TProfileEditor& InstalledProfileEditor();

    explicit ToxTestTeacherForm(QWidget* parent = nullptr);
    // Stops polling, frees the details windows, then the rows, the client and an own
    // transmitter.
    ~ToxTestTeacherForm() override;

    TID TaskID = 0;
    std::string TaskTitle;

    // The transmitter of the window's commands: the workspace's (borrowed) or one of its own.
    void SetTransmitter(TTransmitter& transmitter);
    void SetOwnedTransmitter(std::unique_ptr<TTransmitter> transmitter);
    bool OwnsTransmitter() const { return ownedTransmitter_ != nullptr; }
    // Tests build the poller's transmitter themselves; by default it matches the window's.
    void SetPollerTransmitterFactory(TGetProgressThread::TTransmitterFactory factory);

    // Fetches the test summary and every row, then starts polling; a failure passes on.
    void Open();

    // ---- polling
    void StartPolling();
    void StopPolling();
    bool Polling() const;
    void RefreshNow();
    void PauseUpdates();
    void ResumeUpdates();
    TProgressMonitor& Monitor() const { return *monitor_; }

    // ---- commands on the selected respondents
    TSIDArray GetSelectedSIDs() const;
    bool AnySelectedFinished() const;
    bool AnySelectedWithBanned(bool banned) const;
    void BanSelected(bool ban);
    void ContinueWork();
    void ChangeTime();
    void EditProfile();
    void Archive();
    // sids empty: all respondents. Opens a details window or brings forward the one of the
    // same respondents.
    TQuestionProgressForm* ShowDetails(TSIDArray sids);
    TQuestionProgressForm* FindDetailsWindow(const TSIDArray& sortedSIDs) const;
    const std::vector<TQuestionProgressForm*>& DetailsWindows() const { return detailsWindows_; }
    void Print(bool selectedOnly);
    void ExportToExcel();

    bool CanSelectAll() const override;
    void SelectAll() override;
    bool CloseQuery() override;

    TReportView& View() const { return *view_; }
    TReportViewWidget& ViewWidget() const { return *rvResults_; }
    ToxTestClient& Client() const { return *client_; }
    const TCommonTestInfo& TestInfo() const { return *testInfo_; }
    QLabel& ErrorLabel() const { return *lblError_; }
    QAction& Action(const char* name) const;
    // Enabled states follow the selection and the rows.
    void UpdateActions();

private:
    void BuildActions();
    void BuildTopPanel();
    void BuildMenus();
    void DrawField(QPainter& painter, const QRect& cell, const void* record, int field,
                   bool printing) const;
    QColor TextColour(const void* record, int field) const;
    void ShowError(const std::string& text);
    // The table as wide as its columns, as far as the screen allows.
    void FitColumns();
    // Selects the current row (else the first) the first time there are rows, so the row the
    // keyboard is on is the one the commands work on.
    void ChooseFirstRow();

    std::unique_ptr<TTransmitter> ownedTransmitter_;
    TTransmitter* transmitter_ = nullptr;
    std::unique_ptr<ToxTestClient> client_;
    std::unique_ptr<TCommonTestInfo> testInfo_;
    std::unique_ptr<TReportView> view_;
    std::unique_ptr<TProgressMonitor> monitor_;
    TGetProgressThread::TTransmitterFactory pollerFactory_;
    std::vector<TQuestionProgressForm*> detailsWindows_;  // each leaves when it is destroyed
    TDateTime printTime_ = 0;
    QWidget* focused_ = nullptr;  // kept over a merge
    bool rowChosen_ = false;

    TReportViewWidget* rvResults_ = nullptr;
    QLabel* lblError_ = nullptr;
    QMenu* pmDetails_ = nullptr;
    QMenu* pmPrint_ = nullptr;
    QMenu* pmResults_ = nullptr;
    QAction* miShowDetailsInNewWindow_ = nullptr;
};
