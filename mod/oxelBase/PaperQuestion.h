#pragma once
// The common base of the question kinds whose text is a paper document.

#include <memory>
#include <string>
#include <string_view>

#include "mod/oxelBase/Question.h"
#include "mod/paper/Paper.h"

class TPaperQuestion : public TQuestion {
    OX_CLASS(TPaperQuestion, TQuestion);

public:
    TPaperQuestion();
    ~TPaperQuestion() override;

    // The question text; a change of it marks the question changed.
    TPaper& GetQuestion() { return *question_; }
    const TPaper& GetQuestion() const { return *question_; }

    // The paper's plain text.
    std::string GetText() const override;
    void ClearSourceData() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    std::unique_ptr<TPaper> question_;
};
