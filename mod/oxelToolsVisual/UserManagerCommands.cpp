// The user manager's commands: each asks what it needs, sends one account command and changes
// the lists only after the server took it.

#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QTreeWidget>

#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "mod/oxelToolsVisual/SubjectDragObject.h"
#include "mod/oxelToolsVisual/UserDialogs.h"
#include "mod/oxelToolsVisual/UserImportExport.h"
#include "mod/oxelToolsVisual/UserManagerForm.h"
#include "mod/oxelToolsVisual/UserPickForms.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/InputStringForm.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr int kMaxGroupName = 50;

// Checks the normalised form because that is what gets sent: CreateGroups and RenameGroup apply
// the same normalisation to the dialog's answer before calling the client.
bool GroupNameValidator(const std::string& text)
{
    return ValidGroupName(NormalizeSentence(text));
}

// Shift held while the dialog was confirmed (a key event's modifiers, or the keyboard's).
bool ShiftHeld()
{
    return (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) || ShiftDown();
}

std::unique_ptr<TSubjectInfo> NewSubject(TSID sid, const std::string& name, TSubjectKind kind)
{
    auto subject = std::make_unique<TSubjectInfo>();
    subject->SID = sid;
    subject->Name = name;
    subject->Kind = kind;
    return subject;
}

}  // namespace

void TUserManagerForm::Run(TUserAction action)
{
    // Refreshes the enabled states first, so the test below judges the current lists and
    // selection, not those of the last refresh. A disabled command is silently ignored.
    UpdateActions();
    if (!Action(action)->isEnabled())
        return;
    // The common error handler for the commands. They call the client before touching their lists,
    // so an exception from that call lands here with the lists still as they were. The two
    // creation loops also catch Exception themselves in order to continue.
    try {
        switch (action) {
        case TUserAction::CreateGroup:
            return CreateGroups();
        case TUserAction::RenameGroup:
            return RenameGroup();
        case TUserAction::DeleteGroups:
            return DeleteGroups();
        case TUserAction::GenerateGroupPasswords:
            return GenerateGroupPasswords();
        case TUserAction::ExportGroups:
            return ExportGroups(false);
        case TUserAction::ExportGroupsWithPasswords:
            return ExportGroups(true);
        case TUserAction::ImportUsers:
            return ImportUsers();
        case TUserAction::ExcludeGroups:
            return ExcludeGroups();
        case TUserAction::IncludeGroups:
            return IncludeGroups();
        case TUserAction::Refresh:
            return LoadRoster();
        case TUserAction::CreateUser:
            return CreateUsers();
        case TUserAction::DeleteUsers:
            return DeleteUsers();
        case TUserAction::EditUser:
            return EditUser();
        case TUserAction::MoveUsers:
            return MoveUsers();
        case TUserAction::SetUserPassword:
            return SetUserPassword();
        case TUserAction::GenerateUserPassword:
            return GenerateUserPassword();
        case TUserAction::ExportUsers:
            return ExportUsers(false);
        case TUserAction::ExportUsersWithPasswords:
            return ExportUsers(true);
        case TUserAction::ShowSystemInfo:
            return ShowSystemInfo();
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// No is the default button, and any answer other than Yes counts as a refusal.
bool TUserManagerForm::Confirm(const std::string& text)
{
    return TMessageBox::Show(this, TMessageKind::Question, "Подтверждение", text, mbYes | mbNo,
                             mbNo) == mbYes;
}

void TUserManagerForm::ShowEntries(const TSubjectList& entries, bool withPasswords)
{
    TUserExportForm::OpenModal(entries, withPasswords, this);
}

// ---- groups

void TUserManagerForm::CreateGroups()
{
    // True until the first group is created. That one clears the old selection and later ones add
    // to it, so creating three groups in a row leaves all three selected.
    bool first = true;
    for (;;) {
        std::string name;
        if (!TInputStringForm::OpenModal("Добавить группу", "Название группы:", name, kMaxGroupName,
                                         GroupNameValidator, "Добавить", this))
            return;
        // Read right after the dialog closes, because the key may be released during the server
        // call or while an error message is up.
        const bool again = ShiftHeld();
        const std::string normalized = NormalizeSentence(name);
        TSID sid = 0;
        try {
            sid = client_.CreateGroup(CurrentRoster(), normalized);
        } catch (const Exception& e) {
            // A failure ends the command unless Shift asked for another round; that round starts
            // with an empty name, since name is declared inside the loop.
            ShowException(e);
            if (!again)
                return;
            continue;
        }
        groups_.push_back(NewSubject(sid, normalized, skGroup));
        QTreeWidgetItem* item = AddItem(*lvGroups_, *groups_.back());
        if (first)
            lvGroups_->clearSelection();
        first = false;
        item->setSelected(true);
        // The Select flag adds the item to the selection. The default call would make it the only
        // selected one and drop the groups created before it.
        lvGroups_->setCurrentItem(item, 0, QItemSelectionModel::Select);
        lvGroups_->scrollToItem(item);
        lvGroups_->setFocus();
        if (!again)
            return;
    }
}

void TUserManagerForm::RenameGroup()
{
    TSubjectInfo* group = SelectedGroup();
    if (!group)
        return;
    std::string name = group->Name;
    if (!TInputStringForm::OpenModal("Переименовать группу", "Название группы:", name,
                                     kMaxGroupName, GroupNameValidator, {}, this))
        return;
    const std::string normalized = NormalizeSentence(name);
    // The client goes first: if it throws, both the stored name and the list keep the old one.
    client_.UpdateGroup(CurrentRoster(), group->SID, normalized);
    group->Name = normalized;
    QTreeWidgetItem* item = FindItem(*lvGroups_, group->SID);
    item->setText(0, QString::fromStdString(normalized));
    // The new name may belong elsewhere in the order, so the list is sorted again before scrolling
    // to the item's final place.
    lvGroups_->sortItems(0, Qt::AscendingOrder);
    lvGroups_->scrollToItem(item);
}

void TUserManagerForm::DeleteGroups()
{
    // Taken before the question, so that the request and the removal from the list work on the
    // same set. A null SelectedGroup merely picks the plural wording.
    const TSIDArray sids = SelectedSIDs(*lvGroups_);
    const TSubjectInfo* group = SelectedGroup();
    if (!Confirm(group ? Format("Удалить группу \"%s\"?", group->Name.c_str())
                       : std::string("Удалить выбранные группы?")))
        return;
    client_.DeleteGroups(CurrentRoster(), sids);
    RemoveSubjects(*lvGroups_, groups_, sids);
}

void TUserManagerForm::GenerateGroupPasswords()
{
    const TSIDArray sids = SelectedSIDs(*lvGroups_);
    const TSubjectInfo* group = SelectedGroup();
    if (!Confirm(group ? Format("Сгенерировать новые пароли для всех пользователей из группы "
                                "\"%s\"?",
                                group->Name.c_str())
                       : std::string("Сгенерировать новые пароли для всех пользователей из "
                                     "выбранных групп?")))
        return;
    TSubjectList entries;
    client_.GenerateGroupPasswords(CurrentRoster(), sids, entries);
    // No window opens when nothing came back, for instance from groups without users. The export
    // commands below show theirs even then.
    if (!entries.empty())
        ShowEntries(entries, true);
}

void TUserManagerForm::ExportGroups(bool withPasswords)
{
    TSubjectList entries;
    client_.ExportGroups(CurrentRoster(), SelectedSIDs(*lvGroups_), withPasswords, entries);
    ShowEntries(entries, withPasswords);
}

void TUserManagerForm::ImportUsers()
{
    const TSubjectInfo* group = SelectedGroup();
    // The selected group's name becomes the header the imported text starts with; without a single
    // group there is none.
    const std::optional<std::string> header =
        group ? std::optional<std::string>(group->Name) : std::nullopt;
    // The leading :: is needed because this method hides the free function of the same name. That
    // function reports success but not the new subjects, so the whole roster is loaded again.
    if (::ImportUsers(client_, CurrentRoster(), rights_, header, this))
        LoadRoster();
}

void TUserManagerForm::ExcludeGroups()
{
    const TSIDArray sids = SelectedSIDs(*lvGroups_);
    const TSubjectInfo* group = SelectedGroup();
    const std::string roster = cbxRosters_->currentText().toStdString();
    if (!Confirm(group ? Format("Исключить группу \"%s\" из реестра \"%s\"?", group->Name.c_str(),
                                roster.c_str())
                       : Format("Исключить выбранные группы из реестра \"%s\"?", roster.c_str())))
        return;
    client_.ExcludeGroups(CurrentRoster(), sids);
    RemoveSubjects(*lvGroups_, groups_, sids);
}

void TUserManagerForm::IncludeGroups()
{
    const TSIDArray sids = SelectedSIDs(*lvGroups_);
    const TSID roster = CurrentRoster();
    // Starts as the value that applies when the user has no choice, and goes to the dialog along
    // with whether it may be changed.
    bool exclude = IncludeExcludesFixed(rights_, roster);
    TSID target = roster;
    if (!TUserGroupIncludeForm::OpenModal(rosters_, IncludeChoiceAllowed(rights_, roster), exclude,
                                          target, this))
        return;
    client_.IncludeGroups(roster, sids, target, exclude);
    // Groups included elsewhere without exclusion still belong to this roster, so they stay in the
    // list.
    if (exclude)
        RemoveSubjects(*lvGroups_, groups_, sids);
}

// ---- users

void TUserManagerForm::CreateUsers()
{
    const bool typed = HasRight(rights_, 'T');
    const bool generation = HasRight(rights_, 'C');
    // Fixed once for the whole loop, so all users made in this run, and the header built at the
    // end, refer to one group.
    const TSID group = loadedGroup_;
    TSubjectList generated;
    int created = 0;
    // Declared outside the loop so that the typed values survive a failed attempt; they are
    // cleared only after a success.
    std::string last, first, middle, password;
    for (;;) {
        bool generate = false;
        // Cancel breaks out of the loop instead of returning, because passwords of users already
        // created still have to be offered below.
        if (!TUserEditorForm::OpenModal(last, first, middle, password, typed, generation, generate,
                                        "Добавить пользователя", "Добавить", this))
            break;
        // A copy, as CreateUser may write to it. After a failure the editor must reopen with the
        // password as typed.
        std::string answer = password;
        TSID sid = 0;
        try {
            // The flag says that the typed password applies. With T alone it is true, with C alone
            // false, and with both it is true unless generating was ticked.
            sid = client_.CreateUser(CurrentRoster(), group, last, first, middle,
                                     typed && !(generation && generate), answer);
        } catch (const Exception& e) {
            // The editor opens again with what was typed, for correction.
            ShowException(e);
            continue;
        }
        const std::string name = ComposeUserName(last, first, middle);
        users_.push_back(NewSubject(sid, name, skUser));
        QTreeWidgetItem* item = AddItem(*lvUsers_, *users_.back());
        if (created == 0)
            lvUsers_->clearSelection();
        ++created;
        item->setSelected(true);
        lvUsers_->setCurrentItem(item, 0, QItemSelectionModel::Select);
        lvUsers_->scrollToItem(item);
        lvUsers_->setFocus();
        // What answer holds after the call decides whether the user goes on the list to be shown;
        // an empty one leaves no entry.
        if (!answer.empty()) {
            auto entry = std::make_unique<TExtSubjectInfo>();
            entry->SID = sid;
            entry->Name = name;
            entry->Kind = skUser;
            entry->Extra = answer;
            generated.push_back(std::move(entry));
        }
        last.clear();
        first.clear();
        middle.clear();
        password.clear();
    }
    UpdateActions();
    if (generated.empty())
        return;
    // Builds the list in the order the export window displays it: the group's header first, then
    // its users as they were created. The header's name stays empty if the group is not found in
    // groups_.
    TSubjectList entries;
    auto header = std::make_unique<TExtSubjectInfo>();
    header->SID = group;
    header->Kind = skGroup;
    if (const TSubjectInfo* g = FindSubject(groups_, group))
        header->Name = g->Name;
    entries.push_back(std::move(header));
    for (auto& entry : generated)
        entries.push_back(std::move(entry));
    // Passes created, not the list's size, which includes the header and leaves out users without
    // a returned password.
    OfferGeneratedPasswords(created, entries, this);
}

void TUserManagerForm::DeleteUsers()
{
    const TSIDArray sids = SelectedSIDs(*lvUsers_);
    const TSubjectInfo* user = SelectedUser();
    if (!Confirm(user ? Format("Удалить пользователя \"%s\"?", user->Name.c_str())
                      : std::string("Удалить выбранных пользователей?")))
        return;
    client_.DeleteUsers(CurrentRoster(), loadedGroup_, sids);
    RemoveSubjects(*lvUsers_, users_, sids);
}

void TUserManagerForm::EditUser()
{
    TSubjectInfo* user = SelectedUser();
    if (!user)
        return;
    std::string last, first, middle, password;
    // The list stores one composed name, so it is split for editing and put together again
    // afterwards by the same function CreateUsers uses.
    ParseUserName(user->Name, last, first, middle);
    bool generate = false;
    // The two false values switch off typing and generating a password, the choices CreateUsers
    // takes from the rights. So password and generate merely fill the parameters and are not read
    // afterwards.
    if (!TUserEditorForm::OpenModal(last, first, middle, password, false, false, generate,
                                    "Сведения о пользователе", "OK", this))
        return;
    client_.UpdateUser(CurrentRoster(), loadedGroup_, user->SID, last, first, middle);
    user->Name = ComposeUserName(last, first, middle);
    QTreeWidgetItem* item = FindItem(*lvUsers_, user->SID);
    item->setText(0, QString::fromStdString(user->Name));
    lvUsers_->sortItems(0, Qt::AscendingOrder);
    lvUsers_->scrollToItem(item);
}

void TUserManagerForm::MoveUsers()
{
    const TSIDArray sids = SelectedSIDs(*lvUsers_);
    // The dialog starts from the group the users are in now.
    TSID target = loadedGroup_;
    if (!TUserMoveForm::OpenModal(groups_, target, this))
        return;
    client_.MoveUsers(CurrentRoster(), loadedGroup_, sids, target);
    // The list shows the users of loadedGroup_, which the moved ones have just left.
    RemoveSubjects(*lvUsers_, users_, sids);
}

void TUserManagerForm::SetUserPassword()
{
    const TSubjectInfo* user = SelectedUser();
    const TSubjectInfo* group = FindSubject(groups_, loadedGroup_);
    // Both are needed for the dialog's caption, which reads "user (group)".
    if (!user || !group)
        return;
    std::string current, password;
    if (!TEnterPasswordForm::OpenModal(Format("%s (%s)", user->Name.c_str(), group->Name.c_str()),
                                       false, current, password, this))
        return;
    client_.SetUserPassword(CurrentRoster(), loadedGroup_, user->SID, password);
}

void TUserManagerForm::GenerateUserPassword()
{
    const TSIDArray sids = SelectedSIDs(*lvUsers_);
    const TSubjectInfo* user = SelectedUser();
    if (!Confirm(
            user ? Format("Сгенерировать новый пароль для пользователя \"%s\"?", user->Name.c_str())
                 : std::string("Сгенерировать новые пароли для выбранных пользователей?")))
        return;
    TSubjectList entries;
    client_.GenerateUserPasswords(CurrentRoster(), loadedGroup_, sids, entries);
    // As with groups, the password window is skipped when no entries came back.
    if (!entries.empty())
        ShowEntries(entries, true);
}

void TUserManagerForm::ExportUsers(bool withPasswords)
{
    TSubjectList entries;
    client_.ExportUsers(CurrentRoster(), loadedGroup_, SelectedSIDs(*lvUsers_), withPasswords,
                        entries);
    ShowEntries(entries, withPasswords);
}

void TUserManagerForm::ShowSystemInfo()
{
    TSIDArray sids;
    // The focused list decides what is meant, matching the test in UserActionEnabled. That test
    // refuses the remaining focus value, so Run does not get here with an empty array.
    if (focus_ == TUserManagerFocus::Groups)
        sids = SelectedSIDs(*lvGroups_);
    else if (focus_ == TUserManagerFocus::Users)
        sids = SelectedSIDs(*lvUsers_);
    else if (focus_ == TUserManagerFocus::Rosters)
        sids = {CurrentRoster()};
    const std::string text = SIDArrayToText(sids, ',');
    // The same text goes to the clipboard and into the message, so what the user reads is what can
    // be pasted.
    SetClipboardString(text);
    TMessageBox::Show(this, TMessageKind::Information, MainWindowTitle(), text, mbOk, mbOk);
}

// ---- dragging users onto a group

std::unique_ptr<TSubjectDragObject> TUserManagerForm::DraggedUsers() const
{
    // Builds the data for a drag, or returns null when there is nothing to drag: the user list
    // must be loaded, some users selected and exactly one group selected.
    const TSIDArray users = SelectedSIDs(*lvUsers_);
    if (lvGroups_->selectedItems().size() != 1 || users.empty() || !usersLoaded_)
        return nullptr;
    auto dragged = std::make_unique<TSubjectDragObject>();
    std::string groupName;
    for (const auto& g : groups_)
        if (g->SID == loadedGroup_)
            groupName = g->Name;
    // Follows the order of the selection and looks each SID up in users_; one that is not found
    // there is left out.
    for (const TSID sid : users)
        for (const auto& u : users_)
            if (u->SID == sid) {
                auto d = std::make_unique<TSubjectDescriptor>();
                // A clone, so the dragged data does not point into users_, whose subjects may be
                // removed while it exists.
                d->Subject = u->Clone();
                d->GroupSID = loadedGroup_;
                d->GroupName = groupName;
                dragged->Subjects.push_back(std::move(d));
            }
    return dragged;
}

// Replaces the real menu in DropUsers. The chooser receives the finished menu and its position,
// and returns true to move the users. An empty function brings the menu back.
void TUserManagerForm::SetDragMenuChooser(std::function<bool(QMenu&, QPoint)> chooser)
{
    dragMenuChooser_ = std::move(chooser);
}

void TUserManagerForm::DropUsers(const TSubjectDragObject& dragged, TSID target, QPoint globalPos)
{
    // The rules are checked at the moment of the drop, against the present selection and rights.
    if (!CanDropUsersOnGroup(dragged.ContainsOnlyKinds({skUser}),
                             static_cast<int>(lvGroups_->selectedItems().size()), rights_,
                             loadedGroup_, target))
        return;
    QTreeWidgetItem* item = FindItem(*lvGroups_, target);
    if (!item)
        return;
    // Marks the target group for as long as the menu is open, so the user sees where the users
    // would go.
    item->setBackground(0, palette().brush(QPalette::Highlight));
    item->setForeground(0, palette().brush(QPalette::HighlightedText));
    QMenu menu(this);
    menu.setObjectName("pmDragMoveUsers");
    QAction* move = menu.addAction(QString::fromUtf8("Перевести"));
    menu.addSeparator();
    menu.addAction(QString::fromUtf8("Отмена"));
    bool chosen = false;
    try {
        // Dismissing the menu makes exec return null, which differs from move and so counts as a
        // refusal, just like the cancel item.
        chosen =
            dragMenuChooser_ ? dragMenuChooser_(menu, globalPos) : menu.exec(globalPos) == move;
    } catch (...) {
        // Empty values remove the item's own colours, so it follows the view's style again. This
        // is repeated here because an exception would skip the reset below and leave the group
        // highlighted.
        item->setData(0, Qt::BackgroundRole, {});
        item->setData(0, Qt::ForegroundRole, {});
        throw;
    }
    item->setData(0, Qt::BackgroundRole, {});
    item->setData(0, Qt::ForegroundRole, {});
    if (!chosen)
        return;
    // The SIDs come from the dragged object, not from the current selection in the list.
    TSIDArray sids;
    for (const auto& d : dragged.Subjects)
        sids.push_back(d->Subject->SID);
    // The source is loadedGroup_, the same group the target was compared with above. An exception
    // here goes to the caller, and the list stays unchanged.
    client_.MoveUsers(CurrentRoster(), loadedGroup_, sids, target);
    RemoveSubjects(*lvUsers_, users_, sids);
}
