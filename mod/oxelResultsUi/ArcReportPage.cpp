/*
 * Turns a report layout into a tab: the processor fills a view with records from the viewer's
 * container, puts a form over it and focuses the row that was current when the report was last
 * closed. The form draws the table, and when the current row changes it rebuilds that row's
 * question in the side pane. The processor owns the view and the aggregated rows, while the form
 * refers to the view and the view points at the rows, so closing goes form, view, rows. The view
 * does not update its widget by itself: after changing the view, the code calls SyncFromView.
 */
#include "mod/oxelResultsUi/ArcReportPage.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTabBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArcReport.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "mod/oxelResultsUi/QuestionOpening.h"
#include "mod/oxelResultsUi/ResultsDrawing.h"
#include "mod/oxelResultsUi/WindowExport.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/core/Utf8.h"
#include "tech/reportviewUi/ReportViewPrinter.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"

namespace {

// The fields that DrawArcField paints as bars. Print hides them, and ExportToExcel passes the same
// list to the exporter.
const std::vector<int> kBarFields = {afDiagram, afAggCountDiagram, afAggWeightDiagram};

// Paints one bar cell. afDiagram works for an answer and for an aggregated row alike; the two
// aggregate fields need a ToxAggArcItem behind the record, and any other combination throws.
void DrawArcField(QPainter& painter, const QRect& cell, TReportRecord record, int field)
{
    const auto& item = *static_cast<const ToxArcItem*>(record);
    if (field == afDiagram) {
        // -1 and NaN mean there is no share to show, so both bars are empty. Without this test -1
        // would be drawn as shares of -1 and 2; a normal 0.75 gives 0.75 right and 0.25 wrong.
        if (item.PartRight == -1 || std::isnan(item.PartRight))
            DrawResultBars(painter, cell, 0, 0);
        else
            DrawResultBars(painter, cell, item.PartRight, 1.0 - item.PartRight);
        return;
    }
    // Null for a plain answer, which has no Aggregate to read; the check below turns that into an
    // exception.
    const auto* row = dynamic_cast<const ToxAggArcItem*>(&item);
    if (!row || (field != afAggCountDiagram && field != afAggWeightDiagram))
        throw Exception(Format("Don't know how to display field %d.", field));
    const TQuestionAggregate& a = row->Aggregate;
    if (field == afAggCountDiagram)
        DrawResultBars(painter, cell, a.GetPartCountRight(), a.GetPartCountWrong());
    else
        DrawResultBars(painter, cell, a.GetPartWeightRight(), a.GetPartWeightWrong());
}

// The report's numbers: percent fields times 100, an answer not given negative.
class TArcReportViewExcelExporter : public TWindowExcelExporter {
public:
    using TWindowExcelExporter::TWindowExcelExporter;

protected:
    double GetFieldAsFloat(TReportRecord record, int field) const override
    {
        return ArcFieldAsFloat(*static_cast<const ToxArcItem*>(record), field);
    }
    // The leading :: picks the free function. Without it the name would find this method, which
    // would call itself without end.
    bool IsNumericField(int field) const override { return ::IsNumericField(field); }
    bool IsIntegerField(int field) const override
    {
        return IsDataField(field) || ::IsIntegerField(field) || IsDetailedStatField(field);
    }
};

// Tab numbers in the order in which the constructor adds the captions. When the first tab has been
// removed, ShowQuestionDetails shifts the index back to these values.
enum { kStudentAnswer, kRightAnswer, kQuestion };

}  // namespace

// ---- the page

TArcReportForm::TArcReportForm(TReportArchiveProcessor& processor, TReportView& view,
                               QWidget* parent)
    : QWidget(parent), processor_(processor), view_(view)
{
    setObjectName("ArcReportForm");
    // Makes an action owned by the form. The object name is what Action() searches by, and the
    // tooltip is the caption without its & mnemonic marks.
    auto action = [this](const char* name, const char* caption, TCommandIcon icon) {
        auto* a = new QAction(CommandIcon(icon), QString::fromUtf8(caption), this);
        a->setObjectName(name);
        a->setToolTip(a->text().remove(u'&'));
        return a;
    };
    actExpandAll_ = action("actExpandAll", "&Развернуть все категории", TCommandIcon::ExpandAll);
    actCollapseAll_ =
        action("actCollapseAll", "&Свернуть все категории", TCommandIcon::CollapseAll);
    actShowGroupCounts_ =
        action("actShowGroupCounts", "Показывать &количество элементов в категориях",
               TCommandIcon::GroupCounts);
    actShowGroupCounts_->setCheckable(true);
    actPrint_ = action("actPrint", "&Напечатать", TCommandIcon::Print);
    actExportToExcel_ =
        action("actExportToExcel", "&Экспортировать в Excel", TCommandIcon::Spreadsheet);
    actDelete_ = action("actDelete", "&Удалить", TCommandIcon::Delete);
    actDelete_->setToolTip(QString::fromUtf8("Удалить (Del)"));
    actOpenDetails_ = new QAction(QString::fromUtf8("&Показать подробности"), this);
    actOpenDetails_->setObjectName("actOpenDetails");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar");
    toolBar->addAction(actExpandAll_);
    toolBar->addAction(actCollapseAll_);
    toolBar->addSeparator();
    toolBar->addAction(actShowGroupCounts_);
    toolBar->addSeparator();
    toolBar->addAction(actPrint_);
    toolBar->addAction(actExportToExcel_);
    toolBar->addSeparator();
    toolBar->addAction(actDelete_);
    // Buttons that take no focus leave it in the table, so DeleteSelection, when started from the
    // tool bar, still finds the table focused and gives the focus back afterwards.
    for (QAction* a : toolBar->actions())
        if (QWidget* w = toolBar->widgetForAction(a))
            w->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(toolBar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("Splitter");
    widget_ = new TReportViewWidget(view_, splitter);
    widget_->setObjectName("rvView");
    widget_->setAccessibleName(QString::fromUtf8("Отчет"));
    widget_->OnDrawField = [](QPainter& p, const QRect& cell, TReportRecord r, int field, bool) {
        DrawArcField(p, cell, r, field);
    };
    // The view's menu (the menu key) holds the tool bar's commands too, for the keyboard.
    widget_->addAction(actOpenDetails_);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    widget_->addAction(separator);
    widget_->addActions({actExpandAll_, actCollapseAll_, actShowGroupCounts_, actPrint_,
                         actExportToExcel_, actDelete_});
    // With this policy Qt builds the context menu from the widget's own actions, in the order they
    // were added above.
    widget_->setContextMenuPolicy(Qt::ActionsContextMenu);
    splitter->addWidget(widget_);

    pane_ = new QWidget(splitter);
    pane_->setObjectName("pnlQuestion");
    auto* paneLayout = new QVBoxLayout(pane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    tbcQuestion_ = new QTabBar(pane_);
    tbcQuestion_->setObjectName("tbcQuestion");
    tbcQuestion_->setAccessibleName(QString::fromUtf8("Вопрос"));
    tbcQuestion_->setExpanding(false);
    tbcQuestion_->setUsesScrollButtons(false);
    tbcQuestion_->setElideMode(Qt::ElideRight);
    for (const char* caption : {"Ответ тестируемого", "Верный ответ", "Вопрос"})
        tbcQuestion_->addTab(QString::fromUtf8(caption));
    paneLayout->addWidget(tbcQuestion_);
    host_ = new TQuestionViewHost(pane_);
    host_->setObjectName("hstQuestion");
    paneLayout->addWidget(host_, 1);
    lblError_ = new QLabel(pane_);
    lblError_->setObjectName("lblError");
    // The label shows exception messages, and plain text keeps any markup characters in them
    // literal.
    lblError_->setTextFormat(Qt::PlainText);
    lblError_->setAlignment(Qt::AlignCenter);
    lblError_->setWordWrap(true);
    QFont bold = lblError_->font();
    bold.setBold(true);
    lblError_->setFont(bold);
    SetFixedTextColour(*lblError_, QColor(0x80, 0x00, 0x00));
    lblError_->hide();
    paneLayout->addWidget(lblError_, 1);
    splitter->addWidget(pane_);
    // Extra width goes to the table when the window grows, while the pane keeps its size. The
    // start sizes share out the width in proportion: 126 of 461 is about 27 percent for the table.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({126, 335});
    layout->addWidget(splitter, 1);

    connect(actExpandAll_, &QAction::triggered, this, [this] {
        view_.ExpandAll();
        widget_->SyncFromView();
    });
    connect(actCollapseAll_, &QAction::triggered, this, [this] {
        view_.CollapseAll();
        widget_->SyncFromView();
    });
    // Listens to toggled, not triggered, so a setChecked call from code, as in DoOpen, reaches the
    // processor as well as a click does.
    connect(actShowGroupCounts_, &QAction::toggled, this,
            [this](bool on) { processor_.SetShowGroupCounts(on); });
    connect(actPrint_, &QAction::triggered, this, [this] { Print(); });
    connect(actExportToExcel_, &QAction::triggered, this, [this] { ExportToExcel(); });
    connect(actDelete_, &QAction::triggered, this, [this] {
        // DeleteSelection asserts that something is selected, so the test has to come first.
        if (processor_.CanDeleteSelection())
            processor_.DeleteSelection();
    });
    connect(actOpenDetails_, &QAction::triggered, this, [this] { processor_.OpenDetails(); });
    connect(widget_, &TReportViewWidget::recordDoubleClicked, this,
            [this] { processor_.OpenDetails(); });
    // isVisibleTo ignores whether the form itself is on screen yet, so the question is prepared
    // even before the first show. With the pane hidden no question is read at all.
    connect(widget_, &TReportViewWidget::currentRecordChanged, this, [this] {
        if (pane_->isVisibleTo(this))
            ShowQuestionDetails();
        UpdateActions();
    });
    connect(widget_, &TReportViewWidget::recordSelectionChanged, this, [this] { UpdateActions(); });
    connect(tbcQuestion_, &QTabBar::currentChanged, this, [this] { ShowQuestionDetails(); });
}

// Detaches the host from the question first. The member shown_ is destroyed before the QWidget
// base deletes the child widgets, so the host would otherwise hold a dangling pointer for a while.
TArcReportForm::~TArcReportForm()
{
    host_->SetQuestion(nullptr);
}

QAction* TArcReportForm::Action(const char* name) const
{
    // Searches the children by object name; an unknown name gives null, and callers such as DoOpen
    // use the result unchecked.
    return findChild<QAction*>(name);
}

QString TArcReportForm::ErrorText() const
{
    // Tests visibility relative to the pane, so the message is reported even while the tab as a
    // whole is not on screen.
    return lblError_->isVisibleTo(pane_) ? lblError_->text() : QString();
}

// Meant to be called once per form: a second call without the student tab would remove whichever
// tab is first by then.
void TArcReportForm::SetUpPane(bool visible, bool studentAnswerTab)
{
    pane_->setVisible(visible);
    // Set before the tab is removed, because removing the current tab can emit currentChanged, and
    // ShowQuestionDetails then needs the new flag to work out which tab it is on.
    studentAnswerTab_ = studentAnswerTab;
    if (!studentAnswerTab)
        tbcQuestion_->removeTab(kStudentAnswer);
    tbcQuestion_->setCurrentIndex(0);
}

// Returns the pane to an empty, error-free state. The host lets go of the question before shown_
// frees it.
void TArcReportForm::ClearQuestion()
{
    host_->SetQuestion(nullptr);
    shown_.reset();
    lblError_->hide();
    host_->show();
}

// Rebuilds the pane for the current record and tab. The stored question is read once and cached, a
// fresh copy is spawned from it for the row, and the copy's state is then replaced with what the
// tab calls for.
void TArcReportForm::ShowQuestionDetails()
{
    ClearQuestion();
    const auto* item = static_cast<const ToxArcItem*>(view_.Current());
    if (!item)
        return;
    // Maps the tab index to the enum. With the student tab removed, index 0 becomes 1, the right
    // answer, and index 1 becomes 2, the bare question.
    const int tab = tbcQuestion_->currentIndex() + (studentAnswerTab_ ? 0 : 1);
    // A row without an answer leaves this tab blank; it is not treated as an error.
    if (tab == kStudentAnswer && !item->Answer())
        return;
    try {
        // Switching tabs on one row, or moving between rows of the same work and index, reuses the
        // cached question and spares another read from the source.
        if (!cached_ || cachedWork_ != item->WorkID || cachedIndex_ != item->BaseIndex) {
            cached_ = processor_.Viewer().Source().ReadQuestion(item->WorkID, item->BaseIndex);
            // The key fields are stored only after a successful read. A failed one leaves cached_
            // empty, which alone forces a new read next time.
            if (!cached_)
                throw Exception("Вопрос не найден.");
            cachedWork_ = item->WorkID;
            cachedIndex_ = item->BaseIndex;
        }
        // The item makes its own variant from the source question, so cached_ itself is never
        // shown or altered here.
        std::unique_ptr<TQuestion> question = item->CreateSpawnedQuestion(*cached_);
        std::unique_ptr<TQuestionState> right;
        // The state of a freshly spawned question serves as the right answer. It must be cloned
        // before Clear wipes it.
        if (tab == kRightAnswer)
            right = question->GetState().Clone();
        question->Clear();
        if (tab == kStudentAnswer) {
            // The check comes before the assignment: if it throws an Exception, the handler below
            // shows the message instead of the question.
            question->CheckState(*item->Answer());
            question->GetState().Assign(*item->Answer());
        } else if (tab == kRightAnswer) {
            question->GetState().Assign(*right);
        }
        // shown_ keeps the question alive for as long as the host displays it, since the host is
        // handed a bare pointer.
        shown_ = std::move(question);
        host_->SetQuestion(shown_.get(), true);
    } catch (const Exception& e) {
        // Detaches the host before freeing the question, then puts the message in its place.
        // Dropping cached_ makes the next attempt read the source again. ClearQuestion undoes the
        // swap of host and label.
        host_->SetQuestion(nullptr);
        shown_.reset();
        cached_.reset();
        host_->hide();
        lblError_->setText(QString::fromStdString(e.Message()));
        lblError_->show();
    }
}

void TArcReportForm::UpdateActions()
{
    const TReportViewDef* def = view_.ActiveView();
    // The group commands need an active view with at least one grouping level and at least one
    // record; an empty report disables them.
    const bool grouped = def && def->GroupCount > 0 && view_.RecordCount() > 0;
    actExpandAll_->setEnabled(grouped);
    actCollapseAll_->setEnabled(grouped);
    actShowGroupCounts_->setEnabled(grouped);
    actDelete_->setEnabled(processor_.CanDeleteSelection());
    actOpenDetails_->setEnabled(view_.Current() != nullptr);
}

void TArcReportForm::Print()
{
    // Taken once per print, so that the pages share one time however long the preview calls back
    // for them.
    printTime_ = LocalNow();
    TReportPrintOptions options;
    options.Mode = 1;
    options.Title = window()->windowTitle().toStdString();
    options.HiddenFields = kBarFields;
    options.OnPageText = [this](int page, int count) {
        TPrintPageText text = ResultPageText({}, printTime_, page, count);
        // Replaces the left footer that ResultPageText has filled in; the rest of its text stays.
        text.FooterLeft = FormatDateTime("d-mmm-yyyy hh:nn", printTime_);
        return text;
    };
    PreviewReportView(this, view_, options);
}

void TArcReportForm::ExportToExcel()
{
    TArcReportViewExcelExporter exporter(view_, *window());
    exporter.Export(kBarFields, window()->windowTitle().toStdString());
}

// ---- the processor

TReportArchiveProcessor::TReportArchiveProcessor()
    : TArchiveProcessor(std::make_unique<TReportArchiveProcessorLayout>())
{}

// Closes here, while this class is still whole. Once the base destructor runs, a virtual call no
// longer reaches this DoClose.
TReportArchiveProcessor::~TReportArchiveProcessor()
{
    Close();
}

const TReportArchiveProcessorLayout& TReportArchiveProcessor::ReportLayout() const
{
    // The constructor gives the base a report layout, and the cast relies on any layout set later
    // being of the same type.
    return static_cast<const TReportArchiveProcessorLayout&>(Layout());
}

// The flag is kept even with no view open; the next DoOpen passes it to AddReportLayoutView.
void TReportArchiveProcessor::SetShowGroupCounts(bool show)
{
    showGroupCounts_ = show;
    if (view_ && view_->ActiveViewIndex() >= 0)
        view_->SetViewShowGroupCounts(view_->ActiveViewIndex(), show);
}

// Builds view, rows and form in that order, since each later step uses the earlier ones. The
// record to focus is the one saved by DoClose, else the first in display order unless the setup
// forbids it.
void TReportArchiveProcessor::DoOpen(const TArchiveProcessorOpenSetup* setup)
{
    OX_ASSERT(form_ == nullptr);
    const TReportArchiveProcessorLayout& layout = ReportLayout();
    const auto* reportSetup = dynamic_cast<const TReportArchiveProcessorOpenSetup*>(setup);
    // A setup is optional, but one of another type is a programming error.
    OX_ASSERT(setup == nullptr || reportSetup != nullptr);
    ToxArcContainer& container = Viewer().Container();
    view_ = CreateReportView(container, false);
    AddReportLayoutView(*view_, layout, showGroupCounts_);
    view_->MultiSelect = true;
    FillReportView(*view_, container, layout, rows_);

    TReportRecord focus = nullptr;
    // A key with all three parts zero means that no row was remembered. Otherwise the key names an
    // answer, which may have left the container since; the index is then negative and the focus
    // falls back to the first record.
    if (focusKey_.WorkID != 0 || focusKey_.SID != 0 || focusKey_.Ordinal != 0) {
        const int index = focusKey_.IndexInList(container.Items);
        if (index >= 0) {
            const ToxArcItem& answer = *container.Items[static_cast<size_t>(index)];
            if (layout.Aggregated) {
                // An aggregated report has no row for a single answer, so it looks for the row
                // that agrees with the answer on the grouping fields. These are the first
                // GroupingDepth + 1 data fields: with a depth of 1 and fields A, B, C it compares
                // A and B.
                const std::vector<int> keys = ArcFieldIndexes(
                    std::vector<std::string>(layout.DataFields.begin(),
                                             layout.DataFields.begin() + layout.GroupingDepth + 1));
                for (const auto& row : rows_)
                    if (std::all_of(keys.begin(), keys.end(), [&](int f) {
                            return ArcCompareFields(*row, answer, f) == 0;
                        })) {
                        focus = row.get();
                        break;
                    }
            } else {
                // In a detailed report the container's items are the records themselves.
                focus = &answer;
            }
        }
    }

    // The sheet outlives a close, so on reopening its layout is already there and is used again.
    auto* layoutBox = Sheet().layout() ? Sheet().layout() : new QVBoxLayout(&Sheet());
    layoutBox->setContentsMargins(0, 0, 0, 0);
    form_ = new TArcReportForm(*this, *view_, &Sheet());
    layoutBox->addWidget(form_);
    if (layout.Aggregated) {
        // An aggregated row stands for a question only if the report has a Code or Title field;
        // without one the pane is hidden. The student answer tab goes in either case, because the
        // row covers a group of answers.
        const bool question = std::any_of(
            layout.DataFields.begin(), layout.DataFields.end(), [](const std::string& f) {
                return AnsiSameText(f, "Code") || AnsiSameText(f, "Title");
            });
        form_->SetUpPane(question, false);
    } else {
        form_->SetUpPane(true, true);
    }
    // Brings the new button in line with the kept flag. Any toggled signal this raises only hands
    // the processor the value it already has.
    form_->Action("actShowGroupCounts")->setChecked(showGroupCounts_);
    // Needed on reopening: Qt does not show a child by itself at once when its parent is already
    // visible.
    form_->show();
    if (!focus && view_->RecordCount() > 0 && (!reportSetup || reportSetup->SelectFirstRecord)) {
        const auto all = view_->RecordsInDisplayOrder();
        focus = all.front();
    }
    if (focus)
        FocusRecord(form_->ViewWidget(), focus);
    form_->UpdateActions();
}

// Remembers the current row by key, because the records may be gone by the next opening.
void TReportArchiveProcessor::DoClose()
{
    // With no form there was no open report, so the key from an earlier closing is left alone.
    if (form_) {
        if (const auto* current = static_cast<const ToxArcItem*>(view_->Current()))
            focusKey_.AssignFromItem(*current);
        else
            focusKey_.Clear();
        // The form refers to the view, and the view points at the aggregated rows, hence this
        // order of destruction.
        delete form_;
        form_ = nullptr;
    }
    view_.reset();
    rows_.clear();
}

void TReportArchiveProcessor::FocusView()
{
    TArchiveProcessor::FocusView();
    if (form_)
        TrySetFocus(&form_->ViewWidget());
}

bool TReportArchiveProcessor::CanSelectAll() const
{
    return form_ && view_ && !Viewer().Container().IsEmpty();
}

void TReportArchiveProcessor::SelectAll()
{
    view_->SelectAll();
    form_->ViewWidget().SyncFromView();
}

bool TReportArchiveProcessor::CanDeleteSelection() const
{
    return form_ && view_ && view_->SelectedCount() > 0;
}

// Removes the selected records from the shared container and moves the focus to the record after
// the last one selected. Callers check CanDeleteSelection first.
void TReportArchiveProcessor::DeleteSelection()
{
    // Noted before anything changes, since the update below may move the focus.
    const bool focused = form_->ViewWidget().hasFocus();
    // The other tabs show items of the same container and would be left pointing at deleted ones.
    // They open again when they are next activated.
    Viewer().CloseOtherProcessors(this);
    const std::vector<TReportRecord> records = view_->SelectedInDisplayOrder();
    OX_ASSERT(!records.empty());
    // Looked up before the deletion, while the last selected record still has a place in the
    // order.
    const TReportRecord next = view_->NextInDisplayOrder(records.back());
    // If the current row is about to go, the pane lets go of its question first.
    if (view_->Current() && view_->IsSelected(view_->Current()))
        form_->QuestionHost().SetQuestion(nullptr);
    DeleteReportRecords(*view_, Viewer().Container(), ReportLayout(), rows_, records);
    form_->ViewWidget().SyncFromView();
    // The neighbour may not have survived the deletion, so it is focused only if the view still
    // has it.
    if (next && view_->HasRecord(next))
        FocusRecord(form_->ViewWidget(), next);
    if (focused)
        TrySetFocus(&form_->ViewWidget());
    Viewer().UpdateStatus();
    form_->UpdateActions();
}

// From an answer it opens the question in the editor. From an aggregated row it opens a detailed
// report and moves to the first answer in the same group.
void TReportArchiveProcessor::OpenDetails()
{
    if (!view_ || !view_->Current())
        return;
    const TReportArchiveProcessorLayout& layout = ReportLayout();
    if (!layout.Aggregated) {
        const auto& item = *static_cast<const ToxArcItem*>(view_->Current());
        const ToxArcHeader& header = *item.User->Header;
        // The index comes from the stored work: one outside the header finds no question.
        if (item.BaseIndex < 0 ||
            static_cast<size_t>(item.BaseIndex) >= header.QuestionHeaders.size())
            throw Exception("Вопрос не найден.");
        // BaseIndex is a position in the header's question list; the editor is given that
        // question's tag and the test's ID.
        OpenQuestionInEditor(header.QuestionHeaders[static_cast<size_t>(item.BaseIndex)]->Tag,
                             header.TestID);
        return;
    }
    // The representative answer supplies the values to match, and the grouping fields say which
    // values count, as in DoOpen.
    const auto& reference = *static_cast<const ToxAggArcItem*>(view_->Current())->Representative;
    const std::vector<int> fields = ArcFieldIndexes(std::vector<std::string>(
        layout.DataFields.begin(), layout.DataFields.begin() + layout.GroupingDepth + 1));
    const std::unique_ptr<TReportArchiveProcessorLayout> detailed = MakeDetailedLayout(layout);
    TReportArchiveProcessorOpenSetup setup;
    // Without this the new tab would focus its first record, only for the focus to move again
    // below.
    setup.SelectFirstRecord = false;
    // Reuses a tab with an equal layout if there is one, and records this tab so that Back returns
    // here. The setup has an effect only when a new tab is made.
    auto& details =
        dynamic_cast<TReportArchiveProcessor&>(Viewer().OpenLayout(*detailed, true, &setup, true));
    const TReportRecord found = FindMatchingRecord(*details.View(), reference, fields);
    OX_ASSERT(found != nullptr);
    FocusRecord(details.Form()->ViewWidget(), found);
}

TReportRecord FindMatchingRecord(const TReportView& view, const ToxArcItem& reference,
                                 const std::vector<int>& fields)
{
    // With an empty field list every record matches, so the first one in display order is
    // returned.
    for (TReportRecord r : view.RecordsInDisplayOrder()) {
        const auto& item = *static_cast<const ToxArcItem*>(r);
        if (std::all_of(fields.begin(), fields.end(),
                        [&](int f) { return ArcCompareFields(item, reference, f) == 0; }))
            return r;
    }
    return nullptr;
}

void FocusRecord(TReportViewWidget& widget, TReportRecord record)
{
    TReportView& view = widget.View();
    view.ClearSelection();
    view.SetCurrent(nullptr);
    // Shows the cleared state before the new record is chosen, so the old selection does not
    // linger; with a null record the work ends here.
    widget.SyncFromView();
    if (record) {
        view.Select(record, true);
        widget.ShowRecord(record);
    }
}
