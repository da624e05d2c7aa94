// A stand-in for the loader program: prints the configuration its trailer holds, or the error.

#include <cstdio>
#include <exception>

#include "mod/oxelAdmin/LoaderGenerator.h"
#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"

int main()
{
    InitLinkedModules();
    try {
        const std::string text = ReadLoaderConfigFile(GetProgramFileName());
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
