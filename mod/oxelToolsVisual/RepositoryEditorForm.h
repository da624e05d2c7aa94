#pragma once
// The repository editor: one repository's tests in a list, row i showing item i, with
// enabling, disabling, moving, removing, dropping tests from a navigator window, assigning one
// and showing it in the navigator. Changes reach the server only when the editor saves.

#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mod/oxelShell/EditorForm.h"
#include "tech/ui/AdvListView.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QToolBar;
class TRepository;

// The list: takes the drops its form accepts.
class TRepositoryListView : public TAdvListView {
    Q_OBJECT

public:
    explicit TRepositoryListView(QWidget* parent = nullptr);

    std::function<bool(const QMimeData&)> CanDrop;
    std::function<void(const QMimeData&)> Dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TRepositoryEditorForm : public ToxEditorForm {
    Q_OBJECT

public:
    explicit TRepositoryEditorForm(QWidget* parent = nullptr);

    // The open editor of the repository brought forward, else a new shown one; a failed load
    // leaves no window and reaches the caller.
    static TRepositoryEditorForm* Open(TID repositoryID);

    void Setup() override;
    TRepository& Repository() const;

    bool CanDelete() const override;
    void DeleteSelection() override;
    bool SelectionPresent() const override;
    bool CanSelectAll() const override;
    void SelectAll() override;

    // The actions by object name ("actAssign", "actMoveUp", ...).
    QAction* ActionByName(const char* name) const;
    QTreeWidget& ListView() const { return *lvTests_; }
    QMenu& PopupMenu() const { return *pmTests_; }
    std::string StatusText() const;
    // Selected rows, ascending.
    std::vector<int> SelectedRows() const;
    void SelectRows(const std::vector<int>& rows);

    void EnableSelectedItems(bool enabled);
    void MoveSelectedItems(bool up);
    // Adds the dragged tests not yet present; false when the payload is refused.
    bool DropObjects(const QMimeData& mime);
    void AssignSelected();
    void ShowSelectedInNavigator();

private:
    void BuildWindow();
    void BuildActions();
    void PopulateListView();
    void AddRow();
    void ShowRow(int row);
    void FocusRow(int row);
    void UpdateActions();
    void Run(const std::function<void()>& command);

    std::map<TID, std::string> names_;  // the tests' names from the store
    TRepositoryListView* lvTests_ = nullptr;
    QToolBar* tbrTop_ = nullptr;
    QMenu* pmTests_ = nullptr;
    QLabel* lblStatus_ = nullptr;
};
