#pragma once
// The editor of a script modifier's text: a dark code editor with Pascal highlighting and the
// caret position in the status line. It neither compiles nor runs the script; the modifier
// does that when it is applied.

#include <QPlainTextEdit>
#include <string>
#include <vector>

#include "mod/oxelVisual/ModifierEditorForm.h"

class QLabel;
class QStatusBar;
class TPascalHighlighter;

// The code editor itself: a tab types two spaces, Enter keeps the line's indent.
class TScriptEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TScriptEdit(QWidget* parent);

    // The lines as stored: one per block, trailing blanks trimmed; an empty text has none.
    std::vector<std::string> Lines() const;
    void SetLines(const std::vector<std::string>& lines);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ToxmodScriptForm : public TModifierEditorForm {
    Q_OBJECT
    OX_CLASS(ToxmodScriptForm, TModifierEditorForm);

public:
    ToxmodScriptForm();

    // "Недопустимый символ в тексте сценария." for a line with a character of code 0; the
    // modifier keeps its script.
    void Commit() override;

    TScriptEdit& Editor() const { return *edtScript_; }
    TPascalHighlighter& Highlighter() const { return *highlighter_; }

protected:
    // The same refusal for a stored script that holds such a character.
    void Init() override;

private:
    void ShowCaretPosition();

    TScriptEdit* edtScript_;
    TPascalHighlighter* highlighter_;
    QStatusBar* stbMain_;
    QLabel* lblPosition_;
    QLabel* lblState_;
};
