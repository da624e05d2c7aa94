// The program killed with SIGKILL again and again at random moments while students log on,
// register and answer over TCP: in its start, within a second of its first answer (the first
// logons: half of the kills, and every site's first) or later. After each kill a copy of the
// database file gets the mend the program's next start gives it (a header the killed engine left
// behind its pages) and is checked by the engine's validation in a process of its own; then every
// blob of the task's rows is read whole and none may be named by two rows (the validation does
// not see that), every answer a student had acknowledged and every registration he was answered
// must be found in it, and the program starts again on the same folder. A student refused
// anything but a task not open yet fails the run, and so does a run that acknowledged nothing or
// registered nobody. OX_KILL_CYCLES, OX_KILL_STUDENTS (at once), OX_KILL_NEW (students
// registering for the first time in each cycle), OX_KILL_WINDOW_MS (the longest time from the
// first answer to the kill), OX_KILL_PER_SITE (kills before a new site), OX_KILL_TASKS (tasks
// running at once, the students spread over them) and OX_KILL_SEED make the long runs that catch
// a fault which comes once in tens of kills; OX_KILL_KEEP names a folder that gets a damaged
// file, and the file a run that failed started from.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/crash/CrashSite.h"
#include "tech/core/SysUtils.h"
#include "tech/db/DBHeaderCheck.h"

namespace {

constexpr int kKillQuestions = 12;
constexpr int kKillsPerSite = 5;
constexpr int kMoreKills = 6;

int Setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// The lines of a file that hold text, at most 20: what the program logged of a failure.
std::string LinesWith(const std::string& file, const std::string& text)
{
    std::istringstream lines(std::filesystem::exists(file) ? ReadTextFile(file) : "");
    std::string found;
    int count = 0;
    for (std::string line; count < 20 && std::getline(lines, line);)
        if (line.find(text) != std::string::npos) {
            found += line + "\n";
            ++count;
        }
    return found;
}

// The engine's online validation of a database file, in a process of its own: its "Error:"
// lines, which name each fault where the offline one only counts them.
std::vector<std::string> DetailedValidationErrors(const std::string& database,
                                                  const std::string& output)
{
    std::filesystem::remove(output);
    TServerProcess validation(
        TProcessStart{"/usr/bin/fbsvcmgr",
                      {"service_mgr", "-user", "OXEL", "action_validate", "dbname", database},
                      {},
                      output,
                      0});
    (void)validation.Wait(std::chrono::minutes(5));
    std::vector<std::string> errors;
    std::istringstream lines(std::filesystem::exists(output) ? ReadTextFile(output) : "");
    for (std::string line; std::getline(lines, line);)
        if (line.find("Error:") != std::string::npos)
            errors.push_back(line);
    return errors;
}

// What the engine's validation finds wrong in a database file, checked read-only; empty when
// it is sound. Warnings are not faults: a kill may leave a pointer page's bits behind its data
// page's state, which the engine corrects as it goes. Nor is a data page that its pointer page
// does not name: the engine writes a new data page before the pointer page that will name it,
// and takes an emptied one off its pointer page before it marks it free, so a kill between the
// two leaves it unnamed (its slot empty, past the pointer page's end or given to a later page),
// holding nothing current (whatever was acknowledged is looked up after the validation); it is
// space lost until the next repair. orphans counts those.
std::string ValidationErrors(const std::string& database, const std::string& output, int& orphans)
{
    std::filesystem::remove(output);
    TServerProcess gfix(TProcessStart{
        "/usr/bin/gfix", {"-v", "-full", "-n", "-user", "OXEL", database}, {}, output, 0});
    const std::optional<int> status = gfix.Wait(std::chrono::minutes(5));
    const std::string report =
        std::filesystem::exists(output) ? ReadTextFile(output) : std::string();
    std::string errors;
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        errors = "gfix ended with status " + (status ? std::to_string(*status) : "-") + "\n";
    bool pointerPagesOnly = errors.empty();
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "Summary of validation errors" ||
            line.find("warnings") != std::string::npos)
            continue;
        if (line.find("Number of pointer page errors") == std::string::npos)
            pointerPagesOnly = false;
        errors += line + "\n";
    }
    if (errors.empty())
        return errors;
    if (pointerPagesOnly && std::filesystem::exists("/usr/bin/fbsvcmgr")) {
        const std::vector<std::string> details =
            DetailedValidationErrors(database, output + ".online");
        static const std::regex unnamed(
            R"(Error: Data page \d+ is not in PP \(\d+\)\. Slot \(\d+\) (has value \d+|is not found))");
        const bool onlyUnnamed =
            !details.empty() &&
            std::all_of(details.begin(), details.end(),
                        [](const std::string& d) { return std::regex_search(d, unnamed); });
        if (onlyUnnamed) {
            orphans += static_cast<int>(details.size());
            return {};
        }
        for (const std::string& d : details)
            errors += d + "\n";
    }
    return errors + "\n" + report;
}

// Per "task:sid/ordinal": the values the database may hold. An acknowledged answer leaves only
// itself; one sent and not answered adds itself beside the one before.
using TPossible = std::map<std::string, std::set<std::string>>;

// When a cycle's program is killed: during its start, within a second of its first answer to a
// registration (the first logons, also of a new site), or later in the window.
enum class TKillMoment { Start, FirstLogons, Later };

TEST(KillCycleTest, AcknowledgedWorkSurvivesKillsAtRandomMomentsAndTheFileStaysSound)
{
    if (TCrashSite::ProgramHasConfiguration())
        GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
    if (!std::filesystem::exists("/usr/bin/gfix"))
        GTEST_SKIP() << "the engine's validation (gfix) is not installed";
    const int cycles = Setting("OX_KILL_CYCLES", 3);
    const int atOnce = Setting("OX_KILL_STUDENTS", 40);
    const int fresh = Setting("OX_KILL_NEW", 10);
    const int window = std::max(1, Setting("OX_KILL_WINDOW_MS", 5000));
    const int perSite = std::max(1, Setting("OX_KILL_PER_SITE", kKillsPerSite));
    const int tasks = std::max(1, Setting("OX_KILL_TASKS", 1));
    const unsigned seed = static_cast<unsigned>(
        Setting("OX_KILL_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    std::cout << "seed " << seed << ", " << cycles << " kills, " << atOnce << " students, " << tasks
              << " tasks, a new site every " << perSite << " kills\n";
    std::mt19937 random(seed);
    int orphans = 0;        // data pages their pointer page does not name
    int headersBehind = 0;  // files the killed engine left with their header behind its pages
    std::map<TKillMoment, int> moments;
    const int accounts = atOnce + fresh * perSite;
    std::unique_ptr<TCrashSite> site;
    int sites = 0;
    int64_t lastStartMs = 2000;  // the last start's launch to its first answer

    TPossible possible;
    std::set<int> registered;     // students answered REGISTERRESPONDENT, of this site
    size_t registeredBefore = 0;  // of the sites before
    const auto registeredTotal = [&] { return registeredBefore + registered.size(); };
    int firstActive = 0;  // the students of a cycle: atOnce from here on
    long long acknowledgedTotal = 0;
    int cycle = 0;
    // A run whose kills all came before any student was answered tested nothing: it goes on,
    // a few kills more at most, until one was.
    const auto more = [&] {
        return cycle < cycles ||
               (cycle < cycles + kMoreKills && (acknowledgedTotal == 0 || registeredTotal() == 0));
    };
    // OX_KILL_KEEP gets a file for a look with the engine's tools.
    const auto keep = [&](const std::string& file, const std::string& what) {
        const char* folder = std::getenv("OX_KILL_KEEP");
        if (!folder || !std::filesystem::exists(file))
            return;
        std::filesystem::create_directories(folder);
        const std::string kept = std::string(folder) + "/" + what + std::to_string(cycle + 1) +
                                 "-seed" + std::to_string(seed) + ".oxeldb";
        std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing);
        std::cout << "kept " << kept << std::endl;
    };
    for (; more(); ++cycle) {
        SCOPED_TRACE("kill " + std::to_string(cycle + 1) + ", seed " + std::to_string(seed));
        const bool newSite = cycle % perSite == 0;
        if (newSite) {
            // The site's first program meets its first logons with a file nobody served from.
            site.reset();
            site = std::make_unique<TCrashSite>(accounts, kKillQuestions, tasks);
            ++sites;
            possible.clear();
            registeredBefore += registered.size();
            registered.clear();
            firstActive = 0;
        }
        // Half of the kills meet the first logons, which leave the most rows of registrations
        // cut off; the students come back to them in the next run.
        const unsigned draw = random() % 4;
        const TKillMoment moment = newSite || draw >= 2 ? TKillMoment::FirstLogons
                                   : draw == 0          ? TKillMoment::Start
                                                        : TKillMoment::Later;
        ++moments[moment];
        const std::string previous = site->Dir().File("previous.oxeldb");
        const bool failedBefore = ::testing::Test::HasFailure();
        // The students do not wait for the program: they log on while it starts, as a room
        // whose server came back does. A program that found its port taken served nobody: the
        // cycle is run again on another.
        OnFreePort([&](uint16_t port) {
            site->UsePort(port);
            const TProgramSays says = site->Says();
            const int64_t launched = MonotonicMs();
            auto server = site->Launch();
            std::mutex mutex;
            std::condition_variable answered;
            int64_t firstAnswerMs = -1;  // since the launch
            std::atomic<bool> stop{false};
            std::atomic<bool> killed{false};
            std::vector<std::string> failures;    // of students before the kill
            std::map<std::string, int> refusals;  // the program's answers to registrations
            std::atomic<long long> acknowledged{0};
            std::vector<std::thread> students;
            // They come within the first second after the program's start, and the rest
            // within the window.
            std::vector<unsigned> delays;
            for (int k = 0; k < atOnce; ++k)
                delays.push_back(k % 2 == 0 ? random() % 1000 : random() % window);
            for (int k = 0; k < atOnce; ++k) {
                const int i = firstActive + k;
                students.emplace_back([&, i, delay = delays[k], studentSeed = unsigned(random())] {
                    std::mt19937 own(studentSeed);
                    // Each student takes one of the tasks; the keys name it.
                    const TID task = site->TaskID(i % tasks);
                    const std::string sid =
                        std::to_string(i % tasks) + ":" + std::to_string(kFirstStudentSID + i);
                    const auto arrival =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
                    while (!stop && std::chrono::steady_clock::now() < arrival)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::unique_ptr<TTransmitter> t;
                    while (!stop && !t) {
                        try {
                            t = site->Student(i);
                            t->Send(task, "REGISTERRESPONDENT", nullptr, "");
                        } catch (const ERequestRefused& e) {
                            t.reset();
                            {
                                std::lock_guard guard(mutex);
                                if (!killed)
                                    ++refusals[e.what()];
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        } catch (const std::exception&) {
                            t.reset();  // not started yet, or gone
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    }
                    if (!t)
                        return;
                    try {
                        {
                            std::lock_guard guard(mutex);
                            registered.insert(i);
                            if (firstAnswerMs < 0) {
                                firstAnswerMs = MonotonicMs() - launched;
                                answered.notify_all();
                            }
                        }
                        t->Send(task, "GETQUESTIONS", nullptr, "");
                        while (!stop) {
                            const int ordinal = static_cast<int>(own() % kKillQuestions);
                            const std::string bag =
                                TCrashSite::AnswerBag(static_cast<int>(own() % kChoiceOptions));
                            const std::string key = sid + "/" + std::to_string(ordinal);
                            {
                                std::lock_guard guard(mutex);
                                // Before any answer the row holds none.
                                possible.try_emplace(key, std::set<std::string>{""})
                                    .first->second.insert(bag);
                            }
                            TCrashSite::SendAnswer(*t, task, ordinal, bag);
                            std::lock_guard guard(mutex);
                            possible[key] = {bag};
                            ++acknowledged;
                        }
                    } catch (const std::exception& e) {
                        // Once the program is killed, what was on the way stays possible.
                        std::lock_guard guard(mutex);
                        if (!killed)
                            failures.push_back(e.what());
                    }
                });
            }
            // A kill in the start comes within the time the last one took; the others count
            // from the first answer (a busy machine starts the program late).
            if (moment == TKillMoment::Start) {
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % lastStartMs));
            } else {
                const int64_t after = moment == TKillMoment::FirstLogons
                                          ? random() % std::min(1000, window)
                                          : random() % window;
                std::unique_lock lock(mutex);
                const auto end = std::chrono::steady_clock::now() + TCrashSite::kStartLimit;
                // A program that ended by itself answers nobody: no use waiting out the limit.
                while (firstAnswerMs < 0 && server->Running() &&
                       std::chrono::steady_clock::now() < end)
                    answered.wait_for(lock, std::chrono::milliseconds(100));
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(after));
            }
            {
                std::lock_guard guard(mutex);
                killed = true;
            }
            const bool endedByItself = !server->Running();
            server->Signal(SIGKILL);
            ASSERT_TRUE(server->Wait(std::chrono::seconds(30)).has_value());
            stop = true;
            for (std::thread& s : students)
                s.join();
            ThrowIfTakenPort(says.Text(), port);
            if (endedByItself)
                FAIL() << "the program ended by itself before kill " << cycle + 1 << ":\n"
                       << says.Text();
            if (firstAnswerMs >= 0)
                lastStartMs = std::max<int64_t>(firstAnswerMs, 1);
            EXPECT_TRUE(failures.empty())
                << failures.size() << " requests failed before the kill: " << failures.front()
                << "\nThe program's lines on it:\n"
                << LinesWith(site->Output(), failures.front());
            acknowledgedTotal += acknowledged;
            std::cout << "kill " << cycle + 1 << (newSite ? " (a new site)" : "") << ", "
                      << (moment == TKillMoment::Start         ? "in the start"
                          : moment == TKillMoment::FirstLogons ? "in the first logons"
                                                               : "later")
                      << ": " << acknowledged << " answers acknowledged"
                      << (firstAnswerMs >= 0
                              ? ", the first registration answered " +
                                    std::to_string(firstAnswerMs) + " ms after the launch"
                              : std::string())
                      << std::endl;
            // The only refusal a student may get is that of a task whose channel the starting
            // program has not opened yet.
            for (const auto& [text, count] : refusals) {
                std::cout << "  registration refused " << count << " times: " << text << "\n";
                EXPECT_EQ(text, GetAccessDeniedMessage())
                    << "a registration refused before the kill";
            }
        });
        if (::testing::Test::HasFailure() && !failedBefore)
            keep(previous, "started-before-kill");  // the file that run started from
        if (::testing::Test::HasFatalFailure())
            return;

        // The copy is validated before any engine opens it; the file as the kill left it is
        // what the next start begins with, kept when that run fails.
        const std::string copy = site->Dir().File("copy.oxeldb");
        std::filesystem::copy_file(site->Database(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(copy, previous,
                                   std::filesystem::copy_options::overwrite_existing);
        // A header the killed engine left behind its pages is mended before anything opens
        // the file, as the program's next start does.
        const std::optional<TTransactionMarks> marks = ReadTransactionMarks(ReadTextFile(copy));
        ASSERT_TRUE(marks.has_value());
        // The mend reads no data page: no record version may carry a number past the header.
        EXPECT_LE(marks->RecordHigh, marks->HeaderLast) << marks->Text();
        if (marks->HeaderBehind()) {
            ++headersBehind;
            const std::string note = MendHeaderTransaction(copy);
            std::cout << "  " << note << std::endl;
            EXPECT_NE(note.find("header check: mended, "), std::string::npos) << note;
        }
        const std::optional<TTransactionMarks> mended = ReadTransactionMarks(ReadTextFile(copy));
        ASSERT_TRUE(mended.has_value());
        EXPECT_FALSE(mended->HeaderBehind()) << mended->Text();
        const std::string errors = ValidationErrors(copy, site->Dir().File("gfix.txt"), orphans);
        if (!errors.empty()) {
            // What was found goes first, so that no failure to keep the file hides it.
            std::cout << "kill " << cycle + 1 << ": " << errors << std::endl;
            keep(copy, "kill");
        }
        ASSERT_EQ(errors, "") << "the database is damaged after kill " << cycle + 1;

        TCrashSite::TStored stored;
        try {
            for (int k = 0; k < tasks; ++k) {
                TCrashSite::TStored ofTask = site->Read(copy, k);
                for (auto& [key, answer] : ofTask.Answers)
                    stored.Answers[std::to_string(k) + ":" + key] = std::move(answer);
                stored.Rows.insert(ofTask.Rows.begin(), ofTask.Rows.end());
                stored.Mismatches.insert(stored.Mismatches.end(), ofTask.Mismatches.begin(),
                                         ofTask.Mismatches.end());
                stored.SharedBlobs.insert(stored.SharedBlobs.end(), ofTask.SharedBlobs.begin(),
                                          ofTask.SharedBlobs.end());
                EXPECT_GE(ofTask.VersionGenerator, ofTask.HighestVersion)
                    << "the change stamps' generator is behind the rows after kill " << cycle + 1;
            }
        } catch (const std::exception& e) {
            keep(copy, "unreadable-kill");
            FAIL() << "the rows can't be read back after kill " << cycle + 1 << ": " << e.what();
        }
        if (!stored.SharedBlobs.empty())
            keep(copy, "shared-blobs-kill");
        EXPECT_TRUE(stored.SharedBlobs.empty())
            << stored.SharedBlobs.size() << " blobs named twice after kill " << cycle + 1
            << ", the first by " << stored.SharedBlobs.front();
        EXPECT_TRUE(stored.Mismatches.empty())
            << "done counts differ from the answered rows of " << stored.Mismatches.front();
        for (int i : registered)
            EXPECT_EQ(stored.Rows.count(kFirstStudentSID + i) ? stored.Rows.at(kFirstStudentSID + i)
                                                              : 0,
                      kKillQuestions)
                << "registered student " << i;
        int lost = 0;
        for (auto& [key, values] : possible) {
            const auto it = stored.Answers.find(key);
            const std::string have = it == stored.Answers.end() ? std::string("?") : it->second;
            if (!values.count(have)) {
                if (++lost <= 5)
                    ADD_FAILURE() << key << " holds an answer that was never the last sent ("
                                  << (have == "?"    ? "no row"
                                      : have.empty() ? "none"
                                                     : "another")
                                  << ", " << values.size() << " possible)";
                continue;
            }
            values = {have};  // the next program starts from what is stored
        }
        ASSERT_EQ(lost, 0) << "answers lost after kill " << cycle + 1;
        // The next cycle: the students that go on, and fresh ones.
        firstActive = std::min(firstActive + fresh, accounts - atOnce);
    }
    std::cout << cycle << " kills on " << sites << " sites (" << moments[TKillMoment::Start]
              << " in a start, " << moments[TKillMoment::FirstLogons] << " in the first logons, "
              << moments[TKillMoment::Later] << " later), " << acknowledgedTotal
              << " answers acknowledged, " << registeredTotal() << " students registered, "
              << orphans << " data pages their pointer page does not name, " << headersBehind
              << " headers behind their pages mended\n";
    ASSERT_GT(acknowledgedTotal, 0) << "no student got an answer acknowledged before a kill";
    ASSERT_GT(registeredTotal(), 0u) << "no student was registered before a kill";

    // The program starts once more and ends cleanly; the file is still sound.
    std::unique_ptr<TServerProcess> server = site->StartServer();
    ASSERT_NE(server, nullptr);
    server->Signal(SIGTERM);
    const std::optional<int> status = server->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_EQ(ValidationErrors(site->Database(), site->Dir().File("gfix.txt"), orphans), "");
}

}  // namespace
