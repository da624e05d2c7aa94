#pragma once
// Modifiers of the multiple-choice question and the alterants they record: shuffling the
// options, adding the "no correct answer" option, replacing that option's text, and hiding
// the hint that exactly one option is right. Each modifier leaves other kinds alone.

#include <memory>

#include "mod/oxelBase/Modifiers.h"
#include "mod/paper/Paper.h"
#include "tech/core/NumUtils.h"

// ---- alterants

// The option order drawn at spawn time: p is a permutation of the options without the fixed
// flag (see TTestQuestion::ShuffleAnswers).
class ToxaltShuffle : public ToxAlterant {
    OX_CLASS(ToxaltShuffle, ToxAlterant);

public:
    const TIntegerArray& GetPermutation() const { return p_; }
    void SetPermutation(TIntegerArray p);  // notifies
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Refuses an array that is not a permutation of 0..n-1; unchanged on failure.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TIntegerArray p_;
};

class ToxaltNoCorrectAnswer : public ToxAlterant {
    OX_CLASS(ToxaltNoCorrectAnswer, ToxAlterant);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class ToxaltSingleChoice : public ToxAlterant {
    OX_CLASS(ToxaltSingleChoice, ToxAlterant);

public:
    bool GetSingleChoice() const { return singleChoice_; }
    void SetSingleChoice(bool value);  // notifies
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    bool singleChoice_ = false;
};

// Puts its content into the option at AnswerIndex.
class ToxaltSetTestAnswerContent : public ToxAlterant, private IOnNotify {
    OX_CLASS(ToxaltSetTestAnswerContent, ToxAlterant);

public:
    ToxaltSetTestAnswerContent();
    ~ToxaltSetTestAnswerContent() override;

    int32_t GetAnswerIndex() const { return answerIndex_; }
    void SetAnswerIndex(int32_t value);  // notifies
    const TPaper& GetContent() const { return *content_; }
    void SetContent(const TPaper& content);  // copies; notifies
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    int32_t answerIndex_ = -1;
    std::unique_ptr<TPaper> content_;
};

// ---- modifiers

// Turns the single-choice hint off where it is on.
class ToxmodNoSingleChoiceHint : public ToxModifier {
    OX_CLASS(ToxmodNoSingleChoiceHint, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Adds the "no correct answer" option unless the question has one.
class ToxmodNoCorrectAnswer : public ToxModifier {
    OX_CLASS(ToxmodNoCorrectAnswer, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Gives the first "no correct answer" option its own text.
class ToxmodSetNoCorrectAnswerContent : public ToxModifier, private IOnNotify {
    OX_CLASS(ToxmodSetNoCorrectAnswerContent, ToxModifier);

public:
    // The content starts as the text a new "no correct answer" option gets.
    ToxmodSetNoCorrectAnswerContent();
    ~ToxmodSetNoCorrectAnswerContent() override;

    const TPaper& Content() const { return *content_; }
    void GetContent(TPaper& paper) const;  // copies the content into paper
    void SetContent(const TPaper& paper);  // copies paper into the content; notifies
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;
    void ClearSourceData() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<TPaper> content_;
};

// Shuffles the options without the fixed flag, drawing the order from the secure generator.
class ToxmodShuffle : public ToxModifier {
    OX_CLASS(ToxmodShuffle, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};
