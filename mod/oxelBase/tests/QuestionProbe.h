#pragma once
// A small question kind for the tests, standing in for the real kinds: items are put into
// places, and both the right answer and an answer are mappings (item -> place, -1 when left
// unplaced). Spawning shuffles the items. Also test modifiers and alterants, and a section
// stand-in for spawning through the section chain.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Question.h"
#include "tech/core/NumUtils.h"

class TProbeQuestionState : public TQuestionState {
    OX_CLASS(TProbeQuestionState, TQuestionState);

public:
    const TIntegerArray& GetMapping() const { return mapping_; }
    void SetMapping(TIntegerArray mapping);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    TIntegerArray mapping_;
};

class TProbeQuestion : public TQuestion {
    OX_CLASS(TProbeQuestion, TQuestion);

public:
    TProbeQuestion() { ++Alive; }
    ~TProbeQuestion() override { --Alive; }
    static inline int Alive = 0;
    // The longest body or item any probe question has held since a test reset it.
    static inline size_t LongestText = 0;

    const std::string& GetBody() const { return body_; }
    void SetBody(std::string body);
    const std::vector<std::string>& GetItems() const { return items_; }
    void SetItems(std::vector<std::string> items);
    int32_t GetPlaceCount() const { return placeCount_; }
    void SetPlaceCount(int32_t count);
    const TProbeQuestionState& RightAnswer() const;
    void SetRightMapping(TIntegerArray mapping);
    // Reorders the items (and the right answer with them): item i becomes former item perm[i].
    void PermuteItems(const TIntegerArray& perm);

    std::string GetText() const override { return body_; }
    const TMetaClass& GetStateClass() const override { return TProbeQuestionState::StaticClass(); }
    std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) override;
    bool IsStateCompatible(const TQuestionState& state) const override;
    float Evaluate(const TQuestionState& state) const override;
    void Clear() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    std::string body_;
    std::vector<std::string> items_;
    int32_t placeCount_ = 0;
};

// The same kind with the lax model as its default and the only one allowed.
class TLaxProbeQuestion : public TProbeQuestion {
    OX_CLASS(TLaxProbeQuestion, TProbeQuestion);
};

// Registered with no values, so it has no default evaluation model.
class TBareProbeQuestion : public TProbeQuestion {
    OX_CLASS(TBareProbeQuestion, TProbeQuestion);
};

// An evaluation model that no kind knows.
class TevmProbe : public TEvaluationModel {
    OX_CLASS(TevmProbe, TEvaluationModel);
};

// A registered storable class outside every family here; counts its constructions.
class TProbeTrap : public TObject, public IStorable {
    OX_CLASS(TProbeTrap, TObject);

public:
    TProbeTrap() { ++Constructed; }
    static inline int Constructed = 0;
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

// ---- alterants

// The kind's own randomisation: the item order drawn at spawn time.
class ToxaltSpawnProbeQuestion : public ToxAlterant {
    OX_CLASS(ToxaltSpawnProbeQuestion, ToxAlterant);

public:
    TIntegerArray Permutation;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class ToxaltProbeLabel : public ToxAlterant {
    OX_CLASS(ToxaltProbeLabel, ToxAlterant);

public:
    std::string Label;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class ToxaltProbeWeight : public ToxAlterant {
    OX_CLASS(ToxaltProbeWeight, ToxAlterant);

public:
    int32_t Weight = 1;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Replaces the question by a new copy carrying the tag.
class ToxaltProbeRebuild : public ToxAlterant {
    OX_CLASS(ToxaltProbeRebuild, ToxAlterant);

public:
    int64_t Tag = 0;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// ---- modifiers

// Adds its label unless the question carries it already.
class ToxmodProbeLabel : public ToxModifier {
    OX_CLASS(ToxmodProbeLabel, ToxModifier);

public:
    explicit ToxmodProbeLabel(std::string label = "метка") : Label(std::move(label)) {}
    std::string Label;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Gives the question a random weight drawn from the secure generator.
class ToxmodProbeWeight : public ToxModifier {
    OX_CLASS(ToxmodProbeWeight, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;
};

class ToxmodProbeRebuild : public ToxModifier {
    OX_CLASS(ToxmodProbeRebuild, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;
};

// Fails inside Apply.
class ToxmodProbeFail : public ToxModifier {
    OX_CLASS(ToxmodProbeFail, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;
};

// Never registered.
class ToxmodProbeUnregistered : public ToxModifier {
    OX_CLASS(ToxmodProbeUnregistered, ToxModifier);
};

// ---- a section stand-in

class TProbeSection : public IQuestionSection {
public:
    explicit TProbeSection(TProbeSection* parent = nullptr) : parent_(parent) {}
    // Only compared, never dereferenced: the real section class is not needed here.
    ToxSection* AsSection() override { return reinterpret_cast<ToxSection*>(this); }
    IQuestionSection* GetParentSection() const override { return parent_; }
    const ToxModifierList& GetSectionModifiers() const override { return Modifiers; }
    ToxModifierList Modifiers;

private:
    TProbeSection* parent_;
};

// A probe question with four items in three places, right mapping (0, 1, 2, 0).
std::unique_ptr<TProbeQuestion> MakeProbeQuestion();
