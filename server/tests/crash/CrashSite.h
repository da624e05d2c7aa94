#pragma once
// A site for tests that kill the program: a data folder with the template database, students
// of the group "Поток" and tasks of choice questions placed while no program runs, and the
// program started on it as a child process that students reach over TCP, each start on a port
// found free.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "testing/TempDir.h"

class TCrashSite {
public:
    static constexpr auto kStartLimit = std::chrono::seconds(120);

    // students accounts; tasks tasks of questions choice questions each, for all of them.
    TCrashSite(int students, int questions, int tasks = 1) : questions_(questions)
    {
        // Naming the class keeps the TCP transmitter's library, which registers it.
        (void)TNetTransmitter::StaticClass();
        std::filesystem::create_directories(dir_.File("xdg/oxel"));
        std::filesystem::create_directories(Store());
        std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        serverKey_ = TStormKeyText::Generate();
        UsePort(PickFreePort());
        SeedStudents(DBParams(), students, false);
        tasks_ = PlaceTasks(tasks);
    }

    // A configuration beside the program would win over the site's own.
    static bool ProgramHasConfiguration()
    {
        return std::filesystem::exists(ChangeFileExt(OX_MASTER_PROGRAM, ".ini"));
    }

    TID TaskID(int k = 0) const { return tasks_.at(static_cast<size_t>(k)); }
    const TTempDir& Dir() const { return dir_; }
    std::string Store() const { return dir_.File("store"); }
    std::string Database() const { return Store() + "/master.oxeldb"; }
    std::string ConfigFile() const { return dir_.File("xdg/oxel/oxelMaster.ini"); }
    std::string Output() const { return dir_.File("server-output.txt"); }
    std::string Log() const { return Store() + "/oxelMaster.log"; }
    // What the program says from now on.
    TProgramSays Says() const { return TProgramSays({Output(), Log()}); }
    std::vector<std::string> DBParams() const { return DBParams(Database()); }
    static std::vector<std::string> DBParams(const std::string& database)
    {
        return {"DBPath=" + database, "DBUserName=OXEL"};
    }

    std::unique_ptr<TTransmitter> Student(int i) const
    {
        auto t = TTransmitter::CreateMatching(Format("127.0.0.1:%d", port_),
                                              {"Key.N=" + serverKey_.N, "Key.E=" + serverKey_.E},
                                              StudentLogonName(i), StudentPassword(i), true);
        t->SetTimeout(20000);
        return t;
    }

    // The program's TCP receiver (and the students) on port from the next start on.
    void UsePort(uint16_t port)
    {
        port_ = port;
        std::string text =
            "[Datastore]\nLocation=" + Store() +
            "\n[Subsystems]\nKernel=1\nNode=1\n[Node]\nNodeName=" + kDefaultNodeName +
            "\nLogonName=" + NodeLogonName() + "\nPassword=" + NodePassword() +
            "\n[KernelConnection]\nAddress=*\n[NetReceiver]\nPort=" + std::to_string(port_) + "\n";
        for (const std::string& line : serverKey_.PrivateLines())
            text += line + "\n";
        WriteServerConfiguration(ConfigFile(), text);
    }

    // Starts the program and leaves it to start.
    std::unique_ptr<TServerProcess> Launch() const
    {
        return std::make_unique<TServerProcess>(OX_MASTER_PROGRAM, dir_.File("xdg"), Output());
    }

    // Starts the program on a port pick gives (on another when that was taken meanwhile) and
    // waits until the task answers the first student.
    std::unique_ptr<TServerProcess>
    StartServer(const std::function<uint16_t()>& pick = PickFreePort)
    {
        std::string last;
        try {
            return OnFreePort(
                [&](uint16_t port) {
                    UsePort(port);
                    const TProgramSays says = Says();
                    std::unique_ptr<TServerProcess> server = Launch();
                    AwaitStart(
                        *server, port, says,
                        [&] {
                            if (says.Text().find("Сервер работает") == std::string::npos)
                                return false;
                            try {
                                Student(0)->Send(TaskID(), "QUERYTESTSESSIONSTATUS", nullptr, "");
                                return true;
                            } catch (const std::exception& e) {
                                last = e.what();
                                return false;
                            }
                        },
                        kStartLimit, std::chrono::milliseconds(100));
                    return server;
                },
                pick);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the program did not serve the task: " << last << "\n" << e.what();
            return nullptr;
        }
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

    // What a database holds of the task: the answers as "sid/ordinal" -> bag ("" for none),
    // each student's count of question rows, and the students whose count of done questions
    // differs from their answered rows.
    struct TStored {
        std::map<std::string, std::string> Answers;
        std::map<TSID, int> Rows;
        std::vector<std::string> Mismatches;
        // "sid/ordinal ANSWER" and the like for each blob a row names that another row, or
        // another column, names too: the engine's validation does not see those.
        std::vector<std::string> SharedBlobs;
        int64_t VersionGenerator = 0;  // GEN_VERSION's value
        int64_t HighestVersion = 0;    // the highest stamp of the node rows
    };
    TStored Read(const std::string& database, int task = 0) const
    {
        TStored stored;
        TDBConnection c(nullptr, "", DBParams(database), false);
        c.StartTransaction();
        {
            // Every blob of the rows is read whole: one that the engine can't find fails here.
            auto q = c.NewQuery();
            q->SetSQL("SELECT SID, QUESTION_ORDINAL, ANSWER, ALTERANTS FROM NODE_QUESTIONS "
                      "WHERE TASK_ID = :T");
            q->Param("T").SetInt64(TaskID(task));
            std::map<uint64_t, std::string> owners;
            for (q->Open(); !q->Eof(); q->Next()) {
                const std::string key = q->Field(0).AsString() + "/" + q->Field(1).AsString();
                stored.Answers[key] = q->Field(2).IsNull() ? std::string() : q->Field(2).AsBlob();
                (void)q->Field(3).AsBlob();
                ++stored.Rows[q->Field(0).AsInt64()];
                for (int k : {2, 3}) {
                    const std::string owner = key + (k == 2 ? " ANSWER" : " ALTERANTS");
                    if (const uint64_t id = q->Field(k).BlobId()) {
                        const auto [it, fresh] = owners.emplace(id, owner);
                        if (!fresh)
                            stored.SharedBlobs.push_back(owner + " and " + it->second);
                    }
                }
            }
            auto u = c.NewQuery();
            u->SetSQL("SELECT U.SID, U.QUESTIONS_DONE, (SELECT COUNT(*) FROM NODE_QUESTIONS Q "
                      "WHERE Q.TASK_ID = U.TASK_ID AND Q.SID = U.SID AND Q.ANSWER IS NOT NULL) "
                      "FROM NODE_USERS U WHERE U.TASK_ID = :T");
            u->Param("T").SetInt64(TaskID(task));
            for (u->Open(); !u->Eof(); u->Next())
                if (u->Field(1).AsInt64() != u->Field(2).AsInt64())
                    stored.Mismatches.push_back(u->Field(0).AsString());
            // A change stamp handed out again would hide a change from the teacher's view.
            auto v = c.NewQuery();
            v->SetSQL("SELECT GEN_ID(GEN_VERSION, 0), (SELECT MAX(VERSION) FROM NODE_USERS), "
                      "(SELECT MAX(VERSION) FROM NODE_QUESTIONS) FROM RDB$DATABASE");
            v->Open();
            stored.VersionGenerator = v->Field(0).AsInt64();
            for (int k = 1; k <= 2; ++k)
                if (!v->Field(k).IsNull())
                    stored.HighestVersion = std::max(stored.HighestVersion, v->Field(k).AsInt64());
        }
        c.Rollback();
        return stored;
    }

private:
    static std::string NodePassword()
    {
        return TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
            .ReadString("Seed", "NodePassword", "");
    }

    // A kernel of this process places the tasks while no program runs on the folder.
    std::vector<TID> PlaceTasks(int count)
    {
        SetDatastore(std::make_unique<TDatastore>(ConfigFile()));
        std::vector<TID> ids;
        {
            THub hub(nullptr, {});
            hub.AttachReceiver(TLocalReceiver::StaticClass(), {});
            ToxKernel kernel(ConfigFile(), nullptr, hub, TaskPlacerProcessors(),
                             dir_.File("resources"));
            kernel.WaitForInitialization();
            for (int k = 0; k < count; ++k)
                ids.push_back(PlaceTestTask(*MakeChoiceTest(questions_)));
        }
        SetDatastore(nullptr);
        return ids;
    }

    TTempDir dir_;
    const int questions_;
    TStormKeyText serverKey_;
    uint16_t port_ = 0;
    std::vector<TID> tasks_;
};
