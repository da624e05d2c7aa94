#include "kernel/KernelProcessors.h"

#include "kernel/Managers.h"
#include "mod/oxelSystem/Identifiers.h"

std::unique_ptr<TStream> TUnknownCommandProcessor::PerformInternal(const std::string& /*command*/,
                                                                   TInputStream& /*request*/)
{
    throw CreateUnknownCommandException();
}

TLogonProcessor::TLogonProcessor(TAccountManager& manager)
    : TUnknownCommandProcessor(manager, kLogonChannelID, true, true)
{}

TAccountProcessor::TAccountProcessor(TAccountManager& manager)
    : TUnknownCommandProcessor(manager, kAccountChannelID, false, true)
{}

TServiceProcessor::TServiceProcessor(TServiceManager& manager)
    : TUnknownCommandProcessor(manager, kServiceChannelID, false, true)
{}

TTaskProcessor::TTaskProcessor(TTaskManager& manager)
    : TUnknownCommandProcessor(manager, kTaskChannelID, false, true)
{}

THelperProcessor::THelperProcessor(TKernelHelper& manager)
    : TUnknownCommandProcessor(manager, kHelperChannelID, false, true)
{}
