#pragma once
// Checks of a shown window as a person sees it: labels and buttons whose text does not fit,
// widgets sticking out of their parent or lying over one another (scrolled content too), widgets
// the keyboard can reach that a screen reader cannot name, a first focus on a button while the
// window has fields, a Tab order that jumps back against the reading order, a check box or
// radio button without an Alt letter, one Alt letter used twice, a button or link no key reaches,
// a menu item without its own letter, a combo box no label is the buddy of, fixed colours that
// do not read on the palette (as they are seen, alpha and all) and pictures that melt into their
// background. Window tests open each window at the test fonts:
//   AtTestFonts([&](const std::string& font) { ...open the window...; ExpectWindowFits(w, "name-" +
//   font); });
// ExpectWindowFits also saves the window's screenshot (SaveScreenshot). ExpectTogglesAsClicks
// toggles each check box and radio button the way assistive tools do and expects the window to
// react as to a click; ExpectMenuFits checks a menu the window builds when it is asked for.
// Every check also finds application-wide signals (the focus, the clipboard, screens, the
// session) connected past TAppSignals, whose handlers would run in a window being destroyed;
// ExpectClosesWithFocusInside destroys a window with the keyboard in each of its fields in turn.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>
#include <QtWidgets/qtestsupport_widgets.h>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tech/ui/AppSignals.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/ReadableColour.h"
#include "testing/UiTestEnvironment.h"

namespace WindowChecks {

inline std::string Describe(const QWidget& w)
{
    std::string name = w.objectName().toStdString();
    if (name.empty()) {
        name = "<unnamed>";
        if (const auto* label = qobject_cast<const QLabel*>(&w); label && !label->text().isEmpty())
            name = "\"" + label->text().toStdString() + "\"";
        else if (const auto* button = qobject_cast<const QAbstractButton*>(&w);
                 button && !button->text().isEmpty())
            name = "\"" + button->text().toStdString() + "\"";
    }
    return std::string(w.metaObject()->className()) + " " + name;
}

inline bool IsViewport(const QWidget& w)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w.parentWidget());
    return area && area->viewport() == &w;
}

// A scroll area's content may lie beyond its viewport by design (it scrolls into view); what
// lies inside the content must still fit the content.
inline bool Scrolls(const QWidget& w)
{
    return w.parentWidget() && IsViewport(*w.parentWidget());
}

inline QRect GlobalRect(const QWidget& w)
{
    return QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
}

// Where a person sees the widget: clipped by its ancestors up to the window; Viewport is the
// nearest scroll area's viewport it lies in, if any.
struct TShownWidget {
    QWidget* Widget;
    QRect Rect;
    const QWidget* Viewport;
};

inline TShownWidget ShownPart(QWidget& w, const QWidget& window)
{
    TShownWidget shown{&w, GlobalRect(w), nullptr};
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (!shown.Viewport && IsViewport(*p))
            shown.Viewport = p;
        shown.Rect &= GlobalRect(*p);
        if (p == &window)
            break;
    }
    return shown;
}

// Where the widget lies inside the content of its scroll area, in view or not.
inline QRect ContentPart(const TShownWidget& shown)
{
    QRect rect = GlobalRect(*shown.Widget);
    for (const QWidget* p = shown.Widget->parentWidget(); p && p != shown.Viewport;
         p = p->parentWidget())
        rect &= GlobalRect(*p);
    return rect;
}

// The letter after a single "&", lower-cased; empty without one.
inline QString MnemonicOf(const QString& text)
{
    return AltLetterOf(text);
}

// The relative luminance and contrast ratio of two colours (1 to 21).
inline double Luminance(const QColor& c)
{
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double Contrast(const QColor& a, const QColor& b)
{
    const double x = Luminance(a) + 0.05;
    const double y = Luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// A colour with its alpha laid over an opaque background.
inline QColor Over(const QColor& top, const QColor& background)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + background.blueF() * (1 - a)));
}

// Text below this contrast with its background is hard to read (the usual least for large
// text, and for a placeholder's hint); a window's own text, a colour it fixes, should reach
// kReadableContrast, which ReadableColour aims at.
inline constexpr double kLeastContrast = 3.0;

inline std::string RatioText(double ratio)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f:1", ratio);
    return buffer;
}

// The colour most of a part of the window's picture has: the background painted there.
inline QColor MostPainted(const QImage& shot, const QRect& part)
{
    std::map<QRgb, int> counts;
    const QRect inside = part & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shot.pixel(x, y)];
    const auto most =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// A text colour the window fixes (not the palette's own) must read on its background as it is
// seen: one with alpha laid over that background first. A disabled widget's greyed text needs
// only the least contrast: it is meant to stand back.
// shot: the window's picture; a label's text is measured against the background painted under
// it (a tab page's pane may be lighter than the window), anything else against its palette's.
inline void CheckFixedColour(const QWidget& w, const QWidget& window, const QImage& shot,
                             std::vector<std::string>& faults)
{
    const QPalette::ColorGroup group = w.isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QPalette& own = w.palette();
    const QPalette desktop = QApplication::palette(&w);
    const QColor text = own.color(group, w.foregroundRole());
    QColor back = own.color(group, w.backgroundRole());
    if (text == desktop.color(group, w.foregroundRole()) &&
        back == desktop.color(group, w.backgroundRole()))
        return;
    if (qobject_cast<const QLabel*>(&w)) {
        const qreal scale = shot.devicePixelRatio();
        const QRect part(w.mapTo(&window, QPoint(0, 0)) * scale, w.size() * scale);
        if (const QColor painted = MostPainted(shot, part); painted.isValid())
            back = painted;
    }
    const double ratio = Contrast(Over(text, back), back);
    if (ratio < (w.isEnabled() ? kReadableContrast : kLeastContrast))
        faults.push_back(
            Describe(w) + ": text colour " +
            text.name(text.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb).toStdString() +
            " on " + back.name().toStdString() + " reads at " + RatioText(ratio));
}

// How much of a picture stands out from background: the share of its outline (pixels at least
// half opaque beside its transparent ground or its edge) that reaches kLeastContrast there or
// right inside it, within a sixteenth of the picture's size (a light shape with a dark rim shows
// its shape by its fill), 1 without one.
inline double OutlineShareReading(const QImage& picture, const QColor& background)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    auto ground = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h || qAlpha(image.pixel(x, y)) < 128;
    };
    // Its own colour: the softened edge of a smooth line reads as the line does.
    auto reads = [&](int x, int y) {
        return !ground(x, y) &&
               Contrast(QColor::fromRgb(image.pixel(x, y)), background) >= kLeastContrast;
    };
    const int inside = std::max(1, std::min(w, h) / 16);
    int outline = 0;
    int reading = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (ground(x, y))
                continue;
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    edge = edge || ground(x + dx, y + dy);
            if (!edge)
                continue;
            ++outline;
            bool near = false;
            for (int dy = -inside; dy <= inside && !near; ++dy)
                for (int dx = -inside; dx <= inside && !near; ++dx)
                    near = reads(x + dx, y + dy);
            if (near)
                ++reading;
        }
    return outline == 0 ? 1.0 : static_cast<double>(reading) / outline;
}

// A picture whose outline mostly melts into its background (black lines on a dark window)
// cannot be made out. Pictures are drawn for light windows, the desktop's own among them, and
// are looked at on dark ones.
inline constexpr double kLeastOutlineShare = 0.5;

inline void CheckPicture(const QPixmap& picture, const QColor& background, const std::string& who,
                         std::vector<std::string>& faults)
{
    if (picture.isNull() || Luminance(background) >= 0.18)
        return;
    const double share = OutlineShareReading(picture.toImage(), background);
    if (share < kLeastOutlineShare)
        faults.push_back(who + ": picture melts into " + background.name().toStdString() + " (" +
                         std::to_string(static_cast<int>(share * 100)) + "% of its outline reads)");
}

// The pictures a widget shows itself: a label's, a usable button's icon, the icons of the rows
// a list or tree shows (the first hundred). Qt's own parts (named "qt_...") show the style's
// pictures, such as a message box's glyph on a white bubble, which read by their glyph.
inline void CheckPictures(const QWidget& w, std::vector<std::string>& faults)
{
    if (w.objectName().startsWith(QLatin1String("qt_")))
        return;
    const QPalette& palette = w.palette();
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        CheckPicture(label->pixmap(), palette.color(QPalette::Window), Describe(w), faults);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        if (button->isEnabled() && !button->icon().isNull())
            CheckPicture(button->icon().pixmap(button->iconSize()),
                         palette.color(qobject_cast<const QPushButton*>(&w) ? QPalette::Button
                                                                            : QPalette::Window),
                         Describe(w), faults);
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(&w);
               view && view->model() && !qobject_cast<const QHeaderView*>(&w)) {
        const QAbstractItemModel& model = *view->model();
        const QSize size = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
        int looked = 0;
        std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
            for (int r = 0; r < model.rowCount(parent) && looked < 100; ++r, ++looked) {
                for (int c = 0; c < model.columnCount(parent); ++c) {
                    const QModelIndex index = model.index(r, c, parent);
                    const QVariant decoration = index.data(Qt::DecorationRole);
                    if (decoration.canConvert<QIcon>())
                        CheckPicture(
                            decoration.value<QIcon>().pixmap(size), palette.color(QPalette::Base),
                            Describe(w) + " row \"" +
                                index.siblingAtColumn(0).data().toString().toStdString() + "\"",
                            faults);
                }
                if (model.hasChildren(model.index(r, 0, parent)))
                    rows(model.index(r, 0, parent));
            }
        };
        rows(QModelIndex());
    }
}

inline void CheckPlaceholder(const QLineEdit& edit, std::vector<std::string>& faults)
{
    if (edit.placeholderText().isEmpty() || !edit.text().isEmpty())
        return;
    const QColor base = edit.palette().color(QPalette::Base);
    const double ratio =
        Contrast(Over(edit.palette().color(QPalette::PlaceholderText), base), base);
    if (ratio < kLeastContrast)
        faults.push_back(Describe(edit) + ": placeholder reads at " + RatioText(ratio));
}

inline void CheckLabel(const QLabel& label, std::vector<std::string>& faults)
{
    if (label.text().isEmpty())
        return;
    if (label.wordWrap()) {
        if (label.height() < label.heightForWidth(label.width()))
            faults.push_back(Describe(label) + ": wrapped text cut off at the bottom (" +
                             std::to_string(label.height()) + " < " +
                             std::to_string(label.heightForWidth(label.width())) + ")");
        return;
    }
    const QSize need = label.sizeHint();
    if (label.width() < need.width() || label.height() < need.height())
        faults.push_back(Describe(label) + ": text \"" + label.text().toStdString() +
                         "\" clipped (" + std::to_string(label.width()) + "x" +
                         std::to_string(label.height()) + " < " + std::to_string(need.width()) +
                         "x" + std::to_string(need.height()) + ")");
}

inline void CheckButton(const QAbstractButton& button, std::vector<std::string>& faults)
{
    bool fits = true;
    if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        // The caption and the icon must fit the room the style leaves inside the bevel.
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isDefault() || push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        const QRect room =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        const QSize text = push->fontMetrics().size(Qt::TextShowMnemonic, push->text());
        const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        fits = text.width() + icon <= room.width() && text.height() <= room.height();
    } else if (button.objectName() == "qt_toolbar_ext_button") {
        // Qt's overflow chevron of a tool bar is narrower than its icon size by design; the
        // commands it holds stay reachable through its menu.
    } else if (const auto* tool = qobject_cast<const QToolButton*>(&button);
               tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
        fits = tool->width() >= tool->iconSize().width() &&
               tool->height() >= tool->iconSize().height();
    } else if (!button.text().isEmpty()) {
        fits = button.width() >= button.sizeHint().width() &&
               button.height() >= button.sizeHint().height();
    }
    if (!fits)
        faults.push_back(Describe(button) + ": caption \"" + button.text().toStdString() +
                         "\" clipped (" + std::to_string(button.width()) + "x" +
                         std::to_string(button.height()) + ")");
}

// The widgets Tab visits, in their Tab order (as Qt's own Tab does: those that take the focus
// by Tab, are shown and enabled, and pass it to no proxy).
inline std::vector<QWidget*> TabChain(QWidget& window)
{
    std::vector<QWidget*> chain;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
        if (w->window() != &window || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() ||
            !w->isVisibleTo(&window) || !w->isEnabled())
            continue;
        if (std::find(chain.begin(), chain.end(), w) != chain.end())
            break;
        chain.push_back(w);
    }
    return chain;
}

// Where the focus is when the window opens: its focus widget, else the first one Tab reaches.
inline QWidget* FirstFocus(QWidget& window, const std::vector<QWidget*>& chain)
{
    QWidget* focus = window.focusWidget();
    while (focus && focus->focusProxy())
        focus = focus->focusProxy();
    if (focus && focus->isVisibleTo(&window))
        return focus;
    return chain.empty() ? nullptr : chain.front();
}

// b comes before a in reading order: above it (unless in a column to its right), or on the
// same line to its left.
inline bool ReadsBefore(const QRect& b, const QRect& a)
{
    if (b.bottom() < a.top())
        return b.left() < a.right();
    const bool sameLine = b.top() <= a.bottom() && a.top() <= b.bottom();
    return sameLine && b.right() < a.left();
}

// A widget the user types into, chooses in or reads with the keys (read-only fields aside).
inline bool TakesInput(const QWidget& w)
{
    if (qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QTabBar*>(&w))
        return false;
    if (const auto* edit = qobject_cast<const QLineEdit*>(&w))
        return !edit->isReadOnly();
    return true;
}

// A check box or radio button the user can use is reached by its Alt letter, as the fields
// are by their labels'. One without a caption (an answer's mark chosen by its digit, a row's
// mark) is named for screen readers alone and has nowhere to show a letter.
inline bool NeedsLetter(const QWidget& w)
{
    const auto* button = qobject_cast<const QAbstractButton*>(&w);
    if (!button || !(qobject_cast<const QCheckBox*>(&w) || qobject_cast<const QRadioButton*>(&w)))
        return false;
    return button->isEnabled() && !button->text().isEmpty() && MnemonicOf(button->text()).isEmpty();
}

inline void NoteLettersUsedTwice(const std::map<QString, std::vector<std::string>>& letters,
                                 std::vector<std::string>& faults)
{
    for (const auto& [letter, users] : letters)
        if (users.size() > 1) {
            std::string list;
            for (const std::string& who : users)
                list += (list.empty() ? "" : ", ") + who;
            faults.push_back("Alt+" + letter.toUpper().toStdString() + " is used twice: " + list);
        }
}

inline std::string ActionCaption(const QAction& action)
{
    return QString(action.text()).remove(u'&').toStdString();
}

// Every shown item of a menu is chosen by a letter of its own (disabled ones too: they keep
// their letter when they come on); submenus alike.
inline void CheckMenu(const QMenu& menu, const std::string& where, std::vector<std::string>& faults,
                      int depth = 0)
{
    std::map<QString, std::vector<std::string>> letters;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible() || a->text().isEmpty())
            continue;
        const std::string item = where + " \"" + ActionCaption(*a) + "\"";
        const QString letter = MnemonicOf(a->text());
        if (letter.isEmpty())
            faults.push_back(item + " has no Alt letter");
        else
            letters[letter].push_back(item);
        if (a->menu() && depth < 8)
            CheckMenu(*a->menu(), item, faults, depth + 1);
    }
    NoteLettersUsedTwice(letters, faults);
}

// A menu's items, its submenus' too, and the commands items run under captions of their own
// (AddCommandItem).
inline void CollectMenuActions(const QList<QAction*>& actions, std::vector<const QAction*>& out,
                               int depth = 0)
{
    for (QAction* a : actions) {
        out.push_back(a);
        if (const QAction* command = CommandOfItem(*a))
            out.push_back(command);
        if (a->menu() && depth < 8)
            CollectMenuActions(a->menu()->actions(), out, depth + 1);
    }
}

// The commands of the menu the Menu key (or Shift+F10) opens while the widget has the focus: Qt
// sends the widget a context menu event then, which its parents get when it declines. The menu
// that comes up, shown or run in a loop of its own, is read and closed.
inline void CollectKeyContextMenu(QWidget& widget, std::vector<const QAction*>& out)
{
    bool looked = false;
    QMetaObject::invokeMethod(
        qApp,
        [&out, &looked] {
            looked = true;
            for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i) {
                QWidget* popup = QApplication::activePopupWidget();
                if (const auto* menu = qobject_cast<QMenu*>(popup))
                    CollectMenuActions(menu->actions(), out);
                popup->close();
            }
        },
        Qt::QueuedConnection);
    const QPoint at = widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &event);
    if (!looked)
        QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
}

// The commands the keyboard reaches through menus: those of the window's menu bar and of the
// context menus the Menu key opens on the widgets Tab reaches.
inline std::vector<const QAction*> KeyboardMenuActions(QWidget& window)
{
    std::vector<const QAction*> actions;
    for (QMenuBar* bar : window.findChildren<QMenuBar*>())
        if (bar->window() == &window && bar->isVisibleTo(&window))
            CollectMenuActions(bar->actions(), actions);
    // The menus take the activation while they are open; the window gets it back, and its focus.
    // A closed menu may stay the window system's active window, and the window it was opened
    // over counts as active with it (activateWindow does nothing then): the window that was
    // active, else the window checked, asks again.
    const QPointer<QWidget> active = QApplication::activeWindow();
    const QPointer<QWindow> system = QGuiApplication::focusWindow();
    const QPointer<QWidget> focus = window.focusWidget();
    for (QWidget* w : TabChain(window))
        CollectKeyContextMenu(*w, actions);
    QApplication::processEvents();
    if (const QWindow* stale = QGuiApplication::focusWindow(); stale && !stale->isVisible()) {
        QWindow* back = system && system->isVisible() ? system.data() : window.windowHandle();
        if (back)
            back->requestActivate();
        QApplication::processEvents();
    } else if (active && QApplication::activeWindow() != active) {
        active->activateWindow();
        QApplication::processEvents();
    }
    if (focus && window.focusWidget() != focus)
        focus->setFocus();
    // What the focus coming back shows (a frame's tool bar) is laid out before the window is
    // looked at again: a widget that grew asks its parents' layouts in turn, a pass each.
    for (int pass = 0; pass < 4; ++pass)
        QApplication::processEvents();
    return actions;
}

// Whether a key runs the action while its window is active: a shortcut of the window or of the
// whole program, or of a widget that holds the action and takes the focus (itself, or one of its
// children for a shortcut of the widget with its children).
inline bool ShortcutWorks(const QAction& action)
{
    if (action.shortcuts().isEmpty())
        return false;
    const Qt::ShortcutContext context = action.shortcutContext();
    if (context == Qt::WindowShortcut || context == Qt::ApplicationShortcut)
        return true;
    for (QObject* holder : action.associatedObjects()) {
        auto* w = qobject_cast<QWidget*>(holder);
        if (!w || qobject_cast<QMenu*>(w))
            continue;
        if (w->focusPolicy() & Qt::TabFocus)
            return true;
        if (context == Qt::WidgetWithChildrenShortcut)
            for (const QWidget* child : w->findChildren<QWidget*>())
                if (child->focusPolicy() & Qt::TabFocus)
                    return true;
    }
    return false;
}

// A button the user can press is reached by a key: Tab, its shown Alt letter, a shortcut, the
// keys the window names for it (SetKeyRoute, tech/ui/KeyRoutes.h), or (a tool button, which takes
// no focus) the working shortcut of its command or of a command the window names for it
// (SetCommandRoute), or such a command or the button's menu in a menu the keyboard reaches.
inline bool KeyReaches(const QAbstractButton& button, const std::vector<const QAction*>& menus)
{
    if ((button.focusPolicy() & Qt::TabFocus) || !button.shortcut().isEmpty() ||
        !button.property("oxKeyRoute").toString().isEmpty())
        return true;
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    const bool captionShown = !tool || tool->toolButtonStyle() != Qt::ToolButtonIconOnly;
    if (captionShown && !MnemonicOf(button.text()).isEmpty())
        return true;
    QList<QAction*> commands = CommandRoutesOf(button);
    if (tool && tool->defaultAction())
        commands.push_back(tool->defaultAction());
    for (const QAction* command : commands)
        if (ShortcutWorks(*command) ||
            std::find(menus.begin(), menus.end(), command) != menus.end())
            return true;
    return tool && tool->menu() && std::any_of(menus.begin(), menus.end(), [&](const QAction* a) {
               return a->menu() == tool->menu();
           });
}

// A label showing a link the mouse can follow.
inline bool ShowsLink(const QLabel& label)
{
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    return rich && label.text().contains(QStringLiteral("href"), Qt::CaseInsensitive) &&
           (label.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

inline bool InItemView(const QWidget& w)
{
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(p))
            return true;
    return false;
}

// One of a view's or tab bar's own buttons (a table's corner, a tab bar's scroll arrows), or a
// tool bar's overflow chevron: they stand for keys of their own.
inline bool PartOfView(const QAbstractButton& button)
{
    const QWidget* parent = button.parentWidget();
    return qobject_cast<const QTabBar*>(parent) || qobject_cast<const QAbstractItemView*>(parent) ||
           button.objectName() == "qt_toolbar_ext_button";
}

// Where a shortcut works: the whole window (no widget), one widget with the focus, or a widget
// with the focus on it or inside it.
struct TShortcutScope {
    const QWidget* Widget = nullptr;
    bool Children = false;
};

inline bool ScopesMeet(const TShortcutScope& a, const TShortcutScope& b)
{
    return !a.Widget || !b.Widget || a.Widget == b.Widget ||
           (a.Children && a.Widget->isAncestorOf(b.Widget)) ||
           (b.Children && b.Widget->isAncestorOf(a.Widget));
}

inline TShortcutScope ScopeOf(Qt::ShortcutContext context, const QWidget& holder)
{
    if (context == Qt::WidgetShortcut)
        return {&holder, false};
    if (context == Qt::WidgetWithChildrenShortcut)
        return {&holder, true};
    return {};
}

// A shortcut of a widget that never has the focus (a tool button's) never works.
inline bool ScopeWorks(const TShortcutScope& scope)
{
    if (!scope.Widget || scope.Widget->focusPolicy() != Qt::NoFocus)
        return true;
    if (scope.Children)
        for (const QWidget* child : scope.Widget->findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus)
                return true;
    return false;
}

struct TShortcutUse {
    QKeySequence Key;
    const QObject* Owner;
    std::string Who;
    TShortcutScope Scope;
};

// The shortcuts that work in the window: of the actions its shown widgets hold (those of the
// whole program among them) and of its menu bar's menus, of its buttons and of its QShortcuts.
inline std::vector<TShortcutUse> WindowShortcuts(QWidget& window)
{
    std::vector<TShortcutUse> uses;
    auto addAction = [&](const QAction& a, const QWidget& holder) {
        const TShortcutScope scope = ScopeOf(a.shortcutContext(), holder);
        if (a.isVisible() && ScopeWorks(scope))
            for (const QKeySequence& key : a.shortcuts())
                if (!key.isEmpty())
                    uses.push_back({key, &a, "\"" + ActionCaption(a) + "\"", scope});
    };
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.push_front(&window);
    for (QWidget* w : widgets) {
        if (w->window() != &window || (w != &window && !w->isVisibleTo(&window)))
            continue;
        for (const QAction* a : w->actions())
            addAction(*a, *w);
        if (const auto* bar = qobject_cast<QMenuBar*>(w)) {
            std::vector<const QAction*> items;
            CollectMenuActions(bar->actions(), items);
            for (const QAction* a : items)
                addAction(*a, *w);
        }
        // A caption's Alt letter is the button's shortcut too; the letters are checked apart.
        if (const auto* b = qobject_cast<QAbstractButton*>(w);
            b && !b->shortcut().isEmpty() && b->shortcut() != QKeySequence::mnemonic(b->text()))
            uses.push_back({b->shortcut(), b, Describe(*b), {}});
    }
    for (const QShortcut* s : window.findChildren<QShortcut*>()) {
        const QWidget* parent = qobject_cast<const QWidget*>(s->parent());
        if (!s->isEnabled() || !parent || parent->window() != &window)
            continue;
        for (const QKeySequence& key : s->keys())
            if (!key.isEmpty())
                uses.push_back({key, s, "shortcut " + s->objectName().toStdString(),
                                ScopeOf(s->context(), *parent)});
    }
    return uses;
}

// Two commands that answer the same key where both work: Qt runs neither.
inline void CheckShortcutClashes(QWidget& window, std::vector<std::string>& faults)
{
    const std::vector<TShortcutUse> uses = WindowShortcuts(window);
    std::vector<std::pair<const QObject*, const QObject*>> told;
    for (size_t i = 0; i < uses.size(); ++i)
        for (size_t j = i + 1; j < uses.size(); ++j) {
            const TShortcutUse& a = uses[i];
            const TShortcutUse& b = uses[j];
            if (a.Owner == b.Owner || a.Key != b.Key || !ScopesMeet(a.Scope, b.Scope) ||
                std::find(told.begin(), told.end(), std::pair(a.Owner, b.Owner)) != told.end())
                continue;
            told.emplace_back(a.Owner, b.Owner);
            faults.push_back(a.Key.toString().toStdString() + " is the shortcut of both " + a.Who +
                             " and " + b.Who);
        }
}

// Commands and links no key reaches, menus without letters, and combo boxes screen readers read
// by their value since no label is their buddy (the relation needs a label beside the box).
inline void CheckKeyRoutes(QWidget& window, std::vector<std::string>& faults)
{
    const std::vector<const QAction*> menus = KeyboardMenuActions(window);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window || !w->isVisibleTo(&window))
            continue;
        if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!PartOfView(*button) && !KeyReaches(*button, menus))
                faults.push_back(Describe(*w) + " is reached by no key");
        } else if (const auto* label = qobject_cast<QLabel*>(w)) {
            if (ShowsLink(*label) &&
                !(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard))
                faults.push_back(Describe(*w) + ": its link is reached by no key");
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !InItemView(*combo)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(combo);
            if (!a || a->relations(QAccessible::Label).isEmpty())
                faults.push_back(Describe(*w) + " is the buddy of no label");
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* a : bar->actions()) {
                if (!a->isVisible() || a->text().isEmpty())
                    continue;
                const std::string item = Describe(*w) + " \"" + ActionCaption(*a) + "\"";
                if (MnemonicOf(a->text()).isEmpty())
                    faults.push_back(item + " has no Alt letter");
                if (a->menu())
                    CheckMenu(*a->menu(), item, faults);
            }
        }
    }
    QList<QWidget*> owners = window.findChildren<QWidget*>();
    owners.push_back(&window);
    for (QWidget* w : owners)
        if (w->window() == &window && w->isVisibleTo(&window) &&
            w->contextMenuPolicy() == Qt::ActionsContextMenu && !w->actions().isEmpty()) {
            QMenu menu;  // as Qt builds it when asked
            menu.addActions(w->actions());
            CheckMenu(menu, Describe(*w) + " context menu", faults);
        }
    CheckShortcutClashes(window, faults);
}

inline void CheckKeyboard(QWidget& window, std::vector<std::string>& faults)
{
    const std::vector<QWidget*> chain = TabChain(window);
    QWidget* first = FirstFocus(window, chain);
    // The first focus belongs to what the user works on, not to a command button beside it.
    if (qobject_cast<QPushButton*>(first) || qobject_cast<QToolButton*>(first)) {
        for (QWidget* w : chain)
            if (TakesInput(*w)) {
                faults.push_back("the first focus is on " + Describe(*first) + ", not on " +
                                 Describe(*w));
                break;
            }
    }
    // Tab walks the window as it reads: one jump back (from the end to the start) at most.
    std::vector<std::string> back;
    for (size_t i = 0; i < chain.size() && chain.size() > 2; ++i) {
        QWidget* a = chain[i];
        QWidget* b = chain[(i + 1) % chain.size()];
        if (ReadsBefore(GlobalRect(*b), GlobalRect(*a)))
            back.push_back(Describe(*a) + " -> " + Describe(*b));
    }
    if (back.size() > 1) {
        std::string list;
        for (const std::string& step : back)
            list += (list.empty() ? "" : ", ") + step;
        faults.push_back("Tab goes back against the reading order: " + list);
    }
    // One Alt letter, one target.
    std::map<QString, std::vector<std::string>> letters;
    auto note = [&](const QString& text, const std::string& who) {
        const QString letter = MnemonicOf(text);
        if (!letter.isEmpty())
            letters[letter].push_back(who);
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window || !w->isVisibleTo(&window))
            continue;
        if (NeedsLetter(*w))
            faults.push_back(Describe(*w) + " has no Alt letter");
        if (const auto* button = qobject_cast<QAbstractButton*>(w))
            note(button->text(), Describe(*w));
        else if (const auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            note(label->text(), Describe(*w));
        else if (const auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable())
            note(group->title(), Describe(*w));
        else if (const auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                note(tabs->tabText(i), Describe(*w) + " tab " + std::to_string(i));
        else if (const auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* a : bar->actions())
                if (a->isVisible())
                    note(a->text(),
                         Describe(*w) + " \"" + a->text().remove('&').toStdString() + "\"");
    }
    NoteLettersUsedTwice(letters, faults);
    CheckKeyRoutes(window, faults);
}

// Enter in a dialog presses its default button: from each field, check box and radio button Tab
// reaches it gets to the dialog (nothing on the way takes it: a group box does under some
// platform themes), and the default stays the one it was after Tab has passed the buttons (one
// Qt does not hold as the dialog's goes to the last button Tab passed). The dialog is activated
// for that, as a person's keys need; the keys reach no button.
inline void CheckEnter(QDialog& dialog, std::vector<std::string>& faults)
{
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog, 60000)) {
        faults.push_back("the dialog did not become active: Enter was not tried");
        return;
    }
    const QPointer<QWidget> start = dialog.focusWidget();
    const std::vector<QWidget*> chain = TabChain(dialog);
    // Where Enter is to reach the default (an editable list's field may take it for its typed
    // item).
    std::vector<QWidget*> keyed;
    for (QWidget* w : chain) {
        const auto* combo = qobject_cast<QComboBox*>(w);
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            (combo && !combo->isEditable()) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QRadioButton*>(w))
            keyed.push_back(w);
    }
    if (QPushButton* before = DialogDefaultButton(dialog); before && !keyed.empty()) {
        for (QWidget* w : chain)
            if (qobject_cast<QPushButton*>(w))
                w->setFocus(Qt::TabFocusReason);
        keyed.front()->setFocus(Qt::TabFocusReason);
        QPushButton* after = DialogDefaultButton(dialog);
        if (after != before)
            faults.push_back("after Tab has passed the buttons Enter presses " +
                             (after ? Describe(*after) : std::string("nothing")) +
                             ", not the default " + Describe(*before));
    }
    // Caught at the dialog, which would press its default then.
    struct TEnterCatch : QObject {
        bool Reached = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::KeyPress)
                return false;
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter)
                return false;
            Reached = true;
            return true;
        }
    } caught;
    dialog.installEventFilter(&caught);
    for (QWidget* w : keyed) {
        w->setFocus(Qt::TabFocusReason);
        caught.Reached = false;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(w, &release);
        if (!caught.Reached)
            faults.push_back("Enter in " + Describe(*w) + " does not reach the dialog's default");
    }
    dialog.removeEventFilter(&caught);
    if (start)
        start->setFocus(Qt::TabFocusReason);
}

// Application-wide signals with more receivers than the toolkit's own and those of
// TAppSignals: a plain connection lasts until QObject's destructor, after a window's members
// and children have gone, and its handler runs on what is left when the focus leaves a dying
// field or the clipboard changes meanwhile.
inline void CheckAppListeners(std::vector<std::string>& faults)
{
    for (const TAppSignalUse& use : AppSignalUses()) {
        int toolkit = 0;
        for (const TAppSignalUse& before : AppSignalBaseline())
            if (before.Sender == use.Sender &&
                before.Signal.methodIndex() == use.Signal.methodIndex())
                toolkit = before.Receivers;
        const int past =
            use.Receivers - toolkit - TAppSignals::LiveConnections(*use.Sender, use.Signal);
        if (past > 0)
            faults.push_back(std::string(use.Sender->metaObject()->className()) +
                             "::" + use.Signal.name().toStdString() + " has " +
                             std::to_string(past) + " receiver(s) connected past TAppSignals");
    }
}

}  // namespace WindowChecks

// The faults of a shown window; empty when a person would see none.
inline std::vector<std::string> FindWindowFaults(QWidget& window)
{
    using namespace WindowChecks;
    std::vector<std::string> faults;
    QApplication::processEvents();  // pending layouts first
    const QImage shot = window.grab().toImage();
    const QList<QWidget*> all = window.findChildren<QWidget*>();
    std::vector<TShownWidget> shown;
    for (QWidget* w : all) {
        if (w->isWindow() || w->window() != &window || !w->isVisibleTo(&window))
            continue;
        const QWidget* parent = w->parentWidget();
        if (!Scrolls(*w) && !parent->rect().contains(w->geometry()))
            faults.push_back(Describe(*w) + " sticks out of " + Describe(*parent));
        if (const auto* label = qobject_cast<QLabel*>(w))
            CheckLabel(*label, faults);
        if (const auto* button = qobject_cast<QAbstractButton*>(w))
            CheckButton(*button, faults);
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
            CheckFixedColour(*w, window, shot, faults);
        CheckPictures(*w, faults);
        if (const auto* edit = qobject_cast<QLineEdit*>(w))
            CheckPlaceholder(*edit, faults);
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
                faults.push_back(Describe(*w) + " takes the focus but has no accessible name");
            else if (const auto* combo = qobject_cast<QComboBox*>(w);
                     combo && combo->accessibleName().isEmpty() &&
                     a->text(QAccessible::Name) == combo->currentText())
                faults.push_back(Describe(*w) + " is named by its value \"" +
                                 combo->currentText().toStdString() + "\", not by its label");
        }
        const TShownWidget part = ShownPart(*w, window);
        if (!part.Rect.isEmpty() || (part.Viewport && !ContentPart(part).isEmpty()))
            shown.push_back(part);
    }
    // Any two shown widgets that lie over one another (one inside the other aside); content in
    // the same scroll area is compared wherever it lies.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i].Widget;
            QWidget* b = shown[j].Widget;
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            const bool together = shown[i].Viewport && shown[i].Viewport == shown[j].Viewport;
            const QRect ra = together ? ContentPart(shown[i]) : shown[i].Rect;
            const QRect rb = together ? ContentPart(shown[j]) : shown[j].Rect;
            if (ra.intersects(rb))
                faults.push_back(Describe(*a) + " overlaps " + Describe(*b));
        }
    CheckKeyboard(window, faults);
    if (auto* dialog = qobject_cast<QDialog*>(&window))
        CheckEnter(*dialog, faults);
    CheckAppListeners(faults);
    return faults;
}

// Expects no faults in the shown window and saves its screenshot as name.
inline void ExpectWindowFits(QWidget& window, const std::string& name)
{
    std::string list;
    for (const std::string& fault : FindWindowFaults(window))
        list += "\n  " + fault;
    EXPECT_EQ(list, "") << name << " at " << QApplication::font().pointSizeF() << " pt";
    SaveScreenshot(window, name);
}

// Opens a window with open (shown and active) once for each widget Tab reaches in it, puts the
// keyboard there and destroys the window: the focus leaves the field while it dies, and no
// handler may reach the window then (the sanitizer build shows one that does as a use after
// free; a plain build often crashes). Also expects no listening past TAppSignals meanwhile.
inline void ExpectClosesWithFocusInside(const std::function<std::unique_ptr<QWidget>()>& open,
                                        const std::string& name)
{
    const auto openActive = [&] {
        std::unique_ptr<QWidget> window = open();
        window->show();
        QApplication::setActiveWindow(window.get());
        QApplication::processEvents();
        return window;
    };
    const size_t fields = WindowChecks::TabChain(*openActive()).size();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_GT(fields, 0u) << name << ": no field to put the keyboard in";
    for (size_t i = 0; i < fields; ++i) {
        std::unique_ptr<QWidget> window = openActive();
        const std::vector<QWidget*> chain = WindowChecks::TabChain(*window);
        if (i >= chain.size())
            break;
        QWidget* field = chain[i];
        const std::string where = name + ": " + WindowChecks::Describe(*field);
        field->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_TRUE(field->hasFocus()) << where << " does not take the keyboard";
        std::vector<std::string> faults;
        WindowChecks::CheckAppListeners(faults);
        for (const std::string& fault : faults)
            ADD_FAILURE() << name << ": " << fault;
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const TMessageRecord& m : TMessageBox::Shown())
            EXPECT_FALSE(m.Text.starts_with("Assertion failed"))
                << where << ": closing with the keyboard there failed: " << m.Text;
    }
}

// Expects no faults in a menu the window builds when it is asked for (a context menu): every
// item has a letter of its own.
inline void ExpectMenuFits(const QMenu& menu, const std::string& name)
{
    std::vector<std::string> faults;
    WindowChecks::CheckMenu(menu, name, faults);
    std::string list;
    for (const std::string& fault : faults)
        list += "\n  " + fault;
    EXPECT_EQ(list, "") << name;
}

// Expects a key to reach each of the window's buttons of these object names (a window's test
// naming the commands it relies on), and every such button to be there.
inline void ExpectKeysReach(QWidget& window, const std::vector<std::string>& names)
{
    using namespace WindowChecks;
    const std::vector<const QAction*> menus = KeyboardMenuActions(window);
    for (const std::string& name : names) {
        const auto* button = window.findChild<QAbstractButton*>(QString::fromStdString(name));
        if (!button) {
            ADD_FAILURE() << "no button " << name;
            continue;
        }
        EXPECT_TRUE(KeyReaches(*button, menus)) << Describe(*button) << " is reached by no key";
    }
}

namespace WindowChecks {

// Toggles the button as assistive tools do, through its accessible action: the check state
// changes and says so (toggled), but no click is sent. False when it offers no such action.
inline bool ToggleAsAssistiveTool(QAbstractButton& button)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&button);
    QAccessibleActionInterface* actions = a ? a->actionInterface() : nullptr;
    const QString toggle = QAccessibleActionInterface::toggleAction();
    if (!actions || !actions->actionNames().contains(toggle))
        return false;
    actions->doAction(toggle);
    return true;
}

// A button of an exclusive set: checking it unchecks the others, nothing unchecks it.
inline bool IsExclusive(const QAbstractButton& button)
{
    return button.group() ? button.group()->exclusive() : button.autoExclusive();
}

// The checked button of the exclusive set the button belongs to, other than itself.
inline QAbstractButton* CheckedBeside(QAbstractButton& button)
{
    if (button.group())
        return button.group()->checkedButton() != &button ? button.group()->checkedButton()
                                                          : nullptr;
    if (!button.parentWidget())
        return nullptr;
    for (QAbstractButton* other : button.parentWidget()->findChildren<QAbstractButton*>())
        if (other != &button && other->autoExclusive() && !other->group() && other->isChecked())
            return other;
    return nullptr;
}

// Unchecks a button of an exclusive set that no other button was checked in before, telling no
// one: the window keeps what it made of the check.
inline void UncheckSilently(QAbstractButton& button)
{
    const QSignalBlocker quiet(button);
    if (QButtonGroup* group = button.group()) {
        group->setExclusive(false);
        button.setChecked(false);
        group->setExclusive(true);
    } else {
        button.setAutoExclusive(false);
        button.setChecked(false);
        button.setAutoExclusive(true);
    }
}

// What a click may change in the window, a line a thing: the shown, enabled and checked states
// of its widgets and commands, then what observe adds (the data the window edits).
inline std::vector<std::string> WindowReaction(QWidget& window,
                                               const std::function<std::string()>& observe)
{
    QApplication::processEvents();
    std::vector<std::string> lines;
    std::vector<QAction*> actions;
    auto noteActions = [&](QWidget& w) {
        for (QAction* a : w.actions())
            if (std::find(actions.begin(), actions.end(), a) == actions.end())
                actions.push_back(a);
    };
    noteActions(window);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window)
            continue;
        std::string line = Describe(*w) + (w->isVisibleTo(&window) ? " shown" : " hidden") +
                           (w->isEnabled() ? ", enabled" : ", disabled");
        if (const auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
            line += b->isChecked() ? ", checked" : ", unchecked";
        lines.push_back(line);
        noteActions(*w);
    }
    for (QAction* a : window.findChildren<QAction*>())
        if (std::find(actions.begin(), actions.end(), a) == actions.end())
            actions.push_back(a);
    for (const QAction* a : actions)
        if (!a->isSeparator())
            lines.push_back(
                "command \"" + ActionCaption(*a) + "\"" +
                (a->isEnabled() ? " enabled" : " disabled") +
                (a->isCheckable() ? (a->isChecked() ? ", checked" : ", unchecked") : ""));
    if (observe)
        lines.push_back(observe());
    return lines;
}

// The lines of one reaction that the other lacks.
inline std::string ReactionDifference(const std::vector<std::string>& of,
                                      const std::vector<std::string>& against)
{
    std::string list;
    for (const std::string& line : of)
        if (std::find(against.begin(), against.end(), line) == against.end())
            list += "\n    " + line;
    return list;
}

}  // namespace WindowChecks

// Toggles every shown, enabled check box and radio button of the window as assistive tools do
// and expects the window to react as it does to a click of the same button, judged by
// WindowReaction (observe adds what the window's data shows). Between the two, a click of the
// button (or of the one checked before it) brings the window back; the buttons end as they
// began, but for the first radio button of a set nothing was checked in. Script the dialogs a
// click opens before calling it.
inline void ExpectTogglesAsClicks(QWidget& window, const std::function<std::string()>& observe = {})
{
    using namespace WindowChecks;
    std::vector<QPointer<QAbstractButton>> boxes;
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        // A tool button standing for a command is the command's: its menu item is the route.
        const auto* tool = qobject_cast<QToolButton*>(b);
        if (b->window() == &window && b->isCheckable() && !(tool && tool->defaultAction()))
            boxes.emplace_back(b);
    }
    for (const QPointer<QAbstractButton>& b : boxes) {
        if (!b || !b->isVisibleTo(&window) || !b->isEnabled())
            continue;
        const bool exclusive = IsExclusive(*b);
        if (exclusive && b->isChecked())
            continue;  // neither a click nor a toggle unchecks it
        const QPointer<QAbstractButton> before = exclusive ? CheckedBeside(*b) : nullptr;
        const std::string who = Describe(*b);
        if (!ToggleAsAssistiveTool(*b)) {
            ADD_FAILURE() << who << " offers assistive tools no toggle";
            continue;
        }
        const std::vector<std::string> toggled = WindowReaction(window, observe);
        if (!b)
            continue;
        if (!exclusive)
            b->click();
        else if (before)
            before->click();
        else
            UncheckSilently(*b);
        if (!b)
            continue;
        b->click();
        const std::vector<std::string> clicked = WindowReaction(window, observe);
        EXPECT_TRUE(toggled == clicked)
            << who << " toggled as assistive tools do: the window does not react as to a click"
            << "\n  after the toggle only:" << ReactionDifference(toggled, clicked)
            << "\n  after the click only:" << ReactionDifference(clicked, toggled);
        if (b && !exclusive)
            b->click();
        else if (before)
            before->click();
    }
}

// The order of dialog buttons that windows built while the object lives take, as a desktop's
// platform theme gives it: GNOME's (Qt's gtk3 theme, on XFCE and MATE too) puts "Отмена" before
// the button that accepts, KDE's and macOS's have orders of their own. The application's style
// is wrapped meanwhile.
class TButtonOrder {
public:
    explicit TButtonOrder(QDialogButtonBox::ButtonLayout order)
        : before_(QApplication::style()->name())
    {
        QApplication::setStyle(new TStyle(QStyleFactory::create(before_), order));
    }
    ~TButtonOrder() { QApplication::setStyle(QStyleFactory::create(before_)); }
    TButtonOrder(const TButtonOrder&) = delete;
    TButtonOrder& operator=(const TButtonOrder&) = delete;

    static const char* Name(QDialogButtonBox::ButtonLayout order)
    {
        switch (order) {
        case QDialogButtonBox::WinLayout:
            return "Windows";
        case QDialogButtonBox::MacLayout:
            return "macOS";
        case QDialogButtonBox::KdeLayout:
            return "KDE";
        case QDialogButtonBox::GnomeLayout:
            return "GNOME";
        default:
            return "other";
        }
    }

private:
    class TStyle : public QProxyStyle {
    public:
        TStyle(QStyle* base, QDialogButtonBox::ButtonLayout order)
            : QProxyStyle(base), order_(order)
        {}
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            if (hint == SH_DialogButtonLayout)
                return order_;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }

    private:
        QDialogButtonBox::ButtonLayout order_;
    };

    QString before_;
};

inline constexpr QDialogButtonBox::ButtonLayout kButtonOrders[] = {
    QDialogButtonBox::WinLayout, QDialogButtonBox::MacLayout, QDialogButtonBox::KdeLayout,
    QDialogButtonBox::GnomeLayout};

// Runs body at the program's font ("default") and at an 11 pt desktop font ("11pt"); the
// font in force before is back afterwards. Build the window inside body: it takes the font
// it is built with. In a screenshot run ($OX_UI_VARIANT) body runs once, named by the look.
inline void AtTestFonts(const std::function<void(const std::string& font)>& body)
{
    const std::string variant = TUiTestEnvironment::Variant();
    if (!variant.empty()) {
        body(variant);
        return;
    }
    const QFont before = QApplication::font();
    body("default");
    QFont larger = before;
    larger.setPointSize(11);
    QApplication::setFont(larger);
    body("11pt");
    QApplication::setFont(before);
}
