#pragma once
// The navigator: a working window listing the stored objects of one container (or the home
// list of the user's roots), with moving up and down the tree, create, rename, delete, copy and
// move (by dragging between navigator windows or within one), and the registered navigator
// commands in its tool bar, its context menu and on a double click. Every storage call goes
// through the workspace's storage client. Windows free themselves when closed.

#include <QPointer>
#include <QTreeView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelTools/NavigatorCommands.h"
#include "mod/oxelTools/NavigatorModel.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/quarShell/BasicForm.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QToolBar;
class QToolButton;
class TNavigatorForm;

// The list: starts drags of the selection and takes drops for its window.
class TNavigatorListView : public QTreeView {
    Q_OBJECT

public:
    explicit TNavigatorListView(TNavigatorForm& form);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TNavigatorForm* form_;
};

class TNavigatorForm : public TBasicForm, public IoxObjectSaved {
    Q_OBJECT

public:
    // A new shown window on the container (0: the home list). Asks for the roots, then for the
    // container's header: a missing container raises "Объект не найден." and makes no window.
    static TNavigatorForm* Open(TID containerID);
    // The first open navigator window showing the container, null when none.
    static TNavigatorForm* GetFirstForContainer(TID containerID);

    const ToxHeader& Current() const { return current_; }
    const std::vector<std::unique_ptr<ToxHeader>>& Roots() const { return roots_; }
    const ToxCatalog& Catalog() const { return model_->Catalog(); }
    TNavigatorModel& Model() const { return *model_; }
    TNavigatorListView& ListView() const { return *lvItems_; }
    bool ErrorState() const { return errorState_; }
    const std::string& ErrorText() const { return errorText_; }
    std::string StatusText() const;
    const std::vector<TNavigatorCommandInfo>& Commands() const { return commands_; }

    // The only root when there is one, else the home list "Проводник" (ID 0).
    ToxHeader GetHomeHeader() const;
    void NavigateTo(const ToxHeader& header);
    // Re-reads the list; a failure is shown in the caption and the status bar, not raised.
    void RefreshItems();
    // Selects exactly the rows of the IDs, focusing the first of them.
    void SelectIDs(const TIDArray& ids);
    // The row of the ID as the only selected row; nothing changes when it is not listed.
    void SelectSingleItem(TID id);
    // The IDs of the selected rows, in row order.
    TIDArray SelectedIDs() const;
    void RemoveRows(const TIDArray& ids);
    // A saved object's row re-read; failures are swallowed.
    void RefreshObject(TID id);
    void ObjectSaved(ToxEditorForm& editor) override { RefreshObject(editor.ObjectID()); }

    // ---- actions
    bool CanMoveUp() const;
    void MoveUp();
    void GoHome();
    bool CanRename() const;
    void Rename();
    // Enters the one selected folder (any object with shift for a supervisor), else runs the
    // default command.
    void OpenSelected(bool shift = false);
    void OpenInNewWindow();
    void OpenNewWindow();
    // The create menu's classes in title order.
    const std::vector<TStoredObjectClass>& CreatableClasses() const { return creatable_; }
    void CreateObject(const std::string& className);
    void ShowSystemInfo();

    // ---- commands
    bool IsCommandApplicable(int command) const;
    std::vector<int> GetApplicableCommands() const;
    void ExecuteCommand(int command);
    // Fills the context menu for the current selection.
    QMenu& BuildItemPopupMenu();
    QToolBar& CommandToolBar() const { return *tbrCommands_; }
    QMenu& CreateMenu() const { return *pmCreate_; }

    // ---- dragging
    // The drag object for the selection; none from the home list or without a selection.
    std::unique_ptr<TNavigatorDragObject> StartDrag() const;
    bool AcceptsDrop(const TNavigatorDragObject& drag) const;
    // Offers copy and move (pmCopyMove) at the mouse; the chosen item does the rest.
    void DropObjects(const TNavigatorDragObject& drag, TNavigatorForm* source);
    bool DropMimeData(const QMimeData& mime, QObject* source);
    QMenu& CopyMoveMenu() const { return *pmCopyMove_; }

    // ---- the main window's edit commands
    bool SelectionPresent() const override;
    bool CanDelete() const override;
    void DeleteSelection() override;
    bool CanSelectAll() const override;
    void SelectAll() override;

    QAction* ActionByName(const char* name) const;

private:
    TNavigatorForm(std::vector<std::unique_ptr<ToxHeader>> roots);

    void BuildActions();
    void BuildToolBars();
    void BuildCommandToolBar();
    void FillCreateMenu(QMenu& menu);
    void UpdateActions();
    void UpdateStatus();
    void SetErrorState(bool on, const std::string& text = {});
    void Resort();
    void ShowSort();
    void ColumnClick(int column);
    void FocusRow(int row, bool onlySelected);
    TNavigatorSelection Selection() const;
    std::vector<int> SelectedRows() const;
    bool IsRoot(TID id) const;
    void ContextMenu(const QPoint& pos);
    void DropCopy();
    void DropMove();
    void AfterDrop(const TIDArray& ids);

    ToxHeader current_;
    std::vector<std::unique_ptr<ToxHeader>> roots_;
    bool supervisor_ = false;
    bool errorState_ = false;
    std::string errorText_;
    std::vector<TNavigatorCommandInfo> commands_;
    std::vector<TStoredObjectClass> creatable_;
    std::vector<QIcon> classIcons_;

    TNavigatorModel* model_ = nullptr;
    TNavigatorListView* lvItems_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QToolBar* tbrCommands_ = nullptr;
    std::vector<std::pair<int, QAction*>> commandButtons_;
    QToolButton* tbCreate_ = nullptr;
    QMenu* pmCreate_ = nullptr;
    QMenu* pmCommands_ = nullptr;
    QMenu* pmCopyMove_ = nullptr;
    QAction* miDragCopy_ = nullptr;
    QAction* miDragMove_ = nullptr;

    // The drop waiting for the copy/move choice.
    struct TPendingDrop {
        std::unique_ptr<TNavigatorDragObject> Drag;
        QPointer<TNavigatorForm> Source;
    };
    TPendingDrop pending_;
};
