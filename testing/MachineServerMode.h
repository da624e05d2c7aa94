#pragma once
// The machine's configuration of the database engine as a test makes it: a root folder whose
// firebird.conf says a server mode before it includes the machine's own, the other files of the
// machine's root linked in; a process the test starts with FIREBIRD naming it runs the engine's
// tools (and the tests' killed writer) in that mode, while the program's own engine holds its
// files alone all the same (tech/db/DBEngineRoot.h). RerunUnderServerMode runs cases of the test
// program again in such a process. For test programs that link the database library.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBEngineRoot.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"

inline constexpr char kMachineServerModeVariable[] = "OX_MACHINE_SERVER_MODE";

// The server mode the machine's configuration names to the engines of the processes this one
// starts: a rerun's, else the engine's default.
inline std::string MachineServerMode()
{
    const char* mode = std::getenv(kMachineServerModeVariable);
    return mode && *mode ? mode : "Super";
}

class TMachineEngineRoot {
public:
    explicit TMachineEngineRoot(const std::string& mode)
    {
        namespace fs = std::filesystem;
        const std::string machine = MachineEngineRoot();
        std::string include;
        if (!machine.empty()) {
            for (const auto& entry : fs::directory_iterator(machine))
                if (entry.path().filename() != "firebird.conf")
                    fs::create_symlink(entry.path(), dir_.File(entry.path().filename().string()));
            if (fs::exists(machine + "/firebird.conf"))
                include = "include " + machine + "/firebird.conf\n";
        }
        std::ofstream(dir_.File("firebird.conf")) << "ServerMode = " << mode << "\n" << include;
    }
    const std::string& Path() const { return dir_.Path(); }

private:
    TTempDir dir_;
};

// Runs the cases of filter of this test program in a process whose machine configuration says
// ServerMode = mode: "" when every one of them ran and passed, else what the process printed.
inline std::string RerunUnderServerMode(const std::string& mode, const std::string& filter)
{
    const TMachineEngineRoot root(mode);
    const TEnvOverride firebird("FIREBIRD", root.Path().c_str());
    const TEnvOverride named(kMachineServerModeVariable, mode.c_str());
    TFastMemoryStream input, output;
    const int code =
        ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=" + filter}, input, output, 540000);
    const std::string text = output.ToString();
    // Every case ran: none skipped, none left out of the filter by a misspelling.
    if (code != 0 || text.find("[  PASSED  ]") == std::string::npos ||
        text.find("[  SKIPPED ]") != std::string::npos ||
        text.find("[==========] 0 tests") != std::string::npos)
        return "under ServerMode = " + mode + " (exit " + std::to_string(code) + "):\n" + text;
    return {};
}
