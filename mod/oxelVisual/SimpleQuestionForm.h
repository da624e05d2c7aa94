#pragma once
// The view of a free-answer question: the question text above a row where the respondent types
// the answer, stored in the question's state as it is typed.

#include "mod/oxelVisual/PaperQuestionForm.h"

class QLabel;
class QLineEdit;
class QWidget;
class TSimpleQuestion;

class TSimpleQuestionForm : public TPaperQuestionForm {
    Q_OBJECT
    OX_CLASS(TSimpleQuestionForm, TPaperQuestionForm);

public:
    explicit TSimpleQuestionForm(TQuestion& question);

    TSimpleQuestion& GetSimpleQuestion() const;
    void SetReadOnly(bool value) override;
    void Shown() override;

protected:
    void MakeLayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnswerChanged(const QString& text);

    QWidget* pnlAnswer_;
    QLabel* lblAnswer_;
    QLineEdit* edtAnswer_;
};
