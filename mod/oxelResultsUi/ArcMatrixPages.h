#pragma once
// The matrix tabs of the results viewer: result matrices (two catalog fields crossed, each
// cell a statistic of the answers behind it, with totals) and correlation matrices (the
// coefficients between the columns of result matrices). Both show one matrix per grouping
// value in a grid whose rows and columns sort by a line in three states, lead from a header's
// text to the drill-down report of its field and from a cell to the answers behind it, and
// go to a spreadsheet as shown.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelResults/CorrMatrix.h"
#include "mod/oxelResults/ResultMatrix.h"
#include "mod/oxelResultsUi/ArchiveProcessor.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QTableWidget;
class TMatrixProcessor;

class TArcMatrixForm : public QWidget {
    Q_OBJECT

public:
    TArcMatrixForm(TMatrixProcessor& processor, bool correlation, QWidget* parent);

    QTableWidget* Grid = nullptr;
    QWidget* pnlGrouping = nullptr;
    QLabel* lblGroupingField = nullptr;
    QComboBox* cbxGroupingField = nullptr;
    QCheckBox* cbHighlightGood = nullptr;
    QLabel* lblGoodThreshold = nullptr;
    QSlider* trbGoodThreshold = nullptr;
    QCheckBox* cbHighlightNegatives = nullptr;

    // The text of the grid's corner: what the cells hold.
    void SetCornerText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TMatrixProcessor& processor_;
    QAbstractButton* corner_ = nullptr;
};

// What the two matrix tabs share: the grid in its orders, sorting, the selection kept as a
// pair of items, links and the export.
class TMatrixProcessor : public TArchiveProcessor {
public:
    TArcMatrixForm* Form() const { return form_; }
    int MatrixCount() const { return static_cast<int>(columnItems_.size()); }
    int CurrentMatrix() const { return current_; }
    void ShowMatrix(int index);
    // Grid positions: 0-based data lines (the header line is not counted); a totals line is
    // the last one and maps to the number of items.
    int GridColumnToItem(int column) const { return colOrder_.at(static_cast<size_t>(column)); }
    int GridRowToItem(int row) const { return rowOrder_.at(static_cast<size_t>(row)); }
    int ItemToGridColumn(int item) const;
    int ItemToGridRow(int item) const;
    int RowOrderState() const { return rowOrderState_; }
    int ColumnOrderState() const { return columnOrderState_; }
    // A press on a column's (row's) header: sorts the rows (columns) by it.
    void SortByColumn(int gridColumn);
    void SortByRow(int gridRow);
    // A header's text: its drill-down report; a data cell: what lies behind it.
    virtual void DrillDown(int gridColumn, int gridRow) = 0;
    // Whether the header line's entry leads somewhere.
    virtual bool IsLinkHeader(bool column, int gridLine) const = 0;
    void ExportToExcel();
    void Refresh();
    // The value behind a data cell (times 100 for percents); NaN for none.
    double CellValue(int gridRow, int gridColumn) const;
    std::string CellText(int gridRow, int gridColumn) const;
    int GridRowCount() const { return static_cast<int>(rowOrder_.size()); }
    int GridColumnCount() const { return static_cast<int>(colOrder_.size()); }
    std::string HeaderText(bool column, int item) const;

    void FocusView() override;

protected:
    using TArchiveProcessor::TArchiveProcessor;

    // Builds the matrices; false when there is none.
    virtual bool Build() = 0;
    virtual void DropMatrices() = 0;
    virtual int ItemCount(bool columns) const = 0;
    virtual bool HasTotals(bool columns) const = 0;
    virtual std::string ItemText(bool column, int item) const = 0;
    virtual double ItemValue(int rowItem, int columnItem) const = 0;
    virtual QColor ItemColour(int rowItem, int columnItem) const = 0;
    virtual std::string CornerText() const = 0;
    virtual const std::string& GroupingFieldName() const = 0;
    virtual const std::string& RowHeaderFieldName() const = 0;
    virtual bool RoundValues() const = 0;
    virtual bool Correlation() const = 0;
    ToxArcItem* Item(bool column, int item) const;
    void SetColumnOrder(TIntegerArray order);

    void DoOpen(const TArchiveProcessorOpenSetup* setup) override;
    void DoClose() override;

    // Per matrix: the items of the columns and of the rows.
    std::vector<std::vector<ToxArcItem*>> columnItems_;
    std::vector<std::vector<ToxArcItem*>> rowItems_;
    TArcMatrixForm* form_ = nullptr;

private:
    void Fill();
    void RestoreSelection();

    int current_ = -1;
    TIntegerArray colOrder_, rowOrder_;
    int rowOrderState_ = 0, rowOrderColumn_ = -1;
    int columnOrderState_ = 0, columnOrderRow_ = -1;
    ToxArcItemKey columnKey_, rowKey_;
    bool keysSet_ = false;
    bool onTotalsColumn_ = false, onTotalsRow_ = false;
};

class TResultMatrixArchiveProcessor : public TMatrixProcessor {
public:
    TResultMatrixArchiveProcessor();
    ~TResultMatrixArchiveProcessor() override;

    const TResultMatrixArchiveProcessorLayout& MatrixLayout() const;
    const TResultMatrix& Matrix(int index) const { return *matrices_.at(size_t(index)); }
    // Columns drawn highlighted (matrix columns); -1 for none.
    int HighlightMatrix = -1, HighlightColumn1 = -1, HighlightColumn2 = -1;
    // Shows the two columns side by side and highlighted.
    void HighlightPair(int matrix, int first, int second);

    void DrillDown(int gridColumn, int gridRow) override;
    bool IsLinkHeader(bool column, int gridLine) const override;

protected:
    bool Build() override;
    void DropMatrices() override;
    int ItemCount(bool columns) const override;
    bool HasTotals(bool columns) const override;
    std::string ItemText(bool column, int item) const override;
    double ItemValue(int rowItem, int columnItem) const override;
    QColor ItemColour(int rowItem, int columnItem) const override;
    std::string CornerText() const override;
    const std::string& GroupingFieldName() const override;
    const std::string& RowHeaderFieldName() const override;
    bool RoundValues() const override;
    bool Correlation() const override { return false; }

private:
    std::vector<std::unique_ptr<TResultMatrix>> matrices_;
    int statField_ = -1;
};

class TCorrMatrixArchiveProcessor : public TMatrixProcessor {
public:
    TCorrMatrixArchiveProcessor();
    ~TCorrMatrixArchiveProcessor() override;

    const TCorrMatrixArchiveProcessorLayout& CorrLayout() const;
    const TCorrMatrix& Matrix(int index) const { return matrices_.at(size_t(index)); }
    bool HighlightNegatives = true;
    bool HighlightGood = true;
    int GoodThreshold = 50;

    void DrillDown(int gridColumn, int gridRow) override;
    bool IsLinkHeader(bool column, int gridLine) const override;

protected:
    bool Build() override;
    void DropMatrices() override;
    int ItemCount(bool columns) const override;
    bool HasTotals(bool columns) const override;
    std::string ItemText(bool column, int item) const override;
    double ItemValue(int rowItem, int columnItem) const override;
    QColor ItemColour(int rowItem, int columnItem) const override;
    std::string CornerText() const override;
    const std::string& GroupingFieldName() const override;
    const std::string& RowHeaderFieldName() const override;
    bool RoundValues() const override;
    bool Correlation() const override { return true; }

private:
    std::vector<TCorrMatrix> matrices_;
};
