#pragma once
// "Сменить пароля...": the logged-on user changes his own password. Every window closes first
// (each may ask about unsaved changes), then the password dialog, the server's change and the
// switch to another logon, since the session's password is no longer valid.

#include "mod/oxelShell/ShellWorkspace.h"

class QAction;

class TChangePasswordTool : public ToxTool {
    OX_CLASS(TChangePasswordTool, ToxTool);

public:
    ~TChangePasswordTool() override;

    // Adds the command to the Tools menu only (no tool button).
    void Init() override;
    QAction* Action() const { return action_; }

    // The question, the windows closed, the dialog, the change; a refusal on the way changes
    // nothing more. The server's refusal raises its message and keeps the user logged on.
    static void ChangePassword();

private:
    QAction* action_ = nullptr;
    QAction* menuItem_ = nullptr;
};
