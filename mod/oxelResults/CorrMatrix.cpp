/*
 * Computes Pearson coefficients between the columns of a finished result matrix and picks their
 * highlighting. The matrix is read column by column, each pair is reduced to one coefficient, and
 * the results are stored as a triangle or as a single line against the totals. NaN means "no
 * value" throughout, in the input cells as well as in the results.
 */
#include "mod/oxelResults/CorrMatrix.h"

#include <cfloat>
#include <cmath>

#include "mod/oxelResults/ResultMatrix.h"
#include "tech/core/Exceptions.h"

// j is ignored with totals only. Otherwise the larger index picks the line, so (2, 5) and (5, 2)
// both read Coefficients[5][2].
float TCorrMatrix::Coefficient(int i, int j) const
{
    if (TotalsOnly)
        return Coefficients[0][static_cast<size_t>(i)];
    if (i == j)
        return NAN;
    return Coefficients[static_cast<size_t>(std::max(i, j))][static_cast<size_t>(std::min(i, j))];
}

float CorrelationCoefficient(const std::vector<double>& a, const std::vector<double>& b,
                             int minCommon)
{
    OX_ASSERT(a.size() == b.size());
    double n = 0, sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]) || std::isnan(b[k]))
            continue;
        n += 1;
        sa += a[k];
        sb += b[k];
        sab += a[k] * b[k];
        saa += a[k] * a[k];
        sbb += b[k] * b[k];
    }
    // Also guards the divisions below: with a minCommon of at least 1, n cannot be zero past this
    // point.
    if (n < minCommon)
        return NAN;
    const double ma = sa / n, mb = sb / n;
    const double covariance = sab / n - ma * mb;
    // Rounding can make the variance of a nearly constant column slightly negative, and its square
    // root would be NaN, hence the floor at zero.
    const double da = std::sqrt(std::max(saa / n - ma * ma, 0.0));
    const double db = std::sqrt(std::max(sbb / n - mb * mb, 0.0));
    if (da <= 0.0001 || db <= 0.0001)
        return NAN;
    const double r = covariance / (da * db);
    if (!std::isfinite(r) || std::fabs(r) > FLT_MAX)
        return NAN;
    return static_cast<float>(r);
}

// The totals column, if present, takes part in the triangle as one more column with index items;
// ColumnItems has no entry for it.
TCorrMatrix ComputeCorrMatrix(const TResultMatrix& matrix, bool hasTotals, int minCommon,
                              bool totalsOnly)
{
    OX_ASSERT(minCommon >= 2 && (!totalsOnly || hasTotals));
    const int items = static_cast<int>(matrix.ColumnItems.size());
    const int n = items + (hasTotals ? 1 : 0);
    const int m = matrix.RowCount();
    OX_ASSERT(items > 0 && m > 0 && m == static_cast<int>(matrix.RowItems.size()) &&
              matrix.ColCount() == n);
    auto column = [&](int c) {
        std::vector<double> values;
        for (int k = 0; k < m; ++k)
            values.push_back(matrix.Cells[static_cast<size_t>(k)][static_cast<size_t>(c)]);
        return values;
    };
    TCorrMatrix result;
    result.ColumnItems = matrix.ColumnItems;
    result.TotalsOnly = totalsOnly;
    if (totalsOnly) {
        const std::vector<double> totals = column(n - 1);
        auto& line = result.Coefficients.emplace_back();
        for (int i = 0; i < items; ++i)
            line.push_back(CorrelationCoefficient(column(i), totals, minCommon));
        return result;
    }
    // Each column is copied out once because it takes part in n - 1 pairs.
    std::vector<std::vector<double>> columns;
    for (int c = 0; c < n; ++c)
        columns.push_back(column(c));
    for (int j = 0; j < n; ++j) {
        auto& line = result.Coefficients.emplace_back();
        for (int i = 0; i < j; ++i)
            line.push_back(CorrelationCoefficient(columns[static_cast<size_t>(i)],
                                                  columns[static_cast<size_t>(j)], minCommon));
    }
    return result;
}

// With highlightNegatives off, a negative value goes on to the threshold test: -80 against 70 gets
// no highlight.
TCorrHighlight CorrCellHighlight(double value, bool highlightNegatives, bool highlightGood,
                                 int goodThreshold)
{
    if (std::isnan(value))
        return TCorrHighlight::None;
    if (highlightNegatives && value < 0)
        return TCorrHighlight::Negative;
    if (highlightGood && value >= goodThreshold)
        return TCorrHighlight::Good;
    return TCorrHighlight::None;
}
