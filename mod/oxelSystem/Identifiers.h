#pragma once
// Identifiers of stored objects and subjects with their text, stream and bag forms, and the
// array operations the access-rights and account code relies on.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tech/core/Exceptions.h"

class TStream;
class TInputStream;
class TBagWriter;
class TBagReader;

using TID = int64_t;       // stored object, task or service; valid when above 0
using TSID = int64_t;      // user, group or role; SID 1 is the supervisor
using TVersion = int64_t;  // version number of a stored object

using TIDArray = std::vector<TID>;
using TSIDArray = std::vector<TSID>;

// Identifiers boxed for object lists.
struct TIDObj {
    explicit TIDObj(TID id) : ID(id) {}
    TID ID;
};
struct TSIDObj {
    explicit TSIDObj(TSID sid) : SID(sid) {}
    TSID SID;
};

// Text forms.
TID StrToID(std::string_view text);
std::string IDToStr(TID id);
TSID StrToSID(std::string_view text);
std::string SIDToStr(TSID sid);
TVersion StrToVersion(std::string_view text);
std::string VersionToStr(TVersion version);

bool ValidID(TID id);
void CheckValidID(TID id);
int CompareIDs(TID a, TID b);
int CompareSIDs(TSID a, TSID b);

// Stream forms: 8 bytes little-endian; arrays as an Int32 count and the identifiers.
// The readers refuse a list longer than kMaxIdentifierListLength before reading it: every
// identifier of a request costs the thread that serves it work of its own, so a list is
// kept to what a user can select (a folder's objects, a group's users, a task's students).
inline constexpr int32_t kMaxIdentifierListLength = 10000;
// "%d": the list's length, then the cap.
inline constexpr char kIdentifierListTooLongMessage[] =
    "Список из %d идентификаторов слишком длинный: в одном запросе допускается не более %d.";
void WriteStreamID(TStream& s, TID id);
void WriteStreamSID(TStream& s, TSID sid);
TID ReadInputID(TInputStream& input);
TSID ReadInputSID(TInputStream& input);
void WriteStreamIDs(TStream& s, std::span<const TID> ids);
void WriteStreamSIDs(TStream& s, std::span<const TSID> sids);
TIDArray ReadInputIDs(TInputStream& input);
TSIDArray ReadInputSIDs(TInputStream& input);

// Bag form of a SID array: "Length(name)" then "name[i]" elements.
void WriteSIDs(TBagWriter& writer, std::span<const TSID> sids, const std::string& name);
TSIDArray ReadSIDs(TBagReader& reader);

// Array operations; none changes its input unless it takes it by reference.
int IDArrayIndexOf(std::span<const TID> ids, TID id);
int SIDArrayIndexOf(std::span<const TSID> sids, TSID sid);
bool IDArrayContains(std::span<const TID> ids, TID id);
bool SIDArrayContains(std::span<const TSID> sids, TSID sid);
bool SIDArrayContainsArray(std::span<const TSID> a, std::span<const TSID> b);
bool SIDArraysIntersect(std::span<const TSID> a, std::span<const TSID> b);
TSIDArray SIDArraySubtract(std::span<const TSID> a, std::span<const TSID> b);
TSIDArray JoinSIDArrays(std::span<const TSID> a, std::span<const TSID> b);
TSIDArray OpenToDynamicSIDArray(std::span<const TSID> sids);
TIDArray SortIDArray(std::span<const TID> ids);
TSIDArray SortSIDArray(std::span<const TSID> sids);
bool IsNormalizedIDArray(std::span<const TID> ids);
void CheckNormalizedIDArray(std::span<const TID> ids);
bool SortedIDArrayContainsDuplicates(std::span<const TID> ids);
bool SortedSIDArrayContainsDuplicates(std::span<const TSID> sids);
bool SameSortedSIDArrays(std::span<const TSID> a, std::span<const TSID> b);
void CheckNoDuplicateSIDs(std::span<const TSID> sids);
TSIDArray EliminateDuplicateSIDs(std::span<const TSID> sids);
void DeleteSIDFromSIDArray(TSIDArray& sids, TSID sid);
void DeleteSIDArrayElement(TSIDArray& sids, int index);
TIDArray IDListToArray(const std::vector<std::unique_ptr<TIDObj>>& list);
TSIDArray SIDListToArray(const std::vector<std::unique_ptr<TSIDObj>>& list);

// Text form of arrays: decimal identifiers joined by one separator character.
TIDArray TextToIDArray(std::string_view text, char separator);
TSIDArray TextToSIDArray(std::string_view text, char separator);
std::string IDArrayToText(std::span<const TID> ids, char separator);
std::string SIDArrayToText(std::span<const TSID> sids, char separator);

// The plain exceptions that command processors raise.
Exception CreateBadArgumentException();
Exception CreateObjectNotFoundException();
Exception CreateUnknownCommandException();
// A logon that is not its connection's first request.
Exception CreateLogonNotFirstException();
