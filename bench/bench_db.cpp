// Prepared SELECT by primary key on a throw-away database with the embedded engine: 1, 4 and 8
// threads, each with its own connection, transaction and prepared statement, once through our
// database layer and once straight through the client library's interfaces, in the same run.
// Prints lookups per second of both and the ratio ours/raw, best of a few rounds.
// Usage: bench_db [thread counts...]

#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBQuery.h"
#include "tech/db/DBScript.h"
#include "tech/core/ProcessUtils.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <firebird/Interface.h>
#pragma GCC diagnostic pop

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The table holds the IDs 1 to kRows and TKeys draws from the same range, so each lookup must find
// a row.
constexpr int kRows = 10000;
constexpr int kLookups = 20000;  // per thread and measurement
constexpr int kRounds = 6;
constexpr const char* kUser = "OXEL";
// OursThread has the same statement with a named parameter; change both together. RawThread also
// relies on the column order, reading NAME as column 1 and QTY as column 2.
constexpr const char* kSelect = "SELECT ID, NAME, QTY FROM ITEMS WHERE ID = ?";

// Both sides look up the same keys in the same order.
class TKeys {
public:
    // The multiplication spreads the small thread numbers over 32 bits, so that neighbouring
    // threads start far apart. Unsigned overflow simply wraps.
    explicit TKeys(unsigned seed) : state_(seed * 2654435761u + 1) {}
    int64_t Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        // Drops the low eight bits, the least random ones of this generator, and maps the rest to
        // 1..kRows. With seed 1 the first state is 1109331305; shifted it is 4333325, modulo 10000
        // that leaves 3325, and the key is 3326.
        return static_cast<int64_t>(state_ >> 8) % kRows + 1;
    }

private:
    uint32_t state_;
};

// Owns a folder for as long as the object lives. It cannot be copied, because the first copy
// destroyed would delete the folder under the other.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ox-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer with the name it chose, so the pattern must be a
        // writable string and path_ is taken from it afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TTempFolder()
    {
        // With an error code remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What one thread read: the sum of QTY and the bytes of NAME, to compare both sides.
struct TTally {
    int64_t quantities = 0;
    int64_t nameBytes = 0;
    // Lookups that found no row; main treats anything but 0 as a failure.
    int64_t missing = 0;
};

// ---- our layer -------------------------------------------------------------------------

TTally OursThread(const std::string& path, unsigned seed, const std::function<void()>& arrive)
{
    TDBConnection connection(nullptr, {}, {"DBPath=" + path, std::string("DBUserName=") + kUser},
                             false);
    connection.StartTransaction();
    auto query = connection.NewQuery();
    query->SetSQL("SELECT ID, NAME, QTY FROM ITEMS WHERE ID = :ID");
    query->Prepare();
    // Connecting and preparing are done by now; the clock starts once all threads have got here.
    arrive();
    TTally tally;
    TKeys keys(seed);
    for (int i = 0; i < kLookups; ++i) {
        // Finding the parameter and the fields by name happens on each lookup, so it is part of
        // the time measured for our layer.
        query->Param("ID").SetInt64(keys.Next());
        query->Open();
        if (query->Eof()) {
            ++tally.missing;
        } else {
            tally.quantities += query->Field("QTY").AsInt32();
            tally.nameBytes += static_cast<int64_t>(query->Field("NAME").AsString().size());
        }
        query->Close();
    }
    // The query goes before the transaction it ran in is rolled back.
    query.reset();
    connection.Rollback();
    return tally;
}

// ---- the client library alone ----------------------------------------------------------

using Firebird::ThrowStatusWrapper;

// Reads a value from a raw message buffer. Copying the bytes avoids reading through a pointer of
// the wrong type or alignment; T must be trivially copyable.
template <class T>
T Load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One thread's connection, transaction and statement. The pointers start as null so that the
// destructor can clean up after an Open() that threw halfway. status must stay declared before st,
// which wraps it.
struct TRawClient {
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();  // this thread's own
    ThrowStatusWrapper st{status};
    Firebird::IAttachment* attachment = nullptr;
    Firebird::ITransaction* transaction = nullptr;
    Firebird::IStatement* statement = nullptr;
    Firebird::IMessageMetadata* in = nullptr;
    Firebird::IMessageMetadata* out = nullptr;

    // Releases in the reverse order of dependence: metadata, statement, transaction, attachment.
    // The catch keeps exceptions inside the destructor, and status goes last because st uses it in
    // the calls above.
    ~TRawClient()
    {
        try {
            if (in)
                in->release();
            if (out)
                out->release();
            if (statement)
                statement->free(&st);
            if (transaction)
                transaction->rollback(&st);
            if (attachment)
                attachment->detach(&st);
        } catch (const Firebird::FbException&) {}
        status->dispose();
    }

    // The caller disposes of the builder, after the call that reads its buffer.
    Firebird::IXpbBuilder* Builder(unsigned kind)
    {
        return master->getUtilInterface()->getXpbBuilder(&st, kind, nullptr, 0);
    }

    void Open(const std::string& path)
    {
        Firebird::IXpbBuilder* dpb = Builder(Firebird::IXpbBuilder::DPB);
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        dpb->insertString(&st, isc_dpb_user_name, kUser);
        // Limits the attachment to the embedded engine, so the path is opened inside this process
        // and no server is involved.
        dpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
        {
            // Threads attach one at a time under this lock. The block ends right after it, so
            // starting the transaction and preparing are not serialised.
            std::lock_guard<std::mutex> guard(DBConnectLock());
            Firebird::IProvider* provider = master->getDispatcher();
            attachment = provider->attachDatabase(&st, path.c_str(), dpb->getBufferLength(&st),
                                                  dpb->getBuffer(&st));
            provider->release();
        }
        dpb->dispose();
        // The same kind of transaction as our connections start: concurrency, no wait.
        Firebird::IXpbBuilder* tpb = Builder(Firebird::IXpbBuilder::TPB);
        tpb->insertTag(&st, isc_tpb_concurrency);
        tpb->insertTag(&st, isc_tpb_nowait);
        tpb->insertTag(&st, isc_tpb_write);
        transaction =
            attachment->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
        tpb->dispose();
        // Length 0 means the text ends at its null character, and 3 is the SQL dialect, the same
        // as the attachment's. The flag fetches the metadata along with the prepare, ready for the
        // two calls below.
        statement = attachment->prepare(&st, transaction, 0, kSelect, 3,
                                        Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        in = statement->getInputMetadata(&st);
        out = statement->getOutputMetadata(&st);
    }
};

TTally RawThread(const std::string& path, unsigned seed, const std::function<void()>& arrive)
{
    TRawClient c;
    c.Open(path);
    ThrowStatusWrapper& st = c.st;
    // Parameters and rows travel as flat byte messages whose layout the metadata describes. Sizes
    // and offsets are looked up once here, before arrive(), so the loop only copies bytes.
    std::vector<unsigned char> in(c.in->getMessageLength(&st));
    std::vector<unsigned char> out(c.out->getMessageLength(&st));
    const unsigned idOffset = c.in->getOffset(&st, 0);
    const unsigned idNull = c.in->getNullOffset(&st, 0);
    const unsigned nameOffset = c.out->getOffset(&st, 1);
    const unsigned nameNull = c.out->getNullOffset(&st, 1);
    const unsigned qtyOffset = c.out->getOffset(&st, 2);
    const unsigned qtyNull = c.out->getNullOffset(&st, 2);
    arrive();
    TTally tally;
    TKeys keys(seed);
    for (int i = 0; i < kLookups; ++i) {
        const int64_t id = keys.Next();
        // ID is a BIGINT, so the parameter takes exactly these eight bytes.
        std::memcpy(in.data() + idOffset, &id, sizeof id);
        // The null indicator is a 16-bit field of the message; 0 says that a value is present.
        const int16_t notNull = 0;
        std::memcpy(in.data() + idNull, &notNull, sizeof notNull);
        Firebird::IResultSet* rs =
            c.statement->openCursor(&st, c.transaction, c.in, in.data(), c.out, 0);
        // The key is unique, so one fetch is enough. Any result other than a row counts as
        // missing.
        if (rs->fetchNext(&st, out.data()) != Firebird::IStatus::RESULT_OK) {
            ++tally.missing;
        } else {
            if (Load<int16_t>(out.data() + qtyNull) == 0)
                tally.quantities += Load<int32_t>(out.data() + qtyOffset);
            if (Load<int16_t>(out.data() + nameNull) == 0) {
                // A VARCHAR lies in the message as a 16-bit length followed by its bytes, hence
                // the 2. For ID 7 the name is 20 bytes long: 14 for the seven Cyrillic letters, 3
                // for the number sign, 2 spaces and a digit.
                const std::string name(reinterpret_cast<const char*>(out.data() + nameOffset + 2),
                                       Load<uint16_t>(out.data() + nameOffset));
                tally.nameBytes += static_cast<int64_t>(name.size());
            }
        }
        // A statement has one open cursor at a time, so this one must be closed before the next
        // lookup opens another.
        rs->close(&st);
    }
    return tally;
}

// ---- measuring -------------------------------------------------------------------------

// A worker connects and prepares, calls arrive() (which returns when every thread is ready),
// then does its lookups.
using TWorker = std::function<TTally(const std::string&, unsigned, const std::function<void()>&)>;

// Lookups per second of all threads together, timed from the moment every thread is ready.
double Measure(const TWorker& worker, const std::string& path, int threads, TTally& total)
{
    // ready counts the threads that have finished connecting or failed; go holds the prepared ones
    // until the clock has started.
    std::latch ready(threads), go(1);
    // Each thread writes only to its own element and the vectors never grow while threads run, so
    // no lock is needed; the joins make the results visible here.
    std::vector<TTally> tallies(static_cast<size_t>(threads));
    std::vector<std::string> errors(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        // i is captured by value because the loop changes it. The rest is captured by reference
        // and outlives the threads, which are joined below.
        pool.emplace_back([&, i] {
            // Tells whether this thread has already counted itself in ready. It must do so exactly
            // once: too few would leave ready.wait() hanging, too many would take the latch below
            // zero.
            bool arrived = false;
            auto arrive = [&] {
                arrived = true;
                ready.count_down();
                go.wait();
            };
            // An exception leaving a thread function would end the process, so its text is kept
            // and thrown again after the joins.
            try {
                tallies[static_cast<size_t>(i)] =
                    worker(path, static_cast<unsigned>(i + 1), arrive);
            } catch (const Firebird::FbException& e) {
                char text[1024];
                Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(
                    text, sizeof text, e.getStatus());
                errors[static_cast<size_t>(i)] = text;
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = e.what();
            }
            if (!arrived)
                ready.count_down();  // failed while connecting: don't hold the others
        });
    }
    ready.wait();
    // Taken before the threads are let go, so no lookup escapes the timing. The end is the last
    // join, which means the slowest thread decides and each worker's own cleanup is included.
    const auto start = std::chrono::steady_clock::now();
    go.count_down();
    for (auto& t : pool)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Starts from zero on each call, so the totals describe this round alone.
    total = {};
    for (size_t i = 0; i < tallies.size(); ++i) {
        if (!errors[i].empty())
            throw std::runtime_error("thread failed: " + errors[i]);
        total.quantities += tallies[i].quantities;
        total.nameBytes += tallies[i].nameBytes;
        total.missing += tallies[i].missing;
    }
    // For example, 8 threads do 160000 lookups; in 0.5 s that makes 320000 per second.
    return static_cast<double>(kLookups) * threads / seconds;
}

// Fills the table with one prepared insert in a single transaction. Both the IDs without gaps and
// the varying values matter to the check in main.
void CreateItems(TDBDatabase& db)
{
    ExecuteSqlScript(db, "CREATE TABLE ITEMS (ID BIGINT NOT NULL PRIMARY KEY, "
                         "NAME VARCHAR(60) NOT NULL, QTY INTEGER NOT NULL);");
    TDBTransaction tr(db);
    tr.Start();
    TDBQuery ins(db, tr);
    ins.SetSQL("INSERT INTO ITEMS (ID, NAME, QTY) VALUES (:ID, :NAME, :QTY)");
    for (int id = 1; id <= kRows; ++id) {
        ins.Param("ID").SetInt64(id);
        ins.Param("NAME").SetString("Изделие № " + std::to_string(id));
        // 37 and 1000 share no factor, so any 1000 IDs in a row get different quantities and
        // reading a wrong row shows up in the sum. ID 100 gets 3700 % 1000 = 700.
        ins.Param("QTY").SetInt32(id * 37 % 1000);
        ins.ExecSQL();
    }
    tr.Commit();
}

}  // namespace

// Arguments: the thread counts to measure (1, 4 and 8 when none are given).
int main(int argc, char** argv)
{
    InitLinkedModules();
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, which the range check then rejects before
        // any database is created.
        const int n = std::atoi(argv[i]);
        if (n < 1 || n > 64) {
            std::fprintf(stderr, "bench_db: bad thread count \"%s\"\n", argv[i]);
            return 2;
        }
        counts.push_back(n);
    }
    if (counts.empty())
        counts = {1, 4, 8};
    try {
        // Declared before keeper and therefore destroyed after it: the database is closed before
        // its folder is deleted.
        TTempFolder folder;
        const std::string path = folder.File("bench.fdb");
        // This connection stays open throughout, so the engine keeps the database and its
        // page cache between measurements.
        TDBDatabase keeper;
        keeper.SetDatabaseName(path);
        keeper.SetUserName(kUser);
        TDBCreateOptions options;
        // The engine need not push each write through to the disk; the file is deleted at the end
        // anyway.
        options.forcedWrites = false;
        keeper.CreateDatabase(options);
        CreateItems(keeper);

        std::printf("Prepared SELECT by primary key, %d rows, %d lookups per thread, best of %d\n",
                    kRows, kLookups, kRounds);
        std::printf("  threads      ours/s       raw/s   ours/raw\n");
        for (int threads : counts) {
            double ours = 0, raw = 0;
            // An even number of rounds gives both sides the first turn equally often, three times
            // each with six rounds.
            for (int round = 0; round < kRounds; ++round) {
                // Taking turns at going first, so neither side always meets a warmer engine.
                TTally a, b;
                if (round % 2 == 0) {
                    ours = std::max(ours, Measure(OursThread, path, threads, a));
                    raw = std::max(raw, Measure(RawThread, path, threads, b));
                } else {
                    raw = std::max(raw, Measure(RawThread, path, threads, b));
                    ours = std::max(ours, Measure(OursThread, path, threads, a));
                }
                // Thread i gets the same seed on both sides and so looks up the same keys, which
                // makes the sums equal whatever order the threads run in. A difference means one
                // side read something else, and its speed would say nothing.
                if (a.missing != 0 || b.missing != 0 || a.quantities != b.quantities ||
                    a.nameBytes != b.nameBytes) {
                    std::printf("  results differ between our layer and the raw client\n");
                    return 1;
                }
            }
            // These are rates, so a ratio below 1 means our layer is the slower one.
            std::printf("  %7d  %10.0f  %10.0f   %8.3f\n", threads, ours, raw, ours / raw);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db: %s\n", e.what());
        return 1;
    }
}
