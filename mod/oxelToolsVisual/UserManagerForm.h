#pragma once
// "Пользователи и группы": the rosters the user may see, the groups of the chosen roster and
// the users of the chosen group. Every change is one command of the account client; the
// commands on offer follow the right letters the server returns with the groups.

#include <QPointer>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <memory>

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelToolsVisual/UserManagerActions.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class TSubjectDragObject;

// A list of subjects sorted for display; the user list starts drags, the group list takes
// drops, each through the form.
class TSubjectListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TSubjectListView(QWidget* parent = nullptr);

    // The picture of every item: a group or a user.
    QIcon ItemIcon;
    std::function<std::unique_ptr<QMimeData>()> MakeDragData;
    // The group under the pointer (0: none) for dragged data; whether it is taken.
    std::function<bool(const QMimeData&, TSID)> CanDrop;
    std::function<void(const QMimeData&, TSID, QPoint)> Dropped;

    TSID SIDAt(const QPoint& pos) const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TUserManagerForm : public TBasicForm, public TObject {
    Q_OBJECT
    OX_CLASS(TUserManagerForm, TObject);

public:
    // Raises the access-denied error without any roster and the load's error when the first
    // roster cannot be loaded; the window is not made then.
    TUserManagerForm(ToxAccountClient& client, bool supervisor, QWidget* parent = nullptr);
    // Over the current workspace.
    explicit TUserManagerForm(QWidget* parent = nullptr);
    ~TUserManagerForm() override;

    // ---- the shared commands

    bool SelectionPresent() const override;
    bool CanCopy() const override;
    void CopySelection() override;
    bool CanDelete() const override;
    void DeleteSelection() override;
    bool CanSelectAll() const override;
    void SelectAll() override;

    // ---- the commands, as the menus run them

    QAction* Action(TUserAction action) const { return actions_[static_cast<int>(action)]; }
    // Runs the action's command when it is enabled; its failure reaches the error box.
    void Run(TUserAction action);
    TUserManagerState State() const;

    // Dropping dragged users on a group: the pointer's position shows the menu "Перевести"
    // or "Отмена"; tests replace the menu's choice.
    void DropUsers(const TSubjectDragObject& dragged, TSID target, QPoint globalPos);
    void SetDragMenuChooser(std::function<bool(QMenu&, QPoint)> chooser);
    std::unique_ptr<TSubjectDragObject> DraggedUsers() const;

    const std::string& Rights() const { return rights_; }
    TSID CurrentRoster() const;
    TSID LoadedGroup() const { return loadedGroup_; }

private:
    void BuildWindow();
    void BuildActions();
    void FillRosters();
    void RosterChosen(int index);
    void LoadRoster();
    void GroupSelectionChanged();
    void LoadSelectedGroup();
    void ShowLoadError(const std::string& text);
    void UpdateActions();
    void UpdateStatus();
    TSubjectListView* ActiveList() const;

    // The lists' items.
    static void FillView(TSubjectListView& view, const TSubjectList& list);
    static QTreeWidgetItem* AddItem(TSubjectListView& view, const TSubjectInfo& subject);
    static TSIDArray SelectedSIDs(const QTreeWidget& view);
    static TSubjectInfo* FindSubject(TSubjectList& list, TSID sid);
    static QTreeWidgetItem* FindItem(QTreeWidget& view, TSID sid);
    void RemoveSubjects(QTreeWidget& view, TSubjectList& list, const TSIDArray& sids);
    static void SelectOnly(QTreeWidget& view, QTreeWidgetItem* item);
    TSubjectInfo* SelectedGroup();
    TSubjectInfo* SelectedUser();

    // Commands.
    void CreateGroups();
    void RenameGroup();
    void DeleteGroups();
    void GenerateGroupPasswords();
    void ExportGroups(bool withPasswords);
    void ImportUsers();
    void ExcludeGroups();
    void IncludeGroups();
    void CreateUsers();
    void DeleteUsers();
    void EditUser();
    void MoveUsers();
    void SetUserPassword();
    void GenerateUserPassword();
    void ExportUsers(bool withPasswords);
    void ShowSystemInfo();
    bool Confirm(const std::string& text);
    void ShowEntries(const TSubjectList& entries, bool withPasswords);

    ToxAccountClient& client_;
    bool supervisor_;
    TSubjectList rosters_;
    TSubjectList groups_;
    TSubjectList users_;
    std::string rights_;
    bool groupsLoaded_ = false;
    bool usersLoaded_ = false;
    TSID loadedGroup_ = 0;
    bool selectionPending_ = false;
    TUserManagerFocus focus_ = TUserManagerFocus::Groups;
    std::function<bool(QMenu&, QPoint)> dragMenuChooser_;

    QComboBox* cbxRosters_ = nullptr;
    QLabel* lblError_ = nullptr;
    TSubjectListView* lvGroups_ = nullptr;
    TSubjectListView* lvUsers_ = nullptr;
    QLabel* status_ = nullptr;
    QMenu* pmGroups_ = nullptr;
    QMenu* pmUsers_ = nullptr;
    std::array<QAction*, kUserActionCount> actions_{};
    TAppSignals appSignals_{this};
};
