/*
 * Builds the dialog that edits a list of modifiers, with the titles in a list widget and the
 * selected modifier's own editor in the panel below. Setup clones the caller's list into working_,
 * and row i of the widget stands for modifier i of that copy, so adding, deleting and moving
 * change both together. One embedded editor exists at a time, and Commit pushes its input into its
 * modifier before the selection moves on, the add menu opens or the dialog closes. Commit refuses
 * input by throwing, which keeps the user in place unless they confirm a cancel. OpenModal copies
 * the result back after OK.
 */
#include "mod/oxelVisual/ModifierListEditorForm.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelVisual/ModifierEditorForm.h"
#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/bag/Bag.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr char kModifierCategory[] = "catModifier";

// Makes an action owned by the dialog and puts it on the bar. The button exists only once the bar
// has the action, so widgetForAction has to come after addAction.
QAction* AddAction(QWidget& owner, QToolBar& bar, const char* name, const char* hint,
                   TCommandIcon icon)
{
    auto* action = new QAction(CommandIcon(icon), QString::fromUtf8(hint), &owner);
    action->setObjectName(name);
    bar.addAction(action);
    bar.widgetForAction(action)->setFocusPolicy(Qt::NoFocus);
    return action;
}

// Bold and maroon as the form was designed; a lighter red where maroon would not read.
QLabel* MakeErrorLabel(QWidget* parent)
{
    auto* label =
        new QLabel(QString::fromUtf8("Ошибка при отображении окна редактирования."), parent);
    label->setObjectName("lblError");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    SetFixedTextColour(*label, QColor(0x80, 0, 0));
    // Stays hidden until ShowModifierEditor fails to build an editor.
    label->hide();
    return label;
}

}  // namespace

// Reads the class registry at each call; a kind's title comes from the "Title" value of its
// category entry, and its name is what CreateInstanceOf later takes.
std::vector<TModifierKind> ModifierKinds()
{
    std::vector<TModifierKind> kinds;
    for (const TClassDescriptor* d : ClassesByPriority(kModifierCategory))
        kinds.push_back({d->Name(), d->FindCategory(kModifierCategory).ValueOf("Title")});
    return kinds;
}

TModifierListEditorForm::TModifierListEditorForm(QWidget* parent)
    : QDialog(parent), working_(std::make_unique<ToxModifierList>())
{
    setObjectName("ModifierListEditorForm");
    setWindowTitle(QString::fromUtf8("Модификаторы"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QToolBar(this);
    bar->setObjectName("tbrModifiers");
    bar->setIconSize(QSize(16, 16));
    actAdd_ = AddAction(*this, *bar, "actAdd", "Добавить", TCommandIcon::Add);
    // The bar makes a QToolButton for a plain action; it is kept because OpenAddMenu places the
    // menu under it.
    tbAdd_ = qobject_cast<QToolButton*>(bar->widgetForAction(actAdd_));
    tbAdd_->setObjectName("tbAdd");
    actDelete_ = AddAction(*this, *bar, "actDelete", "Удалить", TCommandIcon::Delete);
    bar->addSeparator();
    actMoveUp_ = AddAction(*this, *bar, "actMoveUp", "Переместить выше", TCommandIcon::MoveUp);
    actMoveUp_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    actMoveDown_ =
        AddAction(*this, *bar, "actMoveDown", "Переместить ниже", TCommandIcon::MoveDown);
    actMoveDown_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    layout->addWidget(bar);
    pmModifiers_ = new QMenu(this);
    pmModifiers_->setObjectName("pmModifiers");

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    lbxModifiers_ = new QListWidget(splitter);
    lbxModifiers_->setObjectName("lbxModifiers");
    lbxModifiers_->setAccessibleName(QString::fromUtf8("Модификаторы"));
    // Lets eventFilter see the Delete key while the list has the focus.
    lbxModifiers_->installEventFilter(this);
    pnlMain_ = new QWidget(splitter);
    pnlMain_->setObjectName("pnlMain");
    auto* panel = new QVBoxLayout(pnlMain_);
    panel->setContentsMargins(0, 0, 0, 0);
    lblError_ = MakeErrorLabel(pnlMain_);
    panel->addWidget(lblError_);
    splitter->addWidget(lbxModifiers_);
    splitter->addWidget(pnlMain_);
    // Spare height is shared 1 to 3, so of 400 extra pixels the list gets about 100 and the editor
    // panel about 300.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(this);
    btnOk_ = buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    btnCancel_ = buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    btnCancel_->setObjectName("btnCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TModifierListEditorForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TModifierListEditorForm::reject);
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, {440, 420});

    // The tool bar's buttons take no focus: the list's menu (the Menu key) holds their commands.
    actDelete_->setToolTip(HintWithKey(actDelete_->text(), QKeySequence(Qt::Key_Delete)));
    for (QAction* a : {actMoveUp_, actMoveDown_})
        a->setToolTip(HintWithKey(a->text(), a->shortcut()));
    // The null entry stands between the two groups of commands, where the tool bar has its
    // separator.
    SetContextCommands(*lbxModifiers_, {actAdd_, actDelete_, nullptr, actMoveUp_, actMoveDown_});
    connect(actAdd_, &QAction::triggered, this, &TModifierListEditorForm::OpenAddMenu);
    connect(actDelete_, &QAction::triggered, this, &TModifierListEditorForm::DeleteModifier);
    connect(actMoveUp_, &QAction::triggered, this, [this] { MoveModifier(-1); });
    connect(actMoveDown_, &QAction::triggered, this, [this] { MoveModifier(1); });
    // Fires on the user's own selection changes; the dialog's code goes through SelectRow, which
    // blocks it.
    connect(lbxModifiers_, &QListWidget::currentRowChanged, this,
            &TModifierListEditorForm::CurrentModifierMaybeChanged);
    UpdateActions();
}

// The editor is a child widget, which Qt would delete only in the base class destructor, after the
// member working_ is already gone. Freeing it here keeps it from outliving the modifier it points
// to.
TModifierListEditorForm::~TModifierListEditorForm()
{
    FreeEditor();  // before the working copy whose modifier it edits
}

bool TModifierListEditorForm::OpenModal(ToxModifierList& list, bool editable,
                                        const std::string& caption, const QIcon& icon,
                                        TQuestion* question)
{
    TModifierListEditorForm form;
    if (!icon.isNull())
        form.setWindowIcon(icon);
    if (!caption.empty())
        form.setWindowTitle(QString::fromStdString(caption));
    form.Setup(list, editable, question);
    CenterOverParent(form);
    RestoreFormPosition(form);
    const bool ok = ShowModalForm(form) == QDialog::Accepted;
    // A read-only dialog never writes back, whatever result it closes with.
    if (ok && editable)
        list.Assign(form.WorkingCopy());
    return ok;
}

void TModifierListEditorForm::Setup(ToxModifierList& list, bool editable, TQuestion* question)
{
    // One dialog serves one list: a second call would add its titles below the first ones and
    // break the match of rows and modifiers.
    OX_ASSERT(list_ == nullptr);
    list_ = &list;
    editable_ = editable;
    question_ = question;
    working_ = list.Clone();
    if (!editable_) {
        btnOk_->hide();
        btnCancel_->setText(QString::fromUtf8("Закрыть"));
        // The list takes the window's background colour to look read-only, but its rows can still
        // be selected to view each modifier.
        QPalette palette = lbxModifiers_->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        lbxModifiers_->setPalette(palette);
    }
    {
        const QSignalBlocker block(lbxModifiers_);
        for (int i = 0; i < working_->GetModifierCount(); ++i)
            lbxModifiers_->addItem(QString::fromStdString(working_->GetModifiers(i).GetTitle()));
    }
    if (working_->GetModifierCount() > 0) {
        // The handler of the selection does not run here, so the first editor is shown by a direct
        // call. The focus waits for showEvent, since the window is not on screen yet.
        SelectRow(0);
        ShowModifierEditor();
        focusPending_ = true;
    }
    UpdateActions();
}

void TModifierListEditorForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (focusPending_) {
        // Cleared at once, so hiding and showing the dialog again does not pull the focus back to
        // the editor.
        focusPending_ = false;
        FocusEditor();
    }
}

// Delete is handled here and not as a shortcut of the action, so it keeps its usual meaning in the
// editor's text fields. The key is consumed even when deleting is disabled, and combinations such
// as Shift+Delete pass through.
bool TModifierListEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbxModifiers_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            if (actDelete_->isEnabled())
                actDelete_->trigger();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// With three rows and row 0 current, moving down is enabled (0 < 2) and moving up is not. With no
// current row the index is -1, which leaves only adding. This has to be called after every change
// of rows or selection made through SelectRow, because no signal does it then.
void TModifierListEditorForm::UpdateActions()
{
    const int row = lbxModifiers_->currentRow();
    const int count = lbxModifiers_->count();
    actAdd_->setEnabled(editable_);
    actDelete_->setEnabled(editable_ && row >= 0);
    actMoveUp_->setEnabled(editable_ && row > 0);
    actMoveDown_->setEnabled(editable_ && row >= 0 && row < count - 1);
}

// Throws when the editor refuses its input, so each caller must catch. Without an editor, or in a
// read-only dialog, it does nothing.
void TModifierListEditorForm::Commit()
{
    if (editable_ && editor_)
        editor_->Commit();
}

void TModifierListEditorForm::FreeEditor()
{
    delete editor_;
    editor_ = nullptr;
}

void TModifierListEditorForm::SelectRow(int row)
{
    const QSignalBlocker block(lbxModifiers_);
    lbxModifiers_->setCurrentRow(row);
}

// Brings the panel in line with the current row. Modifiers are compared by address, so a call for
// the one already being edited keeps its editor and any input in it. Otherwise the old editor is
// deleted without a commit; callers that want its input must commit first.
void TModifierListEditorForm::ShowModifierEditor()
{
    const int row = lbxModifiers_->currentRow();
    ToxModifier* selected = row >= 0 ? &working_->GetModifiers(row) : nullptr;
    if (editor_ && editor_->Modifier() == selected)
        return;
    FreeEditor();
    lblError_->hide();
    if (!selected)
        return;
    try {
        const std::string name = selected->GetFormClassName();
        if (name.empty())
            return;  // nothing to set for this kind
        // Until release below, the unique_ptr owns the form, so an exception from any of these
        // steps deletes it and leaves editor_ null.
        std::unique_ptr<TModifierEditorForm> form = TModifierEditorForm::CreateInstanceOf(name);
        form->setWindowFlags(Qt::Widget);  // embedded, no longer a window of its own
        form->SetQuestion(question_);
        form->SetEditable(editable_);
        form->SetModifier(*selected);
        pnlMain_->layout()->addWidget(form.get());
        editor_ = form.release();  // a child of the panel from here
        editor_->show();
    } catch (const std::exception&) {
        // The list stays usable; the panel says why nothing can be edited here.
        lblError_->show();
    }
}

void TModifierListEditorForm::FocusEditor()
{
    if (!editor_)
        return;
    // isHidden is true for widgets hidden on purpose, such as those an editor does not offer at
    // the moment. The first enabled one that accepts Tab gets the focus.
    for (QWidget* w : editor_->findChildren<QWidget*>())
        if (w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus)) {
            TrySetFocus(w);
            return;
        }
}

// The widget has already moved to the new row when this runs, while editor_ still belongs to the
// previous modifier. That is why the old input can still be committed, and why a refusal has to
// put the selection back.
void TModifierListEditorForm::CurrentModifierMaybeChanged()
{
    UpdateActions();
    // Before the dialog is shown, Setup chooses the row and the editor itself.
    if (!isVisible())
        return;
    try {
        Commit();
    } catch (const std::exception& e) {
        // The selection stays on the modifier whose input was refused.
        const ToxModifier* edited = editor_->Modifier();
        // The old row number is not kept, so it is found again by the address of the edited
        // modifier. SelectRow sends no signal, so this handler is not entered a second time.
        for (int i = 0; i < working_->GetModifierCount(); ++i)
            if (&working_->GetModifiers(i) == edited)
                SelectRow(i);
        UpdateActions();
        ShowException(e);
        return;
    }
    ShowModifierEditor();
}

// Committing before the menu opens matters because AddModifier replaces the editor without
// committing; refused input keeps the menu shut.
void TModifierListEditorForm::OpenAddMenu()
{
    try {
        Commit();
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    RebuildAddMenu();
    pmModifiers_->popup(tbAdd_->mapToGlobal(QPoint(0, tbAdd_->height())));
}

void TModifierListEditorForm::RebuildAddMenu()
{
    pmModifiers_->clear();
    const std::vector<TModifierKind> kinds = ModifierKinds();
    if (kinds.empty()) {
        pmModifiers_->addAction(QString::fromUtf8("(нет доступных модификаторов)"))
            ->setEnabled(false);
        return;
    }
    for (const TModifierKind& kind : kinds) {
        QAction* item = pmModifiers_->addAction(QString::fromStdString(kind.Title));
        item->setObjectName(QString::fromStdString(kind.Name));
        // The name is captured by value, as kinds is gone by the time an item is chosen.
        connect(item, &QAction::triggered, this, [this, name = kind.Name] { AddModifier(name); });
    }
}

void TModifierListEditorForm::AddModifier(const std::string& name)
{
    std::unique_ptr<ToxModifier> modifier;
    try {
        modifier = ToxModifier::CreateInstanceOf(name);
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    // Read before the move, which leaves modifier empty.
    const std::string title = modifier->GetTitle();
    working_->Add(std::move(modifier));
    {
        // Signals are off here and in SelectRow, so the selection handler stays out of it and the
        // calls below do its work in a fixed order.
        const QSignalBlocker block(lbxModifiers_);
        lbxModifiers_->addItem(QString::fromStdString(title));
    }
    SelectRow(lbxModifiers_->count() - 1);
    ShowModifierEditor();
    FocusEditor();
    UpdateActions();
}

void TModifierListEditorForm::DeleteModifier()
{
    const int row = lbxModifiers_->currentRow();
    if (!editable_ || row < 0)
        return;
    // Freed before Delete, so the editor never points to a deleted modifier, and without a commit,
    // so even input it would refuse cannot stop the deletion.
    FreeEditor();  // its input goes with its modifier
    working_->Delete(row);
    {
        const QSignalBlocker block(lbxModifiers_);
        // takeItem hands the item over to the caller, who must delete it. It can also shift the
        // current row, hence the blocked signals.
        delete lbxModifiers_->takeItem(row);
    }
    // The next modifier moves into the freed row. Deleting row 2 of three gives min(2, 1) = 1, the
    // new last row; deleting the only one gives min(0, -1) = -1, no selection.
    SelectRow(std::min(row, lbxModifiers_->count() - 1));
    ShowModifierEditor();
    UpdateActions();
}

// The same modifier stays selected, so its editor and uncommitted input are left alone.
void TModifierListEditorForm::MoveModifier(int delta)
{
    const int row = lbxModifiers_->currentRow();
    const int target = row + delta;
    if (!editable_ || row < 0 || target < 0 || target >= lbxModifiers_->count())
        return;
    working_->Move(row, target);
    {
        const QSignalBlocker block(lbxModifiers_);
        QListWidgetItem* item = lbxModifiers_->takeItem(row);
        // The target counts rows after the removal: moving A down in A B C leaves B C, and
        // inserting at 1 gives B A C.
        lbxModifiers_->insertItem(target, item);
    }
    SelectRow(target);
    UpdateActions();
}

// OK with refused input shows the message and leaves the dialog open with the input in place.
void TModifierListEditorForm::accept()
{
    try {
        Commit();
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    QDialog::accept();
}

// Commits first, so the comparison with the caller's list also sees what was typed but not yet
// stored. The flag starts as true so that a throwing Commit leaves it set. The question defaults
// to No, which keeps the dialog open.
bool TModifierListEditorForm::CancelAllowed()
{
    bool changed = true;
    try {
        Commit();
        changed = !SameStorableObjects(*working_, *list_);
    } catch (const std::exception&) {
        // Input the editor refuses is a change too.
    }
    return !changed ||
           TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                             "Отменить изменения и закрыть окно?", mbYes | mbNo, mbNo) == mbYes;
}

// Qt also sends Esc and the window's close button here, so they ask the same question as the
// cancel button. Before Setup there is no list to compare with, and the dialog just closes.
void TModifierListEditorForm::reject()
{
    if (list_ && !CancelAllowed())
        return;
    QDialog::reject();
}
