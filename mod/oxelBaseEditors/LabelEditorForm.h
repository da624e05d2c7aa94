#pragma once
// The label dialog of the test editor ("Метки"): the labels of the selected questions, one or
// several to a line. A selection whose labels agree offers "OK", which replaces them; a mixed
// one offers to add, remove or replace. A text holding a character no label may have confirms
// nothing. The rules of the text are plain functions, tested without a screen.

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBaseEditors/TestEditorRules.h"

class QPlainTextEdit;
class QPushButton;

// What the dialog's text holds: blanks and line breaks aside, nothing (Empty), and whether a
// character no label may hold stands anywhere (then not Valid).
struct TLabelTextCheck {
    bool Valid = true;
    bool Empty = true;
};
TLabelTextCheck CheckLabelText(std::string_view text);
// The labels of the text: its lines split at blanks, sorted for the user and without repeats
// regardless of case, so one line or several give the same labels.
std::vector<std::string> ParseLabelText(std::string_view text);

class TLabelEditorForm : public QDialog {
    Q_OBJECT

public:
    TLabelEditorForm(const std::vector<std::string>& labels, bool single,
                     QWidget* parent = nullptr);

    // Edits labels (one question's, or questions' that agree, when single): on a confirming
    // button the labels become the edited ones and its choice is returned; on cancel nothing.
    static std::optional<TLabelEditChoice> Execute(QWidget* parent,
                                                   std::vector<std::string>& labels, bool single);

    std::vector<std::string> Labels() const;
    TLabelEditChoice Choice() const { return choice_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Enables the confirming buttons by the text.
    void Validate();
    void Confirm(TLabelEditChoice choice, QPushButton& button);

    QPlainTextEdit* memLabels_;
    QPushButton* btnReplace_;
    QPushButton* btnAdd_;
    QPushButton* btnRemove_;
    TLabelEditChoice choice_ = TLabelEditChoice::Replace;
    bool activated_ = false;
};
