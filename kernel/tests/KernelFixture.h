#pragma once
// A running kernel on a copy of the template database, reached through the in-process bus.
// The database is a file of the engine in this process, or, for suites that run over both
// backends, a file of the tests' private Firebird server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "testing/FirebirdServer.h"

// How the tests' callers reach the kernel: the in-process bus ("*"), or TCP on 127.0.0.1
// through the secure channel.
enum class TKernelTransport { Local, Tcp };

inline std::string KernelTransportName(TKernelTransport transport)
{
    return transport == TKernelTransport::Local ? "Local" : "TCP";
}

inline auto AllKernelTransports()
{
    return std::vector<TKernelTransport>{TKernelTransport::Local, TKernelTransport::Tcp};
}

// Made once per test program: a 2048-bit key takes a while.
inline const TStormKeyText& KernelTestServerKey()
{
    static const TStormKeyText key = TStormKeyText::Generate();
    return key;
}

// "<backend>_<transport>" for suites parameterised by (backend, transport).
struct TKernelRunTestName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return DBBackendName(std::get<0>(info.param)) + "_" +
               KernelTransportName(std::get<1>(info.param));
    }
};

class KernelFixture : public ::testing::Test {
protected:
    // The configuration's text after [Datastore]; the database is the template's copy.
    void StartKernel(const std::string& extraIni = {}, ToxKernel::TExtraProcessors extra = {})
    {
        CopyTemplate();
        WriteConfiguration(extraIni);
        SetDatastore(std::make_unique<TDatastore>(iniFile));
        hub = std::make_unique<THub>(&log, std::vector<std::string>{});
        AttachReceivers();
        kernel = std::make_unique<ToxKernel>(iniFile, &log, *hub, std::move(extra), resources);
        kernel->WaitForInitialization();
    }

    // The in-process bus, and for TCP suites the secure channel on a free port.
    void AttachReceivers()
    {
        hub->AttachReceiver(TLocalReceiver::StaticClass(), {});
        if (Transport() == TKernelTransport::Tcp) {
            tcpPort = PickFreePort();
            std::vector<std::string> params = KernelTestServerKey().PrivateLines();
            params.push_back(Format("Port=%d", tcpPort));
            hub->AttachReceiver(std::make_unique<TNetReceiver>(), params);
        }
    }

    // The suites that run over both backends give theirs.
    virtual TDBBackend Backend() const { return TDBBackend::Embedded; }
    // The suites that run over both transports give theirs.
    virtual TKernelTransport Transport() const { return TKernelTransport::Local; }

    // Derived fixtures return at once when this skipped the test (IsSkipped()).
    void SetUp() override
    {
        std::filesystem::create_directory(dir.File("store"));
        if (Backend() == TDBBackend::Server) {
            place = std::make_unique<TDBTestPlace>(TDBBackend::Server);
            if (!place->SkipReason().empty())
                GTEST_SKIP() << place->SkipReason();
        }
    }

    // The template's copy the kernel works on: the default file of the data folder, or a
    // file of the server named in the configuration.
    void CopyTemplate()
    {
        std::filesystem::copy_file(OX_DB_TEMPLATE_FILE, place ? place->File("master.oxeldb")
                                                              : dir.File("store/master.oxeldb"));
    }

    // oxelMaster.ini: the data folder, the server's database unless extraIni names a
    // database itself, then extraIni.
    void WriteConfiguration(const std::string& extraIni)
    {
        std::string text = "[Datastore]\nLocation=" + dir.File("store") + "\n";
        if (place && extraIni.find("[Database]") == std::string::npos)
            text += "[Database]\nDBPath=" + place->Name("master.oxeldb") +
                    "\nDBPassword=" + place->Password() + "\n";
        iniFile = dir.File("oxelMaster.ini");
        WriteTextFile(iniFile, text + extraIni);
    }

    void TearDown() override
    {
        transmitters.clear();
        kernel.reset();
        hub.reset();
        SetDatastore(nullptr);
    }

    TTransmitter& NewTransmitter()
    {
        if (Transport() == TKernelTransport::Tcp) {
            const TStormKeyText& key = KernelTestServerKey();
            auto t =
                TTransmitter::CreateMatching(Format("127.0.0.1:%d", tcpPort),
                                             {"Key.N=" + key.N, "Key.E=" + key.E}, "", "", true);
            t->SetTimeout(60000);
            transmitters.push_back(std::move(t));
        } else {
            transmitters.push_back(TTransmitter::CreateMatching("*", {}, "", "", true));
        }
        return *transmitters.back();
    }

    // The command's error text, or "ok" with the results left in the reply.
    std::string Call(TTransmitter& transmitter, int64_t channel, const std::string& command,
                     std::unique_ptr<TInputStream>* reply = nullptr)
    {
        try {
            std::unique_ptr<TInputStream> r = transmitter.Send(channel, command, nullptr, "");
            if (reply)
                *reply = std::move(r);
            return "ok";
        } catch (const Exception& e) {
            return e.Message();
        }
    }

    std::vector<std::string> DBParams() const
    {
        if (place)
            return {"DBPath=" + place->Name("master.oxeldb"), "DBUserName=OXEL",
                    "DBPassword=" + place->Password()};
        return {"DBPath=" + dir.File("store/master.oxeldb"), "DBUserName=OXEL"};
    }
    // Runs statements in one committed transaction.
    void Exec(const std::vector<std::string>& statements)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        for (const std::string& sql : statements) {
            auto query = connection.NewQuery();
            query->SetSQL(sql);
            query->ExecSQL();
        }
        connection.Commit();
    }

    TTempDir dir;
    std::unique_ptr<TDBTestPlace> place;  // the server's folder of this test
    // What the kernel publishes; missing unless a test fills it.
    std::string resources = dir.File("resources");
    std::string iniFile;
    TMemoryLog log;
    std::unique_ptr<THub> hub;
    uint16_t tcpPort = 0;
    std::unique_ptr<ToxKernel> kernel;
    std::vector<std::unique_ptr<TTransmitter>> transmitters;
};
