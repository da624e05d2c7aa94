#pragma once
// Correlation matrices: the Pearson coefficient between every two columns of a result matrix
// (and between every column and its totals) over the rows where both have a value, and how
// the page highlights and writes them.

#include <string>
#include <vector>

class TResultMatrix;
class ToxArcItem;

class TCorrMatrix {
public:
    std::vector<ToxArcItem*> ColumnItems;  // not owned
    // With totals only: one line, entry i the coefficient of item i with the totals.
    // Otherwise a lower triangle: line j holds the coefficients of columns i < j. NaN: none.
    std::vector<std::vector<float>> Coefficients;
    bool TotalsOnly = false;

    // The coefficient of two columns (of item i with the totals when TotalsOnly); NaN for a
    // column with itself.
    float Coefficient(int i, int j) const;
};

// The coefficient of two value lists (NaN for an empty value) in one pass: NaN with fewer than
// minCommon rows where both have a value, with a deviation of either at most 0.0001, and when
// the result lies outside the single range.
float CorrelationCoefficient(const std::vector<double>& a, const std::vector<double>& b,
                             int minCommon);

// hasTotals: the matrix's last column is its totals column.
TCorrMatrix ComputeCorrMatrix(const TResultMatrix& matrix, bool hasTotals, int minCommon,
                              bool totalsOnly);

enum class TCorrHighlight { None, Negative, Good };
// value is the coefficient × 100; negatives win over good values.
TCorrHighlight CorrCellHighlight(double value, bool highlightNegatives, bool highlightGood,
                                 int goodThreshold);
