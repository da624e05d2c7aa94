#pragma once
// A data folder with a copy of the template database and a configuration naming it. The
// database is the data folder's default file, or, for suites that run over both backends, a
// file of the tests' private Firebird server.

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
#include "testing/FirebirdServer.h"

class ServerFixture : public ::testing::Test {
protected:
    // The suites that run over both backends give theirs.
    virtual TDBBackend Backend() const { return TDBBackend::Embedded; }

    // Derived fixtures return at once when this skipped the test (IsSkipped()).
    void SetUp() override
    {
        std::filesystem::create_directory(Store());
        if (Backend() == TDBBackend::Server) {
            place = std::make_unique<TDBTestPlace>(TDBBackend::Server);
            if (!place->SkipReason().empty())
                GTEST_SKIP() << place->SkipReason();
        }
    }
    void TearDown() override { SetDatastore(nullptr); }

    std::string Store() const { return dir.File("store"); }
    // The database file: the data folder's default one, or the server's.
    std::string Database() const
    {
        return place ? place->File("master.oxeldb") : Store() + "/master.oxeldb";
    }
    // The [Database] lines for the database.
    std::vector<std::string> DBParams() const
    {
        if (place)
            return {"DBPath=" + place->Name("master.oxeldb"), "DBUserName=OXEL",
                    "DBPassword=" + place->Password()};
        return {"DBPath=" + Database(), "DBUserName=OXEL"};
    }

    // Writes the configuration (after its [Datastore] section and, on the server, the
    // [Database] section naming its file), installs the datastore and, unless told
    // otherwise, puts the template's copy in place.
    std::string Configure(const std::string& sections, bool withDatabase = true)
    {
        if (withDatabase)
            std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        std::string text = "[Datastore]\nLocation=" + Store() + "\n";
        if (place)
            text += "[Database]\nDBPath=" + place->Name("master.oxeldb") +
                    "\nDBPassword=" + place->Password() + "\n";
        const std::string ini = dir.File("oxelMaster.ini");
        WriteTextFile(ini, text + sections);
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
    std::unique_ptr<TDBTestPlace> place;  // the server's folder of this test
};

inline const char* const kUnknownCommand = "Неизвестная команда.";
inline const char* const kAccessDenied = "Доступ запрещен.";
