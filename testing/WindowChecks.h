#pragma once
// Checks of a shown window as a person sees it: labels and buttons whose text does not fit,
// widgets sticking out of their parent or lying over one another, and widgets the keyboard can
// reach that a screen reader cannot name. Window tests open each window at the test fonts:
//   AtTestFonts([&](const std::string& font) { ...open the window...; ExpectWindowFits(w, "name-" +
//   font); });
// ExpectWindowFits also saves the window's screenshot (SaveScreenshot).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "testing/UiTestEnvironment.h"

namespace WindowChecks {

inline std::string Describe(const QWidget& w)
{
    std::string name = w.objectName().toStdString();
    if (name.empty())
        name = "<unnamed>";
    return std::string(w.metaObject()->className()) + " " + name;
}

// Inside a scroll area's viewport, content may lie beyond the visible part by design.
inline bool Scrolls(const QWidget& w)
{
    for (const QWidget* p = w.parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()))
            if (area->viewport() == p)
                return true;
    return false;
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

}  // namespace WindowChecks

// The faults of a shown window; empty when a person would see none.
inline std::vector<std::string> FindWindowFaults(QWidget& window)
{
    using namespace WindowChecks;
    std::vector<std::string> faults;
    QApplication::processEvents();  // pending layouts first
    const QList<QWidget*> all = window.findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (w->isWindow() || !w->isVisibleTo(&window))
            continue;
        const QWidget* parent = w->parentWidget();
        if (!Scrolls(*w) && !parent->rect().contains(w->geometry()))
            faults.push_back(Describe(*w) + " sticks out of " + Describe(*parent));
        if (const auto* label = qobject_cast<QLabel*>(w))
            CheckLabel(*label, faults);
        if (const auto* button = qobject_cast<QAbstractButton*>(w))
            CheckButton(*button, faults);
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
                faults.push_back(Describe(*w) + " takes the focus but has no accessible name");
        }
    }
    // Siblings that lie over one another (shown ones only: a stack shows one page).
    QList<QWidget*> parents = all;
    parents.append(&window);
    for (QWidget* parent : parents) {
        if (parent != &window && (!parent->isVisibleTo(&window) || parent->isWindow()))
            continue;
        std::vector<QWidget*> shown;
        for (QObject* child : parent->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && !w->isWindow() && w->isVisibleTo(&window) && !w->geometry().isEmpty())
                shown.push_back(w);
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (shown[i]->geometry().intersects(shown[j]->geometry()))
                    faults.push_back(Describe(*shown[i]) + " overlaps " + Describe(*shown[j]));
    }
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
