#pragma once
// The item model of a report view: the groups and records of the sort-and-group core as a
// tree, the active view's fields as columns. A re-sort reaches the item views as one layout
// change that carries every persistent index (selection, current row) to its record.

#include <QAbstractItemModel>

#include "tech/reportview/ReportView.h"

class TReportViewModel : public QAbstractItemModel, private IReportViewObserver {
    Q_OBJECT

public:
    // The record behind an index, null for a group; the field index of a column.
    static constexpr int RecordRole = Qt::UserRole + 1;
    static constexpr int FieldRole = Qt::UserRole + 2;

    explicit TReportViewModel(TReportView& view, QObject* parent = nullptr);
    ~TReportViewModel() override;

    TReportView& View() const { return view_; }
    const TReportNode* NodeAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const TReportNode& node, int column = 0) const;
    QModelIndex IndexOfRecord(TReportRecord record, int column = 0) const;
    // The field shown in a column of the active view; -1 outside.
    int FieldAt(int column) const;
    // The text of a group's caption, with its record count when the view shows counts.
    QString GroupCaption(const TReportNode& group) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void groupExpansionChanged(const QModelIndex& group, bool expanded);
    void layoutRebuilt();

private:
    void LayoutAboutToChange() override;
    void
    LayoutChanged(const std::function<const TReportNode*(const TReportNode*)>& mapNode) override;
    void ResetBegin() override;
    void ResetEnd() override;
    void ExpansionChanged(const TReportNode& group) override;

    TReportView& view_;
};

Qt::Alignment ToQtAlignment(TFieldAlignment alignment);
