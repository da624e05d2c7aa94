/*
 * Fits one chosen column to the view's width. The first adjustment while visible gives it what the
 * other columns leave; later ones add only the change in the view's width.
 */
#include "tech/ui/AdvListView.h"

#include <QHeaderView>
#include <algorithm>

TAdvListView::TAdvListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(false);
    SetShowDropTarget(true);
}

void TAdvListView::showEvent(QShowEvent* event)
{
    QTreeWidget::showEvent(event);
    AdjustAutoSizeColumn();
}

void TAdvListView::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    AdjustAutoSizeColumn();
}

void TAdvListView::AdjustAutoSizeColumn()
{
    // Returning before lastWidth_ is updated lets width changes made while hidden be applied at
    // the next show.
    if (autoSizeColumn_ < 0 || autoSizeColumn_ >= columnCount() || !isVisible())
        return;
    const int minimum = header()->minimumSectionSize();
    if (!sized_) {
        // The viewport already leaves out the frame and the vertical scroll bar.
        int rest = viewport()->width();
        for (int c = 0; c < columnCount(); ++c)
            if (c != autoSizeColumn_)
                rest -= columnWidth(c);
        setColumnWidth(autoSizeColumn_, std::max(rest, minimum));
        sized_ = true;
    } else if (width() != lastWidth_) {
        // From 400 to 450 a column of 120 becomes 170; from 400 to 300 it would be 20, so the
        // minimum applies.
        setColumnWidth(autoSizeColumn_,
                       std::max(columnWidth(autoSizeColumn_) + width() - lastWidth_, minimum));
    }
    lastWidth_ = width();
}
