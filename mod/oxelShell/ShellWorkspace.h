#pragma once
// The interactive shell's workspace: after logon it asks the server for the user's tool box
// and creates one tool per granted name, in the box's order, from the class registry; the
// tools live exactly as long as the workspace. ToxTool is the base of every tool,
// ToxCommonTool the base of those with a command in the Tools menu and on the tools tool bar.

#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ClassReg/MetaClass.h"

class QAction;

class ToxTool : public TObject {
    OX_CLASS(ToxTool, TObject);

public:
    // Runs once the tool is made, while its workspace creates its tools.
    virtual void Init() {}
};

class ToxCommonTool : public ToxTool {
    OX_CLASS(ToxCommonTool, ToxTool);

public:
    ~ToxCommonTool() override;

    QAction* Action() const { return action_; }

protected:
    // The tool's command: an action with the caption, the icon and the handler, a button on
    // the tools tool bar (a separator before the first one) and an item in the Tools menu.
    // A second call is an internal error.
    void InitCommon(const std::string& caption, const QIcon& icon, std::function<void()> command);

private:
    QAction* action_ = nullptr;
    QAction* menuItem_ = nullptr;
    qint64 imageKey_ = -1;
};

class ToxShellWorkspace : public ToxWorkspace {
public:
    // Logs on (ToxWorkspace::Create) with log as the workspace's log (not owned), then creates
    // the tools. A failure undoes it all and passes the error on.
    static std::unique_ptr<ToxShellWorkspace> Create(const std::string& serverAddress,
                                                     const std::vector<std::string>& connectParams,
                                                     const std::string& logonName,
                                                     const std::string& password, TLog& log);

    explicit ToxShellWorkspace(TLog& log) : log_(&log) {}
    ~ToxShellWorkspace() override;

    // Creates a tool per name in order. A name the registry does not know is written to the
    // log and skipped; a class that is not a tool fails with the registry's message.
    void CreateTools(const std::vector<std::string>& toolNames);

    int GetToolCount() const { return static_cast<int>(tools_.size()); }
    ToxTool& GetTools(int index) const;
    // The tool of class "T" + name, compared without regard to letter case; null when none.
    ToxTool* GetToolByClassName(const std::string& name) const;

    // A tool that opens its window at logon does so only while this is true, and then calls
    // DisableAutoInvoke, so only the first such tool of the box opens.
    bool AutoInvokeEnabled() const { return autoInvoke_; }
    void DisableAutoInvoke() { autoInvoke_ = false; }

protected:
    TWorkspaceLog SetupLog() override { return {log_, nullptr}; }

private:
    TLog* log_;
    std::vector<std::unique_ptr<ToxTool>> tools_;
    bool autoInvoke_ = false;
};

// The current workspace as a shell workspace: "Workspace does not exist." without one, "Shell
// workspace does not exist." when it is of another class.
ToxShellWorkspace& ShellWorkspace();
