#pragma once
// The two dialogs with the comparison options of one reference answer of a free-answer
// question: a text pattern's (wildcards, numbers with their allowed error, spaces, case) and a
// regular expression's (spaces removed or normalised first, case). Each Execute changes the
// pattern only when the user confirms with OK.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TBasicTextPattern;
class TRegExpTextPattern;

class TSimpleQuestionOptionsForm : public QDialog {
    Q_OBJECT

public:
    TSimpleQuestionOptionsForm(const TBasicTextPattern& pattern, QWidget* parent = nullptr);

    // True when confirmed; the pattern is changed only then.
    static bool Execute(TBasicTextPattern& pattern, QWidget* parent = nullptr);

    // OK needs a precision that is a non-negative number while numbers are recognised; the
    // precision is editable only then.
    void UpdateControls();
    // Writes the controls into pattern.
    void Store(TBasicTextPattern& pattern) const;

private:
    QCheckBox* cbAreWildcardsSupported_;
    QCheckBox* cbIsNumberAware_;
    QLabel* lblPrecision_;
    QLineEdit* edtPrecision_;
    QCheckBox* cbAreSpacesConsidered_;
    QCheckBox* cbIgnoreCase_;
    QPushButton* btnOk_;
};

class TSimpleQuestionRegExpOptionsForm : public QDialog {
    Q_OBJECT

public:
    TSimpleQuestionRegExpOptionsForm(const TRegExpTextPattern& pattern, QWidget* parent = nullptr);

    static bool Execute(TRegExpTextPattern& pattern, QWidget* parent = nullptr);

    // The two ways of preprocessing are open only while preprocessing is on.
    void UpdateControls();
    void Store(TRegExpTextPattern& pattern) const;

private:
    QCheckBox* cbPreprocessSpaces_;
    QRadioButton* rbNormalizeSentence_;
    QRadioButton* rbDeleteAllSpaces_;
    QCheckBox* cbIgnoreCase_;
};
