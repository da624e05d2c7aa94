#include "tech/ui/FormUtils.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tech/core/MiscUtils.h"
#include "tech/core/Threads.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/WindowSystem.h"

// ---- per-user window settings

std::string UserSettingsFileName()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
    }
    return (base / "oxel" / "oxel.conf").string();
}

std::unique_ptr<QSettings> OpenUserSettings()
{
    return std::make_unique<QSettings>(QString::fromStdString(UserSettingsFileName()),
                                       QSettings::IniFormat);
}

std::string FormSettingsGroup(const QWidget& form)
{
    return form.metaObject()->className();
}

// ---- form positions

bool IsSizeable(const QWidget& form)
{
    return form.minimumSize() != form.maximumSize();
}

namespace {

constexpr char kLeastSize[] = "oxLeastSize";
constexpr char kKeeper[] = "oxLeastSizeKeeper";

// The form's least size: the size its Part gives (SetMinimumClientSize) or what its layout
// needs, whichever is larger.
void ApplyLeastSize(QWidget& form)
{
    QSize least = form.property(kLeastSize).toSize();
    if (QLayout* layout = form.layout()) {
        least = least.expandedTo(layout->totalMinimumSize());
        // A main window's layout counts only the height of the widget in its menu's place: tool
        // bars there need their width too (a menu bar wraps instead).
        if (const auto* main = qobject_cast<const QMainWindow*>(&form))
            if (const QWidget* menu = main->menuWidget();
                menu && !menu->isHidden() && !qobject_cast<const QMenuBar*>(menu))
                least.setWidth(std::max(least.width(), menu->sizeHint().width()));
        // Wrapped texts need more lines the narrower the form is (a window's layout does not
        // see to that by itself).
        if (layout->hasHeightForWidth())
            least.setHeight(std::max(least.height(), layout->totalHeightForWidth(
                                                         std::max(form.width(), least.width()))));
    }
    if (least.isValid() && form.minimumSize() != least)
        form.setMinimumSize(least);
}

// Applies it again whenever the layout was asked again (a font, a style, a text changed), when
// the form is shown and when it is resized; the layout has taken the request by then.
class TLeastSizeKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
            event->type() == QEvent::Resize)
            ApplyLeastSize(*static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

namespace {

bool TakesTabFocus(const QWidget& w, const QWidget& window)
{
    return (w.focusPolicy() & Qt::TabFocus) && !w.focusProxy() && w.isVisibleTo(&window);
}

// The shown widgets under parent as they read: line by line (a widget whose top lies above the
// middle of the line's first one shares its line, as a column beside a tall list does), left to
// right, each container's content in its place.
void CollectAsRead(QWidget& parent, const QWidget& window, std::vector<QWidget*>& out)
{
    std::vector<QWidget*> children;
    for (QObject* o : parent.children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisibleTo(&window))
            children.push_back(w);
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    std::vector<QWidget*> ordered;
    for (size_t i = 0; i < children.size();) {
        const QRect first = children[i]->geometry();
        size_t end = i + 1;
        while (end < children.size() && children[end]->y() < first.center().y())
            ++end;
        std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(i),
                         children.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        ordered.insert(ordered.end(), children.begin() + static_cast<std::ptrdiff_t>(i),
                       children.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    for (QWidget* w : ordered) {
        if (TakesTabFocus(*w, window))
            out.push_back(w);
        CollectAsRead(*w, window, out);
    }
}

}  // namespace

void SetTabOrderAsRead(QWidget& window)
{
    std::vector<QWidget*> order;
    CollectAsRead(window, window, order);
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Where nothing has taken the focus yet, the window opens on its first field rather than
    // on a button (a dialog would pick its default button).
    if (!window.focusWidget())
        for (QWidget* w : order)
            if (w->isEnabled() && !qobject_cast<QPushButton*>(w) &&
                !qobject_cast<QToolButton*>(w)) {
                w->setFocus();
                break;
            }
}

namespace {

constexpr char kTabOrderPending[] = "oxTabOrderPending";

// Windows and dialogs, not menus, lists that drop down or tool tips.
bool KeepsTabOrder(const QWidget* w)
{
    return w->isWindow() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
}

// Every window and dialog: Tab reads it as shown, from its first show (before a dialog
// picks its first focus) and again once its layout has settled after a change of content (a
// page or panel shown, a layout asked again).
class TTabOrderKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() != QEvent::Show && event->type() != QEvent::LayoutRequest) ||
            !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* window = widget->window();
        if (!KeepsTabOrder(window))
            return false;
        if (widget == window && event->type() == QEvent::Show) {
            SetTabOrderAsRead(*window);
        } else if (window->isVisible() && !window->property(kTabOrderPending).toBool()) {
            // A page or panel shown, a layout changed: once it has settled.
            window->setProperty(kTabOrderPending, true);
            TCommandGuard::Post(window, [window] {
                window->setProperty(kTabOrderPending, false);
                SetTabOrderAsRead(*window);
            });
        }
        return false;
    }
};

// Installs an application-wide filter of the kind once, however often it is asked for.
template <typename TFilter>
void InstallApplicationFilter(const char* name)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new TFilter(app);
    filter->setObjectName(name);
    app->installEventFilter(filter);
}

}  // namespace

void KeepTabOrderAsRead()
{
    InstallApplicationFilter<TTabOrderKeeper>("oxTabOrderKeeper");
}

namespace {

class TDialogDefaultKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous())
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                HoldDefault(*dialog);
        if (event->type() == QEvent::KeyPress && PassesEnterOn(*watched, *event)) {
            // Unhandled: Qt hands the key on to the parent, and so up to the dialog.
            event->ignore();
            return true;
        }
        return false;
    }

private:
    // Qt takes a button as a dialog's default only when it is marked while it lies in the
    // dialog; one marked before (a button box built apart and added later) shows as the default
    // but is not the dialog's. The dialog then takes the first button after the focus in its Tab
    // chain as its default when it shows ("Отмена" where the desktop puts it first, as GNOME's
    // and XFCE's orders do), and the last button Tab passed once the focus leaves the buttons. The
    // dialog's own show event comes after its children's (a button box marks its first
    // accepting button then) and before the dialog chooses.
    static void HoldDefault(QDialog& dialog)
    {
        if (QPushButton* button = DialogDefaultButton(dialog)) {
            button->setDefault(false);
            button->setDefault(true);
        }
    }

    // A platform theme that makes Enter press buttons (Qt's gtk3 theme, which Qt takes on GNOME,
    // XFCE and MATE) has a focused check box, radio button or push button that is no default
    // take it, a list to choose from open on it, and every group box, checkable or not, take it
    // from the fields inside: Enter goes on to the window (a dialog's default button) as on other
    // desktops.
    static bool PassesEnterOn(QObject& watched, QEvent& event)
    {
        const auto& key = static_cast<const QKeyEvent&>(event);
        if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
            return false;
        if (qobject_cast<QGroupBox*>(&watched))
            return true;
        if (const auto* list = qobject_cast<QComboBox*>(&watched))
            return !list->isEditable();
        if (!qobject_cast<QAbstractButton*>(&watched))
            return false;
        const auto* push = qobject_cast<QPushButton*>(&watched);
        return !push || (!push->autoDefault() && !push->isDefault());
    }
};

}  // namespace

QPushButton* DialogDefaultButton(const QDialog& dialog)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->window() == &dialog && button->isDefault() && button->isVisibleTo(&dialog))
            return button;
    return nullptr;
}

void KeepDialogDefaults()
{
    InstallApplicationFilter<TDialogDefaultKeeper>("oxDialogDefaultKeeper");
}

void SetMinimumClientSize(QWidget& form, const QSize& size)
{
    form.setProperty(kLeastSize, size);
    if (!form.findChild<QObject*>(kKeeper, Qt::FindDirectChildrenOnly)) {
        auto* keeper = new TLeastSizeKeeper(&form);
        keeper->setObjectName(kKeeper);
        form.installEventFilter(keeper);
    }
}

namespace {
std::function<QWidget*(QWidget&)>& DialogAnchorRedirect()
{
    static std::function<QWidget*(QWidget&)> redirect;
    return redirect;
}
}  // namespace

void SetDialogAnchorRedirect(std::function<QWidget*(QWidget& anchor)> redirect)
{
    AssertMainThread();
    DialogAnchorRedirect() = std::move(redirect);
}

QWidget* DialogAnchor(QWidget* parent, const QWidget* form)
{
    QWidget* anchor = parent ? parent->window() : nullptr;
    if (!anchor || !anchor->isVisible())
        anchor = QApplication::activeWindow();
    if (anchor == form || (anchor && !anchor->isVisible()))
        anchor = nullptr;
    if (anchor && DialogAnchorRedirect())
        if (QWidget* instead = DialogAnchorRedirect()(*anchor);
            instead && instead != form && instead->isVisible() && !instead->isMinimized())
            anchor = instead;
    return anchor;
}

void CenterOverParent(QWidget& form)
{
    // Before the first show no layout was asked since the texts were set: each is asked afresh,
    // the innermost first, so that the form is measured as it will be shown.
    form.ensurePolished();
    const QList<QWidget*> children = form.findChildren<QWidget*>();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (QLayout* layout = (*it)->layout()) {
            layout->invalidate();
            layout->activate();
        }
    if (QLayout* layout = form.layout()) {
        layout->invalidate();
        layout->activate();
        ApplyLeastSize(form);
    }
    if (!form.testAttribute(Qt::WA_Resized))
        form.adjustSize();
    SetTabOrderAsRead(form);
    QWidget* anchor = DialogAnchor(form.parentWidget(), &form);
    QScreen* screen = anchor ? anchor->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = FrameGeometry(form);
    // Not framed yet: a window manager will frame it as it framed the anchor.
    if (anchor && !form.isVisible())
        if (const std::optional<QMargins> margins = WindowManagerFrameMargins(*anchor))
            frame = form.geometry().marginsAdded(*margins);
    frame.moveCenter(anchor ? FrameGeometry(*anchor).center() : available.center());
    // Over a window near the screen's edge the dialog stays whole on the screen.
    form.move(FitIntoArea(frame, available).topLeft());
}

void RestoreFormPosition(QWidget& form)
{
    AssertMainThread();
    std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->beginGroup(QString::fromStdString(FormSettingsGroup(form)));
    if (!settings->contains("Maximized"))
        return;
    if (settings->value("Maximized").toBool()) {
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
        return;
    }
    QRect bounds(settings->value("Left").toInt(), settings->value("Top").toInt(),
                 settings->value("Width").toInt(), settings->value("Height").toInt());
    // A screen that was there when the position was saved may be gone.
    const QScreen* screen = QGuiApplication::screenAt(bounds.topLeft());
    if (!screen)
        return;
    if (!IsSizeable(form) || bounds.width() <= 0 || bounds.height() <= 0)
        bounds.setSize(form.size());
    // A smaller screen or a larger desktop font since: the form still opens whole.
    bounds = FitIntoArea(bounds, screen->availableGeometry());
    form.move(bounds.topLeft());
    if (IsSizeable(form) && bounds.size() != form.size())
        form.resize(bounds.size());
}

QRect FitIntoArea(const QRect& bounds, const QRect& area)
{
    QRect fitted(bounds.topLeft(), bounds.size().boundedTo(area.size()));
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return fitted;
}

void RememberFormPosition(const QWidget& form)
{
    AssertMainThread();
    std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->beginGroup(QString::fromStdString(FormSettingsGroup(form)));
    const bool maximized = form.isMaximized();
    settings->setValue("Maximized", maximized);
    settings->setValue("Left", maximized ? 0 : form.pos().x());
    settings->setValue("Top", maximized ? 0 : form.pos().y());
    settings->setValue("Width", maximized ? 0 : form.width());
    settings->setValue("Height", maximized ? 0 : form.height());
    settings->endGroup();
    settings->sync();
}

int ShowModalForm(QDialog& form)
{
    const int result = TModalDialog::Exec(form);
    RememberFormPosition(form);
    return result;
}

void TieLabel(QLabel& label, QWidget& field)
{
    label.setBuddy(&field);
    QString name = label.text();
    name.remove(QRegularExpression(QStringLiteral("&(?!&)")));  // "&&" is a plain "&"
    name = name.trimmed();
    if (name.endsWith(u':'))
        name.chop(1);
    field.setAccessibleName(name.trimmed());
}

void TrySetFocus(QWidget* widget)
{
    // A view that hands its focus to a field (a focus proxy) takes it through the field.
    QWidget* target = widget;
    while (target && target->focusProxy())
        target = target->focusProxy();
    if (target && target->isEnabled() && target->focusPolicy() != Qt::NoFocus)
        target->setFocus();
}

QAction* AddWindowAction(QWidget& window, const char* name, const char* caption,
                         const QKeySequence& shortcut, const QIcon& icon)
{
    auto* action = new QAction(icon, QString::fromUtf8(caption), &window);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    action->setToolTip(action->text());
    window.addAction(action);
    return action;
}

void SetCheckBoxStateWithoutNotification(QCheckBox& box, bool checked)
{
    const QSignalBlocker blocker(box);
    box.setChecked(checked);
}

int FindPageByCaption(const QTabWidget& pages, const std::string& caption)
{
    for (int i = 0; i < pages.count(); ++i)
        if (SameAnsiUpper(pages.tabText(i).toStdString(), caption))
            return i;
    return -1;
}

int GetControlIndex(const QWidget* widget)
{
    if (!widget || !widget->parentWidget())
        return -1;
    int index = 0;
    for (const QObject* child : widget->parentWidget()->children()) {
        if (child == widget)
            return index;
        if (child->isWidgetType())
            ++index;
    }
    return -1;
}

// ---- screen cursor

namespace {
int cursorDepth = 0;  // main thread only
}

void PushScreenCursor(const QCursor& cursor)
{
    AssertMainThread();
    QApplication::setOverrideCursor(cursor);
    ++cursorDepth;
}

void RestoreScreenCursor()
{
    AssertMainThread();
    if (cursorDepth == 0)
        return;
    --cursorDepth;
    QApplication::restoreOverrideCursor();
}

void SetWaitCursor()
{
    PushScreenCursor(QCursor(Qt::WaitCursor));
}

int ScreenCursorDepth()
{
    return cursorDepth;
}

namespace {
std::vector<std::string> shellOpenRequests;
bool desktopProgramsForTests = true;
}  // namespace

bool OpenWithShell(const std::string& fileOrUrl)
{
    if (DialogSeams::TestMode()) {
        shellOpenRequests.push_back(fileOrUrl);
        return desktopProgramsForTests;
    }
    TWaitCursor wait;
    QUrl url(QString::fromStdString(fileOrUrl));
    if (url.scheme().isEmpty() || url.scheme().size() == 1)
        url = QUrl::fromLocalFile(QString::fromStdString(fileOrUrl));
    return QDesktopServices::openUrl(url);
}

const std::vector<std::string>& ShellOpenRequests()
{
    return shellOpenRequests;
}

void ClearShellOpenRequests()
{
    shellOpenRequests.clear();
}

bool DesktopHasProgramFor(const std::string& file)
{
    if (DialogSeams::TestMode())
        return desktopProgramsForTests;
    const QString type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file)).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForStarted(3000))
        return true;  // no tool to ask: let the opening decide
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    return query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0 ||
           !query.readAllStandardOutput().trimmed().isEmpty();
}

void SetDesktopProgramsForTests(bool present)
{
    desktopProgramsForTests = present;
}

// ---- keyboard and mouse state

bool ShiftDown()
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

bool LeftButtonDown()
{
    return QGuiApplication::mouseButtons() & Qt::LeftButton;
}

bool RightButtonDown()
{
    return QGuiApplication::mouseButtons() & Qt::RightButton;
}

QPoint SafeMousePos()
{
    return QCursor::pos();
}

// ---- colours

namespace {
double HLSValue(double m1, double m2, double x)
{
    x -= std::floor(x);
    if (6 * x < 1)
        return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1)
        return m2;
    if (3 * x < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - x) * 6;
    return m1;
}

int Component255(double v)
{
    // Half away from zero, as decimal output rounds; components stay in 0..255.
    const long n = std::lround(v * 255);
    return static_cast<int>(n < 0 ? 0 : n > 255 ? 255 : n);
}
}  // namespace

void HLSToRGB(double h, double l, double s, double& r, double& g, double& b)
{
    if (s == 0) {
        r = g = b = l;
        return;
    }
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    r = HLSValue(m1, m2, h + 1.0 / 3);
    g = HLSValue(m1, m2, h);
    b = HLSValue(m1, m2, h - 1.0 / 3);
}

QColor OpenGLColorToWinColor(double r, double g, double b)
{
    return QColor(Component255(r), Component255(g), Component255(b));
}

void DrawShadedBar(QPainter& painter, const QRect& rect, const QColor& color)
{
    if (rect.isEmpty())
        return;
    const int h = rect.height();
    const int c = h % 2 ? (h - 1) / 2 : h / 2 - 1;
    const int bandTop = rect.top() + c;
    const int bandBottom = rect.bottom() - c;
    auto row = [&](int y, const QColor& rowColor) {
        painter.fillRect(QRect(rect.left(), y, rect.width(), 1), rowColor);
    };
    for (int y = bandTop; y <= bandBottom; ++y)
        row(y, color);
    for (int e = 1; e <= c; ++e) {
        const QColor shade((color.red() * (c - e)) / c, (color.green() * (c - e)) / c,
                           (color.blue() * (c - e)) / c);
        row(bandTop - e, shade);
        row(bandBottom + e, shade);
    }
}
