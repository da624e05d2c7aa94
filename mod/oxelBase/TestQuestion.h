#pragma once
// The multiple-choice question: a question text followed by an ordered list of answer
// options, each a paper of its own with fixed and negative flags. The right answer is the set
// of option indices held in the question's state; a respondent's answer is a state of the same
// class holding the chosen indices. Deleting or moving an option renumbers the right answer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/PaperQuestion.h"
#include "tech/core/NumUtils.h"

class TTestQuestion;

// Bits of TTestAnswer::Flags (stored).
enum TTestAnswerFlag : uint16_t {
    tafFixed = 1,     // keeps its position when the options are shuffled
    tafNegative = 2,  // the "no correct answer" option
};

// The text a new "no correct answer" option gets.
extern const char kNoCorrectAnswerText[];

// The chosen option indices, ascending and without duplicates.
class TTestQuestionState : public TQuestionState {
    OX_CLASS(TTestQuestionState, TQuestionState);

public:
    int GetAnswerCount() const { return static_cast<int>(answers_.size()); }
    // "TestQuestionState: Bad answer index %d (count=%d)." for a bad position.
    int32_t GetAnswers(int position) const;
    const TIntegerArray& GetAnswerList() const { return answers_; }
    bool AnswerPresent(int32_t index) const;
    // Adds an absent index and notifies; a present one is ignored.
    void AddAnswer(int32_t index);
    // Adds every absent index of the list, notifying once.
    void AddAnswers(const TIntegerArray& list);
    void RemoveAnswer(int32_t index);  // notifies only when the index was present
    void ClearAnswers();
    // Replaces the whole list (sorted and made unique here); notifies only on a change.
    void SetAnswers(TIntegerArray list);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Refuses indices that are not strictly ascending; the state is unchanged on failure.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TIntegerArray answers_;
};

// One answer option. It belongs to its question, which creates, moves and deletes it; every
// change of its paper or flags marks the question changed.
class TTestAnswer : public TSolidInterfacedObject, public IStorable, private IOnNotify {
    OX_CLASS(TTestAnswer, TSolidInterfacedObject);

public:
    explicit TTestAnswer(TTestQuestion& question);
    ~TTestAnswer() override;
    TTestAnswer(const TTestAnswer&) = delete;
    TTestAnswer& operator=(const TTestAnswer&) = delete;

    TTestQuestion& Question() const { return question_; }
    TPaper& GetPaper() { return *paper_; }
    const TPaper& GetPaper() const { return *paper_; }
    uint16_t GetFlags() const { return flags_; }
    void SetFlags(uint16_t value);  // notifies the question only on a change
    bool IsFixed() const { return (flags_ & tafFixed) != 0; }
    bool IsNegative() const { return (flags_ & tafNegative) != 0; }

    // Position in the question's list; SetIndex moves the option there (checked like
    // TTestQuestion::GetAnswers), renumbering the right answer.
    int GetIndex() const;
    void SetIndex(int newIndex);

    void SaveData(TBagWriter& writer) const override;
    // Paper and flags are replaced together, or not at all.
    void LoadData(TBagReader& reader) override;

private:
    friend class TTestQuestion;

    TTestAnswer(TTestQuestion& question, std::unique_ptr<TPaper> paper, uint16_t flags);
    // Format, paper and flags of an option bag; the paper is read into a new one.
    static std::unique_ptr<TPaper> ReadParts(TBagReader& reader, uint16_t& flags);
    void OnNotify(TObject& root) override;
    void Link(std::unique_ptr<TPaper> paper);

    TTestQuestion& question_;
    std::unique_ptr<TPaper> paper_;
    uint16_t flags_ = 0;
};

class TTestQuestion : public TPaperQuestion {
    OX_CLASS(TTestQuestion, TPaperQuestion);

public:
    TTestQuestion();
    ~TTestQuestion() override;

    // ---- options
    int GetAnswerCount() const { return static_cast<int>(answers_.size()); }
    // "Bad answer index %d (count=%d)." for a bad index.
    TTestAnswer& GetAnswers(int index) const;
    void CheckAnswerIndex(int index) const;
    // A new option with an empty paper at the end of the list.
    TTestAnswer& AddAnswer();
    // Removes the option, renumbering the right answer (the index leaves it, higher ones
    // shift down).
    void DeleteAnswer(int index);
    // Moves the option from curIndex to newIndex, renumbering the right answer.
    void MoveAnswer(int curIndex, int newIndex);
    int IndexOfAnswer(const TTestAnswer* answer) const;  // -1 when absent

    // Options whose flags masked by mask equal value.
    int CountAnswersWithFlags(uint16_t mask, uint16_t value) const;
    int IndexOfAnswerWithFlags(uint16_t mask, uint16_t value) const;  // -1 when none
    bool HasAnswerWithFlags(uint16_t mask, uint16_t value) const
    {
        return IndexOfAnswerWithFlags(mask, value) >= 0;
    }

    // Tells the respondent's view that exactly one option is right; notifies on a change.
    bool GetSingleChoice() const { return singleChoice_; }
    void SetSingleChoice(bool value);

    // The right answer.
    const TTestQuestionState& GetTestState() const;
    TTestQuestionState& GetTestState();

    // Appends the "no correct answer" option: fixed and negative, never right.
    void AddNoCorrectAnswer();
    // Reorders the options without the fixed flag: the k-th non-fixed position takes the
    // former non-fixed option p[k]; fixed options stay. p must be a permutation of as many
    // indices as there are non-fixed options. The right answer follows its options.
    void ShuffleAnswers(const TIntegerArray& p);

    // ---- TQuestion
    const TMetaClass& GetStateClass() const override;
    // A right answer of exactly one option sets the single-choice hint (recorded).
    std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) override;
    bool IsStateCompatible(const TQuestionState& state) const override;
    float Evaluate(const TQuestionState& state) const override;
    // Also empties the right answer and resets every option's flags.
    void Clear() override;
    void ClearSourceData() override;

    // The scoring rules over ascending index lists (right, chosen).
    static float EvaluateDichotomic(const TIntegerArray& right, const TIntegerArray& user);
    static float EvaluateLax(const TIntegerArray& right, const TIntegerArray& user);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The options and the hint are replaced together once all of them were read.
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    friend class TTestAnswer;

    void AnswerChanged() { Changed(); }

    std::vector<std::unique_ptr<TTestAnswer>> answers_;
    bool singleChoice_ = false;
};

// The multiple-choice question an alterant was recorded for; another kind is an internal
// error.
TTestQuestion& AsTestQuestion(TQuestion& question, const char* caller);
