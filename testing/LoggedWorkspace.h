#pragma once
// A workspace whose log is a memory log the test reads, for tests that log on to a kernel
// running in the test program: ToxWorkspace::Create<TLoggedWorkspace>("*", {}, name, password,
// log).

#include "mod/oxelWorkspace/Workspace.h"
#include "testing/MemoryLog.h"

class TLoggedWorkspace : public ToxWorkspace {
public:
    explicit TLoggedWorkspace(TMemoryLog& log) : log_(&log) {}

protected:
    TWorkspaceLog SetupLog() override { return {log_, nullptr}; }

private:
    TMemoryLog* log_;
};
