#pragma once
// The client of the kernel's service channel: a node announces the services it runs and
// learns which it must host; a client finds the node that runs a service.

#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"

class ToxServiceClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // "ANNOUNCE": the services the node must host, positive for those to run and negated for
    // those paused.
    TIDArray Announce(const std::string& nodeName, const TIDArray& runningIDs, bool shuttingDown);
    // "GETSERVICENODE": the node's address and its connection parameters (into params);
    // isKernel tells that the address is "<kernel>" in any case, so the caller keeps the
    // connection it has.
    std::string GetServiceNode(TID serviceID, bool& isKernel, std::vector<std::string>& params);
};
