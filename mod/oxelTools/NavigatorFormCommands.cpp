// The navigator window's command side: running a command, the context menu.

#include <QAction>
#include <QMenu>

#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelTools/NavigatorFormSupport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/KeyRoutes.h"

// ---- commands

bool TNavigatorForm::IsCommandApplicable(int command) const
{
    // The command is a position in commands_ and is not range-checked here, so callers pass only
    // positions taken from that list.
    return IsNavigatorCommandApplicable(commands_[static_cast<size_t>(command)], Selection());
}

std::vector<int> TNavigatorForm::GetApplicableCommands() const
{
    return ApplicableNavigatorCommands(commands_, Selection());
}

void TNavigatorForm::ExecuteCommand(int command)
{
    // A menu item keeps only the command's position, so the command is tested again against the
    // selection of the moment; one that no longer applies is dropped silently.
    if (!IsCommandApplicable(command))
        return;
    const TNavigatorCommandInfo& info = commands_[static_cast<size_t>(command)];
    ToxNavigatorCommandContext context;
    // A container command works on the open container itself, whatever is selected; the others get
    // the headers of the selected rows.
    if (info.IsContainerCommand()) {
        OX_ASSERT(current_.ID > 0);
        context.Catalog->Add(current_);
    } else {
        for (int row : SelectedRows())
            context.Catalog->Add(model_->HeaderAt(row));
    }
    // The list follows what the command did, also when it failed half-way.
    auto after = [this, &context] {
        // The refresh comes before the selection, because IDs the command has just created can be
        // selected only once they are listed, and a model reset drops an earlier selection.
        if (context.RefreshRequired)
            RefreshItems();
        if (context.SelectionRequired)
            SelectIDs(context.SelectionIDs);
    };
    try {
        ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass(info.Name), context);
    } catch (...) {
        after();
        // The bare rethrow passes on the same exception with its own type, after the list has
        // caught up.
        throw;
    }
    after();
}

QMenu& TNavigatorForm::BuildItemPopupMenu()
{
    pmCommands_->clear();
    // The enabled states are read into the plan's state below, so both windows' actions are
    // brought up to date first.
    UpdateActions();
    if (TMainForm* main = MainForm())
        main->UpdateActions();
    const std::vector<int> rows = SelectedRows();
    TNavigatorMenuState state;
    state.SelectedCount = static_cast<int>(rows.size());
    // The size test guards front(): with no row selected it is not evaluated.
    state.SelectedIsFolder = rows.size() == 1 && model_->IsFolder(rows.front());
    state.RealContainer = current_.ID > 0;
    state.DeleteEnabled = ActionByName("actDelete")->isEnabled();
    state.RenameEnabled = ActionByName("actRename")->isEnabled();
    state.RefreshEnabled = ActionByName("actRefresh")->isEnabled();
    for (const TMenuEntry& entry : NavigatorMenuPlan(commands_, GetApplicableCommands(), state)) {
        QAction* item = nullptr;
        switch (entry.Kind) {
        case TMenuEntryKind::Separator:
            pmCommands_->addSeparator();
            break;
        case TMenuEntryKind::Open: {
            item = pmCommands_->addAction(QStringLiteral("Открыть"));
            // The header is copied into the handler, so the item still leads to the same object if
            // the rows change while the menu is open.
            const ToxHeader header = model_->HeaderAt(rows.front());
            connect(item, &QAction::triggered, this, [this, header] { NavigateTo(header); });
            break;
        }
        case TMenuEntryKind::OpenInNewWindow:
            pmCommands_->addAction(ActionByName("actOpenInNewWindow"));
            break;
        case TMenuEntryKind::Command: {
            const TNavigatorCommandInfo& info = commands_[static_cast<size_t>(entry.Command)];
            item = pmCommands_->addAction(NavigatorIconOfBitmap(info.Icon16),
                                          QString::fromStdString(info.Title));
            item->setObjectName(QString::fromStdString(info.Name));
            // The position is captured by value; entry and the plan it belongs to are gone by the
            // time the item is chosen.
            const int command = entry.Command;
            connect(item, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
            break;
        }
        case TMenuEntryKind::Delete:
            pmCommands_->addAction(ActionByName("actDelete"));
            break;
        case TMenuEntryKind::Rename:
            pmCommands_->addAction(ActionByName("actRename"));
            break;
        case TMenuEntryKind::Create: {
            QMenu* sub = pmCommands_->addMenu(QStringLiteral("Создать"));
            FillCreateMenu(*sub);
            break;
        }
        case TMenuEntryKind::OpenNewWindow:
            pmCommands_->addAction(ActionByName("actOpenNewWindow"));
            break;
        case TMenuEntryKind::Refresh:
            pmCommands_->addAction(ActionByName("actRefresh"));
            break;
        }
        // Only Open and Command set item, so the form's shared actions do not become the default
        // here.
        if (item && entry.Default)
            pmCommands_->setDefaultAction(item);
    }
    // Registered commands bring their titles; the menu gives each a letter of its own.
    GiveMenuLetters(*pmCommands_);
    return *pmCommands_;
}

void TNavigatorForm::ContextMenu(const QPoint& pos)
{
    // popup returns at once and the choice comes later, which is why the handlers above hold
    // copies and not references to locals.
    BuildItemPopupMenu().popup(lvItems_->viewport()->mapToGlobal(pos));
}
