#pragma once
// Evaluation models: how a question turns an answer state into a part right (0..1). The
// models carry no parameters; a question looks only at the class of the model it holds.

#include <cstdint>
#include <memory>
#include <string_view>

#include "mod/oxelBase/StorableModel.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"
#include "tech/core/NumUtils.h"

class TEvaluationModel : public TStorableModel {
    OX_CLASS(TEvaluationModel, TVersionedObjectEx);

public:
    TEvaluationModel() = default;

    // source must be of exactly this class; copied through the bag.
    void Assign(const TEvaluationModel& source);
    std::unique_ptr<TEvaluationModel> Clone() const;

    // A new instance of the class registered under name, refused unless it is a model class.
    static std::unique_ptr<TEvaluationModel> CreateInstanceOf(std::string_view name);

protected:
    // Each level lets its parent write first, then writes its format element and fields.
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Right or wrong: 1 for an answer equal to the right answer, 0 otherwise.
class TevmDichotomic : public TEvaluationModel {
    OX_CLASS(TevmDichotomic, TEvaluationModel);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Partly right answers earn the kind's graded fraction.
class TevmLax : public TEvaluationModel {
    OX_CLASS(TevmLax, TEvaluationModel);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// The two rules the kinds know; a kind's Evaluate switches on the rule of its question's model
// (TQuestion::GetEvaluationRule).
enum class TEvaluationRule { Dichotomic, Lax };

// Scoring of mappings: one element per item, the index of the place the item was put in, or
// -1 for an item left unplaced. Right is the question's mapping, user the respondent's.
class ToxQuestionHelper {
public:
    ToxQuestionHelper() = delete;

    // 1 when every element equals; two empty mappings give 1.
    static float EvaluateMappingDichotomic(const TIntegerArray& right, const TIntegerArray& user);
    // Each right placement earns 1, each wrong one costs 1, unplaced items count nothing; the
    // sum (at least 0) divided by the length. Two empty mappings give 1.
    static float EvaluateMappingLax(const TIntegerArray& right, const TIntegerArray& user);
};
