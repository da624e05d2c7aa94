#pragma once
// The base of the editors of questions whose text is a paper: the text frame at the top of the
// body (pnlQuestion), observed so that every change reaches the host, growing from 100 to 250
// pixels while it is edited where the kind wants that, and the text markers of a search.

#include "mod/oxelBaseEditors/QuestionEditor.h"

class QAction;
class QIcon;
class QKeyEvent;
class QVBoxLayout;
class TPaperEditorFrame;
class TPaperQuestion;
class TPaperViewer;

class TPaperQuestionEditorForm : public TQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TPaperQuestionEditorForm, TQuestionEditorForm);

public:
    ~TPaperQuestionEditorForm() override;

    TPaperQuestion& PaperQuestion() const;
    TPaperEditorFrame& QuestionFrame() const { return *questionFrame_; }
    QWidget& QuestionPanel() const { return *pnlQuestion_; }

    // Whether the text panel grows while the text is edited.
    bool ExpandsQuestionText() const { return expandsQuestionText_; }

    // A text marker selects its range in the question text.
    bool ShowMarker(const TQuestionMarker& marker) override;
    // Focuses the question text, showing its tool panel.
    void FocusQuestionText();
    void FocusFirstField() override { FocusQuestionText(); }
    // The kind's tool bar action of that object name.
    QAction* ActionByName(const QString& name) const;

protected:
    // The question must be a paper question. With expandsQuestionText the panel is 100 pixels
    // high and grows to 250 while edited; otherwise it keeps panelHeight.
    TPaperQuestionEditorForm(TQuestion& question, bool expandsQuestionText, int panelHeight = 100);

    // Where the kind's controls go, below the question text.
    QVBoxLayout& KindArea() const { return *kindArea_; }

    // A tool bar button for a new action whose caption is its hint; it takes no focus.
    QAction* AddToolAction(const char* name, const char* caption, const QIcon& icon);
    // The key without Shift, Ctrl or Alt.
    static bool IsPlainKey(const QKeyEvent& event, int key);

    // Focuses viewer and selects length characters from start (0-based content positions).
    static void SelectInViewer(TPaperViewer& viewer, int start, int length);

private:
    bool expandsQuestionText_;
    QWidget* pnlQuestion_;
    TPaperEditorFrame* questionFrame_;
    QVBoxLayout* kindArea_;
};
