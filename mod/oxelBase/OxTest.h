#pragma once
// A test: the stored object holding the root section of a question tree and the counter from
// which every question entering the tree gets its code (Tag). Codes stay with a question for
// life and are never reused by the test; with the test's ID they name the question in
// results and archives.

#include <cstdint>
#include <memory>
#include <string>

#include "mod/oxelBase/Sections.h"
#include "mod/oxelSystem/StoredObjects.h"

class ToxTest : public TStoredObject, public ISectionListener, private IOnNotify {
    OX_CLASS(ToxTest, TStoredObject);

public:
    // An empty root section named "Тест"; no code handed out yet.
    ToxTest();
    ~ToxTest() override;
    ToxTest(const ToxTest&) = delete;
    ToxTest& operator=(const ToxTest&) = delete;

    ToxSection& GetSection() { return *section_; }
    const ToxSection& GetSection() const { return *section_; }

    int64_t GetLastUsedQuestionTag() const { return lastUsedQuestionTag_; }
    void SetLastUsedQuestionTag(int64_t value);  // notifies only on a change
    // Gives the question the next code.
    void AllocateQuestionTag(TQuestion& question);
    // Gives every question of the subtree the next codes, in flat order.
    void AllocateQuestionTags(ToxSection& section);

    // While suspended, questions entering the tree keep their codes. Callers that move
    // questions within the tree, or put back questions that have codes, bracket the move.
    void SuspendTagAllocation() { ++tagAllocationSuspendCount_; }
    void ResumeTagAllocation();
    int GetTagAllocationSuspendCount() const { return tagAllocationSuspendCount_; }

    // ISectionListener: new questions get codes unless allocation is suspended.
    void SectionAdded(ToxSection& section, ToxSection& parent) override;
    void QuestionAdded(TQuestion& question, ToxSection& section) override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;
    void AllocateTagsOf(ToxSection& section);

    std::unique_ptr<ToxSection> section_;
    int64_t lastUsedQuestionTag_ = 0;
    int tagAllocationSuspendCount_ = 0;
};

// Suspends the test's code allocation for a scope.
class TTagAllocationSuspender {
public:
    explicit TTagAllocationSuspender(ToxTest& test) : test_(test) { test_.SuspendTagAllocation(); }
    ~TTagAllocationSuspender() { test_.ResumeTagAllocation(); }
    TTagAllocationSuspender(const TTagAllocationSuspender&) = delete;
    TTagAllocationSuspender& operator=(const TTagAllocationSuspender&) = delete;

private:
    ToxTest& test_;
};

// The question code shown to users: the tag, then "-" and the test ID when that is positive.
std::string FormatQuestionCode(int64_t tag, TID testID);
