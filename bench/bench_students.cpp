// Students on one task of a node in this process, with the kernel beside it.
// (a) The exam start: every student logs on, registers and gets his questions, all queued at
//     once; p50/p95/p99 per student from his first request to his questions. Its anchor, run
//     just before on connections of their own: every student only logs on (over "*" the logon
//     alone, on a thread the logon and the kernel's plainest command), which is what the
//     kernel's logon pool alone allows; the start's p95 over the anchor's. The process's
//     resident memory once every student is in (the clients' share is small over "*" with
//     one driver; a thread each over TCP adds the threads and their channels). The CPU time
//     the task's thread spent meanwhile (registrations, question lists, the teacher's polls),
//     per student.
// (b) Answering: every student answers as fast as he can, one answer at a time; answers per
//     second, the round trip, and the server's time per answer (the gap between two replies
//     of the task while its queue never runs empty; the task commits the requests it finds
//     waiting together, so the replies of one batch leave at once and the gap is then the
//     batch's time; the mean is the run's time over its answers).
// Next to them, in the same run and on the same database, the rate of the plainest write
// there is: one row updated and committed per transaction, on a connection of its own.
// Over "*" the students are connections of one driver thread on the hub; over TCP on
// 127.0.0.1 (and, beside it, over "*" the same way) each student is a thread with a
// transmitter of his own. The TCP students run in a second run of this program (real students
// sit on machines of their own): the RSS and the CPU time printed for the server are the
// server's process alone, the CPU time also by kind of thread (unnamed ones under the
// program's name), and the clients' figures stand beside them. Over TCP every count runs first
// alone, with the receiver as shipped (every student comes from 127.0.0.1 here, as a room
// behind one router); then in pairs while another address floods the receiver with hellos until
// every student has his questions (as in bench_storm; the flood's clients run in the server's
// process, whose CPU and memory figures then count them): with the receiver as shipped (its
// handshake workers shared between source addresses while busy) and unpaced
// (HandshakesPerAddress=0: in the order they come), which differ only when an address other
// than the students' wants handshakes, and the more the more the flood outnumbers the class
// (in the order they come a class as large as the flood gets about half the workers too). Each
// pair runs the two the other way round from the pair before, so the order favours neither. The
// medians of the starts and logons alone (the cache's runs on the shipped receiver below count
// too), shipped and unpaced are printed side by side at the end, with the shipped/unpaced ratio
// of each pair. Then the engine's page cache: every answer's pages are written past the
// system's cache, so each miss of the engine's own cache is a disk read. Over TCP, pairs of runs
// on the shipped receiver alternate the cache sized for the database with the engine's default
// (the shipped run alone above is the first sized one); the end prints each run's answers per
// second, the engine's page reads and the server's peak RSS (from the server's start to its end,
// the students' process apart), the ratio of the medians and the memory goal of 150 MiB with
// 3,000 students.
//
// Meanwhile a teacher polls the task's progress once a second, sending the newest version he
// has seen: each poll's time and the bytes it returns (only rows changed since).
//
// Usage: bench_students [-n 100,1000,3000] [-tcp 1000,3000] [-threads 100] [-answers 5]
//                       [-questions 20] [-floodpairs 2] [-cachepairs 1]
// -n: over "*" with one driver; -tcp: over TCP, a thread each; -threads: over "*", a thread
// each (defaults: 100 of each, 5 answers each, 20 questions; 0 leaves a kind out).
// -floodpairs: the pairs of flooded TCP runs, shipped and unpaced, for each count of -tcp;
// -cachepairs: the pairs of TCP runs with the sized cache and the engine's default for each
// count of -tcp (0 leaves either out).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "server/ServerParts.h"
#include "server/TestProgram.h"
#include "server/tests/StudentTask.h"
#include "bench/BenchChildProcess.h"
#include "bench/BenchFlood.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/Streams.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/transport/Receiver.h"
#include "tech/core/ProcessUtils.h"
#include "tech/db/DBDatabase.h"
#include "mod/oxelClients/ClientChannels.h"

namespace {

using TSteady = std::chrono::steady_clock;

int gQuestions = 20;
int gAnswers = 5;

double Ms(TSteady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, int p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

std::string Percentiles(const std::vector<double>& v)
{
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.2f ms, p95 %.2f ms, p99 %.2f ms", Percentile(v, 50),
                  Percentile(v, 95), Percentile(v, 99));
    return text;
}

// Gaps between consecutive completions: the task's time per request while it was never idle.
std::vector<double> Gaps(std::vector<TSteady::time_point> done)
{
    std::sort(done.begin(), done.end());
    std::vector<double> gaps;
    for (size_t i = 1; i < done.size(); ++i)
        gaps.push_back(Ms(done[i] - done[i - 1]));
    return gaps;
}

std::string AnswerRequestBody(int ordinal, int choice)
{
    TTestQuestionState state;
    state.AddAnswer(choice % kChoiceOptions);
    TFastMemoryStream s;
    WriteStreamInteger(s, ordinal);
    WriteStreamSizedString(s, WriteObjectToString(state));
    return s.ToString();
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"); 0 when unknown.
double StatusMiB(const char* key)
{
    std::ifstream f("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(f, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size()) / 1024.0;  // kB
    return 0;
}

// The CPU time the threads of this process have run so far, in ms, summed by thread name.
std::map<std::string, double> ThreadCpuByName()
{
    std::map<std::string, double> ms;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream schedstat(entry.path() / "schedstat");
        double run = 0;
        schedstat >> run;
        ms[name] += run / 1e6;
    }
    return ms;
}

// The threads named name, in ms.
double ThreadCpuMs(const std::string& name)
{
    const std::map<std::string, double> ms = ThreadCpuByName();
    const auto it = ms.find(name);
    return it == ms.end() ? 0 : it->second;
}

// The CPU seconds each kind of thread ran between two snapshots, the largest first (threads
// that ended meanwhile are missing).
std::string CpuBetween(const std::map<std::string, double>& before,
                       const std::map<std::string, double>& after)
{
    std::vector<std::pair<double, std::string>> spent;
    for (const auto& [name, ms] : after) {
        const auto it = before.find(name);
        const double s = (ms - (it == before.end() ? 0 : it->second)) / 1000;
        if (s >= 0.005)
            spent.emplace_back(s, name);
    }
    std::sort(spent.rbegin(), spent.rend());
    std::string text;
    for (const auto& [s, name] : spent)
        text += Format("%s%s %.2f s", text.empty() ? "" : ", ", name.c_str(), s);
    return text;
}

// The task's threads, named as the test program names its thread.
double TaskThreadCpuMs()
{
    return ThreadCpuMs(ToxTestProgram::kThreadName);
}

struct TFigures {
    std::vector<double> logon;  // the anchor: per student, ms
    double logonSeconds = 0;
    double rssStarted = 0;       // MiB, once every student had his questions
    double taskCpuMs = 0;        // the task's thread during the start
    std::vector<double> start;   // per student, ms
    std::vector<double> answer;  // round trip per answer, ms
    std::vector<double> server;  // gaps, ms
    double answersPerSecond = 0;
    double startSeconds = 0;
    double stepSeconds[3] = {};  // when the last logon, registration, questions came
    // Over TCP the clients run in a child process: its memory and the CPU time of each
    // process during the anchor and the start, in seconds.
    bool split = false;
    double rssBefore = 0;  // MiB, the server's process with every student's thread ready
    double clientRss = 0;
    double serverCpu[2] = {};
    std::string threadCpu[2];  // the server's threads by name
    double clientCpu[2] = {};
    std::string flood;  // what the flood did, when there was one
    int failures = 0;
    std::string firstFailure;
    void Fail(const std::string& text)
    {
        if (failures++ == 0)
            firstFailure = text;
    }
};

// The bench thread makes this receiver's hub calls.
class TBenchReceiver : public TReceiver {
protected:
    void Run(const std::vector<std::string>& /*params*/) override
    {
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }
};

// Every student a connection of one hub receiver driven by this thread.
class THubDriver {
public:
    THubDriver(THub& hub, TID task, int students) : hub_(hub), task_(task), n_(students)
    {
        receiver_ = hub.AttachReceiver(std::make_unique<TBenchReceiver>(), {});
        for (int i = 0; i < n_; ++i) {
            const int64_t c = hub.OpenConnection(receiver_, "*");
            index_[c] = i;
            connections_.push_back(c);
        }
    }
    ~THubDriver()
    {
        for (int64_t c : connections_)
            hub_.CloseConnection(c);
    }

    // The anchor: every student logs on, nothing more.
    void RunLogons(TFigures& f)
    {
        std::vector<TSteady::time_point> sent(static_cast<size_t>(n_));
        const auto start = TSteady::now();
        for (int i = 0; i < n_; ++i) {
            sent[static_cast<size_t>(i)] = TSteady::now();
            PutLogon(i, f);
        }
        for (int done = 0; done < n_; ++done) {
            auto [i, ok, text] = Next();
            if (!ok)
                f.Fail("logon: " + text);
            else
                f.logon.push_back(Ms(TSteady::now() - sent[static_cast<size_t>(i)]));
        }
        f.logonSeconds = std::chrono::duration<double>(TSteady::now() - start).count();
    }

    void Run(TFigures& f)
    {
        std::vector<int> step(static_cast<size_t>(n_), 0);
        std::vector<TSteady::time_point> sent(static_cast<size_t>(n_));
        const double cpuBefore = TaskThreadCpuMs();
        const auto start = TSteady::now();
        for (int i = 0; i < n_; ++i) {
            sent[static_cast<size_t>(i)] = TSteady::now();
            PutLogon(i, f);
        }
        // Logon, registration, questions: each reply sends the student's next step.
        int started = 0, lost = 0;
        while (started + lost < n_) {
            auto [i, ok, text] = Next();
            if (!ok) {
                f.Fail(text);
                ++lost;
                continue;
            }
            int& s = step[static_cast<size_t>(i)];
            f.stepSeconds[s] = std::chrono::duration<double>(TSteady::now() - start).count();
            if (++s == 1) {
                Put(i, task_, "REGISTERRESPONDENT", {}, f);
            } else if (s == 2) {
                Put(i, task_, "GETQUESTIONS", {}, f);
            } else {
                f.start.push_back(Ms(TSteady::now() - sent[static_cast<size_t>(i)]));
                ++started;
            }
        }
        f.startSeconds = std::chrono::duration<double>(TSteady::now() - start).count();
        f.taskCpuMs = TaskThreadCpuMs() - cpuBefore;
        f.rssStarted = StatusMiB("VmRSS");

        // Answering: each student keeps one answer in flight.
        std::vector<int> answered(static_cast<size_t>(n_), 0);
        std::vector<TSteady::time_point> done;
        const auto begin = TSteady::now();
        for (int i = 0; i < n_; ++i) {
            sent[static_cast<size_t>(i)] = TSteady::now();
            Put(i, task_, "SETANSWER", AnswerRequestBody(0, i), f);
        }
        int open = n_;
        while (open > 0) {
            auto [i, ok, text] = Next();
            const auto now = TSteady::now();
            if (!ok)
                f.Fail(text);
            f.answer.push_back(Ms(now - sent[static_cast<size_t>(i)]));
            done.push_back(now);
            int& a = answered[static_cast<size_t>(i)];
            if (++a >= gAnswers) {
                --open;
                continue;
            }
            sent[static_cast<size_t>(i)] = now;
            Put(i, task_, "SETANSWER", AnswerRequestBody(a % gQuestions, i + a), f);
        }
        f.answersPerSecond = static_cast<double>(done.size()) /
                             std::chrono::duration<double>(done.back() - begin).count();
        f.server = Gaps(std::move(done));
    }

private:
    void PutLogon(int i, TFigures& f)
    {
        TFastMemoryStream body;
        WriteStreamSizedString(body, StudentLogonName(i));
        WriteStreamSizedString(body, StudentPassword(i));
        Put(i, -1, "LOGON", body.ToString(), f);
    }

    void Put(int i, int64_t channel, const std::string& command, const std::string& body,
             TFigures& f)
    {
        TFastMemoryStream s;
        WriteStreamInt64(s, channel);
        WriteStreamSizedString(s, command);
        std::string bytes = s.ToString() + body;
        const auto size = static_cast<int32_t>(bytes.size());
        auto request = std::make_unique<TInputStream>(
            std::make_unique<TFastStringStream>(std::move(bytes)), size);
        std::string refusal;
        if (!hub_.PutRequest(connections_[static_cast<size_t>(i)], request, &refusal))
            f.Fail("refused: " + refusal);
    }

    struct TReply {
        int student;
        bool ok;
        std::string error;
    };
    TReply Next()
    {
        for (;;) {
            std::optional<THub::TFetchedResponse> fetched = hub_.FetchResponse(receiver_);
            if (!fetched) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            TStream& reply = *fetched->Response;
            TInputStream in(reply, static_cast<int32_t>(reply.Size()));
            const bool ok = in.ReadBoolean();
            return {index_.at(fetched->ConnectionID), ok, ok ? std::string() : in.ReadString()};
        }
    }

    THub& hub_;
    const TID task_;
    const int n_;
    int32_t receiver_ = 0;
    std::vector<int64_t> connections_;
    std::unordered_map<int64_t, int> index_;
};

// The points of a run of student threads where the server's side takes its measures: every
// thread ready, every anchor logon done (the start begins after it), every student started
// (the answers begin after it).
class TPhases {
public:
    virtual ~TPhases() = default;
    virtual void Ready() {}
    virtual void Anchored() {}
    virtual void Started() {}
};

// The server in this process: the task's CPU and the process's memory measured directly.
class TLocalPhases : public TPhases {
public:
    explicit TLocalPhases(TFigures& f) : f_(f) {}
    void Anchored() override { cpuBefore_ = TaskThreadCpuMs(); }
    void Started() override
    {
        f_.taskCpuMs = TaskThreadCpuMs() - cpuBefore_;
        f_.rssStarted = StatusMiB("VmRSS");
    }

private:
    TFigures& f_;
    double cpuBefore_ = 0;
};

// Every student a thread with a transmitter of his own, at address ("*" or "127.0.0.1:port").
void RunThreads(const std::string& address, const std::vector<std::string>& params, TID task, int n,
                TFigures& f, TPhases& phases)
{
    std::vector<double> logon(static_cast<size_t>(n), -1), start(static_cast<size_t>(n), -1);
    std::vector<std::vector<double>> rtt(static_cast<size_t>(n));
    std::vector<std::vector<TSteady::time_point>> done(static_cast<size_t>(n));
    std::vector<std::string> errors(static_cast<size_t>(n));
    std::atomic<int> ready{0}, anchored{0}, registered{0};
    TEvent anchor(true, false), go(true, false), answer(true, false);
    TSteady::time_point tA, t0, t1;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), "ox-student");
            const auto k = static_cast<size_t>(i);
            bool counted = false;
            try {
                auto t = TTransmitter::CreateMatching(address, params, StudentLogonName(i),
                                                      StudentPassword(i), true);
                t->SetTimeout(600000);
                auto logonOnly = TTransmitter::CreateMatching(address, params, StudentLogonName(i),
                                                              StudentPassword(i), true);
                logonOnly->SetTimeout(600000);
                ++ready;
                // The anchor: connects, logs on and asks the kernel the plainest thing.
                anchor.WaitFor();
                logonOnly->Send(kHelperServiceChannel, "GETDOMAINNAME", nullptr, "");
                logon[k] = Ms(TSteady::now() - tA);
                logonOnly.reset();
                ++anchored;
                counted = true;
                go.WaitFor();
                // The first command connects and logs on.
                t->Send(task, "REGISTERRESPONDENT", nullptr, "");
                t->Send(task, "GETQUESTIONS", nullptr, "");
                start[k] = Ms(TSteady::now() - t0);
                ++registered;
                answer.WaitFor();
                for (int a = 0; a < gAnswers; ++a) {
                    TFastStringStream body(AnswerRequestBody(a % gQuestions, i + a));
                    const auto before = TSteady::now();
                    t->Send(task, "SETANSWER", &body, "");
                    const auto now = TSteady::now();
                    rtt[k].push_back(Ms(now - before));
                    done[k].push_back(now);
                }
            } catch (const std::exception& e) {
                errors[k] = e.what();
                ++registered;
                if (!counted) {
                    ++ready;
                    ++anchored;
                }
            }
        });
    while (ready < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    phases.Ready();
    tA = TSteady::now();
    anchor.SetEvent();
    while (anchored < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.logonSeconds = std::chrono::duration<double>(TSteady::now() - tA).count();
    phases.Anchored();
    t0 = TSteady::now();
    go.SetEvent();
    while (registered < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.startSeconds = std::chrono::duration<double>(TSteady::now() - t0).count();
    phases.Started();
    t1 = TSteady::now();
    answer.SetEvent();
    for (std::thread& t : threads)
        t.join();
    std::vector<TSteady::time_point> all;
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        if (!errors[k].empty())
            f.Fail(errors[k]);
        if (logon[k] >= 0)
            f.logon.push_back(logon[k]);
        if (start[k] >= 0)
            f.start.push_back(start[k]);
        f.answer.insert(f.answer.end(), rtt[k].begin(), rtt[k].end());
        all.insert(all.end(), done[k].begin(), done[k].end());
    }
    if (!all.empty())
        f.answersPerSecond =
            static_cast<double>(all.size()) /
            std::chrono::duration<double>(*std::max_element(all.begin(), all.end()) - t1).count();
    f.server = Gaps(std::move(all));
}

// A teacher (the supervisor) polling GETPROGRESS once a second until stopped.
class TTeacherPoll {
public:
    TTeacherPoll(TID task, const std::string& password)
    {
        thread_ = std::thread([this, task, password] {
            try {
                auto t =
                    TTransmitter::CreateMatching("*", {}, SupervisorLogonName(), password, true);
                t->SetTimeout(600000);
                int64_t version = 0;
                do {
                    TFastMemoryStream body;
                    WriteStreamInt64(body, version);
                    const auto before = TSteady::now();
                    std::unique_ptr<TInputStream> reply = t->Send(task, "GETPROGRESS", &body, "");
                    times_.push_back(Ms(TSteady::now() - before));
                    bytes_.push_back(static_cast<double>(reply->Remaining()));
                    version = reply->ReadInt64();
                } while (!stop_.WaitFor(1000));
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    // Stops the polls; their figures as lines to print.
    std::string Stop()
    {
        stop_.SetEvent();
        thread_.join();
        if (!error_.empty())
            return "  teacher's poll FAILED: " + error_ + "\n";
        std::vector<double> later(bytes_.begin() + (bytes_.empty() ? 0 : 1), bytes_.end());
        double sum = 0;
        for (double b : later)
            sum += b;
        return Format("  teacher polling GETPROGRESS once a second: %zu polls, time %s;\n"
                      "      bytes: first poll %.0f, later polls mean %.0f, max %.0f\n",
                      times_.size(), Percentiles(times_).c_str(), bytes_.empty() ? 0.0 : bytes_[0],
                      later.empty() ? 0.0 : sum / static_cast<double>(later.size()),
                      later.empty() ? 0.0 : *std::max_element(later.begin(), later.end()));
    }

private:
    TEvent stop_{true, false};
    std::thread thread_;
    std::vector<double> times_, bytes_;
    std::string error_;
};

// One row updated and committed per transaction, for about a second (the disk of a shared
// machine changes its pace from one moment to the next, so this runs before and after).
double RawUpdateRate(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    auto q = c.NewQuery();
    q->SetSQL("UPDATE SUBJECTS SET NAME = NAME WHERE SID = :S");
    const auto start = TSteady::now();
    int n = 0;
    for (; n < 20 || (n < 20000 && TSteady::now() - start < std::chrono::seconds(1)); ++n) {
        c.StartTransaction();
        q->Param("S").SetInt64(kStudentGroupSID);
        q->ExecSQL();
        c.Commit();
    }
    return n / std::chrono::duration<double>(TSteady::now() - start).count();
}

// What one run's engine cache did, for the lines that compare the cache's sizes.
struct TCacheRun {
    bool sized = true;
    double answersPerSecond = 0;
    long long cachePages = 0;
    long long pageReads = 0;
    double peakRssMiB = 0;
};

// The peak RSS counts from here (the seeding and the raw writes before the server are left
// out); false where the system cannot reset it.
bool ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The engine's page cache of the database while the server has it open, and the pages the
// engine read, wrote and fetched since it opened the file (of startBytes then).
std::string EngineCacheFigures(const std::vector<std::string>& params, double startBytes,
                               TCacheRun& run)
{
    TDBConnection c(nullptr, "", params, false);
    c.StartTransaction();
    auto q = c.NewQuery();
    q->SetSQL("SELECT D.MON$PAGE_BUFFERS, D.MON$PAGE_SIZE, S.MON$PAGE_READS, S.MON$PAGE_WRITES, "
              "S.MON$PAGE_FETCHES FROM MON$DATABASE D JOIN MON$IO_STATS S ON "
              "S.MON$STAT_ID = D.MON$STAT_ID");
    q->Open();
    const int64_t pages = q->Field(0).AsInt64(), pageSize = q->Field(1).AsInt64();
    run.cachePages = static_cast<long long>(pages);
    run.pageReads = static_cast<long long>(q->Field(2).AsInt64());
    run.peakRssMiB = StatusMiB("VmHWM");
    const double endBytes =
        static_cast<double>(std::filesystem::file_size(ValueOfList(params, "DBPath")));
    const std::string text =
        Format("      the engine's page cache: %lld pages (%.0f MiB), the database %.1f MiB at "
               "the server's start, %.1f MiB now; page reads %lld, writes %lld, fetches %lld; "
               "the process's peak RSS since the server's start %.1f MiB\n",
               static_cast<long long>(pages), pages * pageSize / 1048576.0, startBytes / 1048576.0,
               endBytes / 1048576.0, static_cast<long long>(q->Field(2).AsInt64()),
               static_cast<long long>(q->Field(3).AsInt64()),
               static_cast<long long>(q->Field(4).AsInt64()), run.peakRssMiB);
    q->Close();
    c.Commit();
    return text;
}

// The students' side in a child process: each phase is announced on the standard output
// (with the child's CPU time so far) and goes on when the parent answers.
class TChildPhases : public TPhases {
public:
    void Ready() override { Step("ready"); }
    void Anchored() override { Step("anchored"); }
    void Started() override { Step(Format("started %.1f", StatusMiB("VmRSS"))); }

private:
    static void Step(const std::string& line)
    {
        std::printf("%s %.3f\n", line.c_str(), ProcessCpuSeconds());
        std::fflush(stdout);
        TBenchChildProcess::ReadLineFrom(stdin);
    }
};

void PrintValues(const char* name, const std::vector<double>& values)
{
    std::printf("%s", name);
    for (double v : values)
        std::printf(" %.3f", v);
    std::printf("\n");
}

std::vector<double> ParseValues(const std::string& text)
{
    std::vector<double> values;
    for (const char* p = text.c_str(); *p;) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        values.push_back(v);
        p = end;
    }
    return values;
}

// The child's run: bench_students -clients address keyN keyE task students answers questions.
int RunClients(char** argv)
{
    gAnswers = std::atoi(argv[7]);
    gQuestions = std::atoi(argv[8]);
    TFigures f;
    TChildPhases phases;
    RunThreads(argv[2], {std::string("Key.N=") + argv[3], std::string("Key.E=") + argv[4]},
               std::atoll(argv[5]), std::atoi(argv[6]), f, phases);
    std::printf("seconds %.6f %.6f %.6f\n", f.logonSeconds, f.startSeconds, f.answersPerSecond);
    PrintValues("logon", f.logon);
    PrintValues("start", f.start);
    PrintValues("answer", f.answer);
    PrintValues("server", f.server);
    std::printf("failures %d %s\n", f.failures, f.firstFailure.c_str());
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

// The hellos another address keeps waiting at the receiver in the flooded runs.
constexpr size_t kFloodHellos = 4000;

// The students over TCP from a child process; the server's figures are taken here. With
// flooded, kFloodHellos from kFloodAddress wait at the receiver from the anchor's start until
// every student has his questions.
void RunChildClients(uint16_t port, const TStormKeyText& key, TID task, int n, TFigures& f,
                     TNetReceiver* flooded)
{
    const std::string address = Format("127.0.0.1:%d", port);
    TBenchChildProcess child({"bench_students", "-clients", address, key.N, key.E,
                              std::to_string(task), std::to_string(n), std::to_string(gAnswers),
                              std::to_string(gQuestions)});
    f.split = true;
    // The next line of the child that begins with word, without it.
    const auto expect = [&](const std::string& word) {
        for (;;) {
            const std::string line = child.ReadLine();
            if (line.rfind(word + " ", 0) == 0)
                return line.substr(word.size() + 1);
            if (line == word)
                return std::string();
        }
    };
    const double childReady = ParseValues(expect("ready")).at(0);
    std::unique_ptr<TFlood> hellos;
    int32_t waiting = 0;
    if (flooded) {
        hellos = std::make_unique<TFlood>(key, *flooded, port, kFloodHellos);
        waiting = flooded->WaitingHandshakes();
    }
    const double cpuReady = ProcessCpuSeconds();
    const std::map<std::string, double> threadsReady = ThreadCpuByName();
    f.rssBefore = StatusMiB("VmRSS");
    child.WriteLine("go");
    const double childAnchored = ParseValues(expect("anchored")).at(0);
    const double cpuAnchored = ProcessCpuSeconds();
    const std::map<std::string, double> threadsAnchored = ThreadCpuByName();
    const double taskBefore = TaskThreadCpuMs();
    child.WriteLine("go");
    const std::vector<double> started = ParseValues(expect("started"));
    f.taskCpuMs = TaskThreadCpuMs() - taskBefore;
    f.rssStarted = StatusMiB("VmRSS");
    if (hellos)
        f.flood =
            Format("%s kept %zu hellos waiting (%d at the anchor's start) until every "
                   "student had his questions; %lld of them answered",
                   kFloodAddress, kFloodHellos, waiting, static_cast<long long>(hellos->Stop()));
    f.serverCpu[0] = cpuAnchored - cpuReady;
    f.serverCpu[1] = ProcessCpuSeconds() - cpuAnchored;
    f.threadCpu[0] = CpuBetween(threadsReady, threadsAnchored);
    f.threadCpu[1] = CpuBetween(threadsAnchored, ThreadCpuByName());
    f.clientRss = started.at(0);
    f.clientCpu[0] = childAnchored - childReady;
    f.clientCpu[1] = started.at(1) - childAnchored;
    child.WriteLine("go");
    const std::vector<double> seconds = ParseValues(expect("seconds"));
    f.logonSeconds = seconds.at(0);
    f.startSeconds = seconds.at(1);
    f.answersPerSecond = seconds.at(2);
    f.logon = ParseValues(expect("logon"));
    f.start = ParseValues(expect("start"));
    f.answer = ParseValues(expect("answer"));
    f.server = ParseValues(expect("server"));
    const std::string failures = expect("failures");
    for (int i = std::atoi(failures.c_str()); i > 0; --i)
        f.Fail(failures.substr(failures.find(' ') + 1));
    expect("end");
    if (const int rc = child.Wait(); rc != 0)
        f.Fail(Format("the clients' process ended with %d", rc));
}

enum class TMode {
    HubLocal,
    ThreadsLocal,
    ThreadsTcp,
    ThreadsTcpFlooded,
    ThreadsTcpFloodedUnpaced,
    ThreadsTcpDefaultCache
};

// Over TCP, the figures of every run for the side-by-side lines, in the order of the runs:
// (students, mode) -> runs of start p95, start all, logon p95, logon all (seconds).
std::map<std::pair<int, TMode>, std::vector<std::vector<double>>> gTcpFigures;
// Over TCP on the shipped receiver, each run's cache figures in the order of the runs.
std::map<int, std::vector<TCacheRun>> gCacheRuns;

int RunOnce(int students, TMode mode)
{
    const bool flooded =
        mode == TMode::ThreadsTcpFlooded || mode == TMode::ThreadsTcpFloodedUnpaced;
    const bool tcp = flooded || mode == TMode::ThreadsTcp || mode == TMode::ThreadsTcpDefaultCache;
    TCacheRun cacheRun;
    cacheRun.sized = mode != TMode::ThreadsTcpDefaultCache;
    SetEngineCacheSizing(cacheRun.sized);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("bench_students." + std::to_string(::getpid()) + "." + std::to_string(students));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "store");
    const std::string db = (dir / "store" / "master.oxeldb").string();
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, db);
    const std::vector<std::string> params{"DBPath=" + db, "DBUserName=OXEL"};
    SeedStudents(params, students, true);
    const double rawBefore = RawUpdateRate(params);

    TFileStream seed(OX_SEED_SETTINGS_FILE, TFileStream::fmOpenRead);
    const TIniFile seedSettings = TIniFile::FromText("[Seed]\n" + ReadStreamTail(seed));
    const std::string nodePassword = seedSettings.ReadString("Seed", "NodePassword", "");
    const std::string supervisorPassword =
        seedSettings.ReadString("Seed", "SupervisorPassword", "");
    const std::string ini = (dir / "bench.ini").string();
    {
        TFileStream f(ini, TFileStream::fmCreate);
        WriteStreamRawString(
            f, "[Datastore]\nLocation=" + (dir / "store").string() +
                   "\n[Node]\nNodeName=" + kDefaultNodeName + "\nLogonName=" + NodeLogonName() +
                   "\nPassword=" + nodePassword + "\n[KernelConnection]\nAddress=*\n");
    }
    SetDatastore(std::make_unique<TDatastore>(ini));
    const double startBytes = static_cast<double>(std::filesystem::file_size(db));
    if (!ResetPeakRss())
        std::printf("the peak RSS could not be reset: it counts the benchmark's earlier runs\n");
    TFigures f;
    std::string pollFigures, cacheFigures;
    TID task = 0;
    {
        THub hub(nullptr, {});
        hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
        TStormKeyText key;
        uint16_t port = 0;
        TNetReceiver* netReceiver = nullptr;
        if (tcp) {
            key = TStormKeyText::Generate();
            std::vector<std::string> receiver = key.PrivateLines();
            if (mode == TMode::ThreadsTcpFloodedUnpaced)
                receiver.push_back("HandshakesPerAddress=0");
            port = AttachNetReceiverOnFreePort(hub, receiver, &netReceiver);
        }
        ToxKernel kernel(ini, nullptr, hub, TaskPlacerProcessors(), (dir / "resources").string());
        kernel.WaitForInitialization();
        task = PlaceTestTask(*MakeChoiceTest(gQuestions));
        std::unique_ptr<TInitializableThread> nodeServer = CreateNodeServer(ini, nullptr, hub);
        nodeServer->WaitForInitialization();
        // The node launches the task with its first announcement.
        {
            auto probe = TTransmitter::CreateMatching("*", {}, StudentLogonName(0),
                                                      StudentPassword(0), true);
            for (int i = 0;; ++i) {
                try {
                    probe->Send(task, "QUERYTESTSESSIONSTATUS", nullptr, "");
                    break;
                } catch (const std::exception& e) {
                    if (i > 3000) {
                        std::printf("the task did not start: %s\n", e.what());
                        return 1;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        TTeacherPoll poll(task, supervisorPassword);
        if (mode == TMode::HubLocal) {
            THubDriver(hub, task, students).RunLogons(f);
            THubDriver(hub, task, students).Run(f);
        } else if (mode == TMode::ThreadsLocal) {
            TLocalPhases phases(f);
            RunThreads("*", {}, task, students, f, phases);
        } else {
            RunChildClients(port, key, task, students, f, flooded ? netReceiver : nullptr);
        }
        pollFigures = poll.Stop();
        cacheFigures = EngineCacheFigures(params, startBytes, cacheRun);
        nodeServer.reset();
    }
    SetDatastore(nullptr);
    SetEngineCacheSizing(true);
    const double rawAfter = RawUpdateRate(params);
    const double raw = (rawBefore + rawAfter) / 2;
    const char* how = mode == TMode::HubLocal       ? "\"*\", one driver"
                      : mode == TMode::ThreadsLocal ? "\"*\", a thread each"
                      : mode == TMode::ThreadsTcp   ? "TCP 127.0.0.1, a thread each, shipped"
                      : mode == TMode::ThreadsTcpFlooded
                          ? "TCP 127.0.0.1, a thread each, shipped, flooded"
                      : mode == TMode::ThreadsTcpFloodedUnpaced
                          ? "TCP 127.0.0.1, a thread each, unpaced, flooded"
                          : "TCP 127.0.0.1, a thread each, shipped, the engine's default cache";
    cacheRun.answersPerSecond = f.answersPerSecond;
    if (mode == TMode::ThreadsTcp || mode == TMode::ThreadsTcpDefaultCache)
        gCacheRuns[students].push_back(cacheRun);
    // (The cache's pairs run the shipped one alone again: those runs count for it too.)
    if (mode == TMode::ThreadsTcp || flooded)
        gTcpFigures[{students, mode}].push_back({Percentile(f.start, 95) / 1000, f.startSeconds,
                                                 Percentile(f.logon, 95) / 1000, f.logonSeconds});
    std::printf("%d students over %s:\n", students, how);
    std::printf("  (a) start (logon, register, questions): all in %.2f s; per student %s\n",
                f.startSeconds, Percentiles(f.start).c_str());
    const double logonP95 = Percentile(f.logon, 95);
    std::printf("      anchor, logons alone: all in %.2f s; per student %s\n", f.logonSeconds,
                Percentiles(f.logon).c_str());
    std::printf("      start/anchor: p95 %.2f, all %.2f; start errors %d; RSS with every "
                "student in %.1f MiB\n",
                logonP95 > 0 ? Percentile(f.start, 95) / logonP95 : 0.0,
                f.logonSeconds > 0 ? f.startSeconds / f.logonSeconds : 0.0,
                students - static_cast<int>(f.start.size()), f.rssStarted);
    if (f.split)
        std::printf("      the server's RSS before the students connected %.1f MiB: %.1f KiB per "
                    "student\n"
                    "      the students run in a child process: its RSS %.1f MiB; CPU time of the "
                    "server's process: anchor %.2f s, start %.2f s (the clients': %.2f s, "
                    "%.2f s)\n",
                    f.rssBefore, (f.rssStarted - f.rssBefore) * 1024 / students, f.clientRss,
                    f.serverCpu[0], f.serverCpu[1], f.clientCpu[0], f.clientCpu[1]);
    if (!f.flood.empty())
        std::printf("      %s\n", f.flood.c_str());
    if (f.split)
        std::printf("      the server's threads in the anchor: %s\n"
                    "      the server's threads in the start: %s\n",
                    f.threadCpu[0].c_str(), f.threadCpu[1].c_str());
    std::printf("      the task's thread during the start: CPU %.3f ms per student (target 0.3)\n",
                f.taskCpuMs / students);
    if (mode == TMode::HubLocal)
        std::printf("      last logon at %.2f s, last registration at %.2f s, last questions at "
                    "%.2f s\n",
                    f.stepSeconds[0], f.stepSeconds[1], f.stepSeconds[2]);
    std::printf("  (b) answers: %zu at %.0f/s; round trip %s\n", f.answer.size(),
                f.answersPerSecond, Percentiles(f.answer).c_str());
    std::printf("      server time per answer %s; mean %.2f ms\n", Percentiles(f.server).c_str(),
                f.answersPerSecond > 0 ? 1000.0 / f.answersPerSecond : 0.0);
    std::printf("      raw single-row update + commit, same database: %.0f/s before, %.0f/s "
                "after; answers/raw = %.2f\n",
                rawBefore, rawAfter, raw > 0 ? f.answersPerSecond / raw : 0.0);
    std::printf("%s%s", cacheFigures.c_str(), pollFigures.c_str());
    if (f.failures)
        std::printf("  FAILURES: %d, first: %s\n", f.failures, f.firstFailure.c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
    return f.failures ? 1 : 0;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The runs of one count on the shipped receiver, the cache sized for the database and the
// engine's default side by side.
void PrintCacheComparison(int students, const std::vector<TCacheRun>& runs)
{
    std::vector<double> rates[2];
    double peak[2] = {};
    long long pages[2] = {};
    std::string lines[2];
    for (const TCacheRun& run : runs) {
        const int side = run.sized ? 0 : 1;
        rates[side].push_back(run.answersPerSecond);
        peak[side] = std::max(peak[side], run.peakRssMiB);
        pages[side] = run.cachePages;
        lines[side] += Format(" %.0f/s (%lld reads, %.1f MiB)", run.answersPerSecond, run.pageReads,
                              run.peakRssMiB);
    }
    if (rates[0].empty() || rates[1].empty())
        return;
    // The pairs are the last runs two by two (the shipped run before them stands alone).
    std::string pairs;
    for (size_t i = runs.size() % 2; i + 1 < runs.size(); i += 2) {
        const TCacheRun& a = runs[i].sized ? runs[i] : runs[i + 1];
        const TCacheRun& b = runs[i].sized ? runs[i + 1] : runs[i];
        if (a.sized != b.sized && b.answersPerSecond > 0)
            pairs += Format("%s%.2f", pairs.empty() ? "" : ", ",
                            a.answersPerSecond / b.answersPerSecond);
    }
    const double sized = Median(rates[0]), unsized = Median(rates[1]);
    std::printf("%d students over TCP, the engine's cache sized for the database | the engine's "
                "default (runs alternated; answers, the engine's page reads, the server's peak "
                "RSS):\n"
                "  sized (%lld pages):%s\n"
                "  default (%lld pages):%s\n"
                "  answers median %.0f/s | %.0f/s, sized/default %.2f; peak RSS at most %.1f MiB "
                "| %.1f MiB (goal with 3,000 students: 150 MiB)\n"
                "  sized/default in each pair: %s\n",
                students, pages[0], lines[0].c_str(), pages[1], lines[1].c_str(), sized, unsized,
                unsized > 0 ? sized / unsized : 0.0, peak[0], peak[1], pairs.c_str());
}

std::vector<int> ParseList(const char* text)
{
    std::vector<int> out;
    for (const char* p = text; *p;) {
        out.push_back(std::max(0, std::atoi(p)));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc == 9 && std::strcmp(argv[1], "-clients") == 0)
        return RunClients(argv);
    std::vector<int> local{100}, tcp{100}, threads{100};
    int cachePairs = 1, floodPairs = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-n")
            local = ParseList(argv[i + 1]);
        else if (option == "-tcp")
            tcp = ParseList(argv[i + 1]);
        else if (option == "-threads")
            threads = ParseList(argv[i + 1]);
        else if (option == "-answers")
            gAnswers = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "-questions")
            gQuestions = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "-cachepairs")
            cachePairs = std::max(0, std::atoi(argv[i + 1]));
        else if (option == "-floodpairs")
            floodPairs = std::max(0, std::atoi(argv[i + 1]));
        else {
            std::printf("usage: %s [-n 100,1000,3000] [-tcp 1000,3000] [-threads 100] "
                        "[-answers 5] [-questions 20] [-floodpairs 2] [-cachepairs 1]\n",
                        argv[0]);
            return 2;
        }
    }
    (void)TNetTransmitter::StaticClass();
    RaiseOpenFilesLimit();
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    int rc = 0;
    for (int n : local)
        if (n > 0)
            rc |= RunOnce(n, TMode::HubLocal);
    for (int n : threads)
        if (n > 0)
            rc |= RunOnce(n, TMode::ThreadsLocal);
    for (int n : tcp)
        if (n > 0) {
            rc |= RunOnce(n, TMode::ThreadsTcp);
            // Each pair alternates which setting goes first, so that neither gains by its
            // place (a warmer cache, the machine's load changing meanwhile).
            for (int pair = 0; pair < floodPairs; ++pair) {
                const bool shippedFirst = pair % 2 == 0;
                rc |= RunOnce(n, shippedFirst ? TMode::ThreadsTcpFlooded
                                              : TMode::ThreadsTcpFloodedUnpaced);
                rc |= RunOnce(n, shippedFirst ? TMode::ThreadsTcpFloodedUnpaced
                                              : TMode::ThreadsTcpFlooded);
            }
            // Alternated, so that the machine's load changing meanwhile favours neither side.
            for (int pair = 0; pair < cachePairs; ++pair) {
                const bool defaultFirst = pair % 2 == 0;
                rc |= RunOnce(n, defaultFirst ? TMode::ThreadsTcpDefaultCache : TMode::ThreadsTcp);
                rc |= RunOnce(n, defaultFirst ? TMode::ThreadsTcp : TMode::ThreadsTcpDefaultCache);
            }
        }
    for (int n : tcp) {
        const auto alone = gTcpFigures.find({n, TMode::ThreadsTcp});
        const auto shipped = gTcpFigures.find({n, TMode::ThreadsTcpFlooded});
        const auto unpaced = gTcpFigures.find({n, TMode::ThreadsTcpFloodedUnpaced});
        if (alone == gTcpFigures.end() || shipped == gTcpFigures.end() ||
            unpaced == gTcpFigures.end())
            continue;
        // The median of each figure over the runs of a mode.
        const auto medians = [](const std::vector<std::vector<double>>& runs) {
            std::vector<double> m;
            for (size_t i = 0; i < runs.front().size(); ++i) {
                std::vector<double> values;
                for (const std::vector<double>& run : runs)
                    values.push_back(run[i]);
                m.push_back(Median(values));
            }
            return m;
        };
        const std::vector<double> o = medians(alone->second);
        const std::vector<double> a = medians(shipped->second);
        const std::vector<double> b = medians(unpaced->second);
        const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        const auto line = [&](const char* what, size_t i) {
            // The two settings' runs in the order they were made, pair by pair.
            std::string pairs;
            for (size_t k = 0; k < shipped->second.size() && k < unpaced->second.size(); ++k)
                pairs += Format("%s%.2f", pairs.empty() ? "" : ", ",
                                ratio(shipped->second[k][i], unpaced->second[k][i]));
            std::printf("  %-14s %.2f s | %.2f s | %.2f s (shipped/unpaced %.2f; over alone "
                        "%.2f | %.2f; shipped/unpaced in each pair %s)\n",
                        what, o[i], a[i], b[i], ratio(a[i], b[i]), ratio(a[i], o[i]),
                        ratio(b[i], o[i]), pairs.c_str());
        };
        std::printf("%d students over TCP, alone | while %s keeps %zu hellos waiting, the "
                    "receiver shipped | unpaced (medians of %zu | %zu | %zu runs, the flooded "
                    "ones alternated):\n",
                    n, kFloodAddress, kFloodHellos, alone->second.size(), shipped->second.size(),
                    unpaced->second.size());
        line("start p95", 0);
        line("start all in", 1);
        line("logons p95", 2);
        line("logons all in", 3);
    }
    for (const auto& [n, runs] : gCacheRuns)
        PrintCacheComparison(n, runs);
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return rc;
}
