#include "kernel/KernelHelper.h"

#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "kernel/StorageManager.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "tech/core/Streams.h"
#include "tech/db/DBQuery.h"

namespace {

// Holders may assign tests and are offered the task manager.
constexpr TSID kAssignTestsRoleSID = 4;

}  // namespace

void TKernelHelper::Perform(const std::string& command, TInputStream& /*in*/, TStream& out)
{
    if (command == "GETDOMAINNAME") {
        WriteStreamSizedString(out, Kernel().DomainName());
    } else if (command == "GETTOOLBOX") {
        TToolBox toolBox;
        GetToolBox(toolBox);
        toolBox.SaveData(out);
    } else {
        throw CreateUnknownCommandException();
    }
}

void TKernelHelper::GetToolBox(TToolBox& toolBox)
{
    Kernel().StorageManager().GetToolBox(toolBox);
    AddTaskTools(toolBox);
    Kernel().AccountManager().GetToolBox(toolBox);
}

void TKernelHelper::AddTaskTools(TToolBox& toolBox)
{
    const TAccessToken& token = Session().AccessToken();
    const bool fromRepository = MayAssignFromRepository();
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    if (fromRepository || token.IsSupervisor() || token.ContainsSID(kAssignTestsRoleSID))
        toolBox.Add("TaskManagerTool");
    toolBox.Add("TaskListTool");
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    if (fromRepository || token.IsSupervisor())
        toolBox.Add("RepositoryViewerTool");
}

bool TKernelHelper::MayAssignFromRepository()
{
    const TAccessToken& token = Session().AccessToken();
    auto query = NewQuery();
    if (token.IsSupervisor()) {
        query->SetSQL("SELECT FIRST 1 ID FROM TM_REPOSITORIES");
        query->Open();
        return !query->Eof();
    }
    const TSIDArray sids = token.GetSIDArray();
    if (sids.empty())
        return false;
    // The SIDs are numbers of the caller's own token, so they go into the text as they are.
    std::string list;
    for (TSID sid : sids)
        list += (list.empty() ? "" : ",") + std::to_string(sid);
    // Denials sort before grants: the first row of a repository decides.
    query->SetSQL("SELECT REPOSITORY_ID, GRANTED FROM TM_REPOSITORY_ACL WHERE ACCESS_RIGHT = "
                  "'A' AND SID IN (" +
                  list + ") ORDER BY REPOSITORY_ID, GRANTED");
    TID last = 0;
    for (query->Open(); !query->Eof(); query->Next()) {
        const TID id = query->Field(0).AsInt64();
        if (id == last)
            continue;
        last = id;
        if (query->Field(1).AsString() == "T")
            return true;
    }
    return false;
}
