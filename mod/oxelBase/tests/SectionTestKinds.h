#pragma once
// Classes of the section and test tests: a paper question kind, a modifier that records a
// mark on every question it is applied to, and helpers. They register themselves with their
// own descriptors, so these tests depend on no other test's classes.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/Sections.h"
#include "tech/core/Exceptions.h"
#include "testing/ExceptionMessage.h"

class TSectionTestState : public TQuestionState {
    OX_CLASS(TSectionTestState, TQuestionState);
};

class TSectionTestQuestion : public TPaperQuestion {
    OX_CLASS(TSectionTestQuestion, TPaperQuestion);

public:
    const TMetaClass& GetStateClass() const override { return TSectionTestState::StaticClass(); }
    bool IsStateCompatible(const TQuestionState& state) const override
    {
        return dynamic_cast<const TSectionTestState*>(&state) != nullptr;
    }
};

// Registered with no descriptor values: summaries show an empty type label.
class TSectionOtherQuestion : public TSectionTestQuestion {
    OX_CLASS(TSectionOtherQuestion, TSectionTestQuestion);
};

// Adds its mark as a label.
class ToxaltSectionMark : public ToxAlterant {
    OX_CLASS(ToxaltSectionMark, ToxAlterant);

public:
    std::string Mark;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Records its mark on every question it is applied to.
class ToxmodSectionMark : public ToxModifier {
    OX_CLASS(ToxmodSectionMark, ToxModifier);

public:
    explicit ToxmodSectionMark(std::string mark = "m") : Mark(std::move(mark)) {}
    std::string Mark;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

namespace sectiontest {

// A question of the test kind; its text is the name, and the name is also its only label.
std::unique_ptr<TSectionTestQuestion> MakeQuestion(const std::string& name);
// The names (texts) of the questions, in order.
std::vector<std::string> NamesOf(const std::vector<TQuestion*>& list);
std::vector<std::string> FlatNames(const ToxSection& section);

using ::MessageOf;

}  // namespace sectiontest
