#pragma once
// Three parts of a test profile: the work configuration (which questions are drawn, the time
// limit, what a respondent may do and see while working), the student result policy (what a
// respondent is shown at the end) and the mark scale (how a part right becomes a mark).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/LabelExpressions.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class ToxWorkConfiguration : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxWorkConfiguration, TSolidInterfacedObject);

public:
    ToxWorkConfiguration() = default;

    // Questions drawn from each section; 0 means all. Negative values are refused.
    int32_t GetQuestionsPerSection() const { return questionsPerSection_; }
    void SetQuestionsPerSection(int32_t value);
    // Minutes; 0 means no limit. Negative values are refused.
    int32_t GetTimeLimitMinutes() const { return timeLimitMinutes_; }
    void SetTimeLimitMinutes(int32_t value);

    bool ShuffleQuestions = false;
    bool EditableAnswers = false;
    bool WeightsAvailable = false;
    bool InstantQuestionResults = false;
    bool InstantOverallPercent = false;
    bool ClientBrowsableQuestions = false;
    // Only questions whose labels match LabelExpression are drawn when UseLabelExpression.
    TLabelExpression LabelExpression;
    bool UseLabelExpression = false;

    // Raises the parser's error when the label filter is on and its text does not parse.
    void CheckLabelExpression() const;

    void Assign(const ToxWorkConfiguration& source);
    std::unique_ptr<ToxWorkConfiguration> Clone() const;
    void Clear();

    void SaveData(TBagWriter& writer) const override;
    // Formats 1 to 3; the configuration is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    int32_t questionsPerSection_ = 0;
    int32_t timeLimitMinutes_ = 0;
};

class ToxStudentResultPolicy : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxStudentResultPolicy, TSolidInterfacedObject);

public:
    ToxStudentResultPolicy() = default;

    bool ResultsAvailable = false;  // when false the other flags are ignored
    bool TotalPartRightAvailable = false;
    bool TotalWeightRightAvailable = false;
    bool TotalMarkAvailable = false;
    bool QuestionResultsAvailable = false;
    bool QuestionPartRightAvailable = false;
    bool QuestionWeightAvailable = false;
    bool QuestionRightAnswerAvailable = false;
    bool SectionResultsAvailable = false;
    bool SectionPartRightAvailable = false;
    bool SectionWeightRightAvailable = false;
    bool SectionQuestionCountAvailable = false;
    bool SectionQuestionsAvailable = false;

    void Assign(const ToxStudentResultPolicy& source);
    void Clear();  // every flag false

    void SaveData(TBagWriter& writer) const override;
    // The policy is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;
};

struct TMarkScaleItem {
    std::string Mark;
    float Bound = 0.0f;  // the lowest part right (0..1) that earns the mark
};

// Marks with ascending lower bounds: at most 20 items, the first bound exactly 0, every
// further one finite, not below the previous one and at most 1. An empty scale gives no mark.
class ToxMarkScale : public TVersionedObjectEx, public IStorable {
    OX_CLASS(ToxMarkScale, TVersionedObjectEx);

public:
    ToxMarkScale() = default;

    static constexpr int kMaxItemCount = 20;
    static int GetMaxMarkScaleItemCount() { return kMaxItemCount; }

    int GetItemCount() const { return static_cast<int>(items_.size()); }
    bool GetEmpty() const { return items_.empty(); }
    // "oxMarkScale: Bad item index %d (count = %d)." for a bad index.
    const std::string& GetMarks(int index) const;
    float GetBounds(int index) const;
    // Appends the items.
    void GetItems(std::vector<TMarkScaleItem>& items) const;
    // Checks the rules ("Ошибочная шкала оценивания." and nothing changes), then replaces
    // the items and notifies.
    void SetItems(const std::vector<TMarkScaleItem>& items);
    void Clear();  // notifies

    // The item of the last bound not above partRight; -1 for an empty scale.
    int PartRightToItem(float partRight) const;
    // That item's mark, or an empty text for an empty scale.
    std::string PartRightToMark(float partRight) const;

    void Assign(const ToxMarkScale& source);

    void SaveData(TBagWriter& writer) const override;
    // The scale is unchanged when the bag is refused or breaks the rules.
    void LoadData(TBagReader& reader) override;

private:
    void CheckIndex(int index) const;

    std::vector<TMarkScaleItem> items_;
};
