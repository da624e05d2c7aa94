#pragma once
// The configuration the engine inside this process starts from. Its server mode is the machine's
// to choose (firebird.conf under the engine's root, which a Firebird server of the machine reads
// too), and under Classic or SuperClassic the engine opens a file so that engines of other
// processes, each with lock tables of its own, open and write it beside it. The program's engine
// holds its local databases alone: it reads a root folder of the program's own whose
// firebird.conf says ServerMode = Super before it includes the machine's (the engine takes a
// setting's first value), the machine root's other files linked in, so that everything else the
// machine sets, a client's settings towards a Firebird server too, stays as it is.

#include <string>

// The machine's root of the engine's configuration: the folder FIREBIRD names, else the
// package's (beside the client library, where its messages lie); "" when none is found.
std::string MachineEngineRoot();

// Makes the program's root for machineRoot (none: the engine's defaults) as a folder of parent,
// a private folder, or brings it up to date, and returns its path. Raises EDatabaseError when
// it can't.
std::string MakeEngineRoot(const std::string& machineRoot, const std::string& parent);

// The lines of the program's firebird.conf for machineRoot.
std::string EngineRootConfig(const std::string& machineRoot);
