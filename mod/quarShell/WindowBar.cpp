/*
 * Keeps one checkable button per working window on a tool bar. The sequence decides where
 * separators go, and the list of actions mirrors it item by item, so an index from one is valid in
 * the other. Each button's action carries its window's pointer, by which later updates find the
 * button again. Clicks are only reported through signals; which button looks pressed follows the
 * window last given to SetPressed.
 */
#include "mod/quarShell/WindowBar.h"

#include <QApplication>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "mod/quarShell/BasicForm.h"
#include "tech/core/Exceptions.h"

namespace {

constexpr int kButtonWidth = 85;  // the least width of a window's button
constexpr char kWindowProperty[] = "oxWindow";

// The property holds a void* made from a TBasicForm*, so it must be cast back to that same type. A
// separator has no such property and gives null.
const TBasicForm* WindowOf(const QAction* action)
{
    return static_cast<const TBasicForm*>(action->property(kWindowProperty).value<void*>());
}

}  // namespace

TWindowBar::TWindowBar(QWidget* parent) : QToolBar(parent)
{
    setObjectName("tbrWindows");
    setAccessibleName(QString::fromUtf8("Окна"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The buttons take the style's small icons, as a list of windows does.
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    setIconSize(QSize(icon, icon));
}

void TWindowBar::AddWindow(TBasicForm& window)
{
    // A result of 2 means that a separator precedes the new button, so its action must enter the
    // list first. The first window gives one action, the second brings the list to three.
    if (sequence_.Add(&window) == 2)
        actions_.push_back(addSeparator());
    auto* button = new QToolButton(this);
    button->setObjectName("btnWindow");
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMinimumWidth(kButtonWidth);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    button->setToolTipDuration(120000);
    TBasicForm* target = &window;
    connect(button, &QToolButton::clicked, this, [this, target] {
        SetPressed(pressed_);  // a click toggles the button; the active window decides
        emit WindowClicked(target);
    });
    connect(button, &QToolButton::customContextMenuRequested, this,
            [this, target, button](const QPoint& at) {
                emit WindowMenuRequested(target, button->mapToGlobal(at));
            });
    QAction* action = addWidget(button);
    action->setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(target)));
    actions_.push_back(action);
    // Both updates find the button through actions_ and the window property and assert that it
    // exists, so they must come after both are set.
    UpdateCaption(window);
    UpdateIcon(window);
}

void TWindowBar::RemoveWindow(const TBasicForm& window)
{
    // A pointer left here could match a later window created at the same address, whose button the
    // next click would then press.
    if (pressed_ == &window)
        pressed_ = nullptr;
    // The indexes arrive highest first, so each erase leaves the next one valid: removing the
    // first of two windows gives 1, then 0.
    for (size_t index : sequence_.Remove(&window)) {
        QAction* action = actions_[index];
        actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(index));
        delete action;  // a button's action deletes the button with itself
    }
}

QSize TWindowBar::sizeHint() const
{
    // The probe is never shown; its icon and its text, with a tall and a descending letter, give
    // the height of a real button. What the bar adds above and below comes on top: an item margin
    // of 1 and a frame of 1 add 4, plus the contents margins.
    QToolButton probe;
    probe.setFont(font());
    probe.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    probe.setIconSize(iconSize());
    probe.setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    probe.setText("Wy");
    const int chrome = 2 * (style()->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, this) +
                            style()->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, this)) +
                       contentsMargins().top() + contentsMargins().bottom();
    QSize hint = QToolBar::sizeHint();
    hint.setHeight(std::max(hint.height(), probe.sizeHint().height() + chrome));
    return hint;
}

QToolButton* TWindowBar::Button(const TBasicForm& window) const
{
    for (QAction* action : actions_)
        if (!action->isSeparator() && WindowOf(action) == &window)
            return qobject_cast<QToolButton*>(widgetForAction(action));
    return nullptr;
}

void TWindowBar::UpdateCaption(const TBasicForm& window)
{
    QToolButton* button = Button(window);
    OX_ASSERT(button != nullptr);
    const TWindowButtonCaption caption = WindowButtonCaption(window.windowTitle().toStdString());
    // "&" in a caption is a letter, not a shortcut mark.
    const QString text = QString::fromStdString(caption.Text).replace('&', "&&");
    // The button's text has its ampersands doubled already, so the comparison must use the escaped
    // caption.
    if (button->text() != text)
        button->setText(text);
    const QString hint = QString::fromStdString(caption.Hint);
    if (button->toolTip() != hint)
        button->setToolTip(hint);
    button->setAccessibleName(window.windowTitle().isEmpty() ? QString::fromStdString(caption.Text)
                                                             : window.windowTitle());
}

void TWindowBar::UpdateIcon(const TBasicForm& window)
{
    QToolButton* button = Button(window);
    OX_ASSERT(button != nullptr);
    // A window without an icon of its own has the application's (QWidget::windowIcon).
    button->setIcon(window.windowIcon());
}

void TWindowBar::SetPressed(const TBasicForm* active)
{
    pressed_ = active;
    // Null, or a window without a button here, releases all buttons, because every button belongs
    // to a window.
    for (QAction* action : actions_)
        if (!action->isSeparator())
            if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
                button->setChecked(WindowOf(action) == active);
}
