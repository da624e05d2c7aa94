/*
 * Range checks for the markers: setters assert before they store, constructors after their members
 * are initialised. Just lower bounds are tested, because a marker keeps no link to its question
 * and cannot compare an index with the number of options or items.
 */
#include "mod/oxelBase/QuestionMarkers.h"

#include "tech/core/Exceptions.h"

void TQuestionMarker::SetMatchStart(int32_t value)
{
    // Zero has to pass, since it stands for no hit, although real starts count from 1.
    OX_ASSERT(value >= 0);
    matchStart_ = value;
}

void TQuestionMarker::SetMatchLength(int32_t value)
{
    OX_ASSERT(value >= 0);
    matchLength_ = value;
}

void TSpotQuestionMarker::SetSpotStart(int32_t value)
{
    // Unlike the match start, zero is a real position here: the very beginning of the searched
    // text.
    OX_ASSERT(value >= 0);
    spotStart_ = value;
}

void TSpotQuestionMarker::SetSpotLength(int32_t value)
{
    OX_ASSERT(value >= 0);
    spotLength_ = value;
}

TTestQuestionAnswerMarker::TTestQuestionAnswerMarker(int32_t answerIndex, std::string text)
    : TSpotQuestionMarker(std::move(text)), answerIndex_(answerIndex)
{
    OX_ASSERT(answerIndex >= 0);
}

TArrangeQuestionItemMarker::TArrangeQuestionItemMarker(int32_t categoryIndex, int32_t itemIndex,
                                                       std::string text)
    : TSpotQuestionMarker(std::move(text)), categoryIndex_(categoryIndex), itemIndex_(itemIndex)
{
    // An item index of -1 is allowed for the category's title: (2, -1) is the title of category 2,
    // (2, 0) an item in it.
    OX_ASSERT(categoryIndex >= 0 && itemIndex >= -1);
}

TBindQuestionItemMarker::TBindQuestionItemMarker(bool isLeft, int32_t itemIndex, std::string text)
    : TSpotQuestionMarker(std::move(text)), isLeft_(isLeft), itemIndex_(itemIndex)
{
    OX_ASSERT(itemIndex >= 0);
}

TSequenceQuestionItemMarker::TSequenceQuestionItemMarker(bool isSequence, int32_t itemIndex,
                                                         std::string text)
    : TSpotQuestionMarker(std::move(text)), isSequence_(isSequence), itemIndex_(itemIndex)
{
    OX_ASSERT(itemIndex >= 0);
}

TSimpleQuestionAnswerMarker::TSimpleQuestionAnswerMarker(int32_t patternIndex, std::string text)
    : TSpotQuestionMarker(std::move(text)), patternIndex_(patternIndex)
{
    OX_ASSERT(patternIndex >= 0);
}
