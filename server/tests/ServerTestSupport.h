#pragma once
// A data folder with a copy of the template database and a configuration naming it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelSystem/Transmitter.h"
#include "testing/EnvOverride.h"

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(Store()); }
    void TearDown() override { SetDatastore(nullptr); }

    std::string Store() const { return dir.File("store"); }
    std::string Database() const { return Store() + "/master.oxeldb"; }

    // Writes the configuration (after its [Datastore] section), installs the datastore and,
    // unless told otherwise, puts the template's copy in place.
    std::string Configure(const std::string& sections, bool withDatabase = true)
    {
        if (withDatabase)
            std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        const std::string ini = dir.File("oxelMaster.ini");
        WriteTextFile(ini, "[Datastore]\nLocation=" + Store() + "\n" + sections);
        SetDatastore(std::make_unique<TDatastore>(ini));
        return ini;
    }

    // The command's error text, or "ok".
    static std::string Call(TTransmitter& t, int64_t channel, const std::string& command)
    {
        try {
            t.Send(channel, command, nullptr, "");
            return "ok";
        } catch (const Exception& e) {
            return e.Message();
        }
    }

    static std::unique_ptr<TTransmitter> Client()
    {
        return TTransmitter::CreateMatching("*", {}, "", "", true);
    }

    TTempDir dir;
};

inline const char* const kUnknownCommand = "Неизвестная команда.";
inline const char* const kAccessDenied = "Доступ запрещен.";
