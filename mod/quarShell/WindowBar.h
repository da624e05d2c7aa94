#pragma once
// The main window's bar of working windows: one checkable button per registered window, in
// the order of registration, with separators only between buttons (TWindowBarSequence). A
// button shows the window's icon and its caption by the button caption rule; the active
// working window's button is pressed.

#include <QToolBar>
#include <vector>

#include "mod/quarShell/WindowRules.h"

class QToolButton;
class TBasicForm;

class TWindowBar : public QToolBar {
    Q_OBJECT

public:
    explicit TWindowBar(QWidget* parent = nullptr);

    void AddWindow(TBasicForm& window);
    void RemoveWindow(const TBasicForm& window);
    // Sets the button's caption and hint from the window's caption; an unchanged caption
    // leaves the button alone.
    void UpdateCaption(const TBasicForm& window);
    // The window's icon, or the application's when it has none.
    void UpdateIcon(const TBasicForm& window);
    // Presses the active window's button and releases the others (null: none pressed).
    void SetPressed(const TBasicForm* active);

    QToolButton* Button(const TBasicForm& window) const;
    // As tall as a window's button also while there is none, so the strip keeps its height.
    QSize sizeHint() const override;
    const TWindowBarSequence& Sequence() const { return sequence_; }

signals:
    void WindowClicked(TBasicForm* window);
    // A right click on a window's button, at that place of the screen.
    void WindowMenuRequested(TBasicForm* window, const QPoint& globalPos);

private:
    const TBasicForm* pressed_ = nullptr;
    TWindowBarSequence sequence_;
    std::vector<QAction*> actions_;  // the bar's actions, item by item of sequence_
};
