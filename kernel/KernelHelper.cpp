/*
 * Answers two commands by writing directly into the reply stream and throws on others. The toolbox
 * is filled completely by the three managers before any of it is written, so an exception from one
 * of them leaves no partial toolbox in the reply.
 */
#include "kernel/KernelHelper.h"

#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "kernel/StorageManager.h"
#include "kernel/TaskManager.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "tech/core/Streams.h"
#include "tech/db/DBQuery.h"

// Neither command takes arguments, so the request stream is left unread.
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
    Kernel().TaskManager().GetToolBox(toolBox);
    Kernel().AccountManager().GetToolBox(toolBox);
}
