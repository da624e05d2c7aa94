/*
 * Edits a search request through two lists kept in step: the request's predicates and blocks_,
 * where entry i of one belongs to entry i of the other. The shared menu leads to AddPredicate,
 * which extends the request and has BuildBlock add the matching panel; a panel's delete button
 * leads to DeletePredicate, which removes both. Each of these changes, and each Edited signal from
 * a condition's editor, ends in UpdateActions, which derives the enabled state of the buttons.
 * Confirm checks all editors and then has them commit before the dialog accepts.
 */
#include "mod/oxelBaseEditors/SearchRequestEditor.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBaseEditors/QuestionPredicateEditor.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"

// Keeps references to the request and the test, so both must outlive the dialog. The widgets are
// created before any block, because BuildBlock inserts into blockLayout_ and UpdateActions touches
// the buttons and the AND/OR row.
TSearchRequestEditorForm::TSearchRequestEditorForm(TAndOrQuestionPredicate& request, ToxTest& test,
                                                   QWidget* parent)
    : QDialog(parent), request_(request), test_(test)
{
    setObjectName("SearchRequestEditorForm");
    setWindowTitle(QStringLiteral("Поиск вопросов"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);

    pmPredicateClasses_ = new QMenu(this);
    pmPredicateClasses_->setObjectName("pmPredicateClasses");
    for (const TClassDescriptor* d : ClassesByPriority(kQuestionPredicateCategory)) {
        const TCategoryDescriptor& category = d->FindCategory(kQuestionPredicateCategory);
        // A class with priority "0", or with none given, stays out of the menu. AddPredicate can
        // still create it by name.
        if (category.ValueOf("Priority", "0") == "0")
            continue;
        QAction* item =
            pmPredicateClasses_->addAction(QString::fromStdString(category.ValueOf("Title")));
        item->setObjectName(QString::fromStdString(d->Name()));
        const std::string name = d->Name();
        // The name is captured by value because it ends with this loop pass, while menuFromEdit_
        // is read when the item is triggered, since one menu serves both buttons.
        connect(item, &QAction::triggered, this,
                [this, name] { AddPredicate(name, menuFromEdit_); });
    }

    // A row of flat buttons rather than a tool bar, which would hide buttons at large fonts.
    auto* tbrMain = new QWidget(this);
    tbrMain->setObjectName("tbrMain");
    auto* bar = new QHBoxLayout(tbrMain);
    bar->setContentsMargins(0, 0, 0, 0);
    const auto flat = [&](QToolButton* button) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(button);
    };
    const auto menuButton = [&](const char* name, const char* text, TCommandIcon icon, bool edit) {
        auto* button = new QToolButton(tbrMain);
        button->setObjectName(name);
        button->setText(QString::fromUtf8(text));  // with its letter: it takes no focus
        // A tool tip would show the ampersand literally, so the mnemonic mark is removed.
        button->setToolTip(QString::fromUtf8(text).remove(u'&'));
        button->setIcon(CommandIcon(icon));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(pmPredicateClasses_);
        // Both buttons open the same menu, so the press records which one was used: true makes the
        // chosen class replace the present conditions, false appends it.
        connect(button, &QToolButton::pressed, this, [this, edit] { menuFromEdit_ = edit; });
        flat(button);
        return button;
    };
    btnEditPredicate_ =
        menuButton("btnEditPredicate", "&Изменить условие", TCommandIcon::Properties, true);
    auto* separator = new QFrame(tbrMain);
    separator->setFrameShape(QFrame::VLine);
    bar->addWidget(separator);
    btnAddPredicate_ = menuButton("btnAddPredicate", "&Добавить условие", TCommandIcon::Add, false);
    actClear_ =
        new QAction(CommandIcon(TCommandIcon::Clear), QStringLiteral("Удалить все условия"), this);
    actClear_->setObjectName("actClear");
    actClear_->setIconText(QStringLiteral("&Удалить все условия"));  // the button's letter
    connect(actClear_, &QAction::triggered, this, &TSearchRequestEditorForm::ClearPredicates);
    auto* btnClear = new QToolButton(tbrMain);
    btnClear->setObjectName("btnClear");
    btnClear->setDefaultAction(actClear_);
    flat(btnClear);
    bar->addStretch(1);
    layout->addWidget(tbrMain);

    auto* sbxPredicates = new QScrollArea(this);
    sbxPredicates->setObjectName("sbxPredicates");
    sbxPredicates->setFrameShape(QFrame::NoFrame);
    sbxPredicates->setAccessibleName(QStringLiteral("Условия"));
    // With a resizable content widget the panels follow the width of the area, and only the
    // vertical direction scrolls.
    sbxPredicates->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbxPredicates->setWidgetResizable(true);
    blockHost_ = new QWidget;
    blockLayout_ = new QVBoxLayout(blockHost_);
    blockLayout_->setSpacing(20);
    // This stretch stays the last layout item, because BuildBlock inserts panels before it. It
    // takes up the spare height, so a few conditions sit at the top instead of spreading out.
    blockLayout_->addStretch(1);
    sbxPredicates->setWidget(blockHost_);
    layout->addWidget(sbxPredicates, 1);

    auto* bvlAndOr = new QFrame(this);
    bvlAndOr->setObjectName("bvlAndOr");
    bvlAndOr->setFrameShape(QFrame::StyledPanel);
    auto* andOr = new QHBoxLayout(bvlAndOr);
    lblAndOr_ = new QLabel(QStringLiteral("Требуется выполнение:"), bvlAndOr);
    lblAndOr_->setObjectName("lblAndOr");
    rbAnd_ = new QRadioButton(QStringLiteral("&Всех условий"), bvlAndOr);
    rbAnd_->setObjectName("rbAnd");
    rbOr_ = new QRadioButton(QStringLiteral("&Любого условия"), bvlAndOr);
    rbOr_->setObjectName("rbOr");
    lblAndOr_->setBuddy(rbAnd_);
    andOr->addWidget(lblAndOr_);
    andOr->addWidget(rbAnd_);
    andOr->addWidget(rbOr_);
    andOr->addStretch(1);
    layout->addWidget(bvlAndOr);
    // The state, not the click: assistive tools toggle a button without clicking it.
    connect(rbAnd_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            request_.SetIsAnd(true);
    });
    connect(rbOr_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            request_.SetIsAnd(false);
    });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Найти"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    btnOk_ = ok;
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    connect(ok, &QPushButton::clicked, this, &TSearchRequestEditorForm::Confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A request that finds everything shows as no conditions at all.
    if (request_.GetPredicateCount() == 1 &&
        dynamic_cast<TTrueQuestionPredicate*>(&request_.GetPredicates(0)))
        request_.Clear();
    // Ascending order matters: BuildBlock inserts at the given index, so all earlier blocks must
    // already exist.
    for (int i = 0; i < request_.GetPredicateCount(); ++i)
        BuildBlock(i);
    (request_.GetIsAnd() ? rbAnd_ : rbOr_)->setChecked(true);
    SetMinimumClientSize(*this, {480, 300});
    UpdateActions();
}

TSearchRequestEditorForm::~TSearchRequestEditorForm() = default;

// Adding or deleting conditions and switching AND/OR change the request at once, so a false result
// does not mean that it is unchanged. Closing the window by other means than "Найти" also gives
// false.
bool TSearchRequestEditorForm::Execute(TAndOrQuestionPredicate& request, ToxTest& test,
                                       const QIcon& icon, QWidget* parent)
{
    TSearchRequestEditorForm form(request, test, parent);
    form.setWindowIcon(icon);
    CenterOverParent(form);
    RestoreFormPosition(form);
    return ShowModalForm(form) == QDialog::Accepted;
}

TQuestionPredicateEditorForm& TSearchRequestEditorForm::BlockEditor(int index) const
{
    OX_ASSERT(index >= 0 && index < BlockCount());
    return *blocks_[static_cast<size_t>(index)].Editor;
}

// Shows the predicate at index, which must already be in the request, as a panel at the same place
// in the layout and in blocks_. The index may be at most the present number of blocks. The editor
// is created before the panel, so a failure there leaves no empty frame behind.
void TSearchRequestEditorForm::BuildBlock(int index)
{
    std::unique_ptr<TQuestionPredicateEditorForm> editor =
        TQuestionPredicateEditorForm::CreateEditorFor(request_.GetPredicates(index), test_);
    auto* panel = new QFrame(blockHost_);
    panel->setFrameShape(QFrame::Box);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(1, 1, 1, 1);
    // Ownership passes from the smart pointer to the panel by way of setParent, so deleting the
    // panel also deletes the editor. The plain widget flag embeds the form instead of leaving it a
    // window.
    TQuestionPredicateEditorForm* shown = editor.release();
    shown->setParent(panel);
    shown->setWindowFlags(Qt::Widget);
    row->addWidget(shown, 1);
    auto* remove = new QToolButton(panel);
    remove->setObjectName("btnDeletePredicate");
    remove->setAutoRaise(true);
    remove->setIcon(CommandIcon(TCommandIcon::Delete));
    remove->setToolTip(QStringLiteral("Удалить условие"));
    remove->setAccessibleName(remove->toolTip());
    // Beside the condition's fields rather than on a tool bar: Tab reaches it after them.
    remove->setFocusPolicy(Qt::TabFocus);
    row->addWidget(remove, 0, Qt::AlignTop);
    // The block is found by its panel, not by the index it was built with, because deletions shift
    // the later ones. With three blocks, deleting block 0 moves the one built at index 2 to index
    // 1.
    connect(remove, &QToolButton::clicked, this, [this, panel] {
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (blocks_[i].Panel == panel)
                return DeletePredicate(static_cast<int>(i));
    });
    // An edit can make a condition valid or invalid, which decides whether "Найти" is enabled.
    connect(shown, &TQuestionPredicateEditorForm::Edited, this,
            &TSearchRequestEditorForm::UpdateActions);
    blockLayout_->insertWidget(index, panel);
    blocks_.insert(blocks_.begin() + index, {panel, shown});
}

// Appends a condition, or first clears the others when replacing. A TTrueQuestionPredicate never
// shares the request with other conditions: adding one clears the list, and so does adding
// anything while one is present.
void TSearchRequestEditorForm::AddPredicate(const std::string& name, bool replace)
{
    if (replace || AnsiSameText(name, "TrueQuestionPredicate") ||
        request_.ContainsClass(TTrueQuestionPredicate::StaticClass()))
        ClearPredicates();
    std::unique_ptr<TQuestionPredicate> predicate = TQuestionPredicate::CreateInstanceOf(name);
    predicate->Initialize();
    request_.Add(std::move(predicate));
    // If the editor cannot be built, the new predicate is taken out again, so the request and
    // blocks_ keep the same length, and the error goes on to the caller.
    try {
        BuildBlock(request_.GetPredicateCount() - 1);
    } catch (...) {
        request_.Delete(request_.GetPredicateCount() - 1);
        throw;
    }
    TQuestionPredicateEditorForm& editor = *blocks_.back().Editor;
    const QList<QWidget*> inputs = editor.findChildren<QWidget*>();
    // Picks the first descendant that accepts focus. isHidden is true only for widgets hidden
    // explicitly, whereas isVisible would also fail for a new panel not yet on screen. Without a
    // match the editor itself gets the focus.
    const auto input = std::find_if(inputs.begin(), inputs.end(), [](QWidget* w) {
        return w->focusPolicy() != Qt::NoFocus && !w->isHidden();
    });
    TrySetFocus(input != inputs.end() ? *input : &editor);
    UpdateActions();
}

void TSearchRequestEditorForm::DeletePredicate(int index)
{
    OX_ASSERT(index >= 0 && index < BlockCount());
    // The panel goes first and takes its editor with it, so the editor is gone before the
    // predicate it was created for is deleted.
    delete blocks_[static_cast<size_t>(index)].Panel;
    blocks_.erase(blocks_.begin() + index);
    request_.Delete(index);
    UpdateActions();
}

void TSearchRequestEditorForm::ClearPredicates()
{
    // The same order as for a single deletion: the editors go before their predicates. blocks_ is
    // emptied before UpdateActions runs, as that reads every editor listed there.
    for (const TEditorBlock& block : blocks_)
        delete block.Panel;
    blocks_.clear();
    request_.Clear();
    UpdateActions();
}

// An empty list counts as valid, so "Найти" stays enabled with no conditions. Replacing needs
// exactly one condition, and the AND/OR choice matters only from two on. At 19 conditions another
// can be added; at 20 the button is disabled.
void TSearchRequestEditorForm::UpdateActions()
{
    const int count = request_.GetPredicateCount();
    const bool valid = std::all_of(blocks_.begin(), blocks_.end(),
                                   [](const TEditorBlock& b) { return b.Editor->IsValid(); });
    btnOk_->setEnabled(valid);
    btnEditPredicate_->setEnabled(count == 1);
    btnAddPredicate_->setEnabled(count < kMaxConditions);
    actClear_->setEnabled(count > 0);
    for (QWidget* w : {static_cast<QWidget*>(lblAndOr_), static_cast<QWidget*>(rbAnd_),
                       static_cast<QWidget*>(rbOr_)})
        w->setEnabled(count > 1);
}

// Validity is computed afresh here, and for all conditions before the first Commit, so one invalid
// editor keeps every editor from committing.
void TSearchRequestEditorForm::Confirm()
{
    UpdateActions();
    if (!btnOk_->isEnabled())
        return;
    for (const TEditorBlock& block : blocks_)
        block.Editor->Commit();
    // An empty list is stored as the condition that matches every question. The constructor strips
    // a lone one again, so reopening such a request shows no conditions.
    if (request_.GetPredicateCount() == 0)
        request_.Add(std::make_unique<TTrueQuestionPredicate>());
    accept();
}
