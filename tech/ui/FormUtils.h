#pragma once
// Shared helpers of the program's windows: where each kind of dialog was last placed (kept per
// window class in the user's settings), modal showing, the screen-cursor stack, small widget
// conveniences and colour helpers.

#include <QColor>
#include <QIcon>
#include <QKeySequence>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QCheckBox;
class QCursor;
class QDialog;
class QLabel;
class QPainter;
class QPushButton;
class QSettings;
class QTabWidget;
class QWidget;

// ---- per-user window settings

// The user's settings file: $XDG_CONFIG_HOME/oxel/oxel.conf (XDG_CONFIG_HOME must be absolute,
// else ~/.config). Windows keep one group each, named after their class.
std::string UserSettingsFileName();
std::unique_ptr<QSettings> OpenUserSettings();
// The settings group of a window: its class name (Q_OBJECT gives every form its own).
std::string FormSettingsGroup(const QWidget& form);

// ---- form positions

// When a position was saved for the form's class: a maximised form opens maximised; a form
// with a sizeable border takes the saved bounds, any other only the saved top-left corner,
// both cut to the available area of the screen they open on and moved onto it.
// A position off every screen is ignored.
void RestoreFormPosition(QWidget& form);
// bounds cut to area's size and moved inside it (by the least distance).
QRect FitIntoArea(const QRect& bounds, const QRect& area);
// Saves the form class's maximised flag and bounds.
void RememberFormPosition(const QWidget& form);
// Runs the form modally (through TModalDialog), remembers its position and returns the result.
int ShowModalForm(QDialog& form);

// Places the window (sized to its contents first, unless sized already) in the middle of its
// parent's window, else of the active window, else of the screen under the mouse, and keeps it
// on that screen. Every dialog opens so ("centred on the screen" of a dialog means this too).
void CenterOverParent(QWidget& form);
// The window a dialog with that parent is centred on: the parent's window, else the active
// window (either redirected as SetDialogAnchorRedirect says), shown and not form itself; null
// for the screen.
QWidget* DialogAnchor(QWidget* parent, const QWidget* form = nullptr);
// The window a dialog centres on in place of the one CenterOverParent found: the main window
// names the active working window in place of the strip, so a dialog opened from the strip's
// menus comes up where the user works. Null (or a null answer): no change.
void SetDialogAnchorRedirect(std::function<QWidget*(QWidget& anchor)> redirect);
// Tab visits the shown widgets of the laid-out window as they read: line by line, left to
// right, a container's content in its place (CenterOverParent does it for every dialog).
void SetTabOrderAsRead(QWidget& window);
// Keeps it so for every window and dialog of the program, as they show and as their content
// changes (PrepareApplicationUi calls it).
void KeepTabOrderAsRead();
// The button a dialog shows as its default (QPushButton::setDefault), if any.
QPushButton* DialogDefaultButton(const QDialog& dialog);
// Enter presses the button a dialog marks as its default (QPushButton::setDefault) from any field,
// check box or radio button, whatever order and keys the desktop's platform theme gives buttons
// and wherever Tab has been, for every dialog of the program (PrepareApplicationUi calls it).
void KeepDialogDefaults();
// True when the user can resize the window (its minimum and maximum sizes differ).
bool IsSizeable(const QWidget& form);
// A Part's pixel size of a form built with a layout: the form's least size is that size or
// what its layout needs at the current font and style, whichever is larger, kept so as fonts
// change. Forms never take a fixed geometry.
void SetMinimumClientSize(QWidget& form, const QSize& size);

// Ties label to field: the label's letter focuses the field, and screen readers name the field
// by the label's text (a combo box would be named by its value otherwise).
void TieLabel(QLabel& label, QWidget& field);
// Gives the widget (or the field it hands its focus to) the focus, ignoring failure.
void TrySetFocus(QWidget* widget);
// A named command of the window: added to it, so that its shortcut works while the window has
// the focus, with its caption for its tool tip.
QAction* AddWindowAction(QWidget& window, const char* name, const char* caption,
                         const QKeySequence& shortcut, const QIcon& icon = {});
// Sets the check state without emitting the box's signals.
void SetCheckBoxStateWithoutNotification(QCheckBox& box, bool checked);
// Index of the first page whose caption equals caption (case-insensitive, Cyrillic too), -1.
int FindPageByCaption(const QTabWidget& pages, const std::string& caption);
// Index of the widget among its parent's child widgets; -1 without widget or parent.
int GetControlIndex(const QWidget* widget);
// Window captions need no shortening on this platform; kept for callers written against it.
inline std::string FitWindowCaption(const std::string& s)
{
    return s;
}

// ---- screen cursor

// Pushes the current application cursor (none) and shows cursor.
void PushScreenCursor(const QCursor& cursor);
// Pops and shows the last pushed cursor; nothing when the stack is empty.
void RestoreScreenCursor();
// PushScreenCursor with the wait cursor.
void SetWaitCursor();
int ScreenCursorDepth();

// The wait cursor for a scope.
class TWaitCursor {
public:
    TWaitCursor() { SetWaitCursor(); }
    ~TWaitCursor() { RestoreScreenCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Opens a file or URL with the desktop's default program, under the wait cursor. In the dialog
// seams' test mode nothing is started: the request is only kept for the test to read.
bool OpenWithShell(const std::string& fileOrUrl);
const std::vector<std::string>& ShellOpenRequests();
void ClearShellOpenRequests();
// Whether the desktop names a program for the file's type (its MIME database, as xdg-mime
// reads it); true when that cannot be told, so that the opening itself decides. In test mode
// the answer is the one set below (true until set), and OpenWithShell gives it too.
bool DesktopHasProgramFor(const std::string& file);
void SetDesktopProgramsForTests(bool present);

// ---- keyboard and mouse state

bool ShiftDown();
bool LeftButtonDown();
bool RightButtonDown();
// The cursor position on the screen.
QPoint SafeMousePos();
inline bool SamePoint(const QPoint& a, const QPoint& b)
{
    return a == b;
}
inline QPoint OffsetPoint(const QPoint& p, const QPoint& d)
{
    return p + d;
}

// ---- colours

// H, L, S in 0..1 (H in turns) to R, G, B in 0..1.
void HLSToRGB(double h, double l, double s, double& r, double& g, double& b);
// Three components in 0..1 to a colour (each times 255, rounded half away from zero).
QColor OpenGLColorToWinColor(double r, double g, double b);
// A bar of color in its middle row(s), darkening linearly to black at its outer rows.
void DrawShadedBar(QPainter& painter, const QRect& rect, const QColor& color);
