#pragma once
// A running kernel on a copy of the template database, reached through the in-process bus.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Streams.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"

class KernelFixture : public ::testing::Test {
protected:
    // The configuration's text after [Datastore]; the database is the template's copy.
    void StartKernel(const std::string& extraIni = {}, ToxKernel::TExtraProcessors extra = {})
    {
        std::filesystem::copy_file(OX_DB_TEMPLATE_FILE, dir.File("store/master.oxeldb"));
        iniFile = dir.File("oxelMaster.ini");
        WriteTextFile(iniFile, "[Datastore]\nLocation=" + dir.File("store") + "\n" + extraIni);
        SetDatastore(std::make_unique<TDatastore>(iniFile));
        hub = std::make_unique<THub>(&log, std::vector<std::string>{});
        hub->AttachReceiver(TLocalReceiver::StaticClass(), {});
        kernel = std::make_unique<ToxKernel>(iniFile, &log, *hub, std::move(extra), resources);
        kernel->WaitForInitialization();
    }

    void SetUp() override { std::filesystem::create_directory(dir.File("store")); }

    void TearDown() override
    {
        transmitters.clear();
        kernel.reset();
        hub.reset();
        SetDatastore(nullptr);
    }

    TTransmitter& NewTransmitter()
    {
        transmitters.push_back(TTransmitter::CreateMatching("*", {}, "", "", true));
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
        return {"DBPath=" + dir.File("store/master.oxeldb"), "DBUserName=OXEL"};
    }

    TTempDir dir;
    // What the kernel publishes; missing unless a test fills it.
    std::string resources = dir.File("resources");
    std::string iniFile;
    TMemoryLog log;
    std::unique_ptr<THub> hub;
    std::unique_ptr<ToxKernel> kernel;
    std::vector<std::unique_ptr<TTransmitter>> transmitters;
};
