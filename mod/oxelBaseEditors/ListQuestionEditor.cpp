/*
 * Builds what the list editors share: the item tool bar, its commands, the row lists and the
 * frames in them. A triggered command passes through the wrapper made in AddAction, which has the
 * derived form's UpdateActions refresh the enabled states before and after the run. The delete,
 * move and options actions are also collected for the menus of the item frames. AddEditCommands
 * therefore has to run before the first frames are built, or their menus stay without these
 * commands.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QToolBar>
#include <QVBoxLayout>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/KeyRoutes.h"

QIcon ListOptionsIcon(bool set)
{
    const QIcon base = CommandIcon(TCommandIcon::Properties);
    if (!set)
        return base;
    // The same picture with a mark in its corner: the author sees at a glance that not all
    // items are offered.
    QIcon marked;
    // Each size is drawn separately, with the mark filling the lower right quarter: at 16 pixels
    // it is a circle of diameter 8 starting at (8, 8). Its colour is the palette's highlight at
    // the time of drawing and does not follow a later change.
    for (const int size : {16, 32}) {
        QPixmap pixmap = base.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QApplication::palette().color(QPalette::Highlight));
        const int d = size / 2;
        painter.drawEllipse(size - d, size - d, d, d);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

TListQuestionEditorForm::TListQuestionEditorForm(TQuestion& question, const char* toolBarName)
    : TPaperQuestionEditorForm(question, true)
{
    itemToolBar_ = new QToolBar(this);
    itemToolBar_->setObjectName(toolBarName);
    itemToolBar_->setIconSize(QSize(16, 16));
    // Added without stretch, so the bar keeps its own height and the row list below takes the
    // rest.
    KindArea().addWidget(itemToolBar_);
    // Enabled states follow the frame that has the focus.
    appSignals_.OnFocusChanged([this](QWidget*, QWidget*) { UpdateActions(); });
}

QAction* TListQuestionEditorForm::AddAction(const char* name, const char* caption, const char* hint,
                                            const QIcon& icon, std::function<void()> run,
                                            QKeySequence key)
{
    auto* action = new QAction(icon, QString::fromUtf8(caption), this);
    action->setObjectName(name);
    action->setToolTip(QString::fromUtf8(hint));
    action->setStatusTip(QString::fromUtf8(hint));
    if (!key.isEmpty()) {
        // The action is added to the form as well as to the bar, because the shortcut context is
        // counted from the widgets that hold the action. This way the key works with the focus
        // anywhere inside the form.
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(action, &QAction::triggered, this, [this, action, run = std::move(run)] {
        // A key may come before the states caught up with the focus.
        UpdateActions();
        if (action->isEnabled())
            run();
        // The command may have changed counts or positions, so the states are computed again even
        // when the focus stayed where it was.
        UpdateActions();
    });
    itemToolBar_->addAction(action);
    // A click on the button must leave the focus in the item's frame, because the focused frame
    // tells the commands which item is meant.
    if (QWidget* button = itemToolBar_->widgetForAction(action))
        button->setFocusPolicy(Qt::NoFocus);
    return action;
}

void TListQuestionEditorForm::Enable(const char* action, bool enabled) const
{
    // A name without an action is passed over. Disabling also blocks the command itself, since the
    // wrapper in AddAction checks the state before it runs.
    if (QAction* a = ActionByName(action))
        a->setEnabled(enabled);
}

void TListQuestionEditorForm::AddSeparator()
{
    itemToolBar_->addSeparator();
}

void TListQuestionEditorForm::AddEditCommands(const char* deleteName, const char* deleteCaption,
                                              const char* upHint, const char* downHint,
                                              std::function<void()> remove,
                                              std::function<void(bool up)> move,
                                              std::function<void()> options)
{
    AddAction(deleteName, deleteCaption, deleteCaption, CommandIcon(TCommandIcon::Delete),
              std::move(remove));
    AddSeparator();
    // One move callback serves both commands, with true for up and false for down.
    AddAction("actMoveUp", "Переместить выше", upHint, CommandIcon(TCommandIcon::MoveUp),
              [move] { move(true); });
    AddAction("actMoveDown", "Переместить ниже", downHint, CommandIcon(TCommandIcon::MoveDown),
              [move] { move(false); });
    AddSeparator();
    actOptions_ = AddAction("actOptions", "Параметры...", "Параметры", ListOptionsIcon(false),
                            std::move(options));
    // The actions are found by the object names AddAction gave them, so this must follow their
    // creation. The order here is the order in the frames' menus.
    for (const char* name : {deleteName, "actMoveUp", "actMoveDown"})
        itemCommands_.push_back(ActionByName(name));
    itemCommands_.push_back(actOptions_);
}

TEditorRowList* TListQuestionEditorForm::AddRowList(const char* name, const char* accessibleName)
{
    auto* rows = new TEditorRowList(this);
    rows->setObjectName(name);
    rows->setAccessibleName(QString::fromUtf8(accessibleName));
    KindArea().addWidget(rows, 1);
    return rows;
}

void TListQuestionEditorForm::ShowOptionsState(bool set)
{
    // The shown state is kept in a property of the action, so the icon is drawn again only when it
    // changes. An unset property reads as false, which matches the unmarked icon the action starts
    // with.
    if (actOptions_ && actOptions_->property("oxSet").toBool() != set) {
        actOptions_->setProperty("oxSet", set);
        actOptions_->setIcon(ListOptionsIcon(set));
    }
}

void TListQuestionEditorForm::FocusFrame(TPaperEditorFrame& frame)
{
    frame.ShowControlPanel();
    frame.Viewer()->setFocus();
}

void TListQuestionEditorForm::SelectMarked(TPaperEditorFrame& frame,
                                           const TSpotQuestionMarker& marker)
{
    frame.ShowControlPanel();
    SelectInViewer(*frame.Viewer(), marker.GetSpotStart(), marker.GetSpotLength());
}

void TListQuestionEditorForm::FillRows(TEditorRowList& rows, TContentPackage& items,
                                       const QString& name)
{
    rows.Clear();
    // The name needs a placeholder for arg, which receives the item's number counted from 1: item
    // 0 is announced as 1.
    for (int i = 0; i < items.GetCount(); ++i)
        WithItemCommands(rows.AddRow().AddPaperFrame(items.GetItems(i).Content(), name.arg(i + 1)));
}

TPaperEditorFrame& TListQuestionEditorForm::WithItemCommands(TPaperEditorFrame& frame) const
{
    frame.MainMenu()->addSeparator();
    // The menus share the tool bar's actions and do not copy them, so one call of Enable changes
    // the button and the menu entry of every frame.
    frame.MainMenu()->addActions(itemCommands_);
    return frame;
}

int TListQuestionEditorForm::FocusedFrameRow(const TEditorRowList& rows)
{
    return rows.FrameRowOf(QApplication::focusWidget());
}
