/*
 * Builds each request in a memory stream, sends it on the service channel and decodes the reply in
 * the order it was written. Neither call keeps anything between uses.
 */
#include "mod/oxelClients/ServiceClient.h"

#include "mod/oxelClients/ClientChannels.h"
#include "tech/core/Utf8.h"

TIDArray ToxServiceClient::Announce(const std::string& nodeName, const TIDArray& runningIDs,
                                    bool shuttingDown)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, nodeName);
    WriteStreamIDs(request, runningIDs);
    WriteStreamBoolean(request, shuttingDown);
    std::unique_ptr<TInputStream> reply =
        SendCommand(kServiceServiceChannel, "ANNOUNCE", &request, "Announce");
    return ReadInputIDs(*reply);
}

std::string ToxServiceClient::GetServiceNode(TID serviceID, bool& isKernel,
                                             std::vector<std::string>& params)
{
    TFastMemoryStream request;
    WriteStreamID(request, serviceID);
    std::unique_ptr<TInputStream> reply = SendCommand(kServiceServiceChannel, "GETSERVICENODE",
                                                      &request, "Определение адреса сервера");
    std::string address = reply->ReadString();
    std::vector<std::string> list;
    // Read into a local list first, so a reply that breaks off leaves the caller's params as they
    // were.
    reply->ReadStrings(list);
    params = std::move(list);
    // The comparison ignores case, so "<Kernel>" counts too; the address is returned as received.
    isKernel = AnsiSameText(address, "<kernel>");
    return address;
}
