#pragma once
// The editor of a free-answer question: its text, kept at one height, and a row per reference
// answer (text pattern or regular expression) with the pattern's text, its quality in percent
// and the button of its options' dialog. The add button makes a pattern of the kind chosen in
// its drop-down menu; a new pattern follows the last one's quality and options.

#include <string>

#include "mod/oxelBaseEditors/PaperQuestionEditor.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;
class TEditorRowList;
class TSimpleQuestion;
class TTextPattern;

// The kinds of pattern the add button makes, in their menu's order.
struct TPatternClassInfo {
    const TMetaClass& Class;
    const char* Caption;
};
const std::vector<TPatternClassInfo>& PatternKinds();
// The kind of pattern, -1 for a class that is none of them.
int PatternKindOf(const TTextPattern& pattern);

class TSimpleQuestionEditorForm : public TPaperQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TSimpleQuestionEditorForm, TPaperQuestionEditorForm);

public:
    static constexpr int kMaxPatterns = 20;

    explicit TSimpleQuestionEditorForm(TQuestion& question);

    TSimpleQuestion& SimpleQuestion() const;
    TEditorRowList& Answers() const { return *sbxAnswers_; }
    QMenu& KindMenu() const { return *pmTextPatterns_; }

    void Shown() override;
    // Also a pattern marker: its edit focused, the marked range selected.
    bool ShowMarker(const TQuestionMarker& marker) override;

    int CurrentPatternKind() const { return currentPatternKind_; }
    void ChoosePatternKind(int kind);
    // The pattern whose row holds the focus, -1 for none.
    int CurrentPattern() const;
    void UpdateActions();

    void AddAnswer();
    void DeleteAnswer();
    void MoveAnswer(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddRowFor(int index);
    void RebuildRows();
    void FocusPattern(int index);
    void QualityEdited(int index, const QString& text);
    void EditOptions(int index);
    void ShowOptionsState(int index);

    TEditorRowList* sbxAnswers_;
    QToolButton* tbAddAnswer_;
    QMenu* pmTextPatterns_;
    QAction* actAddAnswer_;
    QAction* actDeleteAnswer_;
    QAction* actMoveUp_;
    QAction* actMoveDown_;
    int currentPatternKind_ = -1;
    TAppSignals appSignals_{this};
};
