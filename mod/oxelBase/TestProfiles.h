#pragma once
// Test profiles: a named way of running a test (the work configuration, the modifiers applied
// to every question of the run, the result policy and the mark scale) that describes itself in
// a few lines of text; and the collection of a test's profiles, a stored object kept beside the
// test under the name "profiles".

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelSystem/StoredObjects.h"

class ToxTestProfile : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxTestProfile, TSolidInterfacedObject);

public:
    ToxTestProfile();
    ~ToxTestProfile() override;
    ToxTestProfile(const ToxTestProfile&) = delete;
    ToxTestProfile& operator=(const ToxTestProfile&) = delete;

    const std::string& GetTitle() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    ToxWorkConfiguration& GetConfiguration() { return *configuration_; }
    const ToxWorkConfiguration& GetConfiguration() const { return *configuration_; }
    // Applied to every spawned question after the test's own modifiers.
    ToxModifierList& GetModifierList() { return *modifierList_; }
    const ToxModifierList& GetModifierList() const { return *modifierList_; }
    ToxStudentResultPolicy& GetResultPolicy() { return *resultPolicy_; }
    const ToxStudentResultPolicy& GetResultPolicy() const { return *resultPolicy_; }
    ToxMarkScale& GetMarkScale() { return *markScale_; }
    const ToxMarkScale& GetMarkScale() const { return *markScale_; }

    void Assign(const ToxTestProfile& source);
    std::unique_ptr<ToxTestProfile> Clone() const;
    // Empty title, default configuration, no modifiers, every policy flag false, empty scale.
    void Clear();
    // The standard profile: shuffled questions, editable answers, browsing, the overall
    // percent and the mark shown at the end, and shuffled answer options.
    void InitializeWithDefaults();

    // The title, or "<безымянный>" when it shows nothing.
    std::string GetFriendlyTitle() const;
    static std::string GetStandardTitle() { return "<стандартный>"; }
    // The title of a profile made on the spot for one run.
    static std::string GetCustomTitle() { return "<особый>"; }
    // Appends up to three lines describing the settings, each indented by four spaces.
    void GetDescription(std::vector<std::string>& lines) const;
    void ClearSourceData();

    // Refuses a profile that cannot run: a label filter whose text does not parse. The
    // message names the profile.
    void Check() const;

    void SaveData(TBagWriter& writer) const override;
    // The profile is unchanged when any part of the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    std::string title_;
    std::unique_ptr<ToxWorkConfiguration> configuration_;
    std::unique_ptr<ToxModifierList> modifierList_;
    std::unique_ptr<ToxStudentResultPolicy> resultPolicy_;
    std::unique_ptr<ToxMarkScale> markScale_;
};

// The profiles of one test, in order; the collection owns them and hands out copies.
class ToxTestProfileCollection : public TStoredObject {
    OX_CLASS(ToxTestProfileCollection, TStoredObject);

public:
    ToxTestProfileCollection();
    ~ToxTestProfileCollection() override;

    static std::string GetStandardName() { return "profiles"; }

    int GetProfileCount() const { return static_cast<int>(profiles_.size()); }
    // A copy owned by the caller; changing it leaves the collection alone.
    std::unique_ptr<ToxTestProfile> GetProfile(int index) const;
    // The profile itself, for reading without a copy.
    const ToxTestProfile& Profiles(int index) const;
    std::string GetProfileTitle(int index) const;
    std::string GetProfileFriendlyTitle(int index) const;
    // Store a copy after the profile's Check; nothing changes when it fails.
    void AddProfile(const ToxTestProfile& profile);
    void SetProfile(int index, const ToxTestProfile& profile);
    void DeleteProfile(int index);
    void MoveProfile(int curIndex, int newIndex);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // All profiles are read before the list is replaced.
    void LoadDataInternal(TBagReader& reader) override;

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<ToxTestProfile>> profiles_;
};
