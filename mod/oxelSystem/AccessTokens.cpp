/*
 * The place of a SID in the list gives it its meaning: slot 0 is the user and slot 1 the group, so
 * both getters check the length before they index.
 */
#include "mod/oxelSystem/AccessTokens.h"

#include "tech/core/Streams.h"
#include "tech/core/SysUtils.h"

TSID TAccessToken::GetSIDs(int index) const
{
    if (index < 0 || index >= GetSIDCount())
        throw Exception(Format("Bad SID index %d (count = %d).", index, GetSIDCount()));
    return sids_[static_cast<size_t>(index)];
}

TSID TAccessToken::GetUserSID() const
{
    if (!GetHasUserSID())
        throw Exception("User information is not available.");
    return sids_[0];
}

TSID TAccessToken::GetGroupSID() const
{
    if (!GetHasGroupSID())
        throw Exception("Group information is not available.");
    return sids_[1];
}

void TAccessToken::CheckSupervisor() const
{
    if (!IsSupervisor())
        throw CreateAccessDeniedException();
}

void TAccessToken::SaveData(TStream& s) const
{
    WriteStreamSIDs(s, sids_);
}

void TAccessToken::LoadData(TInputStream& input)
{
    // The assignment runs only once ReadInputSIDs has returned a complete array.
    sids_ = ReadInputSIDs(input);
}
