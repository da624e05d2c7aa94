#pragma once
// A throw-away datastore for a benchmark that runs a kernel: a folder under the temporary folder
// with a copy of the template database and the INI that names it. Open sets it as the datastore
// once the benchmark has seeded the database; the end of the object clears it and removes the
// folder.

#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Datastore.h"
#include "tech/core/Streams.h"

class TBenchDatastore {
public:
    TBenchDatastore(const std::string& name, const std::string& templateFile)
        : dir(std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))),
          db((dir / "store" / "master.oxeldb").string()), ini((dir / "bench.ini").string())
    {
        std::filesystem::create_directories(dir / "store");
        std::filesystem::copy_file(templateFile, db);
        TFileStream f(ini, TFileStream::fmCreate);
        WriteStreamRawString(f, "[Datastore]\nLocation=" + (dir / "store").string() + "\n");
    }
    ~TBenchDatastore()
    {
        SetDatastore(nullptr);
        std::filesystem::remove_all(dir);
    }
    TBenchDatastore(const TBenchDatastore&) = delete;
    TBenchDatastore& operator=(const TBenchDatastore&) = delete;

    void Open() const { SetDatastore(std::make_unique<TDatastore>(ini)); }
    // Settings, caches and data of the windows go under the folder, not the user's own.
    void UsePrivateDesktopFolders() const
    {
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    // The connection parameters of the copied database.
    std::vector<std::string> Params() const { return {"DBPath=" + db, "DBUserName=OXEL"}; }

    const std::filesystem::path dir;
    const std::string db;
    const std::string ini;
};
