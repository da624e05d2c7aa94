// The navigator's list view and dragging objects between navigator windows.

#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelTools/NavigatorFormSupport.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/FormUtils.h"

// ---- the list view

TNavigatorListView::TNavigatorListView(TNavigatorForm& form) : QTreeView(&form), form_(&form)
{
    setObjectName("lvItems");
    setAccessibleName(QStringLiteral("Объекты"));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Promises Qt that all rows are equally high, so it need not measure each one in a long list.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Keys and clicks start no in-place editing.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

// Replaces Qt's own drag start, which would take its data from the model and remove the dragged
// rows after a move. Here the result of exec is ignored, because the real move happens later, in
// DropMove.
void TNavigatorListView::startDrag(Qt::DropActions)
{
    std::unique_ptr<TNavigatorDragObject> drag = form_->StartDrag();
    if (!drag)
        return;
    auto* qdrag = new QDrag(this);
    // The drag takes ownership of the mime data, hence release(); Qt disposes of the drag object
    // itself after exec.
    qdrag->setMimeData(ObjectToDragMimeData(*drag).release());
    qdrag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

namespace {

// Decodes the data and asks the form whether it would take the drop. Data that does not decode as
// a navigator drag raises an exception, which here simply means no.
bool AcceptsMime(const TNavigatorForm& form, const QMimeData* data)
{
    if (!data)
        return false;
    TNavigatorDragObject drag;
    try {
        ObjectFromOwnDragData(*data, drag);
    } catch (const Exception&) {
        return false;
    }
    return form.AcceptsDrop(drag);
}

}  // namespace

void TNavigatorListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsMime(*form_, event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Asked again on each movement; without this override the base view would decide by its model and
// could refuse what dragEnterEvent accepted.
void TNavigatorListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsMime(*form_, event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TNavigatorListView::dropEvent(QDropEvent* event)
{
    // The copy or move is chosen from a menu after the drag has ended.
    if (event->mimeData() && form_->DropMimeData(*event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TNavigatorListView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the numeric keypad carries KeypadModifier, so that one is tolerated along with
        // Shift. Ctrl, Alt and other combinations go on to the base class.
        if (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
            break;
        form_->OpenSelected((event->modifiers() & Qt::ShiftModifier) != 0);
        event->accept();
        return;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

// ---- dragging

std::unique_ptr<TNavigatorDragObject> TNavigatorForm::StartDrag() const
{
    // Null tells the list view not to begin a drag: there is no container with a positive ID, or
    // no row is selected.
    if (current_.ID <= 0 || !SelectionPresent())
        return nullptr;
    auto drag = std::make_unique<TNavigatorDragObject>();
    for (int row : SelectedRows())
        drag->Catalog.Add(model_->HeaderAt(row));
    return drag;
}

bool TNavigatorForm::AcceptsDrop(const TNavigatorDragObject& drag) const
{
    const ToxCatalog& catalog = drag.Catalog;
    if (current_.ID <= 0 || catalog.GetHeaderCount() == 0)
        return false;
    // Moving and copying take a single source container, so all objects must share one. Within the
    // same container only a single object is accepted, to be copied under a new name. For a window
    // on container 7, sources {3, 3} and {7} are accepted, {3, 4} and {7, 7} are refused.
    const TID container = catalog.GetHeaders(0).ContainerID;
    for (int i = 1; i < catalog.GetHeaderCount(); ++i)
        if (catalog.GetHeaders(i).ContainerID != container)
            return false;
    return container != current_.ID || catalog.GetHeaderCount() == 1;
}

void TNavigatorForm::DropObjects(const TNavigatorDragObject& drag, TNavigatorForm* source)
{
    if (!AcceptsDrop(drag))
        return;
    // The popup below returns immediately and the caller's drag object is soon gone, so the
    // catalog is copied and kept until a menu item is chosen. A later drop replaces it.
    pending_.Drag = std::make_unique<TNavigatorDragObject>();
    pending_.Drag->Catalog.Assign(drag.Catalog);
    pending_.Source = source;
    const QString name = QString::fromStdString(current_.Name);
    miDragCopy_->setText(QStringLiteral("Скопировать в \"%1\"").arg(name));
    miDragMove_->setText(QStringLiteral("Переместить в \"%1\"").arg(name));
    // An object already in this container can only be copied, so the move item is hidden.
    miDragMove_->setVisible(drag.Catalog.GetHeaders(0).ContainerID != current_.ID);
    pmCopyMove_->popup(SafeMousePos());
}

bool TNavigatorForm::DropMimeData(const QMimeData& mime, QObject* source)
{
    TNavigatorDragObject drag;
    try {
        ObjectFromOwnDragData(mime, drag);
    } catch (const Exception&) {
        return false;
    }
    if (!AcceptsDrop(drag))
        return false;
    TNavigatorForm* sourceForm = nullptr;
    // The drag source is a widget inside the form, so its parents are climbed until a navigator
    // form turns up. A drag without a source widget in this process leaves null, and then no
    // window is told to remove rows.
    for (QObject* o = source; o && !sourceForm; o = o->parent())
        sourceForm = qobject_cast<TNavigatorForm*>(o);
    DropObjects(drag, sourceForm);
    // True means that the menu was opened, not that anything has been copied or moved yet.
    return true;
}

void TNavigatorForm::DropMove()
{
    // Taking the pending drag empties it, so a second trigger finds nothing to do. The container
    // is checked again because the choice comes some time after the drop.
    std::unique_ptr<TNavigatorDragObject> drag = std::move(pending_.Drag);
    if (!drag || current_.ID <= 0)
        return;
    const TIDArray ids = drag->Catalog.GetObjectIDs();
    StorageClient().MoveObjects(ids, drag->Catalog.GetHeaders(0).ContainerID, current_.ID);
    // Comes after the storage call, so the source window keeps its rows if that call throws.
    if (pending_.Source)
        pending_.Source->RemoveRows(ids);
    AfterDrop(ids);
}

void TNavigatorForm::DropCopy()
{
    std::unique_ptr<TNavigatorDragObject> drag = std::move(pending_.Drag);
    if (!drag || current_.ID <= 0)
        return;
    const TIDArray ids = drag->Catalog.GetObjectIDs();
    const TID container = drag->Catalog.GetHeaders(0).ContainerID;
    TIDArray copies;
    // A copy beside its original needs another name, and AcceptsDrop admits only one object from
    // the same container, so one name is enough. Cancelling the question copies nothing, and the
    // pending drag is already used up.
    if (container == current_.ID) {
        const std::optional<std::string> name = AskObjectName(
            this, "Скопировать", "Имя копии:", drag->Catalog.GetHeaders(0).Name, "Скопировать");
        if (!name)
            return;
        copies = StorageClient().CopyObjects(ids, container, current_.ID,
                                             std::vector<std::string>{*name});
    } else {
        copies = StorageClient().CopyObjects(ids, container, current_.ID);
    }
    // Passes the IDs returned for the copies, so the new objects get selected and not the
    // originals.
    AfterDrop(copies);
}

void TNavigatorForm::AfterDrop(const TIDArray& ids)
{
    // The refresh must come first: the arrived objects have no rows to select until the list is
    // reloaded.
    RefreshItems();
    SelectIDs(ids);
}
