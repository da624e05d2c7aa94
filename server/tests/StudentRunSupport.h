#pragma once
// A running server for whole-task runs (tests and benchmarks): on a copy of the template, the
// kernel, the receivers and the node start in the order the server program starts them; the
// students are real accounts that log on through LOGON, over the in-process bus or over the
// secure channel on 127.0.0.1; a task is a test service stored inside the node object with
// its test and profiles below it, as the task manager stores them, and the node runs it.
// For programs that link server, tech_storm and GoogleTest and define OX_SERVER_TEMPLATE_FILE,
// OX_SEED_SETTINGS_FILE and OX_DB_TEMPLATE_FILE (see server_students_tests).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "kernel/ServiceManager.h"
#include "kernel/tests/KernelFixture.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TestService.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/Transmitter.h"
#include "server/NodeServer.h"
#include "server/SeedContent.h"
#include "tech/bag/Bag.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/storm/NetReceiver.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"

namespace studentrun {

// The students' group and its members' SIDs (kFirstStudentSID + i for student i).
inline constexpr TSID kStudentGroupSID = 300;
inline constexpr char kStudentGroupName[] = "Студенты";
inline constexpr TSID kFirstStudentSID = 10000;
// How long the waits for the node give it, in seconds.
inline constexpr int kStudentRunWaitS = 120;

struct TStudent {
    TSID SID = 0;
    std::string LastName;
    std::string Account;  // "group\user"
    std::string Password;
};

// Three choice questions "Вопрос 2", "Вопрос 3", "Вопрос 5" of those weights, with the options
// "Ответ 0" to "Ответ 2", the second one right.
inline std::unique_ptr<ToxTest> WeightedChoiceTest()
{
    auto test = std::make_unique<ToxTest>();
    for (int weight : {2, 3, 5}) {
        auto q = std::make_unique<TTestQuestion>();
        q->GetQuestion().SetText("Вопрос " + std::to_string(weight));
        for (int i = 0; i < 3; ++i)
            q->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(i));
        q->GetTestState().AddAnswer(1);
        q->SetPoints(weight);
        test->GetSection().AddQuestion(std::move(q));
    }
    return test;
}

// A command's outcome: the error text (empty on success) and the reply's bytes.
struct TReply {
    std::string Error;
    std::string Bytes;
    bool Ok() const { return Error.empty(); }
};

inline TReply Call(TTransmitter& t, int64_t channel, const std::string& command,
                   const std::string& body = {})
{
    TReply reply;
    try {
        TFastStringStream request(body);
        std::unique_ptr<TInputStream> in = t.Send(channel, command, &request, "");
        reply.Bytes = in->ReadBlock(in->Remaining());
    } catch (const Exception& e) {
        reply.Error = e.Message();
    }
    return reply;
}

// The body of SETANSWER.
inline std::string AnswerRequest(int32_t ordinal, const std::string& stateBag)
{
    TFastMemoryStream s;
    WriteStreamInteger(s, ordinal);
    WriteStreamSizedString(s, stateBag);
    return s.ToString();
}

class TStudentServer {
public:
    // folder: an empty throw-away folder for the data and the configuration.
    TStudentServer(const std::string& folder, TKernelTransport transport, int studentCount)
        : folder_(folder), transport_(transport)
    {
        for (int i = 0; i < studentCount; ++i) {
            TStudent s;
            s.SID = kFirstStudentSID + i;
            s.LastName = "Студент" + std::to_string(i + 1);
            s.Account = std::string(kStudentGroupName) + "\\" + s.LastName;
            s.Password = "p" + std::to_string(i + 1);
            students_.push_back(s);
        }
    }
    ~TStudentServer() { Stop(); }
    TStudentServer(const TStudentServer&) = delete;
    TStudentServer& operator=(const TStudentServer&) = delete;

    // Copies the template, adds the students and starts the server.
    void Start()
    {
        std::filesystem::create_directories(Store());
        std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Store() + "/master.oxeldb");
        SeedStudents();
        WriteConfiguration();
        SetDatastore(std::make_unique<TDatastore>(iniFile_));
        const TIniFile ini(iniFile_);
        hub_ = std::make_unique<THub>(&log_, ini.ReadSectionValues("Hub"));
        kernel_ = std::make_unique<ToxKernel>(iniFile_, &log_, *hub_);
        kernel_->WaitForInitialization();
        hub_->AttachReceiver(TLocalReceiver::StaticClass(), {});
        if (transport_ == TKernelTransport::Tcp) {
            tcpPort_ = PickFreePort();
            std::vector<std::string> params = KernelTestServerKey().PrivateLines();
            params.push_back(Format("Port=%d", tcpPort_));
            hub_->AttachReceiver(std::make_unique<TNetReceiver>(), params);
        }
        // Announces every 3 s as configured; a poke lets the node announce at once. The node
        // announces first as it starts, before its first wait.
        node_ = std::make_unique<TNodeServer>(iniFile_, &log_, *hub_, [this](TEvent& quit, int ms) {
            {
                std::lock_guard lock(cycleMutex_);
                ++cyclesEnded_;
            }
            cycleEnded_.notify_all();
            const bool quitting = TEvent::WaitForAny({&quit, &poke_}, ms) == 0;
            std::lock_guard lock(cycleMutex_);
            ++cyclesBegun_;
            return quitting;
        });
        node_->WaitForInitialization();
    }

    // Stops the node, the kernel and the hub, as the server does.
    void Stop()
    {
        node_.reset();
        if (kernel_) {
            kernel_->RequestQuit();
            kernel_->WaitFor();
            kernel_.reset();
        }
        hub_.reset();
        if (iniFile_.size())
            SetDatastore(nullptr);
        iniFile_.clear();
    }

    // Stores an active task for the test on the node and waits until its program serves the
    // task's channel. The profile (when given) is the first of the test's profile collection.
    TID PlaceTask(const ToxTest& test, const ToxTestProfile* profile, const std::string& title,
                  const TSIDArray& respond = {kStudentGroupSID})
    {
        std::unique_ptr<TTransmitter> t =
            Connect(SupervisorLogonName(), SeedValue("SupervisorPassword"));
        ToxStorageClient storage(*t, 0);
        // The task manager stores a task in one command; these are several, and the node
        // announces when it likes: the service stays paused until its test and profiles are
        // stored, else the node may launch it without them.
        TTestService service;
        service.Name = ServiceStateChar(false) + title;
        service.SetOriginalTestID(test.ID != 0 ? test.ID : 1);
        service.SetOriginalTestName(title);
        service.SetRespondSIDs(respond);
        storage.CreateObject(service, kNodeObjectID);
        PlacementStep();
        std::unique_ptr<ToxTest> copy = Copy(test);
        copy->Name = TTestService::GetStandardTestName();
        storage.CreateObject(*copy, service.ID);
        PlacementStep();
        if (profile) {
            ToxTestProfileCollection profiles;
            profiles.Name = ToxTestProfileCollection::GetStandardName();
            profiles.AddProfile(*profile);
            storage.CreateObject(profiles, copy->ID);
            PlacementStep();
        }
        storage.MoveObjects({service.ID}, kNodeObjectID, kNodeObjectID,
                            std::vector<std::string>{ServiceStateChar(true) + title});
        poke_.SetEvent();
        if (!WaitForChannel(service.ID, true))
            throw Exception("The task's program did not start.");
        return service.ID;
    }

    // Called by PlaceTask after each of its commands but the last: a test's announcements
    // there show what the node makes of a task stored in part.
    void SetPlacementStep(std::function<void()> step) { placementStep_ = std::move(step); }

    // Has the node announce once after what has been stored so far and act on the reply;
    // false when that did not happen within kStudentRunWaitS (a busy machine is slow, not
    // stuck).
    bool AnnounceNow()
    {
        std::unique_lock lock(cycleMutex_);
        // The announcement that begins after this one: it sees what is committed now.
        const int64_t target = cyclesBegun_ + 1;
        poke_.SetEvent();
        return cycleEnded_.wait_for(lock, std::chrono::seconds(kStudentRunWaitS),
                                    [&] { return cyclesEnded_ >= target; });
    }

    // Pauses (the program stops and its channel closes) or resumes the task, as the kernel
    // does by renaming the service object; waits until the node has followed.
    bool SetTaskActive(TID task, bool active)
    {
        Exec("UPDATE OBJECTS SET OBJECT_NAME = '" + std::string(active ? "+" : "-") +
             "' || SUBSTRING(OBJECT_NAME FROM 2), OBJECT_NAME_UPPER = '" +
             std::string(active ? "+" : "-") +
             "' || SUBSTRING(OBJECT_NAME_UPPER FROM 2) WHERE ID = " + std::to_string(task));
        poke_.SetEvent();
        return WaitForChannel(task, active);
    }

    // A connection that logs on with the account at its first command.
    std::unique_ptr<TTransmitter> Connect(const std::string& account,
                                          const std::string& password) const
    {
        if (transport_ == TKernelTransport::Tcp) {
            const TStormKeyText& key = KernelTestServerKey();
            auto t = TTransmitter::CreateMatching(Format("127.0.0.1:%d", tcpPort_),
                                                  {"Key.N=" + key.N, "Key.E=" + key.E}, account,
                                                  password, true);
            t->SetTimeout(60000);
            return t;
        }
        return TTransmitter::CreateMatching("*", {}, account, password, true);
    }
    std::unique_ptr<TTransmitter> ConnectStudent(int i) const
    {
        return Connect(students_.at(static_cast<size_t>(i)).Account,
                       students_.at(static_cast<size_t>(i)).Password);
    }

    const std::vector<TStudent>& Students() const { return students_; }
    TKernelTransport Transport() const { return transport_; }
    uint16_t TcpPort() const { return tcpPort_; }  // 0 over "*"
    TMemoryLog& Log() { return log_; }
    THub& Hub() { return *hub_; }
    std::string Store() const { return folder_ + "/store"; }
    std::vector<std::string> DBParams() const
    {
        return {"DBPath=" + Store() + "/master.oxeldb", "DBUserName=OXEL"};
    }

    // Runs the statement in a committed transaction of its own.
    void Exec(const std::string& sql) const
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            q->ExecSQL();
        }
        connection.Commit();
    }
    // The first column of every row as text ("NULL" for NULL).
    std::vector<std::string> Rows(const std::string& sql) const
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        std::vector<std::string> rows;
        {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            for (q->Open(); !q->Eof(); q->Next())
                rows.push_back(q->Field(0).IsNull() ? "NULL" : q->Field(0).AsString());
        }
        connection.Commit();
        return rows;
    }

    // True once the channel is open (or closed) as asked, within kStudentRunWaitS.
    bool WaitForChannel(int64_t channel, bool open)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kStudentRunWaitS);
        for (;;) {
            {
                THubLock lock(*hub_);
                if ((hub_->GetChannelByID(channel) != nullptr) == open)
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A value of the template's seed settings (the initial passwords).
    static std::string SeedValue(const std::string& name)
    {
        return TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
            .ReadString("Seed", name, "");
    }

private:
    void PlacementStep()
    {
        if (placementStep_)
            placementStep_();
    }

    static std::unique_ptr<ToxTest> Copy(const ToxTest& test)
    {
        auto copy = std::make_unique<ToxTest>();
        ReadObjectFromString(WriteObjectToString(test), *copy);
        return copy;
    }

    void SeedStudents()
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        {
            auto group = connection.NewQuery();
            group->SetSQL("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (:SID, 1, "
                          ":N, :U)");
            group->Param("SID").SetInt64(kStudentGroupSID);
            group->Param("N").SetString(kStudentGroupName);
            group->Param("U").SetString(AnsiUpperCase(kStudentGroupName));
            group->ExecSQL();
            auto roster = connection.NewQuery();
            roster->SetSQL("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (:R, :M)");
            roster->Param("R").SetInt64(kFixedRosterSID);
            roster->Param("M").SetInt64(kStudentGroupSID);
            roster->ExecSQL();
            auto user = connection.NewQuery();
            user->SetSQL("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                         "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) "
                         "VALUES (:SID, 2, :L, '', '', :LU, '', '', :P, :PSW)");
            for (const TStudent& s : students_) {
                user->Param("SID").SetInt64(s.SID);
                user->Param("L").SetString(s.LastName);
                user->Param("LU").SetString(AnsiUpperCase(s.LastName));
                user->Param("P").SetInt64(kStudentGroupSID);
                user->Param("PSW").SetString(s.Password);
                user->ExecSQL();
            }
        }
        connection.Commit();
    }

    void WriteConfiguration()
    {
        iniFile_ = folder_ + "/oxelMaster.ini";
        WriteTextFile(iniFile_, "[Datastore]\nLocation=" + Store() +
                                    "\n[Subsystems]\nKernel=1\nNode=1\n[Node]\nNodeName=" +
                                    kDefaultNodeName + "\nLogonName=" + NodeLogonName() +
                                    "\nPassword=" + SeedValue("NodePassword") +
                                    "\n[KernelConnection]\nAddress=*\n");
    }

    std::string folder_;
    TKernelTransport transport_;
    std::vector<TStudent> students_;
    std::string iniFile_;
    TMemoryLog log_;
    TEvent poke_{false, false};
    // The node's announcements begun and ended; the first begins as it starts.
    std::mutex cycleMutex_;
    std::condition_variable cycleEnded_;
    int64_t cyclesBegun_ = 1;
    int64_t cyclesEnded_ = 0;
    std::function<void()> placementStep_;
    std::unique_ptr<THub> hub_;
    std::unique_ptr<ToxKernel> kernel_;
    uint16_t tcpPort_ = 0;
    std::unique_ptr<TNodeServer> node_;
};

}  // namespace studentrun
