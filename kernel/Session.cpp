/*
 * Loads the caller's token and names from the connection's variables once, at construction, and
 * writes a change of them to the variable first and then to the member, so the getters answer
 * without another read.
 */
#include "kernel/Session.h"

#include "tech/transport/Hub.h"

ToxelSession::ToxelSession(TSession& session) : session_(session)
{
    accessToken_.AssignSIDs(TextToSIDArray(session.GetVar(kSessionVarSIDs), ','));
    userName_ = session.GetVar(kSessionVarUserName);
    groupName_ = session.GetVar(kSessionVarGroupName);
}

void ToxelSession::SetAccessToken(const TAccessToken& token)
{
    session_.SetVar(kSessionVarSIDs, token.SIDsAsText());
    // A token without a user SID leaves the account variable empty.
    session_.SetVar(kAccountVariable, token.GetHasUserSID() ? SIDToStr(token.GetUserSID()) : "");
    accessToken_.Assign(token);
}

void ToxelSession::SetUserName(const std::string& name)
{
    if (name == userName_)
        return;
    session_.SetVar(kSessionVarUserName, name);
    userName_ = name;
}

void ToxelSession::SetGroupName(const std::string& name)
{
    if (name == groupName_)
        return;
    session_.SetVar(kSessionVarGroupName, name);
    groupName_ = name;
}

void ToxelSession::SetLargeRequests(bool allowed)
{
    session_.SetVar(kLargeRequestsVariable, allowed ? "1" : "");
}
