#pragma once
// The ordering question: the author lists items in their right order and may add distractors
// that belong nowhere. A spawned copy shows a drawn, shuffled pool of both; the right answer
// lists, position by position, the index in that pool of the item that belongs there. The lax
// model grades an answer by Kendall's rank correlation with the right order.

#include <cstdint>
#include <memory>
#include <string_view>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/MappingState.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "tech/core/ListUtils.h"

// Answer: per position of the answer sequence the index of a shown item, -1 for an empty one.
class TSequenceQuestionState : public TMappingQuestionState {
    OX_CLASS(TSequenceQuestionState, TMappingQuestionState);
};

// The shown pool in shown order: v >= 0 is authored sequence item v, v < 0 authored
// distractor ~v.
class ToxaltSpawnSequenceQuestion : public ToxAlterant {
    OX_CLASS(ToxaltSpawnSequenceQuestion, ToxAlterant);

public:
    const TIntegerArray& GetPlacement() const { return placement_; }
    void SetPlacement(TIntegerArray placement);  // notifies
    // A placement naming an item the question lacks, or one item twice, is an internal error
    // and leaves the question unchanged.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Refuses a placement that names one item twice; unchanged on failure.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TIntegerArray placement_;
};

class TSequenceQuestion : public TPaperQuestion {
    OX_CLASS(TSequenceQuestion, TPaperQuestion);

public:
    TSequenceQuestion();
    ~TSequenceQuestion() override;

    TContentPackage& GetSequence() { return sequence_; }
    const TContentPackage& GetSequence() const { return sequence_; }
    TContentPackage& GetTrash() { return trash_; }
    const TContentPackage& GetTrash() const { return trash_; }

    // How many sequence items / distractors a spawned copy shows; 0 means all.
    int32_t GetSequenceItemsUsed() const { return sequenceItemsUsed_; }
    void SetSequenceItemsUsed(int32_t value);
    int32_t GetTrashItemsUsed() const { return trashItemsUsed_; }
    void SetTrashItemsUsed(int32_t value);

    const TSequenceQuestionState& GetSequenceState() const;
    TSequenceQuestionState& GetSequenceState();

    // Replaces the pool by the placed copies of the authored items, empties the distractors and
    // binds the right answer. Checked: see ToxaltSpawnSequenceQuestion::Apply.
    void ApplyPlacement(const TIntegerArray& placement);

    // The placement a spawn draws with random(n) uniform in 0..n-1.
    static TIntegerArray DrawPlacement(int32_t sequenceCount, int32_t sequenceUsed,
                                       int32_t trashCount, int32_t trashUsed,
                                       const TRandomFunc& random);
    // Kendall's rank correlation of a against ascending order; equal values are discordant.
    static double KendallTau(const TIntegerArray& a);
    static float EvaluateLax(const TIntegerArray& right, const TIntegerArray& user);

    // ---- TQuestion
    const TMetaClass& GetStateClass() const override;
    std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) override;
    bool IsStateCompatible(const TQuestionState& state) const override;
    float Evaluate(const TQuestionState& state) const override;
    void Clear() override;
    void ClearSourceData() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Everything is read before anything is kept.
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    TContentPackage sequence_;
    TContentPackage trash_;
    int32_t sequenceItemsUsed_ = 0;
    int32_t trashItemsUsed_ = 0;
};
