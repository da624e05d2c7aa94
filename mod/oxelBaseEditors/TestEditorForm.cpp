/*
 * Builds the test editor's window and keeps its commands, menus and status bar in step with the
 * selection. The constructor makes the actions, then the widgets that show them, then the menus
 * and the command bar; the test's own data arrives later, in Setup. Most user input ends in an
 * action held in actions_ under its name, whose enabled state UpdateActions derives from the
 * selected rows and section. Selection, focus and menu signals therefore all lead to
 * UpdateActions. Questions can also be dragged between the list and the section tree, carried by a
 * shared payload object.
 */
#include "mod/oxelBaseEditors/TestEditorForm.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/QuestionPreview.h"
#include "mod/oxelBaseEditors/TestEditorSupport.h"
#include "mod/oxelBaseEditors/TestSearchController.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/ListUtils.h"

using namespace testeditor;

namespace {

// The question list: drags the selected rows, takes drops of questions from any test editor.
class TQuestionListView : public TAdvListView {
public:
    explicit TQuestionListView(ToxTestEditorForm& form) : form_(form)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DragDrop);
    }

protected:
    // Replaces the view's own dragging, which would carry plain row data and remove the rows
    // itself after a move. A null payload means there is nothing to drag.
    void startDrag(Qt::DropActions /*supportedActions*/) override
    {
        std::shared_ptr<TQuestionDragObject> drag = form_.CreateQuestionDrag();
        if (!drag)
            return;
        auto* qdrag = new QDrag(this);
        // The drag object takes the mime data over, hence release(). The result of exec is not
        // used: the receiving view carries the drop out through DropQuestions.
        qdrag->setMimeData(TQuestionDragObject::CreateMimeData(std::move(drag)).release());
        qdrag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    }
    void dragEnterEvent(QDragEnterEvent* event) override { Accept(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Accept(*event); }
    // The base handler is not called, so the tree widget does not insert rows of its own. The null
    // section says that the drop was on the list and not on a node of the tree.
    void dropEvent(QDropEvent* event) override
    {
        std::shared_ptr<TQuestionDragObject> drag =
            TQuestionDragObject::FromMimeData(event->mimeData());
        if (!drag || !form_.AcceptsQuestionDrag(*drag))
            return event->ignore();
        event->acceptProposedAction();
        form_.DropQuestions(std::move(drag), nullptr,
                            viewport()->mapToGlobal(event->position().toPoint()));
    }
    // Used for both entering and moving, so the cursor shows all the way whether a drop is
    // possible. Data that holds no question payload gives a null drag and is refused.
    void Accept(QDropEvent& event)
    {
        const auto drag = TQuestionDragObject::FromMimeData(event.mimeData());
        if (drag && form_.AcceptsQuestionDrag(*drag))
            event.acceptProposedAction();
        else
            event.ignore();
    }

private:
    ToxTestEditorForm& form_;
};

// The section tree: takes drops of questions on its nodes.
class TSectionTreeView : public QTreeWidget {
public:
    explicit TSectionTreeView(ToxTestEditorForm& form) : form_(form)
    {
        // The tree only receives: its sections cannot be dragged with the mouse and are moved by
        // commands.
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { Accept(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Accept(*event); }
    void dropEvent(QDropEvent* event) override
    {
        std::shared_ptr<TQuestionDragObject> drag =
            TQuestionDragObject::FromMimeData(event->mimeData());
        // The node under the pointer decides the target section. Over the empty space there is
        // none, and the drop is refused; Accept makes the same test, so the cursor has already
        // shown it.
        QTreeWidgetItem* node = itemAt(event->position().toPoint());
        if (!drag || !node || !form_.AcceptsQuestionDrag(*drag))
            return event->ignore();
        event->acceptProposedAction();
        form_.DropQuestions(std::move(drag), DataOf<ToxSection>(node),
                            viewport()->mapToGlobal(event->position().toPoint()));
    }
    void Accept(QDropEvent& event)
    {
        const auto drag = TQuestionDragObject::FromMimeData(event.mimeData());
        if (drag && form_.AcceptsQuestionDrag(*drag) && itemAt(event.position().toPoint()))
            event.acceptProposedAction();
        else
            event.ignore();
    }

private:
    ToxTestEditorForm& form_;
};

// Made without a parent: the label gets one when the caller adds it to a layout.
QLabel* HeadingLabel(const char* text, const char* name, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Draws a dot over a 16 by 16 copy of the icon and leaves the base as it is. With its centre at
// 11.5 and a radius of 4 the dot spans 7.5 to 15.5 both ways, the lower right corner. Its outline
// in the background colour sets it off from the picture.
QIcon testeditor::MarkedIcon(const QIcon& base, const QPalette& palette)
{
    QPixmap pixmap = base.pixmap(16, 16);
    // A base without a picture gives a transparent square, so the mark appears alone.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette.color(QPalette::Base), 1));
    p.setBrush(QColor(0xE0, 0xA8, 0x2E));
    p.drawEllipse(QPointF(11.5, 11.5), 4, 4);
    return QIcon(pixmap);
}

// ---- the window

ToxTestEditorForm::ToxTestEditorForm(QWidget* parent) : ToxEditorForm(parent)
{
    setObjectName("TestEditorForm");
    tmSelectionChange_ = new TGuardedTimer(this);
    // Selection changes start this timer and SelectionTick does the follow-up work, outside the
    // list's own signal.
    tmSelectionChange_->SetInterval(1);
    connect(tmSelectionChange_, &TGuardedTimer::Timeout, this, &ToxTestEditorForm::SelectionTick);
    // The order matters: the layout puts the actions on tool bars, the menus attach to the list,
    // the tree and the add button, and the command bar picks its letters after the other captions
    // of the window exist.
    BuildActions();
    BuildLayout();
    BuildMenus();
    BuildCommandBar();
}

// The child widgets outlive this body: QWidget's destructor deletes them after this class's own
// members are gone. A signal they send at that point must no longer reach a handler here, so the
// connections are cut first.
ToxTestEditorForm::~ToxTestEditorForm()
{
    // Focus and selections change while the widgets go; the actions are gone by then.
    appSignals_.Close();
    lvQuestions_->disconnect(this);
    tvSections_->disconnect(this);
    tbcQuestion_->disconnect(this);
    pmCopyMove_->disconnect(this);
    // The editor goes before the base frees the test it edits.
    tbcQuestion_->disconnect(this);
    if (host_)
        host_->SetQuestion(nullptr);
    search_.reset();  // it observes the test
    if (preview_)
        preview_->Close();
}

ToxTestEditorForm* ToxTestEditorForm::OpenTest(TID testID)
{
    // Owned by the smart pointer until the test is open, so an exception from OpenObject deletes
    // the window. The returned pointer does not pass ownership to the caller.
    auto window = std::make_unique<ToxTestEditorForm>();
    window->OpenObject(testID, ToxTest::StaticClass());
    window->showMaximized();
    return window.release();  // closing it deletes it
}

ToxTest& ToxTestEditorForm::Test() const
{
    // For use once a test is open; code that can run earlier checks Obj() first, as UpdateActions
    // does.
    auto* test = dynamic_cast<ToxTest*>(Obj());
    OX_ASSERT(test != nullptr);
    return *test;
}

void ToxTestEditorForm::Setup()
{
    ToxEditorForm::Setup();
    OX_ASSERT(dynamic_cast<ToxTest*>(Obj()) != nullptr);
    kinds_ = LoadQuestionKinds();
    // kindIcons_ runs parallel to kinds_: the same index gives a kind and its icon, so both are
    // always refilled together.
    kindIcons_.clear();
    for (const TQuestionKind& kind : kinds_)
        kindIcons_.push_back(TransparentBitmapIcon(kind.Icon));
    // The menus are filled before a kind is chosen, because ChooseQuestionKind marks its item in
    // them.
    FillKindMenus();
    if (!kinds_.empty())
        ChooseQuestionKind(0);
    ReloadProfiles();
    BuildTree();
    SetupSearch();
    UpdateActions();
}

void ToxTestEditorForm::ReloadProfiles()
{
    // Stays empty for a test that has no ID yet, without an installed storage, or when the test
    // has no stored profiles. The preview then receives an empty collection, which replaces any
    // earlier one.
    ToxTestProfileCollection profiles;
    if (ObjectID() > 0 && StorageFacilityInstalled()) {
        TStorageFacility& store = StorageFacility();
        // The profiles are looked up under the test's own ID by their standard name; an ID of 0
        // means there are none.
        const TID id = store.IDByName(ObjectID(), ToxTestProfileCollection::GetStandardName());
        if (id != 0)
            profiles.Assign(*store.FindTypedObject<ToxTestProfileCollection>(id));
    }
    ReloadProfiles(profiles);
}

// Takes a collection the caller already has; ObjectSaved uses it to pass on the profiles from an
// open editor without reading the storage.
void ToxTestEditorForm::ReloadProfiles(const ToxTestProfileCollection& profiles)
{
    preview_->SetProfiles(profiles);
}

// A name that was never registered fails the assertion here, instead of giving a null action that
// breaks later.
QAction* ToxTestEditorForm::ActionByName(const char* name) const
{
    const auto found = actions_.find(name);
    OX_ASSERT(found != actions_.end());
    return found->second;
}

void ToxTestEditorForm::AddActions(std::initializer_list<TActionDef> defs)
{
    for (const TActionDef& d : defs) {
        QAction* action = AddWindowAction(*this, d.Name, d.Caption, d.Shortcut);
        // An entry without a handler is only created and registered; BuildActions connects it
        // afterwards.
        if (d.Run)
            connect(action, &QAction::triggered, this, d.Run);
        actions_[d.Name] = action;
    }
}

void ToxTestEditorForm::BuildActions()
{
    // The names are keys: menus, tool bars and UpdateActions find the actions by them, so renaming
    // one means changing each use. Entries with nullptr are connected below: six pass a flag
    // through a lambda, and the last is actFindQuestion.
    AddActions({
        {"actAddQuestion", "Добавить вопрос", QKeySequence(Qt::Key_F2),
         &ToxTestEditorForm::AddQuestion},
        {"actDeleteQuestion", "Удалить вопрос", {}, &ToxTestEditorForm::DeleteSelectedQuestions},
        {"actShowQuestionProperties",
         "Свойства...",
         {},
         &ToxTestEditorForm::ShowQuestionProperties},
        {"actEditWeight", "Задать вес вопроса...", QKeySequence(Qt::Key_F3),
         &ToxTestEditorForm::EditWeight},
        {"actEditQuestionModifiers", "Редактировать модификаторы вопроса...",
         QKeySequence(Qt::Key_F4), &ToxTestEditorForm::EditQuestionModifiers},
        {"actDisableQuestions", "Запретить использование", {}, nullptr},
        {"actEnableQuestions", "Разрешить использование", {}, nullptr},
        {"actEditLabels", "Редактировать метки...", QKeySequence(Qt::CTRL | Qt::Key_E),
         &ToxTestEditorForm::EditLabels},
        {"actMoveUp", "Переместить вопрос выше", QKeySequence(Qt::CTRL | Qt::Key_U), nullptr},
        {"actMoveDown", "Переместить вопрос ниже", QKeySequence(Qt::CTRL | Qt::Key_D), nullptr},
        {"actAddSection", "Добавить раздел...", QKeySequence(Qt::SHIFT | Qt::Key_F2),
         &ToxTestEditorForm::AddSection},
        {"actRenameSection", "Переименовать...", QKeySequence(Qt::SHIFT | Qt::Key_F3),
         &ToxTestEditorForm::RenameSection},
        {"actDeleteSection", "Удалить раздел", {}, &ToxTestEditorForm::DeleteSection},
        {"actEditSectionModifiers", "Редактировать модификаторы раздела...",
         QKeySequence(Qt::SHIFT | Qt::Key_F4), &ToxTestEditorForm::EditSectionModifiers},
        {"actMoveSectionUp", "Переместить раздел выше",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), nullptr},
        {"actMoveSectionDown", "Переместить раздел ниже",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), nullptr},
        {"actFindQuestion", "Поиск...", QKeySequence(Qt::CTRL | Qt::Key_F), nullptr},
    });
    connect(actions_["actDisableQuestions"], &QAction::triggered, this,
            [this] { SetQuestionsDisabled(true); });
    connect(actions_["actEnableQuestions"], &QAction::triggered, this,
            [this] { SetQuestionsDisabled(false); });
    connect(actions_["actMoveUp"], &QAction::triggered, this, [this] { MoveQuestions(true); });
    connect(actions_["actMoveDown"], &QAction::triggered, this, [this] { MoveQuestions(false); });
    connect(actions_["actMoveSectionUp"], &QAction::triggered, this, [this] { MoveSection(true); });
    connect(actions_["actMoveSectionDown"], &QAction::triggered, this,
            [this] { MoveSection(false); });
    connect(actions_["actFindQuestion"], &QAction::triggered, this,
            &ToxTestEditorForm::FindQuestion);
    // BuildLayout also takes actShowProblems from actions_, which the table above does not make,
    // so the search actions have to be built before the layout.
    BuildSearchActions();

    actions_["actAddQuestion"]->setIcon(CommandIcon(TCommandIcon::New));
    actions_["actDeleteQuestion"]->setIcon(CommandIcon(TCommandIcon::Delete));
    actions_["actShowQuestionProperties"]->setIcon(CommandIcon(TCommandIcon::Properties));
    actions_["actMoveUp"]->setIcon(CommandIcon(TCommandIcon::MoveUp));
    actions_["actMoveDown"]->setIcon(CommandIcon(TCommandIcon::MoveDown));
    actions_["actAddSection"]->setIcon(CommandIcon(TCommandIcon::New));
    actions_["actDeleteSection"]->setIcon(CommandIcon(TCommandIcon::Delete));
    actions_["actMoveSectionUp"]->setIcon(CommandIcon(TCommandIcon::MoveUp));
    actions_["actMoveSectionDown"]->setIcon(CommandIcon(TCommandIcon::MoveDown));
    actions_["actFindQuestion"]->setIcon(CommandIcon(TCommandIcon::Find));
}

void ToxTestEditorForm::BuildLayout()
{
    tbrMain_ = addToolBar(QStringLiteral("Вопросы"));
    tbrMain_->setObjectName("tbrMain");
    tbrMain_->setMovable(false);
    tbrMain_->setIconSize(QSize(16, 16));
    tbrMain_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbrMain_->addAction(actions_["actAddQuestion"]);
    // The button the tool bar made for the action; BuildMenus hangs the list of question kinds on
    // it. The cast may give null, which is checked there.
    tbAddQuestion_ =
        qobject_cast<QToolButton*>(tbrMain_->widgetForAction(actions_["actAddQuestion"]));
    tbrMain_->addAction(actions_["actDeleteQuestion"]);
    tbrMain_->addAction(actions_["actShowQuestionProperties"]);
    tbrMain_->addSeparator();
    tbrMain_->addAction(actions_["actEditWeight"]);
    tbrMain_->addAction(actions_["actEditQuestionModifiers"]);
    // One button for two opposite commands, so it cannot simply show one of the actions;
    // UpdateActions sets its state from the selected questions.
    tbDisable_ = new QToolButton(tbrMain_);
    tbDisable_->setObjectName("tbDisable");
    tbDisable_->setText(QStringLiteral("Запретить использование вопроса"));
    tbDisable_->setToolTip(tbDisable_->text());
    tbDisable_->setIcon(CommandIcon(TCommandIcon::Ban));
    tbDisable_->setCheckable(true);
    tbDisable_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Keeps the focus where it was: the delete and select-all commands depend on whether the list
    // or the tree has it.
    tbDisable_->setFocusPolicy(Qt::NoFocus);
    // Disabling wins in a mixed selection: with two enabled questions and one disabled,
    // actDisableQuestions is enabled and the click disables. Only when all selected questions are
    // disabled does it enable them.
    connect(tbDisable_, &QToolButton::clicked, this,
            [this] { SetQuestionsDisabled(ActionByName("actDisableQuestions")->isEnabled()); });
    // It does what one of the two commands of the list's menu does.
    SetCommandRoute(*tbDisable_, {actions_["actDisableQuestions"], actions_["actEnableQuestions"]});
    tbrMain_->addWidget(tbDisable_);
    tbrMain_->addSeparator();
    tbrMain_->addAction(actions_["actMoveUp"]);
    tbrMain_->addAction(actions_["actMoveDown"]);
    tbrMain_->addSeparator();
    tbrMain_->addAction(actions_["actFindQuestion"]);
    // The bar's general style is text beside the icon, which actAddQuestion keeps because its
    // caption names the kind. The buttons named here shrink to their icon, or to text alone where
    // no icon was set, as for actEditWeight.
    for (const char* name :
         {"actDeleteQuestion", "actShowQuestionProperties", "actEditWeight",
          "actEditQuestionModifiers", "actMoveUp", "actMoveDown", "actFindQuestion"})
        if (auto* b = qobject_cast<QToolButton*>(tbrMain_->widgetForAction(actions_[name])))
            b->setToolButtonStyle(b->icon().isNull() ? Qt::ToolButtonTextOnly
                                                     : Qt::ToolButtonIconOnly);
    addToolBarBreak();  // the commands in a row of their own, so neither bar is cut
    tbrCommands_ = addToolBar(QStringLiteral("Команды"));
    tbrCommands_->setObjectName("tbrCommands");
    tbrCommands_->setMovable(false);
    tbrCommands_->setIconSize(QSize(16, 16));
    tbrCommands_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("Splitter");
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    pnlLeft_ = new QWidget(splitter);
    pnlLeft_->setObjectName("pnlLeft");
    pnlLeft_->setMinimumWidth(229);
    auto* leftLayout = new QVBoxLayout(pnlLeft_);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* sectionSplitter = new QSplitter(Qt::Vertical, pnlLeft_);
    sectionSplitter->setObjectName("SectionSplitter");
    sectionSplitter->setChildrenCollapsible(false);
    leftLayout->addWidget(sectionSplitter);

    auto* pnlQuestions = new QWidget(sectionSplitter);
    pnlQuestions->setObjectName("pnlQuestions");
    pnlQuestions->setMinimumHeight(50);
    auto* questionsLayout = new QVBoxLayout(pnlQuestions);
    questionsLayout->setContentsMargins(0, 0, 0, 0);
    lvQuestions_ = new TQuestionListView(*this);
    lvQuestions_->setObjectName("lvQuestions");
    lvQuestions_->setColumnCount(3);
    lvQuestions_->setHeaderLabels({"N", "Текст", "Вес"});
    lvQuestions_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvQuestions_->header()->setSectionsClickable(false);
    // The number and weight columns have set widths, so the last column must not stretch; the text
    // column between them is the one that adapts.
    lvQuestions_->header()->setStretchLastSection(false);
    lvQuestions_->setColumnWidth(0, 56);
    lvQuestions_->setColumnWidth(2, 36);
    lvQuestions_->SetAutoSizeColumn(1);
    lvQuestions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvQuestions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvQuestions_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets Qt measure one row for all of them, which speeds up long lists but requires that rows
    // have the same height.
    lvQuestions_->setUniformRowHeights(true);
    auto* pnlQuestionsHeading = new QWidget(pnlQuestions);
    pnlQuestionsHeading->setObjectName("pnlQuestionsHeading");
    auto* headingLayout = new QHBoxLayout(pnlQuestionsHeading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->addWidget(HeadingLabel(" Вопросы", "lblQuestions", lvQuestions_), 1);
    btnShowProblems_ = new QToolButton(pnlQuestionsHeading);
    btnShowProblems_->setObjectName("btnShowProblems");
    btnShowProblems_->setDefaultAction(actions_["actShowProblems"]);
    btnShowProblems_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnShowProblems_->setAutoRaise(true);
    btnShowProblems_->setFocusPolicy(Qt::NoFocus);
    headingLayout->addWidget(btnShowProblems_);
    questionsLayout->addWidget(pnlQuestionsHeading);
    questionsLayout->addWidget(lvQuestions_);
    lvQuestions_->setAccessibleName(QStringLiteral("Вопросы"));

    auto* pnlSections = new QWidget(sectionSplitter);
    pnlSections->setObjectName("pnlSections");
    pnlSections->setMinimumHeight(125);
    auto* sectionsLayout = new QVBoxLayout(pnlSections);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    tvSections_ = new TSectionTreeView(*this);
    tvSections_->setObjectName("tvSections");
    tvSections_->setHeaderHidden(true);
    tvSections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvSections_->setContextMenuPolicy(Qt::CustomContextMenu);
    tvSections_->setAccessibleName(QStringLiteral("Разделы"));
    sectionsLayout->addWidget(HeadingLabel(" Разделы", "lblSections", tvSections_));
    sectionsLayout->addWidget(tvSections_);
    tbrSections_ = new QToolBar(pnlSections);
    tbrSections_->setObjectName("tbrSections");
    tbrSections_->setIconSize(QSize(16, 16));
    tbrSections_->addAction(actions_["actAddSection"]);
    tbrSections_->addAction(actions_["actDeleteSection"]);
    tbrSections_->addSeparator();
    tbrSections_->addAction(actions_["actEditSectionModifiers"]);
    tbrSections_->addSeparator();
    tbrSections_->addAction(actions_["actMoveSectionUp"]);
    tbrSections_->addAction(actions_["actMoveSectionDown"]);
    if (auto* b = qobject_cast<QToolButton*>(
            tbrSections_->widgetForAction(actions_["actEditSectionModifiers"])))
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    sectionsLayout->addWidget(tbrSections_);
    // Extra height goes to the question list, while the section panel keeps its size.
    sectionSplitter->setStretchFactor(0, 1);

    auto* pnlRight = new QWidget(splitter);
    pnlRight->setObjectName("pnlRight");
    pnlRight->setMinimumWidth(367);
    auto* rightLayout = new QVBoxLayout(pnlRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    tbcQuestion_ = new QTabWidget(pnlRight);
    tbcQuestion_->setObjectName("tbcQuestion");
    host_ = new TQuestionEditorHost(tbcQuestion_);
    tbcQuestion_->addTab(host_, QStringLiteral("Разработка"));
    preview_ = new TQuestionPreviewArea(tbcQuestion_);
    // A callback, so the preview asks for the question at the moment it needs it. With no question
    // or several selected it gets null.
    preview_->SelectedQuestion = [this]() -> TQuestion* {
        const std::vector<TQuestion*> selected = SelectedQuestions();
        return selected.size() == 1 ? selected.front() : nullptr;
    };
    tbcQuestion_->addTab(preview_, QStringLiteral("Просмотр"));
    tbcQuestion_->setCurrentIndex(0);
    // Connected after the tabs are added and the first is chosen, since both can emit
    // currentChanged while the window is still being built.
    connect(tbcQuestion_, &QTabWidget::currentChanged, this,
            &ToxTestEditorForm::QuestionTabChanged);
    auto* rightSplitter = new QSplitter(Qt::Vertical, pnlRight);
    rightSplitter->setObjectName("SearchSplitter");
    rightSplitter->setChildrenCollapsible(false);
    rightSplitter->addWidget(tbcQuestion_);
    rightSplitter->addWidget(BuildSearchPanel(rightSplitter));
    rightSplitter->setStretchFactor(0, 1);
    rightLayout->addWidget(rightSplitter);
    // A second connection to the same signal; Qt calls direct connections in the order they were
    // made, so this runs after QuestionTabChanged.
    connect(tbcQuestion_, &QTabWidget::currentChanged, this, [this] { ClearSearchExclusion(); });
    // Widening the window widens the editor side; the list and the sections keep their width.
    splitter->setStretchFactor(1, 1);

    lblStatusCount_ = new QLabel(this);
    lblStatusCount_->setObjectName("lblStatusCount");
    lblStatusCount_->setMinimumWidth(229);
    lblStatusLabels_ = new QLabel(this);
    lblStatusLabels_->setObjectName("lblStatusLabels");
    lblStatusLabels_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(lblStatusCount_);
    statusBar()->addWidget(lblStatusLabels_, 1);
    // A label has no double-click signal, so eventFilter picks the event up.
    lblStatusLabels_->installEventFilter(this);

    connect(tvSections_, &QTreeWidget::itemSelectionChanged, this,
            &ToxTestEditorForm::SectionSelected);
    // The actions are refreshed at once, while the rest waits for the timer's SelectionTick.
    connect(lvQuestions_, &QTreeWidget::itemSelectionChanged, this, [this] {
        ClearSearchExclusion();
        tmSelectionChange_->Start();
        UpdateActions();
    });
    // Triggers the action and not the method, so a double click does nothing while the command is
    // disabled.
    connect(lvQuestions_, &QTreeWidget::itemDoubleClicked, this,
            [this] { ActionByName("actEditLabels")->trigger(); });
    appSignals_.OnFocusChanged([this](QWidget*, QWidget*) { UpdateActions(); });
}

void ToxTestEditorForm::BuildMenus()
{
    pmAddQuestion_ = new QMenu(this);
    pmAddQuestion_->setObjectName("pmAddQuestion");
    // Both kind menus, this one under the add button and the submenu of the list's context menu,
    // are created empty; FillKindMenus fills them in Setup, once the kinds are loaded.
    if (tbAddQuestion_) {
        tbAddQuestion_->setMenu(pmAddQuestion_);
        tbAddQuestion_->setPopupMode(QToolButton::MenuButtonPopup);
    }
    pmQuestions_ = new QMenu(this);
    pmQuestions_->setObjectName("pmQuestions");
    miAddQuestion_ = pmQuestions_->addMenu(QStringLiteral("Добавить"));
    miAddQuestion_->setObjectName("miAddQuestion");
    pmQuestions_->addSeparator();
    // A menu item with a shorter caption for an existing action: the context menu already makes
    // clear that a question is meant.
    AddCommandItem(*pmQuestions_, QStringLiteral("Задать вес..."), *actions_["actEditWeight"]);
    AddCommandItem(*pmQuestions_, QStringLiteral("Редактировать модификаторы..."),
                   *actions_["actEditQuestionModifiers"]);
    pmQuestions_->addSeparator();
    AddCommandItem(*pmQuestions_, QStringLiteral("Переместить выше"), *actions_["actMoveUp"]);
    AddCommandItem(*pmQuestions_, QStringLiteral("Переместить ниже"), *actions_["actMoveDown"]);
    pmQuestions_->addSeparator();
    pmQuestions_->addAction(actions_["actDisableQuestions"]);
    pmQuestions_->addAction(actions_["actEnableQuestions"]);
    pmQuestions_->addSeparator();
    pmQuestions_->addAction(actions_["actEditLabels"]);
    pmQuestions_->addSeparator();
    AddCommandItem(*pmQuestions_, QStringLiteral("Удалить"), *actions_["actDeleteQuestion"]);
    pmQuestions_->addSeparator();
    pmQuestions_->addAction(actions_["actShowQuestionProperties"]);
    connect(lvQuestions_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        UpdateActions();
        pmQuestions_->popup(lvQuestions_->viewport()->mapToGlobal(p));
    });

    pmSections_ = new QMenu(this);
    pmSections_->setObjectName("pmSections");
    AddCommandItem(*pmSections_, QStringLiteral("Добавить..."), *actions_["actAddSection"]);
    pmSections_->addSeparator();
    AddCommandItem(*pmSections_, QStringLiteral("Удалить"), *actions_["actDeleteSection"]);
    pmSections_->addAction(actions_["actRenameSection"]);
    pmSections_->addSeparator();
    AddCommandItem(*pmSections_, QStringLiteral("Редактировать модификаторы..."),
                   *actions_["actEditSectionModifiers"]);
    pmSections_->addSeparator();
    AddCommandItem(*pmSections_, QStringLiteral("Переместить выше"), *actions_["actMoveSectionUp"]);
    AddCommandItem(*pmSections_, QStringLiteral("Переместить ниже"),
                   *actions_["actMoveSectionDown"]);
    connect(tvSections_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The commands of this menu work on the selected section, so the node under the pointer is
        // selected before the states are computed. A click on the empty space leaves the selection
        // as it was.
        if (QTreeWidgetItem* node = tvSections_->itemAt(p))
            tvSections_->setCurrentItem(node);  // a right click selects
        UpdateActions();
        pmSections_->popup(tvSections_->viewport()->mapToGlobal(p));
    });

    // Asks after a drop what to do with the questions; both choices go to FinishDrop, which gets
    // true for a move.
    pmCopyMove_ = new QMenu(this);
    pmCopyMove_->setObjectName("pmCopyMove");
    QAction* copy = pmCopyMove_->addAction(QStringLiteral("Скопировать"));
    copy->setObjectName("miDragCopy");
    connect(copy, &QAction::triggered, this, [this] { FinishDrop(false); });
    miDragMove_ = pmCopyMove_->addAction(QStringLiteral("Переместить"));
    miDragMove_->setObjectName("miDragMove");
    connect(miDragMove_, &QAction::triggered, this, [this] { FinishDrop(true); });
    pmCopyMove_->addSeparator();
    pmCopyMove_->addAction(QStringLiteral("Отмена"))->setObjectName("miDragCancel");
    // A menu closed without a choice drops the payload; a chosen item runs first.
    connect(pmCopyMove_, &QMenu::aboutToHide, this,
            [this] { TCommandGuard::Post(this, [this] { pending_ = {}; }); });
    // Keep their own enabled states current whenever the list's menu opens.
    connect(pmQuestions_, &QMenu::aboutToShow, this, &ToxTestEditorForm::UpdateActions);
}

void ToxTestEditorForm::FillKindMenus()
{
    // Emptied first, so that a repeated call does not double the items.
    pmAddQuestion_->clear();
    miAddQuestion_->clear();
    for (size_t i = 0; i < kinds_.size(); ++i) {
        // Both menus get the same items in the same order and nothing else. ChooseQuestionKind
        // depends on this when it addresses an item by the kind's index.
        for (QMenu* menu : {pmAddQuestion_, miAddQuestion_}) {
            QAction* item = menu->addAction(kindIcons_[i], QString::fromStdString(kinds_[i].Title));
            item->setObjectName(QString::fromStdString(kinds_[i].Name));
            item->setCheckable(true);
            const int index = static_cast<int>(i);
            // The kind is set first, because the add action uses the one chosen last. Triggering
            // the action also respects its enabled state.
            connect(item, &QAction::triggered, this, [this, index] {
                ChooseQuestionKind(index);
                ActionByName("actAddQuestion")->trigger();
            });
        }
    }
    // Without kinds the submenu would open empty, so its entry is hidden.
    miAddQuestion_->menuAction()->setVisible(!kinds_.empty());
}

void ToxTestEditorForm::ChooseQuestionKind(int index)
{
    OX_ASSERT(index >= 0 && index < static_cast<int>(kinds_.size()));
    newKind_ = index;
    QAction* add = ActionByName("actAddQuestion");
    // The add action itself takes on the caption and icon of the kind, so its tool button shows
    // what a click will add.
    add->setText(QString::fromStdString(AddQuestionCaption(kinds_[index].Title)));
    add->setToolTip(add->text());
    add->setIcon(kindIcons_[index].isNull() ? CommandIcon(TCommandIcon::New) : kindIcons_[index]);
    for (QMenu* menu : {pmAddQuestion_, miAddQuestion_}) {
        const QList<QAction*> items = menu->actions();
        // The items are in no exclusive group, so every mark is set here. The chosen item also
        // displays the add action's key, and the others lose it.
        for (int i = 0; i < items.size(); ++i) {
            items[i]->setChecked(i == index);
            items[i]->setShortcut(i == index ? add->shortcut() : QKeySequence());
            items[i]->setShortcutContext(Qt::WidgetShortcut);  // the action owns the key
        }
        menu->setDefaultAction(items.value(index));
    }
    UpdateActions();
}

void ToxTestEditorForm::BuildCommandBar()
{
    const std::vector<TTestEditorCommandInfo> commands = LoadTestEditorCommands();
    // The bar's buttons take no focus: each command shows a letter of its own in the window.
    QSet<QString> letters = WindowLetters(*this);
    for (const TTestEditorCommandInfo& c : commands) {
        // The bar is empty before the first command, so a separator leads it whether or not the
        // command asks for one.
        if (c.SeparatorBefore || tbrCommands_->actions().isEmpty())
            tbrCommands_->addSeparator();
        auto* action = new QAction(QString::fromStdString(c.Title), tbrCommands_);
        action->setObjectName(QString::fromStdString(c.Name));
        action->setToolTip(action->text());
        // Tool buttons show the icon text, so the letter appears on the button while the action's
        // own text and tooltip stay as they were.
        action->setIconText(WithFreeLetter(action->text(), letters));
        if (const QString letter = AltLetterOf(action->iconText()); !letter.isEmpty())
            letters.insert(letter);
        OX_ASSERT(c.Icon16.empty() || LoadBitmapFromString(c.Icon16).size() == QSize(16, 16));
        action->setIcon(TransparentBitmapIcon(c.Icon16));
        // The handler keeps its own copy of the name, since the list of commands is gone when this
        // method returns.
        const std::string name = c.Name;
        connect(action, &QAction::triggered, this, [this, name] { RunCommand(name); });
        tbrCommands_->addAction(action);
        tbrCommands_->widgetForAction(action)->setObjectName("tb" + action->objectName());
    }
}

void ToxTestEditorForm::RunCommand(const std::string& name)
{
    // The command class is looked up by name at each click, and the command receives the open test
    // through the context.
    ToxTestEditorCommandContext context(Test());
    ToxTestEditorCommand::Execute(ToxTestEditorCommand::FindClass(name), context);
}

void ToxTestEditorForm::ObjectSaved(ToxEditorForm& editor)
{
    const auto* profiles = qobject_cast<ToxTestProfileCollectionEditorForm*>(&editor);
    // The test for 0 matters when nothing is stored yet: a new test and a profile editor without a
    // test would both have ID 0 and seem to belong together.
    if (profiles && profiles->TestID() != 0 && profiles->TestID() == ObjectID())
        ReloadProfiles(profiles->Collection());
}

bool ToxTestEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on the labels of the single selected question edits them.
    if (watched == lblStatusLabels_ && event->type() == QEvent::MouseButtonDblClick &&
        SelectedRows().size() == 1) {
        ActionByName("actEditLabels")->trigger();
        return true;
    }
    return ToxEditorForm::eventFilter(watched, event);
}

// ---- enabled states and the status bar

void ToxTestEditorForm::UpdateActions()
{
    // Focus signals can arrive before a test is opened; there is nothing to derive the states from
    // until then.
    if (!Obj())
        return;
    const std::vector<int> rows = SelectedRows();
    const int count = lvQuestions_->topLevelItemCount();
    const std::vector<TQuestion*> selected = SelectedQuestions();
    // Both flags can be true at once, for a mixed selection, and both are false when nothing is
    // selected.
    const bool anyEnabled = std::any_of(selected.begin(), selected.end(),
                                        [](TQuestion* q) { return !q->GetDisabled(); });
    const bool anyDisabled = std::any_of(selected.begin(), selected.end(),
                                         [](TQuestion* q) { return q->GetDisabled(); });
    const ToxSection* section = SelectedSection();
    // The root section has no parent. It can be renamed and given modifiers but not deleted.
    const bool notRoot = section && section->Parent();
    ActionByName("actAddQuestion")->setEnabled(section && newKind_ >= 0);
    ActionByName("actDeleteQuestion")->setEnabled(!rows.empty());
    ActionByName("actShowQuestionProperties")->setEnabled(rows.size() == 1);
    ActionByName("actEditWeight")->setEnabled(!rows.empty());
    ActionByName("actEditQuestionModifiers")->setEnabled(rows.size() == 1);
    ActionByName("actDisableQuestions")->setEnabled(anyEnabled);
    ActionByName("actEnableQuestions")->setEnabled(anyDisabled);
    ActionByName("actEditLabels")->setEnabled(!rows.empty());
    // Reads the first and last entries as the lowest and highest selected rows. In a list of five,
    // rows 2 and 3 can move both ways; rows 0 and 2 cannot move up, because the first is already
    // at the top.
    ActionByName("actMoveUp")->setEnabled(!rows.empty() && rows.front() > 0);
    ActionByName("actMoveDown")->setEnabled(!rows.empty() && rows.back() < count - 1);
    ActionByName("actAddSection")->setEnabled(section != nullptr);
    ActionByName("actRenameSection")->setEnabled(section != nullptr);
    ActionByName("actDeleteSection")->setEnabled(notRoot);
    ActionByName("actEditSectionModifiers")->setEnabled(section != nullptr);
    ActionByName("actMoveSectionUp")->setEnabled(section && CanMoveSectionUp(*section));
    ActionByName("actMoveSectionDown")->setEnabled(section && CanMoveSectionDown(*section));

    // Mixed: indeterminate; all disabled: pressed.
    tbDisable_->setEnabled(anyEnabled || anyDisabled);
    // A tool button has no third state of its own, so a mixed selection is shown as pressed but
    // unchecked, with a property that tells it apart. Setting the check here also overrides the
    // toggle that a click makes by itself.
    tbDisable_->setChecked(anyDisabled && !anyEnabled);
    tbDisable_->setProperty("indeterminate", anyEnabled && anyDisabled);
    tbDisable_->setDown(anyEnabled && anyDisabled);
    // The preview counts a selection as single only while its tab is in front.
    preview_->SetSingleSelection(rows.size() == 1 && PreviewTabCurrent());
    UpdateStatus();
    // Sent last, so a listener that asks CanDelete or CanSelectAll in response sees the new
    // states.
    emit StateChanged();
}

void ToxTestEditorForm::UpdateStatus()
{
    // The labels appear for exactly one selected question; with none or several the panel is
    // cleared.
    const std::vector<TQuestion*> selected = SelectedQuestions();
    lblStatusCount_->setText(QString::fromStdString(
        QuestionCountStatus(static_cast<int>(selected.size()), lvQuestions_->topLevelItemCount())));
    lblStatusLabels_->setText(selected.size() == 1
                                  ? QString::fromStdString(FitWindowCaption(
                                        JoinStrings(selected[0]->GetLabelList(), "   ")))
                                  : QString());
}

std::string ToxTestEditorForm::StatusText(int panel) const
{
    // Panel 0 is the question count, and any other number gives the labels.
    return (panel == 0 ? lblStatusCount_ : lblStatusLabels_)->text().toStdString();
}

// ---- the main window's commands

bool ToxTestEditorForm::CanDelete() const
{
    // What the general delete command means depends on the focus: questions in the list, a section
    // in the tree, and nothing elsewhere.
    if (lvQuestions_->hasFocus())
        return ActionByName("actDeleteQuestion")->isEnabled();
    if (tvSections_->hasFocus())
        return ActionByName("actDeleteSection")->isEnabled();
    return false;
}

void ToxTestEditorForm::DeleteSelection()
{
    ToxEditorForm::DeleteSelection();
    // Repeats the focus choice of CanDelete. Triggering the action means that a disabled command,
    // such as deleting the root section, does nothing.
    if (lvQuestions_->hasFocus())
        ActionByName("actDeleteQuestion")->trigger();
    else if (tvSections_->hasFocus())
        ActionByName("actDeleteSection")->trigger();
}

bool ToxTestEditorForm::CanSelectAll() const
{
    // Only the question list supports this; the section tree never offers it.
    return lvQuestions_->hasFocus() && lvQuestions_->topLevelItemCount() > 0;
}

void ToxTestEditorForm::SelectAll()
{
    ToxEditorForm::SelectAll();
    // Does not look at the focus itself; that condition is left to CanSelectAll.
    lvQuestions_->selectAll();
}
