/*
 * Forwards a proxy's command to its transmitter unchanged, so the transmitter's exceptions and its
 * one-command-at-a-time rule apply to proxies directly.
 */
#include "mod/oxelSystem/NetSupport.h"

std::unique_ptr<TInputStream> ToxClient::SendCommand(int64_t channel, const std::string& command,
                                                     TStream* request,
                                                     const std::string& progressCaption)
{
    return transmitter_->Send(channel, command, request, progressCaption);
}
