#pragma once
// The preview tab of the test editor: the selected question prepared as a student would receive
// it under a chosen profile of the test, shown in its kind's viewer, with the teacher's answer
// scored on every change. The copy shown is rebuilt from the alterants its randomisation
// recorded, so it is exactly what a session would restore from them.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tech/bag/Versioned.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class TQuestion;
class TQuestionForm;
class ToxAlterantList;
class ToxTestProfile;
class ToxTestProfileCollection;

// The student's copy of question under profile: spawned with the question's, its sections' and
// the profile's modifiers, then rebuilt on a plain clone from a copy of the recorded alterants.
struct TPreviewCopy {
    std::unique_ptr<TQuestion> Question;
    std::unique_ptr<ToxAlterantList> Alterants;
};
TPreviewCopy ProducePreviewCopy(const TQuestion& question, const ToxTestProfile& profile);

// " 33.33%" for a third: two decimals in six characters and the percent sign.
std::string PreviewScoreText(float score);
// The progress bar's position, 0..100.
int PreviewScorePosition(float score);

class TQuestionPreviewArea : public QWidget, private IOnNotify {
    Q_OBJECT

public:
    explicit TQuestionPreviewArea(QWidget* parent = nullptr);
    ~TQuestionPreviewArea() override;

    // ---- profiles
    // A copy of the test's profiles; the choice stays when still valid, else falls to the first
    // profile, or to a default profile when there are none.
    void SetProfiles(const ToxTestProfileCollection& profiles);
    const ToxTestProfileCollection& Profiles() const { return *profiles_; }
    int ProfileIndex() const { return profileIndex_; }  // -1: a default profile
    QComboBox& ProfileBox() const { return *cbxProfiles_; }

    // ---- the shown question
    // Replaces what is shown by the student's copy of question. A failure to make the copy or
    // its viewer shows its message in the area instead.
    void Open(TQuestion& question);
    void Close();
    TQuestion* Question() const { return question_; }
    TQuestionForm* Form() const { return form_; }
    TQuestion* SpawnedQuestion() const { return spawned_.get(); }
    TQuestion* AnswerQuestion() const { return answer_.get(); }
    // What the shown copy's randomisation recorded; null while nothing is shown.
    const ToxAlterantList* Alterants() const { return alterants_.get(); }
    std::string Error() const;            // empty while there is none
    std::string EvaluationError() const;  // empty while there is none
    std::string ScoreText() const;        // empty while no score is shown
    int ScorePosition() const;

    // ---- the buttons
    QAction* AnswerRightAction() const { return actAnswerRight_; }
    QAction* ResetAnswerAction() const { return actResetAnswer_; }
    QAction* ProduceQuestionAction() const { return actProduceQuestion_; }
    // The editor tells whether exactly one row is selected with this tab current; the buttons
    // and the scoring work only then.
    void SetSingleSelection(bool value);
    // The question the "new copy" button opens again: the single selected one.
    std::function<TQuestion*()> SelectedQuestion;

private:
    void OnNotify(TObject& root) override;
    void BuildLayout();
    void FillProfiles();
    void UpdateProfileBoxVisibility();
    void UpdateActions();
    void Score();
    void ShowScore(bool visible);
    // Runs a change of the answer, then shows it in a new viewer; a failure closes the preview.
    void ChangeAnswer(const std::function<void()>& change);
    void ShowError(const std::string& message);
    void Embed(std::unique_ptr<TQuestionForm> form);
    void RebuildViewer();
    void AnswerRight();
    void ResetAnswer();
    void ProduceQuestion();
    bool FocusInForm() const;

    std::unique_ptr<ToxTestProfileCollection> profiles_;
    int profileIndex_ = -1;
    bool single_ = false;

    TQuestion* question_ = nullptr;
    std::unique_ptr<TQuestion> spawned_;
    std::unique_ptr<TQuestion> answer_;
    std::unique_ptr<ToxAlterantList> alterants_;
    uint64_t resetVersion_ = 0;
    uint64_t rightAnswerVersion_ = 0;
    TQuestionForm* form_ = nullptr;  // owned as a child widget

    QWidget* pnlForm_ = nullptr;
    QVBoxLayout* formLayout_ = nullptr;
    QLabel* lblError_ = nullptr;
    QWidget* pnlView_ = nullptr;
    QLabel* lblResult_ = nullptr;
    QLabel* lblPercentRight_ = nullptr;
    QProgressBar* pbPercentRight_ = nullptr;
    QLabel* lblEvaluationError_ = nullptr;
    QLabel* lblProfiles_ = nullptr;
    QComboBox* cbxProfiles_ = nullptr;
    QAction* actAnswerRight_ = nullptr;
    QAction* actResetAnswer_ = nullptr;
    QAction* actProduceQuestion_ = nullptr;
};
