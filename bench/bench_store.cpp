// The object store through "*": RETRIEVE of a 4 KB object (the caller's version current, and
// stale so the bag travels) and STORE with its commit, with 1 and 8 client threads, each on
// its own connection; operations per second and the 95th percentile of the latency. Next to
// them, measured in the same run on the same database file, the rate of the plainest commit
// there is (one row inserted, one commit), which bounds every command that writes.
//
// Usage: bench_store [database template] (default: the schema database of the build).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/BenchDatastore.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "kernel/Managers.h"
#include "kernel/Processor.h"
#include "kernel/Session.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/core/ProcessUtils.h"

// Measures the server from within one process. main seeds the database over a plain connection,
// starts a kernel on a hub with a local receiver, and gives eight transmitters a token and an
// object each. Run then calls the retrieve and store closures from several threads, and Summarise
// turns the collected latencies into a result. The threads share the client and object lists
// without locks, because thread t uses only slot t. Each round reads before it stores, since the
// reads rely on version 1, and direct SQL restores that state afterwards.
class TBenchDoc : public TStoredObject {
    OX_CLASS(TBenchDoc, TStoredObject);
};
OX_REGISTER_CLASS(TBenchDoc);

namespace {

using TClock = std::chrono::steady_clock;

constexpr int64_t kBenchLogonChannel = -901;
constexpr int64_t kStoreChannel = -11;
constexpr TID kFolder = 10;
// These numbers must match the SUBJECTS rows written by Seed; the access rights hang on 400 alone.
constexpr char kToken[] = "200,300,400";  // a user, his group and a role that may change
constexpr auto kRun = std::chrono::milliseconds(2000);
// A nominal size: Bag writes 4096 - 64 = 4032 characters of text, and size checks use the length
// of the finished bag instead.
constexpr size_t kBagSize = 4096;

// Bench-only: gives the connection the token sent, as the logon will.
class TBenchLogon : public ToxProcessor {
public:
    explicit TBenchLogon(TSubserver& subserver)
        : ToxProcessor(subserver, kBenchLogonChannel, true, false)
    {}

protected:
    // Ignores the command name, so whatever is sent on this channel sets the session's token. The
    // null result means there is no reply stream to read.
    std::unique_ptr<TStream> PerformInternal(const std::string&, TInputStream& request) override
    {
        TAccessToken token;
        token.AssignSIDs(TextToSIDArray(request.ReadString(), ','));
        Subserver().Session().SetAccessToken(token);
        return nullptr;
    }
};

std::string Bag(char fill)
{
    TFastMemoryStream stream;
    {
        // The inner block ends the writer's life before the stream is read into a string.
        TBagWriter writer(stream, "BenchDoc");
        writer.WriteFormat(2);
        writer.WriteFormat(1);
        writer.WriteString(std::string(kBagSize - 64, fill), "Text");
        writer.Commit();
    }
    return stream.ToString();
}

// Binding runs after SetSQL and before ExecSQL, because parameters belong to the statement text.
// Nothing is committed here; the caller starts and commits the transaction.
void Exec(TDBConnection& c, const std::string& sql, const std::function<void(TDBQuery&)>& bind = {})
{
    auto q = c.NewQuery();
    q->SetSQL(sql);
    if (bind)
        bind(*q);
    q->ExecSQL();
}

// A top folder the role may read and change, and a folder below it.
void Seed(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    c.StartTransaction();
    Exec(c, "INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (300, 1, 'G', 'G')");
    Exec(c, "INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (400, 0, 'R', 'R')");
    Exec(c, "INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
            "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID) "
            "VALUES (200, 2, 'U', '', '', 'U', '', '', 300)");
    const std::string bag = Bag('f');
    // Cell 1000 is shared by both folders below, and the reset between rounds in main points the
    // documents at it too.
    Exec(c, "INSERT INTO CELLS VALUES (1000, :S, :B, NULL)", [&](TDBQuery& q) {
        q.Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        q.Param("B").SetBlob(bag);
    });
    struct TFolder {
        int id, container;
        const char* secured;
    };
    // Folder 1 goes in first because folder 10, the kFolder that takes the documents, names it as
    // container. Only folder 1 gets ACL rows; folder 10 is marked 'F' and has none of its own.
    for (const TFolder& f : {TFolder{1, 0, "T"}, TFolder{10, 1, "F"}})
        Exec(c,
             "INSERT INTO OBJECTS VALUES (:ID, :C, 'BenchDoc', :N, :N, 1, 'NOW', 'NOW', 1000, "
             ":S, 'F')",
             [&](TDBQuery& q) {
                 q.Param("ID").SetInt64(f.id);
                 q.Param("C").SetInt64(f.container);
                 // Bound once for both uses of :N; "F1" and "F10" read the same in upper case.
                 q.Param("N").SetString("F" + std::to_string(f.id));
                 q.Param("S").SetString(f.secured);
             });
    Exec(c, "INSERT INTO OBJECT_ACL VALUES (1, 400, 'R', 'T')");
    Exec(c, "INSERT INTO OBJECT_ACL VALUES (1, 400, 'C', 'T')");
    // Moves generated numbers to 2000, clear of cell 1000 inserted by hand above.
    Exec(c, "ALTER SEQUENCE GEN_CELL RESTART WITH 2000");
    c.Commit();
}

struct TResult {
    double PerSecond = 0;
    double P95Ms = 0;
    int Failed = 0;
};

// Sorts the caller's vector in place. Failed operations count in neither the rate nor the
// percentile, and with no samples both stay 0 while the failure count is kept. For 200 samples the
// index is 200 * 95 / 100 = 190, the 191st smallest; latencies arrive in seconds and leave in
// milliseconds.
TResult Summarise(std::vector<double>& latencies, double seconds, int failed)
{
    TResult r;
    r.Failed = failed;
    if (latencies.empty())
        return r;
    std::sort(latencies.begin(), latencies.end());
    r.PerSecond = static_cast<double>(latencies.size()) / seconds;
    r.P95Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)] * 1000;
    return r;
}

// Runs op on `threads` threads until the time is up; op(thread index, iteration) throws on
// failure.
TResult Run(int threads, const std::function<void(int, int)>& op)
{
    // Sized up front, so each thread appends to its own inner vector without a lock and the outer
    // one never moves.
    std::vector<std::vector<double>> perThread(static_cast<size_t>(threads));
    std::atomic<int> failed{0};
    const auto start = TClock::now();
    const auto end = start + kRun;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // The deadline is checked only between operations, so one already under way runs past
            // it.
            for (int i = 0; TClock::now() < end; ++i) {
                const auto begin = TClock::now();
                try {
                    op(t, i);
                } catch (const std::exception& e) {
                    // The post-increment returns the old count, so exactly one thread sees 0 and
                    // prints; later failures are only counted. The continue skips the latency but
                    // still advances i.
                    if (failed++ == 0)
                        std::printf("  failure: %s\n", e.what());
                    continue;
                }
                perThread[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double>(TClock::now() - begin).count());
            }
        });
    for (auto& th : pool)
        th.join();
    // Taken after the joins, so the rate is divided by the time really spent, overrun included,
    // and not by kRun.
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    std::vector<double> all;
    for (auto& v : perThread)
        all.insert(all.end(), v.begin(), v.end());
    return Summarise(all, seconds, failed);
}

// One row inserted and committed per operation, on a connection of its own.
TResult RawCommits(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    // Keeps its value between calls, so the second measurement goes on where the first stopped
    // instead of repeating keys. The plain increment needs Run to have a single thread here.
    static int64_t id = 1000000;  // both measurements insert rows of their own
    return Run(1, [&](int, int) {
        c.StartTransaction();
        Exec(c, "INSERT INTO NODE_SERVICES (ID) VALUES (:ID)",
             [&](TDBQuery& q) { q.Param("ID").SetInt64(++id); });
        c.Commit();
    });
}

// The ratio sets the rate against raw commits: 500 ops/s beside 1000 raw gives 0.50. A raw rate of
// zero prints 0.00 instead of dividing by it.
void Print(const char* what, int threads, const TResult& r, double raw)
{
    std::printf("  %-26s %d thread%s: %8.0f ops/s  p95 %7.2f ms  (%.2f x raw commits)%s\n", what,
                threads, threads == 1 ? " " : "s", r.PerSecond, r.P95Ms,
                raw > 0 ? r.PerSecond / raw : 0.0, r.Failed ? "  FAILURES" : "");
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    const std::string source = argc > 1 ? argv[1] : OX_DB_TEMPLATE_FILE;
    const TBenchDatastore datastore("bench_store", source);
    const std::vector<std::string> params = datastore.Params();
    // Seed's connection is closed on return, before the datastore is opened and the kernel starts.
    Seed(params);
    const std::string& ini = datastore.ini;
    datastore.Open();
    int rc = 0;
    {
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        // Registers the logon processor on the storage manager's subserver; without it the LOGON
        // requests below would have no bench handler.
        ToxKernel kernel(ini, nullptr, hub, [](ToxKernel& k, TCommandDispatcher& d) {
            d.AddProcessor(std::make_unique<TBenchLogon>(k.StorageManager()));
        });
        kernel.WaitForInitialization();

        // One connection and one 4 KB object per client thread.
        std::vector<std::unique_ptr<TTransmitter>> clients;
        std::vector<TID> objects;
        const std::string bag = Bag('a');
        // Eight matches the largest thread count in the measuring loop; a higher count there needs
        // as many clients here, or the threads would index past the end.
        for (int i = 0; i < 8; ++i) {
            clients.push_back(TTransmitter::CreateMatching("*", {}, "", "", true));
            TFastMemoryStream logon;
            WriteStreamSizedString(logon, kToken);
            // Must precede CREATE on the same connection, as the token is kept in the session.
            clients.back()->Send(kBenchLogonChannel, "LOGON", &logon, "");
            TFastMemoryStream create;
            WriteStreamInt64(create, kFolder);
            WriteStreamSizedString(create, "Doc " + std::to_string(i));
            WriteStreamRawString(create, bag);
            ToxHeader header;
            header.LoadData(*clients.back()->Send(kStoreChannel, "CREATE", &create, ""));
            objects.push_back(header.ID);
        }
        // Passing 1 as the known version expects 0 bytes after the header; passing 0 expects the
        // whole bag.
        auto retrieve = [&](int t, TVersion known, size_t expectBytes) {
            TFastMemoryStream r;
            WriteStreamInt64(r, objects[static_cast<size_t>(t)]);
            WriteStreamInt64(r, known);
            auto reply = clients[static_cast<size_t>(t)]->Send(kStoreChannel, "RETRIEVE", &r, "");
            if (!reply->ReadBoolean())
                throw Exception("not readable");
            // The value is not needed, but must be read to reach the header behind it.
            reply->ReadInt64();
            ToxHeader h;
            h.LoadData(*reply);
            // Tells the two cases apart: a reply with the bag when none was due, or the reverse,
            // counts as a failure instead of a misleading time.
            if (static_cast<size_t>(reply->Remaining()) != expectBytes)
                throw Exception("unexpected reply size");
        };
        // Built beforehand to keep their cost out of the timing. Even iterations send 'x' and odd
        // ones 'y', so a thread's consecutive iterations carry different bytes.
        const std::string bags[2] = {Bag('x'), Bag('y')};
        auto store = [&](int t, int i) {
            TFastMemoryStream r;
            WriteStreamInt64(r, objects[static_cast<size_t>(t)]);
            WriteStreamInt64(r, 0);
            WriteStreamRawString(r, bags[i % 2]);
            if (clients[static_cast<size_t>(t)]
                    ->Send(kStoreChannel, "STORE", &r, "")
                    ->ReadInt64() == 0)
                throw Exception("not stored");
        };

        std::printf("Object store over \"*\", 4 KB bags, %lld ms per measurement\n",
                    static_cast<long long>(kRun.count()));
        const TResult raw = RawCommits(params);
        std::printf("  %-26s 1 thread : %8.0f ops/s  p95 %7.2f ms\n", "raw single-row commit",
                    raw.PerSecond, raw.P95Ms);
        for (int threads : {1, 8}) {
            // Has to come before the stores of the same round, while the objects still hold
            // version 1.
            const TResult current = Run(threads, [&](int t, int) { retrieve(t, 1, 0); });
            Print("RETRIEVE, version current", threads, current, raw.PerSecond);
            const TResult stale = Run(threads, [&](int t, int) { retrieve(t, 0, bag.size()); });
            Print("RETRIEVE, version stale", threads, stale, raw.PerSecond);
            const TResult stored = Run(threads, store);
            Print("STORE + commit", threads, stored, raw.PerSecond);
            // Becomes 1 once any of the three runs had a failure and stays so, which makes it the
            // exit code.
            rc |= current.Failed || stale.Failed || stored.Failed;
            // The next round's RETRIEVEs hold version 1 again.
            TDBConnection c(nullptr, "", params, false);
            c.StartTransaction();
            // The ID limit leaves folders 1 and 10 alone.
            Exec(c, "UPDATE OBJECTS SET VERSION = 1, CELL_ID = 1000 WHERE ID >= 100");
            // The shared cell still holds the folder bag from Seed in the first round; it gets the
            // bag whose size the stale RETRIEVE checks.
            Exec(c, "UPDATE CELLS SET BAG = :B, BAG_SIZE = :S WHERE CELL_ID = 1000",
                 [&](TDBQuery& q) {
                     q.Param("B").SetBlob(bag);
                     q.Param("S").SetInt32(static_cast<int32_t>(bag.size()));
                 });
            c.Commit();
        }
        // Shows whether the baseline drifted during the runs; the printed ratios all use the first
        // measurement.
        const TResult rawAfter = RawCommits(params);
        std::printf("  %-26s 1 thread : %8.0f ops/s  p95 %7.2f ms (again, after the runs)\n",
                    "raw single-row commit", rawAfter.PerSecond, rawAfter.P95Ms);
        // Drops the connections while the kernel and hub still exist; the end of the block then
        // destroys the kernel before the hub.
        clients.clear();
    }
    return rc;
}
