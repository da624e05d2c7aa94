#pragma once
// The program's main window: a strip across the top of the screen (below desktop panels and
// the strips of programs shown before it), of fixed height, with the menus "Файл", "Правка", "Окно"
// and "Справка", the tool bar of the shared commands and the bar with one button per working window
// (TBasicForm). It is not a container: working windows are top-level windows that register here
// while they exist. The File and Edit commands act on the active working window, the one that was
// active last, also while the focus is on the strip or in a dialog. The main window also keeps the
// program's configuration file, passes notifications to all working windows and offers the hooks
// through which the shell attaches the About box, the help page and the orderly shutdown.
//
// While shown, the strip keeps its band of the screen as desktop panels do
// (tech/ui/WindowSystem.h): where the window system takes that request, other windows are placed
// and maximised below it by the window manager itself. A FullScreen working window covers the band
// when maximised: the strip gives it back while such a window is shown, and while minimised. Its
// place never follows the work area its own band shrinks (it would go down with each band it
// asks for): it is the screen less the bands of other windows, and another program's strip
// stands right below it, taking the top while this one is minimised.
//
// One at a time, created by the program's start-up, which shows it (unless the program runs
// without the strip) once Initialized() is true, and deleted last. Main thread only.

#include <QKeySequence>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mod/quarShell/BasicForm.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QHBoxLayout;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;
class TBandsWatch;
class TIniFile;
class TWindowBar;
#ifndef QT_NO_SESSIONMANAGER
class QSessionManager;
#endif

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Builds the strip and runs the checks of the program's start: the Russian locale is
    // required (else the warning "Выбор языка" and a silent abort). A failed or aborted
    // creation leaves Initialized false; its error has been shown then.
    TMainForm();
    // Forgets the windows (they are not deleted) and frees the configuration file.
    ~TMainForm() override;

    bool Initialized() const { return initialized_; }

    // ---- working windows

    int GetOpenWindowCount() const;
    // "Bad window index %d (count=%d)." outside 0..count-1.
    TBasicForm* GetOpenWindows(int index) const;
    // The registered window the shared commands act on, or null.
    TBasicForm* ActiveChild() const { return activeChild_; }

    // CanCloseAll, then FreeAllWindows when all agreed; true when no window is left.
    bool CloseAll();
    // Asks each window in list order whether it may close; false at the first refusal (the
    // later ones are not asked). Nothing is closed or freed.
    bool CanCloseAll();
    // Deletes every registered window without asking, from the last to the first; a window
    // that deletes others on its way is fine.
    void FreeAllWindows();
    // True while the windows are asked or freed by the calls above.
    bool ClosingAll() const { return closingAll_; }
    // Working windows ask for further idle calls while this is true; nothing raises it yet.
    bool GetIdleJobsRunning() const { return idleJobs_ > 0; }

    // Calls call(window) for each registered window that offers the interface I, from the last
    // window to the first; when a call closes windows, the walk goes on from the new end of
    // the list.
    template <class I, class F>
    void NotifyWindows(F&& call)
    {
        ForEachWindowBackwards([&](TBasicForm& window) {
            if (I* target = dynamic_cast<I*>(&window))
                call(*target);
        });
    }
    void ForEachWindowBackwards(const std::function<void(TBasicForm&)>& visit);

    // ---- called by TBasicForm

    // A window registered twice is an internal error.
    void AddWindow(TBasicForm& window);
    void RemoveWindow(TBasicForm& window);
    void UpdateWindowCaption(TBasicForm& window);
    void UpdateWindowIcon(TBasicForm& window);
    // The active window changed: a working window that became active is the active child;
    // any other active window (the strip, a dialog) leaves it as it was.
    void ActiveFormChange();
    // The window was brought forward: it is the active child, and the window that takes over
    // when another one closes.
    void WindowBroughtForward(TBasicForm& window);
    // The window was minimised: it is no longer the active child nor the window to restore.
    void ForgetWindow(const TBasicForm& window);
    // Minimises the whole program: the strip is minimised and the working windows are hidden
    // until it is restored. A program without the strip on screen minimises nothing more.
    // from: a window the user minimised, which comes back in fromState (it is hidden as it is,
    // never brought back first: a window manager may restore the strip with it).
    void MinimizeApplication(TBasicForm* from = nullptr, Qt::WindowStates fromState = {});
    // The program is back but window is still hidden with it, waiting for the window system:
    // it becomes the active child and takes the focus when it is shown.
    bool ComesBackLater(TBasicForm& window);
    // Where the strip stands while it is shown and not minimised, on screen's work area.
    std::optional<TStripPlacement> StripPlacement(const QScreen* screen) const;
    // The window system took the last request for the strip's band (WindowSystem.h).
    bool BandsHonoured() const { return bandsHonoured_; }
    // Keeps the band while the strip is shown, not minimised and no FullScreen working window
    // is shown (that one is to cover the strip's band too), else gives it back. The window
    // system's answers about a window's state come in steps, so they do not count here.
    void UpdateBand();

    // ---- commands and menus

    // Recomputes which shared commands are enabled from the active window's Can operations. It
    // runs when the active window changes, before every menu opens and every shortcut of a
    // shared command runs, and soon after a window opens, closes or emits StateChanged and
    // after the clipboard changed.
    void UpdateActions();
    // UpdateActions once the event loop is back (outside commands), once for many calls.
    void ScheduleUpdateActions();
    // A new top-level menu placed before "Окно"; returns its entry on the strip. The menu stays
    // the caller's: deleting it takes it off the strip.
    QAction* AddTopLevelMenu(QMenu* menu);
    // Takes a menu added by AddTopLevelMenu off the strip again; the menu stays.
    void RemoveTopLevelMenu(QMenu* menu);
    // A tool bar of the caller's, placed right of the shared commands' tool bar (after the ones
    // added before); deleting it takes it off the strip.
    void AddToolBar(QToolBar* toolBar);
    // The File menu, for commands the shell adds (they go before "Выход", FileExit).
    QMenu* FileMenu() const { return mnuFile_; }
    // The command with that object name ("FileSave", "EditCopy", "WindowNext"...).
    QAction* Command(const char* name) const;
    QMenu* WindowMenu() const { return mnuWindow_; }
    TWindowBar* WindowBar() const { return tbrWindows_; }
    // The menu a right click on a window button shows ("Закрыть").
    QMenu* WindowButtonMenu() const { return pmWindowButton_; }

    // ---- the program

    // The caption of the program's message boxes (the application's display name).
    std::string ProductName() const;
    void SetProductName(const std::string& name);

    // The program's configuration file, read on first use and never written: the file given
    // to SetProgramIniFileName before, else the one the server reads (FindProgramConfigFile).
    // A file that cannot be read gives an empty one.
    const TIniFile& GetProgramIni();
    void SetProgramIniFileName(const std::string& fileName);

    // The session asks whether the program may end: yes only when no modal window is open, the
    // strip is enabled and every window agrees (CanCloseAll; nothing is freed). The program
    // comes back from the task bar then.
    bool QueryEndSession();
    // The session ends: the windows are freed without questions and OnShutdown fires.
    void EndSession();

    // Hooks, empty until set: "О программе..." fires OnShowAbout, "Посетить веб-сайт"
    // OnShowHelp; an accepted close of the strip ("Выход" too) and the end of the session fire
    // OnShutdown.
    std::function<void(TMainForm& sender)> OnShowAbout;
    std::function<void(TMainForm& sender)> OnShowHelp;
    std::function<void(TMainForm& sender)> OnShutdown;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildCommands();
    void BuildMenus(QMenuBar& menuBar);
    void BuildToolBar(QToolBar& toolBar);
    QAction* AddCommand(const char* name, const char* caption, const char* hint,
                        const char* longHint, QKeySequence shortcut = {});
    void Create();
    void PlaceStrip();
    void SchedulePlaceStrip();  // PlaceStrip once the event loop is back, once for many calls
    void GiveBandBack();        // the strip's band, where it keeps one
    void FitStripHeight();
    void RebuildWindowMenu();
    void FocusActiveChild();
    void SetActiveChild(TBasicForm* window);
    void ApplicationMinimized();
    void ApplicationRestored();
    void ShowHiddenWindows();
    bool IsSharedShortcut(const QKeyEvent& key) const;
#ifndef QT_NO_SESSIONMANAGER
    void CommitDataRequest(QSessionManager& manager);
#endif

    // Commands.
    void FileSave();
    void FileSaveAll();
    void FileClose();
    void FilePageSetup();
    void WindowNext();

    bool initialized_ = false;
    std::vector<TBasicForm*> windows_;
    TBasicForm* activeChild_ = nullptr;
    TBasicForm* restoreChild_ = nullptr;  // active when the program was minimised
    struct THiddenWindow {
        TBasicForm* Window;
        Qt::WindowStates State;  // its state then
        QRect Frame;             // and its frame
    };
    std::vector<THiddenWindow> hiddenWindows_;  // hidden while the program is minimised
    static constexpr int kReleaseLooks = 50;
    static constexpr int kReleaseLookMs = 20;
    int releaseLooks_ = 0;  // looks for hidden windows the window manager still holds
    bool releaseLookPending_ = false;
    std::vector<TBasicForm*> recentWindows_;  // the most recently active last
    TBasicForm* popupWindow_ = nullptr;       // the window of the button's menu
    bool closingAll_ = false;
    bool freeingAll_ = false;
    int idleJobs_ = 0;
    std::string programIniFileName_;
    std::unique_ptr<TIniFile> programIni_;

    QMenu* mnuFile_ = nullptr;
    QMenu* mnuEdit_ = nullptr;
    QMenu* mnuWindow_ = nullptr;
    QMenu* mnuHelp_ = nullptr;
    QMenuBar* tbrMenu_ = nullptr;
    QToolBar* tbrMain_ = nullptr;
    QHBoxLayout* toolRow_ = nullptr;  // tbrMain_, the added tool bars, a stretch
    TWindowBar* tbrWindows_ = nullptr;
    QMenu* pmWindowButton_ = nullptr;
    bool updateScheduled_ = false;
    std::optional<QRect> band_;   // the frame whose band the window system keeps
    bool bandsHonoured_ = false;  // the window system took the last request for the band
    QSize placedFrame_;           // what the frame added to the size when the strip was placed
    QMetaObject::Connection screenWatch_;
    std::unique_ptr<TBandsWatch> bandsWatch_;
    bool placeScheduled_ = false;
    TAppSignals appSignals_{this};
};

// The main window while it exists, else null.
TMainForm* MainForm();
