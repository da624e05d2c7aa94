// The test editor's searches: the problem page and the custom search in the panel under the
// editing area, the colouring of the question list by the current page, and going from a hit
// to its question.

#include <QAction>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <typeinfo>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/SearchRequestEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestEditorSupport.h"
#include "mod/oxelBaseEditors/TestSearchController.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/ReadableColour.h"

using namespace testeditor;

namespace {

// These are positions in the controller's page list. SetupSearch adds the problem page first and
// this code never deletes it, so index 0 is good once that has run. The custom page exists only
// between a search and its closing, which is what the tests of GetPageCount() against kCustomPage
// find out.
constexpr int kProblemPage = 0;
constexpr int kCustomPage = 1;

QIcon ProblemIcon(const QWidget& w)
{
    return w.style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

QIcon CustomIcon()
{
    return CommandIcon(TCommandIcon::Find);
}

// Auto-exclusive buttons exclude each other only among siblings, so both page buttons must get the
// same parent: checking one then unchecks the other. The button starts hidden and appears when its
// page is first shown.
QToolButton* PageButton(QWidget* parent, const char* name, const QIcon& icon, QMenu* menu)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the point in the button's own coordinates while popup wants screen
    // coordinates, hence the mapping.
    QObject::connect(button, &QWidget::customContextMenuRequested, menu,
                     [button, menu](const QPoint& p) { menu->popup(button->mapToGlobal(p)); });
    button->hide();
    return button;
}

}  // namespace

// Must run before BuildSearchPanel, which takes these actions out of actions_ for its menus and
// buttons. The entries with nullptr have no method of their own: they are connected below to
// lambdas, because they pass a step or go straight to the controller.
void ToxTestEditorForm::BuildSearchActions()
{
    AddActions({
        {"actShowProblems", "Замечания", QKeySequence(Qt::CTRL | Qt::Key_Q),
         &ToxTestEditorForm::ShowProblems},
        {"actCloseProblems", "Закрыть", {}, &ToxTestEditorForm::CloseProblems},
        {"actCloseSearchResults", "Закрыть", {}, &ToxTestEditorForm::CloseSearchResults},
        {"actSelectPreviousSearchResult", "Перейти к предыдущему (Ctrl+<)",
         QKeySequence(Qt::CTRL | Qt::Key_Comma), nullptr},
        {"actSelectNextSearchResult", "Перейти к следующему (Ctrl+>)",
         QKeySequence(Qt::CTRL | Qt::Key_Period), nullptr},
        {"actActivateSelectedSearchResult", "Перейти", QKeySequence(Qt::CTRL | Qt::Key_M), nullptr},
    });
    // The check mark mirrors whether the problem page is current. A click flips it by itself, and
    // UpdateSearchActions then sets it again from the controller's state.
    actions_["actShowProblems"]->setCheckable(true);
    actions_["actShowProblems"]->setIcon(ProblemIcon(*this));
    actions_["actSelectPreviousSearchResult"]->setIcon(CommandIcon(TCommandIcon::Back));
    actions_["actSelectNextSearchResult"]->setIcon(CommandIcon(TCommandIcon::Forward));
    connect(actions_["actSelectPreviousSearchResult"], &QAction::triggered, this,
            [this] { StepSearchResult(-1); });
    connect(actions_["actSelectNextSearchResult"], &QAction::triggered, this,
            [this] { StepSearchResult(1); });
    connect(actions_["actActivateSelectedSearchResult"], &QAction::triggered, this,
            [this] { search_->Activate(); });
}

// Builds the bar of page buttons and the menu for the hit list. The list itself comes later, when
// SetupSearch hands this panel and that menu to the controller, so this must run before
// SetupSearch. The panel stays hidden until a page is shown.
QWidget* ToxTestEditorForm::BuildSearchPanel(QWidget* parent)
{
    pnlSearchResults_ = new QWidget(parent);
    pnlSearchResults_->setObjectName("pnlSearchResults");
    auto* layout = new QVBoxLayout(pnlSearchResults_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* pnlSearchTabs = new QWidget(pnlSearchResults_);
    pnlSearchTabs->setObjectName("pnlSearchTabs");
    auto* tabs = new QHBoxLayout(pnlSearchTabs);
    tabs->setContentsMargins(0, 0, 0, 0);

    auto* pmProblems = new QMenu(this);
    pmProblems->setObjectName("pmProblems");
    pmProblems->addAction(actions_["actCloseProblems"]);
    auto* pmSearchResults = new QMenu(this);
    pmSearchResults->setObjectName("pmSearchResults");
    pmSearchResults->addAction(actions_["actCloseSearchResults"]);
    btnProblemSearch_ =
        PageButton(pnlSearchTabs, "btnProblemSearch", ProblemIcon(*this), pmProblems);
    btnCustomSearch_ = PageButton(pnlSearchTabs, "btnCustomSearch", CustomIcon(), pmSearchResults);
    connect(btnProblemSearch_, &QToolButton::clicked, this,
            [this] { ShowSearchPage(kProblemPage); });
    connect(btnCustomSearch_, &QToolButton::clicked, this, [this] {
        if (search_->GetPageCount() > kCustomPage)
            ShowSearchPage(kCustomPage);
    });
    // The pages' keys: "Замечания" shows the problems; the search's results have a key of their
    // own.
    SetKeyRoute(*btnProblemSearch_, actions_["actShowProblems"]->shortcut());
    // The custom page has no action in the table, so this one exists only to carry its shortcut.
    // Its context is the window, so the key works wherever the focus is in it.
    auto* actShowSearchResults = new QAction(this);
    actShowSearchResults->setObjectName("actShowSearchResults");
    actShowSearchResults->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    actShowSearchResults->setShortcutContext(Qt::WindowShortcut);
    connect(actShowSearchResults, &QAction::triggered, this, [this] {
        if (btnCustomSearch_->isVisible() && search_->GetPageCount() > kCustomPage) {
            pnlSearchResults_->show();
            ShowSearchPage(kCustomPage);
        }
    });
    addAction(actShowSearchResults);
    SetKeyRoute(*btnCustomSearch_, actShowSearchResults->shortcut());
    // Assistive tools toggle a page's button without clicking it.
    for (const auto& [button, page] :
         {std::pair{btnProblemSearch_, kProblemPage}, std::pair{btnCustomSearch_, kCustomPage}})
        connect(button, &QToolButton::toggled, this, [this, page = page](bool on) {
            // ShowSearchPage makes the page current before it checks the button, so the toggle it
            // causes itself finds the page already current and stops here instead of calling back.
            if (on && search_->GetCurrentPage() != page && search_->GetPageCount() > page)
                ShowSearchPage(page);
        });
    tabs->addWidget(btnProblemSearch_);
    tabs->addWidget(btnCustomSearch_);
    tabs->addStretch(1);
    for (const char* name : {"actSelectPreviousSearchResult", "actSelectNextSearchResult"}) {
        auto* step = new QToolButton(pnlSearchTabs);
        // Position 9 is the first letter after "actSelect": 'P' in the Previous name and 'N' in
        // the Next name, which picks the matching object name.
        step->setObjectName(QString::fromUtf8(name[9] == 'P' ? "sbSelectPreviousSearchResult"
                                                             : "sbSelectNextSearchResult"));
        // The default action gives the button its icon, tool tip and enabled state, so
        // UpdateSearchActions need only touch the action.
        step->setDefaultAction(actions_[name]);
        step->setAutoRaise(true);
        step->setFocusPolicy(Qt::NoFocus);
        tabs->addWidget(step);
    }
    layout->addWidget(pnlSearchTabs);

    pmSearchResultsListView_ = new QMenu(this);
    pmSearchResultsListView_->setObjectName("pmSearchResultsListView");
    pmSearchResultsListView_->addAction(actions_["actActivateSelectedSearchResult"]);
    pnlSearchResults_->hide();
    return pnlSearchResults_;
}

// Needs the panel, its menu and the actions to be built. The callbacks are set before the problem
// page is added, so a change reported from then on reaches the form. The problem page is added
// even when it has no hits, which keeps its index at 0; the panel opens by itself only if there is
// something to show.
void ToxTestEditorForm::SetupSearch()
{
    searchRequest_ = std::make_unique<TAndOrQuestionPredicate>();
    searchRequest_->Initialize();
    search_ = std::make_unique<TTestSearchController>(Test(), pmSearchResultsListView_,
                                                      *pnlSearchResults_);
    search_->OnChange = [this](TTestSearchController&) { SearchChanged(); };
    search_->OnActivate = [this](TTestSearchController&, const TQuestionMarker& marker,
                                 int64_t tag) { SearchActivated(marker, tag); };
    connect(search_->List().selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { UpdateSearchActions(); });
    search_->AddPage(TProblemQuestionPredicate(), ProblemIcon(*this));
    if (search_->GetPages(kProblemPage).Searcher->MarkerCount() > 0)
        ShowProblems();
}

// The exclusion is lifted whether or not the base class reports success; only an exception from it
// skips that step.
bool ToxTestEditorForm::Save()
{
    const bool saved = ToxEditorForm::Save();
    ClearSearchExclusion();
    return saved;
}

// An excluded tag of -1 means that no question is left out. The early return spares a refresh of
// the search when nothing was excluded, which matters because this runs at each change of section
// as well as after saving. It may also be called before SetupSearch has made the controller.
void ToxTestEditorForm::ClearSearchExclusion()
{
    if (!search_)
        return;
    TTestSearcher& problems = *search_->GetPages(kProblemPage).Searcher;
    if (problems.GetExcludedTag() == -1)
        return;
    problems.SetExcludedTag(-1);
    search_->Refresh();
}

// Brings captions, actions and row colours in line with the controller after its hits change. The
// problem count goes on both the page button and the form's own button; the custom caption is
// emptied once its page is gone.
void ToxTestEditorForm::SearchChanged()
{
    const int problems = search_->GetPages(kProblemPage).Searcher->MarkerCount();
    const QString caption = QString::fromStdString(Format("Замечания (%d)", problems));
    btnProblemSearch_->setText(caption);
    btnShowProblems_->setText(caption);
    btnCustomSearch_->setText(
        search_->GetPageCount() > kCustomPage
            ? QString::fromStdString(Format("Результаты поиска (%d)",
                                            search_->GetPages(kCustomPage).Searcher->MarkerCount()))
            : QString());
    // When the last problem is solved the page closes itself. The action's enabled state, left by
    // the previous UpdateSearchActions, tells whether there is an open page to close.
    if (problems == 0 && actions_["actCloseProblems"]->isEnabled())
        CloseProblems();
    UpdateSearchActions();
    RecolorRows();
}

// Works out each search action's state afresh from the controller and the widgets, so it can be
// called after any change and in any number. It may be called before the controller exists, and
// then does nothing.
void ToxTestEditorForm::UpdateSearchActions()
{
    if (!search_)
        return;
    const bool problems = search_->GetPages(kProblemPage).Searcher->MarkerCount() > 0;
    QAction* show = actions_["actShowProblems"];
    show->setEnabled(problems);
    show->setVisible(problems);
    // An alarm only while there is something to remark.
    QFont alarm = btnShowProblems_->font();
    alarm.setBold(problems);
    btnShowProblems_->setFont(alarm);
    SetFixedTextColour(*btnShowProblems_, problems ? QColor(230, 40, 40) : QColor());
    btnShowProblems_->setVisible(problems);
    show->setChecked(search_->GetCurrentPage() == kProblemPage);
    // isHidden asks whether the widget itself was hidden, whereas isVisible would also be false
    // while a parent is off screen. The close commands must not depend on the latter.
    const bool panel = !pnlSearchResults_->isHidden();
    actions_["actCloseProblems"]->setEnabled(panel && !btnProblemSearch_->isHidden());
    actions_["actCloseSearchResults"]->setEnabled(panel && !btnCustomSearch_->isHidden());
    const int row = search_->GetSelectedRow();
    // With three hits, row 0 allows only the next step and row 2 only the previous one, since 2 <
    // 3 - 1 fails. With no row selected both are off.
    const bool paged = search_->GetCurrentPage() >= 0 && row >= 0;
    actions_["actSelectPreviousSearchResult"]->setEnabled(paged && row > 0);
    actions_["actSelectNextSearchResult"]->setEnabled(paged && row < search_->GetRowCount() - 1);
    actions_["actActivateSelectedSearchResult"]->setEnabled(row >= 0);
}

// Switches the page and all that depends on it, but shows neither the panel nor the page's button:
// the caller does that. The page becomes current before its button is checked, because the
// button's toggled handler would otherwise call this method again.
void ToxTestEditorForm::ShowSearchPage(int page)
{
    search_->SetCurrentPage(page);
    (page == kProblemPage ? btnProblemSearch_ : btnCustomSearch_)->setChecked(true);
    RecolorRows();
    FollowSelectedQuestion();
    UpdateSearchActions();
}

// Works as a switch: called while the problem page is open, it closes the page.
void ToxTestEditorForm::ShowProblems()
{
    if (search_->GetCurrentPage() == kProblemPage && !pnlSearchResults_->isHidden()) {
        CloseProblems();
        return;
    }
    pnlSearchResults_->show();
    btnProblemSearch_->show();
    ShowSearchPage(kProblemPage);
    // ShowSearchPage has already tried to select a hit of the question in hand. Only if there was
    // none does the first row get selected, and it is not activated, so opening the page does not
    // ask for another question.
    if (search_->GetSelectedRow() < 0 && search_->GetRowCount() > 0)
        search_->SelectRow(0);
    UpdateSearchActions();
}

// Only hides the page's button. The page stays in the controller and goes on being counted, so it
// can be opened again. If it was current, the custom page takes its place when its button is
// there; otherwise page -1, no page, is set and the panel goes away.
void ToxTestEditorForm::CloseProblems()
{
    btnProblemSearch_->hide();
    if (search_->GetCurrentPage() == kProblemPage) {
        if (!btnCustomSearch_->isHidden()) {
            ShowSearchPage(kCustomPage);
        } else {
            search_->SetCurrentPage(-1);
            pnlSearchResults_->hide();
        }
    }
    RecolorRows();
    UpdateSearchActions();
}

// Unlike the problem page, the custom page is really deleted, since each search makes a new one.
void ToxTestEditorForm::CloseSearchResults()
{
    // Read before the deletion, which may change the current page.
    const bool wasCurrent = search_->GetCurrentPage() == kCustomPage;
    if (search_->GetPageCount() > kCustomPage)
        search_->DeletePage(kCustomPage);
    btnCustomSearch_->hide();
    if (wasCurrent) {
        if (!btnProblemSearch_->isHidden())
            ShowSearchPage(kProblemPage);
        else
            pnlSearchResults_->hide();
    }
    RecolorRows();
    UpdateSearchActions();
}

// The dialog edits a clone of the last request, so cancelling leaves that request and the open
// results as they were. An accepted request is kept and is the starting point of the next search.
void ToxTestEditorForm::FindQuestion()
{
    auto copy = std::unique_ptr<TAndOrQuestionPredicate>(
        dynamic_cast<TAndOrQuestionPredicate*>(searchRequest_->Clone().release()));
    OX_ASSERT(copy != nullptr);
    if (!TSearchRequestEditorForm::Execute(*copy, Test(), CustomIcon(), this))
        return;
    searchRequest_ = std::move(copy);
    // The old results go first, so that the new page again lands at index 1 and the page count
    // never passes two.
    CloseSearchResults();
    // Taken after the old results are closed, as that may itself hide the panel. If adding the
    // page throws, the panel returns to this state and the caller still gets the exception.
    const bool wasHidden = pnlSearchResults_->isHidden();
    pnlSearchResults_->show();
    try {
        search_->AddPage(*searchRequest_, CustomIcon());
    } catch (...) {
        if (wasHidden)
            pnlSearchResults_->hide();
        throw;
    }
    btnCustomSearch_->show();
    ShowSearchPage(kCustomPage);
    if (search_->GetSelectedRow() < 0 && search_->GetRowCount() > 0)
        search_->SelectRow(0);
    // With the current question among the hits, its row is already selected and activating it
    // stays there; otherwise row 0 was chosen above. A negative row here means no hits at all, and
    // then the question list loses its selection too.
    if (search_->GetSelectedRow() < 0)
        lvQuestions_->clearSelection();
    else
        search_->Activate();
    UpdateSearchActions();
}

// Looks the question up by tag rather than keeping a pointer, so a hit whose question can no
// longer be found is simply ignored.
void ToxTestEditorForm::SearchActivated(const TQuestionMarker& marker, int64_t tag)
{
    TQuestion* question = Test().GetSection().FindQuestionByTag(tag, true);
    if (!question)
        return;
    // Only a marker of a subclass knows a spot inside the question.
    const bool spot = typeid(marker) != typeid(TQuestionMarker);
    // The question is selected before the editor is asked for, so that the spot is shown in the
    // editor of the question it belongs to.
    SelectQuestion(*question);
    if (!spot)
        return;
    // The first tab must be in front for the spot to be seen. The host may have no editor form,
    // hence the test that follows.
    tbcQuestion_->setCurrentIndex(0);
    if (TQuestionEditorForm* editor = host_->Form())
        editor->ShowMarker(marker);
}

// Moves the hit selection to the question selected in the list, without activating it. It needs
// exactly one selected question; with none or several, the hits are left alone.
void ToxTestEditorForm::FollowSelectedQuestion()
{
    if (!search_ || search_->GetCurrentPage() < 0)
        return;
    const std::vector<TQuestion*> selected = SelectedQuestions();
    if (selected.size() != 1)
        return;
    const int64_t tag = selected.front()->GetTag();
    const int row = search_->GetSelectedRow();
    // A question may have several hits. If it owns rows 4 to 6 and row 5 is selected, the
    // selection stays on 5 instead of jumping back to 4.
    if (row >= 0 && search_->GetRows(row).Question->Tag == tag)
        return;
    if (const int first = search_->FirstRowOf(tag); first >= 0)
        search_->SelectRow(first);
}

// Does not wrap round: from row 0 a step of -1 gives -1 and nothing happens, and the same holds
// past the last row.
void ToxTestEditorForm::StepSearchResult(int delta)
{
    const int row = search_->GetSelectedRow() + delta;
    if (row < 0 || row >= search_->GetRowCount())
        return;
    search_->SelectRow(row);
    search_->Activate();
}

// An invalid colour means that the row is not to be coloured: no controller, no current page, or
// no markers for this question. Problems colour a row light red, custom hits light green.
QColor ToxTestEditorForm::SearchRowColor(int row) const
{
    if (!search_ || search_->GetCurrentPage() < 0)
        return {};
    const TSearchedQuestion* found = search_->GetPages(search_->GetCurrentPage())
                                         .Searcher->FindByTag(RowQuestion(row)->GetTag());
    if (!found || found->Markers.empty())
        return {};
    return search_->GetCurrentPage() == kProblemPage ? QColor(255, 128, 128)
                                                     : QColor(179, 255, 128);
}

// Needs the question's pointer already stored in the row. A row that is not in the list has index
// -1 and is drawn as one without hits.
void ToxTestEditorForm::RecolorRow(QTreeWidgetItem& row)
{
    const int index = lvQuestions_->indexOfTopLevelItem(&row);
    const QColor color = index < 0 ? QColor() : SearchRowColor(index);
    const TQuestion& q = *DataOf<TQuestion>(&row);
    for (int c = 0; c < lvQuestions_->columnCount(); ++c) {
        if (color.isValid()) {
            row.setBackground(c, color);
            // The text colour is set along with the background, because the palette's own text may
            // be too light for these pale colours. The grey of a disabled question is adapted to
            // the background.
            row.setForeground(c, q.GetDisabled() ? ReadableColour(QColor(128, 128, 128), color)
                                                 : QColor(Qt::black));
        } else {
            // An empty QVariant takes the colour data off the cell, so the view's own colours
            // apply again. Without this a row would keep the colour of an earlier page.
            row.setData(c, Qt::BackgroundRole, QVariant());
            row.setData(c, Qt::ForegroundRole,
                        q.GetDisabled()
                            ? QVariant(palette().brush(QPalette::Disabled, QPalette::Text))
                            : QVariant());
        }
    }
}

// Colours depend on the current page and its hits, so this follows each switch of page and each
// change of hits.
void ToxTestEditorForm::RecolorRows()
{
    for (int r = 0; r < lvQuestions_->topLevelItemCount(); ++r)
        RecolorRow(*lvQuestions_->topLevelItem(r));
}
