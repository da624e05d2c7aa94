/*
 * Places services on nodes, switches them on and off, and tells callers where they run. A service
 * is a stored object inside its node's object, and its wanted state is the first character of its
 * name. What a node really runs is known only from its announcements, which Announce keeps in
 * nodeStates_ and which node choice and status queries read. A node must therefore announce itself
 * before a service can be placed on it.
 */
#include "kernel/ServiceManager.h"

#include <algorithm>

#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "kernel/StorageManager.h"
#include "mod/oxelAdmin/Node.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/NameRules.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/bag/Bag.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

namespace {

constexpr char kSystemFolderName[] = "$system";
constexpr char kNodesFolderName[] = "nodes";
constexpr char kNodeClassName[] = "Node";
constexpr char kTooManyTasks[] =
    "Назначено слишком много работ. Отправьте в архив или удалите некоторые из них.";

// The rights rule of the node and service tables: among the rows of the token's SIDs, read in
// GRANTED order ('F' first), the first decides.
bool FirstRowGrants(TDBQuery& query, const TSIDArray& sids)
{
    for (query.Open(); !query.Eof(); query.Next()) {
        const TSID sid = query.Field(0).AsInt64();
        // With rows (5, F) and (7, T), a caller holding SIDs 5 and 7 is refused, while one holding
        // only 7 is granted. No matching row means no right.
        if (std::find(sids.begin(), sids.end(), sid) != sids.end())
            return query.Field(1).AsString() == "T";
    }
    return false;
}

}  // namespace

std::string ServiceStateChar(bool active)
{
    return active ? "+" : "-";
}

bool ParseServiceState(const std::string& serviceName)
{
    // For an empty name substr gives an empty string, which ends in the exception below.
    const std::string first = serviceName.substr(0, 1);
    if (first == "+")
        return true;
    if (first == "-")
        return false;
    throw Exception(Format("Invalid service state: \"%s\".", first.c_str()));
}

// Puts the least loaded node first. Name and then ID break ties, so the order does not depend on
// how the list was filled.
void SortNodeHolders(std::vector<TNodeHolder>& holders)
{
    std::sort(holders.begin(), holders.end(), [](const TNodeHolder& a, const TNodeHolder& b) {
        if (a.ServiceCount != b.ServiceCount)
            return a.ServiceCount < b.ServiceCount;
        if (const int byName = CompareUiText(a.Name, b.Name); byName != 0)
            return byName < 0;
        return a.ID < b.ID;
    });
}

TServiceManager::TServiceManager(ToxKernel& kernel) : TSubserver(kernel) {}

TServiceManager::~TServiceManager() = default;

void TServiceManager::Perform(const std::string& command, TInputStream& request, TStream& reply)
{
    if (command == "ANNOUNCE") {
        const std::string nodeName = request.ReadString();
        const TIDArray running = ReadInputIDs(request);
        const bool shuttingDown = request.ReadBoolean();
        WriteStreamIDs(reply, Announce(nodeName, running, shuttingDown));
    } else if (command == "GETSERVICENODE") {
        const TID service = ReadInputID(request);
        std::string address;
        std::vector<std::string> params;
        // Both values are fetched before anything is written, so a refusal leaves the reply
        // untouched.
        GetServiceNode(service, address, params);
        WriteStreamSizedString(reply, address);
        WriteStreamSizedStrings(reply, params);
    } else {
        throw CreateUnknownCommandException();
    }
}

TIDArray TServiceManager::ListUsableNodes()
{
    const TAccessToken& token = Session().AccessToken();
    TIDArray nodes;
    if (token.IsSupervisor()) {
        // The supervisor holds every right: every node object there is.
        TStorageManager& storage = Kernel().StorageManager();
        // An ID of 0 means not found; if either folder is missing, the list stays empty.
        const TID system = storage.FindChildByName(kSystemFolderName, kRootObjectTreeID);
        const TID folder = system == 0 ? 0 : storage.FindChildByName(kNodesFolderName, system);
        if (folder != 0)
            for (const ToxHeader& child : storage.ListObjectsInternal(false, folder))
                if (AnsiSameText(child.ClassName, kNodeClassName))
                    nodes.push_back(child.ID);
        return nodes;
    }
    const TSIDArray sids = token.GetSIDArray();
    auto query = NewQuery();
    // Sorting by node keeps each node's rows together, which the loop below needs to notice a
    // change of node, and puts its refusals before its grants.
    query->SetSQL("SELECT NODE_ID, SID, GRANTED FROM NODE_ACL WHERE ACCESS_RIGHT = 'U' "
                  "ORDER BY NODE_ID, GRANTED");
    TID current = 0;
    bool decided = false;
    for (query->Open(); !query->Eof(); query->Next()) {
        const TID node = query->Field(0).AsInt64();
        if (node != current) {
            current = node;
            decided = false;
        }
        // The first row matching one of the caller's SIDs settles the node. For SIDs 5 and 7, the
        // rows (12, 5, F), (12, 7, T), (15, 7, T) give only node 15: the refusal settles 12, and
        // its later grant is passed over.
        if (decided)
            continue;
        const TSID sid = query->Field(1).AsInt64();
        if (std::find(sids.begin(), sids.end(), sid) == sids.end())
            continue;
        decided = true;
        if (query->Field(2).AsString() == "T")
            nodes.push_back(node);
    }
    return nodes;
}

// The pointer leads into nodeStates_, so don't keep it across an Announce, which may add or erase
// entries.
TServiceManager::TNodeState* TServiceManager::FindNodeState(TID nodeID)
{
    for (TNodeState& state : nodeStates_)
        if (state.NodeID == nodeID)
            return &state;
    return nullptr;
}

// Takes the first node, in order of load, that has announced itself recently and has room. Names
// and counts are matched to the IDs by position, so the three lists must keep the same order.
TID TServiceManager::ChooseNode()
{
    TStorageManager& storage = Kernel().StorageManager();
    const TIDArray ids = ListUsableNodes();
    const std::vector<std::string> names = storage.GetObjectNames(ids);
    const std::vector<int32_t> counts = storage.CountChildren(ids);
    std::vector<TNodeHolder> holders;
    for (size_t i = 0; i < ids.size(); ++i)
        holders.push_back(TNodeHolder{ids[i], names[i], counts[i]});
    SortNodeHolders(holders);

    const int64_t now = TClock::NowMs();
    for (const TNodeHolder& holder : holders) {
        const TNodeState* state = FindNodeState(holder.ID);
        // Skips nodes that have not announced themselves or whose announcement has expired. A time
        // later than now, possible after the clock was set back, does not count as recent either.
        if (!state || state->AnnounceTime > now ||
            now - state->AnnounceTime >= kNodeAnnounceValidityMs)
            continue;
        TFastMemoryStream bag;
        const bool found = storage.ReadObjectBag(holder.ID, bag);
        OX_ASSERT(found);
        TNode node;
        ReadObjectFromString(bag.ToString(), node);
        // A maximum of 0 means no limit. With a maximum of 3, a node holding 3 services is passed
        // over, and the search goes on because a busier node may allow more.
        if (node.MaxServiceCount() == 0 || holder.ServiceCount < node.MaxServiceCount())
            return holder.ID;
    }
    // Also reached when the caller has no usable node or none has announced itself recently.
    throw Exception(kTooManyTasks);
}

// Source and target container are the same, so the move only changes the name.
void TServiceManager::RenameInPlace(TID object, TID container, const std::string& name)
{
    const std::vector<std::string> names{name};
    Kernel().StorageManager().MoveObjectsInternal(TIDArray{object}, false, &names, container,
                                                  container);
}

// Works in two steps because the final name contains the object's ID, which is known only after
// creation. The object is first stored under a generated name, then renamed.
void TServiceManager::PlaceService(TService& service, const std::string& taskText, bool active)
{
    TStorageManager& storage = Kernel().StorageManager();
    const TID node = ChooseNode();
    const ToxHeader header = storage.CreateObjectInternal(
        storage.MakeUniqueName("", node), WriteObjectToString(service), false, node);
    service.ID = header.ID;
    // An active service with ID 42 and the text "Report" becomes "+42 Report", unless that name is
    // taken in the node and has to be varied.
    const std::string name =
        storage.MakeUniqueName(Format("%s%lld %s", ServiceStateChar(active).c_str(),
                                      static_cast<long long>(header.ID), taskText.c_str()),
                               node);
    service.Name = name;
    RenameInPlace(header.ID, node, name);
}

// Switches the state by replacing the first character of the name: "+42 Report" becomes "-42
// Report". Returns false if the object does not exist.
bool TServiceManager::SetServiceState(TID serviceID, bool active)
{
    const std::optional<ToxHeader> header = Kernel().StorageManager().GetHeader(serviceID);
    if (!header)
        return false;
    OX_ASSERT(!header->Name.empty());
    // Called only for its exception: a name without a state mark must not lose its first
    // character.
    ParseServiceState(header->Name);
    const std::string name = ServiceStateChar(active) + header->Name.substr(1);
    // A service already in the wanted state is not touched.
    if (name != header->Name)
        RenameInPlace(serviceID, header->ContainerID, name);
    return true;
}

// Active is the state wanted by the name, Running what the node last reported, so the two can
// differ until the node catches up. An unknown ID ends the call with an exception, with the
// statuses before it already in the list.
void TServiceManager::GetServiceStatus(const TIDArray& ids, std::vector<TServiceStatus>& list)
{
    for (const TID id : ids) {
        const std::optional<ToxHeader> header = Kernel().StorageManager().GetHeader(id);
        if (!header)
            throw Exception(Format("Service %lld not found.", static_cast<long long>(id)));
        TServiceStatus status;
        status.Active = ParseServiceState(header->Name);
        // The age of the announcement is not checked here, unlike in ChooseNode.
        const TNodeState* state = FindNodeState(header->ContainerID);
        status.Running = state && std::find(state->RunningIDs.begin(), state->RunningIDs.end(),
                                            id) != state->RunningIDs.end();
        list.push_back(status);
    }
}

void TServiceManager::GrantServiceRights(const std::string& letters, bool granted,
                                         const TSIDArray& sids, TID serviceID)
{
    auto query = NewQuery();
    query->SetSQL("INSERT INTO SERVICE_ACL (SERVICE_ID, SID, ACCESS_RIGHT, GRANTED) "
                  "VALUES (:ID, :SID, :RIGHT, :GRANTED)");
    try {
        // Each letter is a right of its own: two letters for three SIDs insert six rows through
        // the one query.
        for (const TSID sid : sids)
            for (const char letter : letters) {
                query->Param("ID").SetInt64(serviceID);
                query->Param("SID").SetInt64(sid);
                query->Param("RIGHT").SetString(std::string(1, letter));
                query->Param("GRANTED").SetString(granted ? "T" : "F");
                query->ExecSQL();
            }
    } catch (const EDatabaseError& e) {
        // A row that refers to a missing record is answered as a denied access; other database
        // errors pass through.
        if (e.HasCode(kDBForeignKeyViolation))
            throw CreateAccessDeniedException();
        throw;
    }
}

TID TServiceManager::GetServiceNodeID(TID serviceID)
{
    // A service lies directly in its node, so its container is the node.
    return Kernel().StorageManager().GetContainerID(serviceID);
}

bool TServiceManager::HasNodeAccess(const TAccessToken& token, TID nodeID)
{
    return Kernel().StorageManager().HasFullReadAccess(token, nodeID);
}

bool TServiceManager::HasServiceRight(char letter, TID serviceID)
{
    const TAccessToken& token = Session().AccessToken();
    if (token.IsSupervisor())
        return true;
    auto query = NewQuery();
    query->SetSQL("SELECT SID, GRANTED FROM SERVICE_ACL WHERE SERVICE_ID = :ID AND "
                  "ACCESS_RIGHT = :RIGHT ORDER BY GRANTED");
    query->Param("ID").SetInt64(serviceID);
    query->Param("RIGHT").SetString(std::string(1, letter));
    return FirstRowGrants(*query, token.GetSIDArray());
}

void TServiceManager::CheckServiceRight(char letter, TID serviceID)
{
    if (!HasServiceRight(letter, serviceID))
        throw CreateAccessDeniedException();
}

// Walks from the root through the system folder to the nodes folder and returns 0 as soon as a
// step is missing.
TID TServiceManager::FindNodeObject(const std::string& nodeName)
{
    TStorageManager& storage = Kernel().StorageManager();
    const TID system = storage.FindChildByName(kSystemFolderName, kRootObjectTreeID);
    if (system == 0)
        return 0;
    const TID nodes = storage.FindChildByName(kNodesFolderName, system);
    if (nodes == 0)
        return 0;
    return storage.FindChildByName(nodeName, nodes);
}

// Records what a node is running and answers with the services it holds, so the node learns which
// ones it should run.
TIDArray TServiceManager::Announce(const std::string& nodeName, const TIDArray& runningIDs,
                                   bool shuttingDown)
{
    CheckValidObjectName(nodeName);
    const TID node = FindNodeObject(nodeName);
    // An unknown node and one the caller may not access give the same error, so the answer does
    // not tell which it was.
    if (node == 0 || !HasNodeAccess(Session().AccessToken(), node))
        throw CreateAccessDeniedException();

    TIDArray reply;
    TIDArray running;
    for (const ToxHeader& child : Kernel().StorageManager().ListObjectsInternal(false, node)) {
        // The sign carries the state: service 42 is sent as 42 when active and as -42 when not.
        reply.push_back(ParseServiceState(child.Name) ? child.ID : -child.ID);
        // Reported IDs that are not in this node are dropped, so a node cannot claim another's
        // services.
        if (std::find(runningIDs.begin(), runningIDs.end(), child.ID) != runningIDs.end())
            running.push_back(child.ID);
    }

    if (shuttingDown) {
        // Without its entry the node is no longer chosen and its services no longer count as
        // running.
        std::erase_if(nodeStates_, [node](const TNodeState& s) { return s.NodeID == node; });
    } else {
        TNodeState* state = FindNodeState(node);
        // The zero time is a placeholder, overwritten just below for new and known nodes alike.
        if (!state)
            state = &nodeStates_.emplace_back(TNodeState{node, 0, {}});
        state->AnnounceTime = TClock::NowMs();
        state->RunningIDs = std::move(running);
    }
    return reply;
}

void TServiceManager::GetServiceNode(TID serviceID, std::string& address,
                                     std::vector<std::string>& params)
{
    // The right is checked before any lookup, so a caller without it learns nothing about the
    // service.
    CheckServiceRight('L', serviceID);
    const TID node = GetServiceNodeID(serviceID);
    if (node == 0)
        throw CreateAccessDeniedException();
    const std::optional<ToxHeader> header = Kernel().StorageManager().GetHeader(node);
    // The ID may name any stored object, so its container has to be confirmed as a node before its
    // bag is read as one.
    if (!header || !AnsiSameText(header->ClassName, kNodeClassName))
        throw CreateAccessDeniedException();
    TFastMemoryStream bag;
    if (!Kernel().StorageManager().ReadObjectBag(node, bag))
        throw CreateAccessDeniedException();
    TNode object;
    try {
        ReadObjectFromString(bag.ToString(), object);
    } catch (const Exception&) {
        // An unreadable node gives the same answer as a missing one.
        throw CreateAccessDeniedException();
    }
    address = object.Address();
    params = object.ConnectParams();
}
