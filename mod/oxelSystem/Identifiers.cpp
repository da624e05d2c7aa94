/*
 * Converts 64-bit identifiers to and from their outer forms and does the list work on them. Thin
 * public functions for IDs and SIDs share private templates and helpers, which works because both
 * types are int64_t. Readers check the announced count before they allocate. Lookups scan linearly
 * and keep the order of the list, while the sorting functions return a sorted copy; the duplicate
 * and equality tests rely on their input being sorted already.
 */
#include "mod/oxelSystem/Identifiers.h"

#include <algorithm>
#include <charconv>

#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/Streams.h"

namespace {

// Keeps the byte size of a list within a signed 32-bit number: at most 268435455 identifiers of 8
// bytes.
constexpr int64_t kMaxArrayBytes = 0x7FFFFFFF;

// Strict decimal: an optional sign, then digits only, within 64 bits.
bool TryParseInt64(std::string_view text, int64_t& value)
{
    // std::from_chars takes a minus but no plus, so the plus is removed here. The digit test after
    // it stops "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // Both tests are needed: the error code catches empty text and values beyond 64 bits, the end
    // pointer catches trailing characters as in "12a".
    return ec == std::errc() && ptr == end;
}

[[noreturn]] void RaiseInvalidID(std::string_view text)
{
    // The precision passes the length along, since a string_view need not end in a null character.
    throw Exception(Format("Неверный идентификатор объекта: \"%.*s\".",
                           static_cast<int>(text.size()), text.data()));
}

template <typename T>
int IndexOf(std::span<const T> items, T value)
{
    const auto it = std::find(items.begin(), items.end(), value);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

template <typename T>
std::vector<T> SortedCopy(std::span<const T> items)
{
    std::vector<T> out(items.begin(), items.end());
    std::sort(out.begin(), out.end());
    return out;
}

template <typename T>
bool HasEqualNeighbours(std::span<const T> items)
{
    // Finds duplicates only in sorted input: {3, 1, 3} has no equal neighbours, {1, 3, 3} has.
    return std::adjacent_find(items.begin(), items.end()) != items.end();
}

void WriteIdentifiers(TStream& s, std::span<const int64_t> items)
{
    OX_ASSERT(static_cast<int64_t>(items.size()) * 8 <= kMaxArrayBytes);
    WriteStreamInteger(s, static_cast<int32_t>(items.size()));
    for (const int64_t v : items)
        WriteStreamInt64(s, v);
}

// The count is checked before anything is reserved: a peer announces it.
std::vector<int64_t> ReadIdentifiers(TInputStream& input, const char* caller, const char* what)
{
    const int32_t n = input.ReadInteger();
    // Widening to 64 bits before multiplying keeps a huge count from overflowing: 268435456 * 8 is
    // one more than the limit and is refused.
    if (n < 0 || static_cast<int64_t>(n) * 8 > kMaxArrayBytes)
        throw Exception(Format("%s: Invalid %s count: %d.", caller, what, n));
    if (n > kMaxIdentifierListLength)
        throw Exception(Format(kIdentifierListTooLongMessage, n, kMaxIdentifierListLength));
    // The count is at most kMaxIdentifierListLength by now, so the product is no more than 80000
    // and fits an int.
    input.CheckAvailable(n * 8);
    std::vector<int64_t> out;
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        out.push_back(input.ReadInt64());
    return out;
}

template <typename Convert>
std::vector<int64_t> SplitToIdentifiers(std::string_view text, char separator, Convert convert)
{
    std::vector<int64_t> out;
    // Empty text means an empty list. Without this exit the loop would hand one empty piece to the
    // converter, which throws on it. Empty pieces inside a longer text, as in "1,,2" or "1,", do
    // reach the converter and fail the whole list.
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        // With no separator left, npos serves as the length and substr takes the rest of the text.
        out.push_back(
            convert(text.substr(start, pos == std::string_view::npos ? pos : pos - start)));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return out;
}

std::string JoinIdentifiers(std::span<const int64_t> items, char separator)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += std::to_string(items[i]);
    }
    return out;
}

}  // namespace

TID StrToID(std::string_view text)
{
    int64_t value = 0;
    if (!TryParseInt64(text, value))
        RaiseInvalidID(text);
    // Zero and negative numbers parse well but are not valid IDs, so "0" fails here with the same
    // message as "abc".
    CheckValidID(value);
    return value;
}

std::string IDToStr(TID id)
{
    return std::to_string(id);
}

// Unlike StrToID this sets no lower bound: zero and negative numbers are accepted as SIDs.
TSID StrToSID(std::string_view text)
{
    int64_t value = 0;
    if (!TryParseInt64(text, value))
        throw Exception(Format("Bad SID: \"%.*s\".", static_cast<int>(text.size()), text.data()));
    return value;
}

std::string SIDToStr(TSID sid)
{
    return std::to_string(sid);
}

TVersion StrToVersion(std::string_view text)
{
    int64_t value = 0;
    if (!TryParseInt64(text, value))
        throw Exception(Format("'%.*s' is not a valid integer value", static_cast<int>(text.size()),
                               text.data()));
    return value;
}

std::string VersionToStr(TVersion version)
{
    return std::to_string(version);
}

bool ValidID(TID id)
{
    return id > 0;
}

void CheckValidID(TID id)
{
    if (!ValidID(id))
        RaiseInvalidID(IDToStr(id));
}

int CompareIDs(TID a, TID b)
{
    // Compares instead of subtracting, because a 64-bit difference can overflow or lose its sign
    // when cut down to int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareSIDs(TSID a, TSID b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void WriteStreamID(TStream& s, TID id)
{
    WriteStreamInt64(s, id);
}

void WriteStreamSID(TStream& s, TSID sid)
{
    WriteStreamInt64(s, sid);
}

TID ReadInputID(TInputStream& input)
{
    return input.ReadInt64();
}

TSID ReadInputSID(TInputStream& input)
{
    return input.ReadInt64();
}

void WriteStreamIDs(TStream& s, std::span<const TID> ids)
{
    WriteIdentifiers(s, ids);
}

void WriteStreamSIDs(TStream& s, std::span<const TSID> sids)
{
    WriteIdentifiers(s, sids);
}

TIDArray ReadInputIDs(TInputStream& input)
{
    return ReadIdentifiers(input, "ReadInputIDs", "ID");
}

TSIDArray ReadInputSIDs(TInputStream& input)
{
    return ReadIdentifiers(input, "ReadInputSIDs", "SID");
}

void WriteSIDs(TBagWriter& writer, std::span<const TSID> sids, const std::string& name)
{
    OX_ASSERT(static_cast<int64_t>(sids.size()) * 8 <= kMaxArrayBytes);
    // The count goes first because ReadSIDs needs it to know how many elements follow.
    writer.WriteInteger(static_cast<int32_t>(sids.size()), "Length(" + name + ")");
    for (size_t i = 0; i < sids.size(); ++i)
        writer.WriteSID(sids[i], Format("%s[%d]", name.c_str(), static_cast<int>(i)));
}

TSIDArray ReadSIDs(TBagReader& reader)
{
    const int32_t n = reader.ReadInteger();
    if (n < 0 || static_cast<int64_t>(n) * 8 > kMaxArrayBytes)
        throw Exception(Format("ReadSIDs: Invalid SID count: %d.", n));
    // The check above limits the count to 268435455, so the product is at most 2147483640 and
    // still fits 32 bits.
    reader.CheckAvailable(n * 8);
    TSIDArray out;
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        out.push_back(reader.ReadSID());
    return out;
}

int IDArrayIndexOf(std::span<const TID> ids, TID id)
{
    return IndexOf(ids, id);
}

int SIDArrayIndexOf(std::span<const TSID> sids, TSID sid)
{
    return IndexOf(sids, sid);
}

bool IDArrayContains(std::span<const TID> ids, TID id)
{
    return IDArrayIndexOf(ids, id) != -1;
}

bool SIDArrayContains(std::span<const TSID> sids, TSID sid)
{
    return SIDArrayIndexOf(sids, sid) != -1;
}

bool SIDArrayContainsArray(std::span<const TSID> a, std::span<const TSID> b)
{
    // True when b is empty. Repeats in b need no repeats in a, since each SID is looked up on its
    // own.
    return std::all_of(b.begin(), b.end(), [&](TSID sid) { return SIDArrayContains(a, sid); });
}

bool SIDArraysIntersect(std::span<const TSID> a, std::span<const TSID> b)
{
    // False when either array is empty.
    return std::any_of(a.begin(), a.end(), [&](TSID sid) { return SIDArrayContains(b, sid); });
}

TSIDArray SIDArraySubtract(std::span<const TSID> a, std::span<const TSID> b)
{
    // What remains keeps the order and the repeats it had in a.
    TSIDArray out;
    for (const TSID sid : a)
        if (!SIDArrayContains(b, sid))
            out.push_back(sid);
    return out;
}

// Appends b after a without merging, so a SID in both arrays appears twice.
TSIDArray JoinSIDArrays(std::span<const TSID> a, std::span<const TSID> b)
{
    TSIDArray out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TSIDArray OpenToDynamicSIDArray(std::span<const TSID> sids)
{
    return TSIDArray(sids.begin(), sids.end());
}

TIDArray SortIDArray(std::span<const TID> ids)
{
    return SortedCopy(ids);
}

TSIDArray SortSIDArray(std::span<const TSID> sids)
{
    return SortedCopy(sids);
}

bool IsNormalizedIDArray(std::span<const TID> ids)
{
    // Normalized means strictly ascending: the search looks for a neighbour pair that is equal or
    // falling. {1, 2, 5} passes, {1, 2, 2} and {2, 1} do not; empty and one-element arrays pass.
    return std::adjacent_find(ids.begin(), ids.end(), [](TID a, TID b) { return a >= b; }) ==
           ids.end();
}

void CheckNormalizedIDArray(std::span<const TID> ids)
{
    if (!IsNormalizedIDArray(ids))
        throw CreateBadArgumentException();
}

bool SortedIDArrayContainsDuplicates(std::span<const TID> ids)
{
    return HasEqualNeighbours(ids);
}

bool SortedSIDArrayContainsDuplicates(std::span<const TSID> sids)
{
    return HasEqualNeighbours(sids);
}

bool SameSortedSIDArrays(std::span<const TSID> a, std::span<const TSID> b)
{
    // The sizes must be compared first, because std::equal reads as many elements of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void CheckNoDuplicateSIDs(std::span<const TSID> sids)
{
    // Sorting a copy brings equal SIDs together for the neighbour test and leaves the caller's
    // order alone.
    const TSIDArray sorted = SortSIDArray(sids);
    if (SortedSIDArrayContainsDuplicates(sorted))
        throw Exception("Duplicate SIDs are not allowed.");
}

TSIDArray EliminateDuplicateSIDs(std::span<const TSID> sids)
{
    TSIDArray out = SortSIDArray(sids);
    // std::unique drops only adjacent repeats, hence the sort before it. The result is in
    // ascending order, not in the caller's: {5, 2, 5} becomes {2, 5}.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void DeleteSIDFromSIDArray(TSIDArray& sids, TSID sid)
{
    // Removes the first match only; later repeats stay, and an absent SID changes nothing.
    const auto it = std::find(sids.begin(), sids.end(), sid);
    if (it != sids.end())
        sids.erase(it);
}

void DeleteSIDArrayElement(TSIDArray& sids, int index)
{
    OX_ASSERT(index >= 0 && static_cast<size_t>(index) < sids.size());
    sids.erase(sids.begin() + index);
}

TIDArray IDListToArray(const std::vector<std::unique_ptr<TIDObj>>& list)
{
    TIDArray out;
    out.reserve(list.size());
    // Each entry is dereferenced, so the list must hold no null pointers.
    for (const auto& item : list)
        out.push_back(item->ID);
    return out;
}

TSIDArray SIDListToArray(const std::vector<std::unique_ptr<TSIDObj>>& list)
{
    TSIDArray out;
    out.reserve(list.size());
    for (const auto& item : list)
        out.push_back(item->SID);
    return out;
}

TIDArray TextToIDArray(std::string_view text, char separator)
{
    return SplitToIdentifiers(text, separator, StrToID);
}

TSIDArray TextToSIDArray(std::string_view text, char separator)
{
    return SplitToIdentifiers(text, separator, StrToSID);
}

std::string IDArrayToText(std::span<const TID> ids, char separator)
{
    // An empty array gives empty text, which TextToIDArray turns back into an empty array.
    return JoinIdentifiers(ids, separator);
}

std::string SIDArrayToText(std::span<const TSID> sids, char separator)
{
    return JoinIdentifiers(sids, separator);
}

// This and the factories below only build the exception; the caller has to throw it.
Exception CreateBadArgumentException()
{
    return Exception("Неверный параметр.");
}

Exception CreateObjectNotFoundException()
{
    return Exception("Объект не найден.");
}

Exception CreateUnknownCommandException()
{
    return Exception("Неизвестная команда.");
}

Exception CreateLogonNotFirstException()
{
    return Exception("Logon is allowed only at the beginning of the session.");
}
