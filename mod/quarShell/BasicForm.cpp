#include "mod/quarShell/BasicForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindowStateChangeEvent>
#include <cstdlib>
#include <utility>

#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/WindowSystem.h"

TBasicForm::TBasicForm(QWidget* parent) : QMainWindow(parent, Qt::Window)
{
    TMainForm* main = MainForm();
    OX_ASSERT(main != nullptr);
    setAttribute(Qt::WA_DeleteOnClose);
    main->AddWindow(*this);
    registered_ = true;
    KeepBelowStrip();
    frameLook_.SetInterval(kFrameLookMs);
    connect(&frameLook_, &TGuardedTimer::Timeout, this, &TBasicForm::LookAtFrame);
    // What can be cut, copied or pasted often follows the focused control.
    appSignals_.OnFocusChanged([this](QWidget*, QWidget* now) {
        if (now && now->window() == this)
            emit StateChanged();
    });
}

TBasicForm::~TBasicForm()
{
    if (registered_)
        if (TMainForm* main = MainForm())
            main->RemoveWindow(*this);
}

// ---- defaults of the operations

bool TBasicForm::GetReadOnly() const
{
    return false;
}

bool TBasicForm::SelectionPresent() const
{
    return false;
}

void TBasicForm::DeleteSelection() {}

void TBasicForm::CopySelection() {}

void TBasicForm::Paste() {}

bool TBasicForm::CanPaste() const
{
    return false;
}

bool TBasicForm::CanSelectAll() const
{
    return false;
}

void TBasicForm::SelectAll() {}

bool TBasicForm::CanCopy() const
{
    return SelectionPresent();
}

bool TBasicForm::CanCut() const
{
    return !GetReadOnly() && SelectionPresent();
}

void TBasicForm::CutSelection()
{
    CopySelection();
    DeleteSelection();
}

bool TBasicForm::CanDelete() const
{
    return !GetReadOnly() && SelectionPresent();
}

bool TBasicForm::CanSave() const
{
    return false;
}

bool TBasicForm::Save()
{
    return false;
}

bool TBasicForm::CloseQuery()
{
    return true;
}

// ---- placement

void TBasicForm::EnsureVisibility()
{
    if (TMainForm* main = MainForm()) {
        if (main->isMinimized())
            main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
        if (main->ComesBackLater(*this))
            return;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A window that stayed the active one gets no activation to report; one the window system
    // activates later is the one the user works in already.
    if (TMainForm* main = MainForm())
        main->WindowBroughtForward(*this);
}

std::optional<TStripPlacement> TBasicForm::StripPlacement() const
{
    const TMainForm* main = MainForm();
    return main ? main->StripPlacement(screen()) : std::nullopt;
}

void TBasicForm::KeepBelowStrip()
{
    const int top = WorkingWindowTop(pos().y(), StripPlacement());
    if (top != pos().y())
        move(pos().x(), top);
}

QRect TBasicForm::WindowFrame() const
{
    return FrameGeometry(*this);
}

void TBasicForm::FitIntoWorkingArea()
{
    if (!screen() || isMaximized() || isFullScreen())
        return;
    const QRect bounds(pos(), size());
    const QRect fitted =
        FitIntoArea(bounds, WorkingArea(screen()->availableGeometry(), StripPlacement()));
    if (fitted == bounds)
        return;
    move(fitted.topLeft());
    if (IsSizeable(*this))
        resize(fitted.size());
}

std::optional<TFrameReport> TBasicForm::FrameReport(bool managed) const
{
    if (managed)
        return WindowManagerFrame(*this);
    // Without a window manager to ask (offscreen, other window systems): the platform's own
    // figures, where it puts a frame around the window.
    const QRect frame = frameGeometry();
    const QRect inside = geometry();
    if (frame == inside)
        return std::nullopt;
    return TFrameReport{inside,
                        QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                 frame.right() - inside.right(), frame.bottom() - inside.bottom())};
}

bool TBasicForm::FramedByWindowManager() const
{
    return WindowManagerFramesWindows();
}

void TBasicForm::AwaitFrame(std::optional<QSize> asked, bool answered,
                            std::optional<QRect> returnFrame)
{
    frameWait_ = TFrameWait{};
    frameWait_->Asked = asked;
    frameWait_->Return = returnFrame;
    frameWait_->Answered = answered;
    frameWait_->Unchanged.start();
    frameWait_->Waited.start();
    // Without a window manager the platform's own figures are all there is: they are known once
    // the show has been handled.
    frameWait_->Managed = FramedByWindowManager();
    if (frameWait_->Managed)
        frameLook_.Start();
    TCommandGuard::Post(this, [this] { LookAtFrame(); });
}

void TBasicForm::EndFrameWait()
{
    frameWait_.reset();
    frameLook_.Stop();
}

namespace {

// Marks the window's own placement of its frame for a scope.
class TFramePlacing {
public:
    explicit TFramePlacing(bool& placing) : placing_(placing) { placing_ = true; }
    ~TFramePlacing() { placing_ = false; }
    TFramePlacing(const TFramePlacing&) = delete;
    TFramePlacing& operator=(const TFramePlacing&) = delete;

private:
    bool& placing_;
};

// Whether two figures of the window system agree: at a scale Qt rounds each figure on its own.
bool SameFigures(const QRect& a, const QRect& b, int slack)
{
    return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack &&
           std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

bool SamePlace(const QPoint& a, const QPoint& b, int slack)
{
    return SameFigures(QRect(a, QSize()), QRect(b, QSize()), slack);
}

bool SameSize(const QSize& a, const QSize& b, int slack)
{
    return SameFigures(QRect(QPoint(), a), QRect(QPoint(), b), slack);
}

// The window manager keeps the window in a state where it places the window itself.
bool KeptAway(const TFrameReport& report)
{
    return report.Maximized || report.FullScreen || report.Hidden;
}

}  // namespace

bool TBasicForm::MovedOnly(const TFrameWait& wait, const TFrameReport& report, int slack)
{
    if (!wait.Last || KeptAway(*wait.Last) || KeptAway(report) ||
        wait.Last->Margins != report.Margins ||
        !SameSize(wait.Last->Inside.size(), report.Inside.size(), slack) ||
        SamePlace(wait.Last->Inside.topLeft(), report.Inside.topLeft(), slack))
        return false;
    return !wait.At || !SamePlace(*wait.At, report.Inside.topLeft(), slack);
}

void TBasicForm::LookAtFrame()
{
    // A move or resize of the window's own placement brings its events here at once.
    if (!frameWait_ || placingFrame_)
        return;
    // A maximised, full screen or minimised window is the window system's to place; a hidden one
    // is placed when it is shown again.
    if (!isVisible() || isMinimized() || isMaximized() || isFullScreen() || !screen()) {
        EndFrameWait();
        return;
    }
    const std::optional<TFrameReport> report = FrameReport(frameWait_->Managed);
    if (!frameWait_->Managed) {
        const std::optional<QRect> back = frameWait_->Return;
        EndFrameWait();
        if (report)
            PlaceFrame(*report, back);
        return;
    }
    TFrameWait& wait = *frameWait_;
    const int slack = devicePixelRatioF() > 1 ? 1 : 0;
    if (report != wait.Last) {
        // A person drags the window (a pointer button held while it moves, report after report):
        // it stays where they drop it.
        if (report && MovedOnly(wait, *report, slack)) {
            if (++wait.Moves >= 2 && report->ButtonHeld) {
                EndFrameWait();
                return;
            }
        } else if (!report || !wait.Last || report->Inside != wait.Last->Inside) {
            wait.Moves = 0;
        }
        wait.Last = report;
        wait.Unchanged.restart();
    }
    if (wait.Waited.elapsed() > kFrameWaitMs) {
        EndFrameWait();
        return;
    }
    // Not taken on yet.
    if (!report)
        return;
    if (KeptAway(*report)) {
        // The window manager keeps the window maximised (a direction of it is enough), full
        // screen or hidden, and places it itself; before it has answered the program's request,
        // it still reports the window as it was.
        if (wait.Answered)
            EndFrameWait();
        return;
    }
    wait.Answered = true;
    // Qt's figures lag behind the window manager's until it has handled its report: a move
    // from there would go astray.
    if (!SameFigures(report->Inside, geometry(), slack))
        return;
    // The window manager answers what was asked in steps: the frame it reports is the one to
    // place once it is the size (and after a correction, the place) asked for, or once it stays
    // as it is (a window manager that chose another).
    const bool asAsked = (!wait.Asked || SameSize(*wait.Asked, report->Inside.size(), slack)) &&
                         (!wait.At || SamePlace(*wait.At, report->Inside.topLeft(), slack));
    if (!asAsked && wait.Unchanged.elapsed() < kFrameQuietMs)
        return;
    const std::optional<QRect> asked =
        wait.Corrections < kFrameCorrections ? PlaceFrame(*report, wait.Return) : std::nullopt;
    if (!asked || !frameWait_) {
        // It stands where it goes, or the window manager keeps it elsewhere: that has the last
        // word.
        EndFrameWait();
        return;
    }
    ++frameWait_->Corrections;
    frameWait_->Asked = asked->size();
    frameWait_->At = asked->topLeft();
    frameWait_->Unchanged.restart();
}

std::optional<QRect> TBasicForm::PlaceFrame(const TFrameReport& report,
                                            const std::optional<QRect>& returnFrame)
{
    const QRect frame = report.Frame();
    const QRect area = WorkingArea(screen()->availableGeometry(), StripPlacement());
    const QRect place = FitIntoArea(returnFrame.value_or(frame), area);
    if (place == frame)
        return std::nullopt;
    const TFramePlacing placing(placingFrame_);
    // Moved and sized by the differences: whether a position counts the frame differs between
    // window systems, a difference does not.
    QSize inside = size();
    if (place.size() != frame.size() && IsSizeable(*this)) {
        if (returnFrame) {
            inside += place.size() - frame.size();
        } else {
            // A frame around a size fitted for the inside (FitIntoWorkingArea) sticks out by the
            // frame's margins: the inside gives way by that much, a window sized larger by its
            // program is only moved.
            const QSize over = frame.size() - place.size();
            const QSize margins = frame.size() - report.Inside.size();
            if (over.width() <= margins.width() && over.height() <= margins.height())
                inside -= over;
        }
        if (inside != size())
            resize(inside);
    }
    const QPoint shift = place.topLeft() - frame.topLeft();
    if (!shift.isNull())
        move(pos() + shift);
    return QRect(report.Inside.topLeft() + shift, inside);
}

void TBasicForm::FollowStrip()
{
    if (frameWait_ || !isVisible() || isMinimized() || isMaximized() || isFullScreen() || !screen())
        return;
    const std::optional<TStripPlacement> strip = StripPlacement();
    if (!strip)
        return;
    const QRect area = WorkingArea(screen()->availableGeometry(), strip);
    const int slack = devicePixelRatioF() > 1 ? 1 : 0;
    const std::optional<TFrameReport> report = FrameReport(FramedByWindowManager());
    const QRect frame = report ? report->Frame() : WindowFrame();
    if (frame.top() < area.top() - slack)
        AwaitFrame(size(), true);
}

void TBasicForm::ShowAgainAt(const QRect& frame)
{
    returnFrame_ = frame;
    show();
}

void TBasicForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    // Before the show the frame was a guess; where the window manager put the title bar is
    // known once it reports the frame. A maximised window is the window system's to place.
    const std::optional<QRect> back = std::exchange(returnFrame_, std::nullopt);
    if (isMaximized() || isFullScreen())
        EndFrameWait();
    else
        AwaitFrame(size(), false, back);
    if (TMainForm* main = MainForm(); main && fullScreen_)
        main->UpdateBand();
}

void TBasicForm::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (TMainForm* main = MainForm(); main && fullScreen_ && !event->spontaneous())
        main->UpdateBand();
}

void TBasicForm::setVisible(bool visible)
{
    const bool first = visible && !placed_ && !isVisible();
    if (first) {
        // The subclass is complete now: its class names the kept position.
        placed_ = true;
        RestoreFormPosition(*this);
        KeepBelowStrip();
        FitIntoWorkingArea();
    }
    QMainWindow::setVisible(visible);
    if (first)
        SetTabOrderAsRead(*this);  // laid out now: Tab reads the window as it shows
}

void TBasicForm::closeEvent(QCloseEvent* event)
{
    // A close event comes accepted: a CloseQuery that raises (a save that failed) must leave
    // the window open, not let it close with what it would have saved.
    event->ignore();
    if (!CloseQuery())
        return;
    event->accept();
    RememberFormPosition(*this);
    QMainWindow::closeEvent(event);
}

bool TBasicForm::event(QEvent* event)
{
    const bool done = QMainWindow::event(event);
    // The type first: after a deferred delete the window is gone.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // The window manager reported the frame, or a step of it.
        if (frameWait_)
            LookAtFrame();
        // A step of the window manager's answer to the program's maximise: its report says once
        // it is answered.
        if (maximizeAsked_ && isMaximized() && !isMinimized()) {
            const bool managed = FramedByWindowManager();
            const std::optional<TFrameReport> report = managed ? FrameReport(true) : std::nullopt;
            if (!managed || (report && (report->Maximized || report->FullScreen)))
                maximizeAsked_ = false;
        }
        // A platform that leaves the placement below the strip to the program may report the
        // geometry of its maximise after that looked at it (the window stood there already): it
        // looks again, a few times at most, so that it never plays against the platform.
        const TMainForm* main = MainForm();
        if (isMaximized() && !isMinimized() && main && !main->BandsHonoured())
            ScheduleMaximizedPlacement();
    }
    // Qt passes no icon change on to changeEvent.
    if (event->type() == QEvent::WindowIconChange && registered_)
        if (TMainForm* main = MainForm())
            main->UpdateWindowIcon(*this);
    return done;
}

void TBasicForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    TMainForm* main = MainForm();
    if (!registered_ || !main)
        return;
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        if (windowTitle() != caption_) {
            caption_ = windowTitle();
            main->UpdateWindowCaption(*this);
        }
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow())
            main->ActiveFormChange();
        break;
    case QEvent::WindowStateChange:
        WindowStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState(),
                           event->spontaneous());
        break;
    default:
        break;
    }
}

void TBasicForm::WindowStateChanged(Qt::WindowStates before, bool spontaneous)
{
    TMainForm* main = MainForm();
    if (fullScreen_)
        main->UpdateBand();
    const Qt::WindowStates away = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    const Qt::WindowStates filled = Qt::WindowMaximized | Qt::WindowFullScreen;
    // Until the window manager has answered the program's maximise, Qt may read the window's
    // state it had before and report the window normal: that is no restore.
    bool restored = true;
    if (windowState() & filled) {
        maximizeAsked_ = !spontaneous;
    } else if (spontaneous && !isMinimized() && maximizeAsked_) {
        restored = false;
    } else {
        maximizeAsked_ = false;
    }
    // The size the window manager gives back when the window is made normal again: Qt's record
    // of it while maximised (it comes from the window system where that keeps it).
    if (windowState() & away) {
        if (!(before & away) || !normalSize_)
            normalSize_ =
                isMinimized() || !normalGeometry().isValid() ? size() : normalGeometry().size();
    } else if ((before & away) && restored) {
        // Made normal: the window manager restores the frame where it keeps it, which may lie
        // over the strip (the place it keeps for a window shown maximised is where its inside
        // stood). Qt reports a maximised window normal once the window manager no longer keeps
        // it maximised in both directions: when it made the window normal itself, its report has
        // answered already (one that brings a window back from minimised may still report it
        // hidden a moment).
        if (isVisible())
            AwaitFrame(std::exchange(normalSize_, std::nullopt),
                       spontaneous && !(before & Qt::WindowMinimized));
    }
    if (isMinimized()) {
        EndFrameWait();
        if (fullScreen_ && (before & Qt::WindowMaximized) && StripPlacement()) {
            // The whole program goes down instead, and this window comes back with it as it was.
            TCommandGuard::Post(this, [this, before] {
                if (TMainForm* m = MainForm())
                    m->MinimizeApplication(this, before);
            });
        } else {
            main->ForgetWindow(*this);
        }
        return;
    }
    // The window system places a maximised window: nothing of the frame's placement is pending
    // any more, also when it reports the state in steps (maximised, normal a moment, maximised).
    if (isMaximized() || isFullScreen())
        EndFrameWait();
    if (isMaximized()) {
        maximizeLooks_ = 0;
        ScheduleMaximizedPlacement();
    }
}

void TBasicForm::ScheduleMaximizedPlacement()
{
    if (maximizePending_ || maximizeLooks_ >= kMaximizeLooks)
        return;
    // After the platform has maximised the window, it goes below the strip: a window of that
    // size, since window systems keep a maximised window over the whole work area. Where the
    // window system keeps the strip's band, its own maximise did that already.
    maximizePending_ = true;
    TCommandGuard::Post(this, [this] {
        maximizePending_ = false;
        if (!isMaximized() || isMinimized() || !screen())
            return;
        ++maximizeLooks_;
        const std::optional<QRect> frame =
            MaximizedWindowFrame(screen()->availableGeometry(), StripPlacement(), fullScreen_);
        const QRect outer = WindowFrame();
        if (!frame || outer == *frame)
            return;
        const QRect inner = geometry();
        setGeometry(frame->adjusted(inner.left() - outer.left(), inner.top() - outer.top(),
                                    inner.right() - outer.right(),
                                    inner.bottom() - outer.bottom()));
    });
}
