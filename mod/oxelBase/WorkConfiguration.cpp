/*
 * Holds, checks and stores three groups of settings: how a test is run, what results a respondent
 * sees, and how a part right becomes a mark. Each group saves a format number first and then its
 * fields in a fixed order, so a loader has to read in exactly the order its saver writes. Loaders
 * read into local variables and touch the members only after the reading is done. The scale sends
 * its loaded items through the same setter that callers use, so stored and edited scales obey one
 * set of rules.
 */
#include "mod/oxelBase/WorkConfiguration.h"

#include <array>
#include <cmath>

#include "tech/bag/Bag.h"

namespace {

// 2: the Boolean between the instant percent and browsing is gone; 3: the label filter.
constexpr uint16_t kWorkConfigurationFormat = 3;
// Each loader refuses a format number above its constant. A change of stored layout therefore
// needs a raised number here and a branch in the loader that still reads the older layout.
constexpr uint16_t kResultPolicyFormat = 1;
constexpr uint16_t kMarkScaleFormat = 1;

// Shared by the setters and the loader. A stored time limit of -5 is reported as
// "oxWorkConfiguration.SetTimeLimitMinutes: Invalid argument: -5.", just as a direct call would
// be.
void CheckNotNegative(const char* setter, int32_t value)
{
    if (value < 0)
        throw Exception(Format("oxWorkConfiguration.%s: Invalid argument: %d.", setter, value));
}

// A label source with nothing in it, for evaluating an expression when only its syntax matters and
// the result is thrown away.
class TNoLabels : public TLabelProvider {
public:
    int GetLabelCount() const override { return 0; }
    std::string GetLabel(int /*index*/) const override { return {}; }
};

[[noreturn]] void RaiseBadScale()
{
    throw Exception("Ошибочная шкала оценивания.");
}

// The flags of the policy in their stored order, with their element names.
template <class Policy, class F>
void ForEachPolicyFlag(Policy& p, F&& f)
{
    // This order is the stored layout: saving and loading both walk this list, so moving a line
    // changes the meaning of existing bags. A flag left out here would be neither saved, loaded
    // nor cleared. Policy is a template parameter so that the const saver and the non-const loader
    // can share the list.
    f(p.ResultsAvailable, "ResultsAvailable");
    f(p.TotalPartRightAvailable, "TotalPartRightAvailable");
    f(p.TotalWeightRightAvailable, "TotalWeightRightAvailable");
    f(p.TotalMarkAvailable, "TotalMarkAvailable");
    f(p.QuestionResultsAvailable, "QuestionResultsAvailable");
    f(p.QuestionPartRightAvailable, "QuestionPartRightAvailable");
    f(p.QuestionWeightAvailable, "QuestionWeightAvailable");
    f(p.QuestionRightAnswerAvailable, "QuestionRightAnswerAvailable");
    f(p.SectionResultsAvailable, "SectionResultsAvailable");
    f(p.SectionPartRightAvailable, "SectionPartRightAvailable");
    f(p.SectionWeightRightAvailable, "SectionWeightRightAvailable");
    f(p.SectionQuestionCountAvailable, "SectionQuestionCountAvailable");
    f(p.SectionQuestionsAvailable, "SectionQuestionsAvailable");
}

}  // namespace

// ---- ToxWorkConfiguration

void ToxWorkConfiguration::SetQuestionsPerSection(int32_t value)
{
    CheckNotNegative("SetQuestionsPerSection", value);
    questionsPerSection_ = value;
}

void ToxWorkConfiguration::SetTimeLimitMinutes(int32_t value)
{
    CheckNotNegative("SetTimeLimitMinutes", value);
    timeLimitMinutes_ = value;
}

void ToxWorkConfiguration::CheckLabelExpression() const
{
    // A broken text is tolerated while the filter is off.
    if (!UseLabelExpression)
        return;
    // Parses the text (kept when it succeeds); a bad text raises the parser's message.
    LabelExpression.Matches(TNoLabels());
}

void ToxWorkConfiguration::Assign(const ToxWorkConfiguration& source)
{
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxWorkConfiguration> ToxWorkConfiguration::Clone() const
{
    return CloneStorable(*this);
}

void ToxWorkConfiguration::Clear()
{
    // The reset values come from the member initialisers of a fresh object, so the defaults are
    // kept in one place.
    Assign(ToxWorkConfiguration());
}

void ToxWorkConfiguration::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kWorkConfigurationFormat);
    writer.WriteInteger(questionsPerSection_, "QuestionsPerSection");
    writer.WriteInteger(timeLimitMinutes_, "TimeLimitMinutes");
    writer.WriteBoolean(ShuffleQuestions, "ShuffleQuestions");
    writer.WriteBoolean(EditableAnswers, "EditableAnswers");
    writer.WriteBoolean(WeightsAvailable, "WeightsAvailable");
    writer.WriteBoolean(InstantQuestionResults, "InstantQuestionResults");
    writer.WriteBoolean(InstantOverallPercent, "InstantOverallPercent");
    writer.WriteBoolean(ClientBrowsableQuestions, "ClientBrowsableQuestions");
    writer.WriteStorable(LabelExpression, "LabelExpression");
    writer.WriteBoolean(UseLabelExpression, "UseLabelExpression");
}

void ToxWorkConfiguration::LoadData(TBagReader& reader)
{
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kWorkConfigurationFormat);
    const int32_t questionsPerSection = reader.ReadInteger();
    CheckNotNegative("SetQuestionsPerSection", questionsPerSection);
    const int32_t timeLimitMinutes = reader.ReadInteger();
    CheckNotNegative("SetTimeLimitMinutes", timeLimitMinutes);
    const bool shuffleQuestions = reader.ReadBoolean();
    const bool editableAnswers = reader.ReadBoolean();
    const bool weightsAvailable = reader.ReadBoolean();
    const bool instantQuestionResults = reader.ReadBoolean();
    const bool instantOverallPercent = reader.ReadBoolean();
    // The value is discarded but has to be consumed, otherwise the next read would take it for
    // ClientBrowsableQuestions.
    if (format == 1)
        reader.ReadBoolean();  // a setting of the first format, no longer used
    const bool clientBrowsableQuestions = reader.ReadBoolean();
    TLabelExpression expression;
    bool useLabelExpression = false;
    // Bags of earlier formats end before the filter, so they load with an empty expression and the
    // filter off.
    if (format >= 3) {
        reader.ReadStorable(expression);
        useLabelExpression = reader.ReadBoolean();
    }

    // The reads and sign checks are all above this point, so a bag that fails in them has not
    // changed a member.
    questionsPerSection_ = questionsPerSection;
    timeLimitMinutes_ = timeLimitMinutes;
    ShuffleQuestions = shuffleQuestions;
    EditableAnswers = editableAnswers;
    WeightsAvailable = weightsAvailable;
    InstantQuestionResults = instantQuestionResults;
    InstantOverallPercent = instantOverallPercent;
    ClientBrowsableQuestions = clientBrowsableQuestions;
    LabelExpression.SetText(expression.GetText());
    UseLabelExpression = useLabelExpression;
}

// ---- ToxStudentResultPolicy

void ToxStudentResultPolicy::Assign(const ToxStudentResultPolicy& source)
{
    if (&source != this)
        CloneStorableObject(source, *this);
}

void ToxStudentResultPolicy::Clear()
{
    ForEachPolicyFlag(*this, [](bool& flag, const char*) { flag = false; });
}

void ToxStudentResultPolicy::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kResultPolicyFormat);
    ForEachPolicyFlag(*this, [&](bool flag, const char* name) { writer.WriteBoolean(flag, name); });
}

void ToxStudentResultPolicy::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kResultPolicyFormat);
    // The size has to equal the number of flags in ForEachPolicyFlag. With a longer list, at()
    // would throw in the first pass, before a flag is changed.
    std::array<bool, 13> read{};
    size_t i = 0;
    ForEachPolicyFlag(*this, [&](bool&, const char*) { read.at(i++) = reader.ReadBoolean(); });
    i = 0;
    ForEachPolicyFlag(*this, [&](bool& flag, const char*) { flag = read.at(i++); });
}

// ---- ToxMarkScale

void ToxMarkScale::CheckIndex(int index) const
{
    if (index < 0 || index >= GetItemCount())
        throw Exception(
            Format("oxMarkScale: Bad item index %d (count = %d).", index, GetItemCount()));
}

const std::string& ToxMarkScale::GetMarks(int index) const
{
    CheckIndex(index);
    // The reference points into items_, so it must not be kept across a call that replaces or
    // clears the items.
    return items_[static_cast<size_t>(index)].Mark;
}

float ToxMarkScale::GetBounds(int index) const
{
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].Bound;
}

void ToxMarkScale::GetItems(std::vector<TMarkScaleItem>& items) const
{
    items.insert(items.end(), items_.begin(), items_.end());
}

void ToxMarkScale::SetItems(const std::vector<TMarkScaleItem>& items)
{
    if (items.size() > static_cast<size_t>(kMaxItemCount))
        RaiseBadScale();
    // An empty list passes and empties the scale. Otherwise the first bound is 0, so that the
    // lowest result still has an item.
    if (!items.empty() && items.front().Bound != 0.0f)
        RaiseBadScale();
    for (size_t i = 1; i < items.size(); ++i) {
        // Equal neighbours are allowed: bounds 0, 0.5, 0.5, 1 pass, while 0, 0.5, 0.4 fail at i =
        // 2. PartRightToItem relies on this order to stop early.
        const float bound = items[i].Bound;
        // A NaN would pass both comparisons below.
        if (!std::isfinite(bound) || bound < items[i - 1].Bound || bound > 1.0f)
            RaiseBadScale();
    }
    items_ = items;
    Changed();
}

void ToxMarkScale::Clear()
{
    items_.clear();
    Changed();
}

int ToxMarkScale::PartRightToItem(float partRight) const
{
    if (items_.empty())
        return -1;
    // Starts from item 0 without testing its bound. With bounds 0, 0.5, 0.8 and partRight 0.6,
    // item 1 is taken and the loop stops at 0.8, giving 1. A partRight equal to a bound earns that
    // item, and among equal bounds the last one wins.
    int result = 0;
    for (size_t j = 1; j < items_.size(); ++j) {
        if (items_[j].Bound > partRight)
            break;
        result = static_cast<int>(j);
    }
    return result;
}

std::string ToxMarkScale::PartRightToMark(float partRight) const
{
    const int item = PartRightToItem(partRight);
    return item < 0 ? std::string() : items_[static_cast<size_t>(item)].Mark;
}

void ToxMarkScale::Assign(const ToxMarkScale& source)
{
    // Going through SetItems means a copy notifies too; assigning a scale to itself does nothing
    // and sends no notification.
    if (&source != this)
        SetItems(source.items_);
}

void ToxMarkScale::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kMarkScaleFormat);
    writer.WriteInteger(GetItemCount(), "ItemCount");
    for (size_t i = 0; i < items_.size(); ++i) {
        writer.WriteString(items_[i].Mark, Format("Marks[%zu]", i));
        writer.WriteSingle(items_[i].Bound, Format("Bounds[%zu]", i));
    }
}

void ToxMarkScale::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kMarkScaleFormat);
    const int32_t count = reader.ReadInteger();
    // Checked before the loop, so a damaged count cannot drive a long run of reads.
    if (count < 0 || count > kMaxItemCount)
        RaiseBadScale();
    std::vector<TMarkScaleItem> items;
    for (int32_t i = 0; i < count; ++i) {
        TMarkScaleItem item;
        item.Mark = reader.ReadString();
        item.Bound = reader.ReadSingle();
        items.push_back(std::move(item));
    }
    TModifyBlock block(*this);
    // The bounds are checked here as a whole, before items_ is replaced.
    SetItems(items);
}
