/*
 * Writes registrations to the database in batches on worker threads and answers the connections
 * that wait for them. Put queues a job and lists it by SID; a worker takes a share of the queue,
 * inserts it in one transaction, commits, and only then answers. One lock guards the queue, the
 * SID lists and the count of unanswered jobs, while a second one lets a single thread insert at a
 * time. A SID moves from being written to written, or is forgotten when its write failed, so that
 * it can be put again.
 */
#include "server/RegistrationWriters.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "tech/core/Exceptions.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"

// :IP, :PORT and :NOW each fill two columns, so the registration and last-visit fields start out
// equal. The progress columns start at 0 beside the plan's totals.
const char kInsertRespondentSql[] =
    "INSERT INTO NODE_USERS (TASK_ID, SID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, GROUP_SID, "
    "GROUP_NAME, FINISHED, BANNED, REG_IP, REG_PORT, REG_DATE, LAST_IP, LAST_PORT, "
    "LAST_DATE, DEADLINE, QUESTION_ORDINAL, QUESTIONS_TOTAL, QUESTIONS_DONE, WEIGHT_TOTAL, "
    "WEIGHT_DONE, WEIGHT_RIGHT, VERSION) VALUES (:TASK_ID, :SID, :LAST_NAME, :FIRST_NAME, "
    ":MIDDLE_NAME, :GROUP_SID, :GROUP_NAME, 'F', 'F', :IP, :PORT, :NOW, :IP, :PORT, :NOW, "
    ":DEADLINE, 0, :COUNT, 0, :WEIGHT, 0, 0, GEN_ID(GEN_VERSION, 1))";

// The answer and its mark start as NULL. VERSION draws on the same generator as the student's row,
// so each inserted row gets a number of its own.
const char kInsertPlanRowSql[] =
    "INSERT INTO NODE_QUESTIONS (TASK_ID, SID, QUESTION_ORDINAL, SOURCE_INDEX, TITLE, "
    "WEIGHT, ALTERANTS, ANSWER, PART_RIGHT, VERSION) VALUES (:TASK_ID, :SID, :ORDINAL, "
    ":SOURCE_INDEX, :TITLE, :WEIGHT, :ALTERANTS, NULL, NULL, GEN_ID(GEN_VERSION, 1))";

// Expects TASK_ID and SID to be set already and a transaction to be running. It neither commits
// nor catches: an error halfway leaves the rows inserted so far for the caller to undo.
void InsertRegistration(TDBQuery& respondent, TDBQuery& planRow, const TRegistration& registration)
{
    // The student's row is inserted with the plan's totals rather than updated after the
    // questions: one statement and one record version fewer for every student of a start.
    respondent.Param("LAST_NAME").SetString(registration.LastName);
    respondent.Param("FIRST_NAME").SetString(registration.FirstName);
    respondent.Param("MIDDLE_NAME").SetString(registration.MiddleName);
    respondent.Param("GROUP_SID").SetInt64(registration.GroupSID);
    respondent.Param("GROUP_NAME").SetString(registration.GroupName);
    respondent.Param("IP").SetString(registration.Ip);
    respondent.Param("PORT").SetInt32(registration.Port);
    respondent.Param("NOW").SetDateTime(registration.Now);
    // The queries are reused from one registration to the next and their parameters keep their
    // values, so a missing deadline has to be set to NULL explicitly or the previous student's
    // would be stored. The same holds for ALTERANTS below.
    if (registration.Deadline)
        respondent.Param("DEADLINE").SetDateTime(*registration.Deadline);
    else
        respondent.Param("DEADLINE").SetNull();
    respondent.Param("COUNT").SetInt32(static_cast<int32_t>(registration.Plan.Rows.size()));
    respondent.Param("WEIGHT").SetInt64(registration.Plan.TotalWeight);
    respondent.ExecSQL();
    for (size_t i = 0; i < registration.Plan.Rows.size(); ++i) {
        const TPlanRow& row = registration.Plan.Rows[i];
        // Ordinals count from 0, matching the QUESTION_ORDINAL of 0 in the student's row: a plan
        // of 30 rows stores a total of 30 and ordinals 0 to 29.
        planRow.Param("ORDINAL").SetInt32(static_cast<int32_t>(i));
        planRow.Param("SOURCE_INDEX").SetInt32(row.SourceIndex);
        planRow.Param("TITLE").SetString(row.Title);
        planRow.Param("WEIGHT").SetInt32(row.Weight);
        if (row.Alterants.empty())
            planRow.Param("ALTERANTS").SetNull();
        else
            planRow.Param("ALTERANTS").SetBlob(row.Alterants);
        planRow.ExecSQL();
    }
}

namespace {

// Rethrows the exception being handled to sort it by type, so it may be called only from within a
// catch block; elsewhere the bare throw would end the process.
std::string CurrentErrorText()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

std::unique_ptr<TDBQuery> KeptQuery(TDBConnection& connection, const char* sql)
{
    std::unique_ptr<TDBQuery> query = connection.NewQuery();
    query->SetSQL(sql);
    return query;
}

}  // namespace

// The wait for a key held by another transaction is bounded by the timeout. The constructor does
// not apply these options; the connections have to come from makeConnection with them.
TDBTransactionOptions TRegistrationWriters::ConnectionOptions()
{
    TDBTransactionOptions options;
    options.wait = true;
    options.lockTimeout = kLockTimeoutSeconds;
    return options;
}

TRegistrationWriters::TRegistrationWriters(THub& hub, int64_t taskID,
                                           const TMakeConnection& makeConnection, int threads,
                                           TLogLine log)
    : hub_(hub), taskID_(taskID), log_(std::move(log))
{
    StartWorkers(threads, [&] {
        // Each writer is held by pointer, so the reference its thread keeps stays valid when the
        // vector grows.
        writers_.push_back(std::make_unique<TWriter>());
        TWriter& writer = *writers_.back();
        writer.Connection = makeConnection();
        return [this, &writer] { Work(writer); };
    });
}

TRegistrationWriters::~TRegistrationWriters()
{
    // Workers leave only once the queue is empty, so what was put before is still written and
    // answered here. The statements may be released only after that, as no thread uses them any
    // more.
    StopWorkers();
    // The statements go before their connections.
    for (auto& writer : writers_) {
        writer->Respondent.reset();
        writer->PlanRow.reset();
        writer->Savepoint.reset();
        writer->Release.reset();
        writer->Undo.reset();
    }
}

void TRegistrationWriters::Put(std::vector<int64_t> connections, TRegistration registration)
{
    auto job = std::make_shared<TJob>();
    job->Connections = std::move(connections);
    job->Registration = std::move(registration);
    {
        std::lock_guard guard(mutex_);
        OX_ASSERT(!stopping_);
        // A second job for the same SID would replace the first in the map, and connections
        // following the first could no longer be added to it.
        OX_ASSERT(!writing_.contains(job->Registration.Sid));
        writing_[job->Registration.Sid] = job;
        // A SID written earlier may be put again; it then counts as being written, not as written.
        written_.erase(job->Registration.Sid);
        queue_.push_back(std::move(job));
        ++unanswered_;
    }
    wake_.notify_one();
}

TRegistrationWriters::TState TRegistrationWriters::StateOf(TSID sid)
{
    std::lock_guard guard(mutex_);
    if (writing_.contains(sid))
        return TState::Writing;
    return written_.contains(sid) ? TState::Written : TState::Unknown;
}

TRegistrationWriters::TState TRegistrationWriters::Follow(TSID sid, int64_t connectionID)
{
    std::lock_guard guard(mutex_);
    if (const auto it = writing_.find(sid); it != writing_.end()) {
        // The job is shared with the worker that writes it, which collects the connections under
        // this same lock, so one added during the transaction still gets its reply.
        it->second->Connections.push_back(connectionID);
        return TState::Writing;
    }
    return written_.contains(sid) ? TState::Written : TState::Unknown;
}

void TRegistrationWriters::Drain()
{
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return unanswered_ == 0; });
}

void TRegistrationWriters::Work(TWriter& writer)
{
    pthread_setname_np(pthread_self(), kThreadName);
    for (;;) {
        std::vector<std::shared_ptr<TJob>> jobs;
        bool more = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // stopping, and nothing is left to write
            // The others take what is left: a start's registrations are written side by side.
            const size_t share = std::max<size_t>(1, queue_.size() / writers_.size());
            // With 4 writers, 10 queued jobs give a share of 2, 3 jobs give 0, raised to 1, and
            // 2000 give 500, cut to the batch limit of 256.
            const size_t take = std::min<size_t>({queue_.size(), share, kBatchLimit});
            for (size_t i = 0; i < take; ++i) {
                jobs.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            more = !queue_.empty();
        }
        // Put wakes one thread per job, but a thread may find several jobs queued; passing the
        // wake-up on brings in another for the rest.
        if (more)
            wake_.notify_one();
        Write(writer, jobs);
        Answer(jobs);
    }
}

void TRegistrationWriters::Write(TWriter& writer, std::vector<std::shared_ptr<TJob>>& jobs)
{
    TDBConnection& connection = *writer.Connection;
    try {
        // The engine runs two connections' inserts no faster than one's, and slower for the
        // contention: the threads take turns inserting, and one commits while another inserts.
        std::unique_lock inserting(insertLock_);
        connection.StartTransaction();
        // The statements are made in the writer's first transaction and kept for later ones.
        // TASK_ID is the same for all jobs, so it is set just once.
        if (!writer.Respondent) {
            writer.Respondent = KeptQuery(connection, kInsertRespondentSql);
            writer.PlanRow = KeptQuery(connection, kInsertPlanRowSql);
            writer.Savepoint = KeptQuery(connection, "SAVEPOINT OX_REGISTRATION");
            writer.Release = KeptQuery(connection, "RELEASE SAVEPOINT OX_REGISTRATION ONLY");
            writer.Undo = KeptQuery(connection, "ROLLBACK TO SAVEPOINT OX_REGISTRATION");
            writer.Respondent->Param("TASK_ID").SetInt64(taskID_);
            writer.PlanRow->Param("TASK_ID").SetInt64(taskID_);
        }
        for (const std::shared_ptr<TJob>& job : jobs) {
            // The savepoint confines a failure to its own job: if the fifth question row of one
            // student fails, his earlier rows are undone with it while the rest of the batch
            // stays.
            writer.Savepoint->ExecSQL();
            try {
                writer.Respondent->Param("SID").SetInt64(job->Registration.Sid);
                writer.PlanRow->Param("SID").SetInt64(job->Registration.Sid);
                InsertRegistration(*writer.Respondent, *writer.PlanRow, job->Registration);
                writer.Release->ExecSQL();
            } catch (...) {
                job->Error = CurrentErrorText();
                writer.Undo->ExecSQL();  // when this fails, the whole transaction does
            }
        }
        inserting.unlock();
        connection.Commit();
    } catch (...) {
        // Reached when the start, an undo or the commit fails; leaving the try block has already
        // released the insert lock if it was still held. Nothing of the batch is stored, so jobs
        // without an error of their own get this one.
        const std::string error = CurrentErrorText();
        connection.Rollback();
        for (const std::shared_ptr<TJob>& job : jobs) {
            if (job->Error.empty())
                job->Error = error;
        }
    }
}

void TRegistrationWriters::Answer(std::vector<std::shared_ptr<TJob>>& jobs)
{
    std::vector<std::vector<int64_t>> connections;
    connections.reserve(jobs.size());
    {
        // Under the lock: a connection that follows a job is either answered here or told
        // how the job ended.
        std::lock_guard guard(mutex_);
        for (const std::shared_ptr<TJob>& job : jobs) {
            // A failed job ends up in neither list, so its SID reads as Unknown.
            writing_.erase(job->Registration.Sid);
            if (job->Error.empty())
                written_.insert(job->Registration.Sid);
            connections.push_back(std::move(job->Connections));
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const TJob& job = *jobs[i];
        if (log_) {
            if (job.Error.empty())
                log_("Registered user \"" + job.Registration.AccountName + "\".", false);
            else
                log_("RegisterRespondent: " + job.Error, true);
        }
        // The hub drops the reply of a connection that went away; it never raises here.
        for (int64_t connectionID : connections[i]) {
            hub_.PutResponse(connectionID,
                             job.Error.empty()
                                 ? THub::MakeSuccessfulReply(std::make_unique<TFastMemoryStream>())
                                 : THub::MakeErrorReply(job.Error));
        }
    }
    {
        std::lock_guard guard(mutex_);
        // Counted down only after the replies were put, so Drain waits for them too and not just
        // for the commit.
        unanswered_ -= jobs.size();
    }
    drained_.notify_all();
}
