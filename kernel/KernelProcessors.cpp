/*
 * Joins hub channels to the managers that do the work. The account, service, task and helper
 * processors hand the command and request to their manager, which writes into a fresh memory
 * stream that becomes the reply. Logon differs: LOGON yields no stream, and its reply may be held
 * back until the time that PerformInternal leaves in replyDue_ for PutReply.
 */
#include "kernel/KernelProcessors.h"

#include <utility>

#include "kernel/Kernel.h"
#include "kernel/Managers.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"
#include "tech/transport/DelayedReplies.h"

std::unique_ptr<TStream> TUnknownCommandProcessor::PerformInternal(const std::string& /*command*/,
                                                                   TInputStream& /*request*/)
{
    throw CreateUnknownCommandException();
}

// Callers here have not logged on yet, so the first flag, false in the constructors below, is true
// to accept anonymous ones.
TLogonProcessor::TLogonProcessor(TAccountManager& manager)
    : ToxProcessor(manager, kLogonChannelID, true, true), manager_(manager)
{}

std::unique_ptr<TStream> TLogonProcessor::PerformInternal(const std::string& command,
                                                          TInputStream& request)
{
    // This branch leaves replyDue_ at 0, so its reply is not held back.
    if (command == "VALIDATEUSER") {
        auto reply = std::make_unique<TFastMemoryStream>();
        manager_.Perform(command, request, *reply);
        return reply;
    }
    if (command != "LOGON")
        throw CreateUnknownCommandException();
    // The order of the two reads is the wire order: account first, then password.
    const std::string account = request.ReadString();
    const std::string password = request.ReadString();
    // The due time goes into a member, not a return value, so it is still there for PutReply when
    // Logon ends by throwing.
    manager_.Logon(account, password, replyDue_);
    return nullptr;
}

void TLogonProcessor::PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply)
{
    // Taken and cleared in one step, or the next request's reply would inherit this one's delay.
    const int64_t due = std::exchange(replyDue_, 0);
    // With due 5000 and the clock at 4200 the reply is held for 800 ms while this thread goes on
    // serving; from 5000 on it is put at once.
    if (due > TClock::NowMs())
        Kernel().DelayedReplies().Hold(connectionID, std::move(reply), due);
    else
        ToxProcessor::PutReply(hub, connectionID, std::move(reply));
}

TAccountProcessor::TAccountProcessor(TAccountManager& manager)
    : ToxProcessor(manager, kAccountChannelID, false, true), manager_(manager)
{}

std::unique_ptr<TStream> TAccountProcessor::PerformInternal(const std::string& command,
                                                            TInputStream& request)
{
    auto reply = std::make_unique<TFastMemoryStream>();
    // The command name is not checked here; if Perform throws, the half-written stream is freed
    // and never returned.
    manager_.Perform(command, request, *reply);
    return reply;
}

TServiceProcessor::TServiceProcessor(TServiceManager& manager)
    : ToxProcessor(manager, kServiceChannelID, false, true), manager_(manager)
{}

std::unique_ptr<TStream> TServiceProcessor::PerformInternal(const std::string& command,
                                                            TInputStream& request)
{
    auto reply = std::make_unique<TFastMemoryStream>();
    manager_.Perform(command, request, *reply);
    return reply;
}

TTaskProcessor::TTaskProcessor(TTaskManager& manager)
    : ToxProcessor(manager, kTaskChannelID, false, true), manager_(manager)
{}

std::unique_ptr<TStream> TTaskProcessor::PerformInternal(const std::string& command,
                                                         TInputStream& request)
{
    auto reply = std::make_unique<TFastMemoryStream>();
    manager_.Perform(command, request, *reply);
    return reply;
}

THelperProcessor::THelperProcessor(TKernelHelper& manager)
    : ToxProcessor(manager, kHelperChannelID, false, true), manager_(manager)
{}

std::unique_ptr<TStream> THelperProcessor::PerformInternal(const std::string& command,
                                                           TInputStream& request)
{
    auto reply = std::make_unique<TFastMemoryStream>();
    manager_.Perform(command, request, *reply);
    return reply;
}
