/*
 * Shows the answers of the chosen sessions as a detail table beside the current question, and
 * summaries of them on further tabs. The constructor builds the widgets, then Init must run once
 * to supply the client and load the first data. Refresh fetches what has changed since the stored
 * versions, merges it into the rows the table points to and invalidates the summaries. Selecting a
 * row requests its question from the server, and the question shown belongs to the form, so a view
 * host always releases it before it is destroyed.
 */
#include "mod/oxelResultsUi/QuestionProgressForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResults/QuestionSummary.h"
#include "mod/oxelResultsUi/QuestionOpening.h"
#include "mod/oxelResultsUi/ResultsDrawing.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewModel.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/ListUtils.h"

namespace {

// The pages, in tab order: the details, then the summaries.
constexpr const char* kPageCaptions[] = {"Подробно",    "Вопросы", "Разделы", "Тест",
                                         "Тестируемые", "Группы",  "Веса",    "Типы"};
// Runs parallel to kPageCaptions: the same index must mean the same page in both, and the
// constructor's loop expects eight entries in each.
constexpr const char* kPageNames[] = {"tsDetails", "tsQuestions", "tsSections", "tsTest",
                                      "tsUsers",   "tsGroups",    "tsWeights",  "tsTypeLabels"};

QLabel* MakeErrorLabel(QWidget* parent, const char* name, const QColor& colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Messages are shown literally, so markup inside an exception's text is not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    SetFixedTextColour(*label, colour);
    label->hide();
    return label;
}

}  // namespace

TQuestionProgressForm::TQuestionProgressForm(QWidget* parent)
    : TBasicForm(parent), questions_(std::make_unique<TQuestionProgress>()),
      respondents_(std::make_unique<ToxWorkProgress>()), detail_(std::make_unique<TReportView>())
{
    setObjectName("QuestionProgressForm");
    SetMinimumClientSize(*this, {632, 372});
    // The actions must exist before the tool bar is filled, and the Backspace action is looked up
    // below by its object name.
    BuildActions();

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("tbrMain");
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar->addAction(actBack_);
    if (auto* back = qobject_cast<QAbstractButton*>(toolBar->widgetForAction(actBack_)))
        SetCommandRoute(*back, {findChild<QAction*>("actBackShortCut")});
    AddToolBarSeparator(*toolBar);
    toolBar->addAction(actRefresh_);
    toolBar->addAction(actPrint_);
    toolBar->addAction(actExportToExcel_);
    addToolBar(toolBar);

    pgcQuestions_ = new QTabWidget(this);
    pgcQuestions_->setObjectName("pgcQuestions");
    pgcQuestions_->setAccessibleName(QString::fromUtf8("Страницы"));
    // Every tab stays in sight: the window is at least as wide as the row of tabs.
    pgcQuestions_->setUsesScrollButtons(false);
    pgcQuestions_->setElideMode(Qt::ElideNone);
    for (int i = 0; i < 8; ++i) {
        auto* page = new QWidget(pgcQuestions_);
        page->setObjectName(kPageNames[i]);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        pgcQuestions_->addTab(page, QString::fromUtf8(kPageCaptions[i]));
    }
    // Both builders fill pages made by the loop above and rely on the layout each page received
    // there.
    BuildDetailsPage(*pgcQuestions_->widget(kDetailsPage));
    BuildQuestionsPage(*pgcQuestions_->widget(kQuestionsPage));
    setCentralWidget(pgcQuestions_);

    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(lblStatus_, 1);
    statusBar()->setSizeGripEnabled(false);

    const std::vector<TSummaryPage>& pages = SummaryPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        auto s = std::make_unique<TSummary>();
        // Tab 0 holds the details, so summary 0 sits on tab 1. ActiveSummary and Refresh convert
        // back by subtracting one, which ties the order of SummaryPages to the order of the tabs.
        s->Page = static_cast<int>(i) + 1;
        s->Def = &pages[i];
        s->List = std::make_unique<TQuestionSummary>();
        // The questions page also shows a question, so its list goes into the left pane of the
        // splitter; the other lists take the whole page. BuildQuestionsPage must have run by now
        // to supply that pane.
        s->Host =
            s->Page == kQuestionsPage ? pnlSummaryQuestionList_ : pgcQuestions_->widget(s->Page);
        summaries_.push_back(std::move(s));
    }
    // Connected last because adding the first tab already changes the current index, and
    // PageChanged would then run on a half-built form.
    connect(pgcQuestions_, &QTabWidget::currentChanged, this,
            [this](int page) { PageChanged(page); });
}

TQuestionProgressForm::~TQuestionProgressForm()
{
    // The widgets go before the views they show, the views before the rows they point to.
    questionHost_->SetQuestion(nullptr);
    summaryQuestionHost_->SetQuestion(nullptr);
    for (auto& s : summaries_) {
        delete s->Widget;
        s->Widget = nullptr;
        // A summary starts without a view, so a page may have none to clear.
        if (s->View)
            s->View->Clear();
    }
    delete detailWidget_;
    detailWidget_ = nullptr;
    detail_->Clear();
}

void TQuestionProgressForm::BuildActions()
{
    // Each action is also added to the form itself, which lets its shortcut work without the focus
    // being on a tool bar or menu.
    auto action = [this](const char* name, const char* caption, TCommandIcon icon) {
        auto* a = new QAction(CommandIcon(icon), QString::fromUtf8(caption), this);
        a->setObjectName(name);
        a->setToolTip(QString::fromUtf8(caption));
        a->setStatusTip(QString::fromUtf8(caption));
        addAction(a);
        return a;
    };
    actRefresh_ = action("actRefresh", "Обновить", TCommandIcon::Refresh);
    actRefresh_->setShortcut(Qt::Key_F5);
    actExpandAll_ = action("actExpandAll", "Развернуть все категории", TCommandIcon::ExpandAll);
    actCollapseAll_ = action("actCollapseAll", "Свернуть все категории", TCommandIcon::CollapseAll);
    actPrint_ = action("actPrint", "Напечатать", TCommandIcon::Print);
    actBack_ = action("actBack", "Назад", TCommandIcon::Back);
    actShowGroupCounts_ =
        action("actShowGroupCounts", "Показывать количество элементов в категориях",
               TCommandIcon::GroupCounts);
    actShowGroupCounts_->setCheckable(true);
    actExportToExcel_ =
        action("actExportToExcel", "Экспортировать в Excel", TCommandIcon::Spreadsheet);
    // Backspace has an action of its own, beside the button's actBack_; both end in Back.
    auto* backShortCut = new QAction(this);
    backShortCut->setObjectName("actBackShortCut");
    backShortCut->setShortcut(Qt::Key_Backspace);
    addAction(backShortCut);
    // The tool bars' buttons take no focus: back, printing and exporting have keys, and the
    // detail list's menu (the Menu key) holds the commands of its bar.
    actBack_->setToolTip(HintWithKey(actBack_->text(), backShortCut->shortcut()));
    SetCommandKeys(*actPrint_, QKeySequence::Print);
    SetCommandKeys(*actExportToExcel_, QKeySequence(Qt::CTRL | Qt::Key_E));
    actShowDetails_ = new QAction(QString::fromUtf8("Подробности"), this);
    actShowDetails_->setObjectName("miShowDetails");
    // No caption: a double click on a detail row runs it.
    actOpenSourceQuestion_ = new QAction(this);
    actOpenSourceQuestion_->setObjectName("actOpenSourceQuestion");
    addAction(actOpenSourceQuestion_);

    connect(actRefresh_, &QAction::triggered, this, [this] { Refresh(); });
    connect(actExpandAll_, &QAction::triggered, this, [this] { ExpandAll(); });
    connect(actCollapseAll_, &QAction::triggered, this, [this] { CollapseAll(); });
    connect(actPrint_, &QAction::triggered, this, [this] { Print(); });
    connect(actBack_, &QAction::triggered, this, [this] { Back(); });
    connect(backShortCut, &QAction::triggered, this, [this] { Back(); });
    // The signal is triggered, not toggled: UpdateActions sets the check mark from the view, and
    // that must not come back here as a user's choice.
    connect(actShowGroupCounts_, &QAction::triggered, this,
            [this](bool checked) { SetShowGroupCounts(checked); });
    connect(actExportToExcel_, &QAction::triggered, this, [this] { ExportToExcel(); });
    connect(actShowDetails_, &QAction::triggered, this, [this] { ShowSummaryDetails(); });
    connect(actOpenSourceQuestion_, &QAction::triggered, this, [this] { OpenSourceQuestion(); });
}

// Builds the left pane without its table and view selector. Those need a view that Init sets up,
// so the two layouts are kept in fields for Init to complete.
void TQuestionProgressForm::BuildDetailsPage(QWidget& page)
{
    auto* splitter = new QSplitter(Qt::Horizontal, &page);
    splitter->setObjectName("splDetails");
    splitter->setChildrenCollapsible(false);
    page.layout()->addWidget(splitter);

    auto* list = new QWidget(splitter);
    list->setObjectName("pnlQuestionList");
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(list);
    top->setObjectName("pnlDetailsTop");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 2, 4, 2);
    lblDetailedView_ = new QLabel(QString::fromUtf8("&Вид:"), top);
    lblDetailedView_->setObjectName("lblDetailedView");
    topLayout->addWidget(lblDetailedView_);
    detailsTopLayout_ = topLayout;
    detailListLayout_ = listLayout;
    auto* tools = new QToolBar(top);
    tools->setObjectName("tbrDetails");
    tools->addAction(actExpandAll_);
    tools->addAction(actCollapseAll_);
    AddToolBarSeparator(*tools);
    tools->addAction(actShowGroupCounts_);
    topLayout->addWidget(tools, 1);
    listLayout->addWidget(top);
    splitter->addWidget(list);

    auto* questionPanel = new QWidget(splitter);
    questionPanel->setObjectName("pnlQuestion");
    auto* questionLayout = new QVBoxLayout(questionPanel);
    questionLayout->setContentsMargins(0, 0, 0, 0);
    tbcQuestion_ = new QTabBar(questionPanel);
    tbcQuestion_->setObjectName("tbcQuestion");
    tbcQuestion_->setAccessibleName(QString::fromUtf8("Показать"));
    // The order of these tabs must match the values of TQuestionTab, which SetQuestionTab and
    // ShowQuestionView use directly as tab indexes.
    tbcQuestion_->addTab(QString::fromUtf8("Ответ тестируемого"));
    tbcQuestion_->addTab(QString::fromUtf8("Верный ответ"));
    tbcQuestion_->addTab(QString::fromUtf8("Вопрос"));
    tbcQuestion_->setExpanding(false);
    tbcQuestion_->setUsesScrollButtons(false);
    questionLayout->addWidget(tbcQuestion_);
    questionHost_ = new TQuestionViewHost(questionPanel);
    questionLayout->addWidget(questionHost_, 1);
    lblError_ = MakeErrorLabel(questionPanel, "lblError", QColor(0x80, 0x00, 0x00));
    questionLayout->addWidget(lblError_);
    splitter->addWidget(questionPanel);
    // Extra width is shared three to two: of 100 added pixels about 60 go to the list and 40 to
    // the question.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // Connected after the tabs are added, since adding the first one emits currentChanged and
    // ShowQuestionView needs questionHost_, which is created later than the tabs.
    connect(tbcQuestion_, &QTabBar::currentChanged, this, [this] { ShowQuestionView(); });
}

void TQuestionProgressForm::BuildQuestionsPage(QWidget& page)
{
    auto* splitter = new QSplitter(Qt::Horizontal, &page);
    splitter->setObjectName("splSummaryQuestion");
    splitter->setChildrenCollapsible(false);
    page.layout()->addWidget(splitter);
    // Kept in a field because the constructor makes this pane the host of the summary list.
    pnlSummaryQuestionList_ = new QWidget(splitter);
    pnlSummaryQuestionList_->setObjectName("pnlSummaryQuestionList");
    auto* listLayout = new QVBoxLayout(pnlSummaryQuestionList_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(splitter);
    panel->setObjectName("pnlSummaryQuestion");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    summaryQuestionHost_ = new TQuestionViewHost(panel);
    layout->addWidget(summaryQuestionHost_, 1);
    lblSummaryError_ = MakeErrorLabel(panel, "lblSummaryError", QColor(0xFF, 0x00, 0x00));
    layout->addWidget(lblSummaryError_);
    splitter->addWidget(pnlSummaryQuestionList_);
    splitter->addWidget(panel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
}

// The client and the test summary are kept as pointers, so both must outlive the form's use of
// them, while the session ids and the title are copied. Until this has run, client_ is null and
// the methods that show a question return at once.
void TQuestionProgressForm::Init(const TSIDArray& sids, ToxTestClient& client,
                                 const std::string& title, const TCommonTestInfo& testInfo)
{
    // A second call would replace a source that the detail view was already set up with.
    OX_ASSERT(source_ == nullptr);
    sids_ = sids;
    client_ = &client;
    title_ = title;
    testInfo_ = &testInfo;
    source_ = std::make_unique<TQuestionRowsSource>(
        TQuestionRowsSource{testInfo, *respondents_, *questions_});
    SetUpQuestionReportView(*detail_, *source_, sids_.size() == 1);

    // The table and its view selector need the view, which needs the test summary.
    detailWidget_ = new TReportViewWidget(*detail_, detailListLayout_->parentWidget());
    detailWidget_->setObjectName("rvDetails");
    SetContextCommands(*detailWidget_,
                       {actExpandAll_, actCollapseAll_, nullptr, actShowGroupCounts_});
    detailWidget_->OnDrawField = [this](QPainter& p, const QRect& cell, TReportRecord r, int field,
                                        bool) { DrawDetailField(p, cell, r, field); };
    detailListLayout_->addWidget(detailWidget_, 1);
    viewSelector_ = new TViewSelector(*detailWidget_, lblDetailedView_->parentWidget());
    viewSelector_->setAccessibleName(QString::fromUtf8("Вид"));
    // Position 1 places the selector between its label, added first, and the tool bar.
    detailsTopLayout_->insertWidget(1, viewSelector_);
    lblDetailedView_->setBuddy(viewSelector_);
    // Moving to another row changes both the question on the right and the commands that need a
    // current row.
    connect(detailWidget_, &TReportViewWidget::currentRecordChanged, this, [this] {
        ShowQuestion();
        UpdateActions();
    });
    connect(detailWidget_, &TReportViewWidget::recordDoubleClicked, this, [this] {
        if (actOpenSourceQuestion_->isEnabled())
            actOpenSourceQuestion_->trigger();
    });
    // Grouping and row count decide whether the category commands are enabled, so they are checked
    // again whenever the model is rebuilt or rearranged.
    connect(&detailWidget_->Model(), &QAbstractItemModel::modelReset, this,
            [this] { UpdateActions(); });
    connect(&detailWidget_->Model(), &QAbstractItemModel::layoutChanged, this,
            [this] { UpdateActions(); });

    // Both versions stay at 0 unless both requests succeed.
    TQuestionProgress questions;
    // Both requests fill local objects first, so if either throws, the form's own rows and
    // respondents are untouched.
    const int64_t questionVersion = client_->GetQuestionProgress(sids_, 0, questions);
    ToxWorkProgress respondents;
    const int64_t respondentVersion = client_->GetProgress(respondents, 0);
    // The respondents are merged before the rows are added, because the row source was given both
    // sets and the view may read them together.
    respondents_->Merge(respondents);
    respondents_->ServerTime = respondents.ServerTime;
    respondentVersion_ = respondentVersion;
    questions_->TestID = questions.TestID;
    detail_->BeginUpdate();
    for (int i = 0; i < questions.GetItemCount(); ++i) {
        // The view receives the address of the form's own clone, the last item after adding. A
        // pointer into the local set would dangle once this method returns.
        questions_->AddItem(questions.GetItems(i).Clone());
        detail_->AddRecord(&questions_->GetItems(questions_->GetItemCount() - 1));
    }
    detail_->EndUpdate();
    questionVersion_ = questionVersion;
    UpdateStatusText();
    UpdateActions();
    TrySetFocus(detailWidget_);
}

// An index out of range throws, while a valid one gives null as long as that summary has no view.
TReportView* TQuestionProgressForm::SummaryView(int summary) const
{
    return summaries_.at(static_cast<size_t>(summary))->View.get();
}

int TQuestionProgressForm::ActivePage() const
{
    return pgcQuestions_->currentIndex();
}

void TQuestionProgressForm::SetActivePage(int page)
{
    // QTabWidget emits nothing when the index stays the same, so the page handler is called
    // directly to run for the page already shown.
    if (page == ActivePage())
        PageChanged(page);
    else
        pgcQuestions_->setCurrentIndex(page);
}

TQuestionProgressForm::TSummary* TQuestionProgressForm::ActiveSummary() const
{
    const int page = ActivePage();
    // Null on the details page, so callers must test the result. Tab 3, for instance, yields
    // summaries_[2].
    return page > kDetailsPage ? summaries_[static_cast<size_t>(page - 1)].get() : nullptr;
}

QString TQuestionProgressForm::StatusText() const
{
    return lblStatus_->text();
}

void TQuestionProgressForm::UpdateStatusText()
{
    // The time is this computer's clock at the moment the data arrived, not the ServerTime kept
    // with the respondents.
    lblStatus_->setText(
        QString::fromStdString(" Данные на " + FormatDateTime("d-mmm-yyyy hh:nn:ss", LocalNow())));
}

void TQuestionProgressForm::UpdateActions()
{
    // A negative backPage_ means there is no page to return to.
    actBack_->setEnabled(backPage_ >= 0);
    const TReportViewDef* def = detail_->ActiveView();
    // Categories exist just when the active view groups by some field and there are rows to group;
    // with no active view all three commands are off.
    const bool grouped = def && def->GroupCount > 0 && detail_->RecordCount() > 0;
    actExpandAll_->setEnabled(grouped);
    actCollapseAll_->setEnabled(grouped);
    actShowGroupCounts_->setEnabled(grouped);
    actShowGroupCounts_->setChecked(def && def->ShowGroupCounts);
    const TSummary* s = ActiveSummary();
    // Details need a summary tab in front whose definition offers them, a view already built for
    // it and a current row. The tests run in this order so that no null pointer is followed.
    actShowDetails_->setEnabled(s && s->Def->HasDetails && s->View && s->View->Current());
    actOpenSourceQuestion_->setEnabled(detail_->Current() != nullptr);
}

void TQuestionProgressForm::OpenSourceQuestion()
{
    // The view hands out untyped records; this cast holds because its records are the addresses of
    // items in questions_.
    const auto* row = static_cast<const TQuestionProgressItem*>(detail_->Current());
    if (!row || !testInfo_)
        return;
    // The index comes from the server: one outside the test summary finds no question.
    if (row->SourceIndex < 0 || row->SourceIndex >= testInfo_->GetQuestionCount())
        throw Exception("Вопрос не найден.");
    // The editor is searched by the question's tag, not by its index. With 40 questions the
    // indexes 0 to 39 reach this line, while -1 and 40 are refused above.
    OpenQuestionInEditor(testInfo_->GetQuestions(row->SourceIndex).Tag, questions_->TestID);
}

void TQuestionProgressForm::DrawDetailField(QPainter& painter, const QRect& cell,
                                            const void* record, int field)
{
    // The diagram is the one column drawn here, so any other field arriving means that the view's
    // definition and this method disagree.
    if (field != qpDiagram)
        throw Exception(Format("Don't know how to display field %d.", field));
    const auto& row = *static_cast<const TQuestionProgressItem*>(record);
    // The value -1 is a marker, not a share, and gives two empty bars. It is exact in a float, so
    // comparing with == works. Otherwise the bars add up to one: 0.75 is drawn as 0.75 and 0.25.
    if (row.PartRight == -1.0f)
        DrawResultBars(painter, cell, 0, 0);
    else
        DrawResultBars(painter, cell, row.PartRight, 1.0 - row.PartRight);
}

// ---- refresh

void TQuestionProgressForm::Refresh()
{
    // Clearing also forgets which row is shown. Without that, ShowQuestion would find the same row
    // below and skip fetching its possibly changed answer.
    ClearQuestion();
    ClearSummaryQuestion();
    RefreshData();
    InvalidateSummaries();
    // Just the summary in front is ensured here, after the new rows are merged and the old results
    // are invalidated.
    if (TSummary* s = ActiveSummary())
        EnsureSummary(s->Page - 1);
    ShowQuestion();
    ShowSummaryQuestion();
}

void TQuestionProgressForm::RefreshData()
{
    // Noted before the table is updated, so that the focus can be put back afterwards.
    QWidget* focused = focusWidget();
    TQuestionProgress incoming;
    // Both requests come before any change to the form's data. If one fails, the rows and both
    // versions stay as they were, and the next refresh asks for the same changes again.
    const int64_t questionVersion = client_->GetQuestionProgress(sids_, questionVersion_, incoming);
    ToxWorkProgress respondents;
    const int64_t respondentVersion = client_->GetProgress(respondents, respondentVersion_);
    respondents_->Merge(respondents);
    respondents_->ServerTime = respondents.ServerTime;
    respondentVersion_ = respondentVersion;
    detail_->BeginUpdate();
    try {
        for (int i = 0; i < incoming.GetItemCount(); ++i) {
            const TQuestionProgressItem& row = incoming.GetItems(i);
            // A row is identified by its question ordinal and session id together, since many
            // sessions answer the same question.
            const int index = questions_->IndexOfItem(row.QuestionOrdinal, row.SID);
            if (index < 0) {
                questions_->AddItem(row.Clone());
                detail_->AddRecord(&questions_->GetItems(questions_->GetItemCount() - 1));
            } else {
                // An existing row is overwritten in place, because the view holds its address;
                // replacing the object would leave that pointer dangling.
                questions_->GetItems(index).Assign(row);
                detail_->RecordChanged(&questions_->GetItems(index));
            }
        }
        // Names and groups of respondents seen only now.
        detail_->AllRecordsChanged();
    } catch (...) {
        // BeginUpdate must be matched on failure too, or the table would remain in its updating
        // state.
        detail_->EndUpdate();
        throw;
    }
    detail_->EndUpdate();
    // Stored after every row is merged. If merging throws, the old version stays and the next
    // request covers these rows again.
    questionVersion_ = questionVersion;
    TrySetFocus(focused);
    UpdateStatusText();
    UpdateActions();
}

// ---- the question of the current row

void TQuestionProgressForm::ClearQuestion()
{
    // The host has to let go first, as it shows shownCopy_ by plain pointer.
    questionHost_->SetQuestion(nullptr);
    shownCopy_.reset();
    question_.reset();
    rightAnswer_.reset();
    userAnswer_.reset();
    // These two values match no shown row, so the next ShowQuestion makes a new request.
    shownOrdinal_ = -1;
    shownSID_ = 0;
}

void TQuestionProgressForm::ShowQuestion()
{
    if (ActivePage() != kDetailsPage || !client_)
        return;
    const auto* current = static_cast<const TQuestionProgressItem*>(detail_->Current());
    if (!current) {
        ClearQuestion();
        return;
    }
    // The answer is already loaded, so a repeated signal for the same row costs no request. After
    // a failed request the markers are still cleared, and selecting the row again retries it.
    if (current->QuestionOrdinal == shownOrdinal_ && current->SID == shownSID_)
        return;
    ClearQuestion();
    // The current record is read-only, so the row is looked up again by its key to get an item
    // that can be changed.
    TQuestionProgressItem& row =
        questions_->GetItems(questions_->IndexOfItem(current->QuestionOrdinal, current->SID));
    try {
        TUserQuestion got = client_->GetUserQuestion(row.SID, row.QuestionOrdinal);
        // The server's answer may be newer than the table. The row then takes over the fresh
        // share, and the summaries are invalidated because they may rest on the old one.
        if (got.PartRight != row.PartRight) {
            row.PartRight = got.PartRight;
            detail_->RecordChanged(&row);
            InvalidateSummaries();
        }
        question_ = std::move(got.Question);
        rightAnswer_ = std::move(got.RightAnswer);
        userAnswer_ = std::move(got.UserAnswer);
        // Set after the request has succeeded, so a failure never marks the row as shown.
        shownOrdinal_ = row.QuestionOrdinal;
        shownSID_ = row.SID;
        lblError_->hide();
    } catch (const Exception& e) {
        lblError_->setText(QString::fromStdString(e.Message()));
        lblError_->show();
        // Nothing of a failed answer may remain, or switching tabs would show it under the
        // message.
        question_.reset();
        rightAnswer_.reset();
        userAnswer_.reset();
    }
    // Skipped after a failure, which leaves the error label visible.
    if (question_)
        ShowQuestionView();
}

void TQuestionProgressForm::SetQuestionTab(TQuestionTab tab)
{
    tbcQuestion_->setCurrentIndex(tab);
}

// Shows the loaded question in the state the chosen tab asks for, without another request: the
// three tabs differ just in which state, if any, is put on a fresh copy.
void TQuestionProgressForm::ShowQuestionView()
{
    questionHost_->SetQuestion(nullptr);
    shownCopy_.reset();
    if (!question_ || !detail_->Current())
        return;
    const int tab = tbcQuestion_->currentIndex();
    // Without a user's answer the host stays empty, as a bare question here would look like a
    // blank answer.
    if (tab == qtUserAnswer && !userAnswer_)
        return;
    try {
        // The state goes onto a copy, so question_ stays as received and the other tabs can start
        // from it again.
        std::unique_ptr<TQuestion> copy = question_->Clone();
        // The tab of the plain question yields null, and its copy is shown without assigning a
        // state.
        const TQuestionState* state = tab == qtUserAnswer    ? userAnswer_.get()
                                      : tab == qtRightAnswer ? rightAnswer_.get()
                                                             : nullptr;
        // The check precedes the assignment, so an exception from it leaves the copy's state
        // unassigned and its message reaches the label below.
        if (state) {
            // A state of another kind than the question's comes from the wire, not from us.
            copy->CheckState(*state);
            copy->GetState().Assign(*state);
        }
        // The form takes ownership before the host gets the raw pointer, so the copy outlives this
        // block.
        shownCopy_ = std::move(copy);
        questionHost_->SetQuestion(shownCopy_.get(), true);
        lblError_->hide();
    } catch (const Exception& e) {
        // The exception may come from the host itself, which could already hold the copy, so it is
        // detached before the copy is destroyed.
        questionHost_->SetQuestion(nullptr);
        shownCopy_.reset();
        lblError_->setText(QString::fromStdString(e.Message()));
        lblError_->show();
    }
}

void TQuestionProgressForm::ClearSummaryQuestion()
{
    // Same order as in ClearQuestion: the host releases the pointer, then the question is
    // destroyed.
    summaryQuestionHost_->SetQuestion(nullptr);
    summaryQuestion_.reset();
}

void TQuestionProgressForm::ShowSummaryQuestion()
{
    // The old question goes first and is fetched anew each time; unlike ShowQuestion, this method
    // doesn't remember the row it showed.
    ClearSummaryQuestion();
    const TSummary& s = *summaries_[kQuestionsPage - 1];
    // The summary may have no view yet or no current row, and then the pane simply stays empty.
    if (!s.View || !s.View->Current() || !client_)
        return;
    const auto* row = static_cast<const TQuestionSummaryItem*>(s.View->Current());
    try {
        // A summary row carries one session id and ordinal, which is enough to request the
        // question. The user's answer that comes with it is ignored.
        TUserQuestion got = client_->GetUserQuestion(row->SID, row->QuestionOrdinal);
        // This pane shows nothing but the right answer, so the state goes straight onto the
        // received question and no copy is needed.
        got.Question->CheckState(*got.RightAnswer);
        got.Question->GetState().Assign(*got.RightAnswer);
        summaryQuestion_ = std::move(got.Question);
        lblSummaryError_->hide();
        summaryQuestionHost_->SetQuestion(summaryQuestion_.get(), true);
    } catch (const Exception& e) {
        // Detaches the question from the host as well, in case the failure came while it was being
        // shown.
        ClearSummaryQuestion();
        lblSummaryError_->setText(QString::fromStdString(e.Message()));
        lblSummaryError_->show();
    }
}
