// Writes the script that adds the template database's accounts and stored objects.
// Usage: ox_seedgen <output script> <settings file>
// The settings file holds "SupervisorPassword=..." and "NodePassword=..." lines.

#include <cstdio>
#include <exception>

#include "tech/core/IniFile.h"
#include "server/SeedContent.h"
#include "tech/core/Streams.h"
#include "tech/core/ProcessUtils.h"

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s <output script> <settings file>\n", argv[0]);
        return 2;
    }
    try {
        TFileStream settingsFile(argv[2], TFileStream::fmOpenRead);
        const std::string text = "[Seed]\n" + ReadStreamTail(settingsFile);
        const TIniFile ini = TIniFile::FromText(text);
        TSeedSettings settings;
        settings.SupervisorPassword = ini.ReadString("Seed", "SupervisorPassword", "");
        settings.NodePassword = ini.ReadString("Seed", "NodePassword", "");
        TOutputFile out(argv[1]);
        WriteStreamRawString(out.Stream(), BuildSeedScript(settings));
        out.Commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
