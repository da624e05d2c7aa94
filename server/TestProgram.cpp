/*
 * Runs one testing task: students register, fetch questions, answer and finish, while other
 * commands watch or steer the task. A command arriving by the channel enters at Serve and goes
 * through Perform to DispatchCommand, in a transaction of its own or, within a batch, in a
 * savepoint. Changes held in memory follow the rows: KeepChanges makes them final after a commit,
 * UndoChanges takes them back after a failure. PutReply then lets the reply go in one of three
 * ways: straight to the hub, through the reply builders, or from the registration writers once
 * they have stored the rows.
 */
#include "server/TestProgram.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "kernel/Session.h"
#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/Transmitter.h"
#include "server/PlanStock.h"
#include "server/ReplyBuilders.h"
#include "server/StoredAlterants.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"

// Makes the class known to the class registry by name.
OX_REGISTER_CLASS(ToxTestProgram);

namespace {

// Connects the dispatcher to the program: it listens on the channel numbered by the task's ID and
// passes each call on. It keeps just a reference, so the program has to outlive it; the program's
// destructor therefore frees the dispatcher, which owns this object.
class TTestProgramProcessor final : public TCommandProcessor {
public:
    TTestProgramProcessor(ToxTestProgram& program, int64_t channel)
        : TCommandProcessor(channel), program_(program)
    {}

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        return program_.Serve(command, request, session);
    }
    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply) override
    {
        program_.PutReply(hub, connectionID, std::move(reply));
    }
    int BatchLimit() const override { return ToxTestProgram::kBatchLimit; }
    void BeginBatch() override { program_.BeginBatch(); }
    void EndBatch() override { program_.EndBatch(); }
    bool RunsAlone(const std::string& command) const override
    {
        return ToxTestProgram::RunsAlone(command);
    }

private:
    ToxTestProgram& program_;
};

// The commands that change nothing of the task but the caller's last access.
bool ReadsOnly(const std::string& command)
{
    // DispatchCommand lets only these through once the task is archived, so a new reading command
    // has to be added here or it will be refused then. The names are compared exactly, letter case
    // included.
    static const char* const kReading[] = {
        "QUERYTESTSESSIONSTATUS",  "GETQUESTIONS", "GETSTAGE",
        "GETSTUDENTSESSIONRESULT", "GETPROGRESS",  "GETQUESTIONPROGRESS",
        "GETUSERQUESTION",         "GETTESTINFO",  "GETPROFILE"};
    return std::find(std::begin(kReading), std::end(kReading), command) != std::end(kReading);
}

// The question a plan item spawned: a copy of the source question with the alterants (the
// text form of an alterant list; empty for none) applied.
std::unique_ptr<TQuestion> RestoreCopy(const ToxQuestionCopies& copies, int32_t sourceIndex,
                                       const std::string& alterants)
{
    // The copy belongs to this function, so Apply may take it over and hand back a question in its
    // place.
    std::unique_ptr<TQuestion> question = copies.CopyOf(sourceIndex);
    if (!alterants.empty()) {
        ToxAlterantList list;
        ReadStoredAlterants(alterants, list);
        question = list.Apply(std::move(question));
    }
    return question;
}

// Strips what a student must not see; hides the weight unless weights are shown.
void PrepareCopy(TQuestion& question, bool weightsAvailable)
{
    // Until Clear the question's state holds the right answer; afterwards it is the empty one.
    // Whoever needs the right answer or the real weight has to take it before this call, as
    // GetSessionOutcome does.
    question.Clear();
    if (!weightsAvailable)
        question.SetPoints(1);
}

// A question list as GETQUESTIONS reads it: each question rebuilt, stripped and, when
// answered, carrying the student's last answer in place of the right one.
struct TQuestionRow {
    // Place of the source question in the test's flat list of questions, counted from 0.
    int32_t SourceIndex = 0;
    // The stored form, packed or bare; empty when the question was taken unchanged.
    std::string Alterants;
    bool Answered = false;
    // The bag of the student's answer; it means something only when Answered is set.
    std::string Answer;
};

std::unique_ptr<TStream> WriteQuestionList(const ToxQuestionCopies& copies, bool weightsAvailable,
                                           const std::vector<TQuestionRow>& rows)
{
    // Works on nothing but its arguments, which is what lets GetQuestions leave it to a builder's
    // thread. The number of questions goes first, then the questions in the order of the rows.
    auto reply = std::make_unique<TFastMemoryStream>();
    WriteStreamInteger(*reply, static_cast<int32_t>(rows.size()));
    for (const TQuestionRow& row : rows) {
        std::unique_ptr<TQuestion> question = RestoreCopy(copies, row.SourceIndex, row.Alterants);
        PrepareCopy(*question, weightsAvailable);
        // Has to come after PrepareCopy, whose Clear would wipe the student's answer out again.
        if (row.Answered)
            ReadObjectFromString(row.Answer, question->GetState());
        AppendObjectToStream(*question, *reply);
    }
    return reply;
}

}  // namespace

ToxTestProgram::ToxTestProgram() : now_(LocalNow) {}

ToxTestProgram::~ToxTestProgram()
{
    writers_.reset();   // writes and answers the registrations handed over
    builders_.reset();  // puts the replies still being built
    // The stock's draws use bare pointers to the test and the question copies, so it goes while
    // both still exist.
    planStock_.reset();
    dispatcher_.reset();
    // The kept queries were made by the connection and are freed before it.
    statements_.clear();
    connection_.reset();
}

// Holds one use of a query for as long as a scope lasts. A kept query comes with its slot, which
// is marked busy meanwhile; a query made for this use alone comes in owned, with a null slot, and
// is freed together with this object.
ToxTestProgram::TStatement::TStatement(TDBQuery* query, TStatementSlot* slot,
                                       std::unique_ptr<TDBQuery> owned)
    : query_(query), slot_(slot), owned_(std::move(owned))
{
    if (slot_)
        slot_->Busy = true;
}

ToxTestProgram::TStatement::~TStatement()
{
    // Closed before the slot is given back, so the next user of the same text finds a query it can
    // open.
    query_->Close();
    if (slot_)
        slot_->Busy = false;
}

// Gives the kept query of an SQL text, creating it on first use, so that a repeated command does
// not prepare its text again. The text must name the parameters TASK_ID and SID, since both are
// set here; others are up to the caller. Each different text leaves an entry in statements_, so
// pass values as parameters and do not paste them into the text.
ToxTestProgram::TStatement ToxTestProgram::Statement(const std::string& sql, TSID sid)
{
    TStatementSlot& slot = statements_[sql];
    std::unique_ptr<TDBQuery> owned;
    TDBQuery* query = nullptr;
    if (slot.Busy) {
        // A second use of the same text while the first is open gets a query of its own.
        owned = connection_->NewQuery();
        owned->SetSQL(sql);
        query = owned.get();
    } else {
        if (!slot.Query) {
            slot.Query = connection_->NewQuery();
            slot.Query->SetSQL(sql);
        }
        query = slot.Query.get();
    }
    query->Param("TASK_ID").SetInt64(TaskID());
    query->Param("SID").SetInt64(sid);
    return TStatement(query, owned ? nullptr : &slot, std::move(owned));
}

// For texts without parameters, such as the savepoint commands. The query has run by the time this
// returns, so the slot is not marked busy; the assert catches a text that is also open through
// Statement.
void ToxTestProgram::ExecuteKept(const std::string& sql)
{
    TStatementSlot& slot = statements_[sql];
    OX_ASSERT(!slot.Busy);
    if (!slot.Query) {
        slot.Query = connection_->NewQuery();
        slot.Query->SetSQL(sql);
    }
    slot.Query->ExecSQL();
}

TID ToxTestProgram::TaskID() const
{
    return service_->ID;
}

// Fetches from the kernel what the task is started with: the header of the service, whose creation
// date becomes the launch date, the test stored under the service and the profile collection
// stored under the test. A missing header or test ends the start with an error. Missing profiles
// do not: null is passed on and LoadProfile falls back to the defaults.
void ToxTestProgram::Initialize(TTestService& service, const TServiceContext& context)
{
    if (!context.Transmitter)
        throw Exception("The test program needs a connection to the kernel.");
    ToxStorageClient storage(*context.Transmitter, 0);
    std::unique_ptr<ToxHeader> header = storage.Head(service.ID);
    if (!header)
        throw CreateObjectNotFoundException();
    const TID testID = storage.IDByName(service.ID, TTestService::GetStandardTestName());
    if (testID == 0)
        throw CreateObjectNotFoundException();
    std::unique_ptr<ToxTest> test = storage.FindTypedObject<ToxTest>(testID);
    std::unique_ptr<ToxTestProfileCollection> profiles;
    const TID profilesID = storage.IDByName(testID, ToxTestProfileCollection::GetStandardName());
    if (profilesID != 0)
        profiles = storage.FindTypedObject<ToxTestProfileCollection>(profilesID);
    InitializeWithTest(service, context, std::move(test), header->CreateDate, profiles.get());
}

// Builds the parts in the order they need each other: the connection before LoadProfile, the test
// and the profile before the plan stock that draws from them. Without a hub it ends before the
// builders and the writers are made; commands are then answered directly, and registrations are
// inserted in the command's own transaction.
void ToxTestProgram::InitializeWithTest(TTestService& service, const TServiceContext& context,
                                        std::unique_ptr<ToxTest> test, TDateTime launchDate,
                                        const ToxTestProfileCollection* profiles)
{
    service_ = &service;
    quitEvent_ = context.QuitEvent;
    log_ = context.Log;
    logPrefix_ = context.LogPrefix;
    hub_ = context.Hub;
    transmitter_ = context.Transmitter;
    dbLog_ = std::make_unique<TDBLogAdapter>(log_);
    connection_ =
        std::make_unique<TDBConnection>(dbLog_.get(), logPrefix_, context.DatabaseParams, true);
    test_ = std::move(test);
    copies_ = std::make_unique<ToxQuestionCopies>(*test_);
    testInfo_ = test_->GetSection().CreateCommonTestInfo();
    launchDate_ = launchDate;
    LoadProfile(profiles);
    // A profile change keeps the configuration and the modifiers, which alone decide the plans:
    // the stock draws under a copy of the profile the task started with.
    planStock_ = std::make_unique<TPlanStock>(
        [this] {
            // The function returned below shares ownership of this copy but refers to the test and
            // the question copies by bare pointers, so those two must outlive the stock.
            auto profile = std::make_shared<ToxTestProfile>();
            profile->Assign(*profile_);
            return [test = test_.get(), copies = copies_.get(), profile,
                    testID = service_->GetOriginalTestID()] {
                return StockPlan(*ToxPlanner(*test, *profile, testID, copies).Generate());
            };
        },
        kPlanStock, kPlanDrawers);
    dispatcher_ = std::make_unique<TCommandDispatcher>();
    auto processor = std::make_unique<TTestProgramProcessor>(*this, TaskID());
    // The dispatcher becomes the owner; this bare pointer stays behind for ServeWaiting.
    processor_ = processor.get();
    dispatcher_->AddProcessor(std::move(processor));
    if (!hub_)
        return;
    builders_ = std::make_unique<TReplyBuilders>(*hub_, kReplyBuilders);
    // The writers get connections of their own from the function below. It refers to the database
    // parameters without copying them, so they have to stay valid as long as a writer may ask for
    // a connection.
    writers_ = std::make_unique<TRegistrationWriters>(
        *hub_, TaskID(),
        [this, &params = context.DatabaseParams] {
            return std::make_unique<TDBConnection>(dbLog_.get(), logPrefix_, params, true,
                                                   TRegistrationWriters::ConnectionOptions());
        },
        kRegistrationWriters,
        [this](const std::string& text, bool error) {
            if (error)
                LogError(text);
            else
                LogMessage(text);
        });
}

// Works by exclusion: whatever is not in the list runs alone, a command unknown to the program
// included. A new command thus stays out of the shared service until it is added here on purpose.
// Perform asks the same question to decide whether the writers must be drained first.
bool ToxTestProgram::RunsAlone(const std::string& command)
{
    // A student's own commands are served together. Any other may read or change another
    // student's rows, so it waits for the registrations written beside the task's thread;
    // ARCHIVE besides must not be failed by a later commit of a batch once the archive is
    // stored.
    static const char* const kStudents[] = {"QUERYTESTSESSIONSTATUS",
                                            "REGISTERRESPONDENT",
                                            "GETQUESTIONS",
                                            "GETSTAGE",
                                            "SETANSWER",
                                            "FINISHWORK",
                                            "GETSTUDENTSESSIONRESULT"};
    return std::find(std::begin(kStudents), std::end(kStudents), command) == std::end(kStudents);
}

// The profile stored with the task wins, so a task started again goes on under the one it had.
// Only when there is no row yet is the first profile of the collection, or failing that the
// built-in default, taken and stored. Looking and inserting share one transaction.
void ToxTestProgram::LoadProfile(const ToxTestProfileCollection* profiles)
{
    connection_->StartTransaction();
    try {
        auto select = connection_->NewQuery();
        select->SetSQL("SELECT PROFILE FROM NODE_TASKS WHERE ID = :ID");
        select->Param("ID").SetInt64(TaskID());
        select->Open();
        if (!select->Eof()) {
            auto profile = std::make_unique<ToxTestProfile>();
            ReadStored(connection_->DatabaseName(),
                       [&] { ReadObjectFromString(select->Field("PROFILE").AsBlob(), *profile); });
            profile_ = std::move(profile);
        } else {
            if (profiles && profiles->GetProfileCount() > 0) {
                profile_ = profiles->GetProfile(0);
            } else {
                profile_ = std::make_unique<ToxTestProfile>();
                profile_->InitializeWithDefaults();
            }
            auto insert = connection_->NewQuery();
            insert->SetSQL("INSERT INTO NODE_TASKS (ID, PROFILE) VALUES (:ID, :PROFILE)");
            insert->Param("ID").SetInt64(TaskID());
            insert->Param("PROFILE").SetBlob(WriteObjectToString(*profile_));
            insert->ExecSQL();
            LogMessage(Format("Using test profile \"%s\":", profile_->GetFriendlyTitle().c_str()));
            LogProfile();
        }
        // The query is let go before the transaction it read in ends.
        select.reset();
        connection_->Commit();
    } catch (...) {
        connection_->Rollback();
        throw;
    }
}

void ToxTestProgram::Run()
{
    // Holds only after InitializeWithTest was given a hub and a quit event.
    OX_ASSERT(dispatcher_ && hub_ && quitEvent_);
    // Named so that profilers and the benchmarks can tell the task's thread from the others.
    pthread_setname_np(pthread_self(), kThreadName);
    if (transmitter_)
        transmitter_->Disconnect();
    dispatcher_->Run(*hub_, log_, *quitEvent_, nullptr);
}

// Runs one command for one caller. Outside a batch it opens and commits a transaction around the
// command; inside one it leaves both to BeginBatch and EndBatch and uses a savepoint. session_
// points to a local object here, so it is cleared on every way out, and a command must not call
// Perform again, which the first assert checks.
std::unique_ptr<TStream> ToxTestProgram::Perform(const std::string& command, TInputStream& request,
                                                 TSession& session)
{
    OX_ASSERT(session_ == nullptr);
    ToxelSession caller(session);
    session_ = &caller;
    // Within a batch PerformInSavepoint has already taken this request's changes back. A rollback
    // here would also throw away the requests served before it, so only a lone request rolls back.
    const auto failed = [&] {
        if (!batch_) {
            connection_->Rollback();
            UndoChanges({});
        }
        session_ = nullptr;
    };
    try {
        // A session without an access token is refused before any transaction is opened for it.
        if (caller.AccessToken().GetEmpty())
            throw CreateAccessDeniedException();
        std::unique_ptr<TStream> reply;
        if (batch_) {
            reply = PerformInSavepoint(command, request);
        } else {
            // Drained before the transaction starts, so that the rows handed to the writers are
            // settled by the time this command reads them.
            if (writers_ && RunsAlone(command))
                writers_->Drain();
            connection_->StartTransaction();
            reply = DispatchCommand(command, request);
            CommitTransaction();
            connection_->Rollback();
            // Only after the commit: until then a failure must still be able to take the changes
            // in memory back.
            KeepChanges();
        }
        session_ = nullptr;
        return reply;
    } catch (const EDatabaseError& e) {
        if (e.Damaged())
            LogDamage(e.Message());
        failed();
        throw;
    } catch (...) {
        failed();
        throw;
    }
}

void ToxTestProgram::LogDamage(const std::string& text)
{
    // Each damaged object once: every student who meets it would write it again.
    constexpr size_t kMostLogged = 64;
    // insert reports true only for a text not seen before. Once 64 different texts are held
    // nothing more is logged here, which bounds both the set and the log.
    if (damageLogged_.size() < kMostLogged && damageLogged_.insert(text).second)
        LogError(text);
}

// Wraps Perform for requests that come by the channel. It resets the notes of the previous
// request, allows the command to put its reply off, and afterwards files what the command left: a
// build function goes to deferred_ under the connection, a registration goes through
// HandOverReply. PutReply looks in both places later. deferring_ is switched off on every way out,
// so a direct call of Perform gets its reply at once.
std::unique_ptr<TStream> ToxTestProgram::Serve(const std::string& command, TInputStream& request,
                                               TSession& session)
{
    // Outside a batch every reply was put before this request came: nothing may be left.
    if (!batch_) {
        deferred_.clear();
        answeredByWriters_.clear();
    }
    deferring_ = builders_ != nullptr;
    pendingBuild_ = nullptr;
    servingConnection_ = session.ConnectionID();
    registrationHeld_ = false;
    followSid_ = 0;
    std::unique_ptr<TStream> reply;
    try {
        reply = Perform(command, request, session);
    } catch (...) {
        deferring_ = false;
        pendingBuild_ = nullptr;
        throw;
    }
    deferring_ = false;
    if (pendingBuild_)
        deferred_[session.ConnectionID()] = std::move(pendingBuild_);
    HandOverReply(session.ConnectionID());
    return reply;
}

// Finds out whether the writers will answer this connection. They do when the request made a
// registration itself, or when it repeats one that is still under way: a registration held in this
// batch takes the connection into its list, and one already handed over is joined through Follow.
// For anything else the connection is not marked and PutReply sends the ordinary reply.
void ToxTestProgram::HandOverReply(int64_t connectionID)
{
    if (registrationHeld_) {
        answeredByWriters_.insert(connectionID);
        return;
    }
    if (followSid_ == 0)
        return;
    if (THeldRegistration* held = HeldRegistration(followSid_)) {
        held->Connections.push_back(connectionID);
        answeredByWriters_.insert(connectionID);
        return;
    }
    // The writers go on working meanwhile, so the state may no longer be the one
    // RegisterRespondent saw. If the rows have been written since, the ordinary empty reply is the
    // right one.
    switch (writers_->Follow(followSid_, connectionID)) {
    case TRegistrationWriters::TState::Writing:
        answeredByWriters_.insert(connectionID);
        return;
    case TRegistrationWriters::TState::Written:
        return;
    case TRegistrationWriters::TState::Unknown:
        break;
    }
    // The registration this one waited for failed; the student may ask again.
    throw Exception("Пользователь не зарегистрирован.");
}

// The list holds only what has been registered since the last commit, as KeepChanges empties it,
// so a plain search will do. Use the pointer at once: adding or removing an entry may move the
// others.
ToxTestProgram::THeldRegistration* ToxTestProgram::HeldRegistration(TSID sid)
{
    for (THeldRegistration& held : heldRegistrations_) {
        if (held.Registration.Sid == sid)
            return &held;
    }
    return nullptr;
}

void ToxTestProgram::PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply)
{
    // erase tells whether the connection was marked and removes the mark as well, so the
    // connection's next request is answered normally. The reply given here is dropped, because the
    // writers send theirs when the rows are stored.
    if (answeredByWriters_.erase(connectionID) > 0)
        return;
    const auto it = deferred_.find(connectionID);
    if (it == deferred_.end()) {
        hub.PutResponse(connectionID, std::move(reply));
        return;
    }
    // Moved out before the entry is erased, since erasing destroys the function.
    std::function<std::unique_ptr<TStream>()> build = std::move(it->second);
    deferred_.erase(it);
    builders_->Put(connectionID, std::move(build));
}

std::unique_ptr<TStream> ToxTestProgram::PerformInSavepoint(const std::string& command,
                                                            TInputStream& request)
{
    // Once a request's effect could not be undone, nothing of the batch may be kept.
    if (batchFailure_.empty() && !connection_->InTransaction())
        batchFailure_ = "The batch's transaction has ended.";
    // From then on each request of the batch fails with the same text, and EndBatch rolls the
    // whole transaction back.
    if (!batchFailure_.empty())
        throw Exception(batchFailure_);
    // One name serves every request, since each savepoint ends before the next begins: its
    // statements are prepared once, which halves their cost.
    ExecuteKept("SAVEPOINT OX_REQUEST");
    // Remembers how many changes in memory the earlier requests of the batch have made, so that a
    // failure of this one takes back only its own.
    const TChangeMark mark = ChangeMark();
    try {
        std::unique_ptr<TStream> reply = DispatchCommand(command, request);
        // The changes stay in the batch's transaction; they become lasting only when EndBatch
        // commits.
        ExecuteKept("RELEASE SAVEPOINT OX_REQUEST ONLY");
        return reply;
    } catch (...) {
        UndoChanges(mark);
        // If even this rollback fails, the half-done request is still part of the transaction, so
        // batchFailure_ gives up the batch as a whole. The caller gets the command's own error in
        // either case.
        try {
            ExecuteKept("ROLLBACK TO SAVEPOINT OX_REQUEST");
        } catch (const std::exception& e) {
            LogError(std::string("Batch: ") + e.what());
            batchFailure_ = e.what();
        }
        throw;
    }
}

void ToxTestProgram::CommitTransaction()
{
    // ARCHIVE ends its transaction itself before the kernel stores the archive.
    if (!connection_->InTransaction())
        return;
    // Runs just before the commit. If it throws, nothing is committed, and Perform or EndBatch
    // rolls back as for any other error.
    if (commitHook_)
        commitHook_();
    connection_->Commit();
}

void ToxTestProgram::BeginBatch()
{
    OX_ASSERT(!batch_);
    deferred_.clear();
    answeredByWriters_.clear();
    // Opened before batch_ is set, so that a failure to start leaves the program outside a batch.
    connection_->StartTransaction();
    batch_ = true;
    batchFailure_.clear();
}

void ToxTestProgram::EndBatch()
{
    OX_ASSERT(batch_);
    // Cleared first, so that the program is out of the batch whichever way the commit goes.
    batch_ = false;
    try {
        if (batchFailure_.empty() && !connection_->InTransaction())
            batchFailure_ = "The batch's transaction has ended.";
        if (!batchFailure_.empty())
            throw Exception(batchFailure_);
        // One commit stores all requests that succeeded; those that failed were already undone to
        // their savepoints.
        CommitTransaction();
    } catch (...) {
        connection_->Rollback();
        UndoChanges({});
        // The batch is answered with the error.
        deferred_.clear();
        answeredByWriters_.clear();
        throw;
    }
    KeepChanges();
}

// Makes the changes in memory final and is therefore called only after a commit. The kept question
// lists stay in use; what goes is just the note that they could be undone. A non-empty
// replacedProfiles_ shows that the profile was changed, which is logged only now that it can no
// longer be taken back.
void ToxTestProgram::KeepChanges()
{
    listsKeptNow_.clear();
    // Something is held only when the writers exist, as RegisterRespondent makes sure, so writers_
    // needs no test here.
    for (THeldRegistration& held : heldRegistrations_)
        writers_->Put(std::move(held.Connections), std::move(held.Registration));
    heldRegistrations_.clear();
    if (replacedProfiles_.empty())
        return;
    replacedProfiles_.clear();
    LogMessage("Test profile changed:");
    LogProfile();
}

// Takes back the changes made after the mark; an empty mark takes back all since the last commit.
// With kept.Lists of 2 and five lists noted, the entries 2 to 4 lose their kept lists and the
// first two stay.
void ToxTestProgram::UndoChanges(TChangeMark kept)
{
    for (size_t i = kept.Lists; i < listsKeptNow_.size(); ++i)
        keptLists_.erase(listsKeptNow_[i]);
    if (listsKeptNow_.size() > kept.Lists)
        listsKeptNow_.resize(kept.Lists);
    if (heldRegistrations_.size() > kept.Registrations)
        heldRegistrations_.resize(kept.Registrations);
    if (replacedProfiles_.size() <= kept.Profiles)
        return;
    // The old profiles are listed in the order they were replaced, so the first one past the mark
    // is the one that was in force at the mark. After two changes with kept.Profiles of 0, entry 0
    // comes back and both entries go.
    profile_ = std::move(replacedProfiles_[kept.Profiles]);
    replacedProfiles_.resize(kept.Profiles);
}

// Serves a batch on the caller's thread, without entering the loop of Run.
bool ToxTestProgram::ServeWaiting()
{
    OX_ASSERT(processor_ && hub_);
    return TCommandDispatcher::ServeBatch(*hub_, log_, *processor_);
}

// Reads the command's name and calls its method; whatever the request carries is read by the
// method itself. A null reply means either that the command has nothing to return or that
// GetQuestions has left a build function in pendingBuild_.
std::unique_ptr<TStream> ToxTestProgram::DispatchCommand(const std::string& command,
                                                         TInputStream& request)
{
    // The archive holds the task as it was stored: whatever would change it now is lost, so
    // it is refused as a closed task refuses it.
    if (archived_ && !ReadsOnly(command))
        throw CreateAccessDeniedException();
    if (command == "QUERYTESTSESSIONSTATUS")
        return QueryTestSessionStatus();
    if (command == "REGISTERRESPONDENT") {
        RegisterRespondent();
        return nullptr;
    }
    if (command == "GETQUESTIONS")
        return GetQuestions();
    if (command == "GETSTAGE")
        return GetStage();
    if (command == "SETANSWER")
        return SetAnswer(request);
    if (command == "FINISHWORK") {
        FinishWork();
        return nullptr;
    }
    if (command == "GETSTUDENTSESSIONRESULT")
        return GetStudentSessionResult();
    if (command == "GETPROGRESS")
        return GetProgress(request);
    if (command == "GETQUESTIONPROGRESS")
        return GetQuestionProgress(request);
    if (command == "GETUSERQUESTION")
        return GetUserQuestion(request);
    if (command == "GETTESTINFO")
        return GetTestInfo();
    if (command == "GETPROFILE")
        return GetProfile();
    // The commands from here on return nothing, so they share the null reply at the end; an
    // unknown name ends in an exception.
    if (command == "SETPROFILE")
        SetProfile(request);
    else if (command == "BANUSERS")
        BanUsers(request);
    else if (command == "CONTINUEWORK")
        ContinueWork(request);
    else if (command == "SETTIMELIMIT")
        SetTimeLimit(request);
    else if (command == "ARCHIVE")
        Archive();
    else
        throw CreateUnknownCommandException();
    return nullptr;
}

// ---- shared operations

TSID ToxTestProgram::CallerSID() const
{
    return session_->AccessToken().GetUserSID();
}

// The order of the tests is the order of precedence: a student who has finished and was banned as
// well is reported as banned, and finished work stays finished after the deadline. A NULL deadline
// means no time limit. Running out of time is worked out from the clock at each call and not
// stored by it.
TTestSessionStatus ToxTestProgram::GetSessionStatus()
{
    auto query = Statement("SELECT FINISHED, BANNED, DEADLINE FROM NODE_USERS "
                           "WHERE TASK_ID = :TASK_ID AND SID = :SID",
                           CallerSID());
    query->Open();
    if (query->Eof())
        return tssNotRegistered;
    if (query->Field("BANNED").AsString() == "T")
        return tssBanned;
    if (query->Field("FINISHED").AsString() == "T")
        return tssFinished;
    const TDBField& deadline = query->Field("DEADLINE");
    if (!deadline.IsNull() && Now() > deadline.AsDateTime())
        return tssTimeOut;
    return tssOpen;
}

// Gate for commands that need work in progress: it returns only for an open session and otherwise
// raises the reason as the text for the student.
void ToxTestProgram::CheckSessionStatus()
{
    const TTestSessionStatus status = GetSessionStatus();
    switch (status) {
    case tssOpen:
        return;
    case tssNotRegistered:
        throw Exception("Пользователь не зарегистрирован.");
    case tssFinished:
        throw Exception("Выполнение работы завершено.");
    case tssTimeOut:
        throw Exception("Время закончилось.");
    case tssBanned:
        throw Exception("Доступ к работе запрещен преподавателем.");
    }
    throw Exception(Format("Unknown session status %d.", static_cast<int>(status)));
}

// Counterpart of CheckSessionStatus for showing results: running out of time counts as an end just
// like finishing, while an open session is an error here.
void ToxTestProgram::CheckSessionFinished()
{
    const TTestSessionStatus status = GetSessionStatus();
    switch (status) {
    case tssFinished:
    case tssTimeOut:
        return;
    case tssNotRegistered:
        throw Exception("Пользователь не зарегистрирован.");
    case tssBanned:
        throw Exception("Доступ к работе запрещен преподавателем.");
    case tssOpen:
        throw Exception("Сеанс тестирования не завершен.");
    }
    throw Exception(Format("Unknown session status %d.", static_cast<int>(status)));
}

bool ToxTestProgram::IsRegistered()
{
    auto query = Statement("SELECT SID FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND SID = :SID",
                           CallerSID());
    query->Open();
    return !query->Eof();
}

// One SID in common is enough. An empty list of respondents admits nobody.
bool ToxTestProgram::CanRespond() const
{
    const TSIDArray sids = session_->AccessToken().GetSIDArray();
    const TSIDArray respond = service_->GetRespondSIDs();
    return SIDArraysIntersect(sids, respond);
}

// Splits the connection's title at its first colon into address and port. A title without a colon
// gives the zero address and port 0, so the columns get a value in that case too.
void ToxTestProgram::GetClientAddress(std::string& ip, int& port) const
{
    const std::string& title = session_->Session().ConnectionTitle();
    const size_t colon = title.find(':');
    if (colon == std::string::npos) {
        ip = "0.0.0.0";
        port = 0;
        return;
    }
    ip = title.substr(0, colon);
    port = ParsePortNumber(std::string_view(title).substr(colon + 1));
}

// Notes from where and when the caller was last seen. The result tells whether a row was changed:
// it is false for a caller who is not registered and for an archived task. VERSION takes a new
// number from the generator, as it does in the other updates of these rows.
bool ToxTestProgram::UpdateLastAccess()
{
    if (archived_)
        return false;  // the rows stay as archived
    std::string ip;
    int port = 0;
    GetClientAddress(ip, port);
    auto query = Statement("UPDATE NODE_USERS SET LAST_IP = :IP, LAST_PORT = :PORT, "
                           "LAST_DATE = :NOW, VERSION = GEN_ID(GEN_VERSION, 1) "
                           "WHERE TASK_ID = :TASK_ID AND SID = :SID",
                           CallerSID());
    query->Param("IP").SetString(ip);
    query->Param("PORT").SetInt32(port);
    query->Param("NOW").SetDateTime(Now());
    return query->ExecSQL() > 0;
}

// The result counts days, as dates do here: half an hour is about 0.0208. Without a deadline it is
// -1, after the deadline 0, so a negative value means no limit and nothing else. The student must
// be registered, otherwise the assert fails.
TDateTime ToxTestProgram::GetTimeLeft(TSID sid)
{
    auto query =
        Statement("SELECT DEADLINE FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND SID = :SID", sid);
    query->Open();
    OX_ASSERT(!query->Eof());
    const TDBField& deadline = query->Field("DEADLINE");
    if (deadline.IsNull())
        return -1.0;
    const TDateTime left = deadline.AsDateTime() - Now();
    return left > 0 ? left : 0;
}

// Collects all that the rows need while the caller's session is at hand, since a writer may insert
// them later on another thread, when the request is long over.
TRegistration ToxTestProgram::NewRegistration(TStockedPlan plan)
{
    TRegistration registration;
    registration.Sid = CallerSID();
    ParseUserName(session_->UserName(), registration.LastName, registration.FirstName,
                  registration.MiddleName);
    registration.GroupSID = session_->AccessToken().GetGroupSID();
    registration.GroupName = session_->GroupName();
    GetClientAddress(registration.Ip, registration.Port);
    registration.Now = Now();
    const int32_t minutes = profile_->GetConfiguration().GetTimeLimitMinutes();
    // A day has 1440 minutes, so a limit of 90 adds 0.0625. With no limit the field keeps its
    // initial value.
    if (minutes > 0)
        registration.Deadline = registration.Now + minutes / 1440.0;
    registration.Plan = std::move(plan);
    registration.AccountName = ComposeLogonAccountName(session_->GroupName(), session_->UserName());
    return registration;
}

// Adds to RestoreCopy that alterants which cannot be read are reported as damage of the database.
// It asks the connection for its name, so it belongs on the task's thread.
std::unique_ptr<TQuestion> ToxTestProgram::RestoreQuestion(int32_t sourceIndex,
                                                           const std::string& alterants) const
{
    return ReadStored(connection_->DatabaseName(),
                      [&] { return RestoreCopy(*copies_, sourceIndex, alterants); });
}

void ToxTestProgram::PrepareQuestion(TQuestion& question) const
{
    PrepareCopy(question, profile_->GetConfiguration().WeightsAvailable);
}

// ---- student commands

std::unique_ptr<TStream> ToxTestProgram::QueryTestSessionStatus()
{
    const TTestSessionStatus status = GetSessionStatus();
    // A query after the work is over leaves the recorded address and time of the last access as
    // they were.
    if (status == tssOpen)
        UpdateLastAccess();
    auto reply = std::make_unique<TFastMemoryStream>();
    WriteStreamByte(*reply, status);
    return reply;
}

// Asking again is no error: a caller who is registered already gets the same empty success. A new
// one gets a plan from the stock, whose rows are also kept for the GETQUESTIONS that usually
// follows. The registration is then either held for the writers, when the request came by the
// channel, or inserted right here in the command's transaction.
void ToxTestProgram::RegisterRespondent()
{
    const TSID sid = CallerSID();
    // Served through the channel, the rows are written by the writers; a second request while
    // they write is answered with the first.
    const bool handOver = deferring_ && writers_;
    if (handOver) {
        // A registration held in this batch is not known to the writers yet, so it is looked for
        // first and treated as being written.
        const TRegistrationWriters::TState state =
            HeldRegistration(sid) ? TRegistrationWriters::TState::Writing : writers_->StateOf(sid);
        if (state == TRegistrationWriters::TState::Written)
            return;
        if (state == TRegistrationWriters::TState::Writing) {
            // HandOverReply uses this to add the connection to the registration under way.
            followSid_ = sid;
            return;
        }
    }
    // The writers may know nothing of a student whose row is already there, so the table is asked
    // before a new plan is taken.
    if (IsRegistered())
        return;
    if (!CanRespond())
        throw Exception("Вам не разрешено выполнять эту работу.");
    try {
        TRegistration registration = NewRegistration(planStock_->Take());
        // Taken before the registration is moved away below. The SID is noted as well, so that
        // UndoChanges can drop the list if the request or its batch fails.
        keptLists_[sid] = registration.Plan.Rows;
        listsKeptNow_.push_back(sid);
        if (handOver) {
            // Waits here until the commit: KeepChanges passes it on to the writers, and
            // UndoChanges can still drop it before that.
            heldRegistrations_.push_back({{servingConnection_}, std::move(registration)});
            registrationHeld_ = true;
            return;
        }
        auto respondent = Statement(kInsertRespondentSql, sid);
        auto planRow = Statement(kInsertPlanRowSql, sid);
        InsertRegistration(*respondent, *planRow, registration);
        LogMessage("Registered user \"" + registration.AccountName + "\".");
    } catch (const std::exception& e) {
        LogError(std::string("RegisterRespondent: ") + e.what());
        throw;
    }
}

std::unique_ptr<TStream> ToxTestProgram::GetQuestions()
{
    const TTestSessionStatus status = GetSessionStatus();
    switch (status) {
    case tssNotRegistered:
        throw Exception("Пользователь не зарегистрирован.");
    case tssBanned:
        throw Exception("Доступ к работе запрещен преподавателем.");
    case tssOpen:
        UpdateLastAccess();
        break;
    case tssFinished:
    case tssTimeOut: {
        // When the work is over the list is given only if the policy shows both the results and
        // the results of single questions.
        const ToxStudentResultPolicy& policy = profile_->GetResultPolicy();
        if (!policy.ResultsAvailable || !policy.QuestionResultsAvailable)
            throw CreateAccessDeniedException();
        break;
    }
    default:
        throw Exception(Format("Unknown session status %d.", static_cast<int>(status)));
    }
    std::vector<TQuestionRow> rows;
    // The rows kept since the registration spare a query. They carry no answers, which is right,
    // because SetAnswer drops the list as soon as an answer comes in.
    if (const auto kept = keptLists_.find(CallerSID()); kept != keptLists_.end()) {
        // A list is asked for once as a rule: the rows are not kept any longer.
        rows.reserve(kept->second.size());
        for (TPlanRow& planned : kept->second) {
            TQuestionRow& row = rows.emplace_back();
            row.SourceIndex = planned.SourceIndex;
            row.Alterants = std::move(planned.Alterants);
        }
        keptLists_.erase(kept);
    } else {
        auto query = Statement("SELECT SOURCE_INDEX, ALTERANTS, ANSWER FROM NODE_QUESTIONS WHERE "
                               "TASK_ID = :TASK_ID AND SID = :SID ORDER BY QUESTION_ORDINAL",
                               CallerSID());
        for (query->Open(); !query->Eof(); query->Next()) {
            TQuestionRow& row = rows.emplace_back();
            row.SourceIndex = query->Field("SOURCE_INDEX").AsInt32();
            // A row naming no question of the test fails here, in the request's transaction.
            if (row.SourceIndex < 0 ||
                row.SourceIndex >= test_->GetSection().GetFlatQuestionCount())
                throw CreateBadArgumentException();
            row.Alterants = query->Field("ALTERANTS").AsBlob();
            const TDBField& answer = query->Field("ANSWER");
            row.Answered = !answer.IsNull();
            if (row.Answered)
                row.Answer = answer.AsBlob();
        }
    }
    // Read here and passed on as a value: a builder runs later, when a profile change may have
    // replaced profile_.
    const bool weightsAvailable = profile_->GetConfiguration().WeightsAvailable;
    // Without permission to defer, the caller expects the finished list as the return value.
    if (!deferring_)
        return WriteQuestionList(*copies_, weightsAvailable, rows);
    // Rebuilding and writing the questions needs nothing of the task's thread.
    pendingBuild_ = [copies = copies_.get(), weightsAvailable, rows = std::move(rows)] {
        return WriteQuestionList(*copies, weightsAvailable, rows);
    };
    return nullptr;
}

std::unique_ptr<TStream> ToxTestProgram::GetStage()
{
    try {
        CheckSessionStatus();
        UpdateLastAccess();
        const ToxWorkConfiguration& configuration = profile_->GetConfiguration();
        ToxTestStage stage;
        auto questions = Statement("SELECT WEIGHT, PART_RIGHT FROM NODE_QUESTIONS "
                                   "WHERE TASK_ID = :TASK_ID AND SID = :SID "
                                   "ORDER BY QUESTION_ORDINAL",
                                   CallerSID());
        for (questions->Open(); !questions->Eof(); questions->Next()) {
            auto info = std::make_unique<TQuestionInfo>();
            // A hidden weight shows as 1, just as PrepareCopy shows it in the question itself.
            info->Weight =
                configuration.WeightsAvailable ? questions->Field("WEIGHT").AsInt32() : 1;
            const TDBField& partRight = questions->Field("PART_RIGHT");
            info->Answered = !partRight.IsNull();
            // -1 tells the client that there is no result to show, either because the question is
            // unanswered or because results are not shown at once. Answered is reported truthfully
            // in both cases.
            info->PartRight = info->Answered && configuration.InstantQuestionResults
                                  ? static_cast<float>(partRight.AsDouble())
                                  : -1.0f;
            stage.AddQuestion(std::move(info));
        }
        auto user = Statement("SELECT DEADLINE, QUESTION_ORDINAL, WEIGHT_TOTAL, WEIGHT_RIGHT "
                              "FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND SID = :SID",
                              CallerSID());
        user->Open();
        OX_ASSERT(!user->Eof());
        const TDBField& deadline = user->Field("DEADLINE");
        if (deadline.IsNull()) {
            stage.TimeRemaining = -1.0;
        } else {
            // Same rule as in GetTimeLeft, applied to the row already read: days, not below 0 once
            // a deadline is set.
            const TDateTime left = deadline.AsDateTime() - Now();
            stage.TimeRemaining = left > 0 ? left : 0;
        }
        stage.QuestionOrdinal = user->Field("QUESTION_ORDINAL").AsInt32();
        stage.EditableAnswers = configuration.EditableAnswers;
        const int32_t minutes = configuration.GetTimeLimitMinutes();
        // In days as well: 45 minutes give 0.03125, and -1 stands for no limit.
        stage.TimeLimit = minutes != 0 ? minutes / 1440.0 : -1.0;
        if (!configuration.InstantOverallPercent) {
            stage.PartRight = -1.0f;
        } else {
            // The share is taken of the weight of the whole plan, not of the answered part: 6
            // right out of a total of 24 gives 0.25. A total below 1 gives 0 instead of a division
            // by zero.
            const int64_t total = user->Field("WEIGHT_TOTAL").AsInt64();
            stage.PartRight =
                total < 1 ? 0.0f
                          : static_cast<float>(user->Field("WEIGHT_RIGHT").AsDouble() / total);
        }
        stage.BrowsableQuestions = configuration.ClientBrowsableQuestions;
        auto reply = std::make_unique<TFastMemoryStream>();
        stage.SaveToStream(*reply);
        return reply;
    } catch (const std::exception& e) {
        LogError(std::string("GetStage: ") + e.what());
        throw;
    }
}

// Judges and stores one answer and returns three values in this order: the credit for the
// question, the share of the whole and the time left. The first two are -1 when the profile keeps
// them from the student. All updates run in the request's transaction, so the question's row and
// the student's sums change together or not at all.
std::unique_ptr<TStream> ToxTestProgram::SetAnswer(TInputStream& request)
{
    const int32_t ordinal = request.ReadInteger();
    const std::string answerBag = request.ReadString();
    CheckSessionStatus();
    UpdateLastAccess();
    const TSID sid = CallerSID();
    keptLists_.erase(sid);  // the rows change
    const TDateTime timeLeft = GetTimeLeft(sid);

    auto row = Statement("SELECT ANSWER, SOURCE_INDEX, ALTERANTS FROM NODE_QUESTIONS "
                         "WHERE TASK_ID = :TASK_ID AND SID = :SID AND QUESTION_ORDINAL = :ORDINAL",
                         sid);
    row->Param("ORDINAL").SetInt32(ordinal);
    row->Open();
    if (row->Eof())
        throw CreateBadArgumentException();
    const bool firstAnswer = row->Field("ANSWER").IsNull();
    const std::string storedAnswer = row->Field("ANSWER").AsBlob();
    std::unique_ptr<TQuestion> question =
        RestoreQuestion(row->Field("SOURCE_INDEX").AsInt32(), row->Field("ALTERANTS").AsBlob());
    // All that is needed has been read out by now, and the same row is updated further down.
    row->Close();

    // Only the question's own state class is constructed from the request: any other class
    // named in the bag is refused before an instance of it exists.
    const TMetaClass& stateClass = question->GetStateClass();
    const std::string format = TBagReader::PeekFormatOfString(answerBag);
    // The name comes from the request, so its existence is tested before the class is asked for.
    // The classes are compared by address: a class derived from the expected one is refused too.
    if (!ClassRegistry().ClassExists(format) || &ClassRegistry().QueryClass(format) != &stateClass)
        throw EIncompatibleQuestionState();
    TFastStringStream stream(answerBag);
    std::unique_ptr<TQuestionState> state = TQuestionState::CreateFromStream(
        stream, static_cast<int32_t>(answerBag.size()), stateClass);
    // Written anew from the object instead of stored as it came, so the comparison below and the
    // database both work with the bag as this program writes it.
    const std::string answerText = WriteObjectToString(*state);

    const ToxWorkConfiguration& configuration = profile_->GetConfiguration();
    // Where answers are final, sending the same answer once more still passes, so a client that
    // missed the reply can repeat its request.
    if (!configuration.EditableAnswers && !firstAnswer && storedAnswer != answerText)
        throw Exception(Format("Запрещено изменение ответа на вопрос %d.", ordinal));

    // An answer that cannot be judged is still the student's answer: it is stored as wrong,
    // and the log tells the teacher whose answer to look at.
    float partRight = 0;
    try {
        partRight = question->Evaluate(*state);
    } catch (const std::exception& e) {
        LogError(
            Format("Can't evaluate answer to question %lld-%lld: %s (task %lld, user "
                   "\"%s\", SID %lld, question %d)",
                   static_cast<long long>(question->GetTag()),
                   static_cast<long long>(service_->GetOriginalTestID()), e.what(),
                   static_cast<long long>(TaskID()),
                   ComposeLogonAccountName(session_->GroupName(), session_->UserName()).c_str(),
                   static_cast<long long>(sid), ordinal));
        // An answer of the wrong kind is no answer to this question.
        if (dynamic_cast<const EIncompatibleQuestionState*>(&e))
            throw;
    }
    // The question has not gone through PrepareQuestion here, so this is the real weight even when
    // weights are hidden.
    const int32_t weight = question->GetPoints();

    auto store = Statement("UPDATE NODE_QUESTIONS SET ANSWER = :ANSWER, PART_RIGHT = :PART_RIGHT, "
                           "VERSION = GEN_ID(GEN_VERSION, 1) WHERE TASK_ID = :TASK_ID "
                           "AND SID = :SID AND QUESTION_ORDINAL = :ORDINAL",
                           sid);
    store->Param("ANSWER").SetBlob(answerText);
    store->Param("PART_RIGHT").SetDouble(partRight);
    store->Param("ORDINAL").SetInt32(ordinal);
    store->ExecSQL();

    // Progress counts a question once: the first answer to a question of weight 3 adds 3 and one
    // question, and a later change of that answer adds nothing.
    if (firstAnswer) {
        auto done = Statement("UPDATE NODE_USERS SET WEIGHT_DONE = WEIGHT_DONE + :WEIGHT, "
                              "QUESTIONS_DONE = QUESTIONS_DONE + 1, "
                              "VERSION = GEN_ID(GEN_VERSION, 1) "
                              "WHERE TASK_ID = :TASK_ID AND SID = :SID",
                              sid);
        done->Param("WEIGHT").SetInt32(weight);
        done->ExecSQL();
    }

    // The sum is taken afresh over all rows, after this answer was stored, so a changed answer
    // replaces its old credit instead of adding to it. Weights 2 and 3 with credits 1 and 0.5 give
    // 3.5. Unanswered questions have a NULL PART_RIGHT, which SUM passes over; COALESCE turns the
    // NULL of an empty sum into 0.
    auto totals = Statement(
        "UPDATE NODE_USERS U SET WEIGHT_RIGHT = COALESCE((SELECT SUM(Q.WEIGHT * Q.PART_RIGHT) "
        "FROM NODE_QUESTIONS Q WHERE Q.TASK_ID = U.TASK_ID AND Q.SID = U.SID), 0), "
        "VERSION = GEN_ID(GEN_VERSION, 1) WHERE U.TASK_ID = :TASK_ID AND U.SID = :SID "
        "RETURNING WEIGHT_RIGHT, WEIGHT_TOTAL",
        sid);
    totals->ExecSQL();

    float overall = -1.0f;
    if (configuration.InstantOverallPercent) {
        const int64_t total = totals->Field("WEIGHT_TOTAL").AsInt64();
        OX_ASSERT(total > 0);
        overall = static_cast<float>(totals->Field("WEIGHT_RIGHT").AsDouble() / total);
    }
    auto reply = std::make_unique<TFastMemoryStream>();
    WriteStreamSingle(*reply, configuration.InstantQuestionResults ? partRight : -1.0f);
    WriteStreamSingle(*reply, overall);
    WriteStreamDateTime(*reply, timeLeft);
    return reply;
}

void ToxTestProgram::FinishWork()
{
    // The condition on FINISHED makes a repeated request harmless: it matches no row, and the last
    // access is then left alone. The session's status is not asked, so work whose time has run out
    // can be finished as well.
    auto finish = Statement("UPDATE NODE_USERS SET FINISHED = 'T', "
                            "VERSION = GEN_ID(GEN_VERSION, 1) "
                            "WHERE TASK_ID = :TASK_ID AND SID = :SID AND FINISHED = 'F'",
                            CallerSID());
    if (finish->ExecSQL() > 0)
        UpdateLastAccess();
}

std::unique_ptr<TStream> ToxTestProgram::GetStudentSessionResult()
{
    CheckSessionFinished();
    const TSID sid = CallerSID();
    std::unique_ptr<ToxSessionOutcome> outcome = GetSessionOutcome(sid);
    std::unique_ptr<ToxStudentSessionResult> result =
        ToxStudentSessionResult::Generate(*test_, *profile_, *outcome);
    // The test's name, the student's name and the registration date are filled in only when the
    // policy shows results; otherwise the reply goes out without them.
    if (profile_->GetResultPolicy().ResultsAvailable) {
        result->TestName = service_->GetOriginalTestName();
        auto user = Statement("SELECT LAST_NAME, FIRST_NAME, MIDDLE_NAME, GROUP_NAME, REG_DATE "
                              "FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND SID = :SID",
                              sid);
        user->Open();
        OX_ASSERT(!user->Eof());
        result->LastName = user->Field("LAST_NAME").AsString();
        result->FirstName = user->Field("FIRST_NAME").AsString();
        result->MiddleName = user->Field("MIDDLE_NAME").AsString();
        result->GroupName = user->Field("GROUP_NAME").AsString();
        result->RegDate = user->Field("REG_DATE").AsDateTime();
    }
    auto reply = std::make_unique<TFastMemoryStream>();
    AppendObjectToStream(*result, *reply);
    return reply;
}

// Rebuilds a student's work from the stored rows, one slot per question in the order of the plan.
// Each slot gets the right answer and the empty one from the rebuilt question, and the student's
// own answer if there is one.
std::unique_ptr<ToxSessionOutcome> ToxTestProgram::GetSessionOutcome(TSID sid)
{
    auto outcome = std::make_unique<ToxSessionOutcome>();
    auto query = Statement("SELECT SOURCE_INDEX, ALTERANTS, ANSWER, PART_RIGHT FROM "
                           "NODE_QUESTIONS WHERE TASK_ID = :TASK_ID AND SID = :SID "
                           "ORDER BY QUESTION_ORDINAL",
                           sid);
    for (query->Open(); !query->Eof(); query->Next()) {
        const int32_t sourceIndex = query->Field("SOURCE_INDEX").AsInt32();
        std::unique_ptr<TQuestion> question =
            RestoreQuestion(sourceIndex, query->Field("ALTERANTS").AsBlob());
        auto slot = std::make_unique<ToxSessionSlot>();
        const TDBField& answer = query->Field("ANSWER");
        if (answer.IsNull()) {
            // SetAnswer stores ANSWER and PART_RIGHT in one statement, so the two are NULL
            // together or filled together; this assert and the one below hold the rows to that. A
            // credit of -1 marks an unanswered question.
            OX_ASSERT(query->Field("PART_RIGHT").IsNull());
            slot->PartRight = -1.0f;
        } else {
            const std::string bytes = answer.AsBlob();
            TFastStringStream stream(bytes);
            slot->SetUserAnswer(ReadStored(connection_->DatabaseName(), [&] {
                return TQuestionState::CreateFromStream(stream, static_cast<int32_t>(bytes.size()),
                                                        question->GetStateClass());
            }));
            OX_ASSERT(!query->Field("PART_RIGHT").IsNull());
            slot->PartRight = static_cast<float>(query->Field("PART_RIGHT").AsDouble());
        }
        // The order matters from here on: the weight and the right answer must be taken before
        // PrepareQuestion, which may set the weight to 1 and empties the state. The clone taken
        // after it is the empty answer.
        slot->Weight = question->GetPoints();
        slot->SourceIndex = sourceIndex;
        slot->SetRightAnswer(question->GetState().Clone());
        PrepareQuestion(*question);
        slot->SetEmptyAnswer(question->GetState().Clone());
        outcome->Add(std::move(slot));
    }
    return outcome;
}

// ---- log

void ToxTestProgram::LogMessage(const std::string& text)
{
    // A task may run without a log; its messages are then dropped.
    if (log_)
        log_->AddMessage(logPrefix_ + text);
}

void ToxTestProgram::LogError(const std::string& text)
{
    if (log_)
        log_->AddExceptionMessage(logPrefix_ + text);
}

void ToxTestProgram::LogProfile()
{
    std::vector<std::string> lines;
    // The description is logged line by line, so that each line carries the task's prefix.
    profile_->GetDescription(lines);
    for (const std::string& line : lines)
        LogMessage(line);
}
