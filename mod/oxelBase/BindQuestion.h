#pragma once
// The matching question: two columns of content items. Left item i has its partner at right
// item i; right items past the left count are extras that match nothing. A spawned copy shows
// drawn left items in authored order and a shuffled right column; the right answer gives, per
// shown left item, the shown position of its partner.

#include <cstdint>
#include <memory>
#include <string_view>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/MappingState.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "tech/core/ListUtils.h"

// Answer: per shown left item the shown position of the right item paired with it, -1 for
// none.
class TBindQuestionState : public TMappingQuestionState {
    OX_CLASS(TBindQuestionState, TMappingQuestionState);
};

// Which items a spawned copy shows. Left: authored left indices, ascending. Right: per shown
// right item v >= 0 for the partner of left item v, v < 0 for authored right item ~v shown as
// an extra. The non-negative values of Right are exactly those of Left.
struct TBindPlacement {
    TIntegerArray Left;
    TIntegerArray Right;
};

class ToxaltSpawnBindQuestion : public ToxAlterant {
    OX_CLASS(ToxaltSpawnBindQuestion, ToxAlterant);

public:
    const TIntegerArray& GetLeftPlacement() const { return placement_.Left; }
    const TIntegerArray& GetRightPlacement() const { return placement_.Right; }
    void SetLeftPlacement(TIntegerArray placement);   // notifies
    void SetRightPlacement(TIntegerArray placement);  // notifies
    // A placement of another shape, or naming items the question lacks, is an internal error
    // and leaves the question unchanged.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Refuses arrays of another shape (see TBindPlacement); unchanged on failure.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TBindPlacement placement_;
};

class TBindQuestion : public TPaperQuestion {
    OX_CLASS(TBindQuestion, TPaperQuestion);

public:
    TBindQuestion();
    ~TBindQuestion() override;

    TContentPackage& GetLeft() { return left_; }
    const TContentPackage& GetLeft() const { return left_; }
    TContentPackage& GetRight() { return right_; }
    const TContentPackage& GetRight() const { return right_; }

    // Left items shown; 0 means all.
    int32_t GetLeftItemsUsed() const { return leftItemsUsed_; }
    void SetLeftItemsUsed(int32_t value);
    // Extra right items shown besides the partners: -1 none, 0 all, n > 0 at most n.
    int32_t GetRightExtraItemsUsed() const { return rightExtraItemsUsed_; }
    void SetRightExtraItemsUsed(int32_t value);

    const TBindQuestionState& GetBindState() const;
    TBindQuestionState& GetBindState();

    // Replaces both columns by the placed copies and binds the right answer.
    void ApplyPlacement(const TBindPlacement& placement);

    // The placement a spawn draws with random(n) uniform in 0..n-1; fewer right than left
    // items is an internal error.
    static TBindPlacement DrawPlacement(int32_t leftCount, int32_t rightCount, int32_t leftUsed,
                                        int32_t rightExtraUsed, const TRandomFunc& random);
    // The shape every stored placement must have (see TBindPlacement).
    static bool IsPlacementShape(const TBindPlacement& placement);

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
    TContentPackage left_;
    TContentPackage right_;
    int32_t leftItemsUsed_ = 0;
    int32_t rightExtraItemsUsed_ = 0;
};
