// The summary pages of the question progress window, the way from a summary row to its rows
// and back, the detail view's groups, and printing and export of the page shown.

#include <QLayout>
#include <QMenu>
#include <QTabWidget>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResultsUi/QuestionProgressForm.h"
#include "mod/oxelResultsUi/ResultsDrawing.h"
#include "mod/oxelResultsUi/WindowExport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewPrinter.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "tech/ui/FormUtils.h"

namespace {

// The spreadsheet export of the detail rows or of a summary: the numbers of their fields.
class TDetailedReportViewExcelExporter : public TWindowExcelExporter {
public:
    // The summary argument selects what the records are: null means detail rows, otherwise the
    // view's records are TQuestionSummaryItem and these field numbers apply as well.
    TDetailedReportViewExcelExporter(const TReportView& view, const TSummaryFields* summary,
                                     QWidget& window)
        : TWindowExcelExporter(view, window), summary_(summary)
    {}

protected:
    // Summary fields are compared first because their numbers are only known at run time and can't
    // be switch cases. A field that matches none of them falls through to the switch, which serves
    // detail and summary rows alike.
    double GetFieldAsFloat(TReportRecord record, int field) const override
    {
        const TQuestionProgressItem* row = static_cast<const TQuestionProgressItem*>(record);
        if (summary_) {
            const auto& item = *static_cast<const TQuestionSummaryItem*>(record);
            // Converting from the typed item lets the compiler find the base part of the summary
            // item, which the direct cast from the record above doesn't do.
            row = &item;
            if (field == summary_->Count)
                return static_cast<double>(item.Aggregate().CountTotal);
            // The share is a fraction and is exported as an unrounded percentage: 0.625 becomes
            // 62.5. The per-row degree below goes through RoundPercent instead.
            if (field == summary_->SummaryPartRight)
                return static_cast<double>(item.Aggregate().GetPartWeightRight()) * 100;
            if (field == summary_->WeightTotal)
                return static_cast<double>(item.Aggregate().WeightTotal);
            if (field == summary_->Position)
                return View().DisplayPosition(record) + 1;
        }
        switch (field) {
        case qpOrdinal:
            // Ordinals count from zero, so the first question is exported as 1.
            return static_cast<double>(row->QuestionOrdinal) + 1;
        case qpWeight:
            return row->Weight;
        case qpPartRight:
            // An unanswered row is negative: an empty cell.
            return row->PartRight < 0 ? -1 : RoundPercent(row->PartRight);
        // Each field that IsNumericField accepts needs a branch above, so extend both together.
        default:
            OX_ASSERT(false);
            return 0;
        }
    }
    bool IsNumericField(int field) const override
    {
        // The summary percentage is numeric but not an integer field, since it can have a
        // fractional part.
        return IsIntegerField(field) || (summary_ && field == summary_->SummaryPartRight);
    }
    bool IsIntegerField(int field) const override
    {
        if (field == qpOrdinal || field == qpWeight || field == qpPartRight)
            return true;
        return summary_ && (field == summary_->Count || field == summary_->WeightTotal ||
                            field == summary_->Position);
    }

private:
    // Not owned; it must outlive the exporter.
    const TSummaryFields* summary_;
};

}  // namespace

// ---- pages and summaries

void TQuestionProgressForm::PageChanged(int page)
{
    // Any page change drops the way back, so ShowSummaryDetails stores its page after switching,
    // not before.
    backPage_ = -1;
    if (page == kDetailsPage) {
        ShowQuestion();
        TrySetFocus(detailWidget_);
    } else if (page > kDetailsPage) {
        // Summaries start at page 1, so page 3 uses summaries_[2]. The widget is null until this
        // call has made the view, hence the focus comes after it.
        EnsureSummary(page - 1);
        TrySetFocus(summaries_[static_cast<size_t>(page - 1)]->Widget);
    }
    UpdateActions();
}

void TQuestionProgressForm::CreateSummaryView(TSummary& s)
{
    // Building twice would add a second widget to the host and connect the signals again.
    if (s.View)
        return;
    s.View = std::make_unique<TReportView>();
    s.Fields = SetUpSummaryReportView(*s.View, *detail_, *source_, s.Def->FrontFields);
    s.Widget = new TReportViewWidget(*s.View, s.Host);
    s.Widget->setObjectName(QStringLiteral("rvSummary%1").arg(s.Page));
    // Capturing s by reference works because summaries_ holds each TSummary through a unique_ptr,
    // so its address stays the same even if the vector grows.
    s.Widget->OnDrawField = [&s](QPainter& p, const QRect& cell, TReportRecord r, int field, bool) {
        if (field != s.Fields.SummaryDiagram)
            throw Exception(Format("Don't know how to display field %d.", field));
        const auto& totals = static_cast<const TQuestionSummaryItem*>(r)->Aggregate();
        DrawResultBars(p, cell, totals.GetPartWeightRight(), totals.GetPartWeightWrong());
    };
    s.Host->layout()->addWidget(s.Widget);
    connect(s.Widget, &TReportViewWidget::currentRecordChanged, this, [this, &s] {
        if (s.Page == kQuestionsPage)
            ShowSummaryQuestion();
        UpdateActions();
    });
    if (s.Def->HasDetails) {
        connect(s.Widget, &TReportViewWidget::recordDoubleClicked, this,
                [this] { ShowSummaryDetails(); });
        s.Widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(s.Widget, &QWidget::customContextMenuRequested, this, [this, &s](QPoint at) {
            QMenu menu(this);
            menu.setObjectName("pmShowDetails");
            menu.addAction(actShowDetails_);
            menu.exec(s.Widget->viewport()->mapToGlobal(at));
        });
    }
    s.Widget->show();
}

void TQuestionProgressForm::ComputeSummary(TSummary& s)
{
    // The view holds addresses of items in s.List, so it is emptied before the computation refills
    // that list.
    s.View->Clear();
    ComputeQuestionSummary(*detail_, *questions_, detail_->IndexOfField(s.Def->GroupingField),
                           *s.List);
    s.View->BeginUpdate();
    for (int i = 0; i < s.List->GetItemCount(); ++i)
        s.View->AddRecord(&s.List->GetItems(i));
    s.View->EndUpdate();
}

void TQuestionProgressForm::EnsureSummary(int summary)
{
    TSummary& s = *summaries_.at(static_cast<size_t>(summary));
    CreateSummaryView(s);
    if (!s.Valid) {
        ComputeSummary(s);
        // Set only after the computation returns: if it throws, the next showing of the page
        // computes again.
        s.Valid = true;
    }
}

void TQuestionProgressForm::InvalidateSummaries()
{
    // Only the flags change here. A summary keeps its old rows until EnsureSummary runs for it
    // again.
    for (auto& s : summaries_)
        s->Valid = false;
}

void TQuestionProgressForm::ShowSummaryDetails()
{
    TSummary* s = ActiveSummary();
    if (!s || !s->Def->HasDetails || !s->View || !s->View->Current())
        return;
    const auto* row = static_cast<const TQuestionSummaryItem*>(s->View->Current());
    const int back = s->Page;
    // The detail view needs one grouping per summary with details, named "GroupBy" plus the
    // summary's grouping field. A summary whose field lacks such a view stops at the assertion.
    const int view = detail_->IndexOfView(std::string("GroupBy") + s->Def->GroupingField);
    OX_ASSERT(view >= 0);
    // The grouping is switched first, so that ShowRecord looks for the row in the arrangement the
    // user will see.
    detail_->SetActiveView(view);
    detailWidget_->ShowRecord(row->Source);
    SetActivePage(kDetailsPage);
    // Must follow SetActivePage, because PageChanged resets the value to -1. The actions are then
    // updated again to take the new value into account.
    backPage_ = back;
    UpdateActions();
}

void TQuestionProgressForm::Back()
{
    // Returning is itself a page change and clears backPage_, so there is one step back and no
    // history.
    if (backPage_ >= 0)
        SetActivePage(backPage_);
}

// ---- groups

void TQuestionProgressForm::ExpandAll()
{
    detail_->ExpandAll();
}

void TQuestionProgressForm::CollapseAll()
{
    // The current row is cleared and the widget synchronised before the groups close; ShowQuestion
    // then brings the question panel in line with having no current row.
    detail_->SetCurrent(nullptr);
    detailWidget_->SyncFromView();
    detail_->CollapseAll();
    ShowQuestion();
}

void TQuestionProgressForm::SetShowGroupCounts(bool show)
{
    // Applied to every grouping, not just the active one, so the setting holds when the user
    // changes the view.
    for (int i = 0; i < detail_->ViewCount(); ++i)
        detail_->SetViewShowGroupCounts(i, show);
    UpdateActions();
}

// ---- printing and export

TReportView& TQuestionProgressForm::ActiveReportView() const
{
    const TSummary* s = ActiveSummary();
    if (s) {
        // Holds once PageChanged has run for the page, since EnsureSummary makes the view there.
        OX_ASSERT(s->View != nullptr);
        return *s->View;
    }
    return *detail_;
}

std::vector<int> TQuestionProgressForm::HiddenPrintFields() const
{
    // The detail diagram stays in the list on summary pages too; the summary's own diagram is
    // added to it.
    std::vector<int> hidden = {qpDiagram};
    if (const TSummary* s = ActiveSummary())
        hidden.push_back(s->Fields.SummaryDiagram);
    return hidden;
}

void TQuestionProgressForm::Print()
{
    // Taken once per print run, so all pages carry the same time however late their text is
    // requested.
    printTime_ = LocalNow();
    TReportPrintOptions options;
    options.Mode = 1;
    options.Title = windowTitle().toStdString();
    options.HiddenFields = HiddenPrintFields();
    options.OnPageText = [this](int page, int count) {
        return ResultPageText(title_, printTime_, page, count);
    };
    PreviewReportView(this, ActiveReportView(), options);
}

void TQuestionProgressForm::ExportToExcel()
{
    const TSummary* s = ActiveSummary();
    // Null on the details page, which limits the exporter to the fields of the detail rows.
    TDetailedReportViewExcelExporter exporter(ActiveReportView(), s ? &s->Fields : nullptr, *this);
    exporter.Export(HiddenPrintFields(), windowTitle().toStdString());
}
