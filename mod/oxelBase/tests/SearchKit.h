#pragma once
// Helpers of the pattern, search and authoring-problem tests: answer patterns from texts and
// the place a question marker points to, as a short text.

#include <memory>
#include <string>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/TextPatterns.h"

namespace searchkit {

inline std::unique_ptr<TBasicTextPattern> Basic(const std::string& text, float quality = 1)
{
    auto p = std::make_unique<TBasicTextPattern>();
    p->SetDefaults();
    p->SetCriterionText(text);
    p->SetQuality(quality);
    return p;
}

inline std::unique_ptr<TRegExpTextPattern> RegExp(const std::string& text, float quality = 1)
{
    auto p = std::make_unique<TRegExpTextPattern>();
    p->SetDefaults();
    p->SetRegExp(text);
    p->SetQuality(quality);
    return p;
}

// "answer 2", "item 0 1", "left 3", "sequence 1", "pattern 0", "content"; "plain" for a
// marker that names no place.
inline std::string MarkerPlace(const TQuestionMarker& m)
{
    if (const auto* a = dynamic_cast<const TTestQuestionAnswerMarker*>(&m))
        return "answer " + std::to_string(a->GetAnswerIndex());
    if (const auto* c = dynamic_cast<const TArrangeQuestionItemMarker*>(&m))
        return "item " + std::to_string(c->GetCategoryIndex()) + " " +
               std::to_string(c->GetItemIndex());
    if (const auto* b = dynamic_cast<const TBindQuestionItemMarker*>(&m))
        return (b->GetIsLeft() ? "left " : "right ") + std::to_string(b->GetItemIndex());
    if (const auto* s = dynamic_cast<const TSequenceQuestionItemMarker*>(&m))
        return (s->GetIsSequence() ? "sequence " : "trash ") + std::to_string(s->GetItemIndex());
    if (const auto* p = dynamic_cast<const TSimpleQuestionAnswerMarker*>(&m))
        return "pattern " + std::to_string(p->GetPatternIndex());
    if (dynamic_cast<const TContentPaperQuestionMarker*>(&m))
        return "content";
    return "plain";
}

}  // namespace searchkit
