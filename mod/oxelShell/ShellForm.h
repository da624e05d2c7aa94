#pragma once
// The shell's companion of the main window (ShellForm()): never shown itself, it names the
// main window after the product, reads the logon settings, logs the user on when the main
// window is first shown, offers switching to another user, keeps the client log, and owns the
// Tools menu and the tools tool bar that the tools of the logged-on user fill.
//
// One at a time, made right after the main window (which must exist) and deleted before it;
// main thread only.

#include <QObject>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelShell/ShellSettings.h"

class QAction;
class QMenu;
class QToolBar;
class TLog;
class TMainForm;
class ToxWorkspace;

// What a logon asks of the workspace factory. The password lives only for the call.
struct TLogonRequest {
    const std::string& ServerAddress;
    const std::vector<std::string>& ConnectParams;
    std::string AccountName;
    const std::string& Password;
    TLog& Log;
};

// What a logon made: the workspace (absent in tests of the logon loop) and what the caption
// shows of it.
struct TShellSession {
    std::unique_ptr<ToxWorkspace> Workspace;
    std::string UserName;
    std::string DomainName;
};

// Connects and logs on; raises what went wrong.
using TWorkspaceFactory = std::function<std::unique_ptr<TShellSession>(const TLogonRequest&)>;

class ToxMainForm : public QObject {
    Q_OBJECT

public:
    // arguments: the command line without the program's name. Reads the settings, opens the
    // client log, adds "Войти под другим именем" to the File menu unless AutoLogon is on, puts
    // the tools tool bar on the strip and hooks the main window.
    explicit ToxMainForm(std::vector<std::string> arguments);
    // Logs off (freeing the working windows even when one refuses) and unhooks the main window.
    ~ToxMainForm() override;

    // Tests: the workspace factory; empty restores the shell workspace's.
    static void SetWorkspaceFactory(TWorkspaceFactory factory);

    const TShellSettings& Settings() const { return settings_; }
    TLog& ClientLog() const { return *log_; }
    bool LoggedOn() const { return session_ != nullptr; }
    const TShellSession* Session() const { return session_.get(); }

    // The logon loop; true when a workspace exists at its end.
    bool Logon();
    // Closes every working window and frees the workspace; false, changing nothing, when a
    // window refuses to close.
    bool Logoff();
    // Logoff, then Logon; a cancelled logon then closes the main window (the program).
    void SwitchUser();
    // SwitchUser once the current command has ended (queued).
    void ScheduleSwitchUser();
    // The main window's first show: the commands' states, then Logon; without a workspace at
    // its end the main window closes.
    void MainFormShow();

    // ---- the Tools menu and tool bar (the tools' side)

    // Appends an item of the action to the Tools menu; its first item puts "Инструменты" on
    // the strip. Returns the item (the action itself).
    QAction* AddToToolsMenu(QAction* action);
    void AddToolMenuSeparator();
    // Removes item from the Tools menu and nulls it; the last one takes "Инструменты" off.
    void RemoveFromToolsMenu(QAction*& item);
    // A separator at the end of the tool bar, unless one is there already.
    void AddToolButtonSeparator();
    void RemoveLastToolBarSeparator();
    // Adds a button of the action at the end of the tool bar and shows it.
    void AddToolButton(QAction* action);
    void RemoveToolButton(QAction* action);
    // The tool actions' parent (ToolActionList) and images (ToolImageList).
    QObject* ToolActionList() const { return toolActionList_; }
    qint64 AddToolImage(const QIcon& icon);
    void DeleteToolImage(qint64 key);
    int ToolImageCount() const { return static_cast<int>(toolImages_.size()); }
    // Empties the menu, the tool bar, the actions and the images; hides the tool bar.
    void ClearTools();

    QMenu* ToolsMenu() const { return miTools_.get(); }
    QToolBar* ToolBar() const { return tbrTools_; }
    QAction* SwitchUserItem() const { return miSwitchUser_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetCaption(const std::string& caption);
    void ShowAbout();
    void ShowHelp();

    TShellSettings settings_;
    std::unique_ptr<TLog> log_;
    std::unique_ptr<TShellSession> session_;
    std::unique_ptr<QMenu> miTools_;
    QAction* toolsMenuButton_ = nullptr;  // "Инструменты" on the strip while the menu has items
    QToolBar* tbrTools_ = nullptr;  // on the strip, deleted with the form
    QObject* toolActionList_ = nullptr;
    std::vector<QIcon> toolImages_;
    QAction* miSwitchUser_ = nullptr;
    bool shown_ = false;
};

// The shell form while it exists, else null.
ToxMainForm* ShellForm();

// The site's pages of the Help menu's commands.
inline constexpr char kHelpSitePage[] = "redirect-from-netclient-help";
inline constexpr char kAboutSitePage[] = "redirect-from-netclient-about";
