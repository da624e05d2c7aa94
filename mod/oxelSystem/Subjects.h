#pragma once
// Descriptions of users, groups and roles as account lists carry them.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

enum TSubjectKind : uint8_t { skRole = 0, skGroup = 1, skUser = 2 };

// A set of subject kinds.
class TSubjectKinds {
public:
    TSubjectKinds() = default;
    TSubjectKinds(std::initializer_list<TSubjectKind> kinds)
    {
        for (const TSubjectKind k : kinds)
            Include(k);
    }
    void Include(TSubjectKind k) { bits_ = static_cast<uint8_t>(bits_ | (1u << k)); }
    void Exclude(TSubjectKind k) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << k)); }
    bool Contains(TSubjectKind k) const { return (bits_ & (1u << k)) != 0; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TSubjectKinds&) const = default;

private:
    uint8_t bits_ = 0;
};

// Raises "Bad subject kind code: %d." for a code other than 0, 1 or 2.
TSubjectKind DecodeSubjectKind(int32_t code);

class TSubjectInfo {
public:
    TSubjectInfo() = default;
    virtual ~TSubjectInfo() = default;
    TSubjectInfo(const TSubjectInfo&) = delete;
    TSubjectInfo& operator=(const TSubjectInfo&) = delete;

    // Stream form: SID (Int64), Name (sized string), Kind (1 byte). A failing load leaves the
    // object as it was.
    virtual void SaveData(TStream& s) const;
    virtual void LoadData(TInputStream& input);

    // Other must be of exactly this class; copies through the stream form.
    void Assign(const TSubjectInfo& other);
    std::unique_ptr<TSubjectInfo> Clone() const;

    // A user's full name shortened to the last name and initials; other kinds unchanged.
    static std::string ShortenName(std::string_view name, TSubjectKind kind);
    std::string GetShortName() const { return ShortenName(Name, Kind); }

    // Roles, then groups, then users; within a kind by name in alphabetical order.
    static void UiSort(std::vector<std::unique_ptr<TSubjectInfo>>& list);

    TSID SID = 0;
    std::string Name;  // a user's composed full name, or the group's or role's name
    TSubjectKind Kind = skRole;

protected:
    // The virtual constructor: a new empty object of the same class.
    virtual std::unique_ptr<TSubjectInfo> CreateNew() const;
    static void ReadBaseFields(TInputStream& input, TSID& sid, std::string& name,
                               TSubjectKind& kind);
};

// A subject with an extra text that travels with user entries only (passwords in account
// exports and generated passwords).
class TExtSubjectInfo : public TSubjectInfo {
public:
    void SaveData(TStream& s) const override;
    void LoadData(TInputStream& input) override;

    std::string Extra;

protected:
    std::unique_ptr<TSubjectInfo> CreateNew() const override;
};

// An owning list of subject records, as the account and task channels answer them.
using TSubjectList = std::vector<std::unique_ptr<TSubjectInfo>>;

// Reads an Int32 count and that many records onto the end of list; a record that fails to
// load is dropped and the error passes on, the ones before it stay.
template <class Record = TSubjectInfo>
void ReadSubjectRecords(TInputStream& input, TSubjectList& list)
{
    const int32_t count = input.ReadInteger();
    for (int32_t i = 0; i < count; ++i) {
        auto record = std::make_unique<Record>();
        record->LoadData(input);
        list.push_back(std::move(record));
    }
}

// One user together with the group it is taken from.
struct TSubjectDescriptor {
    std::unique_ptr<TSubjectInfo> Subject = std::make_unique<TSubjectInfo>();
    TSID GroupSID = 0;
    std::string GroupName;
};
