#pragma once
// The kernel's bookkeeping of nodes and the services they host. Services are stored objects
// inside the node objects below "$system"/"nodes"; the first character of a service object's
// name tells whether it is active ("+") or paused ("-"). Nodes announce themselves
// periodically; what each last announced is kept in memory only, and a new service goes to
// the least loaded usable node that announced within the last minute.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Subserver.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/SystemRecords.h"

class TAccessToken;
class TInputStream;
class TService;
class TStream;

// A node that has not announced for this long is not given new services.
inline constexpr int64_t kNodeAnnounceValidityMs = 60000;

// "+" for an active service, "-" for a paused one.
std::string ServiceStateChar(bool active);
// The state character at the start of a service object's name; "Invalid service state:
// "%s"." with that character otherwise.
bool ParseServiceState(const std::string& serviceName);

// A candidate node during node choice.
struct TNodeHolder {
    TID ID = 0;
    std::string Name;
    int32_t ServiceCount = 0;
};

// The order of node choice: fewer services first, then by name (without regard to case, in
// the user's order), then by ID.
void SortNodeHolders(std::vector<TNodeHolder>& holders);

class TServiceManager : public TSubserver {
public:
    explicit TServiceManager(ToxKernel& kernel);
    ~TServiceManager() override;

    // The channel's commands; "Неизвестная команда." for any other name.
    void Perform(const std::string& command, TInputStream& request, TStream& reply);

    // Stores a new service in the node that ChooseNode gives, named after its state, its new
    // ID and the task text; sets the service's ID and Name.
    void PlaceService(TService& service, const std::string& taskText, bool active);
    // The least loaded usable node of the caller that announced within the last minute and
    // has room; "Назначено слишком много работ. ..." when there is none.
    TID ChooseNode();
    // Renames the service object to the new state; false when it does not exist.
    bool SetServiceState(TID serviceID, bool active);
    // One status per ID, in order; "Service %d not found." for a missing one.
    void GetServiceStatus(const TIDArray& ids, std::vector<TServiceStatus>& list);
    // One SERVICE_ACL row per SID and letter; "Доступ запрещен." for an unknown SID.
    void GrantServiceRights(const std::string& letters, bool granted, const TSIDArray& sids,
                            TID serviceID);
    // The node that holds the service, 0 when the service does not exist.
    TID GetServiceNodeID(TID serviceID);
    bool HasNodeAccess(const TAccessToken& token, TID nodeID);
    bool HasServiceRight(char letter, TID serviceID);
    void CheckServiceRight(char letter, TID serviceID);

    // "ANNOUNCE": the services the node must host, positive when active, negated when paused.
    TIDArray Announce(const std::string& nodeName, const TIDArray& runningIDs, bool shuttingDown);
    // "GETSERVICENODE": the node's address and connection parameters.
    void GetServiceNode(TID serviceID, std::string& address, std::vector<std::string>& params);

private:
    struct TNodeState {
        TID NodeID = 0;
        int64_t AnnounceTime = 0;  // monotonic milliseconds (TClock)
        TIDArray RunningIDs;
    };

    // The nodes on which the caller's tasks may be placed (right "U").
    TIDArray ListUsableNodes();
    TNodeState* FindNodeState(TID nodeID);
    // The node object of that name below "$system"/"nodes", 0 when any step is missing.
    TID FindNodeObject(const std::string& nodeName);
    // Renames the object in its container.
    void RenameInPlace(TID object, TID container, const std::string& name);

    std::vector<TNodeState> nodeStates_;
};
