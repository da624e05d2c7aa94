#pragma once
// A report tab of the results viewer: a grouped table of archived answers (or of aggregated
// rows standing for groups of them) with the question pane showing the question as the
// respondent saw it, with their answer, the right answer or neither. From a row the teacher
// opens its details, prints, exports and removes rows from the analysis.

#include <QWidget>
#include <memory>
#include <vector>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelResultsUi/ArchiveProcessor.h"
#include "tech/core/Streams.h"
#include "tech/reportview/ReportView.h"

class QAction;
class QLabel;
class QTabBar;
class QToolBar;
class TQuestion;
class TQuestionViewHost;
class TReportArchiveProcessor;
class TReportViewWidget;

class TArcReportForm : public QWidget {
    Q_OBJECT

public:
    TArcReportForm(TReportArchiveProcessor& processor, TReportView& view, QWidget* parent);
    ~TArcReportForm() override;

    TReportViewWidget& ViewWidget() const { return *widget_; }
    QTabBar& QuestionTabs() const { return *tbcQuestion_; }
    QWidget& QuestionPane() const { return *pane_; }
    TQuestionViewHost& QuestionHost() const { return *host_; }
    QString ErrorText() const;
    // Keeps only the tabs "Верный ответ" and "Вопрос", or hides the pane.
    void SetUpPane(bool visible, bool studentAnswerTab);
    void ShowQuestionDetails();
    void UpdateActions();
    void Print();
    void ExportToExcel();
    QAction* Action(const char* name) const;

private:
    void ClearQuestion();

    TReportArchiveProcessor& processor_;
    TReportView& view_;
    TReportViewWidget* widget_ = nullptr;
    QWidget* pane_ = nullptr;
    QTabBar* tbcQuestion_ = nullptr;
    TQuestionViewHost* host_ = nullptr;
    QLabel* lblError_ = nullptr;
    QAction* actExpandAll_ = nullptr;
    QAction* actCollapseAll_ = nullptr;
    QAction* actShowGroupCounts_ = nullptr;
    QAction* actPrint_ = nullptr;
    QAction* actExportToExcel_ = nullptr;
    QAction* actDelete_ = nullptr;
    QAction* actOpenDetails_ = nullptr;
    bool studentAnswerTab_ = true;
    TDateTime printTime_ = 0;
    // The source question last read (by work and index), and the copy shown.
    TID cachedWork_ = 0;
    int32_t cachedIndex_ = -1;
    std::unique_ptr<TQuestion> cached_;
    std::unique_ptr<TQuestion> shown_;
};

class TReportArchiveProcessor : public TArchiveProcessor {
public:
    TReportArchiveProcessor();
    ~TReportArchiveProcessor() override;

    const TReportArchiveProcessorLayout& ReportLayout() const;
    TArcReportForm* Form() const { return form_; }
    TReportView* View() const { return view_.get(); }
    bool ShowGroupCounts() const { return showGroupCounts_; }
    void SetShowGroupCounts(bool show);
    const ToxArcItemKey& FocusKey() const { return focusKey_; }

    void FocusView() override;
    bool CanSelectAll() const override;
    void SelectAll() override;
    bool CanDeleteSelection() const override;
    void DeleteSelection() override;

    // "Показать подробности": the answers behind an aggregated row, or the question in the
    // test editor for an answer.
    void OpenDetails();

protected:
    void DoOpen(const TArchiveProcessorOpenSetup* setup) override;
    void DoClose() override;

private:
    TArcReportForm* form_ = nullptr;  // a child of the sheet
    std::unique_ptr<TReportView> view_;
    std::vector<std::unique_ptr<ToxAggArcItem>> rows_;
    bool showGroupCounts_ = false;
    ToxArcItemKey focusKey_;
};

// The first record of the view, in display order of its leaf groups, equal to the reference
// on every one of the fields; null when none.
TReportRecord FindMatchingRecord(const TReportView& view, const ToxArcItem& reference,
                                 const std::vector<int>& fields);
// Makes the record current alone (null: none) and shows it.
void FocusRecord(TReportViewWidget& widget, TReportRecord record);
