#pragma once
// The question progress window of a running task: every question the chosen respondents were
// given, one row per question and respondent with the degree of correctness of the answer; the
// respondent's answer, the right answer and the question itself for the current row; and seven
// summaries of the rows (by question, section, the whole test, respondent, group, weight and
// type) computed when their page is first shown after a refresh. Opened by the live view, which
// lends it its test client and test summary and deletes it when it closes itself. The window
// does not poll: "Обновить" (F5) fetches the rows changed since the versions it holds.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelResults/QuestionSummary.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/core/Streams.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QTabBar;
class QTabWidget;
class TCommonTestInfo;
class TQuestion;
class TQuestionProgress;
class TQuestionState;
class TQuestionSummary;
class TQuestionViewHost;
class TReportView;
class TReportViewWidget;
class TViewSelector;
class ToxTestClient;
class ToxWorkProgress;
struct TQuestionRowsSource;

class TQuestionProgressForm : public TBasicForm {
    Q_OBJECT

public:
    // The pages: the details first, then the seven summaries.
    static constexpr int kDetailsPage = 0;
    static constexpr int kQuestionsPage = 1;
    // The tabs of the question shown on the details page.
    enum TQuestionTab { qtUserAnswer, qtRightAnswer, qtQuestion };

    explicit TQuestionProgressForm(QWidget* parent = nullptr);
    ~TQuestionProgressForm() override;

    // Once, right after creation: sids sorted (empty for all respondents); client and testInfo
    // stay the caller's and must outlive the window. Fetches the rows; a failure passes on.
    void Init(const TSIDArray& sids, ToxTestClient& client, const std::string& title,
              const TCommonTestInfo& testInfo);

    const TSIDArray& SIDs() const { return sids_; }
    const std::string& Title() const { return title_; }
    TReportView& DetailView() const { return *detail_; }
    TReportViewWidget& DetailWidget() const { return *detailWidget_; }
    const TQuestionProgress& Questions() const { return *questions_; }
    // The summary view of a summary page (0 = questions ... 6 = types); null until first shown.
    TReportView* SummaryView(int summary) const;
    int ActivePage() const;
    void SetActivePage(int page);
    // The page "Назад" returns to; -1 when none.
    int BackPage() const { return backPage_; }

    // The commands.
    void Refresh();
    void ShowSummaryDetails();
    // The current detail row's source question in the test editor.
    void OpenSourceQuestion();
    void Back();
    void Print();
    void ExportToExcel();
    void ExpandAll();
    void CollapseAll();
    void SetShowGroupCounts(bool show);
    void SetQuestionTab(TQuestionTab tab);
    // The fields printing and export leave out: the diagrams of the active page.
    std::vector<int> HiddenPrintFields() const;
    TReportView& ActiveReportView() const;

    // The question shown on the details page and on the questions summary page (null: none).
    TQuestionViewHost& QuestionHost() const { return *questionHost_; }
    TQuestionViewHost& SummaryQuestionHost() const { return *summaryQuestionHost_; }
    QLabel& ErrorLabel() const { return *lblError_; }
    QLabel& SummaryErrorLabel() const { return *lblSummaryError_; }
    QString StatusText() const;

private:
    struct TSummary;

    void BuildActions();
    void BuildDetailsPage(QWidget& page);
    void BuildQuestionsPage(QWidget& page);
    void DrawDetailField(QPainter& painter, const QRect& cell, const void* record, int field);
    void RefreshData();
    void UpdateStatusText();
    void UpdateActions();
    void PageChanged(int page);
    void EnsureSummary(int summary);
    void CreateSummaryView(TSummary& s);
    void ComputeSummary(TSummary& s);
    void InvalidateSummaries();
    void ShowQuestion();
    void ShowQuestionView();
    void ClearQuestion();
    void ClearSummaryQuestion();
    void ShowSummaryQuestion();
    TSummary* ActiveSummary() const;

    TSIDArray sids_;
    ToxTestClient* client_ = nullptr;
    const TCommonTestInfo* testInfo_ = nullptr;
    std::string title_;
    TDateTime printTime_ = 0;

    std::unique_ptr<TQuestionProgress> questions_;
    int64_t questionVersion_ = 0;
    std::unique_ptr<ToxWorkProgress> respondents_;
    int64_t respondentVersion_ = 0;
    std::unique_ptr<TQuestionRowsSource> source_;
    std::unique_ptr<TReportView> detail_;
    std::vector<std::unique_ptr<TSummary>> summaries_;

    // The question on the details page and the row it belongs to.
    std::unique_ptr<TQuestion> question_;
    std::unique_ptr<TQuestionState> rightAnswer_;
    std::unique_ptr<TQuestionState> userAnswer_;
    std::unique_ptr<TQuestion> shownCopy_;
    int32_t shownOrdinal_ = -1;
    TSID shownSID_ = 0;
    // The question on the questions summary page.
    std::unique_ptr<TQuestion> summaryQuestion_;

    int backPage_ = -1;

    QTabWidget* pgcQuestions_ = nullptr;
    QLabel* lblDetailedView_ = nullptr;
    QHBoxLayout* detailsTopLayout_ = nullptr;
    QVBoxLayout* detailListLayout_ = nullptr;
    TReportViewWidget* detailWidget_ = nullptr;
    TViewSelector* viewSelector_ = nullptr;
    QTabBar* tbcQuestion_ = nullptr;
    TQuestionViewHost* questionHost_ = nullptr;
    TQuestionViewHost* summaryQuestionHost_ = nullptr;
    QWidget* pnlSummaryQuestionList_ = nullptr;
    QLabel* lblError_ = nullptr;
    QLabel* lblSummaryError_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QAction* actBack_ = nullptr;
    QAction* actRefresh_ = nullptr;
    QAction* actPrint_ = nullptr;
    QAction* actExportToExcel_ = nullptr;
    QAction* actExpandAll_ = nullptr;
    QAction* actCollapseAll_ = nullptr;
    QAction* actShowGroupCounts_ = nullptr;
    QAction* actShowDetails_ = nullptr;
    QAction* actOpenSourceQuestion_ = nullptr;
};

// A summary page: its view and rows, made when the page is first shown.
struct TQuestionProgressForm::TSummary {
    int Page = 0;
    const TSummaryPage* Def = nullptr;
    QWidget* Host = nullptr;
    std::unique_ptr<TReportView> View;
    TReportViewWidget* Widget = nullptr;
    std::unique_ptr<TQuestionSummary> List;
    TSummaryFields Fields;
    bool Valid = false;  // computed since the last refresh
};
