/*
 * Asks the helper channel two questions that carry no request data, and decodes each reply as one
 * string or as a TToolBox that loads itself.
 */
#include "mod/oxelClients/HelperClient.h"

#include "mod/oxelClients/ClientChannels.h"

std::string ToxHelperClient::GetDomainName()
{
    return SendCommand(kHelperServiceChannel, "GETDOMAINNAME", nullptr, "Регистрация в системе")
        ->ReadString();
}

std::unique_ptr<TToolBox> ToxHelperClient::GetToolBox()
{
    std::unique_ptr<TInputStream> reply =
        SendCommand(kHelperServiceChannel, "GETTOOLBOX", nullptr, "Поиск доступных инструментов");
    auto toolBox = std::make_unique<TToolBox>();
    toolBox->LoadData(*reply);
    return toolBox;
}
