#pragma once
// The tools of the navigator and of the tasks: "Проводник" opens a new navigator window each
// time; the window tools open the form their registry name gives, one window at a time; the two
// separator tools divide the Tools menu and the tool bar. The navigator, the task list and
// the task manager open by themselves at logon, only the first of them the box lists.

#include <QPointer>
#include <string>

#include "mod/oxelShell/ShellWorkspace.h"

class TBasicForm;

// A tool with a window of its own, made from the class registry by name.
class TRegistryFormTool : public ToxCommonTool {
    OX_CLASS(TRegistryFormTool, ToxCommonTool);

public:
    ~TRegistryFormTool() override;

    // Brings the tool's window forward, making it first when there is none: a name the
    // registry does not know raises "Can't find class "%s"." and opens nothing; a failing
    // form leaves the tool without a window, and the next choice tries again.
    void OpenForm();
    TBasicForm* Form() const { return form_; }

protected:
    void InitForm(const std::string& caption, const std::string& formClass, bool autoInvoke);

private:
    std::string formClass_;
    QPointer<TBasicForm> form_;
};

class TNavigatorTool : public ToxCommonTool {
    OX_CLASS(TNavigatorTool, ToxCommonTool);

public:
    void Init() override;
};

class TUserManagerTool : public TRegistryFormTool {
    OX_CLASS(TUserManagerTool, TRegistryFormTool);

public:
    void Init() override;
};

class TTaskListTool : public TRegistryFormTool {
    OX_CLASS(TTaskListTool, TRegistryFormTool);

public:
    void Init() override;
};

class TTaskManagerTool : public TRegistryFormTool {
    OX_CLASS(TTaskManagerTool, TRegistryFormTool);

public:
    void Init() override;
};

class TRepositoryViewerTool : public TRegistryFormTool {
    OX_CLASS(TRepositoryViewerTool, TRegistryFormTool);

public:
    void Init() override;
};

class TMenuSeparatorTool : public ToxTool {
    OX_CLASS(TMenuSeparatorTool, ToxTool);

public:
    void Init() override;
};

class TToolBarSeparatorTool : public ToxTool {
    OX_CLASS(TToolBarSeparatorTool, ToxTool);

public:
    void Init() override;
};

// At logon: runs open once when the shell workspace still allows an automatic opening, and
// switches that off. A failure is shown and goes no further, so the logon goes on.
void AutoInvokeTool(const std::function<void()>& open);
