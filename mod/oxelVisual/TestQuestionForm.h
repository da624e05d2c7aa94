#pragma once
// The view of a multiple-choice question: the question text above a box of options, each a
// choice button (a radio button for a single choice, a check box otherwise) beside the option's
// text. Clicking a button or the text, or typing the option's digit, changes the answer.

#include <vector>

#include "mod/oxelVisual/PaperQuestionForm.h"

class QAbstractButton;
class TTestQuestion;

class TTestQuestionForm : public TPaperQuestionForm {
    Q_OBJECT
    OX_CLASS(TTestQuestionForm, TPaperQuestionForm);

public:
    explicit TTestQuestionForm(TQuestion& question);

    TTestQuestion& GetTestQuestion() const;
    void SetReadOnly(bool value) override;

    int OptionCount() const { return static_cast<int>(buttons_.size()); }
    QAbstractButton& OptionButton(int index) const
    {
        return *buttons_.at(static_cast<size_t>(index));
    }
    TPaperViewer& OptionText(int index) const { return *viewers_.at(static_cast<size_t>(index)); }
    QScrollArea& AnswersBox() const { return *sbxAnswers_; }

protected:
    void MakeLayout() override;
    QScrollArea* WheelBox() const override { return sbxAnswers_; }
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AnswerToggled(int index, bool checked);
    void AnswerPaperClick(int index);
    void ClickButton(QAbstractButton& button);
    void ColorAnswers();

    TItemsBox* sbxAnswers_;
    QWidget* answers_;  // the scrolled content
    std::vector<QAbstractButton*> buttons_;
    std::vector<TPaperViewer*> viewers_;
};
