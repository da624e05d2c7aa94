#include "mod/quarShell/BasicForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>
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

void TBasicForm::KeepFrameBelowStrip()
{
    if (framePlaced_ || !isVisible() || isMinimized() || isMaximized() || isFullScreen() ||
        !screen())
        return;
    const QRect frame = WindowFrame();
    if (frame == geometry()) {
        // Not framed yet. The next move or resize may tell, but a window manager that frames
        // the window around where it stands sends neither: look again for a while.
        if (frameLooks_ < kFrameLooks) {
            ++frameLooks_;
            QTimer::singleShot(kFrameLookMs, this, [this] { KeepFrameBelowStrip(); });
        }
        return;
    }
    framePlaced_ = true;
    const QRect workArea = screen()->availableGeometry();
    // Moved and sized by the differences: whether a position counts the frame differs between
    // window systems, a difference does not.
    if (const std::optional<QRect> back = std::exchange(returnFrame_, std::nullopt)) {
        const QRect place = FitIntoArea(*back, WorkingArea(workArea, StripPlacement()));
        if (place.size() != frame.size() && IsSizeable(*this))
            resize(size() + (place.size() - frame.size()));
        if (place.topLeft() != frame.topLeft())
            move(pos() + (place.topLeft() - frame.topLeft()));
    } else if (const std::optional<QRect> place =
                   FramedWindowPlace(frame, geometry(), workArea, StripPlacement())) {
        // A frame around a size fitted for the inside (FitIntoWorkingArea) sticks out by the
        // frame's margins: the inside gives way by that much, a window sized larger by its
        // program is only moved.
        const QSize over = frame.size() - place->size();
        const QSize margins = frame.size() - geometry().size();
        if (!over.isNull() && over.width() <= margins.width() && over.height() <= margins.height())
            resize(size() - over);
        move(pos() + (place->topLeft() - frame.topLeft()));
    }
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
    // Before the first show the frame was a guess; where the window system put the title bar
    // is known now or at its next move. A maximised window is the window system's to place.
    framePlaced_ = isMaximized() || isFullScreen();
    if (framePlaced_)
        returnFrame_.reset();
    frameLooks_ = 0;
    TCommandGuard::Post(this, [this] { KeepFrameBelowStrip(); });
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
        if (!framePlaced_)
            KeepFrameBelowStrip();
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
        WindowStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
        break;
    default:
        break;
    }
}

void TBasicForm::WindowStateChanged(Qt::WindowStates before)
{
    TMainForm* main = MainForm();
    if (fullScreen_)
        main->UpdateBand();
    if (isMinimized()) {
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
        framePlaced_ = true;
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
