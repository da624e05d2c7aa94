#pragma once
// The base of every working window (navigator, editors, test windows, results, administration
// windows). A working window is a top-level window of its own: while it exists it is
// registered with the main window (MainForm()), which shows a button for it on the window bar
// and runs the shared File and Edit commands (Save, Cut, Copy, Paste, Delete, Select all) on
// it while it is the active working window.
//
// A subclass overrides what it supports of the operations below; the defaults do nothing and
// refuse. The main window asks the Can operations whenever it shows the commands' states
// (when a window is activated, opened or closed, before a menu opens, before a shortcut runs,
// and when a window emits StateChanged), so they must be cheap and free of side effects. A
// window whose answers change while it is active (a new selection, an edit that makes it
// savable) emits StateChanged. The commands' shortcuts (Ctrl+S, Ctrl+X, Ctrl+C, Ctrl+V, Del,
// Ctrl+A, Ctrl+F6) work from every working window; a widget that handles one of those keys itself
// accepts the ShortcutOverride event for it, as text fields do, and the key stays with it. A
// window gives none of those keys to an action of its own: Qt would find two commands for the
// key and run neither.
//
// Closing: closing the window deletes it (Qt::WA_DeleteOnClose) unless CloseQuery refuses or
// raises (the error reaches the error box and the window stays open); a question before
// closing belongs in CloseQuery, never in closeEvent, since "Закрыть все" asks every window's
// CloseQuery before it closes any. The main window may also delete all windows at once
// without asking (at the end of the session), last first.
//
// Placement: the window's last position is kept per class in the user's settings and comes
// back when it is first shown, cut to the screen it opens on. While the strip is shown on the same
// screen, the window starts below it and inside the work area, and so it stands whenever it is
// made normal again, by the program or by the window manager (its title bar's button, its keys, a
// pager): its frame, title bar and all, once the window manager has reported the frame it put
// around the window (however late that comes; the window is moved there then, and again should the
// window manager answer with another place, but never after a person moved it); when the strip
// moves down, a normal window it would cover goes below it; and maximising it fills the work area
// below the strip: where the window system keeps the strip's band (MainForm.h) its own maximise
// does, else the window is placed there after the platform maximised it. A FullScreen window (the
// student's test window) maximises over the whole work area, the strip included (the strip gives
// its band back meanwhile), and minimising it minimises the whole program. Hidden while the program
// is minimised, the window comes back in its state and with its frame where it stood.
//
// Main thread only, like every window. Build the contents with setCentralWidget and layouts.

#include <QElapsedTimer>
#include <QMainWindow>
#include <optional>

#include "mod/quarShell/WindowRules.h"
#include "tech/ui/AppSignals.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/WindowSystem.h"

class TBasicForm : public QMainWindow {
    Q_OBJECT

public:
    // Registers the window with the main window, which must exist. A parent keeps the window
    // above it and deletes it with itself; it stays a top-level window either way.
    explicit TBasicForm(QWidget* parent = nullptr);
    // Unregisters the window, unless the main window is gone.
    ~TBasicForm() override;

    // ---- what the window can do (the defaults in brackets)

    // The window's contents cannot be changed [false].
    virtual bool GetReadOnly() const;
    // Something is selected [false].
    virtual bool SelectionPresent() const;
    // Deletes the selection [nothing].
    virtual void DeleteSelection();
    // Copies the selection to the clipboard [nothing].
    virtual void CopySelection();
    // Pastes the clipboard's contents [nothing].
    virtual void Paste();
    virtual bool CanPaste() const;      // [false]
    virtual bool CanSelectAll() const;  // [false]
    // Selects everything [nothing].
    virtual void SelectAll();
    virtual bool CanCopy() const;  // [SelectionPresent]
    virtual bool CanCut() const;   // [not GetReadOnly and SelectionPresent]
    // [CopySelection, then DeleteSelection]
    virtual void CutSelection();
    virtual bool CanDelete() const;  // [not GetReadOnly and SelectionPresent]
    virtual bool CanSave() const;    // [false]
    // Saves the window's contents; true when they were saved [false].
    virtual bool Save();
    // Whether the window may close now; may ask the user [true].
    virtual bool CloseQuery();

    // ---- placement

    // Brings the window forward: the program restored when it was minimised, the window set
    // from minimised to normal, shown, raised and activated.
    void EnsureVisibility();

    // Shows the hidden window again with its frame where it stood when it was hidden (frame:
    // FrameGeometry then), or as near as the working area lets it: a window manager frames a
    // window shown again by its own rules (openbox puts the inside where the frame was).
    void ShowAgainAt(const QRect& frame);

    bool FullScreen() const { return fullScreen_; }
    void SetFullScreen(bool value) { fullScreen_ = value; }

    // Where the strip stands when it is shown on this window's screen, else nothing.
    std::optional<TStripPlacement> StripPlacement() const;
    // The strip moved or changed its size: a normal window whose frame now starts above the
    // strip's bottom edge goes below it.
    void FollowStrip();
    // The window waits for the window manager's report of its frame (and looks at the window
    // system for it while it does).
    bool AwaitingFrame() const { return frameWait_.has_value(); }

    void setVisible(bool visible) override;

signals:
    // What the Can operations answer may have changed.
    void StateChanged();

protected:
    // Where the window system put the frame (the window's geometry until it framed it).
    virtual QRect WindowFrame() const;
    // What the window manager reports of the window's frame now (WindowManagerFrame; managed: a
    // window manager frames windows, else the platform's own figures), and whether a window
    // manager frames windows at all (WindowManagerFramesWindows).
    virtual std::optional<TFrameReport> FrameReport(bool managed) const;
    virtual bool FramedByWindowManager() const;

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void WindowStateChanged(Qt::WindowStates before, bool spontaneous);
    void KeepBelowStrip();
    void FitIntoWorkingArea();
    void ScheduleMaximizedPlacement();  // a maximised window below the strip, where it must go

    // ---- the normal window's frame below the strip and inside the work area

    // Waits for the frame the window manager puts around the window shown or made normal (the
    // inside at the size asked), then moves the frame where it goes. The window manager answers
    // in steps, late on a busy machine: each of its reports is looked at (a move or resize of
    // the window, a look every kFrameLookMs besides), until the frame stands where it goes or
    // kFrameCorrections moves did not get it there (never playing against the window manager).
    // The wait ends as soon as the window manager keeps the window maximised (in either
    // direction), full screen or hidden, once it has answered (answered: it made the window
    // normal itself; else it still reports the state from before the program's request until it
    // has handled it), and when a person moves the window.
    void AwaitFrame(std::optional<QSize> asked, bool answered,
                    std::optional<QRect> returnFrame = std::nullopt);
    void LookAtFrame();
    void EndFrameWait();

    struct TFrameWait {
        std::optional<QSize> Asked;   // the inside's size the window manager is to report
        std::optional<QPoint> At;     // and where the inside goes, after a correction
        std::optional<QRect> Return;  // where the frame goes (ShowAgainAt), else below the strip
        std::optional<TFrameReport> Last;  // the window manager's last report
        QElapsedTimer Unchanged;           // since it changed
        QElapsedTimer Waited;              // since the wait began
        int Corrections = 0;
        int Moves = 0;          // reports in a row that only moved the window
        bool Managed = false;   // a window manager reports frames (asked once per wait), else one
                                // look at the platform's figures
        bool Answered = false;  // the window manager has reported the window normal
    };
    // A report that only moved the window since the last one, to where the program did not ask.
    static bool MovedOnly(const TFrameWait& wait, const TFrameReport& report, int slack);
    // Moves (and sizes) the window so that the reported frame stands where it goes (returnFrame,
    // else below the strip and inside the work area): what it asked for the inside, nothing when
    // the frame stands there.
    std::optional<QRect> PlaceFrame(const TFrameReport& report,
                                    const std::optional<QRect>& returnFrame);
    static constexpr int kFrameLookMs = 50;
    // A window manager that gives the window another size or place than asked has answered once
    // its report stays the same this long.
    static constexpr int kFrameQuietMs = 500;
    // At most this long without the frame the window manager reports standing right.
    static constexpr int kFrameWaitMs = 120000;
    static constexpr int kFrameCorrections = 3;

    TAppSignals appSignals_{this};  // its handler uses no member
    bool registered_ = false;
    bool fullScreen_ = false;
    bool placed_ = false;                  // the kept position was applied at the first show
    std::optional<TFrameWait> frameWait_;  // while the frame is awaited
    bool placingFrame_ = false;            // PlaceFrame is moving the window
    std::optional<QSize> normalSize_;      // the inside's size while normal, kept while it is not
    // The program maximised the window and the window manager has not reported it maximised yet
    // (its report is read as it resizes the window): until then Qt may read the state from
    // before and report the window normal, which is no restore.
    bool maximizeAsked_ = false;
    bool maximizePending_ = false;  // the placement below the strip is posted
    static constexpr int kMaximizeLooks = 3;
    int maximizeLooks_ = 0;             // placements of the maximised window since it was maximised
    std::optional<QRect> returnFrame_;  // where the frame goes once framed (ShowAgainAt)
    QString caption_;                   // the caption the window button shows
    TGuardedTimer frameLook_;           // looks at the frame while it is awaited
};
