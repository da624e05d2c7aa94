#pragma once
// The editors of the modifiers that have something to set: a question's new weight, the
// evaluation model imposed on the questions of chosen kinds, and the text of the "no correct
// answer" option. The list editor finds each by the name its modifier's kind gives.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelVisual/ModifierEditorForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class TClassDescriptor;
class TPaper;
class TPaperEditorFrame;

class ToxmodSetWeightForm : public TModifierEditorForm {
    Q_OBJECT
    OX_CLASS(ToxmodSetWeightForm, TModifierEditorForm);

public:
    ToxmodSetWeightForm();

    // "Вес вопроса должен быть в пределах от 1 до 1000." for anything but 1 to 1000.
    void Commit() override;

protected:
    void Init() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edtNewWeight_;
};

class ToxmodSetEvaluationModelForm : public TModifierEditorForm {
    Q_OBJECT
    OX_CLASS(ToxmodSetEvaluationModelForm, TModifierEditorForm);

public:
    ToxmodSetEvaluationModelForm();

    // The chosen model with the ticked kinds, or every compatible kind; "Не выбраны типы
    // вопросов." when kinds are to be chosen and none is ticked (the modifier keeps what it had).
    void Commit() override;

protected:
    void Init() override;

private:
    void ModelChosen(int index);
    void ShowQuestionClasses();
    void HideQuestionClasses();

    std::vector<const TClassDescriptor*> models_;
    int chosen_ = -1;
    QComboBox* cbxModel_;
    QRadioButton* rbApplyToAll_;
    QRadioButton* rbApplyToSelected_;
    QListWidget* lvQuestionClasses_;
};

class ToxmodSetNoCorrectAnswerContentForm : public TModifierEditorForm {
    Q_OBJECT
    OX_CLASS(ToxmodSetNoCorrectAnswerContentForm, TModifierEditorForm);

public:
    ToxmodSetNoCorrectAnswerContentForm();
    ~ToxmodSetNoCorrectAnswerContentForm() override;

    void Commit() override;
    TPaperEditorFrame& Frame() const { return *frame_; }

protected:
    void Init() override;

private:
    std::unique_ptr<TPaper> paper_;
    TPaperEditorFrame* frame_;
};
