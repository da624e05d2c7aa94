#pragma once
// Threads that write the rows of new registrations, each over a connection of its own, so
// that the inserts of a synchronised start (a student's row and one row per question) run
// beside the task's thread rather than on it. A registration is handed over only after the
// request that made it was committed; its reply is put once its rows are committed, so the
// student asks for his questions only when they can be read. What a registration raises
// becomes the error reply of that registration alone. Their transactions wait for another
// that holds a key they insert: after a kill, a key of a registration that never committed can
// still point to a place that a running transaction's row takes now, and the engine refuses a
// transaction that does not wait as if the key were taken.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "server/PlanStock.h"
#include "server/WorkerThreads.h"
#include "tech/core/Streams.h"

class TDBConnection;
class TDBQuery;
struct TDBTransactionOptions;
class THub;

// What a registration writes: the student's row of NODE_USERS and his plan's rows.
struct TRegistration {
    TSID Sid = 0;
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    TSID GroupSID = 0;
    std::string GroupName;
    std::string Ip;
    int32_t Port = 0;
    TDateTime Now = 0;
    std::optional<TDateTime> Deadline;
    TStockedPlan Plan;
    std::string AccountName;  // as the log names him
};

// The statements of a registration, with :TASK_ID and :SID.
extern const char kInsertRespondentSql[];
extern const char kInsertPlanRowSql[];
// Runs the two statements (with :TASK_ID and :SID set) for the registration.
void InsertRegistration(TDBQuery& respondent, TDBQuery& planRow, const TRegistration& registration);

class TRegistrationWriters : private TWorkerThreads {
public:
    using TMakeConnection = std::function<std::unique_ptr<TDBConnection>()>;
    using TLogLine = std::function<void(const std::string& text, bool error)>;

    // Starts the threads, each with the connection makeConnection gives on this thread.
    TRegistrationWriters(THub& hub, int64_t taskID, const TMakeConnection& makeConnection,
                         int threads, TLogLine log);
    // Writes what is still queued, puts its replies and joins the threads.
    ~TRegistrationWriters();
    TRegistrationWriters(const TRegistrationWriters&) = delete;
    TRegistrationWriters& operator=(const TRegistrationWriters&) = delete;

    // Writes the registration on one of the threads, then puts the reply of every connection
    // that waits for it. Safe from any thread.
    void Put(std::vector<int64_t> connections, TRegistration registration);

    enum class TState { Unknown, Writing, Written };
    // Where the registration of sid stands: Unknown when none was put or its write failed.
    TState StateOf(TSID sid);
    // Adds a connection whose reply waits for the registration of sid when it is still being
    // written; else tells how it ended.
    TState Follow(TSID sid, int64_t connectionID);
    // Waits until every registration put so far was written and answered.
    void Drain();

    // The transactions of the writers' connections.
    static TDBTransactionOptions ConnectionOptions();
    static constexpr int kLockTimeoutSeconds = 20;
    static constexpr int kBatchLimit = 256;
    static constexpr char kThreadName[] = "ox-register";

private:
    struct TJob {
        std::vector<int64_t> Connections;
        TRegistration Registration;
        std::string Error;  // empty when written
    };
    // A thread's connection and its statements, prepared on first use.
    struct TWriter {
        std::unique_ptr<TDBConnection> Connection;
        std::unique_ptr<TDBQuery> Respondent;
        std::unique_ptr<TDBQuery> PlanRow;
        std::unique_ptr<TDBQuery> Savepoint;
        std::unique_ptr<TDBQuery> Release;
        std::unique_ptr<TDBQuery> Undo;
    };
    void Work(TWriter& writer);
    // Writes the jobs in one transaction, a savepoint each; sets the Error of those that failed.
    void Write(TWriter& writer, std::vector<std::shared_ptr<TJob>>& jobs);
    void Answer(std::vector<std::shared_ptr<TJob>>& jobs);

    THub& hub_;
    const int64_t taskID_;
    const TLogLine log_;
    std::vector<std::unique_ptr<TWriter>> writers_;
    std::deque<std::shared_ptr<TJob>> queue_;
    std::unordered_map<TSID, std::shared_ptr<TJob>> writing_;  // queued or in a transaction
    std::unordered_set<TSID> written_;
    size_t unanswered_ = 0;  // jobs put and not yet answered
    std::condition_variable drained_;
    std::mutex insertLock_;  // held by the thread inserting
};
