/*
 * Stores and creates the evaluation models and scores mapping answers. The models hold no fields,
 * so their bag data is just one format element per class level, and the class itself is the
 * information. The scoring functions are static and independent of the models: the caller picks
 * the strict or the graded one and passes two mappings of equal length.
 */
#include "mod/oxelBase/Evaluation.h"

#include <typeinfo>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

// Registration lets CreateInstanceOf find these classes by name; a new model class needs its own
// line here.
OX_REGISTER_CLASS(TevmDichotomic);
OX_REGISTER_CLASS(TevmLax);

namespace {

constexpr uint16_t kEvaluationModelFormat = 1;
constexpr uint16_t kDichotomicFormat = 1;
constexpr uint16_t kLaxFormat = 1;

// Throws on unequal lengths; the graded loop relies on this when it indexes right by positions of
// user.
void CheckMappingLengths(const char* function, const TIntegerArray& right,
                         const TIntegerArray& user)
{
    if (right.size() != user.size())
        throw Exception(Format("oxQuestionHelper.%s: Mapping length mismatch: %d <> %d.", function,
                               static_cast<int>(right.size()), static_cast<int>(user.size())));
}

}  // namespace

// ---- TEvaluationModel

void TEvaluationModel::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kEvaluationModelFormat);
}

void TEvaluationModel::LoadDataInternal(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kEvaluationModelFormat);
}

void TEvaluationModel::Assign(const TEvaluationModel& source)
{
    // Requires the identical dynamic class, so a dichotomic model cannot be assigned from a lax
    // one although both share this base.
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<TEvaluationModel> TEvaluationModel::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<TEvaluationModel> TEvaluationModel::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TEvaluationModel>(name);
}

// ---- TevmDichotomic, TevmLax

void TevmDichotomic::SaveDataInternal(TBagWriter& writer) const
{
    // The parent's element comes first, and loading must follow the same order. Each level has a
    // separate format number, so one can grow without touching the other.
    TEvaluationModel::SaveDataInternal(writer);
    writer.WriteFormat(kDichotomicFormat);
}

void TevmDichotomic::LoadDataInternal(TBagReader& reader)
{
    TEvaluationModel::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kDichotomicFormat);
}

void TevmLax::SaveDataInternal(TBagWriter& writer) const
{
    TEvaluationModel::SaveDataInternal(writer);
    writer.WriteFormat(kLaxFormat);
}

void TevmLax::LoadDataInternal(TBagReader& reader)
{
    TEvaluationModel::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kLaxFormat);
}

// ---- ToxQuestionHelper

float ToxQuestionHelper::EvaluateMappingDichotomic(const TIntegerArray& right,
                                                   const TIntegerArray& user)
{
    CheckMappingLengths("EvaluateMappingDichotomic", right, user);
    return right == user ? 1.0f : 0.0f;
}

// With right {0, 1, 2, 3} and user {0, 1, 3, -1}, two hits, one miss and one unplaced item give 2
// - 1 = 1, and 1 / 4 = 0.25.
float ToxQuestionHelper::EvaluateMappingLax(const TIntegerArray& right, const TIntegerArray& user)
{
    CheckMappingLengths("EvaluateMappingLax", right, user);
    int64_t score = 0;
    for (size_t i = 0; i < user.size(); ++i) {
        if (user[i] == -1)
            continue;
        score += user[i] == right[i] ? 1 : -1;
    }
    // More misses than hits would go below zero: right {0, 1} with user {1, 0} sums to -2 and
    // scores 0.
    if (score < 0)
        score = 0;
    const auto length = static_cast<int64_t>(user.size());
    // Also catches two empty mappings, where 0 equals 0, and so keeps the division below from
    // dividing by zero.
    if (score == length)
        return 1.0f;
    // Divided in extended precision, then rounded once more to a Single.
    return static_cast<float>(static_cast<long double>(score) / static_cast<long double>(length));
}
