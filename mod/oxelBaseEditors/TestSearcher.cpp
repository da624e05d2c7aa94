/*
 * Keeps a tag-sorted list of examined questions in step with the test. Update has Merge combine
 * the test's current questions with the previous results, calling Examine for those that need it,
 * and then recounts the markers. Entries are moved, not copied, from one list to the next, so a
 * pointer to an entry stays valid while its question remains in the results and no update fails.
 */
#include "mod/oxelBaseEditors/TestSearcher.h"

#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "tech/core/Exceptions.h"

namespace {

struct TQuestionHolder {
    TQuestion* Question;
    int32_t FlatIndex;
};

}  // namespace

TTestSearcher::TTestSearcher(ToxTest& test, const TQuestionPredicate& predicate)
    : test_(&test), predicate_(predicate.Clone())
{
    Update();
}

TTestSearcher::~TTestSearcher() = default;

bool TTestSearcher::Update()
{
    markerCount_ = 0;
    bool changed = false;
    try {
        changed = Merge();
    } catch (...) {
        // Merge moves entries out as it goes, so after a throw results_ may hold null pointers and
        // cannot be kept.
        results_.clear();
        throw;
    }
    for (const auto& entry : results_)
        markerCount_ += static_cast<int32_t>(entry->Markers.size());
    return changed;
}

// Walks two tag-sorted lists side by side. With old tags 3, 5, 8 and current ones 3, 8, 9, the
// entries 3 and 8 are carried over, 5 is dropped and 9 is examined.
bool TTestSearcher::Merge()
{
    std::vector<TQuestion*> questions;
    test_->GetSection().CollectQuestions(questions);
    std::vector<TQuestionHolder> holders;
    holders.reserve(questions.size());
    // The test order is recorded before sorting by tag loses it.
    for (size_t i = 0; i < questions.size(); ++i)
        holders.push_back({questions[i], static_cast<int32_t>(i)});
    std::sort(holders.begin(), holders.end(),
              [](const TQuestionHolder& a, const TQuestionHolder& b) {
                  return a.Question->GetTag() < b.Question->GetTag();
              });

    // Merged into a new list so that a long test is rebuilt in one pass.
    TSearchedQuestionList merged;
    merged.reserve(holders.size());
    bool changed = false;
    size_t j = 0;
    for (const TQuestionHolder& h : holders) {
        const int64_t tag = h.Question->GetTag();
        if (tag == excludedTag_)
            continue;
        while (j < results_.size() && results_[j]->Tag < tag) {
            ++j;  // its question is gone or excluded now
            changed = true;
        }
        if (j == results_.size() || results_[j]->Tag > tag) {
            auto entry = std::make_unique<TSearchedQuestion>();
            entry->Tag = tag;
            entry->Version = h.Question->GetVersion();
            entry->FlatIndex = h.FlatIndex;
            Examine(*h.Question, *entry);
            merged.push_back(std::move(entry));
            changed = true;
            continue;
        }
        std::unique_ptr<TSearchedQuestion>& entry = results_[j++];
        if (entry->FlatIndex != h.FlatIndex) {
            entry->FlatIndex = h.FlatIndex;
            changed = true;
        }
        const uint64_t version = h.Question->GetVersion();
        OX_ASSERT(version >= entry->Version);
        if (version > entry->Version) {
            const bool had = !entry->Markers.empty();
            entry->Version = version;
            Examine(*h.Question, *entry);
            // A question that matched neither before nor after leaves the rows as they were, so it
            // does not count as a change.
            changed = changed || had || !entry->Markers.empty();
        }
        merged.push_back(std::move(entry));
    }
    if (j < results_.size())
        changed = true;
    results_ = std::move(merged);
    return changed;
}

void TTestSearcher::Examine(const TQuestion& question, TSearchedQuestion& entry) const
{
    entry.Markers.clear();
    // A match without markers of its own gets one holding the question's text, because an empty
    // list means no match.
    if (predicate_->Matches(question, entry.Markers) && entry.Markers.empty())
        entry.Markers.push_back(std::make_unique<TQuestionMarker>(question.GetText()));
}

const TSearchedQuestion* TTestSearcher::FindByTag(int64_t tag) const
{
    const auto found = std::lower_bound(
        results_.begin(), results_.end(), tag,
        [](const std::unique_ptr<TSearchedQuestion>& e, int64_t t) { return e->Tag < t; });
    return found != results_.end() && (*found)->Tag == tag ? found->get() : nullptr;
}
