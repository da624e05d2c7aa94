/*
 * Converts subject records to and from their stream form, and copies, shortens and sorts them.
 * Assign is a round trip through the virtual SaveData and LoadData, so a derived class gets
 * correct copying by overriding those two and CreateNew. Both LoadData methods read into locals
 * through ReadBaseFields and assign only once everything has been read.
 */
#include "mod/oxelSystem/Subjects.h"

#include <algorithm>
#include <typeinfo>

#include "mod/oxelSystem/AccountNames.h"
#include "tech/core/Streams.h"
#include "tech/core/MiscUtils.h"

TSubjectKind DecodeSubjectKind(int32_t code)
{
    // Checked before the cast, so a stray byte from a stream never becomes an enum value: 2
    // passes, 3 raises.
    if (code < skRole || code > skUser)
        throw Exception(Format("Bad subject kind code: %d.", code));
    return static_cast<TSubjectKind>(code);
}

void TSubjectInfo::SaveData(TStream& s) const
{
    WriteStreamSID(s, SID);
    WriteStreamSizedString(s, Name);
    WriteStreamByte(s, static_cast<uint8_t>(Kind));
}

void TSubjectInfo::ReadBaseFields(TInputStream& input, TSID& sid, std::string& name,
                                  TSubjectKind& kind)
{
    sid = ReadInputSID(input);
    name = input.ReadString();
    kind = DecodeSubjectKind(input.ReadByte());
}

void TSubjectInfo::LoadData(TInputStream& input)
{
    TSID sid = 0;
    std::string name;
    TSubjectKind kind = skRole;
    ReadBaseFields(input, sid, name, kind);
    SID = sid;
    Name = std::move(name);
    Kind = kind;
}

void TSubjectInfo::Assign(const TSubjectInfo& other)
{
    OX_ASSERT(typeid(*this) == typeid(other));
    TFastMemoryStream buffer;
    other.SaveData(buffer);
    // Writing left the position at the end; reading has to start from the first byte.
    buffer.SetPosition(0);
    TInputStream input(buffer, static_cast<int32_t>(buffer.Size()));
    LoadData(input);
}

std::unique_ptr<TSubjectInfo> TSubjectInfo::Clone() const
{
    // Virtual, so the copy has the class that Assign asserts. A derived class that does not
    // override CreateNew fails there.
    auto copy = CreateNew();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TSubjectInfo> TSubjectInfo::CreateNew() const
{
    return std::make_unique<TSubjectInfo>();
}

std::string TSubjectInfo::ShortenName(std::string_view name, TSubjectKind kind)
{
    if (kind != skUser)
        return std::string(name);
    // Takes up to three space-separated parts. "Ivanov Pyotr" (12 characters) gives "Ivanov" with
    // start 7, then "Pyotr" with start 13, which is past the end and stops the loop with the third
    // part empty. Text after a third space is dropped, and a double space yields an empty part.
    std::string_view parts[3];
    size_t start = 0;
    for (auto& part : parts) {
        if (start > name.size())
            break;
        const size_t pos = name.find(' ', start);
        part = name.substr(start, pos == std::string_view::npos ? pos : pos - start);
        start = pos == std::string_view::npos ? name.size() + 1 : pos + 1;
    }
    return GetShortUserName(parts[0], parts[1], parts[2]);
}

void TSubjectInfo::UiSort(std::vector<std::unique_ptr<TSubjectInfo>>& list)
{
    // The numeric values of Kind set the group order; entries that compare equal keep their
    // previous order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a->Kind != b->Kind)
            return a->Kind < b->Kind;
        return CompareUiText(a->Name, b->Name) < 0;
    });
}

void TExtSubjectInfo::SaveData(TStream& s) const
{
    TSubjectInfo::SaveData(s);
    if (Kind == skUser)
        WriteStreamSizedString(s, Extra);
}

void TExtSubjectInfo::LoadData(TInputStream& input)
{
    TSID sid = 0;
    std::string name, extra;
    TSubjectKind kind = skRole;
    ReadBaseFields(input, sid, name, kind);
    // The kind just read decides, matching SaveData. For a role or group the local stays empty, so
    // loading also clears an earlier Extra.
    if (kind == skUser)
        extra = input.ReadString();
    SID = sid;
    Name = std::move(name);
    Kind = kind;
    Extra = std::move(extra);
}

std::unique_ptr<TSubjectInfo> TExtSubjectInfo::CreateNew() const
{
    return std::make_unique<TExtSubjectInfo>();
}
