#pragma once
// The client of the kernel's helper channel: the server's domain name and the tools the
// logged-on user may use.

#include <memory>
#include <string>

#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/SystemRecords.h"

class ToxHelperClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // May be empty.
    std::string GetDomainName();
    std::unique_ptr<TToolBox> GetToolBox();
};
