#pragma once
// "Назначить тест": the teacher ticks the subjects a test goes to and picks its profile, and the
// server makes a task of it. The dialog, the whole assignment from the saving of open editors
// to the task manager, and the navigator's and the test editor's commands that start it; other
// windows find the assignment by the name "oxTestAssigner".

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelSystem/Subjects.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;
class ToxStorageClient;
class ToxTaskClient;
class ToxTestProfileSelectorForm;

class TAssignForm : public QDialog {
    Q_OBJECT

public:
    explicit TAssignForm(const std::string& testName, QWidget* parent = nullptr);
    ~TAssignForm() override;

    // One row per subject, in the list's order; the dialog keeps pointers, not the subjects.
    void SetSubjects(const TSubjectList& subjects);
    // The selector goes onto its panel; the dialog owns it from then on.
    void SetProfileSelector(ToxTestProfileSelectorForm* selector);
    ToxTestProfileSelectorForm* ProfileSelector() const { return selector_; }

    // The ticked subjects' SIDs in row order.
    TSIDArray SelectedSIDs() const;
    const std::vector<int>& Ticked() const { return ticked_; }

    // The whole assignment over the given clients: the new task's ID, 0 when an open editor's
    // save question or the dialog was cancelled. A failing call reaches the caller, and no task
    // exists unless the final one succeeded. A failure to bring up the task manager afterwards
    // is shown, and the task's ID still returned.
    static TID AssignTest(ToxTaskClient& tasks, ToxStorageClient& storage, TID testID,
                          const std::string& testName, TID repositoryID);
    // The same over the current workspace's clients.
    static TID AssignTest(TID testID, const std::string& testName, TID repositoryID);
    // What brings up the task manager after an assignment (tests replace it); null restores
    // the shell's tool.
    static void SetTaskManagerOpener(std::function<void()> opener);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RowChanged(QListWidgetItem* item);
    void UpdateSelectionInfo();

    std::string testName_;
    std::vector<const TSubjectInfo*> subjects_;  // per row
    std::vector<std::string> shortNames_;        // per row, made once for the name line
    std::vector<int> ticked_;                    // ascending row indices
    QLineEdit* edtTestName_;
    QListWidget* lvStudents_;
    QLabel* lblSelCount_;
    QWidget* pnlProfileSelector_;
    QPushButton* btnOk_;
    ToxTestProfileSelectorForm* selector_ = nullptr;
};

class ToxTestAssigner : public ToxAbstractTestAssigner {
    OX_CLASS(ToxTestAssigner, ToxAbstractTestAssigner);

protected:
    TID DoAssignTest(TID testID, const std::string& testName, TID repositoryID) override;
};

// "Назначить..." on one test in the navigator.
class ToxAssignTestCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxAssignTestCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

// "Назначить" on the test editor's command bar.
class ToxAssignTestFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxAssignTestFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override;
};
