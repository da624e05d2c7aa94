// The node against a kernel of the same process: logon, announcements stepped by the test,
// services launched, paused, relaunched and deleted, local storage, and stopping.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kernel/Kernel.h"
#include "kernel/KernelProcessors.h"
#include "kernel/ServiceManager.h"
#include "kernel/StorageManager.h"
#include "kernel/Session.h"
#include "mod/oxelAdmin/Node.h"
#include "mod/oxelBase/OxTest.h"
#include "server/NodeServer.h"
#include "server/SeedContent.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"

namespace {

// Runs a real node and a real kernel in one process, joined by one in-memory hub, and checks the
// outcome through log lines, database rows and the statuses the kernel reports. The node blocks in
// TCycleGate between announcements, so the test thread decides when a cycle runs, while service
// threads report to TServiceTracker at their own pace. Tests change the kernel through
// TControlProcessor, then step the node and wait for the effect. The kernel has to be up before
// the node starts, and the node has to stop first, because its last act is a message to the
// kernel. One test swaps the kernel for THeldKernel to catch the node in the middle of an
// announcement.
constexpr auto kWait = std::chrono::seconds(30);

// What the test services are doing, for the test thread to wait on.
class TServiceTracker {
public:
    void Started(TID id)
    {
        std::lock_guard guard(mutex_);
        // Counts launches as well as the current state, so a test can tell a relaunch from the
        // first run. The count stays when the service ends.
        ++runs_[id];
        running_[id] = true;
        changed_.notify_all();
    }
    void Ended(TID id)
    {
        std::lock_guard guard(mutex_);
        running_[id] = false;
        changed_.notify_all();
    }
    // The runs argument is a minimum: after a pause and a relaunch, WaitRunning(id, true, 2) holds
    // only once the second run has begun. An ID never seen reads as not running with 0 runs, so
    // waiting for it to be stopped with the default of 1 run times out and returns false.
    bool WaitRunning(TID id, bool running, int runs = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait,
                                 [&] { return running_[id] == running && runs_[id] >= runs; });
    }
    // Service IDs start again with every fresh database.
    void Reset()
    {
        std::lock_guard guard(mutex_);
        runs_.clear();
        running_.clear();
    }
    int Runs(TID id)
    {
        std::lock_guard guard(mutex_);
        return runs_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<TID, int> runs_;
    std::map<TID, bool> running_;
};

// One instance for the whole process, because a service holds nothing but its saved data and has
// no pointer to the fixture. It therefore outlives each test and has to be reset between them.
TServiceTracker& Tracker()
{
    static TServiceTracker tracker;
    return tracker;
}

}  // namespace

// Runs until asked to quit; one that is told to fail raises at once.
class TTestNodeService : public TService {
    OX_CLASS(TTestNodeService, TService);

public:
    bool Fail = false;

    void Run(const TServiceContext& context, std::atomic<bool>& started) override
    {
        // Raised before the started flag and the tracker are touched, so a failing run is never
        // counted. Tests have to count its log lines instead.
        if (Fail)
            throw Exception("Сбой службы.");
        // Set before the tracker is told. A test that has seen WaitRunning succeed can then step
        // the node once and expect the service to be announced as running.
        started = true;
        Tracker().Started(ID);
        context.QuitEvent->WaitFor();
        // Comes just before the thread returns, not after it has ended. A test that needs the node
        // to have noticed must go on stepping until the node logs it.
        Tracker().Ended(ID);
    }

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        // The base class data goes first, then this class's own format number and field.
        // LoadDataInternal has to read them back in the same order.
        TService::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteBoolean(Fail, "Fail");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        TService::LoadDataInternal(reader);
        // Checked before the field is read, so data with a format number above 1 is turned away
        // rather than misread.
        CheckFormat(reader.ReadFormat() <= 1);
        Fail = reader.ReadBoolean();
    }
};
OX_REGISTER_CLASS(TTestNodeService);

namespace {

constexpr int64_t kControlChannel = -601;

// The pause between announcements, stepped by the test: the node waits here until the test
// lets it run one more cycle or the node is asked to quit.
class TCycleGate {
public:
    // The returned function captures this gate, so the gate must outlive the node that calls it.
    TNodeServer::TCycleWait Wait()
    {
        return [this](TEvent& quit, int milliseconds) {
            {
                std::lock_guard guard(mutex_);
                // Raised before blocking, so the count equals the cycles finished and a test
                // thread woken by it knows the node has come to rest here.
                ++cycles_;
                intervals_.push_back(milliseconds);
                changed_.notify_all();
            }
            // True when the first event in the list, quit, ended the wait, which tells the node to
            // stop. A step gives false, and the node runs another cycle.
            return TEvent::WaitForAny({&quit, &step_}, TEvent::kInfinite) == 0;
        };
    }
    // Waits until the node has finished n cycles.
    bool WaitForCycles(int n)
    {
        // The number is a total since the gate was made, not a number of further cycles. A node
        // that stops or hangs makes this return false after kWait.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return cycles_ >= n; });
    }
    // Lets the node run one more cycle and waits until it has.
    bool Step()
    {
        int next = 0;
        {
            // The target is taken before the node is released. With 1 cycle done it is 2; read
            // after SetEvent, it could already see 2 and wait for a third cycle that nobody has
            // allowed.
            std::lock_guard guard(mutex_);
            next = cycles_ + 1;
        }
        step_.SetEvent();
        return WaitForCycles(next);
    }
    std::vector<int> Intervals()
    {
        std::lock_guard guard(mutex_);
        return intervals_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int cycles_ = 0;
    std::vector<int> intervals_;
    // Nothing here resets this event by hand, so one SetEvent must release a single wait. If it
    // stayed set, the node would run on without the test.
    TEvent step_{false, false};
};

// The test's own commands on the kernel's thread, as the supervisor: place a service, switch
// it, delete it, ask for statuses, add a node object.
class TControlProcessor : public ToxProcessor {
public:
    explicit TControlProcessor(TServiceManager& manager)
        : ToxProcessor(manager, kControlChannel, true, true), manager_(manager)
    {}

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override
    {
        // Assigned afresh on each command, before any branch, so the calls below run with the
        // supervisor's rights whoever sent the request.
        TAccessToken supervisor;
        supervisor.AssignSIDs(TSIDArray{kSupervisorUserSID});
        manager_.Session().SetAccessToken(supervisor);
        auto out = std::make_unique<TFastMemoryStream>();
        TStorageManager& storage = Kernel().StorageManager();
        if (command == "PLACE") {
            TTestNodeService service;
            // Read in the order Place writes them: text, active flag, fail flag. The service's ID
            // is sent back only after PlaceService, since that call gives it one.
            const std::string text = request.ReadString();
            const bool active = request.ReadBoolean();
            service.Fail = request.ReadBoolean();
            manager_.PlaceService(service, text, active);
            WriteStreamID(*out, service.ID);
        } else if (command == "STATE") {
            // Read in a statement of its own. C++ does not fix the order in which arguments are
            // evaluated, so reading both inside the call could take the flag's bytes before the
            // ID's.
            const TID id = ReadInputID(request);
            manager_.SetServiceState(id, request.ReadBoolean());
        } else if (command == "DELETE") {
            const TID id = ReadInputID(request);
            storage.DeleteObjectsInternal({id}, false, manager_.GetServiceNodeID(id));
        } else if (command == "STATUS") {
            std::vector<TServiceStatus> list;
            manager_.GetServiceStatus(ReadInputIDs(request), list);
            // Two letters a service, upper case for yes: "AR" is active and running, "Ar" active
            // but not running, "ar" neither.
            for (const TServiceStatus& s : list)
                WriteStreamSizedString(*out,
                                       std::string(s.Active ? "A" : "a") + (s.Running ? "R" : "r"));
        } else if (command == "ADDNODE") {
            TNode node;
            node.SetAddress(kKernelNodeAddress);
            storage.CreateObjectInternal(request.ReadString(), WriteObjectToString(node), false,
                                         kNodesObjectID);
        } else {
            throw CreateUnknownCommandException();
        }
        // Empty for STATE, DELETE and ADDNODE, whose callers look only at whether the command
        // failed.
        return out;
    }

private:
    TServiceManager& manager_;
};

std::string NodePassword()
{
    // The section line is put in front of the settings text so that its keys can be looked up
    // under "Seed". A missing key gives an empty string.
    return TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
        .ReadString("Seed", "NodePassword", "");
}

class NodeTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // The tracker is shared by the whole process, so runs left from the previous test would
        // otherwise count for services that get the same IDs here.
        Tracker().Reset();
    }
    void TearDown() override
    {
        // The order matters: the stopping node still sends its shutdown notification, so the
        // kernel and hub must be alive. The hub goes after everything that was given a reference
        // to it.
        node.reset();
        control.reset();
        kernel.reset();
        hub.reset();
        ServerFixture::TearDown();
    }

    // Only the node's name varies; the logon name and password stay those of the seeded account. A
    // test passing an unknown name therefore has the node refused for its name and not for its
    // credentials.
    std::string NodeSections(const std::string& nodeName = kDefaultNodeName)
    {
        return "[Node]\nNodeName=" + nodeName + "\nLogonName=" + NodeLogonName() +
               "\nPassword=" + NodePassword() + "\n[KernelConnection]\nAddress=*\n";
    }

    void StartKernel(const std::string& ini)
    {
        hub = std::make_unique<THub>(&log, std::vector<std::string>{});
        // The receiver is attached before the kernel and the node are built on the hub, so both
        // sides can meet within the process.
        hub->AttachReceiver(TLocalReceiver::StaticClass(), {});
        kernel = std::make_unique<ToxKernel>(
            ini, &log, *hub,
            [](ToxKernel& k, TCommandDispatcher& dispatcher) {
                // Hooks the test's channel into the kernel's own dispatcher, so control commands
                // are handled there beside the regular ones.
                dispatcher.AddProcessor(std::make_unique<TControlProcessor>(k.ServiceManager()));
            },
            dir.File("resources"));
        kernel->WaitForInitialization();
        control = Client();
    }

    void StartNode(const std::string& ini)
    {
        node = std::make_unique<TNodeServer>(ini, &log, *hub, gate.Wait());
        node->WaitForInitialization();
        // The first announcement needs no step: the node makes it by itself and then blocks in the
        // gate. The first Step in a test thus waits for cycle 2. A failed assertion here leaves
        // only this helper, and the test body goes on.
        ASSERT_TRUE(gate.WaitForCycles(1));
    }

    void StartAll(const std::string& nodeName = kDefaultNodeName)
    {
        // The kernel and the node read the same settings text, each being handed the whole of it.
        const std::string ini = Configure(NodeSections(nodeName));
        StartKernel(ini);
        StartNode(ini);
    }

    std::string Control(const std::string& command, TFastMemoryStream& request,
                        std::unique_ptr<TInputStream>* reply = nullptr)
    {
        // A refusal comes back as its message text, so callers compare with "ok" and a failed
        // check prints the reason. In that case the reply pointer is left as it was.
        try {
            auto r = control->Send(kControlChannel, command, &request, "");
            if (reply)
                *reply = std::move(r);
            return "ok";
        } catch (const Exception& e) {
            return e.Message();
        }
    }
    TID Place(const std::string& text, bool active, bool fail = false)
    {
        TFastMemoryStream r;
        WriteStreamSizedString(r, text);
        WriteStreamBoolean(r, active);
        WriteStreamBoolean(r, fail);
        std::unique_ptr<TInputStream> reply;
        EXPECT_EQ(Control("PLACE", r, &reply), "ok");
        // An ID of 0 means the command failed; the expectation above has already recorded why.
        return reply ? ReadInputID(*reply) : 0;
    }
    void SetState(TID id, bool active)
    {
        TFastMemoryStream r;
        WriteStreamID(r, id);
        WriteStreamBoolean(r, active);
        EXPECT_EQ(Control("STATE", r), "ok");
    }
    std::vector<std::string> Status(const TIDArray& ids)
    {
        TFastMemoryStream r;
        WriteStreamIDs(r, ids);
        std::unique_ptr<TInputStream> reply;
        const std::string status = Control("STATUS", r, &reply);
        // The error text becomes the only element, so a comparison with the expected statuses
        // fails and shows it.
        if (status != "ok")
            return {status};
        std::vector<std::string> out;
        while (reply->Remaining() > 0)
            out.push_back(reply->ReadString());
        return out;
    }

    // NODE_SERVICES as "ID:NODE_NAME" rows.
    std::vector<std::string> LocalStorage()
    {
        // A connection of its own for each call, apart from those of the kernel and the node, so
        // the rows come from the database and not from anything they hold in memory.
        TDBConnection connection(nullptr, "", Datastore().DatabaseParams(), false);
        connection.StartTransaction();
        std::vector<std::string> rows;
        {
            auto q = connection.NewQuery();
            q->SetSQL("SELECT ID || ':' || NODE_NAME FROM NODE_SERVICES ORDER BY ID");
            for (q->Open(); !q->Eof(); q->Next())
                rows.push_back(q->Field(0).AsString());
        }
        connection.Commit();
        return rows;
    }
    void ExecSql(const std::string& sql)
    {
        // Independent of the kernel, so tests can use it to put rows in place before StartKernel.
        TDBConnection connection(nullptr, "", Datastore().DatabaseParams(), false);
        connection.StartTransaction();
        {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            q->ExecSQL();
        }
        connection.Commit();
    }

    void ExpectNoNodeErrors()
    {
        // rfind with position 0 matches only at the start of the line. "![svc-12] ..." is caught,
        // while a line that merely quotes such text further on is not.
        for (const std::string& line : log.Lines())
            EXPECT_TRUE(line.rfind("![node]", 0) != 0 && line.rfind("![svc-", 0) != 0) << line;
    }

    // Steps the node, for a bounded time, until cond holds.
    bool StepUntil(const std::function<bool()>& cond)
    {
        // Bounded by time, not by cycles: a service thread that logs on runs at its own pace
        // (much slower under the sanitizers) while the stepped cycles take no time at all.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // The condition is tested before the first step, so one that already holds costs no cycle.
        // On a timeout or a stuck node it is tested one last time, in case it has just come true.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline || !gate.Step())
                return cond();
        }
        return true;
    }

    // The text with every "%lld" replaced by the ID.
    static std::string Line(std::string text, TID id)
    {
        const std::string number = std::to_string(id);
        // The 4 is the length of "%lld". With ID 12, "[svc-%lld] +%lld" becomes "[svc-12] +12".
        // The search resumes at the inserted digits, which cannot contain the pattern, so the loop
        // ends.
        for (size_t at = text.find("%lld"); at != std::string::npos; at = text.find("%lld", at))
            text.replace(at, 4, number);
        return text;
    }

    // The log and the gate are declared first and so destroyed last, as the kernel and the node
    // keep using them until they are gone.
    TMemoryLog log;
    TCycleGate gate;
    std::unique_ptr<THub> hub;
    std::unique_ptr<ToxKernel> kernel;
    std::unique_ptr<TTransmitter> control;
    std::unique_ptr<TNodeServer> node;
};

std::string NodeKey()
{
    // NODE_SERVICES holds the node's name in upper case, so expected rows and inserted ones have
    // to use this form.
    return AnsiUpperCase(kDefaultNodeName);
}

TEST_F(NodeTest, NodeRunsActiveServicesEachInAThreadAndPausesNegatedOnes)
{
    StartAll();
    EXPECT_TRUE(log.Contains(" [node] Initialization complete."));
    // Two active services and one paused: all three get registered and given local storage, but
    // only the active ones are launched.
    const TID a = Place("Задача А", true);
    const TID b = Place("Задача Б", false);
    const TID c = Place("Задача В", true);

    ASSERT_TRUE(gate.Step());
    for (const TID id : {a, b, c}) {
        EXPECT_TRUE(log.Contains(Line(" [node] Registered service %lld.", id)));
        EXPECT_TRUE(log.Contains(Line(" [node] Created local storage for service %lld.", id)));
    }
    EXPECT_EQ(LocalStorage(),
              (std::vector<std::string>{Line("%lld:", a) + NodeKey(), Line("%lld:", b) + NodeKey(),
                                        Line("%lld:", c) + NodeKey()}));
    ASSERT_TRUE(Tracker().WaitRunning(a, true));
    ASSERT_TRUE(Tracker().WaitRunning(c, true));
    EXPECT_EQ(Tracker().Runs(b), 0) << "a paused service is not launched";
    EXPECT_TRUE(log.Contains(Line(" [svc-%lld] Launching: \"+%lld Задача А\".", a)));

    // Started services are announced as running.
    ASSERT_TRUE(gate.Step());
    EXPECT_EQ(Status({a, b, c}), (std::vector<std::string>{"AR", "ar", "AR"}));

    // Paused: asked to quit once, reaped, not relaunched while paused.
    SetState(a, false);
    ASSERT_TRUE(gate.Step());
    ASSERT_TRUE(Tracker().WaitRunning(a, false));
    const std::string terminated = Line(" [node] Service %lld terminated.", a);
    // The service's thread has left its wait, but the node notices that only in a later cycle, and
    // how many it takes depends on thread timing.
    ASSERT_TRUE(StepUntil([&] { return log.Contains(terminated); }));
    // Two more cycles while paused: a repeated quit request or a relaunch would push the counts
    // below past 1.
    ASSERT_TRUE(gate.Step());
    ASSERT_TRUE(gate.Step());
    EXPECT_EQ(log.Count(Line(" [node] Terminating service %lld.", a)), 1);
    EXPECT_EQ(log.Count(Line(" [node] Service %lld terminated.", a)), 1);
    EXPECT_EQ(Tracker().Runs(a), 1);
    EXPECT_EQ(Status({a}), (std::vector<std::string>{"ar"}));
    EXPECT_EQ(LocalStorage().size(), 3u) << "pausing keeps the local storage";

    // Active again: relaunched in the next cycle.
    SetState(a, true);
    ASSERT_TRUE(gate.Step());
    ASSERT_TRUE(Tracker().WaitRunning(a, true, 2));
    EXPECT_EQ(log.Count(Line(" [node] Launching service %lld.", a)), 2);

    // Gone from the kernel: marked once, its storage deleted only after its thread ended.
    TFastMemoryStream del;
    WriteStreamID(del, c);
    ASSERT_EQ(Control("DELETE", del), "ok");
    ASSERT_TRUE(gate.Step());
    EXPECT_EQ(log.Count(Line(" [node] Service %lld marked for deletion.", c)), 1);
    ASSERT_TRUE(Tracker().WaitRunning(c, false));
    // The node has been held in the gate since it marked the service, so it cannot have removed
    // the row yet, even though the service has already reported its end.
    EXPECT_EQ(LocalStorage().size(), 3u) << "kept while the thread winds down";
    const std::string deleted = Line(" [node] Deleted local storage for service %lld.", c);
    ASSERT_TRUE(StepUntil([&] { return log.Contains(deleted); }));
    EXPECT_EQ(log.Count(Line(" [node] Service %lld marked for deletion.", c)), 1);
    EXPECT_TRUE(log.Contains(Line(" [node] Unregistered service %lld.", c)));
    EXPECT_EQ(LocalStorage().size(), 2u);

    EXPECT_EQ(gate.Intervals().front(), 3000);
    // Checked before the node is stopped, so it covers the cycles above and leaves the shutdown to
    // the checks that follow.
    ExpectNoNodeErrors();

    // Stopping waits for every service and tells the kernel that nothing runs any more.
    node.reset();
    // Still 2 runs: the wait is for the end of the relaunched run, and the node's destruction must
    // have brought it about.
    EXPECT_TRUE(Tracker().WaitRunning(a, false, 2));
    EXPECT_TRUE(log.Contains(Line(" [node] Waiting for service %lld to terminate.", a)));
    EXPECT_TRUE(log.Contains(" [node] Sending shutdown notification."));
    EXPECT_TRUE(log.Contains(" [node] Stopped."));
    // Service a remains active in the kernel, as stopping the node does not pause it, but it is no
    // longer running: "Ar".
    EXPECT_EQ(Status({a, b}), (std::vector<std::string>{"Ar", "ar"}));
}

TEST_F(NodeTest, FailingServiceIsLoggedAndRetriedEveryCycle)
{
    StartAll();
    const TID id = Place("Сбойная", true, true);
    const std::string launching = Line(" [node] Launching service %lld.", id);
    ASSERT_TRUE(StepUntil([&] { return log.Count(launching) >= 3; }));
    // One fewer than the launches: the third run may have been launched but not yet have logged
    // its error when the count reaches 3.
    EXPECT_GE(log.Count(Line("![svc-%lld] Fatal error: Сбой службы.", id)), 2);
    // The exception comes before the started flag is set, so the service stays active but is never
    // announced as running.
    EXPECT_EQ(Status({id}), (std::vector<std::string>{"Ar"}));
}

TEST_F(NodeTest, UnknownNodeIsRefusedLoggedOnceAndRecovers)
{
    // Succeeds although the node is unknown, because a refused announcement still ends in the gate
    // and counts as a cycle.
    StartAll("Нет такого");
    ASSERT_TRUE(gate.Step());
    ASSERT_TRUE(gate.Step());
    // Three announcements have been refused by now, the first one and two steps, yet the error
    // appears once.
    EXPECT_EQ(log.Count("![node] Synchronization error: Доступ запрещен."), 1);

    TFastMemoryStream r;
    WriteStreamSizedString(r, "Нет такого");
    ASSERT_EQ(Control("ADDNODE", r), "ok");
    ASSERT_TRUE(gate.Step());
    EXPECT_TRUE(log.Contains(" [node] Synchronization restored."));
}

TEST_F(NodeTest, NodeCleansUpOnlyItsOwnLocalStorage)
{
    const std::string ini = Configure(NodeSections());
    // Left over from this node (its service was archived while the node was down) and rows
    // of another node that shares the database.
    ExecSql("INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (901, '" + NodeKey() + "')");
    ExecSql("INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (900, 'ДРУГОЙ УЗЕЛ')");
    StartKernel(ini);
    StartNode(ini);
    EXPECT_TRUE(log.Contains(" [node] Deleted local storage for service 901."));
    EXPECT_EQ(LocalStorage(), (std::vector<std::string>{"900:ДРУГОЙ УЗЕЛ"}));
}

// A kernel stand-in whose announcement waits until the test lets it answer; it answers as a
// stopping kernel does, with the refusal its closing channels give.
class THeldKernel {
public:
    explicit THeldKernel(THub& hub)
    {
        dispatcher_.AddProcessor(std::make_unique<TLogonStub>());
        dispatcher_.AddProcessor(std::make_unique<TAnnounceStub>(*this));
        thread_ = std::thread([this, &hub] { dispatcher_.Run(hub, nullptr, quit_, &ready_); });
        // Waits until the dispatcher is ready, so a node created next finds somebody answering.
        ready_.WaitFor();
    }
    ~THeldKernel()
    {
        // Released first: an announcement still held in Perform would otherwise keep the join
        // below waiting for up to 30 seconds.
        release_.SetEvent();
        quit_.SetEvent();
        thread_.join();
    }

    TEvent entered_;  // an announcement arrived
    TEvent release_;  // answer it
    // Atomic because the stub raises it while serving a command and the test thread reads it.
    std::atomic<int> shutdowns_{0};

private:
    class TLogonStub : public TCommandProcessor {
    public:
        TLogonStub() : TCommandProcessor(-1) {}
        std::unique_ptr<TStream> Perform(const std::string&, TInputStream&, TSession&) override
        {
            // Accepts any logon without looking at it and answers with nothing, which is enough
            // for the node to go on to its announcement.
            return nullptr;
        }
    };
    class TAnnounceStub : public TCommandProcessor {
    public:
        explicit TAnnounceStub(THeldKernel& owner) : TCommandProcessor(-12), owner_(owner) {}
        std::unique_ptr<TStream> Perform(const std::string&, TInputStream& request,
                                         TSession&) override
        {
            // The string and the ID list are read only to reach the flag behind them. False is an
            // ordinary announcement, which is held; true is the shutdown notification, which is
            // counted and answered at once.
            request.ReadString();
            ReadInputIDs(request);
            if (!request.ReadBoolean()) {
                owner_.entered_.SetEvent();
                // Bounded, so a test that never releases it does not hang for good.
                owner_.release_.WaitFor(30000);
                throw Exception("Доступ запрещен.");
            }
            ++owner_.shutdowns_;
            auto out = std::make_unique<TFastMemoryStream>();
            // An empty ID list: the node gets a well-formed answer that names no services.
            WriteStreamIDs(*out, TIDArray{});
            return out;
        }

    private:
        THeldKernel& owner_;
    };

    TCommandDispatcher dispatcher_;
    TEvent quit_;
    TEvent ready_;
    std::thread thread_;
};

TEST_F(NodeTest, StopDuringAnAnnouncementLogsNoSynchronizationError)
{
    const std::string ini = Configure(NodeSections());
    hub = std::make_unique<THub>(&log, std::vector<std::string>{});
    hub->AttachReceiver(TLocalReceiver::StaticClass(), {});
    THeldKernel held(*hub);
    // Built directly and not through StartNode, which waits for the first cycle to finish. Here
    // that cycle cannot finish until the test releases the answer.
    node = std::make_unique<TNodeServer>(ini, &log, *hub, gate.Wait());
    node->WaitForInitialization();
    ASSERT_TRUE(held.entered_.WaitFor(30000)) << "the first announcement is in flight";

    // The quit request has to come before the release. The refusal then reaches a node that is
    // already stopping; the other way round it could be logged as a synchronization error, as it
    // is for an unknown node.
    node->RequestQuit();
    held.release_.SetEvent();
    node.reset();

    EXPECT_EQ(held.shutdowns_.load(), 1);
    EXPECT_TRUE(log.Contains(" [node] Sending shutdown notification."));
    EXPECT_TRUE(log.Contains(" [node] Stopped."));
    ExpectNoNodeErrors();
}

TEST_F(NodeTest, SystemFolderIsReadableOnlyByTheNodeAccount)
{
    const std::string ini = Configure(NodeSections());
    // Another member of the node's group, and a teacher.
    ExecSql("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
            "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) VALUES "
            "(50, 2, 'Другой', '', '', 'ДРУГОЙ', '', '', 7, 'x')");
    ExecSql("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (60, 1, 'Учителя', "
            "'УЧИТЕЛЯ')");
    // Makes the group added just above a member of role 4; the account added next is placed in
    // that group.
    ExecSql("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (4, 60)");
    ExecSql("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
            "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) VALUES "
            "(61, 2, 'Учитель', '', '', 'УЧИТЕЛЬ', '', '', 60, 'y')");
    StartKernel(ini);
    StartNode(ini);
    // Placed paused, so it is there to be read but never launched.
    const TID service = Place("Тест с ответами", false);

    struct TCase {
        std::string account, password;
        bool readable;
    };
    const TCase cases[] = {
        {NodeLogonName(), NodePassword(), true},
        {"Службы\\Другой", "x", false},
        {"Учителя\\Учитель", "y", false},
    };
    for (const TCase& c : cases) {
        // A separate connection for each account, so every request below is judged by that
        // account's rights alone.
        auto t = TTransmitter::CreateMatching("*", {}, c.account, c.password, true);
        // Both the system folder and a service in it are asked for, which gives six checks over
        // the three accounts.
        for (const TID id : {kNodeObjectID, service}) {
            TFastMemoryStream r;
            WriteStreamID(r, id);
            WriteStreamInt64(r, 0);
            auto reply = t->Send(-11, "RETRIEVE", &r, "");
            EXPECT_EQ(reply->ReadBoolean(), c.readable) << c.account << " " << id;
        }
    }
}

// A task of the task channel runs on the node, and the node follows its pausing and deletion
// at its next announcement, which comes every 3000 ms.
TEST_F(NodeTest, TheNodeFollowsTasksPausedAndDeletedAtItsNextAnnouncement)
{
    const std::string ini = Configure(NodeSections());
    // The supervisor may assign tests to the administrators' group.
    ExecSql("INSERT INTO TM_SUBJECT_ACL VALUES (6, 1, 'A', 'T')");
    StartKernel(ini);
    StartNode(ini);
    const std::string password =
        TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
            .ReadString("Seed", "SupervisorPassword", "");
    auto supervisor = TTransmitter::CreateMatching("*", {}, SupervisorLogonName(), password, true);

    TFastMemoryStream create;
    WriteStreamID(create, kRootObjectID);
    WriteStreamSizedString(create, "Тест");
    WriteStreamRawString(create, WriteObjectToString(ToxTest()));
    ToxHeader test;
    // The reply is the new object's header, needed here for its ID. The temporary holding the
    // reply lives to the end of the statement, so loading from it directly is sound.
    test.LoadData(*supervisor->Send(-11, "CREATE", &create, ""));

    TFastMemoryStream assign;
    WriteStreamID(assign, test.ID);
    WriteStreamSIDs(assign, TSIDArray{6});
    WriteStreamSizedString(assign, "");
    const TID task = ReadInputID(*supervisor->Send(-100, "ASSIGNTEST", &assign, ""));

    // DELETETASK takes the ID alone, so withPause leaves the flag out and the last argument is
    // then ignored. A refusal is not caught here and fails the test as an exception.
    auto taskCommand = [&](const std::string& command, bool withPause, bool pause) {
        TFastMemoryStream r;
        WriteStreamID(r, task);
        if (withPause)
            WriteStreamBoolean(r, pause);
        supervisor->Send(-100, command, &r, "");
    };

    // Launched at the next announcement, and reported running once the program has started.
    auto statusIs = [&](const std::string& status) {
        return Status({task}) == std::vector<std::string>{status};
    };
    ASSERT_TRUE(gate.Step());
    EXPECT_TRUE(log.Contains(Line(" [node] Launching service %lld.", task)));
    // Running is reported an announcement after the program has started on its own thread, so the
    // number of steps is left open.
    ASSERT_TRUE(StepUntil([&] { return statusIs("AR"); }));

    // Paused: the next announcement stops the program.
    taskCommand("PAUSETASK", true, true);
    ASSERT_TRUE(gate.Step());
    EXPECT_EQ(log.Count(Line(" [node] Terminating service %lld.", task)), 1);
    const std::string terminated = Line(" [node] Service %lld terminated.", task);
    ASSERT_TRUE(StepUntil([&] { return log.Contains(terminated); }));
    ASSERT_TRUE(StepUntil([&] { return statusIs("ar"); }));

    // Active again, then deleted: the program and its local storage go.
    taskCommand("PAUSETASK", true, false);
    ASSERT_TRUE(gate.Step());
    // The second launch comes in the very next cycle, as the earlier run has already been seen to
    // end.
    EXPECT_EQ(log.Count(Line(" [node] Launching service %lld.", task)), 2);
    ASSERT_TRUE(StepUntil([&] { return statusIs("AR"); }));
    taskCommand("DELETETASK", false, false);
    ASSERT_TRUE(gate.Step());
    EXPECT_EQ(log.Count(Line(" [node] Service %lld marked for deletion.", task)), 1);
    const std::string deleted = Line(" [node] Deleted local storage for service %lld.", task);
    ASSERT_TRUE(StepUntil([&] { return log.Contains(deleted); }));
    // The task was the only service on this node, so no row at all may be left.
    EXPECT_TRUE(LocalStorage().empty());

    for (const int interval : gate.Intervals())
        EXPECT_EQ(interval, kNodeAnnounceIntervalMs);
    // Pins the constant itself, since the loop above compares only against its name and would pass
    // with any value.
    EXPECT_EQ(kNodeAnnounceIntervalMs, 3000);
    ExpectNoNodeErrors();
}

}  // namespace
