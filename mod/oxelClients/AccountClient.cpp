#include "mod/oxelClients/AccountClient.h"

#include "mod/oxelClients/ClientChannels.h"

void ToxAccountClient::ValidateUser(const std::string& accountName, const std::string& password,
                                    const std::string& address, TAccessToken& token,
                                    std::string& userName, std::string& groupName)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, accountName);
    WriteStreamSizedString(request, password);
    WriteStreamSizedString(request, address);
    std::unique_ptr<TInputStream> reply = SendCommand(kAccountServiceChannel, "VALIDATEUSER",
                                                      &request, "Проверка данных пользователя");
    TAccessToken received;
    received.LoadData(*reply);
    std::string user = reply->ReadString();
    std::string group = reply->ReadString();
    token = received;
    userName = std::move(user);
    groupName = std::move(group);
}
