#pragma once
// The free-answer question: the respondent types a short text, compared with the reference
// answers (text patterns) in priority order; the first pattern that accepts the answer gives
// the result. The question's own state holds the first reference text once spawned.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/TextPatterns.h"

class TSimpleQuestionState : public TQuestionState {
    OX_CLASS(TSimpleQuestionState, TQuestionState);

public:
    static constexpr int kMaxAnswerLength = 200;  // characters

    const std::string& GetAnswer() const { return answer_; }
    // Raises "Превышена допустимая длина ответа (200)." or "Недопустимый символ в ответе."
    // before anything changes; notifies only on a change.
    void SetAnswer(const std::string& value);
    // The checks of SetAnswer alone.
    static void CheckAnswer(std::string_view value);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::string answer_;
};

class TSimpleQuestion : public TPaperQuestion {
    OX_CLASS(TSimpleQuestion, TPaperQuestion);

public:
    TSimpleQuestion();
    ~TSimpleQuestion() override;

    static int GetMaxAnswerLength() { return TSimpleQuestionState::kMaxAnswerLength; }

    // The reference answers; any change of a pattern marks the question changed.
    TCompositeTextPattern& GetRightAnswer() { return *rightAnswer_; }
    const TCompositeTextPattern& GetRightAnswer() const { return *rightAnswer_; }

    const TSimpleQuestionState& GetSimpleState() const;
    TSimpleQuestionState& GetSimpleState();

    // ---- TQuestion
    const TMetaClass& GetStateClass() const override;
    // Records and applies a ToxaltSpawnSimpleQuestion; a first reference text that no state
    // can hold is refused before anything is recorded or changed.
    std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) override;
    bool IsStateCompatible(const TQuestionState& state) const override;
    float Evaluate(const TQuestionState& state) const override;
    // Also removes every reference answer and empties the own state.
    void Clear() override;
    // One basic pattern with its defaults.
    void Initialize() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The reference answers are replaced once all of them were read.
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    void LinkRightAnswer(std::unique_ptr<TCompositeTextPattern> patterns);

    std::unique_ptr<TCompositeTextPattern> rightAnswer_;
};

// Sets the own state of the spawned question to the first reference text.
class ToxaltSpawnSimpleQuestion : public ToxAlterant {
    OX_CLASS(ToxaltSpawnSimpleQuestion, ToxAlterant);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;
};

// The free-answer question an alterant was recorded for; another kind is an internal error.
TSimpleQuestion& AsSimpleQuestion(TQuestion& question, const char* caller);
