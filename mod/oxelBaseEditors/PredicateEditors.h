/*
 * Declares the forms that edit one search condition each, all built on
 * TQuestionPredicateEditorForm. A form is constructed on a predicate it may change and on the test
 * the search belongs to. Six of them hold their own input widgets and override the same pair:
 * IsValid, which is const and so leaves the form as it is, and Commit, which is free to write. The
 * remaining one has no input and keeps what the base class does for both.
 */
#pragma once
// The editors of the conditions a teacher can search by: text, labels, the disabled and the
// enabled flag, a modifier, a weight range, a kind and a code.

#include "mod/oxelBaseEditors/QuestionPredicateEditor.h"

class QComboBox;
class QLabel;
class QLineEdit;

class TTextQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TTextQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    // The predicate comes by non-const reference, so it has to be a live object of the caller's,
    // not a temporary. The same holds for the test.
    TTextQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    QLineEdit* edtText_;
};

class TLabelQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TLabelQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    TLabelQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    QLineEdit* edtExpression_;
};

// A condition without parameters: only its title.
class TPlainQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TPlainQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    // Neither Commit nor IsValid is overridden here, as there is no widget whose content could be
    // wrong or need storing. A condition that gains a parameter needs both.
    TPlainQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
};

class TModifierQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TModifierQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    TModifierQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    QComboBox* cbxModifierClasses_;
};

class TWeightQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TWeightQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    TWeightQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    // Const, so that IsValid can call it as well as Commit. The two limits come back through the
    // references, which leaves the return value free to report the outcome.
    bool Read(int32_t& min, int32_t& max) const;

    QLineEdit* edtMinWeight_;
    QLineEdit* edtMaxWeight_;
};

class TTypeQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TTypeQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    TTypeQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    // A combo box offers a fixed choice, unlike the line edits of the text, label, weight and tag
    // forms, which accept free typing.
    QComboBox* cbxQuestionClasses_;
};

class TTagQuestionPredicateEditorForm : public TQuestionPredicateEditorForm {
    Q_OBJECT
    OX_CLASS(TTagQuestionPredicateEditorForm, TQuestionPredicateEditorForm);

public:
    TTagQuestionPredicateEditorForm(TQuestionPredicate& predicate, ToxTest& test);
    void Commit() override;
    bool IsValid() const override;

private:
    QLineEdit* edtTag_;
};
