/*
 * Ties the logon session to the main window and manages the menu and tool bar that tools fill. The
 * constructor hooks the main window; its first Show event posts MainFormShow, which runs Logon and
 * closes the window if no session results. Logon and Logoff share session_, whose presence means
 * that a user is logged on, and SwitchUser runs them one after the other. The Tools methods keep
 * toolsMenuButton_ set while the menu is on the strip.
 */
#include "mod/oxelShell/ShellForm.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QToolBar>
#include <algorithm>
#include <memory>

#include "mod/oxelShell/AboutForm.h"
#include "mod/oxelShell/LogonForm.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "mod/oxelSystem/Subjects.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Log.h"
#include "tech/crypt/SecUtils.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/SystemUi.h"

namespace {

// Set by the constructor and cleared at the end of the destructor; the constructor's assertion
// relies on it to refuse a second instance.
ToxMainForm* shellForm = nullptr;
// While empty, Logon uses CreateShellWorkspace instead.
TWorkspaceFactory workspaceFactory;

std::unique_ptr<TShellSession> CreateShellWorkspace(const TLogonRequest& request)
{
    auto session = std::make_unique<TShellSession>();
    std::unique_ptr<ToxShellWorkspace> workspace =
        ToxShellWorkspace::Create(request.ServerAddress, request.ConnectParams, request.AccountName,
                                  request.Password, request.Log);
    // Both names are read before the workspace is moved into the session, because the local
    // pointer is null afterwards.
    session->UserName = workspace->GetUserName();
    session->DomainName = workspace->DomainName();
    session->Workspace = std::move(workspace);
    return session;
}

// Gives back a log object in either case, a null log when the switch is absent or the file can't
// be opened, so log_ can be dereferenced without a check.
std::unique_ptr<TLog> OpenClientLog(const std::vector<std::string>& arguments)
{
    if (ShellSwitchPresent(arguments, "clientlog")) {
        try {
            ForceDirectories(GetAppDataFolder());
            return std::make_unique<TFileLog>(DefaultWorkspaceLogFile(), false);
        } catch (const std::exception&) {
            // The log is a help for support, never a reason not to start.
        }
    }
    return std::make_unique<TNullLog>();
}

void Wipe(std::string& secret)
{
    // The bytes are overwritten first because clear() only resets the length and may leave the
    // characters in the buffer. It must run while size() still tells how much to wipe.
    WipeMemory(secret.data(), static_cast<int64_t>(secret.size()));
    secret.clear();
}

}  // namespace

ToxMainForm* ShellForm()
{
    return shellForm;
}

void ToxMainForm::SetWorkspaceFactory(TWorkspaceFactory factory)
{
    workspaceFactory = std::move(factory);
}

ToxMainForm::ToxMainForm(std::vector<std::string> arguments)
{
    OX_ASSERT(shellForm == nullptr);
    TMainForm* main = MainForm();
    OX_ASSERT(main != nullptr);
    setObjectName("ShellForm");
    shellForm = this;

    SetCaption(kProductName);
    main->SetProductName(kProductName);
    log_ = OpenClientLog(arguments);
    settings_ = ReadShellSettings(main->GetProgramIni(), arguments);

    if (!settings_.AutoLogon) {
        miSwitchUser_ = new QAction(WithFreeLetter(QString::fromUtf8("Войти под другим именем"),
                                                   MenuLetters(*main->FileMenu())),
                                    main->FileMenu());
        miSwitchUser_->setObjectName("miSwitchUser");
        main->FileMenu()->insertAction(main->Command("FileExit"), miSwitchUser_);
        connect(miSwitchUser_, &QAction::triggered, this, &ToxMainForm::SwitchUser);
    }

    miTools_ = std::make_unique<QMenu>(QString::fromUtf8("&Инструменты"));
    miTools_->setObjectName("miTools");
    toolActionList_ = new QObject(this);
    toolActionList_->setObjectName("ToolActionList");
    tbrTools_ = new QToolBar;
    tbrTools_->setObjectName("tbrTools");
    tbrTools_->setFloatable(false);
    tbrTools_->setMovable(false);
    // Stays hidden until AddToolButton or AddToolButtonSeparator puts something on it.
    tbrTools_->hide();
    main->AddToolBar(tbrTools_);

    // Has to be in place before the main window is first shown, since that Show event is what
    // starts the logon.
    main->installEventFilter(this);
    main->OnShowAbout = [this](TMainForm&) { ShowAbout(); };
    main->OnShowHelp = [this](TMainForm&) { ShowHelp(); };
}

ToxMainForm::~ToxMainForm()
{
    if (!Logoff()) {
        // Shutting down: the windows go without asking, then the workspace.
        if (MainForm())
            MainForm()->FreeAllWindows();
        session_.reset();
    }
    if (TMainForm* main = MainForm()) {
        main->removeEventFilter(this);
        main->OnShowAbout = nullptr;
        main->OnShowHelp = nullptr;
        // The item is a child of the File menu and the tool bar sits on the main window, so both
        // are deleted only while that window still exists.
        delete miSwitchUser_;
        delete tbrTools_;
    }
    shellForm = nullptr;
}

void ToxMainForm::SetCaption(const std::string& caption)
{
    if (TMainForm* main = MainForm())
        main->setWindowTitle(QString::fromStdString(caption));
}

bool ToxMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // shown_ limits this to the first Show; hiding and showing the window later doesn't start
    // another logon. The event itself is passed on.
    if (watched == MainForm() && event->type() == QEvent::Show && !shown_) {
        shown_ = true;
        // After the show has finished, so the strip is on screen behind the dialog.
        TCommandGuard::Post(this, [this] { MainFormShow(); });
    }
    return QObject::eventFilter(watched, event);
}

void ToxMainForm::MainFormShow()
{
    MainForm()->UpdateActions();
    if (!Logon())
        MainForm()->close();
}

// Repeats until a session exists or the user cancels. With AutoLogon the first attempt uses the
// stored names and an empty password without a dialog; a failure switches AutoLogon off, so the
// next round asks. If a session already exists, the loop is skipped and the result is true.
bool ToxMainForm::Logon()
{
    std::string userName = settings_.UserName;
    std::string groupName = settings_.GroupName;
    std::string password;
    // Kept while logging on: a failed logon's error is shown over it, where the user looks.
    std::unique_ptr<TLogonForm> form;
    while (!session_) {
        if (!settings_.AutoLogon) {
            if (!form)
                form = std::make_unique<TLogonForm>();
            if (!GetLogonInfo(*form, userName, password, groupName))
                break;
        }
        try {
            const TWorkspaceFactory& factory =
                workspaceFactory ? workspaceFactory : TWorkspaceFactory(CreateShellWorkspace);
            session_ = factory({settings_.ServerAddress, settings_.ConnectParams,
                                ComposeLogonAccountName(groupName, userName), password, *log_});
            // Names are remembered only after the factory has succeeded, so the next logon in this
            // run starts from the last ones that worked.
            settings_.UserName = userName;
            settings_.GroupName = groupName;
            const std::string shortName = TSubjectInfo::ShortenName(session_->UserName, skUser);
            SetCaption(LoggedOnCaption(shortName, session_->DomainName));
        } catch (const std::exception& e) {
            settings_.AutoLogon = false;
            // Wiped before the form is refilled below, so the password field comes back empty
            // while the names stay.
            Wipe(password);
            // Drops a session that was already stored when a later step, such as setting the
            // caption, raised the exception.
            Logoff();
            if (form) {
                form->SetLogonInfo(userName, password, groupName);
                // Accepting hid the dialog. Showing it again gives the error a parent on screen,
                // and GetLogonInfo then finds it visible and doesn't move it.
                form->show();
            }
            ShowException(e, form.get());
        }
    }
    Wipe(password);
    return session_ != nullptr;
}

bool ToxMainForm::Logoff()
{
    // The windows close before the workspace is freed. If one refuses, the session and caption are
    // left alone.
    if (TMainForm* main = MainForm(); main && !main->CloseAll())
        return false;
    SetCaption(kProductName);
    session_.reset();
    return true;
}

void ToxMainForm::SwitchUser()
{
    // Logoff must come first, because Logon returns at once while session_ is set. A refused
    // Logoff skips the rest and the user stays logged on.
    if (Logoff() && !Logon())
        MainForm()->close();
}

void ToxMainForm::ScheduleSwitchUser()
{
    TCommandGuard::Post(this, [this] { SwitchUser(); });
}

void ToxMainForm::ShowAbout()
{
    TAboutForm::OpenModal(kAboutSitePage, "Система тестирования");
}

void ToxMainForm::ShowHelp()
{
    OpenWithShell(TProgramInfo::GetWebsiteUrl() + kHelpSitePage);
}

// ---- Tools

QAction* ToxMainForm::AddToToolsMenu(QAction* action)
{
    OX_ASSERT(action != nullptr);
    // The tools name themselves; each item still gets a letter of its own in the menu.
    action->setText(WithFreeLetter(action->text(), MenuLetters(*miTools_)));
    miTools_->addAction(action);
    // Only the first item adds the menu to the strip; later ones find toolsMenuButton_ set.
    if (!toolsMenuButton_)
        toolsMenuButton_ = MainForm()->AddTopLevelMenu(miTools_.get());
    return action;
}

void ToxMainForm::AddToolMenuSeparator()
{
    miTools_->addSeparator();
}

void ToxMainForm::RemoveFromToolsMenu(QAction*& item)
{
    // An item that isn't in this menu is left alone, and the caller's pointer is not nulled.
    if (!item || !miTools_->actions().contains(item))
        return;
    miTools_->removeAction(item);
    // Separators made by addSeparator are children of the menu and are deleted here. An action
    // with another parent is only taken out and remains its owner's.
    if (item->isSeparator() && item->parent() == miTools_.get())
        delete item;
    item = nullptr;
    if (miTools_->actions().isEmpty() && toolsMenuButton_) {
        MainForm()->RemoveTopLevelMenu(miTools_.get());
        toolsMenuButton_ = nullptr;
    }
}

void ToxMainForm::AddToolButtonSeparator()
{
    const QList<QAction*> buttons = tbrTools_->actions();
    if (!buttons.isEmpty() && buttons.last()->isSeparator())
        return;
    tbrTools_->addSeparator();
    tbrTools_->show();
}

void ToxMainForm::RemoveLastToolBarSeparator()
{
    const QList<QAction*> buttons = tbrTools_->actions();
    if (!buttons.isEmpty() && buttons.last()->isSeparator()) {
        // removeAction doesn't delete the action. The list is a copy taken earlier, so last()
        // still names the removed separator on the next line.
        tbrTools_->removeAction(buttons.last());
        delete buttons.last();
    }
}

void ToxMainForm::AddToolButton(QAction* action)
{
    tbrTools_->addAction(action);
    // Without focus on the button, a click leaves the keyboard focus where it was.
    if (QWidget* button = tbrTools_->widgetForAction(action))
        button->setFocusPolicy(Qt::NoFocus);
    tbrTools_->show();
}

void ToxMainForm::RemoveToolButton(QAction* action)
{
    tbrTools_->removeAction(action);
}

qint64 ToxMainForm::AddToolImage(const QIcon& icon)
{
    toolImages_.push_back(icon);
    // Copies of a QIcon share its cache key, so the key identifies the stored copy. Adding one
    // icon twice stores two entries under one key, and DeleteToolImage removes one of them per
    // call.
    return icon.cacheKey();
}

void ToxMainForm::DeleteToolImage(qint64 key)
{
    auto it = std::find_if(toolImages_.begin(), toolImages_.end(),
                           [key](const QIcon& icon) { return icon.cacheKey() == key; });
    if (it != toolImages_.end())
        toolImages_.erase(it);
}

void ToxMainForm::ClearTools()
{
    tbrTools_->hide();
    // actions() returns a list by value, so removing items inside the loop doesn't disturb it.
    for (QAction* item : miTools_->actions()) {
        miTools_->removeAction(item);
        if (item->parent() == miTools_.get())
            delete item;
    }
    if (toolsMenuButton_) {
        MainForm()->RemoveTopLevelMenu(miTools_.get());
        toolsMenuButton_ = nullptr;
    }
    for (QAction* button : tbrTools_->actions()) {
        tbrTools_->removeAction(button);
        if (button->parent() == tbrTools_)
            delete button;
    }
    qDeleteAll(toolActionList_->children());
    toolImages_.clear();
}
