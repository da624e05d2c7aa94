#pragma once
// The editor of a multiple-choice question: its text, and a row per answer option with the
// option's paper, the check box that makes it right (also F7 and the option's menu) and the
// pictures of a fixed position and of the "no correct answer" option. Adding, deleting and moving
// options rebuild the rows.

#include "mod/oxelBaseEditors/PaperQuestionEditor.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QCheckBox;
class QLabel;
class TEditorRowList;
class TTestQuestion;

class TTestQuestionEditorForm : public TPaperQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TTestQuestionEditorForm, TPaperQuestionEditorForm);

public:
    static constexpr int kMaxAnswers = 20;

    explicit TTestQuestionEditorForm(TQuestion& question);

    TTestQuestion& TestQuestion() const;
    TEditorRowList& Answers() const { return *sbxAnswers_; }

    void Shown() override;
    // Also an option marker: its text selected in its frame.
    bool ShowMarker(const TQuestionMarker& marker) override;

    // The option whose frame holds the focus, -1 for none.
    int CurrentAnswer() const;
    void UpdateActions();

    void AddAnswer();
    void AddNoAnswersAnswer();
    void DeleteAnswer();
    void MoveAnswer(int delta);
    void FixPosition();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddRowFor(int index);
    void RebuildRows();
    void FocusAnswer(int index);
    void RightToggled(QCheckBox& box, bool checked);
    // Makes the option whose frame has the focus right, or no longer right.
    void ToggleCurrentRight();
    void Recolor(int index);

    TEditorRowList* sbxAnswers_;
    QAction* actAddAnswer_;
    QAction* actAddNoAnswersAnswer_;
    QAction* actDeleteAnswer_;
    QAction* actMoveUp_;
    QAction* actMoveDown_;
    QAction* actFixPosition_;
    QAction* actRightAnswer_;
    // The check box pressed with the left button whose click has not come yet: a frame that
    // shrinks on the press may move the box away from under the mouse before the release.
    QCheckBox* pendingCheckBox_ = nullptr;
    TAppSignals appSignals_{this};
};
