// The main program: runs the in-process server until it is told to stop (Ctrl+C).
#include "server/Host.h"

int main(int argc, char** argv)
{
    THostOptions options;
    options.CommandLine.assign(argv + 1, argv + argc);
    return RunServerHost(options);
}
