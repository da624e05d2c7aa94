#pragma once
// What a student may see of a finished session, as the result policy allows: the totals and
// the mark with a pie chart ("Общий итог"), every question with the student's and the right
// answer in its own viewer ("Вопросы") and the table of sections ("Разделы"). Opened by the
// sessions after the student finishes; deletes itself when closed and, when asked to, closes
// the program after it.

#include <cstdint>
#include <memory>
#include <vector>

#include "mod/oxelVisual/SessionDisplay.h"
#include "mod/quarShell/BasicForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TProgressDiagram;
class TQuestion;
class TQuestionForm;
class TQuestionViewHost;
class ToxStudentSessionResult;

// The pie chart of the total part right.
class TResultPieChart : public QWidget {
    Q_OBJECT

public:
    explicit TResultPieChart(QWidget* parent = nullptr);
    void SetPartRight(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double partRight_ = 0;
};

class ToxSessionResultForm : public TBasicForm {
    Q_OBJECT

public:
    // The pages' positions while all three are shown.
    static constexpr int kSummaryPage = 0;

    explicit ToxSessionResultForm(QWidget* parent = nullptr);
    ~ToxSessionResultForm() override;

    // Once: taskServiceID is 0 for a session without a server; result and questions (one per
    // question result, when the policy shows questions) are copied. The policy must show
    // results.
    void Init(uint64_t taskServiceID, const ToxStudentSessionResult& result,
              const std::vector<std::unique_ptr<TQuestion>>& questions, bool quitOnClose,
              bool madeWith);

    // The open result window of the task, or null.
    static ToxSessionResultForm* GetForTaskServiceID(uint64_t taskServiceID);

    uint64_t TaskServiceID() const { return taskServiceID_; }
    const TResultPages& Pages() const { return pages_; }
    QTabWidget& PageControl() const { return *pgcResults_; }
    int CurrentQuestion() const { return current_; }
    int SectionFilter() const { return filter_; }
    bool ShowingRightAnswer() const { return showRightAnswer_; }
    TQuestionForm* Viewer() const;
    TProgressDiagram& Diagram() const { return *pbxDiagram_; }
    // The section rows in display order (indices of the section results).
    std::vector<int> SectionOrder() const;
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }

    // ---- what the student does
    void SelectQuestion(int index);
    void GoBack();
    void GoForward();
    void SetShowRightAnswer(bool value);
    // Filters the questions page by section (-1: all sections).
    void SetSectionFilter(int section);
    // A click on a column title of the section table.
    void SortByColumn(int column);
    // A click on a row of the section table.
    void SectionRowClicked(int section);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSummaryPage(QWidget& page);
    void BuildQuestionsPage(QWidget& page);
    void BuildSectionsPage(QWidget& page);
    void FillSummary();
    void FillQuestions();
    void FillSections();
    void ShowCurrentQuestion();
    void UpdateNavigation();
    std::vector<int32_t> QuestionSections() const;
    void FillSectionRows();
    double SectionValue(int section, int tag) const;
    void PageChanged();

    std::unique_ptr<ToxStudentSessionResult> result_;
    std::vector<std::unique_ptr<TQuestion>> questions_;
    uint64_t taskServiceID_ = 0;
    TResultPages pages_;
    int current_ = -1;
    int filter_ = -1;
    bool showRightAnswer_ = false;
    int sortColumn_ = 0;
    bool sortAscending_ = true;
    bool quitOnClose_ = false;
    bool closeProgram_ = false;
    std::vector<int> columnTags_;  // the tag of each column kept in the section table

    QTabWidget* pgcResults_ = nullptr;
    QWidget* tsSummary_ = nullptr;
    QWidget* tsQuestions_ = nullptr;
    QWidget* tsSections_ = nullptr;
    TResultPieChart* pbxChart_ = nullptr;
    QLabel* lblQuestionOrdinal_ = nullptr;
    TProgressDiagram* pbxDiagram_ = nullptr;
    QToolButton* sbUserAnswer_ = nullptr;
    QToolButton* sbRightAnswer_ = nullptr;
    TQuestionViewHost* host_ = nullptr;
    QLabel* lblError_ = nullptr;
    QToolButton* btnBack_ = nullptr;
    QToolButton* btnForward_ = nullptr;
    QComboBox* cbxSections_ = nullptr;
    QTreeWidget* lvSections_ = nullptr;
    QLabel* lblAbout_ = nullptr;
    QLabel* lblSite_ = nullptr;
};
