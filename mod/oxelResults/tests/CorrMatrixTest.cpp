/*
 * Checks the coefficients that CorrelationCoefficient finds for two columns and ComputeCorrMatrix
 * for a whole result matrix, and the highlight that CorrCellHighlight gives a cell. Small columns
 * pin values worked out by hand and the cases that give no coefficient; random columns and the
 * matrix are compared with TwoPassPearson, a separate calculation kept here. NaN stands for a
 * missing value in the columns and for a missing coefficient in the results.
 */
#include "mod/oxelResults/CorrMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mod/oxelResults/ResultMatrix.h"

namespace {

// The textbook two-pass coefficient over the rows where both have a value.
double TwoPassPearson(const std::vector<double>& a, const std::vector<double>& b)
{
    // Rows with a gap on either side are dropped in pairs, so that x[k] and y[k] stay values of
    // the same row.
    std::vector<double> x, y;
    for (size_t k = 0; k < a.size(); ++k)
        if (!std::isnan(a[k]) && !std::isnan(b[k])) {
            x.push_back(a[k]);
            y.push_back(b[k]);
        }
    double mx = 0, my = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        mx += x[k];
        my += y[k];
    }
    mx /= double(x.size());
    my /= double(y.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        sxy += (x[k] - mx) * (y[k] - my);
        sxx += (x[k] - mx) * (x[k] - mx);
        syy += (y[k] - my) * (y[k] - my);
    }
    // The sums are not divided by the number of rows, since that factor cancels between numerator
    // and denominator.
    return sxy / std::sqrt(sxx * syy);
}

TEST(CorrMatrixTest, HandComputedCoefficients)
{
    // Means 2.5 and 2.5, covariance 0.75, variances 1.25: 0.6.
    EXPECT_NEAR(CorrelationCoefficient({1, 2, 3, 4}, {2, 1, 4, 3}, 3), 0.6, 1e-7);
    EXPECT_FLOAT_EQ(CorrelationCoefficient({1, 2, 3}, {2, 4, 6}, 3), 1);
    EXPECT_FLOAT_EQ(CorrelationCoefficient({1, 2, 3}, {6, 4, 2}, 3), -1);
    // Exactly the least number of common rows gives a coefficient; one less none.
    EXPECT_FALSE(std::isnan(CorrelationCoefficient({1, 2, 3, NAN}, {1, 3, 2, 5}, 3)));
    // Counted from 0, row 2 lacks a and row 3 lacks b, which leaves two common rows.
    EXPECT_TRUE(std::isnan(CorrelationCoefficient({1, 2, NAN, 4}, {1, 3, 2, NAN}, 3)));
    // A constant column, or one that hardly varies.
    EXPECT_TRUE(std::isnan(CorrelationCoefficient({0.5, 0.5, 0.5}, {1, 2, 3}, 3)));
    // The variance is about 2.2e-9, not zero, but still too small for a coefficient.
    EXPECT_TRUE(std::isnan(CorrelationCoefficient({0, 0.0001, 0}, {1, 2, 3}, 3)));
    // A quotient outside the number range is no coefficient.
    EXPECT_TRUE(
        std::isnan(CorrelationCoefficient({1e155, 2e155, 3e155}, {1e155, 3e155, 2e155}, 3)));
}

TEST(CorrMatrixTest, AgreesWithTwoPassPearson)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0, 1);
    for (int round = 0; round < 50; ++round) {
        std::vector<double> a, b;
        for (int k = 0; k < 30; ++k) {
            a.push_back(value(random) < 0.2 ? NAN : value(random));
            // A missing a makes b missing too, as NaN passes through the sum; about 0.8 * 0.8 of
            // the 30 rows, some 19, stay common.
            b.push_back(value(random) < 0.2 ? NAN : 0.3 * a.back() + value(random));
        }
        EXPECT_NEAR(CorrelationCoefficient(a, b, 3), TwoPassPearson(a, b), 1e-6);
    }
}

TEST(CorrMatrixTest, LowerTriangleAndTotals)
{
    TResultMatrix m;
    // The null items only set the number of columns and rows; this works as long as
    // ComputeCorrMatrix does not look into them.
    ToxArcItem* fake = nullptr;
    m.ColumnItems = {fake, fake, fake};
    m.RowItems = {fake, fake, fake, fake};
    // Three items and a totals column (their sum).
    m.Cells = {{1, 2, 3, 6}, {2, 4, 1, 7}, {3, 6, 2, 11}, {4, 8, NAN, 12}};
    const TCorrMatrix all = ComputeCorrMatrix(m, true, 3, false);
    ASSERT_EQ(all.Coefficients.size(), 4u);
    for (size_t j = 0; j < 4; ++j)
        EXPECT_EQ(all.Coefficients[j].size(), j);
    EXPECT_FLOAT_EQ(all.Coefficient(0, 1), 1);
    EXPECT_FLOAT_EQ(all.Coefficient(1, 0), 1);
    EXPECT_TRUE(std::isnan(all.Coefficient(2, 2)));
    auto column = [&](int c) {
        std::vector<double> v;
        for (const auto& line : m.Cells)
            v.push_back(line[size_t(c)]);
        return v;
    };
    // The common rows (1,3), (2,1), (3,2) give -1 / sqrt(2 * 2) = -0.5; the row with the gap is
    // left out.
    EXPECT_NEAR(all.Coefficient(0, 2), TwoPassPearson(column(0), column(2)), 1e-6);
    EXPECT_NEAR(all.Coefficient(2, 3), TwoPassPearson(column(2), column(3)), 1e-6);
    // The last argument keeps only the coefficients of the items with the totals, one line of
    // three; item 1 gives 22 / sqrt(20 * 26), about 0.965.
    const TCorrMatrix totals = ComputeCorrMatrix(m, true, 3, true);
    ASSERT_EQ(totals.Coefficients.size(), 1u);
    ASSERT_EQ(totals.Coefficients[0].size(), 3u);
    EXPECT_NEAR(totals.Coefficient(1, 0), TwoPassPearson(column(1), column(3)), 1e-6);
    // Four common rows needed: item 2 has only three values.
    const TCorrMatrix strict = ComputeCorrMatrix(m, true, 4, false);
    EXPECT_TRUE(std::isnan(strict.Coefficient(0, 2)));
    EXPECT_FALSE(std::isnan(strict.Coefficient(0, 1)));
}

// A value equal to the threshold is highlighted, 49.99 at 50 is not. NaN gets no highlight even at
// threshold 0, where a plain 0 is Good.
TEST(CorrMatrixTest, HighlightFromTheThresholdUpNegativesNeverGreen)
{
    const struct {
        double Value;
        bool Negatives, Good;
        int Threshold;
        TCorrHighlight Expected;
    } cases[] = {
        {50, true, true, 50, TCorrHighlight::Good},
        {49.99, true, true, 50, TCorrHighlight::None},
        {100, true, true, 100, TCorrHighlight::Good},
        {-100, true, true, 0, TCorrHighlight::Negative},
        {-0.01, false, true, 0, TCorrHighlight::None},
        {-50, true, false, 50, TCorrHighlight::Negative},
        {80, true, false, 50, TCorrHighlight::None},
        {NAN, true, true, 0, TCorrHighlight::None},
        {0, true, true, 0, TCorrHighlight::Good},
    };
    for (const auto& t : cases)
        EXPECT_EQ(CorrCellHighlight(t.Value, t.Negatives, t.Good, t.Threshold), t.Expected)
            << t.Value << " " << t.Threshold;
}

}  // namespace
