/*
 * Runs a student's test session against a test program reached through a transmitter, and holds
 * the command that opens such a session. The connector sends its requests through client_ on the
 * main thread, while answers are queued to a separate thread whose responses are posted back and
 * delivered by HandleThreadMessage. The command looks for an open window of the task, otherwise
 * builds a connector, registers the respondent and lets the session status decide between the test
 * window and the results. FinishWork ends the session and decides whether the application quits
 * now or after the result window closes.
 */
#include "mod/oxelVisual/NetTestSession.h"

#include <QObject>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelSystem/Subjects.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"

namespace {

// Session status of a respondent whose session is open; every other status shows results.
constexpr int32_t kSessionOpen = 1;

// False when there is no main form, so the application is then not told to quit.
bool OnlyWindow()
{
    TMainForm* main = MainForm();
    return main && main->GetOpenWindowCount() == 1;
}

// Yes or No on an error of the finish; No keeps the test window open.
bool AskAfterError(const std::string& what, const std::string& error, const std::string& question,
                   TMessageButton defaultButton)
{
    return TMessageBox::Show(nullptr, TMessageKind::Error, "Ошибка",
                             what + "\r\n  " + error + "\r\n" + question, mbYes | mbNo,
                             defaultButton) == mbYes;
}

// Shows the window, then raises and activates it once the window it was opened from has gone
// (the task list closes after the command, the test window after its finish): the window
// manager would hand the keyboard to whatever lay under that one, in front of this.
void ShowInFront(TBasicForm& window)
{
    window.show();
    TCommandGuard::Post(&window, [&window] { window.EnsureVisibility(); });
}

// Replaces a result window already open for the task, so there is at most one for each; deleting
// null does nothing. If Init throws, the unique_ptr removes the half-made window.
void ShowResultWindow(TID taskID, const ToxStudentSessionResult& result,
                      const std::vector<std::unique_ptr<TQuestion>>& questions, bool quitOnClose)
{
    delete ToxSessionResultForm::GetForTaskServiceID(taskID);
    auto window = std::make_unique<ToxSessionResultForm>();
    window->Init(taskID, result, questions, quitOnClose, false);
    ShowInFront(*window);
    window.release();  // closing it deletes it
}

}  // namespace

// The transmitter is kept by reference and must outlive the connector.
ToxNetTestSessionConnector::ToxNetTestSessionConnector(TTransmitter& transmitter, TID taskID,
                                                       TNetSessionOptions options)
    : transmitter_(transmitter), taskID_(taskID)
{
    Start(std::move(options));
}

// The reference is bound to the owned object, which works because ownedTransmitter_ is declared
// before transmitter_ and so is initialised first. For the same reason it is destroyed after the
// client and the thread that were built on it.
ToxNetTestSessionConnector::ToxNetTestSessionConnector(std::unique_ptr<TTransmitter> transmitter,
                                                       TID taskID, TNetSessionOptions options)
    : ownedTransmitter_(std::move(transmitter)), transmitter_(*ownedTransmitter_), taskID_(taskID)
{
    Start(std::move(options));
}

void ToxNetTestSessionConnector::Start(TNetSessionOptions options)
{
    OX_ASSERT(IsMainThread());
    respondentName_ = std::move(options.RespondentName);
    client_ = std::make_unique<ToxTestClient>(transmitter_, taskID_);
    // Made before the thread, whose callback captures its address.
    sink_ = std::make_unique<QObject>();
    TAnswerSenderFactory makeSender = options.MakeSender
                                          ? std::move(options.MakeSender)
                                          : NetAnswerSender(transmitter_.GetConfig(), taskID_);
    QObject* sink = sink_.get();
    // The callback only posts to the sink, so the events themselves are raised on the main thread
    // and their handlers may touch the windows.
    thread_ = std::make_unique<TSetAnswerThread>(
        std::move(makeSender),
        [this, sink] { TCommandGuard::Post(sink, [this] { HandleThreadMessage(); }); },
        options.RetryIntervalMs);
    thread_->WaitForInitialization();
}

// The thread is stopped and joined before the members go, so its callback cannot run on a
// connector that is partly destroyed.
ToxNetTestSessionConnector::~ToxNetTestSessionConnector()
{
    if (thread_) {
        thread_->RequestQuit();
        thread_->WaitFor();
        thread_.reset();
    }
}

void ToxNetTestSessionConnector::GetStage(ToxTestStage& stage)
{
    client_->GetStage(stage);
}

void ToxNetTestSessionConnector::GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions)
{
    client_->GetQuestions(questions);
}

// Only queues the answer; its outcome arrives later through OnAnswerSet or OnError, and until then
// the two methods below can report it as unsent.
void ToxNetTestSessionConnector::SetAnswer(int32_t questionIndex, const TQuestionState& state)
{
    thread_->QueueAnswer(questionIndex, state);
}

int32_t ToxNetTestSessionConnector::GetUnsentAnswerCount()
{
    return thread_->GetPendingCount();
}

bool ToxNetTestSessionConnector::IsAnswerUnsent(int32_t questionIndex)
{
    return thread_->IsAnswerPending(questionIndex);
}

// Takes out all waiting responses, not just one: if two are ready at the first posted call, both
// are delivered then, and the second call finds nothing and returns. Either event may be left
// unset, in which case its responses are dropped.
void ToxNetTestSessionConnector::HandleThreadMessage()
{
    TSetAnswerResponse response;
    while (thread_->FetchResponse(response)) {
        if (response.Failure) {
            if (OnError)
                OnError(*this, response.Message);
        } else if (OnAnswerSet) {
            OnAnswerSet(*this, response.QuestionIndex, response.QuestionPartRight,
                        response.TotalPartRight, response.TimeLeft);
        }
    }
}

// Each normal return sets quitApplication. Without a result window it is true when the test window
// was the only one open. With a result window it is false, and the same flag goes to that window
// as quitOnClose, so the quit waits until the student has closed the results.
void ToxNetTestSessionConnector::FinishWork(
    bool showResults, const std::vector<std::unique_ptr<TQuestion>>& questions,
    bool& quitApplication)
{
    // Asked once, before the result window can be added to the open ones.
    const bool onlyWindow = OnlyWindow();
    try {
        client_->FinishWork();
    } catch (const EAbort&) {
        // Handlers are tried in order, so this one has to stand ahead of the general one for an
        // abort to pass on without a question.
        throw;
    } catch (const std::exception& e) {
        // The default is No, since a stray Enter should not break off a session whose finish has
        // failed. Yes goes on as if the work had finished, without results.
        if (!AskAfterError("Ошибка при завершении работы:", e.what(),
                           "Прервать сеанс тестирования?", mbNo))
            Abort();
        quitApplication = onlyWindow;
        return;
    }
    if (!showResults) {
        quitApplication = onlyWindow;
        return;
    }
    ToxStudentSessionResult result;
    try {
        client_->GetStudentSessionResult(result);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // Here the work is already finished and only its results are missing, so the default is
        // Yes.
        if (!AskAfterError("Ошибка при загрузке результатов тестирования:", e.what(),
                           "Завершить работу?", mbYes))
            Abort();
        quitApplication = onlyWindow;
        return;
    }
    // The policy comes with the result, so it can be checked only after loading. Withheld results
    // end the work just as if none had been asked for.
    if (!result.GetPolicy().ResultsAvailable) {
        quitApplication = onlyWindow;
        return;
    }
    ShowResultWindow(taskID_, result, questions, onlyWindow);
    quitApplication = false;
}

// ---- opening a task as a student

namespace {

class ToxOpenTaskAsStudentCommand : public ToxOpenTaskCommand {
    OX_CLASS(ToxOpenTaskAsStudentCommand, ToxOpenTaskCommand);

protected:
    // WindowShown ends up true for a test window, new or brought forward, and false for a result
    // window. Failures on the way leave by exception.
    void DoExecute(ToxOpenTaskCommandContext& context) override
    {
        // An old result window goes first, whichever way the task is then opened.
        delete ToxSessionResultForm::GetForTaskServiceID(context.TaskID);
        if (BringForwardOpenWindow(context))
            return;
        bool isKernel = false;
        std::vector<std::string> params;
        const std::string address =
            Workspace().ServiceClient().GetServiceNode(context.TaskID, isKernel, params);
        TNetSessionOptions options;
        options.RespondentName = TSubjectInfo::ShortenName(Workspace().GetUserName(), skUser);
        // A kernel service is reached over the workspace's own transmitter, which the connector
        // only borrows. Any other gets a new transmitter to its address, made with the workspace's
        // logon and owned by the connector.
        std::unique_ptr<ToxNetTestSessionConnector> connector =
            isKernel ? std::make_unique<ToxNetTestSessionConnector>(
                           Workspace().Transmitter(), context.TaskID, std::move(options))
                     : std::make_unique<ToxNetTestSessionConnector>(
                           TTransmitter::CreateMatching(address, params, Workspace().LogonName(),
                                                        Workspace().Password(), false),
                           context.TaskID, std::move(options));
        // This reference lives as long as the connector, so it must not be used once the window
        // has taken that over and may have closed. On the results path the connector stays local,
        // and its answer thread is stopped when this function ends.
        ToxTestClient& client = connector->Client();
        client.RegisterRespondent();
        if (client.QueryTestSessionStatus() == kSessionOpen) {
            auto window = std::make_unique<ToxTestStudentForm>();
            // Init comes after SetConnector, so the window has its session by the time it is set
            // up.
            window->SetConnector(std::move(connector));
            window->Init();
            window->setWindowTitle(QString::fromStdString(context.TestName));
            ShowInFront(*window);
            window.release();  // closing it deletes it
            context.WindowShown = true;
            return;
        }
        ToxStudentSessionResult result;
        client.GetStudentSessionResult(result);
        if (!result.GetPolicy().ResultsAvailable)
            throw Exception("Эта работа недоступна.");
        // Stays empty when the policy withholds the results of single questions; the result window
        // then gets the overall result alone.
        std::vector<std::unique_ptr<TQuestion>> questions;
        if (result.GetPolicy().QuestionResultsAvailable)
            client.GetQuestions(questions);
        ShowResultWindow(context.TaskID, result, questions, false);
        context.WindowShown = false;
    }

private:
    // Looks for a test window whose connector is a network one with the same task ID; windows of
    // other kinds, and test windows run by another kind of connector, are passed over. Without a
    // main form the loop does not start and the answer is false.
    static bool BringForwardOpenWindow(ToxOpenTaskCommandContext& context)
    {
        TMainForm* main = MainForm();
        for (int i = 0; main && i < main->GetOpenWindowCount(); ++i) {
            auto* open = dynamic_cast<ToxTestStudentForm*>(main->GetOpenWindows(i));
            if (!open)
                continue;
            auto* connector = dynamic_cast<ToxNetTestSessionConnector*>(&open->Connector());
            if (connector && connector->TaskID() == context.TaskID) {
                open->EnsureVisibility();
                context.WindowShown = true;
                return true;
            }
        }
        return false;
    }
};

}  // namespace

// The class is in an unnamed namespace, so other code cannot name it and gets it through the class
// registry.
OX_REGISTER_CLASS(ToxOpenTaskAsStudentCommand);
