/*
 * Turns the tool names the server grants at logon into live tool objects and ties each common
 * tool's command to the main window. Create logs on, fetches the tool box and hands its names to
 * CreateTools, which builds each registered class, stores it and then calls its Init. A tool based
 * on ToxCommonTool can call InitCommon to put its image, button and menu item into the main
 * window. Its destructor takes them out again, so the workspace destroys its tools before it
 * clears the shell.
 */
#include "mod/oxelShell/ShellWorkspace.h"

#include <QAction>
#include <QToolBar>

#include "mod/oxelClients/HelperClient.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/core/Utf8.h"

// ---- ToxCommonTool

ToxCommonTool::~ToxCommonTool()
{
    ToxMainForm* shell = ShellForm();
    if (!shell)
        return;
    shell->RemoveFromToolsMenu(menuItem_);
    if (action_) {
        // The button and the menu item are withdrawn while action_ is still a live object;
        // deleting it comes last.
        shell->RemoveToolButton(action_);
        delete action_;
    }
    // -1 means that InitCommon never added an image.
    if (imageKey_ != -1)
        shell->DeleteToolImage(imageKey_);
}

void ToxCommonTool::InitCommon(const std::string& caption, const QIcon& icon,
                               std::function<void()> command)
{
    // The three initial values together mark a tool without a command, which is how a second call
    // is caught.
    OX_ASSERT(action_ == nullptr && menuItem_ == nullptr && imageKey_ == -1);
    ToxMainForm* shell = ShellForm();
    OX_ASSERT(shell != nullptr);
    imageKey_ = shell->AddToolImage(icon);
    const QString text = QString::fromStdString(caption);
    action_ = new QAction(icon, text, shell->ToolActionList());
    action_->setObjectName(QString::fromStdString(NiceClassName(ClassType())));
    action_->setToolTip(text);
    action_->setStatusTip(text);
    // With action_ as the context object too, the connection and the stored command end with the
    // action.
    QObject::connect(action_, &QAction::triggered, action_, std::move(command));
    // Checked before the button is added: the separator itself fills the bar, so the next tool
    // finds it non-empty and adds none.
    if (!shell->ToolBar() || shell->ToolBar()->actions().isEmpty())
        shell->AddToolButtonSeparator();
    shell->AddToolButton(action_);
    menuItem_ = shell->AddToToolsMenu(action_);
}

// ---- ToxShellWorkspace

std::unique_ptr<ToxShellWorkspace>
ToxShellWorkspace::Create(const std::string& serverAddress,
                          const std::vector<std::string>& connectParams,
                          const std::string& logonName, const std::string& password, TLog& log)
{
    auto workspace = ToxWorkspace::Create<ToxShellWorkspace>(serverAddress, connectParams,
                                                             logonName, password, log);
    std::unique_ptr<TToolBox> box = workspace->HelperClient().GetToolBox();
    std::vector<std::string> names;
    for (int i = 0; i < box->GetToolCount(); ++i)
        names.push_back(box->GetTools(i));
    // If a tool fails here, the local pointer destroys the workspace together with the tools
    // already made.
    workspace->CreateTools(names);
    return workspace;
}

ToxShellWorkspace::~ToxShellWorkspace()
{
    ToxMainForm* shell = ShellForm();
    if (shell && shell->ToolBar())
        shell->ToolBar()->hide();
    // Popping from the back destroys the tools in reverse order of creation, while the workspace's
    // own members still exist.
    while (!tools_.empty())
        tools_.pop_back();
    if (shell)
        shell->ClearTools();
}

void ToxShellWorkspace::CreateTools(const std::vector<std::string>& toolNames)
{
    // Set before the loop because a tool's Init may already ask for it.
    autoInvoke_ = true;
    for (const std::string& name : toolNames) {
        TClassRegistry& registry = ClassRegistry();
        if (!registry.ClassExists(name)) {
            // A tool of a module this program does not have: the rest still works.
            log_->AddMessage(
                Format("Tool \"%s\" skipped: its class is not registered.", name.c_str()));
            continue;
        }
        const TMetaClass& cls = registry.QueryClass(name, ToxTool::StaticClass());
        std::unique_ptr<TObject> object = cls.CreateInstance();
        auto* tool = dynamic_cast<ToxTool*>(object.get());
        OX_ASSERT(tool != nullptr);
        // Released only after the check, so a failed cast still frees the object; the new pointer
        // takes it over at once.
        object.release();
        tools_.push_back(std::unique_ptr<ToxTool>(tool));
        // The tool is stored first, so Init can find it through the workspace, and an exception
        // from Init leaves it owned.
        tool->Init();
    }
    if (ToxMainForm* shell = ShellForm())
        shell->RemoveLastToolBarSeparator();
}

ToxTool& ToxShellWorkspace::GetTools(int index) const
{
    OX_ASSERT(index >= 0 && index < GetToolCount());
    return *tools_[static_cast<size_t>(index)];
}

ToxTool* ToxShellWorkspace::GetToolByClassName(const std::string& name) const
{
    for (const auto& tool : tools_)
        if (AnsiSameText(tool->ClassName(), "T" + name))
            return tool.get();
    return nullptr;
}

ToxShellWorkspace& ShellWorkspace()
{
    // The pointer cast yields null for another class, where a reference cast would throw
    // std::bad_cast instead of the message below.
    auto* shell = dynamic_cast<ToxShellWorkspace*>(&Workspace());
    if (!shell)
        throw Exception("Shell workspace does not exist.");
    return *shell;
}
