#pragma once
// The mark scale editor, embedded in the profile editor: the scale as a bar of coloured bands
// under a percent ruler, whose bounds are dragged with the mouse, and as a grid of marks and
// lower bounds typed in percent; whole scales go through the clipboard. Every edit changes the
// scale at once. The decisions without a screen are in MarkScaleLogic.h.

#include <QPoint>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QWidget>

#include "tech/ui/AppSignals.h"

class QAction;
class QMenu;
class QToolBar;
class ToxMarkScale;
class TMarkScaleEditorForm;

// The grid; it can apply or drop the edit in progress on request.
class TMarkScaleGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TMarkScaleGrid(QWidget* parent);
    bool Editing() const { return editor_ != nullptr; }
    void ApplyEdit();
    void CancelEdit();

private:
    friend class TMarkScaleDelegate;
    QWidget* editor_ = nullptr;  // the open cell editor
};

class TMarkScaleEditorForm : public QWidget {
    Q_OBJECT

public:
    explicit TMarkScaleEditorForm(QWidget* parent = nullptr);

    // Only before SetScale.
    void SetEditable(bool value);
    // Once: the scale to edit (not owned); the last mark becomes current.
    void SetScale(ToxMarkScale& scale);

    int Current() const { return current_; }
    bool Dragging() const { return dragging_; }
    // The profile editor runs it on F2 as well, unless a bound is being dragged.
    QAction* ActAddItem() const { return actAddItem_; }

    // Mouse work on the bar (client coordinates of the bar).
    void BarPressed(const QPoint& at, Qt::MouseButton button);
    void BarMoved(const QPoint& at, Qt::MouseButtons buttons, bool shift);
    void BarReleased();
    QWidget* Bar() const { return pbxScale_; }
    QWidget* Ruler() const { return pbxTicks_; }
    TMarkScaleGrid* Grid() const { return sgScale_; }
    QMenu* PopupMenu() const { return pmScale_; }

    // For painting: the scale shown (null before SetScale).
    const ToxMarkScale* Scale() const { return scale_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateActions();
    void ShowScale();
    void SizeColumns();
    void AddItem(float part);
    void AddItemClicked();
    void AddItemPopupClicked();
    void DeleteItemClicked();
    void ClearClicked();
    void CopyClicked();
    void PasteClicked();
    void CellChanged(int row, int column);
    void CurrentCellChanged(int row);
    void RewriteRow(int row);

    ToxMarkScale* scale_ = nullptr;
    bool editable_ = true;
    int current_ = -1;
    bool dragging_ = false;
    int dragIndex_ = -1;
    bool filling_ = false;  // the grid is being written from the scale
    QPoint popupPoint_;

    QToolBar* tbrScale_;
    QAction* actAddItem_;
    QAction* actAddItemPopup_;
    QAction* actDeleteItem_;
    QAction* actClear_;
    QAction* actCopy_;
    QAction* actPaste_;
    QWidget* pbxTicks_;
    QWidget* pbxScale_;
    TMarkScaleGrid* sgScale_;
    QMenu* pmScale_;
    TAppSignals appSignals_{this};
};
