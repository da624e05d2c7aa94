#pragma once
// The base of the views of questions whose text is a paper: the question text at the top in a
// read-only paper viewer, with a soft bevel below it, and the box of the kind (options, answer
// edit or items) under it. Wheel turns over the form scroll the text first, then the box.

#include <QScrollArea>

#include "mod/oxelBase/Question.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "tech/core/Exceptions.h"

class TPaperQuestion;
class TPaperViewer;

// The scrolling box of options or items: a left press gives it the focus, and wheel turns go on
// to the form, which decides what they scroll.
class TItemsBox : public QScrollArea {
    Q_OBJECT

public:
    explicit TItemsBox(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

class TPaperQuestionForm : public TQuestionForm {
    Q_OBJECT
    OX_CLASS(TPaperQuestionForm, TQuestionForm);

public:
    // The question must be a paper question; another kind raises.
    explicit TPaperQuestionForm(TQuestion& question);

    TPaperQuestion& GetPaperQuestion() const;
    TPaperViewer& QuestionPaper() const { return *questionPaper_; }
    // The text's whole height at the form's width, with the bevel below it.
    int GetPreferredQuestionViewerHeight();
    void Shown() override;
    bool IsShown() const { return shown_; }

protected:
    // Places everything for the current size; called on Shown and on every resize after it.
    virtual void MakeLayout();
    // The box a wheel turn scrolls when the text does not take it; null for none.
    virtual QScrollArea* WheelBox() const { return nullptr; }
    // The question text at the top and box below, as SplitTextAndItems decides.
    void SplitWithBox(QWidget& box, int boxNeeded);

    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TPaperViewer* questionPaper_;
    bool shown_ = false;
};

// The view's question as kind T; a question of another kind raises (the registry pairs each
// kind with its view, so this is a programming error).
template <class T>
T& ViewQuestionAs(TQuestion& question, const char* view)
{
    auto* kind = dynamic_cast<T*>(&question);
    if (!kind)
        throw EAssertionFailed(
            Format("%s: The question is %s.", view, question.ClassName().c_str()));
    return *kind;
}
