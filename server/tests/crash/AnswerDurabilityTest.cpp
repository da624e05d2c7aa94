// The program itself in a child process on a data folder of the test: students answer over
// TCP, the process is killed with SIGKILL while they do, and every answer whose reply a
// student got is found in the node tables afterwards; the program started again on the same
// folder lets the students go on and finish.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelBase/SessionRecords.h"
#include "server/Host.h"
#include "server/tests/ServerProcess.h"
#include "server/tests/StudentTask.h"
#include "tech/core/FileUtils.h"
#include "tech/core/IniFile.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "testing/TempDir.h"

namespace {

using TSteady = std::chrono::steady_clock;

constexpr int kStudents = 6;
constexpr int kQuestions = 12;
// Acknowledged answers before the kill; the students go on answering meanwhile.
constexpr int kAnswersBeforeKill = 150;
constexpr auto kStartLimit = std::chrono::seconds(120);

std::string NodePassword()
{
    return TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
        .ReadString("Seed", "NodePassword", "");
}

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
        // Naming the class keeps the TCP transmitter's library, which registers it.
        (void)TNetTransmitter::StaticClass();
        // A configuration beside the program would win over the test's own.
        if (std::filesystem::exists(ChangeFileExt(OX_MASTER_PROGRAM, ".ini")))
            GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
        std::filesystem::create_directories(dir.File("xdg/oxel"));
        std::filesystem::create_directories(Store());
        std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Store() + "/master.oxeldb");
        serverKey = TStormKeyText::Generate();
        port = PickFreePort();
        std::string text =
            "[Datastore]\nLocation=" + Store() +
            "\n[Subsystems]\nKernel=1\nNode=1\n[Node]\nNodeName=" + kDefaultNodeName +
            "\nLogonName=" + NodeLogonName() + "\nPassword=" + NodePassword() +
            "\n[KernelConnection]\nAddress=*\n[NetReceiver]\nPort=" + std::to_string(port) + "\n";
        for (const std::string& line : serverKey.PrivateLines())
            text += line + "\n";
        WriteServerConfiguration(ConfigFile(), text);
        SeedStudents(DBParams(), kStudents, false);
        taskID = PlaceTask();
        ASSERT_GT(taskID, 0);
    }

    std::string Store() const { return dir.File("store"); }
    std::string ConfigFile() const { return dir.File("xdg/oxel/oxelMaster.ini"); }
    std::string Output() const { return dir.File("server-output.txt"); }
    std::vector<std::string> DBParams() const
    {
        return {"DBPath=" + Store() + "/master.oxeldb", "DBUserName=OXEL"};
    }

    // A kernel of this process places the task while no program runs on the folder.
    TID PlaceTask()
    {
        SetDatastore(std::make_unique<TDatastore>(ConfigFile()));
        TID id = 0;
        {
            THub hub(nullptr, {});
            hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
            ToxKernel kernel(ConfigFile(), nullptr, hub, TaskPlacerProcessors(),
                             dir.File("resources"));
            kernel.WaitForInitialization();
            id = PlaceTestTask(*MakeChoiceTest(kQuestions));
        }
        SetDatastore(nullptr);
        return id;
    }

    std::unique_ptr<TTransmitter> Student(int i)
    {
        auto t = TTransmitter::CreateMatching(Format("127.0.0.1:%d", port),
                                              {"Key.N=" + serverKey.N, "Key.E=" + serverKey.E},
                                              StudentLogonName(i), StudentPassword(i), true);
        t->SetTimeout(20000);
        return t;
    }

    // Starts the program and waits until the task answers the first student.
    std::unique_ptr<TServerProcess> StartServer()
    {
        auto server =
            std::make_unique<TServerProcess>(OX_MASTER_PROGRAM, dir.File("xdg"), Output());
        const auto end = TSteady::now() + kStartLimit;
        std::string last;
        while (TSteady::now() < end && server->Running()) {
            try {
                Student(0)->Send(taskID, "QUERYTESTSESSIONSTATUS", nullptr, "");
                return server;
            } catch (const std::exception& e) {
                last = e.what();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the program did not serve the task: " << last << "\n"
                      << ReadTextFile(Output());
        return nullptr;
    }

    static std::string AnswerBag(int choice)
    {
        TTestQuestionState state;
        state.AddAnswer(choice % kChoiceOptions);
        return WriteObjectToString(state);
    }
    static std::unique_ptr<TInputStream> SendAnswer(TTransmitter& t, TID task, int ordinal,
                                                    const std::string& bag)
    {
        TFastMemoryStream request;
        WriteStreamInteger(request, ordinal);
        WriteStreamSizedString(request, bag);
        return t.Send(task, "SETANSWER", &request, "");
    }

    // The stored answers as "sid/ordinal" -> bag ("" for none), and each user's count of done
    // questions beside the count of answered rows.
    std::map<std::string, std::string> StoredAnswers(std::vector<std::string>& mismatches)
    {
        TDBConnection c(nullptr, "", DBParams(), false);
        c.StartTransaction();
        std::map<std::string, std::string> answers;
        {
            auto q = c.NewQuery();
            q->SetSQL("SELECT SID, QUESTION_ORDINAL, ANSWER FROM NODE_QUESTIONS WHERE TASK_ID = "
                      ":T");
            q->Param("T").SetInt64(taskID);
            for (q->Open(); !q->Eof(); q->Next())
                answers[q->Field(0).AsString() + "/" + q->Field(1).AsString()] =
                    q->Field(2).IsNull() ? std::string() : q->Field(2).AsBlob();
            auto u = c.NewQuery();
            u->SetSQL("SELECT U.SID, U.QUESTIONS_DONE, (SELECT COUNT(*) FROM NODE_QUESTIONS Q "
                      "WHERE Q.TASK_ID = U.TASK_ID AND Q.SID = U.SID AND Q.ANSWER IS NOT NULL) "
                      "FROM NODE_USERS U WHERE U.TASK_ID = :T");
            u->Param("T").SetInt64(taskID);
            for (u->Open(); !u->Eof(); u->Next())
                if (u->Field(1).AsInt64() != u->Field(2).AsInt64())
                    mismatches.push_back(u->Field(0).AsString());
        }
        c.Rollback();
        return answers;
    }

    TTempDir dir;
    TStormKeyText serverKey;
    uint16_t port = 0;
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
