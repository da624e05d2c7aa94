/*
 * Runs the results window, where several tabs show one shared container of loaded works. The
 * processor at index i belongs to tab i, so the two lists change together, with changingTabs_
 * holding back PageChanged while they disagree. Before works are loaded or answers deleted,
 * processors are closed but their tabs stay; PageChanged opens a closed one again when its tab is
 * activated. backList_ holds bare pointers to processors for the Back command, so closing a tab
 * has to remove its processor from that list too.
 */
#include "mod/oxelResultsUi/ArcViewerForm.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelResultsUi/ArchiveProcessor.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/InputStringForm.h"

namespace {

std::vector<TArcSource::TEntry> EntriesOf(const ToxCatalog& catalog)
{
    std::vector<TArcSource::TEntry> entries;
    for (int i = 0; i < catalog.GetHeaderCount(); ++i)
        entries.push_back({catalog.GetHeaders(i).ID, catalog.GetHeaders(i).ClassName});
    return entries;
}

// Ties the loader and the question pane to the storage through three callbacks. They capture
// nothing, so the source does not depend on the life of any object here.
TArcSource StorageSource()
{
    TArcSource source;
    source.ReadWork = [](TID id) { return StorageClient().FindTypedObject<ToxArcTest>(id); };
    source.ListFolder = [](TID id) {
        ToxCatalog catalog;
        StorageClient().List(id, catalog);
        return EntriesOf(catalog);
    };
    source.ReadQuestion = [](TID workID, int32_t baseIndex) -> std::unique_ptr<TQuestion> {
        // A question is stored under its work and named by its index in decimal: index 7 is looked
        // up as "7". An ID of zero means there is none, and the null result becomes the pane's
        // error message.
        const TID id = StorageClient().IDByName(workID, std::to_string(baseIndex));
        if (id == 0)
            return nullptr;
        std::unique_ptr<TStoredQuestion> stored =
            StorageClient().FindTypedObject<TStoredQuestion>(id);
        // Returns a clone because the stored object, with the question in it, is destroyed on
        // return.
        return stored->GetQuestion() ? stored->GetQuestion()->Clone() : nullptr;
    };
    return source;
}

}  // namespace

TArcViewerForm::TArcViewerForm(QWidget* parent) : TBasicForm(parent)
{
    setObjectName("ArcViewerForm");
    setWindowTitle(QString::fromUtf8("Результаты"));
    setAcceptDrops(true);
    source_ = StorageSource();

    actCloseLayout_ = new QAction(QString::fromUtf8("Закрыть"), this);
    actCloseLayout_->setObjectName("actCloseLayout");
    actCloseLayout_->setToolTip(actCloseLayout_->text());
    // The usual key for closing a page; the item is on the tab's menu too.
    actCloseLayout_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // The key works wherever the focus is within the window.
    actCloseLayout_->setShortcutContext(Qt::WindowShortcut);
    connect(actCloseLayout_, &QAction::triggered, this, [this] { CloseLayout(); });
    // An action's shortcut works only through a widget that holds the action; the form serves for
    // this whatever happens to the tool bar.
    addAction(actCloseLayout_);
    actRenameLayout_ = new QAction(QString::fromUtf8("Переименовать..."), this);
    actRenameLayout_->setObjectName("actRenameLayout");
    actRenameLayout_->setToolTip(QString::fromUtf8("Переименовать"));
    connect(actRenameLayout_, &QAction::triggered, this, [this] { RenameLayout(); });
    actBack_ = new QAction(CommandIcon(TCommandIcon::Back), QString::fromUtf8("Назад"), this);
    actBack_->setObjectName("actBack");
    actBack_->setToolTip(actBack_->text());
    actBack_->setShortcut(QKeySequence(Qt::Key_Backspace));
    actBack_->setShortcutContext(Qt::WindowShortcut);
    connect(actBack_, &QAction::triggered, this, [this] { Back(); });
    addAction(actBack_);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar");
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(toolBar);
    // Adds a tool button with an empty menu and stores the menu through the reference, so the
    // pm... members are set here. BuildMenus fills them later and needs all three to exist.
    auto menuButton = [&](const char* name, const char* caption, const char* hint,
                          TCommandIcon icon, QMenu*& menu) {
        menu = new QMenu(this);
        auto* button = new QToolButton(toolBar);
        button->setObjectName(name);
        button->setIcon(CommandIcon(icon));
        button->setText(QString::fromUtf8(caption));
        button->setToolTip(QString::fromUtf8(hint));
        button->setAccessibleName(QString::fromUtf8(hint));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(menu);
        button->setFocusPolicy(Qt::NoFocus);  // its letter opens the menu
        toolBar->addWidget(button);
    };
    menuButton("tbAddReport", "О&тчет", "Создать отчет", TCommandIcon::Details, pmReport_);
    menuButton("tbAddResultMatrix", "&Матрица результатов", "Создать матрицу результатов",
               TCommandIcon::Spreadsheet, pmResultMatrix_);
    menuButton("tbAddCorrMatrix", "&Корреляционная матрица", "Создать корреляционную матрицу",
               TCommandIcon::Group, pmCorrMatrix_);
    toolBar->addSeparator();
    toolBar->addAction(actCloseLayout_);
    toolBar->addSeparator();
    toolBar->addAction(actBack_);
    // Keeps the focus in the current page when a button is clicked.
    for (QAction* a : toolBar->actions())
        if (QWidget* w = toolBar->widgetForAction(a))
            w->setFocusPolicy(Qt::NoFocus);

    pgcMain_ = new QTabWidget(this);
    pgcMain_->setObjectName("pgcMain");
    pgcMain_->setDocumentMode(true);
    pgcMain_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pgcMain_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    connect(pgcMain_->tabBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) {
                // A click beside the tabs gives -1 and opens no menu.
                const int tab = pgcMain_->tabBar()->tabAt(pos);
                if (tab >= 0)
                    ShowLayoutMenu(tab, pgcMain_->tabBar()->mapToGlobal(pos));
            });
    setCentralWidget(pgcMain_);
    pmLayout_ = new QMenu(this);
    pmLayout_->setObjectName("pmLayout");
    pmLayout_->addAction(actCloseLayout_);
    pmLayout_->addSeparator();
    pmLayout_->addAction(actRenameLayout_);

    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("StatusBar");
    lblStatus_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(lblStatus_, 1);
    statusBar()->setSizeGripEnabled(false);

    // The menu actions built below keep pointers to these layouts, so defaultLayouts_ must not
    // drop or replace them while the menus are in use.
    defaultLayouts_ = BuildDefaultLayouts();
    drillDowns_ = BuildDrillDownLayouts();
    BuildMenus();
    SetMinimumClientSize(*this, {632, 372});
    UpdateStatus();
    UpdateActions();
}

// Takes the tabs down from the last to the first, so that processor and tab indexes agree after
// each step.
TArcViewerForm::~TArcViewerForm()
{
    // Deleting pages changes the current tab. Without the flag PageChanged would run and open
    // other processors in the middle of the teardown.
    changingTabs_ = true;
    backList_.clear();
    while (!processors_.empty()) {
        processors_.pop_back();  // closes the processor before its tab goes
        delete pgcMain_->widget(pgcMain_->count() - 1);
    }
}

// Puts each default layout in the menu for its type. A layout of any other type trips the
// assertion.
void TArcViewerForm::BuildMenus()
{
    for (const auto& layout : defaultLayouts_) {
        QMenu* menu = nullptr;
        if (dynamic_cast<TReportArchiveProcessorLayout*>(layout.get()))
            menu = pmReport_;
        else if (dynamic_cast<TResultMatrixArchiveProcessorLayout*>(layout.get()))
            menu = pmResultMatrix_;
        else if (dynamic_cast<TCorrMatrixArchiveProcessorLayout*>(layout.get()))
            menu = pmCorrMatrix_;
        OX_ASSERT(menu != nullptr);
        // A copy of the pointer is captured, because the loop variable is gone by the time the
        // action runs.
        const TArchiveProcessorLayout* l = layout.get();
        // Choosing a layout that is already open goes to its tab instead of making a second one,
        // and does not add to the Back list.
        menu->addAction(QString::fromStdString(layout->Name), this,
                        [this, l] { OpenLayout(*l, true, nullptr, false); });
    }
}

// Opens the first report the first time the window is shown, unless a tab is already there. Later
// show events, such as after hiding the window, do nothing more.
void TArcViewerForm::showEvent(QShowEvent* event)
{
    TBasicForm::showEvent(event);
    if (wasShown_)
        return;
    wasShown_ = true;
    if (!pmReport_->actions().isEmpty() && TabCount() == 0)
        pmReport_->actions().first()->trigger();
}

// Loads the works in the catalog into the container and opens the current tab over the result.
// Other closed tabs wait until they are activated. Returns what the loader reports, and passes on
// its exceptions.
bool TArcViewerForm::LoadWorks(const ToxCatalog& catalog)
{
    TWaitCursor wait;
    // The current tab opens again over the new works; activating it again tries once more.
    const auto reopen = [this](bool report) {
        // The load may end without having closed anything, so only a closed processor is opened
        // again.
        if (TArchiveProcessor* p = CurrentProcessor(); p && !p->Opened()) {
            try {
                p->Open(nullptr);
            } catch (const Exception& e) {
                if (report)
                    TMessageBox::Error(this, e.Message());
            }
        }
        UpdateStatus();
    };
    bool loaded = false;
    try {
        // The loader is given a way to close the processors because their views point at items in
        // the container it is about to change.
        loaded = LoadArchivedWorks(container_, source_, EntriesOf(catalog),
                                   [this] { CloseAllProcessors(); });
    } catch (...) {
        reopen(false);  // the load's own error is the one the user sees
        throw;
    }
    // Here the load has succeeded, so an error on reopening is shown in a message box and does not
    // turn the result into a failure.
    reopen(true);
    return loaded;
}

TArchiveProcessor* TArcViewerForm::ProcessorAt(int tab) const
{
    // Covers -1, the index Qt gives when there is no current tab, so CurrentProcessor returns null
    // in an empty window.
    if (tab < 0 || tab >= static_cast<int>(processors_.size()))
        return nullptr;
    return processors_[static_cast<size_t>(tab)].get();
}

TArchiveProcessor* TArcViewerForm::CurrentProcessor() const
{
    return ProcessorAt(pgcMain_->currentIndex());
}

int TArcViewerForm::TabCount() const
{
    return pgcMain_->count();
}

QString TArcViewerForm::TabCaption(int tab) const
{
    return pgcMain_->tabText(tab);
}

void TArcViewerForm::ActivateTab(int tab)
{
    // Qt emits no currentChanged when the index stays the same, so PageChanged is called by hand.
    // This is how the current tab gets reopened after its processor was closed.
    if (pgcMain_->currentIndex() == tab)
        PageChanged();
    else
        pgcMain_->setCurrentIndex(tab);
}

// Shows a layout in an existing tab or a new one and returns its processor, open and current. With
// reuse the first tab with an equal layout is taken, and setup is then ignored; with remember the
// tab left behind goes on the Back list.
TArchiveProcessor& TArcViewerForm::OpenLayout(const TArchiveProcessorLayout& layout, bool reuse,
                                              const TArchiveProcessorOpenSetup* setup,
                                              bool remember)
{
    // Taken first, because the steps below change the current tab.
    TArchiveProcessor* previous = CurrentProcessor();
    TArchiveProcessor* processor = nullptr;
    if (reuse)
        for (size_t i = 0; i < processors_.size() && !processor; ++i)
            if (SameLayouts(processors_[i]->Layout(), layout)) {
                processor = processors_[i].get();
                // Goes through PageChanged, which opens the processor if it was closed and takes
                // it off the Back list.
                ActivateTab(static_cast<int>(i));
            }
    if (!processor) {
        const bool named = !layout.Name.empty();
        const std::string base = named ? layout.Name : layout.GetDefaultName();
        // A named layout keeps its bare name at first and is numbered from the second on:
        // "Scores", then "Scores [2]". An unnamed one is numbered from the start: "Report 1",
        // "Report 2".
        auto caption = [&](int n) {
            if (named)
                return n == 1 ? base : Format("%s [%d]", base.c_str(), n);
            return Format("%s %d", base.c_str(), n);
        };
        int n = 1;
        auto taken = [&](const std::string& text) {
            for (int i = 0; i < pgcMain_->count(); ++i)
                if (AnsiSameText(pgcMain_->tabText(i).toStdString(), text))
                    return true;
            return false;
        };
        // Takes the lowest free number, so a number freed by closing a tab is used again.
        while (taken(caption(n)))
            ++n;
        const std::string text = caption(n);
        std::unique_ptr<TArchiveProcessor> owned = CreateProcessorFor(layout);
        processor = owned.get();
        auto* sheet = new QWidget;
        sheet->setObjectName(QString::fromStdString("tab" + std::to_string(processors_.size())));
        // Adding and selecting a tab emits currentChanged, and PageChanged would then open a
        // processor that has no layout, viewer or sheet yet.
        changingTabs_ = true;
        processors_.push_back(std::move(owned));
        const int index = pgcMain_->addTab(sheet, QString::fromStdString(text));
        pgcMain_->setCurrentIndex(index);
        changingTabs_ = false;
        try {
            // Layout, viewer and sheet must be in place before Open, since opening reads all
            // three.
            processor->SetLayout(layout, text);
            processor->SetViewer(this);
            processor->SetSheet(sheet);
            processor->Open(setup);
        } catch (...) {
            // A processor that failed to open leaves no empty tab behind: CloseTab removes it and
            // activates a neighbour, and the caller still gets the error.
            CloseTab(index);
            throw;
        }
        UpdateActions();
    }
    processor->FocusView();
    // The list holds each processor once at most, and never the one just shown.
    if (remember && previous && previous != processor &&
        std::find(backList_.begin(), backList_.end(), previous) == backList_.end())
        backList_.push_back(previous);
    UpdateActions();
    OX_ASSERT(processor == CurrentProcessor() && processor->Opened());
    return *processor;
}

// Brings the newly current tab to life: opens its processor if closed, moves the focus into it and
// refreshes the commands. An error from opening goes on to the caller.
void TArcViewerForm::PageChanged()
{
    if (changingTabs_)
        return;
    TArchiveProcessor* p = CurrentProcessor();
    if (p) {
        // A page that is showing is no longer one to go back to. Back relies on this to shorten
        // the list.
        std::erase(backList_, p);
        if (!p->Opened())
            p->Open(nullptr);
        // With the focus on the tab bar it stays there, so the arrow keys can go on moving between
        // tabs.
        if (!pgcMain_->hasFocus()) {
            try {
                // Failing to take the focus does not undo the page change, and the commands below
                // are still updated.
                p->FocusView();
            } catch (const Exception&) {}
        }
    }
    UpdateActions();
}

// Closes the processors but keeps their tabs and layouts, so that PageChanged can open them again.
void TArcViewerForm::CloseAllProcessors()
{
    for (const auto& p : processors_)
        p->Close();
}

// Lets one processor change the container while the others hold no views over it.
void TArcViewerForm::CloseOtherProcessors(const TArchiveProcessor* keep)
{
    for (const auto& p : processors_)
        if (p.get() != keep)
            p->Close();
}

void TArcViewerForm::UpdateStatus()
{
    // Counts the answers in the container, not the works, so the figure goes down when rows are
    // deleted from a report.
    lblStatus_->setText(QString::fromStdString(
        Format("Всего предложено вопросов: %d", static_cast<int>(container_.Items.size()))));
}

QString TArcViewerForm::StatusText() const
{
    return lblStatus_->text();
}

void TArcViewerForm::UpdateActions()
{
    const bool page = pgcMain_->currentIndex() >= 0;
    actCloseLayout_->setEnabled(page);
    actRenameLayout_->setEnabled(page);
    actBack_->setEnabled(!backList_.empty());
    // Sent after the actions are set, so listeners see the new state.
    emit StateChanged();
}

// Removes a tab with its processor and activates the one that takes its place.
void TArcViewerForm::CloseTab(int tab)
{
    TArchiveProcessor* p = ProcessorAt(tab);
    OX_ASSERT(p != nullptr);
    // The Back list holds bare pointers, so this one has to go before the processor is destroyed.
    std::erase(backList_, p);
    changingTabs_ = true;
    // Taken out of the list before it is destroyed, so nothing that runs during its closing can
    // reach it by tab index.
    std::unique_ptr<TArchiveProcessor> owned = std::move(processors_[static_cast<size_t>(tab)]);
    processors_.erase(processors_.begin() + tab);
    // The processor goes before its sheet: its form is a child of the sheet, and closing deletes
    // the form itself.
    owned.reset();
    QWidget* sheet = pgcMain_->widget(tab);
    // removeTab only detaches the page in Qt, so the sheet is deleted separately.
    pgcMain_->removeTab(tab);
    delete sheet;
    changingTabs_ = false;
    // Closing the last of three tabs, index 2, leaves two and activates min(2, 1) = 1. Closing
    // index 0 activates the new tab 0.
    if (pgcMain_->count() > 0)
        ActivateTab(std::min(tab, pgcMain_->count() - 1));
    UpdateActions();
}

void TArcViewerForm::CloseLayout()
{
    if (pgcMain_->currentIndex() >= 0)
        CloseTab(pgcMain_->currentIndex());
}

// Renames the current tab and its layout together. Cancelling changes nothing, and a name already
// used by another tab throws.
void TArcViewerForm::RenameLayout()
{
    const int tab = pgcMain_->currentIndex();
    TArchiveProcessor* p = CurrentProcessor();
    if (!p)
        return;
    std::string name = p->Layout().Name;
    if (!TInputStringForm::OpenModal("Переименовать", "Новое имя:", name, 100,
                                     TInputStringForm::ValidateNotBlank, {}, this))
        return;
    // Normalized before the comparison, so that the text checked is the text that will be shown.
    name = NormalizeSentence(name);
    // The tab's own caption is skipped, so confirming the old name is not a clash.
    for (int i = 0; i < pgcMain_->count(); ++i)
        if (i != tab && AnsiSameText(pgcMain_->tabText(i).toStdString(), name))
            throw Exception(Format("Представление \"%s\" уже существует.", name.c_str()));
    p->SetName(name);
    pgcMain_->setTabText(tab, QString::fromStdString(name));
}

// Returns to the tab remembered last. The entry is not removed here; PageChanged does that once
// the tab is activated.
void TArcViewerForm::Back()
{
    if (backList_.empty())
        return;
    TArchiveProcessor* target = backList_.back();
    // The list keeps pointers because tab indexes shift when tabs close, so the index is looked up
    // now. CloseTab drops closed processors from the list, which is why the search must succeed.
    const auto it = std::find_if(processors_.begin(), processors_.end(),
                                 [&](const auto& p) { return p.get() == target; });
    OX_ASSERT(it != processors_.end());
    ActivateTab(static_cast<int>(it - processors_.begin()));
}

void TArcViewerForm::ShowLayoutMenu(int tab, const QPoint& globalPos)
{
    // The menu's commands act on the current tab, so the clicked one is made current first.
    ActivateTab(tab);
    pmLayout_->popup(globalPos);
}

// One suitable entry is enough: a stored work, or a class in the directory category, whose
// contents can be listed for works. An empty catalog is refused.
bool TArcViewerForm::AcceptsWorks(const ToxCatalog& catalog)
{
    for (int i = 0; i < catalog.GetHeaderCount(); ++i) {
        const std::string& cls = catalog.GetHeaders(i).ClassName;
        if (AnsiSameText(cls, NiceClassName(ToxArcTest::StaticClass())))
            return true;
        // A class name the registry does not know gives null and is passed over.
        const TClassDescriptor* d = ClassRegistry().GetClass(cls);
        if (d && d->LookupCategory("catDirectory"))
            return true;
    }
    return false;
}

bool TArcViewerForm::AcceptsMime(const QMimeData* mime) const
{
    if (!mime)
        return false;
    TNavigatorDragObject drag;
    try {
        // Data that did not come from the program's own navigator raises an exception, which here
        // just means it is not accepted.
        ObjectFromOwnDragData(*mime, drag);
    } catch (const Exception&) {
        return false;
    }
    return AcceptsWorks(drag.Catalog);
}

void TArcViewerForm::DropWorks(const ToxCatalog& catalog)
{
    LoadWorks(catalog);
}

void TArcViewerForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsMime(event->mimeData()))
        event->acceptProposedAction();
}

void TArcViewerForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsMime(event->mimeData()))
        event->acceptProposedAction();
}

void TArcViewerForm::dropEvent(QDropEvent* event)
{
    TNavigatorDragObject drag;
    try {
        ObjectFromOwnDragData(*event->mimeData(), drag);
    } catch (const Exception&) {
        return;
    }
    // The drop is accepted before the load starts, so an error while loading does not leave the
    // event unanswered.
    event->acceptProposedAction();
    DropWorks(drag.Catalog);
}

bool TArcViewerForm::CanSelectAll() const
{
    const TArchiveProcessor* p = CurrentProcessor();
    // A closed processor has no view to select in, so it is ruled out before being asked.
    // CanDelete does the same.
    return p && p->Opened() && p->CanSelectAll();
}

void TArcViewerForm::SelectAll()
{
    if (CanSelectAll())
        CurrentProcessor()->SelectAll();
}

bool TArcViewerForm::CanDelete() const
{
    const TArchiveProcessor* p = CurrentProcessor();
    return p && p->Opened() && p->CanDeleteSelection();
}

void TArcViewerForm::DeleteSelection()
{
    // Asks again instead of trusting the caller, because the processor's own method asserts that
    // something is selected.
    if (CanDelete())
        CurrentProcessor()->DeleteSelection();
    UpdateStatus();
}
