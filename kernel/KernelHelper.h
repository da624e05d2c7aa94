#pragma once
// The helper channel's subserver: what the client shell asks right after logon, the
// installation's domain name and the tools the logged-on user may see.

#include <string>

#include "kernel/Subserver.h"

class TInputStream;
class TStream;
class TToolBox;

class TKernelHelper : public TSubserver {
public:
    using TSubserver::TSubserver;

    void Perform(const std::string& command, TInputStream& in, TStream& out);
    // The storage, task and account tools the caller's rights allow, in that order.
    void GetToolBox(TToolBox& toolBox);
};
