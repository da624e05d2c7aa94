#pragma once
// The server side of one running task: the program a node's service thread runs for a test
// service. The whole state of the task lives in the node tables (NODE_TASKS, NODE_USERS,
// NODE_QUESTIONS), so a program started again for the same task continues where it stopped.
// Requests are served on the hub channel numbered by the task ID. A request found alone runs
// in a transaction of its own; requests found waiting together run each in a savepoint of
// one transaction, so they share one commit. ARCHIVE always runs alone. No reply leaves
// before its commit. A question list asked for through the channel is read in its request's
// transaction and written by reply builders of the program after the commit, so the task's
// thread goes on meanwhile. A registration asked for through the channel is written by the
// program's registration writers after its request's commit, and answered by them after
// theirs; every other command runs alone and after the registrations handed over before it,
// so that it sees them.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "kernel/DBLog.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestService.h"
#include "server/PlanStock.h"
#include "server/RegistrationWriters.h"
#include "tech/core/Streams.h"

class TCommandDispatcher;
class TCommandProcessor;
class TCommonTestInfo;
class TDBConnection;
class TDBQuery;
class TEvent;
class THub;
class TLog;
class TPlanStock;
class TQuestion;
class TReplyBuilders;
class TSession;
class TTransmitter;
class ToxTest;
class ToxSessionOutcome;
class ToxTestProfile;
class ToxTestProfileCollection;
class ToxQuestionCopies;
class ToxelSession;

class ToxTestProgram : public TAbstractTestProgram {
    OX_CLASS(ToxTestProgram, TAbstractTestProgram);

public:
    using TNowFunction = std::function<TDateTime()>;

    ToxTestProgram();
    ~ToxTestProgram() override;

    // Reads the task's test (and, on a first start, its profile collection) from the store
    // over the context's transmitter, then prepares as InitializeWithTest does.
    void Initialize(TTestService& service, const TServiceContext& context) override;
    // Serves the task's channel until the quit event is set, on a thread named kThreadName.
    void Run() override;
    static constexpr char kThreadName[] = "ox-task";

    // The part of Initialize after the store was read: opens the connection, takes the
    // profile from NODE_TASKS or (first start) from profiles (may be null) and writes it
    // there, and makes the dispatcher.
    void InitializeWithTest(TTestService& service, const TServiceContext& context,
                            std::unique_ptr<ToxTest> test, TDateTime launchDate,
                            const ToxTestProfileCollection* profiles);

    // One request in the processor frame: a token is required, and the command runs in a
    // transaction committed before this returns.
    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session);
    // Perform for a request of the channel: a reply that is built later is left to PutReply.
    std::unique_ptr<TStream> Serve(const std::string& command, TInputStream& request,
                                   TSession& session);
    // Puts the reply of a request Serve performed; a reply left to be built goes to the
    // builders instead, which put it when built.
    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply);
    // Threads that build the replies left to them.
    static constexpr int kReplyBuilders = 2;
    // Plans drawn ahead of registrations, and the threads that draw them.
    static constexpr int kPlanStock = 64;
    static constexpr int kPlanDrawers = 2;
    // Threads that write registrations, a connection each.
    static constexpr int kRegistrationWriters = 2;
    // Whether the command runs alone (see TCommandProcessor::RunsAlone): all but the
    // student's own.
    static bool RunsAlone(const std::string& command);

    // Batches of waiting requests (see TCommandProcessor): one transaction, a savepoint per
    // request, one commit; a failed commit undoes the whole batch and raises. The task's thread
    // waits for each commit's synchronous writes, far longer than a request takes, so a
    // synchronised start is served in large batches. A batch takes only what is waiting: a
    // quiet task is not delayed.
    static constexpr int kBatchLimit = 256;
    void BeginBatch();
    void EndBatch();
    // Serves the requests waiting on the task's channel as Run does; false when none waited.
    bool ServeWaiting();
    // Runs before every commit; a hook that raises fails the commit. For tests.
    void SetCommitHook(std::function<void()> hook) { commitHook_ = std::move(hook); }

    // Local wall-clock time; tests move it.
    void SetClock(TNowFunction now) { now_ = std::move(now); }

    TID TaskID() const;
    const ToxTest& Test() const { return *test_; }
    const ToxTestProfile& Profile() const { return *profile_; }
    TDateTime LaunchDate() const { return launchDate_; }
    // The summary of the test's tree that monitors get.
    const TCommonTestInfo& TestInfo() const { return *testInfo_; }

    // The mark text of the profile's scale for weightRight / weightTotal (0 when the total is
    // not above 0); empty for an empty scale.
    std::string GetMark(int64_t weightTotal, double weightRight) const;

    // The question a plan item spawned: a clone of the source question with the alterants
    // (the text form of an alterant list; empty for none) applied.
    std::unique_ptr<TQuestion> RestoreQuestion(int32_t sourceIndex,
                                               const std::string& alterants) const;
    // Strips what a student must not see; hides the weight when the profile does.
    void PrepareQuestion(TQuestion& question) const;

private:
    void LoadProfile(const ToxTestProfileCollection* profiles);
    std::unique_ptr<TStream> DispatchCommand(const std::string& command, TInputStream& request);
    std::unique_ptr<TStream> PerformInSavepoint(const std::string& command, TInputStream& request);
    // What the open transaction changed in memory so far: the profiles it replaced and the
    // question lists it kept.
    struct TChangeMark {
        size_t Profiles = 0;
        size_t Lists = 0;
        size_t Registrations = 0;
    };
    TChangeMark ChangeMark() const
    {
        return {replacedProfiles_.size(), listsKeptNow_.size(), heldRegistrations_.size()};
    }
    // After a commit: the profile changes stay and are logged, the lists stay, the
    // registrations go to the writers.
    void KeepChanges();
    // After a rollback: the changes made after the mark are undone.
    void UndoChanges(TChangeMark kept);
    void CommitTransaction();

    // Student commands.
    std::unique_ptr<TStream> QueryTestSessionStatus();
    void RegisterRespondent();
    std::unique_ptr<TStream> GetQuestions();
    std::unique_ptr<TStream> GetStage();
    std::unique_ptr<TStream> SetAnswer(TInputStream& request);
    void FinishWork();
    std::unique_ptr<TStream> GetStudentSessionResult();

    // A statement of the program's connection, prepared on its first use and kept for the
    // program's life: a command runs several of them in every request. The handle closes it
    // and gives it back.
    struct TStatementSlot {
        std::unique_ptr<TDBQuery> Query;
        bool Busy = false;
    };
    class TStatement {
    public:
        ~TStatement();
        TStatement(const TStatement&) = delete;
        TStatement& operator=(const TStatement&) = delete;
        TDBQuery* operator->() const { return query_; }
        TDBQuery& operator*() const { return *query_; }

    private:
        friend class ToxTestProgram;
        // Marks the slot (null for a query of its own) busy until the handle goes.
        TStatement(TDBQuery* query, TStatementSlot* slot, std::unique_ptr<TDBQuery> owned);
        TDBQuery* query_;
        TStatementSlot* slot_;
        std::unique_ptr<TDBQuery> owned_;
    };
    // The statement of this text with :TASK_ID and :SID set.
    TStatement Statement(const std::string& sql, TSID sid);
    // Executes a kept statement of no parameters.
    void ExecuteKept(const std::string& sql);

    // Teacher commands.
    std::unique_ptr<TStream> GetProgress(TInputStream& request);
    std::unique_ptr<TStream> GetQuestionProgress(TInputStream& request);
    std::unique_ptr<TStream> GetUserQuestion(TInputStream& request);
    std::unique_ptr<TStream> GetTestInfo();
    std::unique_ptr<TStream> GetProfile();
    void SetProfile(TInputStream& request);
    void BanUsers(TInputStream& request);
    void ContinueWork(TInputStream& request);
    void SetTimeLimit(TInputStream& request);
    void Archive();

    // Shared operations on the caller's rows.
    TSID CallerSID() const;
    TTestSessionStatus GetSessionStatus();
    void CheckSessionStatus();
    void CheckSessionFinished();
    bool IsRegistered();
    bool CanRespond() const;
    bool CanManage() const;
    bool CanChangeProfile() const;
    void CheckCanManage() const;
    void CheckCanChangeProfile() const;
    bool UpdateLastAccess();
    void GetClientAddress(std::string& ip, int& port) const;
    TDateTime GetTimeLeft(TSID sid);
    // The caller's registration with the plan.
    TRegistration NewRegistration(TStockedPlan plan);
    // After a REGISTERRESPONDENT of the channel was performed: its reply is left to the
    // writers when they write the registration.
    void HandOverReply(int64_t connectionID);
    std::unique_ptr<ToxSessionOutcome> GetSessionOutcome(TSID sid);

    TDateTime Now() const { return now_(); }
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);
    // A damaged database met by a request, logged once a text.
    void LogDamage(const std::string& text);
    void LogProfile();

    TTestService* service_ = nullptr;
    TEvent* quitEvent_ = nullptr;
    TLog* log_ = nullptr;
    std::string logPrefix_;
    THub* hub_ = nullptr;
    TTransmitter* transmitter_ = nullptr;
    std::unique_ptr<TDBLogAdapter> dbLog_;
    std::unique_ptr<TDBConnection> connection_;
    std::set<std::string> damageLogged_;
    std::unordered_map<std::string, TStatementSlot> statements_;
    std::unique_ptr<TCommandDispatcher> dispatcher_;
    TCommandProcessor* processor_ = nullptr;  // owned by dispatcher_
    bool batch_ = false;                      // a batch's transaction is running
    std::string batchFailure_;                // why the batch cannot be kept; empty when it can
    std::function<void()> commitHook_;
    // The kernel stored the task's archive: only reading commands are served until the node
    // stops the program.
    bool archived_ = false;
    ToxelSession* session_ = nullptr;  // the request being served
    std::unique_ptr<ToxTest> test_;
    std::unique_ptr<ToxQuestionCopies> copies_;  // of test_'s questions
    std::unique_ptr<TPlanStock> planStock_;      // drawing from test_ and copies_
    // The rows of students registered here whose questions have not changed since, by SID:
    // the first question list is written from them without reading the rows back. Those kept
    // by the open transaction are listed, so that its rollback drops them.
    std::unordered_map<TSID, std::vector<TPlanRow>> keptLists_;
    std::vector<TSID> listsKeptNow_;
    std::unique_ptr<ToxTestProfile> profile_;
    // Profiles a change replaced in the open transaction, oldest first: undone with it.
    std::vector<std::unique_ptr<ToxTestProfile>> replacedProfiles_;
    std::unique_ptr<TCommonTestInfo> testInfo_;
    TDateTime launchDate_ = 0;
    TNowFunction now_;
    // Replies left to the builders: the one of the request being served, then by connection
    // until its reply is put. Declared last: the builders stop first.
    bool deferring_ = false;
    std::function<std::unique_ptr<TStream>()> pendingBuild_;
    std::unordered_map<int64_t, std::function<std::unique_ptr<TStream>()>> deferred_;
    std::unique_ptr<TReplyBuilders> builders_;
    // Registrations of the open transaction, handed to the writers after its commit, with the
    // connections that wait for each.
    struct THeldRegistration {
        std::vector<int64_t> Connections;
        TRegistration Registration;
    };
    std::vector<THeldRegistration> heldRegistrations_;
    // The one of sid, else null.
    THeldRegistration* HeldRegistration(TSID sid);
    // What the request being served left to the writers: a registration of its own, or the
    // answer with the registration of followSid_ that another request made.
    int64_t servingConnection_ = 0;
    bool registrationHeld_ = false;
    TSID followSid_ = 0;
    // Connections whose reply the writers put.
    std::unordered_set<int64_t> answeredByWriters_;
    std::unique_ptr<TRegistrationWriters> writers_;
};
