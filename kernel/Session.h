#pragma once
// The kernel's view of the caller during one request, kept in three connection variables
// that the hub holds for the connection across requests, and the variables that tell the
// connection's receiver whose connection it is and whether the caller may send large requests.

#include <string>

#include "mod/oxelSystem/AccessTokens.h"

class TSession;

inline constexpr char kSessionVarSIDs[] = "SIDs";
inline constexpr char kSessionVarUserName[] = "UserName";
inline constexpr char kSessionVarGroupName[] = "GroupName";

class ToxelSession {
public:
    // Reads the token from "SIDs" (comma-separated; empty before logon) and the names.
    explicit ToxelSession(TSession& session);
    ToxelSession(const ToxelSession&) = delete;
    ToxelSession& operator=(const ToxelSession&) = delete;

    TSession& Session() const { return session_; }
    const TAccessToken& AccessToken() const { return accessToken_; }
    const std::string& UserName() const { return userName_; }
    const std::string& GroupName() const { return groupName_; }

    // Writes "SIDs" and the hub's kAccountVariable (the user's SID), and keeps a copy of the
    // token.
    void SetAccessToken(const TAccessToken& token);
    // Write the variable only when the name differs from the one held.
    void SetUserName(const std::string& name);
    void SetGroupName(const std::string& name);
    // Sets or removes the hub's kLargeRequestsVariable of the connection.
    void SetLargeRequests(bool allowed);

private:
    TSession& session_;
    TAccessToken accessToken_;
    std::string userName_;
    std::string groupName_;
};
