#pragma once
// The client of the kernel's account channel, as far as the logon proxy needs it.

#include <string>

#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/NetSupport.h"

class ToxAccountClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // "VALIDATEUSER": checks another caller's logon; fills token with that user's SIDs and
    // returns the user's display name and the group's name.
    void ValidateUser(const std::string& accountName, const std::string& password,
                      const std::string& address, TAccessToken& token, std::string& userName,
                      std::string& groupName);
};
