// Builds the template database from the schema and seed scripts at build time.
// Usage: oxdb_mktemplate <output file> <script>...

#include "tech/db/DBScript.h"
#include "tech/core/ProcessUtils.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s <output file> <script>...\n", argv[0]);
        return 2;
    }
    try {
        BuildDatabaseFromScripts(argv[1], "OXEL", std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
