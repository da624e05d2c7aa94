#pragma once
// The test profile dialog ("Профиль тестирования"): the title, which questions are drawn and
// how the test runs, the profile's modifiers, what the student sees at the end, and the mark
// scale. Each of the four parts has its own permission; without any the dialog only shows.
// The profile given changes on OK, except the mark scale, which is edited in place.

#include <QDialog>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TMarkScaleEditorForm;
class ToxTestProfile;

// What may be changed in the dialog.
struct TProfilePermissions {
    bool Title = true;
    bool Configuration = true;
    bool ResultPolicy = true;
    bool MarkScale = true;
    bool Any() const { return Title || Configuration || ResultPolicy || MarkScale; }
};

// The configuration page's OK rule: a chosen count or time limit is a whole number above 0
// (the edits take three digits, so 1 to 999), and a label filter that is on parses.
bool ProfileConfigurationValid(bool perSection, std::string_view count, bool timeLimit,
                               std::string_view minutes, bool useLabels,
                               std::string_view expression);

class ToxTestProfileEditorForm : public QDialog {
    Q_OBJECT

public:
    explicit ToxTestProfileEditorForm(QWidget* parent = nullptr);

    // Edits profile (the caller's) in the dialog; empty captions keep the designed ones. True
    // exactly when it closed with OK.
    static bool OpenModal(ToxTestProfile& profile, bool titleEditable, bool configurationEditable,
                          bool resultPolicyEditable, bool markScaleEditable,
                          const std::string& caption, const std::string& okCaption);

    void Initialize(ToxTestProfile& profile, const TProfilePermissions& permissions,
                    const std::string& caption, const std::string& okCaption);
    bool ContentValid() const;
    TMarkScaleEditorForm* MarkScaleEditor() const { return markScale_; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* BuildParameters();
    QWidget* BuildResults();
    void InitConfiguration();
    void InitResultPolicy();
    void ConnectConfigurationRules();
    void UpdateOk();
    void FillModifiers();
    void EditModifiers();
    void SetPassive(QLineEdit& edit, bool passive);
    void EditableAnswersRule(bool on);
    static void EnableGroup(const std::vector<QCheckBox*>& group, bool enabled);
    void ResultsRule(bool ticked);
    void QuestionDetailsRule(bool ticked);
    void SectionDetailsRule(bool ticked);
    void SectionQuestionsRule();
    std::vector<QCheckBox*> PolicyBoxes() const;
    void Commit();

    ToxTestProfile* profile_ = nullptr;
    TProfilePermissions permissions_;

    QLineEdit* edtProfileTitle_;
    QTabWidget* pages_;
    QRadioButton* rbAllQuestions_;
    QRadioButton* rbQuestionsPerSection_;
    QLineEdit* edtQuestionsPerSection_;
    QLabel* lblPerSection_;
    QCheckBox* cbUseLabelExpression_;
    QLineEdit* edtLabelExpression_;
    QCheckBox* cbShuffleQuestions_;
    QRadioButton* rbNoTimeLimit_;
    QRadioButton* rbTimeLimit_;
    QLineEdit* edtTimeLimitMinutes_;
    QLabel* lblMinutes_;
    QCheckBox* cbEditableAnswers_;
    QCheckBox* cbInstantQuestionResults_;
    QCheckBox* cbInstantOverallPercent_;
    QCheckBox* cbClientBrowsableQuestions_;
    QCheckBox* cbWeightsAvailable_;
    QListWidget* lbxModifiers_;
    QPushButton* btnEditModifiers_;

    QCheckBox* cbResultsAvailable_;
    QCheckBox* cbTotalPartRightAvailable_;
    QCheckBox* cbTotalMarkAvailable_;
    QCheckBox* cbTotalWeightRightAvailable_;
    QCheckBox* cbQuestionResultsAvailable_;
    QCheckBox* cbQuestionPartRightAvailable_;
    QCheckBox* cbQuestionRightAnswerAvailable_;
    QCheckBox* cbQuestionWeightAvailable_;
    QCheckBox* cbSectionResultsAvailable_;
    QCheckBox* cbSectionPartRightAvailable_;
    QCheckBox* cbSectionWeightRightAvailable_;
    QCheckBox* cbSectionQuestionCountAvailable_;
    QCheckBox* cbSectionQuestionsAvailable_;

    QWidget* tabScale_;
    TMarkScaleEditorForm* markScale_ = nullptr;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
};
