#pragma once
// One live search over one test: which questions match a predicate and the markers of each,
// kept by question tag. An update examines only the questions that are new or whose version
// grew since they were last examined, so a long test stays cheap to search while it is edited.

#include <cstdint>
#include <memory>
#include <vector>

#include "mod/oxelBase/QuestionMarkers.h"

class ToxTest;
class TQuestion;
class TQuestionPredicate;

// One question the search has examined; Markers is empty when it does not match.
struct TSearchedQuestion {
    int64_t Tag = 0;
    uint64_t Version = 0;  // the question's version when last examined
    TQuestionMarkerList Markers;
    int32_t FlatIndex = 0;  // depth-first position in the test at the last update
};

using TSearchedQuestionList = std::vector<std::unique_ptr<TSearchedQuestion>>;

class TTestSearcher {
public:
    // Keeps its own copy of predicate and searches at once.
    TTestSearcher(ToxTest& test, const TQuestionPredicate& predicate);
    ~TTestSearcher();
    TTestSearcher(const TTestSearcher&) = delete;
    TTestSearcher& operator=(const TTestSearcher&) = delete;

    // Brings the results up to the test; true when a row of the results would look different.
    // On failure the results are emptied and the failure reaches the caller.
    bool Update();

    // Sorted by tag ascending, one per examined question.
    const TSearchedQuestionList& Results() const { return results_; }
    int32_t MarkerCount() const { return markerCount_; }
    // The entry of the question with that tag, or null.
    const TSearchedQuestion* FindByTag(int64_t tag) const;

    // A question the search skips (-1: none); takes effect at the next update.
    int64_t GetExcludedTag() const { return excludedTag_; }
    void SetExcludedTag(int64_t tag) { excludedTag_ = tag; }

    const TQuestionPredicate& Predicate() const { return *predicate_; }
    ToxTest& Test() const { return *test_; }

private:
    bool Merge();
    void Examine(const TQuestion& question, TSearchedQuestion& entry) const;

    ToxTest* test_;
    std::unique_ptr<TQuestionPredicate> predicate_;
    TSearchedQuestionList results_;
    int32_t markerCount_ = 0;
    int64_t excludedTag_ = -1;
};
