/*
 * Puts the password command into the shell's Tools menu and carries out the change behind it. The
 * tool object only manages the action and its menu entry, made in Init and undone in the
 * destructor. The change itself is static and works from the current workspace, so it needs
 * nothing from the tool. Each step there must succeed before the next one starts.
 */
#include "mod/oxelToolsVisual/ChangePassword.h"

#include <QAction>

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelShell/ShellSettings.h"
#include "mod/oxelToolsVisual/UserDialogs.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/ui/DialogSeams.h"

OX_REGISTER_CLASS(TChangePasswordTool);

TChangePasswordTool::~TChangePasswordTool()
{
    // The shell can already be gone here; the entry is taken out of its menu before the action is
    // deleted.
    ToxMainForm* shell = ShellForm();
    if (shell && menuItem_)
        shell->RemoveFromToolsMenu(menuItem_);
    delete action_;
}

void TChangePasswordTool::Init()
{
    ToxTool::Init();
    OX_ASSERT(action_ == nullptr && menuItem_ == nullptr);
    ToxMainForm* shell = ShellForm();
    OX_ASSERT(shell != nullptr);
    action_ = new QAction(QString::fromUtf8("Сменить пароль..."), shell->ToolActionList());
    action_->setObjectName("ChangePasswordTool");
    QObject::connect(action_, &QAction::triggered, action_, [] { ChangePassword(); });
    menuItem_ = shell->AddToToolsMenu(action_);
}

void TChangePasswordTool::ChangePassword()
{
    TMainForm* main = MainForm();
    if (TMessageBox::Show(main, TMessageKind::Question, "Подтверждение",
                          "После смены пароля будет выполнен автоматический выход из системы. "
                          "Продолжить?",
                          mbYes | mbNo, mbYes) != mbYes)
        return;
    if (main && !main->CloseAll())
        return;
    ToxWorkspace& workspace = Workspace();
    const std::string user =
        Format("%s (%s)", workspace.GetUserName().c_str(), workspace.GetGroupName().c_str());
    std::string current;
    std::string password;
    // Cancelling here leaves the password as it was, but the windows stay closed.
    if (!TEnterPasswordForm::OpenModal(user, true, current, password, main))
        return;
    workspace.AccountClient().ChangeMyPassword(current, password);
    TMessageBox::Show(main, TMessageKind::Information, kProductName, "Пароль успешно изменен.",
                      mbOk, mbOk);
    // Reached only after the server accepted the change, because a refusal leaves ChangePassword
    // as an exception.
    if (ToxMainForm* shell = ShellForm())
        shell->ScheduleSwitchUser();
}
