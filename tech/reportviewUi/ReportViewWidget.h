#pragma once
// A report view on the screen: the tree of groups and records of the sort-and-group core,
// header clicks that sort (the field's first direction, then reversed), selection and current
// record kept in the core (so re-sorting and printing see them), owner-drawn cells, and the
// combo box that switches between the views the user may choose.

#include <QComboBox>
#include <QTreeView>
#include <functional>

#include "tech/reportview/ReportView.h"

class QPainter;
class TReportViewModel;

class TReportViewWidget : public QTreeView {
    Q_OBJECT

public:
    explicit TReportViewWidget(TReportView& view, QWidget* parent = nullptr);
    ~TReportViewWidget() override;

    TReportView& View() const { return view_; }
    TReportViewModel& Model() const { return *model_; }

    // Draws an owner-drawn cell; printing is true on the printed page.
    std::function<void(QPainter& painter, const QRect& cell, TReportRecord record, int field,
                       bool printing)>
        OnDrawField;
    // The text colour of a record's owner-drawn cell on screen; an invalid colour keeps the
    // palette's.
    std::function<QColor(TReportRecord record, int field)> OnTextColour;

    // The core's selection, current record and open groups shown again (after the program
    // changed them).
    void SyncFromView();
    // Makes the record current, opens its groups and scrolls it into view.
    void ShowRecord(TReportRecord record);
    // The width that shows every column of the active view side by side: the columns, the
    // frame and room for a vertical scroll bar.
    int WidthForColumns() const;

signals:
    // The current record changed (null on a group caption or none).
    void currentRecordChanged(TReportRecord record);
    void recordSelectionChanged();
    void recordDoubleClicked(TReportRecord record);

private:
    void HeaderClicked(int section);
    void ApplyColumns();
    void SelectionToView();

    TReportView& view_;
    TReportViewModel* model_;
    bool syncing_ = false;
};

// The views of a report view by title, without the hidden ones; choosing one makes it active.
class TViewSelector : public QComboBox {
    Q_OBJECT

public:
    TViewSelector(TReportViewWidget& view, QWidget* parent = nullptr);
    // Lists the views again (after they were added, hidden or shown).
    void Reload();

private:
    TReportViewWidget& view_;
};
