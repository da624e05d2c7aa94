#pragma once
// Markers: what a question search found in one question. A marker carries a text (a context
// snippet around a hit, or the message of an authoring problem) and where the hit lies inside
// that text; a spot marker also says where the hit lies in the searched paper or text, and the
// kinds' markers name the part of the question (option, item, reference answer) it is in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/ClassReg/MetaClass.h"

class TQuestionMarker : public TObject {
    OX_CLASS(TQuestionMarker, TObject);

public:
    explicit TQuestionMarker(std::string text = {}) : text_(std::move(text)) {}

    const std::string& GetText() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    // 1-based start and length of the hit inside Text; both 0 when the marker shows no hit.
    int32_t GetMatchStart() const { return matchStart_; }
    int32_t GetMatchLength() const { return matchLength_; }
    // Negative values are an internal error.
    void SetMatchStart(int32_t value);
    void SetMatchLength(int32_t value);

private:
    std::string text_;
    int32_t matchStart_ = 0;
    int32_t matchLength_ = 0;
};

using TQuestionMarkerList = std::vector<std::unique_ptr<TQuestionMarker>>;

// A place inside one text of the question: the 0-based content position and the length of
// the hit there, counted in characters (0 when there is none).
class TSpotQuestionMarker : public TQuestionMarker {
    OX_CLASS(TSpotQuestionMarker, TQuestionMarker);

public:
    using TQuestionMarker::TQuestionMarker;

    int32_t GetSpotStart() const { return spotStart_; }
    int32_t GetSpotLength() const { return spotLength_; }
    void SetSpotStart(int32_t value);
    void SetSpotLength(int32_t value);

private:
    int32_t spotStart_ = 0;
    int32_t spotLength_ = 0;
};

using TSpotQuestionMarkerList = std::vector<std::unique_ptr<TSpotQuestionMarker>>;

// The place is in the question text.
class TContentPaperQuestionMarker : public TSpotQuestionMarker {
    OX_CLASS(TContentPaperQuestionMarker, TSpotQuestionMarker);

public:
    using TSpotQuestionMarker::TSpotQuestionMarker;
};

// An option of a multiple-choice question.
class TTestQuestionAnswerMarker : public TSpotQuestionMarker {
    OX_CLASS(TTestQuestionAnswerMarker, TSpotQuestionMarker);

public:
    explicit TTestQuestionAnswerMarker(int32_t answerIndex = 0, std::string text = {});
    int32_t GetAnswerIndex() const { return answerIndex_; }

private:
    int32_t answerIndex_;
};

// A category title (ItemIndex -1) or an item of a classification question.
class TArrangeQuestionItemMarker : public TSpotQuestionMarker {
    OX_CLASS(TArrangeQuestionItemMarker, TSpotQuestionMarker);

public:
    explicit TArrangeQuestionItemMarker(int32_t categoryIndex = 0, int32_t itemIndex = -1,
                                        std::string text = {});
    int32_t GetCategoryIndex() const { return categoryIndex_; }
    int32_t GetItemIndex() const { return itemIndex_; }

private:
    int32_t categoryIndex_;
    int32_t itemIndex_;
};

// An item of the left or the right column of a matching question.
class TBindQuestionItemMarker : public TSpotQuestionMarker {
    OX_CLASS(TBindQuestionItemMarker, TSpotQuestionMarker);

public:
    explicit TBindQuestionItemMarker(bool isLeft = true, int32_t itemIndex = 0,
                                     std::string text = {});
    bool GetIsLeft() const { return isLeft_; }
    int32_t GetItemIndex() const { return itemIndex_; }

private:
    bool isLeft_;
    int32_t itemIndex_;
};

// A sequence item (IsSequence) or a distractor of an ordering question.
class TSequenceQuestionItemMarker : public TSpotQuestionMarker {
    OX_CLASS(TSequenceQuestionItemMarker, TSpotQuestionMarker);

public:
    explicit TSequenceQuestionItemMarker(bool isSequence = true, int32_t itemIndex = 0,
                                         std::string text = {});
    bool GetIsSequence() const { return isSequence_; }
    int32_t GetItemIndex() const { return itemIndex_; }

private:
    bool isSequence_;
    int32_t itemIndex_;
};

// A reference answer of a free-answer question.
class TSimpleQuestionAnswerMarker : public TSpotQuestionMarker {
    OX_CLASS(TSimpleQuestionAnswerMarker, TSpotQuestionMarker);

public:
    explicit TSimpleQuestionAnswerMarker(int32_t patternIndex = 0, std::string text = {});
    int32_t GetPatternIndex() const { return patternIndex_; }

private:
    int32_t patternIndex_;
};
