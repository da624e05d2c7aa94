/*
 * Runs the program's main strip, a low window along the top of the screen that holds the menus,
 * the tool bar and a bar of window buttons, while the working windows are separate top-level
 * windows. Those windows register in windows_, and the shared commands act on activeChild_, the
 * working window last made active, so the strip can take the focus without losing their target.
 * UpdateActions recomputes which commands are enabled, at once or posted through
 * ScheduleUpdateActions. PlaceStrip fits the strip to its screen and UpdateBand reserves the space
 * under it. Minimising the strip hides the visible working windows, and restoring it brings them
 * back with their states. The window lists hold plain pointers, so a window has to go through
 * RemoveWindow before it is destroyed.
 */
#include "mod/quarShell/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "mod/quarShell/PageSetupForm.h"
#include "mod/quarShell/WindowBar.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/IniFile.h"
#include "tech/core/SysUtils.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/SystemUi.h"
#include "tech/ui/WindowSystem.h"

namespace {

// Set by the constructor and cleared at the end of the destructor, so MainForm() gives null
// outside the strip's lifetime.
TMainForm* mainForm = nullptr;

constexpr int kDesignedHeight = 69;  // the strip's least height
// In milliseconds: 120000 keeps a tool button's hint up for two minutes.
constexpr int kHintDuration = 120000;

QString Q(const char* s)
{
    return QString::fromUtf8(s);
}

// A window's caption as a menu item's text: "&" is a letter there, not a shortcut mark.
QString MenuText(const std::string& caption)
{
    // A caption "A&B" becomes "A&&B", which the menu draws as "A&B" again.
    return QString::fromStdString(caption).replace('&', "&&");
}

// Raises and activates the window; a window that cannot take the focus is left as it is.
void FocusWindow(QWidget* window)
{
    if (!window || !window->isVisible() || !window->isEnabled() || window->isMinimized())
        return;
    window->raise();
    window->activateWindow();
}

// Sets a flag for a scope and puts its earlier value back, also when the scope ends by an
// exception.
class TFlagScope {
public:
    // Putting back the earlier value instead of plain false lets two scopes on the same flag nest:
    // the inner one ends and the flag stays set for the outer one.
    explicit TFlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = before_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

TMainForm* MainForm()
{
    return mainForm;
}

TMainForm::TMainForm()
{
    OX_ASSERT(mainForm == nullptr);
    mainForm = this;
    setObjectName("MainForm");
    // The commands must exist before the menus and the tool bar are built, because both look them
    // up by name through Command(), which asserts that the name is found.
    BuildCommands();
    tbrMenu_ = new QMenuBar(this);
    BuildMenus(*tbrMenu_);
    tbrMain_ = new QToolBar(this);
    BuildToolBar(*tbrMain_);
    tbrWindows_ = new TWindowBar(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(tbrMenu_);
    toolRow_ = new QHBoxLayout;
    toolRow_->setSpacing(0);
    toolRow_->addWidget(tbrMain_);
    // This stretch stays the last item of the row: AddToolBar counts on it and inserts new bars
    // just before it.
    toolRow_->addStretch();
    layout->addLayout(toolRow_);
    layout->addStretch();
    layout->addWidget(tbrWindows_);

    pmWindowButton_ = new QMenu(this);
    pmWindowButton_->setObjectName("pmWindowButton");
    QAction* miCloseWindow = pmWindowButton_->addAction(Q("Закрыть"));
    miCloseWindow->setObjectName("miCloseWindow");
    // The window may have gone while the menu was open. RemoveWindow then sets popupWindow_ to
    // null, which is never found in the list. FileClose works on activeChild_, so the clicked
    // window has to be made active first.
    connect(miCloseWindow, &QAction::triggered, this, [this] {
        if (std::find(windows_.begin(), windows_.end(), popupWindow_) == windows_.end())
            return;
        SetActiveChild(popupWindow_);
        FileClose();
    });
    connect(tbrWindows_, &TWindowBar::WindowClicked, this, [this](TBasicForm* window) {
        window->EnsureVisibility();
        SetActiveChild(window);
    });
    connect(tbrWindows_, &TWindowBar::WindowMenuRequested, this,
            [this](TBasicForm* window, const QPoint& at) {
                window->EnsureVisibility();
                SetActiveChild(window);
                // popup() returns at once, so the window is kept here for miCloseWindow, which
                // runs later.
                popupWindow_ = window;
                pmWindowButton_->popup(at);
            });

    // Paste follows what the clipboard holds.
    appSignals_.OnClipboardChanged([this] { ScheduleUpdateActions(); });
    // Installed on the application, the filter sees key events on their way to the working windows
    // and dialogs too, not only those for the strip.
    qApp->installEventFilter(this);
    // A dialog opened from the strip's menus comes up over the window the user works in.
    SetDialogAnchorRedirect(
        [this](QWidget& anchor) -> QWidget* { return &anchor == this ? activeChild_ : nullptr; });
#ifndef QT_NO_SESSIONMANAGER
    appSignals_.Listen(qApp, &QGuiApplication::commitDataRequest,
                       [this](QSessionManager& manager) { CommitDataRequest(manager); });
#endif
    // A std::exception thrown in Create is shown there and does not leave it, so the constructor
    // still completes, with initialized_ not set by it.
    Create();
    UpdateActions();
}

TMainForm::~TMainForm()
{
    qApp->removeEventFilter(this);
    // The filter sees every native event: none reaches the strip once it goes.
    bandsWatch_.reset();
    // The redirect set in the constructor captures this strip, so it must be taken away before the
    // strip is gone.
    SetDialogAnchorRedirect(nullptr);
    activeChild_ = nullptr;
    restoreChild_ = nullptr;
    // Only the list is emptied here; the windows themselves are not deleted by it.
    windows_.clear();
    mainForm = nullptr;
}

// ---- creation

void TMainForm::Create()
{
    try {
        // The program's own files are found relative to its folder.
        if (::chdir(GetProgramFolder().c_str()) != 0) {
            // errno is copied at once, since the calls that build the message may change it.
            const int error = errno;
            throw Exception(Format("System Error. Code: %d.\n%s", error, std::strerror(error)));
        }
        ApplyShortMonthNames();
        // The strip is not shown yet, so this call gives it a place and a size but reserves no
        // band; showEvent places it again.
        PlaceStrip();
        if (!IsProgramLocaleDefault()) {
            ShowLocaleWarning(this);
            Abort();
        }
        initialized_ = true;
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The object name is the key by which Command() finds the action later. Only a command with a
// shortcut is also added to the strip's own action list, the list that AddWindow hands to each
// working window and IsSharedShortcut searches.
QAction* TMainForm::AddCommand(const char* name, const char* caption, const char* hint,
                               const char* longHint, QKeySequence shortcut)
{
    auto* action = new QAction(Q(caption), this);
    action->setObjectName(name);
    action->setToolTip(Q(hint));
    action->setStatusTip(Q(longHint));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Every working window passes the key on to the strip's command.
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
    }
    return action;
}

void TMainForm::BuildCommands()
{
    const auto run = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, handler);
    };
    QAction* a = AddCommand("FileSave", "Сохранить", "Сохранить", "Сохранить текущий файл",
                            QKeySequence(Qt::CTRL | Qt::Key_S));
    a->setIcon(CommandIcon(TCommandIcon::Save));
    run(a, &TMainForm::FileSave);
    run(AddCommand("FileSaveAll", "Сохранить все", "Сохранить все", "Сохранить все открытые файлы"),
        &TMainForm::FileSaveAll);
    run(AddCommand("FileClose", "Закрыть", "Закрыть", "Закрыть текущий файл"),
        &TMainForm::FileClose);
    run(AddCommand("FileCloseAll", "Закрыть все", "Закрыть все", "Закрыть все файлы"),
        &TMainForm::CloseAll);
    run(AddCommand("FilePageSetup", "Параметры страницы...", "Параметры страницы...",
                   "Параметры страницы..."),
        &TMainForm::FilePageSetup);
    // Exit goes through closeEvent, so the working windows are asked first and each of them can
    // keep the program open.
    run(AddCommand("FileExit", "Выход", "Выход", "Выйти из программы"), &QWidget::close);

    // One row for each editing command. Can and Run are member pointers, so one handler below
    // serves all the rows with whichever window is active at the time.
    struct TEditCommand {
        const char* Name;
        const char* Caption;
        const char* LongHint;
        QKeySequence Keys;
        std::optional<TCommandIcon> Icon;
        bool (TBasicForm::*Can)() const;
        void (TBasicForm::*Run)();
    };
    const TEditCommand edits[] = {
        {"EditCut", "Вырезать", "Вырезать выделенную область в буфер обмена",
         QKeySequence(Qt::CTRL | Qt::Key_X), TCommandIcon::Cut, &TBasicForm::CanCut,
         &TBasicForm::CutSelection},
        {"EditCopy", "Скопировать", "Скопировать выделенную область в буфер обмена",
         QKeySequence(Qt::CTRL | Qt::Key_C), TCommandIcon::Copy, &TBasicForm::CanCopy,
         &TBasicForm::CopySelection},
        {"EditPaste", "Вставить", "Вставить содержимое буфера обмена",
         QKeySequence(Qt::CTRL | Qt::Key_V), TCommandIcon::Paste, &TBasicForm::CanPaste,
         &TBasicForm::Paste},
        {"EditDelete", "Удалить", "Удалить", QKeySequence(Qt::Key_Delete), TCommandIcon::Delete,
         &TBasicForm::CanDelete, &TBasicForm::DeleteSelection},
        {"EditSelectAll", "Выделить все", "Выделить все", QKeySequence(Qt::CTRL | Qt::Key_A),
         std::nullopt, &TBasicForm::CanSelectAll, &TBasicForm::SelectAll},
    };
    for (const TEditCommand& edit : edits) {
        a = AddCommand(edit.Name, edit.Caption, edit.Caption, edit.LongHint, edit.Keys);
        if (edit.Icon)
            a->setIcon(CommandIcon(*edit.Icon));
        // The member pointers are captured by value because the table ends with this call, long
        // before the command is triggered.
        connect(a, &QAction::triggered, this, [this, can = edit.Can, command = edit.Run] {
            TBasicForm* child = activeChild_;
            // The states may lag behind a window that did not tell of its change.
            if (!child || !(child->*can)())
                return;
            (child->*command)();
            // Goes by activeChild_ instead of the local child: the command may have closed its
            // window, and RemoveWindow clears the member then. A command picked from the strip's
            // menu leaves the strip active, so the focus has to be handed back.
            FocusActiveChild();
        });
    }
    run(AddCommand("WindowNext", "Следующее", "Следующее окно", "Следующее окно",
                   QKeySequence(Qt::CTRL | Qt::Key_F6)),
        &TMainForm::WindowNext);
    connect(AddCommand("HelpShow", "Посетить веб-сайт", "Посетить веб-сайт", "Посетить веб-сайт"),
            &QAction::triggered, this, [this] {
                if (OnShowHelp)
                    OnShowHelp(*this);
            });
    connect(AddCommand("HelpModules", "О программе...", "Информация о программе",
                       "Информация о программе"),
            &QAction::triggered, this, [this] {
                if (OnShowAbout)
                    OnShowAbout(*this);
            });
}

void TMainForm::BuildMenus(QMenuBar& menuBar)
{
    menuBar.setObjectName("tbrMenu");
    menuBar.setNativeMenuBar(false);  // the menus belong to the strip
    // Builds one menu from command names, where an empty name stands for a separator. The states
    // are refreshed each time the menu opens, so it does not show ones left from an earlier
    // moment.
    const auto menu = [&](const char* name, const char* caption,
                          std::initializer_list<const char*> commands) {
        QMenu* m = menuBar.addMenu(Q(caption));
        m->setObjectName(name);
        for (const char* command : commands) {
            if (*command)
                m->addAction(Command(command));
            else
                m->addSeparator();
        }
        GiveMenuLetters(*m);
        connect(m, &QMenu::aboutToShow, this, &TMainForm::UpdateActions);
        return m;
    };
    mnuFile_ = menu("miFile", "&Файл",
                    {"FileSave", "FileSaveAll", "", "FileClose", "FileCloseAll", "",
                     "FilePageSetup", "", "FileExit"});
    mnuEdit_ = menu("Edit", "&Правка",
                    {"EditCut", "EditCopy", "EditPaste", "EditDelete", "EditSelectAll"});
    mnuWindow_ = menu("Window", "&Окно", {});
    // Built empty above and filled anew at each opening. UpdateActions was connected first and so
    // runs first, which means the state of WindowNext is already fresh when the list is rebuilt.
    connect(mnuWindow_, &QMenu::aboutToShow, this, &TMainForm::RebuildWindowMenu);
    mnuHelp_ = menu("Help", "&Справка", {"HelpShow", "", "HelpModules"});
}

void TMainForm::BuildToolBar(QToolBar& toolBar)
{
    toolBar.setObjectName("tbrMain");
    toolBar.setAccessibleName(Q("Панель инструментов"));
    toolBar.setMovable(false);
    toolBar.setFloatable(false);
    toolBar.setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar.addAction(Command("FileSave"));
    toolBar.addSeparator()->setObjectName("tbSeparator");
    for (const char* name : {"EditCut", "EditCopy", "EditPaste", "EditDelete"})
        toolBar.addAction(Command(name));
    for (QAction* action : toolBar.actions())
        if (QWidget* button = toolBar.widgetForAction(action); button && !action->isSeparator()) {
            // The button of "EditCut" is named "tbEditCut". Without a focus policy a click does
            // not take the keyboard focus.
            button->setObjectName("tb" + action->objectName());
            button->setFocusPolicy(Qt::NoFocus);
            button->setToolTipDuration(kHintDuration);
        }
}

QAction* TMainForm::Command(const char* name) const
{
    // Looks at direct children only, so an action of the same name deeper down, as in a menu, is
    // not mistaken for the command. An unknown name is a programming error and trips the
    // assertion.
    auto* action = findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
    OX_ASSERT(action != nullptr);
    return action;
}

// ---- the strip

void TMainForm::FitStripHeight()
{
    // The equal minimum and maximum fix the height. A layout that asks for 52 pixels gets 69; one
    // that asks for 84 gets 84.
    const int height = std::max(kDesignedHeight, layout()->totalSizeHint().height());
    setMinimumHeight(height);
    setMaximumHeight(height);
}

// Fits the strip to the top of its screen's free area. It can run again at any time: on showing,
// after a change of the area, or when the window system changes the frame.
void TMainForm::PlaceStrip()
{
    FitStripHeight();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Its own band and those of later strips never count: the strip would follow them down.
    const QRect area = AreaForStrip(*this).value_or(screen->availableGeometry());
    // What the frame adds around the client area: a frame of 1928 by 100 around 1920 by 69 gives 8
    // by 31. It is stored before the move and resize below, because their events reach event(),
    // which compares against it and would otherwise place the strip again.
    placedFrame_ = FrameGeometry(*this).size() - size();
    move(area.topLeft());
    // The frame, not the client area, has to fill the width: in an area 1920 wide with 8 pixels of
    // frame the client gets 1912. The height was already fixed by FitStripHeight.
    resize(std::max(area.width() - placedFrame_.width(), minimumWidth()), height());
    UpdateBand();
}

void TMainForm::SchedulePlaceStrip()
{
    if (placeScheduled_)
        return;
    placeScheduled_ = true;
    TCommandGuard::Post(this, [this] {
        // Cleared before the work starts, so a change that comes up during it can schedule another
        // run instead of being lost. Visibility is tested here, not when scheduling, since the
        // strip may have been hidden in between.
        placeScheduled_ = false;
        if (isVisible())
            PlaceStrip();
    });
}

void TMainForm::UpdateBand()
{
    // A full-screen window in view needs the whole screen, so the strip gives its band back for as
    // long as one is there.
    const bool covered = std::any_of(windows_.begin(), windows_.end(), [](const TBasicForm* w) {
        return w->FullScreen() && w->isVisible() && !w->isMinimized();
    });
    if (!isVisible() || isMinimized() || covered) {
        GiveBandBack();
        return;
    }
    const QRect frame = FrameGeometry(*this);
    // Move and resize events come in bursts; a band that already matches the frame is not
    // requested again.
    if (band_ == frame)
        return;
    band_.reset();
    // When the request is not honoured, band_ stays empty, so the next call tries again and
    // GiveBandBack has nothing to release.
    bandsHonoured_ = ReserveTopBand(*this, frame);
    if (bandsHonoured_)
        band_ = frame;
}

void TMainForm::GiveBandBack()
{
    if (band_)
        ReleaseTopBand(*this);
    band_.reset();
}

// Gives an answer only for the screen the strip is on, and only while it is in view; otherwise the
// strip takes no room that a window would have to respect.
std::optional<TStripPlacement> TMainForm::StripPlacement(const QScreen* screen) const
{
    if (!screen || !isVisible() || isMinimized() || this->screen() != screen)
        return std::nullopt;
    return TStripPlacement{FrameGeometry(*this), screen->availableGeometry(), bandsHonoured_};
}

bool TMainForm::event(QEvent* event)
{
    // The base class goes first, so the layout and the geometry read below already reflect the
    // event.
    const bool done = QWidget::event(event);
    // The bars' heights follow fonts, styles and icons: the strip keeps room for all of them.
    if (event->type() == QEvent::LayoutRequest)
        FitStripHeight();
    // Events of a hidden strip are left alone, since it holds no band and showEvent will place it.
    // The windows are walked on a copy of the list, which may change while they follow.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isVisible()) {
        // The window system framed the strip (its frame is known from now on), or it moved.
        if (FrameGeometry(*this).size() - size() != placedFrame_)
            PlaceStrip();
        else
            UpdateBand();
        // Moved down below another program's grown band, it would cover the title bars of the
        // windows that stood right below it.
        if (!isMinimized())
            for (TBasicForm* window : std::vector<TBasicForm*>(windows_))
                window->FollowStrip();
    }
    return done;
}

void TMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::WindowStateChange: {
        // The event also comes for other state changes, such as maximising. Comparing the old and
        // the new minimised flag lets only a real step down or up hide or bring back the windows.
        const bool before =
            static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        if (isMinimized() && !before)
            ApplicationMinimized();
        else if (!isMinimized() && before)
            ApplicationRestored();
        UpdateBand();
        break;
    }
    default:
        break;
    }
}

// Takes the whole program down when one working window is minimised. If the strip is hidden or
// already minimised it cannot do that, and the window gets its earlier state back instead. A null
// window is allowed and means the request came from no window in particular.
void TMainForm::MinimizeApplication(TBasicForm* from, Qt::WindowStates fromState)
{
    if (!isVisible() || isMinimized()) {
        if (from)
            from->setWindowState(fromState);
        return;
    }
    // The state change event is delivered inside this call, so hiddenWindows_ is filled by the
    // time the loop below corrects the entry. Left uncorrected, the window would come back
    // minimised.
    setWindowState(windowState() | Qt::WindowMinimized);
    // Hidden minimised just now (ApplicationMinimized): it comes back as it was before.
    for (THiddenWindow& hidden : hiddenWindows_)
        if (hidden.Window == from)
            hidden.State = fromState & ~Qt::WindowActive;
}

void TMainForm::ApplicationMinimized()
{
    // Windows still waiting to come back from the last restore stay hidden with the others.
    if (hiddenWindows_.empty())
        restoreChild_ = activeChild_;
    for (TBasicForm* window : windows_)
        if (window->isVisible()) {
            // State and frame are read before hide(), while they still hold. The active flag is
            // dropped so that it is not set again on a window when its state is put back.
            hiddenWindows_.push_back(
                {window, window->windowState() & ~Qt::WindowActive, FrameGeometry(*window)});
            window->hide();
        }
}

void TMainForm::ApplicationRestored()
{
    // Each restore gets its full number of looks, however many the last one used up.
    releaseLooks_ = 0;
    ShowHiddenWindows();
}

void TMainForm::ShowHiddenWindows()
{
    if (isMinimized())
        return;  // down again: the next restore brings them
    // A window manager lets go of a hidden window a moment after it was hidden; one shown again
    // before would come back without its state, framed by the window manager's own rules. It
    // waits for that, a while at most.
    const bool lastLook = ++releaseLooks_ >= kReleaseLooks;
    // The list is emptied first so that the loop can put back the windows still held. On the last
    // look none is put back: every window left is shown.
    std::vector<THiddenWindow> hidden = std::exchange(hiddenWindows_, {});
    // The window to be active comes last: a window manager activates the window it shows.
    std::stable_partition(hidden.begin(), hidden.end(),
                          [this](const THiddenWindow& h) { return h.Window != restoreChild_; });
    // With three windows hidden and one still held by the window manager, two are shown now, and
    // the third goes back on the list for another look after kReleaseLookMs.
    for (const THiddenWindow& window : hidden) {
        if (!lastLook && WindowManagerHolds(*window.Window)) {
            hiddenWindows_.push_back(window);
            continue;
        }
        // A window system forgets the state of a window while it is hidden (X11 takes a
        // maximised window's state off it): each comes back as it was.
        window.Window->setWindowState(window.State);
        // A maximised, full-screen or minimised window gets its geometry from its state; only a
        // normal one has to be put back at its recorded frame.
        if (window.State & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            window.Window->show();
        else
            window.Window->ShowAgainAt(window.Frame);
    }
    if (!hiddenWindows_.empty()) {
        // One timer at a time is enough, since its look covers all the windows still waiting.
        if (!releaseLookPending_) {
            releaseLookPending_ = true;
            TGuardedTimer::SingleShot(kReleaseLookMs, this, [this] {
                releaseLookPending_ = false;
                ShowHiddenWindows();
            });
        }
        return;
    }
    // The focus is given only once every window is back, so that none shown later takes it away.
    // The exchange also clears restoreChild_ for the next time.
    FocusWindow(std::exchange(restoreChild_, nullptr));
}

// For a window still waiting in hiddenWindows_ while the strip is up: it is not shown at once but
// becomes the one that ShowHiddenWindows shows last and focuses. True tells the caller that the
// window is on its way; false leaves showing it to the caller.
bool TMainForm::ComesBackLater(TBasicForm& window)
{
    if (isMinimized() || std::none_of(hiddenWindows_.begin(), hiddenWindows_.end(),
                                      [&](const THiddenWindow& h) { return h.Window == &window; }))
        return false;
    restoreChild_ = &window;
    SetActiveChild(&window);
    return true;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Marked before the window system shows it: other programs' strips see it as one from the
    // start.
    MarkAsStrip(*this);
    // A desktop panel or another program's strip that comes, goes or changes its band moves the
    // strip's place.
    disconnect(screenWatch_);
    // The strip may be on another screen than at the last showing, so the watch is made anew for
    // the present one.
    if (QScreen* screen = this->screen())
        screenWatch_ = appSignals_.Listen(screen, &QScreen::availableGeometryChanged,
                                          [this] { SchedulePlaceStrip(); });
    if (!bandsWatch_)
        bandsWatch_ = std::make_unique<TBandsWatch>([this] { SchedulePlaceStrip(); });
    // The strip counts as visible by now, so unlike the call in Create this one can reserve the
    // band.
    PlaceStrip();
}

// Undoes what showEvent set up: a hidden strip watches no screen or bands and keeps no space
// reserved.
void TMainForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    disconnect(screenWatch_);
    bandsWatch_.reset();
    GiveBandBack();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A single refusal keeps the program open with all its windows, because CloseAll asks them all
    // before it frees the first. OnShutdown therefore runs only when no working window is left.
    if (!CloseAll()) {
        event->ignore();
        return;
    }
    if (OnShutdown)
        OnShutdown(*this);
    event->accept();
}

// ---- working windows

int TMainForm::GetOpenWindowCount() const
{
    return static_cast<int>(windows_.size());
}

// The index follows the order of registration. With three windows 0 to 2 are valid; anything else
// throws.
TBasicForm* TMainForm::GetOpenWindows(int index) const
{
    if (index < 0 || index >= GetOpenWindowCount())
        throw Exception(Format("Bad window index %d (count=%d).", index, GetOpenWindowCount()));
    return windows_[static_cast<size_t>(index)];
}

// Registers a window once; a second registration trips the assertion. The new window does not
// become active here, that is up to SetActiveChild.
void TMainForm::AddWindow(TBasicForm& window)
{
    OX_ASSERT(std::find(windows_.begin(), windows_.end(), &window) == windows_.end());
    windows_.push_back(&window);
    tbrWindows_->AddWindow(window);
    // The window's button takes no focus: the Window menu lists the window, and "Следующее"
    // (Ctrl+F6) comes to it too.
    if (QToolButton* button = tbrWindows_->Button(window))
        SetCommandRoute(*button, {mnuWindow_->menuAction(), Command("WindowNext")});
    // The shortcuts work from the window also while the strip is not shown.
    window.addActions(actions());
    connect(&window, &TBasicForm::StateChanged, this, &TMainForm::ScheduleUpdateActions);
    ScheduleUpdateActions();
}

// Removes every pointer the strip holds to the window; a new member that keeps one must be cleared
// here too. A window that is not registered is ignored, so a second call does nothing.
void TMainForm::RemoveWindow(TBasicForm& window)
{
    const auto it = std::find(windows_.begin(), windows_.end(), &window);
    if (it == windows_.end())
        return;
    windows_.erase(it);
    std::erase(recentWindows_, &window);
    std::erase_if(hiddenWindows_, [&](const THiddenWindow& h) { return h.Window == &window; });
    if (activeChild_ == &window)
        activeChild_ = nullptr;
    if (restoreChild_ == &window)
        restoreChild_ = nullptr;
    if (popupWindow_ == &window)
        popupWindow_ = nullptr;
    tbrWindows_->RemoveWindow(window);
    // A full-screen window may have been the reason why the strip gave up its band. It is off the
    // list by now, so the band can be reserved again.
    if (window.FullScreen() && !freeingAll_)
        UpdateBand();
    // While all windows are being freed, no other one is brought forward, as it would be freed
    // next.
    if (freeingAll_)
        return;
    ScheduleUpdateActions();
    // The window used before it takes over, as far as it can.
    std::vector<TBasicForm*> candidates(recentWindows_.rbegin(), recentWindows_.rend());
    // The most recent window comes first: with A, B, C used in that order and C removed, B is
    // tried, then A. The full list follows for windows that were never active; repeated entries do
    // no harm, since the first fit ends the search.
    candidates.insert(candidates.end(), windows_.begin(), windows_.end());
    for (TBasicForm* next : candidates)
        if (next->isVisible() && next->isEnabled() && !next->isMinimized()) {
            FocusWindow(next);
            break;
        }
}

void TMainForm::UpdateWindowCaption(TBasicForm& window)
{
    tbrWindows_->UpdateCaption(window);
}

void TMainForm::UpdateWindowIcon(TBasicForm& window)
{
    tbrWindows_->UpdateIcon(window);
}

// Makes a registered window the target of the commands and ignores any other. Null leaves no
// target but keeps the order of use. That order has the latest window at its end: A, B, C becomes
// B, C, A when A is made active.
void TMainForm::SetActiveChild(TBasicForm* window)
{
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        return;
    activeChild_ = window;
    if (window) {
        recentWindows_.erase(std::remove(recentWindows_.begin(), recentWindows_.end(), window),
                             recentWindows_.end());
        recentWindows_.push_back(window);
    }
    tbrWindows_->SetPressed(activeChild_);
    UpdateActions();
}

// When the strip or a dialog is the active window, the cast gives null and activeChild_ stays, so
// the strip's menus still work on the window used before.
void TMainForm::ActiveFormChange()
{
    if (auto* form = qobject_cast<TBasicForm*>(QApplication::activeWindow()))
        SetActiveChild(form);
}

// A window that is hidden or minimised cannot be the target, so the choice falls to whichever
// window the window system holds active.
void TMainForm::WindowBroughtForward(TBasicForm& window)
{
    if (window.isVisible() && !window.isMinimized())
        SetActiveChild(&window);
    else
        ActiveFormChange();
}

// Takes from the window its role as target and as the one to focus after a restore; unlike
// RemoveWindow it leaves it registered.
void TMainForm::ForgetWindow(const TBasicForm& window)
{
    if (isMinimized())
        return;  // the program itself went down: the window comes back with it
    if (activeChild_ == &window)
        SetActiveChild(nullptr);
    if (restoreChild_ == &window)
        restoreChild_ = nullptr;
}

bool TMainForm::CanCloseAll()
{
    const TFlagScope closing(closingAll_);
    // Goes by index and reads the size each time, because a window's question may change the list
    // while the loop runs. The first refusal ends it; nothing is freed here.
    for (size_t i = 0; i < windows_.size(); ++i)
        if (!windows_[i]->CloseQuery())
            return false;
    return true;
}

// Frees the windows without asking, last to first. It relies on each window leaving windows_
// through RemoveWindow while it is deleted. If freeing number 4 of 0 to 4 takes number 3 with it,
// three are left, so index 3 is skipped and the loop goes on with 2.
void TMainForm::FreeAllWindows()
{
    const TFlagScope closing(closingAll_);
    const TFlagScope freeing(freeingAll_);
    for (int i = GetOpenWindowCount() - 1; i >= 0; --i) {
        // Freeing one window may have freed others.
        if (i >= GetOpenWindowCount())
            continue;
        TBasicForm* window = windows_[static_cast<size_t>(i)];
        // The position has to be recorded while the window still exists.
        RememberFormPosition(*window);
        delete window;
    }
    ScheduleUpdateActions();
}

// The answer is whether any window is left, not just whether the questions were passed; with no
// windows open it is true at once.
bool TMainForm::CloseAll()
{
    if (CanCloseAll())
        FreeAllWindows();
    return windows_.empty();
}

// Walks a snapshot from the last registered to the first, so the list may change during a visit. A
// QPointer turns null when its window is deleted, and the search leaves out one that is alive but
// no longer registered.
void TMainForm::ForEachWindowBackwards(const std::function<void(TBasicForm&)>& visit)
{
    // Each window registered when its turn comes is visited once; one that a call freed is not.
    std::vector<QPointer<TBasicForm>> walk(windows_.begin(), windows_.end());
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
        TBasicForm* window = it->data();
        if (window && std::find(windows_.begin(), windows_.end(), window) != windows_.end())
            visit(*window);
    }
}

// ---- commands

void TMainForm::UpdateActions()
{
    // Stays empty without an active window, which the decision must tell apart from a window that
    // can do nothing.
    std::optional<TActiveWindowAbilities> active;
    if (TBasicForm* c = activeChild_)
        active = TActiveWindowAbilities{c->CanSave(),  c->CanCut(),    c->CanCopy(),
                                        c->CanPaste(), c->CanDelete(), c->CanSelectAll()};
    const bool anyCanSave = std::any_of(windows_.begin(), windows_.end(),
                                        [](const TBasicForm* w) { return w->CanSave(); });
    const TSharedCommandStates s = DecideSharedCommandStates(active, anyCanSave, windows_.size());
    // The names must match those in BuildCommands, since Command() asserts them. Page setup, exit
    // and the help commands are not listed and so keep their state.
    const std::pair<const char*, bool> states[] = {
        {"FileSave", s.FileSave},
        {"FileSaveAll", s.FileSaveAll},
        {"FileClose", s.FileClose},
        {"FileCloseAll", s.FileCloseAll},
        {"EditCut", s.EditCut},
        {"EditCopy", s.EditCopy},
        {"EditPaste", s.EditPaste},
        {"EditDelete", s.EditDelete},
        {"EditSelectAll", s.EditSelectAll},
        {"WindowNext", s.WindowNext},
    };
    for (const auto& [name, enabled] : states)
        Command(name)->setEnabled(enabled);
}

void TMainForm::ScheduleUpdateActions()
{
    // Once for a burst of changes, and never inside a window that is being built or freed.
    if (updateScheduled_)
        return;
    updateScheduled_ = true;
    TCommandGuard::Post(this, [this] {
        updateScheduled_ = false;
        UpdateActions();
    });
}

void TMainForm::FocusActiveChild()
{
    FocusWindow(activeChild_);
}

void TMainForm::FileSave()
{
    if (activeChild_ && activeChild_->CanSave())
        activeChild_->Save();
}

// Works on a snapshot, because saving may let windows come or go. Windows with nothing to save are
// passed over, and the first save that fails ends the run: if the second of three fails, the third
// is not tried.
void TMainForm::FileSaveAll()
{
    const std::vector<QPointer<TBasicForm>> walk(windows_.begin(), windows_.end());
    for (const QPointer<TBasicForm>& window : walk) {
        TBasicForm* form = window.data();
        if (!form || std::find(windows_.begin(), windows_.end(), window) == windows_.end())
            continue;
        if (form->CanSave() && !form->Save())
            break;
    }
}

void TMainForm::FileClose()
{
    // close() sends the window a close event, so the window itself can still refuse.
    if (activeChild_)
        activeChild_->close();
}

void TMainForm::FilePageSetup()
{
    TPageSetupForm::Execute(this);
}

void TMainForm::WindowNext()
{
    std::optional<size_t> active;
    // Without an active window the search finds nothing and active stays empty; NextWindowIndex
    // then decides where to start, and gives nothing when there is nowhere to go.
    if (const auto it = std::find(windows_.begin(), windows_.end(), activeChild_);
        it != windows_.end())
        active = static_cast<size_t>(it - windows_.begin());
    const std::optional<size_t> next = NextWindowIndex(windows_.size(), active);
    if (!next)
        return;
    TBasicForm* window = windows_[*next];
    window->EnsureVisibility();
    SetActiveChild(window);
}

void TMainForm::RebuildWindowMenu()
{
    // clear() deletes only the actions the menu owns. WindowNext belongs to the strip, so it
    // survives and can be added again below.
    mnuWindow_->clear();
    std::vector<std::string> captions;
    std::optional<size_t> active;
    for (size_t i = 0; i < windows_.size(); ++i) {
        captions.push_back(windows_[i]->windowTitle().toStdString());
        if (windows_[i] == activeChild_)
            active = i;
    }
    for (const TWindowMenuEntry& entry : WindowMenuEntries(captions, active)) {
        QAction* item = mnuWindow_->addAction(MenuText(entry.Caption));
        item->setCheckable(true);
        item->setChecked(entry.Checked);
        // The pointer is captured, not the index, which would point to another window once an
        // earlier one has left the list.
        TBasicForm* window = windows_[entry.Window];
        connect(item, &QAction::triggered, this, [this, window] {
            // The window may have gone while the menu was open.
            if (std::find(windows_.begin(), windows_.end(), window) == windows_.end())
                return;
            window->EnsureVisibility();
            SetActiveChild(window);
        });
    }
    mnuWindow_->addSeparator();
    mnuWindow_->addAction(Command("WindowNext"));
}

// Inserts the menu before the Window menu, so added menus stand between Edit and Window in the
// order in which they were added.
QAction* TMainForm::AddTopLevelMenu(QMenu* menu)
{
    OX_ASSERT(menu != nullptr);
    tbrMenu_->insertMenu(mnuWindow_->menuAction(), menu);
    return menu->menuAction();
}

// Takes only the entry off the menu bar; the menu itself is not deleted.
void TMainForm::RemoveTopLevelMenu(QMenu* menu)
{
    OX_ASSERT(menu != nullptr);
    tbrMenu_->removeAction(menu->menuAction());
}

void TMainForm::AddToolBar(QToolBar* toolBar)
{
    OX_ASSERT(toolBar != nullptr);
    toolBar->setParent(this);
    // The last item is the stretch, so count() - 1 is the place just before it: with the main bar
    // and the stretch that is index 1, and the next bar goes to index 2. setParent above makes the
    // strip the owner of the bar.
    toolRow_->insertWidget(toolRow_->count() - 1, toolBar);
}

// Tells whether the key is the shortcut of a command in the strip's own action list, Ctrl+S for
// example.
bool TMainForm::IsSharedShortcut(const QKeyEvent& key) const
{
    const QKeySequence pressed(key.keyCombination());
    const QList<QAction*> commands = actions();
    return std::any_of(commands.begin(), commands.end(),
                       [&](const QAction* a) { return a->shortcut() == pressed; });
}

// A disabled command's shortcut does not fire, so a state that lags behind would lose the key
// press. ShortcutOverride comes before the shortcut is matched, which leaves time to set the
// states right. The event is never held back, and nothing is changed while a command is running.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Before a shortcut of a shared command runs, its state follows the active window.
    if (event->type() == QEvent::ShortcutOverride && !TCommandGuard::CommandInFlight() &&
        IsSharedShortcut(*static_cast<QKeyEvent*>(event))) {
        ActiveFormChange();
        UpdateActions();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the program

std::string TMainForm::ProductName() const
{
    return QApplication::applicationDisplayName().toStdString();
}

void TMainForm::SetProductName(const std::string& name)
{
    QApplication::setApplicationDisplayName(QString::fromStdString(name));
}

// Loads the settings at the first call and keeps them. A file that cannot be read gives an empty
// set instead of an error, so callers fall back on their defaults, and the file is not tried
// again.
const TIniFile& TMainForm::GetProgramIni()
{
    if (!programIni_) {
        if (programIniFileName_.empty())
            programIniFileName_ = FindProgramConfigFile();
        try {
            programIni_ = std::make_unique<TIniFile>(programIniFileName_);
        } catch (const std::exception&) {
            programIni_ = std::make_unique<TIniFile>(TIniFile::FromText({}));
        }
    }
    return *programIni_;
}

void TMainForm::SetProgramIniFileName(const std::string& fileName)
{
    // The name counts only until the first GetProgramIni; once the settings are loaded, a new one
    // would have no effect.
    OX_ASSERT(!programIni_);
    programIniFileName_ = fileName;
}

// Asks whether the session may end, without freeing anything. An open modal dialog or a disabled
// strip refuses before any window is asked. After a yes, a minimised strip is restored, which
// brings its hidden windows back too.
bool TMainForm::QueryEndSession()
{
    if (QApplication::activeModalWidget() || !isEnabled() || !CanCloseAll())
        return false;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    return true;
}

// Frees the windows without any question, so it is meant to follow a QueryEndSession that returned
// true.
void TMainForm::EndSession()
{
    FreeAllWindows();
    if (OnShutdown)
        OnShutdown(*this);
}

#ifndef QT_NO_SESSIONMANAGER
void TMainForm::CommitDataRequest(QSessionManager& manager)
{
    // The windows' questions need the session manager's leave to talk to the user.
    if (!manager.allowsInteraction())
        return;
    // cancel() stops the logout. release() gives back the leave to interact in either case, so
    // that other programs can put their own questions.
    if (!QueryEndSession())
        manager.cancel();
    manager.release();
}
#endif
