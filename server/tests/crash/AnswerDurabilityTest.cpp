// The program itself in a child process on a data folder of the test: students answer over
// TCP, the process is killed with SIGKILL while they do, and every answer whose reply a
// student got is found in the node tables afterwards; the program started again on the same
// folder lets the students go on and finish.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/crash/CrashSite.h"

namespace {

constexpr int kStudents = 6;
constexpr int kQuestions = 12;
// Acknowledged answers before the kill; the students go on answering meanwhile.
constexpr int kAnswersBeforeKill = 150;

// What the students sent: per student and question, the last answer acknowledged and the one
// whose reply is still out.
struct TAnswerRecord {
    std::optional<std::string> acknowledged;
    std::optional<std::string> pending;
};

class AnswerDurabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (TCrashSite::ProgramHasConfiguration())
            GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
        site = std::make_unique<TCrashSite>(kStudents, kQuestions);
        taskID = site->TaskID();
        ASSERT_GT(taskID, 0);
    }

    std::unique_ptr<TTransmitter> Student(int i) { return site->Student(i); }
    std::unique_ptr<TServerProcess> StartServer() { return site->StartServer(); }
    std::string Output() const { return site->Output(); }
    static std::string AnswerBag(int choice) { return TCrashSite::AnswerBag(choice); }
    static std::unique_ptr<TInputStream> SendAnswer(TTransmitter& t, TID task, int ordinal,
                                                    const std::string& bag)
    {
        return TCrashSite::SendAnswer(t, task, ordinal, bag);
    }
    std::map<std::string, std::string> StoredAnswers(std::vector<std::string>& mismatches)
    {
        TCrashSite::TStored stored = site->Read(site->Database());
        mismatches = stored.Mismatches;
        return stored.Answers;
    }

    std::unique_ptr<TCrashSite> site;
    TID taskID = 0;
};

TEST_F(AnswerDurabilityTest, AcknowledgedAnswersSurviveAKillAndTheSessionGoesOn)
{
    std::unique_ptr<TServerProcess> server = StartServer();
    ASSERT_NE(server, nullptr);

    std::mutex mutex;
    std::condition_variable progress;
    int acknowledged = 0;
    std::map<std::string, TAnswerRecord> records;  // "sid/ordinal"
    std::vector<std::string> setupErrors;
    std::atomic<bool> stop{false};
    std::vector<std::thread> students;
    for (int i = 0; i < kStudents; ++i)
        students.emplace_back([&, i] {
            const std::string sid = std::to_string(kFirstStudentSID + i);
            std::unique_ptr<TTransmitter> t;
            try {
                t = Student(i);
                t->Send(taskID, "REGISTERRESPONDENT", nullptr, "");
                t->Send(taskID, "GETQUESTIONS", nullptr, "");
            } catch (const std::exception& e) {
                std::lock_guard guard(mutex);
                setupErrors.push_back(e.what());
                progress.notify_all();
                return;
            }
            for (int n = 0; !stop; ++n) {
                const int ordinal = n % kQuestions;
                const std::string bag = AnswerBag(n / kQuestions + i);
                const std::string key = sid + "/" + std::to_string(ordinal);
                {
                    std::lock_guard guard(mutex);
                    records[key].pending = bag;
                }
                try {
                    SendAnswer(*t, taskID, ordinal, bag);
                } catch (const std::exception&) {
                    return;  // the server is gone; this answer stays pending
                }
                std::lock_guard guard(mutex);
                records[key].acknowledged = bag;
                records[key].pending.reset();
                ++acknowledged;
                progress.notify_all();
            }
        });
    {
        std::unique_lock lock(mutex);
        const bool enough = progress.wait_for(lock, std::chrono::seconds(120), [&] {
            return acknowledged >= kAnswersBeforeKill || !setupErrors.empty();
        });
        EXPECT_TRUE(enough) << acknowledged << " answers acknowledged";
    }
    // Killed while every student has an answer on the way.
    server->Signal(SIGKILL);
    ASSERT_TRUE(server->Wait(std::chrono::seconds(30)).has_value());
    stop = true;
    for (std::thread& s : students)
        s.join();
    ASSERT_TRUE(setupErrors.empty()) << setupErrors.front();

    std::vector<std::string> mismatches;
    std::map<std::string, std::string> stored = StoredAnswers(mismatches);
    EXPECT_TRUE(mismatches.empty()) << "done counts differ from the answered rows";
    EXPECT_EQ(stored.size(), static_cast<size_t>(kStudents * kQuestions));
    int checked = 0;
    for (const auto& [key, record] : records) {
        ASSERT_TRUE(stored.count(key)) << key;
        const std::string& have = stored[key];
        // The answer on the way when the process died may or may not have been committed.
        const bool expected = record.pending && have == *record.pending;
        if (record.acknowledged) {
            EXPECT_TRUE(have == *record.acknowledged || expected) << key;
            ++checked;
        } else {
            EXPECT_TRUE(have.empty() || expected) << key;
        }
    }
    EXPECT_GE(checked, std::min(kAnswersBeforeKill, kStudents * kQuestions));

    // The killed engine's shared files lie in the data folder, where no other process maps
    // them: whatever it left in them (a mutex held, here every byte spoilt) stops no next
    // start.
    int spoilt = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(site->Store() + "/" + kEngineLockFolderName)) {
        if (!entry.is_regular_file())
            continue;
        std::ofstream(entry.path(), std::ios::binary | std::ios::in | std::ios::out)
            << std::string(static_cast<size_t>(entry.file_size()), '\xFF');
        ++spoilt;
    }
    EXPECT_GT(spoilt, 0);

    // Started again on the same folder, it warns of the unclean end and serves the task from
    // the node tables: every student goes on where he stopped and finishes.
    server = StartServer();
    ASSERT_NE(server, nullptr);
    EXPECT_NE(ReadTextFile(Output()).find(kUncleanEndWarning), std::string::npos);
    for (int i = 0; i < kStudents; ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<TTransmitter> t = Student(i);
        EXPECT_EQ(t->Send(taskID, "QUERYTESTSESSIONSTATUS", nullptr, "")->ReadByte(),
                  static_cast<int>(tssOpen));
        // The questions come back with the stored answers.
        std::unique_ptr<TInputStream> questions = t->Send(taskID, "GETQUESTIONS", nullptr, "");
        ASSERT_EQ(questions->ReadInteger(), kQuestions);
        for (int k = 0; k < kQuestions; ++k) {
            const int32_t size = questions->ReadInteger();
            TFastStringStream bytes(questions->ReadBlock(size));
            std::unique_ptr<TQuestion> q = TQuestion::CreateFromStream(bytes, size);
            ASSERT_NE(q, nullptr);
            const std::string& have =
                stored[std::to_string(kFirstStudentSID + i) + "/" + std::to_string(k)];
            if (!have.empty()) {
                EXPECT_EQ(WriteObjectToString(q->GetState()), have) << k;
            }
        }
        SendAnswer(*t, taskID, 0, AnswerBag(i + 1));
        t->Send(taskID, "FINISHWORK", nullptr, "");
        EXPECT_NE(t->Send(taskID, "GETSTUDENTSESSIONRESULT", nullptr, "")->Remaining(), 0);
        EXPECT_EQ(t->Send(taskID, "QUERYTESTSESSIONSTATUS", nullptr, "")->ReadByte(),
                  static_cast<int>(tssFinished));
    }
    server->Signal(SIGTERM);
    const std::optional<int> status = server->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << ReadTextFile(Output());

    mismatches.clear();
    stored = StoredAnswers(mismatches);
    EXPECT_TRUE(mismatches.empty());
    for (int i = 0; i < kStudents; ++i)
        EXPECT_EQ(stored[std::to_string(kFirstStudentSID + i) + "/0"], AnswerBag(i + 1)) << i;
}

}  // namespace
