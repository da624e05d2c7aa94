#pragma once
// The caller's access token: the SIDs of the user, the user's group and the user's roles, in
// this order. An empty token means that nobody is logged on.

#include <span>
#include <string>

#include "mod/oxelSystem/Identifiers.h"

constexpr TSID kSupervisorSID = 1;

class TAccessToken {
public:
    void Clear() { sids_.clear(); }
    void AddSID(TSID sid) { sids_.push_back(sid); }
    void AssignSIDs(std::span<const TSID> sids) { sids_.assign(sids.begin(), sids.end()); }
    void Assign(const TAccessToken& other) { sids_ = other.sids_; }

    int GetSIDCount() const { return static_cast<int>(sids_.size()); }
    TSID GetSIDs(int index) const;
    TSIDArray GetSIDArray() const { return sids_; }
    int IndexOfSID(TSID sid) const { return SIDArrayIndexOf(sids_, sid); }
    bool ContainsSID(TSID sid) const { return IndexOfSID(sid) != -1; }

    bool GetEmpty() const { return sids_.empty(); }
    bool GetHasUserSID() const { return !sids_.empty(); }
    bool GetHasGroupSID() const { return sids_.size() >= 2; }
    TSID GetUserSID() const;
    TSID GetGroupSID() const;

    // The supervisor's SID anywhere in the token, as user or as role.
    bool IsSupervisor() const { return ContainsSID(kSupervisorSID); }
    void CheckSupervisor() const;

    void SaveData(TStream& s) const;
    // Replaces the SIDs; on a failure the token keeps its former SIDs.
    void LoadData(TInputStream& input);

    std::string SIDsAsText() const { return SIDArrayToText(sids_, ','); }

private:
    TSIDArray sids_;
};
