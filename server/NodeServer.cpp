/*
 * Runs the services that the kernel assigns to this node, one thread for each. TNodeServer
 * announces itself to the kernel at intervals, naming the services that have started, and gets
 * back the IDs it should have; SyncServices then launches, stops or drops services to match. Each
 * TServiceThread builds its own transmitter, loads its service object by ID and runs it until it
 * ends or is asked to quit. The node's own thread handles the list of services and the rows in
 * NODE_SERVICES that mirror it. At the end the kernel is notified before the service threads are
 * stopped.
 */
#include "server/NodeServer.h"

#include <algorithm>

#include "kernel/Datastore.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/IniFile.h"
#include "tech/core/Log.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBQuery.h"

namespace {

constexpr char kNodeLogPrefix[] = "[node] ";

}  // namespace

// ---- TServiceThread ----

TServiceThread::TServiceThread(TLog* log, THub& hub,
                               std::unique_ptr<TFastMemoryStream> databaseParams,
                               std::unique_ptr<TFastMemoryStream> transmitterConfig, TID serviceID)
    : log_(log), hub_(hub), databaseParams_(std::move(databaseParams)),
      transmitterConfig_(std::move(transmitterConfig)), serviceID_(serviceID)
{
    // The thread may run at once, so it starts only after the members that Execute reads are set.
    Start();
}

TServiceThread::~TServiceThread()
{
    // The thread has to end before the members go, because Execute uses the two streams and
    // started_.
    RequestQuit();
    WaitFor();
}

void TServiceThread::Execute()
{
    const std::string prefix = Format("[svc-%lld] ", static_cast<long long>(serviceID_));
    try {
        transmitterConfig_->SetPosition(0);
        std::unique_ptr<TTransmitter> transmitter =
            TTransmitter::CreateMatchingConfig(*transmitterConfig_, true);
        // A stop also breaks off a command in progress, which then ends in the first catch below,
        // without a log line.
        transmitter->SetCancelEvent(&QuitEvent());
        std::unique_ptr<TService> service;
        {
            ToxStorageClient storage(*transmitter, 0);
            service = storage.FindTypedObject<TService>(serviceID_);
        }
        if (log_)
            log_->AddMessage(prefix + Format("Launching: \"%s\".", service->Name.c_str()));
        // The context points to objects of this thread and of the server, such as the local
        // transmitter, so it is good only for the duration of Run.
        TServiceContext context;
        context.QuitEvent = &QuitEvent();
        context.Log = log_;
        context.LogPrefix = prefix;
        context.Transmitter = transmitter.get();
        context.Hub = &hub_;
        // LaunchService has just written this stream, so its position is at the end and must go
        // back to the start.
        databaseParams_->SetPosition(0);
        TInputStream params(*databaseParams_, static_cast<int32_t>(databaseParams_->Size()));
        params.ReadStrings(context.DatabaseParams);
        service->Run(context, started_);
    } catch (const ETransmissionCancelledProgrammatically&) {
    } catch (const Exception& e) {
        // The error ends this thread only. SyncServices later finds it finished and, if the kernel
        // still lists the service, launches it again in the same pass.
        if (log_)
            log_->AddExceptionMessage(prefix + "Fatal error: " + e.Message());
    }
}

// ---- TNodeServer ----

TNodeServer::TNodeServer(const std::string& configFileName, TLog* log, THub& hub, TCycleWait wait)
    : configFileName_(configFileName), log_(log), hub_(hub), wait_(std::move(wait)), dbLog_(log)
{
    // The wait returns true to end the loop in SafeExecute. The default sleeps on the quit event,
    // so a stop does not have to sit out the interval. It is set before Start, as the thread calls
    // it.
    if (!wait_)
        wait_ = [](TEvent& quit, int milliseconds) { return quit.WaitFor(milliseconds); };
    Start();
}

TNodeServer::~TNodeServer()
{
    RequestQuit();
    WaitFor();
}

void TNodeServer::LogMessage(const std::string& text)
{
    if (log_)
        log_->AddMessage(kNodeLogPrefix + text);
}

void TNodeServer::LogError(const std::string& text)
{
    if (log_)
        log_->AddExceptionMessage(kNodeLogPrefix + text);
}

void TNodeServer::SafeExecute()
{
    // Done runs on both ways out, also when Init failed halfway, so it has to cope with members
    // that were never set.
    try {
        Init();
        LogMessage("Initialization complete.");
        InitCompleteEvent().SetEvent();

        // A lasting error is logged once and again only when its text changes: failures A, A, B
        // and then a success give the lines A, B and "restored".
        bool reporting = false;
        std::string lastError;
        do {
            try {
                Synchronize();
                if (reporting) {
                    LogMessage("Synchronization restored.");
                    reporting = false;
                }
            } catch (const ETransmissionCancelledProgrammatically&) {
                // the node is stopping
            } catch (const Exception& e) {
                // A stop can fail a command in other ways than by cancelling it (the kernel's
                // channels going away): that is no synchronisation error either.
                if (!QuitEvent().IsSet() && (!reporting || e.Message() != lastError))
                    LogError("Synchronization error: " + e.Message());
                reporting = true;
                lastError = e.Message();
            }
        } while (!wait_(QuitEvent(), kNodeAnnounceIntervalMs));

        SendShutdownNotification();
    } catch (...) {
        Done();
        throw;
    }
    Done();
}

void TNodeServer::Init()
{
    LogMessage("Initializing.");
    const TIniFile ini(configFileName_);
    nodeName_ = ini.ReadString("Node", "NodeName", "");
    // The rows in NODE_SERVICES are kept under the upper-case name, so a change of case in the
    // settings still finds them. The kernel gets the name as written.
    nodeKey_ = AnsiUpperCase(nodeName_);
    transmitter_ = TTransmitter::CreateMatching(ini.ReadString("KernelConnection", "Address", ""),
                                                ini.ReadSectionValues("KernelConnection"),
                                                ini.ReadString("Node", "LogonName", ""),
                                                ini.ReadString("Node", "Password", ""), true);
    transmitter_->SetTimeout(kNodeTransmitterTimeoutMs);
    // A stop thus interrupts a command that waits for the kernel; SendShutdownNotification has to
    // take the event off again.
    transmitter_->SetCancelEvent(&QuitEvent());
    databaseParams_ = Datastore().DatabaseParams();
    connection_ = std::make_unique<TDBConnection>(&dbLog_, kNodeLogPrefix, databaseParams_, true);
    connection_->Open();  // as the kernel's: no start that cannot use its database
    // The client works through *transmitter_, so it is made after it, and Done releases it first.
    serviceClient_ = std::make_unique<ToxServiceClient>(*transmitter_);
}

void TNodeServer::Synchronize()
{
    TIDArray running;
    for (const auto& service : services_)
        if (service->Thread && service->Thread->ServiceStarted())
            running.push_back(service->ID);
    const TIDArray ids = serviceClient_->Announce(nodeName_, running, false);
    // Only the kernel's answer shows which rows are stale, so the clean-up waits for the first
    // one. If it raises, the flag stays false and the next pass tries again.
    if (!synchronized_) {
        CleanUpLocalStorage(ids);
        synchronized_ = true;
    }
    SyncServices(ids);
}

void TNodeServer::SendShutdownNotification()
{
    LogMessage("Sending shutdown notification.");
    // The quit event is set by now and must not cancel this last command.
    transmitter_->SetCancelEvent(nullptr);
    // A failure is only logged, so an unreachable kernel does not turn an ordinary stop into an
    // error.
    try {
        serviceClient_->Announce(nodeName_, {}, true);
    } catch (const Exception& e) {
        LogError(Format("Error on sending shutdown notification: %s", e.Message().c_str()));
    }
}

void TNodeServer::Done()
{
    serviceClient_.reset();
    transmitter_.reset();
    // Threads are joined before their records go. The rows in NODE_SERVICES stay, and the first
    // synchronization after a restart compares them with the kernel's list.
    while (!services_.empty()) {
        TNodeService& service = *services_.back();
        if (service.Thread) {
            LogMessage(Format("Waiting for service %lld to terminate.",
                              static_cast<long long>(service.ID)));
            service.Thread->RequestQuit();
            service.Thread->WaitFor();
            service.Thread.reset();
        }
        LogMessage(Format("Unregistered service %lld.", static_cast<long long>(service.ID)));
        services_.pop_back();
    }
    connection_.reset();
    databaseParams_.clear();
    LogMessage("Stopped.");
}

void TNodeServer::InTransaction(const std::function<void()>& work)
{
    connection_->StartTransaction();
    try {
        work();
        connection_->Commit();
    } catch (...) {
        // A failed Commit may already have ended the transaction, so the rollback depends on one
        // still being open. The first exception goes on to the caller.
        if (connection_->InTransaction())
            connection_->Rollback();
        throw;
    }
}

void TNodeServer::CleanUpLocalStorage(const TIDArray& ids)
{
    InTransaction([&] {
        // Only this node's rows: other nodes may keep theirs in the same database.
        auto query = connection_->NewQuery();
        query->SetSQL("SELECT ID FROM NODE_SERVICES WHERE NODE_NAME = :NODE ORDER BY ID");
        query->Param("NODE").SetString(nodeKey_);
        TIDArray stale;
        for (query->Open(); !query->Eof(); query->Next()) {
            const TID id = query->Field(0).AsInt64();
            // A negative ID means a service to be stopped, not one to be forgotten, so its row
            // stays. With ids 5 and -7 and rows 5, 7 and 9, only 9 is stale.
            if (std::none_of(ids.begin(), ids.end(), [id](TID x) { return x == id || x == -id; }))
                stale.push_back(id);
        }
        // The IDs are collected first and deleted after the query is closed, so no row is removed
        // under an open cursor.
        query->Close();
        for (const TID id : stale)
            DeleteLocalStorage(id);
    });
}

bool TNodeServer::DeleteLocalStorage(TID id)
{
    // Opens no transaction of its own: both callers wrap it in InTransaction.
    auto query = connection_->NewQuery();
    query->SetSQL("DELETE FROM NODE_SERVICES WHERE ID = :ID AND NODE_NAME = :NODE");
    query->Param("ID").SetInt64(id);
    query->Param("NODE").SetString(nodeKey_);
    if (query->ExecSQL() == 0)
        return false;
    LogMessage(Format("Deleted local storage for service %lld.", static_cast<long long>(id)));
    return true;
}

void TNodeServer::CreateLocalStorage(TID id)
{
    InTransaction([&] {
        auto find = connection_->NewQuery();
        // The search is by ID alone, so a row under another node's name also counts as existing
        // and is left as it is.
        find->SetSQL("SELECT COUNT(*) FROM NODE_SERVICES WHERE ID = :ID");
        find->Param("ID").SetInt64(id);
        find->Open();
        const bool exists = find->Field(0).AsInt64() > 0;
        find->Close();
        if (exists)
            return;
        auto insert = connection_->NewQuery();
        insert->SetSQL("INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (:ID, :NODE)");
        insert->Param("ID").SetInt64(id);
        insert->Param("NODE").SetString(nodeKey_);
        insert->ExecSQL();
        LogMessage(Format("Created local storage for service %lld.", static_cast<long long>(id)));
    });
}

TNodeServer::TNodeService* TNodeServer::FindService(TID id)
{
    // The records are held by pointer, so the result stays valid when services_ grows, until the
    // record itself is erased.
    for (const auto& service : services_)
        if (service->ID == id)
            return service.get();
    return nullptr;
}

void TNodeServer::LaunchService(TNodeService& service)
{
    LogMessage(Format("Launching service %lld.", static_cast<long long>(service.ID)));
    auto params = std::make_unique<TFastMemoryStream>();
    WriteStreamSizedStrings(*params, databaseParams_);
    // The thread takes over both streams and makes its transmitter from the configuration, so it
    // does not share the node's.
    service.Thread = std::make_unique<TServiceThread>(log_, hub_, std::move(params),
                                                      transmitter_->GetConfig(), service.ID);
}

// The order of the steps matters: ended threads are reaped first, so that their records can be
// deleted or launched again in the same pass. A service that vanishes from ids is marked in one
// pass and deleted in a later one, once its thread is gone. If its ID returns meanwhile, the mark
// stays; the old record goes first and the ID is then registered anew.
void TNodeServer::SyncServices(const TIDArray& ids)
{
    // Reap the threads that have ended.
    for (const auto& service : services_)
        if (service->Thread && service->Thread->Finished()) {
            LogMessage(Format("Service %lld terminated.", static_cast<long long>(service->ID)));
            service->Thread->WaitFor();
            service->Thread.reset();
        }

    // Delete what was marked once its thread is gone.
    for (size_t i = services_.size(); i-- > 0;) {
        TNodeService& service = *services_[i];
        if (!service.DeletionPending || service.Thread)
            continue;
        OX_ASSERT(service.Thread == nullptr);  // a record goes only after its thread
        // The row goes before the record: if the deletion raises, the record is still marked and
        // the next pass tries again.
        InTransaction([&] { DeleteLocalStorage(service.ID); });
        LogMessage(Format("Unregistered service %lld.", static_cast<long long>(service.ID)));
        services_.erase(services_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    for (const auto& service : services_)
        service->Seen = false;

    for (const TID signedID : ids) {
        // The sign carries the wish and the rest is the ID: 12 asks for service 12 to run, -12 for
        // it to stop while staying registered.
        const TID id = signedID < 0 ? -signedID : signedID;
        TNodeService* service = FindService(id);
        if (!service) {
            CreateLocalStorage(id);
            services_.push_back(std::make_unique<TNodeService>(id));
            service = services_.back().get();
            LogMessage(Format("Registered service %lld.", static_cast<long long>(id)));
        }
        service->Seen = true;
        if (signedID < 0) {
            // The kernel may repeat -ID in each answer; testing the quit event keeps the request
            // and its log line to one.
            if (service->Thread && !service->Thread->QuitEvent().IsSet()) {
                LogMessage(Format("Terminating service %lld.", static_cast<long long>(id)));
                service->Thread->RequestQuit();
            }
        } else if (!service->Thread) {
            // Reached only without a thread. A service that is wanted again while its old thread
            // is still quitting waits until that thread has been reaped.
            LaunchService(*service);
        }
    }

    for (const auto& service : services_)
        if (!service->Seen && !service->DeletionPending) {
            LogMessage(
                Format("Service %lld marked for deletion.", static_cast<long long>(service->ID)));
            service->DeletionPending = true;
            if (service->Thread)
                service->Thread->RequestQuit();
        }
}
