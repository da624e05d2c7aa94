// The program's start on a fresh data folder, five times each way: with windows (offscreen)
// until its logon dialog is up, and as the server alone until it says "Сервер работает" (the
// anchor). The logon dialog is up once the program answers a hand-over: the dialog's own
// event loop is the first the program runs. Target: the windows add under 0.5 s.
//
// Then the server on a database grown past a gigabyte (-grow=MB, 1024 by default), from its
// launch until a student's first logon over TCP is answered: after a clean stop and after a
// SIGKILL, against the file's whole sequential read past the system's cache (as dd with direct
// reads) in the same run. -site= says what the file grows by: blobs of a mebibyte by default,
// each on pages of its own; "rows", rows of 4,000 bytes; "blobs", answers' blobs of 300 to 600
// bytes; the last two on data pages, as a site's database is. The kill comes while students
// answer on a task, at a moment the program was stopped at with rows of a transaction still
// running on the disk (bench/BenchCutOff.h), so that the next start has a killed engine's record
// versions to take out; what it said of the database follows the figures. -other=PROGRAM
// alternates each launch with another build of the program (an earlier one) on the same file;
// -big runs only this part. Beside it, alternated, both starts on a smaller database grown the
// same way (-anchor=MB, 100 by default). Last, a kill whose rows the next start takes out, its
// sweep awaited, then nights: the engine's tool backs the file up (gbak -b) with the program
// stopped, and the program starts. Targets: after a clean stop within 1.2 times the earlier
// build and 1.5 times the smaller database; after a kill, the start less the smaller database's
// within 1.25 times the whole read; after a night's backup within 1.5 times the start after a
// clean stop, reading nothing for the kill.
//
// First of all on the big database, never swept: a class served beside the first sweep after a
// kill (the start that takes the kill's rows out sweeps beside the server). kClass students log
// on, register and answer, each on a connection of its own, an answer every kAnswerPauseMs and a
// new logon every kAnswersPerLogon answers; their replies while the sweep runs against the same
// while after it (the anchor). With -other=PROGRAM the other build's sweep as well, on the same
// file; -sweep runs only this part.

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchCutOff.h"
#include "bench/BenchTiming.h"
#include "kernel/Datastore.h"
#include "mod/oxelSystem/Transmitter.h"
#include "server/NetKeySetup.h"
#include "server/SeedContent.h"
#include "server/tests/StudentTask.h"
#include "server/tests/ServerProcess.h"
#include "serverUi/InstanceChannel.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/ProcessUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "testing/TempDir.h"

namespace {

constexpr int kRuns = 5;
constexpr int64_t kLimitMs = 120000;
// Students who answer while the program is killed (see TWriters), on a task of kTaskQuestions.
constexpr int kWriters = 4;
constexpr int kTaskQuestions = 50;
// How long the kill waits for a moment that leaves record versions of a running transaction.
constexpr int64_t kCutOffLimitMs = 60000;
// The class beside the sweep (see TClass), its students numbered after the writers'.
constexpr int kClass = 30;
constexpr int kAnswerPauseMs = 250;
constexpr int kAnswersPerLogon = 20;
// How long the class goes on after the sweep at most: as long as it ran beside it, up to this.
constexpr int64_t kAfterSweepMs = 60000;

std::string ReadIfThere(const std::string& file)
{
    return std::filesystem::exists(file) ? ReadTextFile(file) : std::string();
}

// What the big database grows by.
enum class TSite {
    Megabytes,  // blobs of a mebibyte, each on pages of its own
    Rows,       // rows of 4,000 bytes, two or more to a data page
    Blobs,      // blobs of an answer's size, on the data pages of their table
};

// Grows the local database file to bytes at least by rows or small blobs, many to a transaction.
// Their bytes are cut from a string of random UUIDs that each transaction makes anew: the engine
// compresses runs of a byte, which would leave the rows a fraction of their size.
void GrowDatabaseBy(TSite site, const std::string& database, uint64_t bytes)
{
    if (site == TSite::Megabytes) {
        GrowDatabase(database, bytes);
        return;
    }
    const bool rows = site == TSite::Rows;
    TDBDatabase db;
    db.SetDatabaseName(database);
    db.SetUserName("OXEL");
    db.Connect();
    TDBTransaction t(db);
    t.Start();
    t.ExecuteImmediate(
        rows ? "CREATE TABLE GROWTH_ROWS (ID INTEGER, DATA VARCHAR(4000) CHARACTER SET OCTETS)"
             : "CREATE TABLE GROWTH_BLOBS (ID INTEGER NOT NULL PRIMARY KEY, DATA BLOB SUB_TYPE 0)");
    t.Commit();
    // About 8 MB a transaction either way.
    const int perTransaction = rows ? 2000 : 18000;
    const std::string insert =
        rows ? "INSERT INTO GROWTH_ROWS (ID, DATA) VALUES (:B + :I, "
               "SUBSTRING(:S FROM 1 + MOD(:I * 4099, 28000) FOR 4000))"
             : "INSERT INTO GROWTH_BLOBS (ID, DATA) VALUES (:B + :I, "
               "SUBSTRING(:S FROM 1 + MOD(:I * 4099, 31000) FOR 300 + MOD(:I * 7919, 301)))";
    for (int64_t first = 0; std::filesystem::file_size(database) < bytes; first += perTransaction) {
        t.Start();
        t.ExecuteImmediate(
            Format("EXECUTE BLOCK AS DECLARE S VARCHAR(32000) CHARACTER SET OCTETS = ''; "
                   "DECLARE B INTEGER = %lld; DECLARE I INTEGER = 0; BEGIN "
                   "WHILE (I < 2000) DO BEGIN S = S || GEN_UUID(); I = I + 1; END I = 0; "
                   "WHILE (I < %d) DO BEGIN %s; I = I + 1; END END",
                   static_cast<long long>(first), perTransaction, insert.c_str()));
        t.Commit();
    }
}

// A student of the big data folder logged on over TCP (a connection made and the logon).
std::unique_ptr<TTransmitter> StudentLogon(uint16_t port, const std::vector<std::string>& key,
                                           int student, int timeoutMs)
{
    auto t =
        TTransmitter::CreateMatching(Format("127.0.0.1:%u", unsigned{port}), key,
                                     StudentLogonName(student), StudentPassword(student), true);
    t->SetTimeout(timeoutMs);
    return t;
}

// One answer of a student to a question of the task, both drawn by random.
void SendAnswer(TTransmitter& t, TID task, std::mt19937& random)
{
    TTestQuestionState state;
    state.AddAnswer(static_cast<int32_t>(random() % kChoiceOptions));
    TFastMemoryStream request;
    WriteStreamInteger(request, static_cast<int32_t>(random() % kTaskQuestions));
    WriteStreamSizedString(request, WriteObjectToString(state));
    t.Send(task, "SETANSWER", &request, "");
}

// The students after the one whose logon is timed, each on a connection and a thread of its
// own: they register on the task and answer its questions one after the other until this ends,
// so that the program has writing transactions running whenever it is stopped or killed
// meanwhile.
class TWriters {
public:
    TWriters(uint16_t port, std::vector<std::string> key, TID task)
        : port_(port), key_(std::move(key)), task_(task)
    {
        for (int k = 0; k < kWriters; ++k)
            threads_.emplace_back([this, k] { Write(1 + k); });
    }
    TWriters(const TWriters&) = delete;
    TWriters& operator=(const TWriters&) = delete;
    // Once the program is gone, each request on the way fails and its thread ends.
    ~TWriters()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

    // Whether they answered a few questions each within limit.
    bool Await(std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (answered_ >= 5 * kWriters)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string LastError() const
    {
        std::lock_guard guard(mutex_);
        return error_;
    }

private:
    void Write(int student)
    {
        std::mt19937 random(static_cast<unsigned>(student));
        std::unique_ptr<TTransmitter> t;
        while (!stop_ && !t) {
            try {
                t = StudentLogon(port_, key_, student, 10000);
                t->Send(task_, "REGISTERRESPONDENT", nullptr, "");
            } catch (const std::exception& e) {
                t.reset();
                Note(e.what());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!t)
            return;
        try {
            t->Send(task_, "GETQUESTIONS", nullptr, "");
            while (!stop_) {
                SendAnswer(*t, task_, random);
                ++answered_;
            }
        } catch (const std::exception& e) {
            Note(e.what());  // the kill ends every connection
        }
    }
    void Note(const std::string& what)
    {
        std::lock_guard guard(mutex_);
        error_ = what;
    }

    const uint16_t port_;
    const std::vector<std::string> key_;
    const TID task_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> answered_{0};
    mutable std::mutex mutex_;
    std::string error_;
};

// Replies to a class in milliseconds: its answers' and its logons'.
struct TReplies {
    std::vector<double> Answers, Logons;
};

// A class at work: each student on a connection and a thread of its own logs on (a connection
// made and the logon's reply), registers on the task and answers its questions one after another
// with a pause between, and logs on again every so many answers. Each reply's time counts to the
// sweep's time until Split, to the time after it from then on.
class TClass {
public:
    TClass(uint16_t port, std::vector<std::string> key, TID task)
        : port_(port), key_(std::move(key)), task_(task)
    {
        for (int k = 0; k < kClass; ++k)
            threads_.emplace_back([this, k] { Work(1 + kWriters + k); });
    }
    TClass(const TClass&) = delete;
    TClass& operator=(const TClass&) = delete;
    ~TClass() { Stop(); }

    void Split() { after_ = true; }
    void Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    TReplies During() const
    {
        std::lock_guard guard(mutex_);
        return replies_[0];
    }
    TReplies After() const
    {
        std::lock_guard guard(mutex_);
        return replies_[1];
    }
    std::string LastError() const
    {
        std::lock_guard guard(mutex_);
        return error_;
    }

private:
    void Work(int student)
    {
        std::mt19937 random(static_cast<unsigned>(student));
        // Students do not all come at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % kAnswerPauseMs));
        while (!stop_) {
            try {
                std::unique_ptr<TTransmitter> t;
                Keep(&TReplies::Logons, [&] {
                    t = StudentLogon(port_, key_, student, 30000);
                    t->Send(-10, "GETLOGONINFO", nullptr, "");
                });
                t->Send(task_, "REGISTERRESPONDENT", nullptr, "");
                t->Send(task_, "GETQUESTIONS", nullptr, "");
                for (int answer = 0; answer < kAnswersPerLogon && !stop_; ++answer) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerPauseMs));
                    Keep(&TReplies::Answers, [&] { SendAnswer(*t, task_, random); });
                }
            } catch (const std::exception& e) {
                std::lock_guard guard(mutex_);
                error_ = e.what();
            }
        }
    }
    void Keep(std::vector<double> TReplies::*which, const std::function<void()>& call)
    {
        const bool after = after_;
        const double ms = Ms(call);
        std::lock_guard guard(mutex_);
        // A reply that began before the split and ended after it counts to neither.
        if (after == after_)
            (replies_[after ? 1 : 0].*which).push_back(ms);
    }

    const uint16_t port_;
    const std::vector<std::string> key_;
    const TID task_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false}, after_{false};
    mutable std::mutex mutex_;
    TReplies replies_[2];
    std::string error_;
};

// The lines of output that begin "Database \"": what a start found in the file and did to it.
std::vector<std::string> DatabaseLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Database \"", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Whether a start took a killed engine's record versions out (it says so once it has).
bool TookVersionsOut(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("record versions") != std::string::npos;
    });
}

// What a kill met: the moments the program was stopped at until the file held rows of a
// running transaction, and what it held then (none when the limit came first).
struct TKillMoment {
    int Tries = 0;
    std::optional<TCutOff> CutOff;
};

class TBench {
public:
    TBench()
    {
        for (const char* folder : {"home", "data", "config", "cache", "run"}) {
            std::filesystem::create_directory(root_.File(folder));
            std::filesystem::permissions(root_.File(folder), std::filesystem::perms::owner_all);
        }
        ::setenv("XDG_RUNTIME_DIR", root_.File("run").c_str(), 1);
        environment_ = {{"HOME", root_.File("home")},
                        {"XDG_DATA_HOME", root_.File("data")},
                        {"XDG_CONFIG_HOME", root_.File("config")},
                        {"XDG_CACHE_HOME", root_.File("cache")},
                        {"XDG_RUNTIME_DIR", root_.File("run")},
                        {"QT_QPA_PLATFORM", "offscreen"}};
        // The configuration with a key made once by the setup step, so that no run makes one.
        std::string text = DefaultConfiguration();
        const std::string node =
            TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
                .ReadString("Seed", "NodePassword", "");
        text.replace(text.find("\nPassword=\n"), 11, "\nPassword=" + node + "\n");
        std::filesystem::create_directories(root_.File("data/oxel"));
        WriteConfig(text);
        TServerProcess setup(
            TProcessStart{OX_MASTER_PROGRAM, {"-setup"}, environment_, root_.File("setup.txt")});
        setup.Wait(std::chrono::milliseconds(kLimitMs));
        config_ = ReadTextFile(Config());
    }

    // Milliseconds from the launch until it is ready; the program is stopped after. A port that
    // another program took between its pick and the program's bind is picked again, on a
    // fresh data folder, and that launch is not timed.
    double Launch(bool windows, int run)
    {
        int attempt = 0;
        std::string store;
        std::chrono::steady_clock::time_point begin;
        std::unique_ptr<TServerProcess> program;
        try {
            program = OnFreePort([&](uint16_t port) {
                store = root_.File(Format("store-%s-%d-%d", windows ? "w" : "s", run, ++attempt));
                sent_ = false;
                std::string text = config_;
                text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + store + "\n");
                const size_t at = text.find("\nPort=");
                text.replace(at, text.find('\n', at + 1) - at, Format("\nPort=%u", unsigned{port}));
                WriteConfig(text);
                const std::string output = store + ".txt";
                const TProgramSays says({output, store + "/oxelMaster.log"});
                begin = std::chrono::steady_clock::now();
                auto launched = std::make_unique<TServerProcess>(
                    TProcessStart{OX_MASTER_PROGRAM,
                                  windows ? std::vector<std::string>{"-log"}
                                          : std::vector<std::string>{"-log", "-server"},
                                  environment_, output});
                // With windows: once its event loop has taken a hand-over.
                AwaitStart(*launched, port, says,
                           windows ? std::function<bool()>([&] { return Answered(store); })
                                   : std::function<bool()>([&] {
                                         return ReadIfThere(output).find("Сервер работает") !=
                                                std::string::npos;
                                     }),
                           std::chrono::milliseconds(kLimitMs), std::chrono::milliseconds(1));
                return launched;
            });
        } catch (const std::exception& e) {
            Fail(store, e.what());
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        if (attempt > 1)
            std::printf("(the port was taken %d times: the launch was made again)\n", attempt - 1);
        program->Signal(SIGTERM);
        program->Wait(std::chrono::milliseconds(kLimitMs));
        sent_ = false;
        return ms;
    }

    // The big data folder: the program makes its database from the template at a first
    // start, students and a task for them are added, then the file grows by what site says to
    // megabytes (written without synchronous writes, which are switched on again after).
    void PrepareBig(const std::string& program, int64_t megabytes, TSite site, bool anchor = false)
    {
        Start(program, BigStore(anchor), {}, SIGTERM);
        const std::string database = BigDatabase(anchor);
        SeedStudents({"DBPath=" + database, "DBUserName=OXEL"}, 1 + kWriters + kClass, true);
        task_[anchor] = PlaceTask();
        SetDatabaseForcedWrites(database, "OXEL", false);
        GrowDatabaseBy(site, database, uint64_t(megabytes) << 20);
        SetDatabaseForcedWrites(database, "OXEL", true);
    }

    // Seconds the whole file takes to read past the system's cache, a mebibyte at a time.
    static double RawRead(const std::string& file)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0)
            throw Exception("Can't open " + file);
        void* buffer = nullptr;
        if (::posix_memalign(&buffer, 4096, 1 << 20) != 0)
            throw std::bad_alloc();
        const double ms = Ms([&] {
            while (::read(fd, buffer, 1 << 20) > 0) {}
        });
        std::free(buffer);
        ::close(fd);
        return ms / 1000;
    }

    // Milliseconds from the launch of program on the big data folder until a logon over TCP is
    // answered; then it is stopped by signal (SIGTERM: a clean stop), with students writing
    // meanwhile when writing. The lines it said of the database go to databaseLines.
    // sweep: the stop waits until the program says its sweep after a removal ended.
    double FirstLogon(const std::string& program, int signal,
                      std::vector<std::string>& databaseLines, bool anchor = false,
                      bool writing = false, bool sweep = false)
    {
        const auto begin = std::chrono::steady_clock::now();
        double ms = 0;
        // The log goes on from the runs before: only this run's lines count.
        const size_t logged = ReadIfThere(BigStore(anchor) + "/oxelMaster.log").size();
        Start(
            program, BigStore(anchor),
            [&](uint16_t port) {
                try {
                    StudentLogon(port, NetReceiverPublicKeyLines(Config()), 0, 10000)
                        ->Send(-10, "GETLOGONINFO", nullptr, "");
                } catch (const std::exception& e) {
                    lastError_ = e.what();
                    return false;
                }
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               begin)
                         .count();
                return true;
            },
            signal, writing ? task_[anchor] : 0,
            [&] {
                if (!sweep)
                    return;
                const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(30);
                for (;;) {
                    const std::string log = ReadIfThere(BigStore(anchor) + "/oxelMaster.log");
                    const size_t at = log.find("the engine's sweep is", logged);
                    if (at != std::string::npos) {
                        const size_t from = log.rfind("Database \"", at);
                        sweepLine_ = log.substr(from, log.find('\n', at) - from);
                        break;
                    }
                    if (std::chrono::steady_clock::now() > end) {
                        sweepLine_ = "the sweep's end not logged within 30 minutes";
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        databaseLines = DatabaseLines(ReadIfThere(BigStore(anchor) + ".txt"));
        return ms;
    }

    // The class beside the sweep of the start after a kill of program on the big database:
    // what its students' replies took while the sweep ran and after it, and how long it ran.
    struct TSweepBeside {
        TReplies During, After;
        double SweepMs = 0;
        std::string Said;  // what the program logged of the sweep
    };
    TSweepBeside ClassBesideSweep(const std::string& program)
    {
        std::vector<std::string> said;
        FirstLogon(program, SIGKILL, said, false, true);
        TSweepBeside beside;
        const size_t logged = ReadIfThere(BigStore(false) + "/oxelMaster.log").size();
        std::unique_ptr<TClass> students;
        uint16_t served = 0;
        Start(
            program, BigStore(false),
            [&](uint16_t port) {
                served = port;
                return ReadIfThere(BigStore(false) + ".txt").find("Сервер работает") !=
                       std::string::npos;
            },
            SIGTERM, 0,
            [&] {
                students =
                    std::make_unique<TClass>(served, NetReceiverPublicKeyLines(Config()), task_[0]);
                const auto began = std::chrono::steady_clock::now();
                const auto end = began + std::chrono::minutes(30);
                while (beside.Said.empty()) {
                    const std::string log = ReadIfThere(BigStore(false) + "/oxelMaster.log");
                    const size_t at = log.find("the engine's sweep is", logged);
                    if (at != std::string::npos) {
                        const size_t from = log.rfind("Database \"", at);
                        beside.Said = log.substr(from, log.find('\n', at) - from);
                    } else if (std::chrono::steady_clock::now() > end) {
                        beside.Said = "the sweep's end not logged within 30 minutes";
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
                students->Split();
                beside.SweepMs = std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - began)
                                     .count();
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    std::min<int64_t>(kAfterSweepMs, static_cast<int64_t>(beside.SweepMs))));
                students->Stop();
            });
        beside.During = students->During();
        beside.After = students->After();
        if (beside.After.Answers.empty())
            Fail(BigStore(false), "The class got no answer: " + students->LastError());
        return beside;
    }

    // The engine's tool backs the big database up, as a site's night does.
    void NightsBackup() const
    {
        const std::string backup = root_.File("night.fbk");
        TFastMemoryStream input, output;
        if (ExecuteWithPipes("/usr/bin/gbak", {"-b", "-user", "OXEL", BigDatabase(), backup}, input,
                             output, 3600000) != 0)
            Fail(BigStore(false), "gbak -b: " + output.ToString());
        std::filesystem::remove(backup);
    }

    // What each kill while students wrote met, in order.
    const std::vector<TKillMoment>& KillMoments() const { return kills_; }
    // What the program said of the sweep a FirstLogon waited for.
    const std::string& SweepLine() const { return sweepLine_; }

    // anchor: the smaller database the clean start is measured on beside the big one.
    std::string BigDatabase(bool anchor = false) const
    {
        return BigStore(anchor) + "/master.oxeldb";
    }

private:
    std::string BigStore(bool anchor) const
    {
        return root_.File(anchor ? "anchor-store" : "big-store");
    }

    // Launches program as the server alone on store until ready(port) (none: until it says
    // "Сервер работает"), then stops it by signal and waits for its end; with a writeTask, the
    // signal comes while students answer on it.
    void Start(const std::string& program, const std::string& store,
               const std::function<bool(uint16_t)>& ready, int signal, TID writeTask = 0,
               const std::function<void()>& beforeStop = {})
    {
        std::unique_ptr<TServerProcess> launched;
        uint16_t served = 0;
        const std::string output = store + ".txt";
        std::filesystem::remove(output);
        try {
            launched = OnFreePort([&](uint16_t port) {
                std::string text = config_;
                text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + store + "\n");
                const size_t at = text.find("\nPort=");
                text.replace(at, text.find('\n', at + 1) - at, Format("\nPort=%u", unsigned{port}));
                WriteConfig(text);
                const TProgramSays says({output, store + "/oxelMaster.log"});
                auto p = std::make_unique<TServerProcess>(
                    TProcessStart{program, {"-log", "-server"}, environment_, output});
                AwaitStart(
                    *p, port, says,
                    [&] {
                        return ready ? ready(port)
                                     : ReadIfThere(output).find("Сервер работает") !=
                                           std::string::npos;
                    },
                    std::chrono::milliseconds(5 * kLimitMs), std::chrono::milliseconds(2));
                served = port;
                return p;
            });
        } catch (const std::exception& e) {
            Fail(store, e.what() + ("\nThe last logon: " + lastError_));
        }
        std::unique_ptr<TWriters> writers;
        if (writeTask != 0) {
            writers =
                std::make_unique<TWriters>(served, NetReceiverPublicKeyLines(Config()), writeTask);
            if (!writers->Await(std::chrono::milliseconds(kLimitMs))) {
                launched->Signal(SIGKILL);
                launched->Wait(std::chrono::milliseconds(kLimitMs));
                const std::string last = writers->LastError();
                writers.reset();
                Fail(store, "The students did not answer on the task: " + last);
            }
            // Stopped at moments a while apart until the file holds rows of a transaction
            // still running, which the kill then leaves; at the limit it comes all the same.
            const pid_t pid = ChildNamed(std::filesystem::path(program).filename());
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kCutOffLimitMs);
            std::mt19937 random(static_cast<unsigned>(kills_.size()));
            TKillMoment moment;
            while (pid > 0 && std::chrono::steady_clock::now() < end) {
                ++moment.Tries;
                if (StopWhole(pid, std::chrono::milliseconds(kLimitMs))) {
                    const std::optional<TCutOff> cutOff = ReadCutOff(store + "/master.oxeldb");
                    if (cutOff && cutOff->Versions > 0) {
                        moment.CutOff = *cutOff;
                        break;
                    }
                }
                ::kill(pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 50));
            }
            kills_.push_back(moment);
        }
        if (beforeStop)
            beforeStop();
        launched->Signal(signal);
        launched->Wait(std::chrono::milliseconds(kLimitMs));
        writers.reset();
    }

    // A kernel of this process places a task for the students while no program runs on the
    // folder the configuration names.
    TID PlaceTask() const
    {
        SetDatastore(std::make_unique<TDatastore>(Config()));
        TID id = 0;
        {
            THub hub(nullptr, {});
            hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
            ToxKernel kernel(Config(), nullptr, hub, TaskPlacerProcessors(),
                             root_.File("resources"));
            kernel.WaitForInitialization();
            id = PlaceTestTask(*MakeChoiceTest(kTaskQuestions));
        }
        SetDatastore(nullptr);
        return id;
    }

    [[noreturn]] static void Fail(const std::string& store, const std::string& what)
    {
        std::fprintf(stderr, "%s:\n%s\n%s\n", what.c_str(), ReadIfThere(store + ".txt").c_str(),
                     ReadIfThere(store + "/oxelMaster.log").c_str());
        std::exit(1);
    }

    std::string Config() const { return root_.File("data/oxel/oxelMaster.ini"); }
    void WriteConfig(const std::string& text) const { WriteServerConfiguration(Config(), text); }
    // The hand-over is sent once the socket listens; the program writes its line when its
    // event loop takes it.
    bool Answered(const std::string& store)
    {
        if (!sent_) {
            if (!std::filesystem::exists(InstanceSocketName(store)))
                return false;
            sent_ = HandOverToFirstInstance(store, 1000);
            return false;
        }
        if (ReadIfThere(store + "/oxelMaster.log")
                .find("Another start on this data folder brought the window forward.") ==
            std::string::npos)
            return false;
        sent_ = false;
        return true;
    }

    TTempDir root_;
    TID task_[2] = {0, 0};  // the students' task in the big data folder and in the anchor's
    std::vector<TKillMoment> kills_;
    std::string lastError_;  // of the last logon tried, told when the start fails
    std::string sweepLine_;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    std::string config_;
    bool sent_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // figures with "." whatever the locale
    InitLinkedModules();
    (void)TNetTransmitter::StaticClass();  // the TCP transmitter's library registers it
    int64_t megabytes = 1024;
    int64_t anchorMegabytes = 100;
    std::string other;
    bool bigOnly = false;
    bool sweepOnly = false;
    TSite site = TSite::Megabytes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-grow=", 0) == 0)
            megabytes = std::stoll(arg.substr(6));
        else if (arg.rfind("-anchor=", 0) == 0)
            anchorMegabytes = std::stoll(arg.substr(8));
        else if (arg.rfind("-other=", 0) == 0)
            other = arg.substr(7);
        else if (arg == "-big")
            bigOnly = true;
        else if (arg == "-sweep")
            sweepOnly = true;
        else if (arg == "-site=rows")
            site = TSite::Rows;
        else if (arg == "-site=blobs")
            site = TSite::Blobs;
        else if (arg.rfind("-site=", 0) == 0) {
            std::fprintf(stderr, "-site= takes rows or blobs (none: blobs of a mebibyte)\n");
            return 2;
        }
    }
    TBench bench;
    const auto print = [](const std::string& what, const std::vector<double>& v) {
        std::printf("%-52s", what.c_str());
        for (double ms : v)
            std::printf(" %7.0f", ms);
        std::printf("   median %7.0f ms\n", Median(v));
    };
    if (!bigOnly && !sweepOnly) {
        std::vector<double> windows, server;
        for (int run = 0; run < kRuns; ++run) {
            windows.push_back(bench.Launch(true, run));
            server.push_back(bench.Launch(false, run));
        }
        print("launch to the logon dialog (offscreen):", windows);
        print("launch to \"server running\" (server only):", server);
        std::printf("the windows add %.0f ms (median against median; target under 500 ms)\n",
                    Median(windows) - Median(server));
    }

    const auto grown = Ms([&] { bench.PrepareBig(OX_MASTER_PROGRAM, megabytes, site); });
    std::printf("grown by %s in %.0f s\n",
                site == TSite::Rows    ? "rows of 4,000 bytes"
                : site == TSite::Blobs ? "blobs of 300 to 600 bytes"
                                       : "blobs of a mebibyte",
                grown / 1000);
    const std::string database = bench.BigDatabase();
    const double bytes = static_cast<double>(std::filesystem::file_size(database));
    std::vector<std::string> programs{OX_MASTER_PROGRAM};
    if (!other.empty())
        programs.push_back(other);
    // Each build's first sweep on the file as it was grown, never swept.
    {
        const std::string unswept = database + ".unswept";
        std::filesystem::copy_file(database, unswept);
        std::printf("database of %.0f MB, the class beside the first sweep after a kill: %d "
                    "students, an answer each %d ms, a new logon each %d answers\n",
                    bytes / 1048576, kClass, kAnswerPauseMs, kAnswersPerLogon);
        for (size_t p = 0; p < programs.size(); ++p) {
            if (p > 0)
                std::filesystem::copy_file(unswept, database,
                                           std::filesystem::copy_options::overwrite_existing);
            const TBench::TSweepBeside beside = bench.ClassBesideSweep(programs[p]);
            std::printf("  %s: the sweep took %.1f s (%s)\n",
                        p == 0 ? "this build" : "the other build", beside.SweepMs / 1000,
                        beside.Said.c_str());
            const auto line = [&](const char* what, const std::vector<double>& during,
                                  const std::vector<double>& after) {
                std::printf(
                    "    %-9s median %6.1f ms, 95th percentile %7.1f ms while it ran (%zu); "
                    "%6.1f and %7.1f ms after it (%zu); ratios %.2f and %.2f\n",
                    what, Median(during.empty() ? std::vector<double>{0} : during),
                    Percentile(during, 95), during.size(), Median(after), Percentile(after, 95),
                    after.size(), during.empty() ? 0.0 : Median(during) / Median(after),
                    Percentile(during, 95) / Percentile(after, 95));
            };
            line("answers:", beside.During.Answers, beside.After.Answers);
            if (!beside.After.Logons.empty())
                line("logons:", beside.During.Logons, beside.After.Logons);
            std::fflush(stdout);
        }
        std::filesystem::remove(unswept);
    }
    if (sweepOnly)
        return 0;
    bench.PrepareBig(OX_MASTER_PROGRAM, anchorMegabytes, site, true);
    std::vector<double> reads, anchorClean, anchorKilled;
    std::vector<std::vector<double>> clean(programs.size()), killed(programs.size());
    // What the kills met and what the starts after them said: the anchor's, then each program's.
    struct TKills {
        std::vector<TKillMoment> Moments;
        int Taken = 0;                  // starts that took a killed engine's record versions out
        std::vector<std::string> Said;  // the last start's lines on the database
    };
    std::vector<TKills> kills(1 + programs.size());
    // A kill while students write; the next launch starts after an unclean end.
    const auto kill = [&](const std::string& program, TKills& to, bool anchor) {
        std::vector<std::string> said;
        bench.FirstLogon(program, SIGKILL, said, anchor, true);
        to.Moments.push_back(bench.KillMoments().back());
        const double ms = bench.FirstLogon(program, SIGTERM, to.Said, anchor);
        to.Taken += TookVersionsOut(to.Said);
        return ms;
    };
    for (int run = 0; run < kRuns; ++run) {
        reads.push_back(TBench::RawRead(database) * 1000);
        std::vector<std::string> said;
        anchorClean.push_back(bench.FirstLogon(OX_MASTER_PROGRAM, SIGTERM, said, true));
        anchorKilled.push_back(kill(OX_MASTER_PROGRAM, kills[0], true));
        for (size_t p = 0; p < programs.size(); ++p) {
            clean[p].push_back(bench.FirstLogon(programs[p], SIGTERM, said));
            killed[p].push_back(kill(programs[p], kills[1 + p], false));
        }
    }
    const auto tell = [](const TKills& k) {
        int met = 0;
        std::string versions, tries;
        for (const TKillMoment& m : k.Moments) {
            met += m.CutOff.has_value();
            versions += m.CutOff ? Format(" %zu/%zu", m.CutOff->Versions, m.CutOff->Transactions)
                                 : std::string(" -");
            tries += Format(" %d", m.Tries);
        }
        std::printf(
            "  kills that left rows of a running transaction on the disk: %d of %zu (record "
            "versions/transactions they left:%s; moments stopped at:%s)\n",
            met, k.Moments.size(), versions.c_str(), tries.c_str());
        std::printf("  starts after a kill that took a killed engine's record versions out: %d "
                    "of %zu\n",
                    k.Taken, k.Moments.size());
        for (size_t i = 0; i < k.Said.size(); ++i)
            std::printf("  %s %s\n", i == 0 ? "after the kill it said:" : "                   and:",
                        k.Said[i].c_str());
    };
    std::printf("database of %.0f MB\n", bytes / 1048576);
    print("its whole read past the cache (the anchor):", reads);
    std::printf("  %.0f MB/s\n", bytes / 1048576 / (Median(reads) / 1000));
    std::printf("database of %.0f MB (the clean start's anchor)\n",
                static_cast<double>(std::filesystem::file_size(bench.BigDatabase(true))) / 1048576);
    print("first logon answered after a clean stop, this build:", anchorClean);
    print("first logon answered after a SIGKILL, this build:", anchorKilled);
    tell(kills[0]);
    for (size_t p = 0; p < programs.size(); ++p) {
        const std::string name = p == 0 ? "this build" : "the other build";
        print("first logon answered after a clean stop, " + name + ":", clean[p]);
        print("first logon answered after a SIGKILL, " + name + ":", killed[p]);
        std::printf("  clean: %.2f of the whole read, %.2f of the anchor's clean start; killed: "
                    "%.2f of the whole read\n",
                    Median(clean[p]) / Median(reads), Median(clean[p]) / Median(anchorClean),
                    Median(killed[p]) / Median(reads));
        std::printf("  after a SIGKILL, (killed - the anchor's killed) / the whole read: %.2f "
                    "(target at most 1.25); after a clean stop, clean / the anchor's clean: %.2f "
                    "(target at most 1.5)\n",
                    (Median(killed[p]) - Median(anchorKilled)) / Median(reads),
                    Median(clean[p]) / Median(anchorClean));
        tell(kills[1 + p]);
    }
    // A kill, the start that takes its rows out with the sweep after it done, then nights: the
    // engine's tool backs the file up with the program stopped, and the start after it reads
    // nothing for the kill's rows.
    {
        std::vector<std::string> said;
        bench.FirstLogon(OX_MASTER_PROGRAM, SIGKILL, said, false, true);
        bench.FirstLogon(OX_MASTER_PROGRAM, SIGTERM, said, false, false, true);
        std::printf("after a kill the start took its rows out, and its log said: %s\n",
                    bench.SweepLine().c_str());
        std::vector<double> nights;
        int read = 0;
        for (int run = 0; run < kRuns; ++run) {
            bench.NightsBackup();
            nights.push_back(bench.FirstLogon(OX_MASTER_PROGRAM, SIGTERM, said));
            read += std::any_of(said.begin(), said.end(), [](const std::string& line) {
                return line.find("were taken out before serving") != std::string::npos;
            });
        }
        print("first logon answered after a night's backup:", nights);
        std::printf("  against after a clean stop: %.2f (target at most 1.5); starts that read "
                    "the whole file: %d of %d\n",
                    Median(nights) / Median(clean[0]), read, kRuns);
        for (size_t i = 0; i < said.size(); ++i)
            std::printf("  %s %s\n",
                        i == 0 ? "after the last night it said:" : "                         and:",
                        said[i].c_str());
    }
    if (programs.size() > 1)
        std::printf("this build against the other, after a clean stop: %.2f; after a SIGKILL: "
                    "%.2f (target within 1.2 after a clean stop)\n",
                    Median(clean[0]) / Median(clean[1]), Median(killed[0]) / Median(killed[1]));
    return 0;
}
