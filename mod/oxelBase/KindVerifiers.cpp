// The text and problem verifiers of the five question kinds. The text verifiers look into the
// parts the kind adds to the question text (options, categories, columns, sequence items,
// reference answers); the problem verifiers list the kind's authoring problems in a fixed
// order. The question text itself is searched and checked by the PaperQuestion verifiers.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

namespace {

const char kNoItemText[] = "Не задан текст элемента.";
const char kTooFewItems[] = "Недостаточное количество элементов.";

// Each text verifier gets its search string here, so it has to be run with a
// TTextQuestionPredicate.
const std::string& SearchText(const TQuestionPredicate& predicate)
{
    return VerifiedAs<TTextQuestionPredicate>(predicate).GetText();
}

bool Empty(const TContentItem& item)
{
    return !item.Content().HasContent();
}

// For problems of the question as a whole, such as a wrong count, where no single item can be
// pointed at.
void AddPlain(TQuestionMarkerList& markers, const char* message)
{
    markers.push_back(std::make_unique<TQuestionMarker>(message));
}

// The quality of a basic or regular-expression pattern; false for any other class.
bool QualityOf(const TTextPattern& pattern, float& quality)
{
    if (const auto* basic = dynamic_cast<const TBasicTextPattern*>(&pattern)) {
        quality = basic->GetQuality();
        return true;
    }
    if (const auto* regExp = dynamic_cast<const TRegExpTextPattern*>(&pattern)) {
        quality = regExp->GetQuality();
        return true;
    }
    // quality keeps the caller's value in this case; the search for a full answer relies on that.
    return false;
}

// The first compile error among the regular expressions of pattern (composites looked into);
// empty when every one compiles.
std::string RegExpError(const TTextPattern& pattern)
{
    // Composites can hold composites, so the depth of this recursion depends on the data and is
    // checked at each level.
    CheckStackDepth();
    if (const auto* regExp = dynamic_cast<const TRegExpTextPattern*>(&pattern)) {
        // Compile reports a bad expression by throwing; the message is turned into the result so
        // that verification goes on with the other patterns.
        try {
            regExp->Compile();
        } catch (const Exception& e) {
            return e.Message();
        }
    } else if (const auto* composite = dynamic_cast<const TCompositeTextPattern*>(&pattern)) {
        // Goes depth first in list order and stops at the first error, so one reference answer
        // yields at most one message.
        for (int i = 0; i < composite->GetPatternCount(); ++i) {
            std::string error = RegExpError(composite->GetPatterns(i));
            if (!error.empty())
                return error;
        }
    }
    return {};
}

}  // namespace

// ---- multiple choice

class TTextPredicateVerifierForTestQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForTestQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TTestQuestion>(question);
        bool found = false;
        // The |= makes AddHits run for each option even after a hit; a short-circuiting || would
        // lose the markers of later options. The lambda supplies a marker that already carries the
        // option's index, counted from 0.
        for (int i = 0; i < q.GetAnswerCount(); ++i)
            found |= TSearchHelper::AddHits(
                q.GetAnswers(i).GetPaper(), SearchText(predicate), markers,
                [i] { return std::make_unique<TTestQuestionAnswerMarker>(i); });
        return found;
    }
};

// Checks the number of options, then blank options, then which options are marked as right.
class TProblemPredicateVerifierForTestQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForTestQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TTestQuestion>(question);
        // The list may already hold markers from elsewhere, so the result compares sizes instead
        // of testing for emptiness. The other problem verifiers do the same.
        const size_t before = markers.size();
        const int count = q.GetAnswerCount();
        if (count < 2)
            AddPlain(markers, "Количество вариантов ответов менее 2.");
        for (int i = 0; i < count; ++i)
            if (!q.GetAnswers(i).GetPaper().HasContent())
                markers.push_back(std::make_unique<TTestQuestionAnswerMarker>(
                    i, "Не задан текст варианта ответа."));
        const TIntegerArray& right = q.GetTestState().GetAnswerList();
        const int rightCount = static_cast<int>(right.size());
        // With fewer than 2 options the count message has been given, and this one and the next
        // are held back. Otherwise a single option marked as right would also be reported as "all
        // options are right".
        if (count >= 2 && rightCount == 0)
            AddPlain(markers, "Не указан правильный вариант ответа.");
        if (count >= 2 && rightCount == count)
            AddPlain(markers, "Все варианты ответов отмечены как правильные.");
        // Looks for a "no right answers" option marked together with others. With 4 options and
        // the right list {1, 3}, where option 3 is negative, the marker goes to option 3. If all
        // are marked, the message above already covers it.
        if (rightCount != count && rightCount > 1) {
            for (const int32_t index : right)
                if (index >= 0 && index < count && q.GetAnswers(index).IsNegative()) {
                    markers.push_back(std::make_unique<TTestQuestionAnswerMarker>(
                        index, "Вариант \"Верных ответов нет\" отмечен как правильный "
                               "совместно с другими вариантами."));
                    // One marker is enough, so further negative options in the list are not
                    // reported.
                    break;
                }
        }
        return markers.size() > before;
    }
};

// ---- classification

class TTextPredicateVerifierForArrangeQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForArrangeQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TArrangeQuestion>(question);
        const std::string& text = SearchText(predicate);
        bool found = false;
        // Hits are listed category by category, the title before its items. Item index -1 in a
        // marker stands for the title.
        for (int c = 0; c < q.GetCategoryCount(); ++c) {
            const TArrangeCategory& category = q.GetCategories(c);
            found |= TSearchHelper::AddHits(category.Title().Content(), text, markers, [c] {
                return std::make_unique<TArrangeQuestionItemMarker>(c, -1);
            });
            for (int j = 0; j < category.Data().GetCount(); ++j)
                found |= TSearchHelper::AddHits(
                    category.Data().GetItems(j).Content(), text, markers,
                    [c, j] { return std::make_unique<TArrangeQuestionItemMarker>(c, j); });
        }
        return found;
    }
};

// Reports blank titles and items in place first, then the two problems of the question as a whole.
class TProblemPredicateVerifierForArrangeQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForArrangeQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TArrangeQuestion>(question);
        const size_t before = markers.size();
        for (int c = 0; c < q.GetCategoryCount(); ++c) {
            const TArrangeCategory& category = q.GetCategories(c);
            if (Empty(category.Title()))
                markers.push_back(std::make_unique<TArrangeQuestionItemMarker>(
                    c, -1, "Не задано название категории."));
            for (int j = 0; j < category.Data().GetCount(); ++j)
                if (Empty(category.Data().GetItems(j)))
                    markers.push_back(
                        std::make_unique<TArrangeQuestionItemMarker>(c, j, kNoItemText));
        }
        // The two counts are tested independently: a question with one category and a total of 0
        // items gets both messages.
        if (q.GetCategoryCount() < 2)
            AddPlain(markers, "Количество категорий менее 2.");
        if (q.GetTotalItemCount() == 0)
            AddPlain(markers, "Не заданы элементы.");
        return markers.size() > before;
    }
};

// ---- matching

class TTextPredicateVerifierForBindQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForBindQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TBindQuestion>(question);
        const std::string& text = SearchText(predicate);
        bool found = false;
        // Left and right items are searched in turn, and the right list sets the length because it
        // may be the longer one. With 2 left and 3 right items the order is left 0, right 0, left
        // 1, right 1, right 2. The marker's flag is true for the left side.
        for (int i = 0; i < q.GetRight().GetCount(); ++i) {
            if (i < q.GetLeft().GetCount())
                found |=
                    TSearchHelper::AddHits(q.GetLeft().GetItems(i).Content(), text, markers, [i] {
                        return std::make_unique<TBindQuestionItemMarker>(true, i);
                    });
            found |= TSearchHelper::AddHits(q.GetRight().GetItems(i).Content(), text, markers, [i] {
                return std::make_unique<TBindQuestionItemMarker>(false, i);
            });
        }
        return found;
    }
};

// Reports blank items pair by pair, then works out from the usage settings whether enough items
// would be shown.
class TProblemPredicateVerifierForBindQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForBindQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TBindQuestion>(question);
        const size_t before = markers.size();
        const int leftCount = q.GetLeft().GetCount();
        const int rightCount = q.GetRight().GetCount();
        for (int i = 0; i < rightCount; ++i) {
            if (i < leftCount && Empty(q.GetLeft().GetItems(i)))
                markers.push_back(std::make_unique<TBindQuestionItemMarker>(true, i, kNoItemText));
            if (Empty(q.GetRight().GetItems(i)))
                markers.push_back(std::make_unique<TBindQuestionItemMarker>(false, i, kNoItemText));
        }
        // The counts a spawn would show.
        const int64_t leftUsed = q.GetLeftItemsUsed();
        // k is the number of left items shown: a positive setting is capped by the list, zero or
        // less means the whole list. With 4 left items, a setting of 3 gives 3, and settings of 9
        // or 0 give 4.
        const int64_t k = leftUsed > 0 ? std::min<int64_t>(leftUsed, leftCount) : leftCount;
        int64_t shownRight = k;
        // Zero extras means all right items, a positive number is added to k and capped, and a
        // negative one leaves just k. With k = 3 and 6 right items, 0 gives 6, 2 gives 5 and -1
        // gives 3. The sum is taken in 64 bits, so a large setting does not overflow.
        if (q.GetRightExtraItemsUsed() == 0)
            shownRight = rightCount;
        else if (q.GetRightExtraItemsUsed() > 0)
            shownRight = std::min<int64_t>(q.GetRightExtraItemsUsed() + k, rightCount);
        // One left item against one right item leaves nothing to match, so it counts as too few;
        // one left item against two right items passes.
        if (k == 0 || (k == 1 && shownRight == 1))
            AddPlain(markers, kTooFewItems);
        return markers.size() > before;
    }
};

// ---- ordering

class TTextPredicateVerifierForSequenceQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForSequenceQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TSequenceQuestion>(question);
        const std::string& text = SearchText(predicate);
        bool found = false;
        // The sequence is searched before the trash. Both lists count from 0, so the marker's flag
        // is needed to tell them apart: true for the sequence, false for the trash.
        for (int i = 0; i < q.GetSequence().GetCount(); ++i)
            found |=
                TSearchHelper::AddHits(q.GetSequence().GetItems(i).Content(), text, markers, [i] {
                    return std::make_unique<TSequenceQuestionItemMarker>(true, i);
                });
        for (int i = 0; i < q.GetTrash().GetCount(); ++i)
            found |= TSearchHelper::AddHits(q.GetTrash().GetItems(i).Content(), text, markers, [i] {
                return std::make_unique<TSequenceQuestionItemMarker>(false, i);
            });
        return found;
    }
};

// Reports blank items of both lists, then judges whether the items in use are enough to put in
// order.
class TProblemPredicateVerifierForSequenceQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForSequenceQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TSequenceQuestion>(question);
        const size_t before = markers.size();
        const int sequenceCount = q.GetSequence().GetCount();
        const int trashCount = q.GetTrash().GetCount();
        for (int i = 0; i < sequenceCount; ++i)
            if (Empty(q.GetSequence().GetItems(i)))
                markers.push_back(
                    std::make_unique<TSequenceQuestionItemMarker>(true, i, kNoItemText));
        for (int i = 0; i < trashCount; ++i)
            if (Empty(q.GetTrash().GetItems(i)))
                markers.push_back(
                    std::make_unique<TSequenceQuestionItemMarker>(false, i, kNoItemText));
        const int64_t used = q.GetSequenceItemsUsed();
        // a is the number of sequence items in use: a positive setting is capped by the list,
        // anything else takes the whole list.
        const int64_t a = used > 0 ? std::min<int64_t>(used, sequenceCount) : sequenceCount;
        // Trash items count towards the minimum of 2, but cannot replace the sequence. One
        // sequence item with one trash item passes, one alone is reported, and so are 5 trash
        // items without a sequence.
        if (a == 0 || a + trashCount < 2)
            AddPlain(markers, kTooFewItems);
        return markers.size() > before;
    }
};

// ---- free answer

class TTextPredicateVerifierForSimpleQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForSimpleQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TSimpleQuestion>(question);
        const std::string& text = SearchText(predicate);
        // An empty string is found at once, and the step by its length would not move the search
        // on, so the loop below would not end.
        if (text.empty())
            return false;
        // Upper-casing keeps every character's byte length, so byte offsets carry over.
        const std::string pattern = AnsiUpperCase(text);
        const auto t = static_cast<int32_t>(Utf8Length(text));
        const TCompositeTextPattern& answers = q.GetRightAnswer();
        bool found = false;
        // The marker index is the place in the outer list; a nested composite is searched through
        // the one text it returns.
        for (int i = 0; i < answers.GetPatternCount(); ++i) {
            const std::string answer = answers.GetPatterns(i).GetText();
            const std::string upper = AnsiUpperCase(answer);
            size_t counted = 0;  // bytes before the last hit, whose characters are in chars
            int32_t chars = 0;
            // The search resumes behind the hit, so overlapping hits are not reported: "aa" in
            // "aaaa" is found at 0 and 2, not at 1.
            for (size_t at = upper.find(pattern); at != std::string::npos;
                 at = upper.find(pattern, at + pattern.size())) {
                // find works in bytes but markers need characters, which differ for Cyrillic: "б"
                // in "аб" is at byte 2, after 1 character. Counting just the stretch since the
                // last hit avoids walking the answer from its start each time.
                chars += static_cast<int32_t>(
                    Utf8Length(std::string_view(upper).substr(counted, at - counted)));
                counted = at;
                auto marker = std::make_unique<TSimpleQuestionAnswerMarker>(i, answer);
                // The match start counts from 1 and the spot start from 0, so for that hit they
                // are 2 and 1. The marker holds the answer in its own letter case, not the
                // upper-cased copy.
                marker->SetMatchStart(chars + 1);
                marker->SetMatchLength(t);
                marker->SetSpotStart(chars);
                marker->SetSpotLength(t);
                markers.push_back(std::move(marker));
                found = true;
            }
        }
        return found;
    }
};

// Makes separate passes over the reference answers, so that markers come out grouped by problem
// and not by answer.
class TProblemPredicateVerifierForSimpleQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForSimpleQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        const auto& q = VerifiedAs<TSimpleQuestion>(question);
        const TCompositeTextPattern& answers = q.GetRightAnswer();
        const int count = answers.GetPatternCount();
        const size_t before = markers.size();
        if (count == 0)
            AddPlain(markers, "Не указаны эталоны ответов.");
        // Remembers the blank answers, so that the expression check below does not put a second
        // marker on them.
        std::vector<bool> blank(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            if (!ContainsDisplayableCharacters(answers.GetPatterns(i).GetText())) {
                blank[static_cast<size_t>(i)] = true;
                markers.push_back(std::make_unique<TSimpleQuestionAnswerMarker>(
                    i, "Не задан текст эталона ответа."));
            }
        // A broken expression would otherwise first show when a respondent's answer is scored.
        for (int i = 0; i < count; ++i) {
            if (blank[static_cast<size_t>(i)])
                continue;
            std::string error = RegExpError(answers.GetPatterns(i));
            if (!error.empty())
                markers.push_back(
                    std::make_unique<TSimpleQuestionAnswerMarker>(i, std::move(error)));
        }
        // Qualities must not rise down the list; equal neighbours pass. With 1, 0.5, 0.7 the third
        // answer is marked and the pass ends there. Starting at 1 means that a first quality above
        // 1 would be marked too.
        float previous = 1;
        for (int i = 0; i < count; ++i) {
            float quality = 0;
            if (!QualityOf(answers.GetPatterns(i), quality))
                continue;
            if (quality > previous) {
                markers.push_back(std::make_unique<TSimpleQuestionAnswerMarker>(
                    i, "Эталоны ответов расположены не в порядке убывания степени "
                       "корректности."));
                break;
            }
            previous = quality;
        }
        // Stops at the first answer with a quality of exactly 1. Without any answers the flag
        // stays false, so such a question gets this message as well as the one about missing
        // answers.
        bool hasFull = false;
        for (int i = 0; i < count && !hasFull; ++i) {
            float quality = 1;  // a pattern of another class counts as a full one
            QualityOf(answers.GetPatterns(i), quality);
            hasFull = quality == 1;
        }
        if (!hasFull)
            AddPlain(markers, "Отсутствует эталон ответа со степенью корректности 100%.");
        return markers.size() > before;
    }
};

// The code above does not create the verifiers itself, so a new verifier class needs its own line
// here to enter the registry.
OX_REGISTER_CLASS(TTextPredicateVerifierForTestQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForTestQuestion);
OX_REGISTER_CLASS(TTextPredicateVerifierForArrangeQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForArrangeQuestion);
OX_REGISTER_CLASS(TTextPredicateVerifierForBindQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForBindQuestion);
OX_REGISTER_CLASS(TTextPredicateVerifierForSequenceQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForSequenceQuestion);
OX_REGISTER_CLASS(TTextPredicateVerifierForSimpleQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForSimpleQuestion);
