#pragma once
// A list view (a tree widget without branches) in which one column absorbs the width the view
// gains or loses, so the other columns keep the widths the user gave them.

#include <QTreeWidget>

class TAdvListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TAdvListView(QWidget* parent = nullptr);

    // The column that absorbs width changes; -1 for none.
    int AutoSizeColumn() const { return autoSizeColumn_; }
    void SetAutoSizeColumn(int column) { autoSizeColumn_ = column; }
    // Whether the drop position is highlighted while something is dragged over the view.
    bool ShowDropTarget() const { return showDropIndicator(); }
    void SetShowDropTarget(bool value) { setDropIndicatorShown(value); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AdjustAutoSizeColumn();

    int autoSizeColumn_ = -1;
    bool sized_ = false;
    int lastWidth_ = 0;
};
