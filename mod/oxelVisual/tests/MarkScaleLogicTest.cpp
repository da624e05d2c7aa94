// The mark scale editor's decisions without a screen: bar geometry, catching bounds, snapping,
// limits, percent texts, and adding and deleting marks.

#include <gtest/gtest.h>

#include <cmath>

#include "mod/oxelVisual/MarkScaleLogic.h"

namespace {

// Names each item after its position, m0, m1 and so on, because size() is read before the item is
// pushed. The names let a later check tell which marks survived an insert or a delete. Bounds are
// taken as given, neither sorted nor limited, so callers list them ascending from 0.
std::vector<TMarkScaleItem> Scale(std::initializer_list<float> bounds)
{
    std::vector<TMarkScaleItem> items;
    for (float b : bounds)
        items.push_back({"m" + std::to_string(items.size()), b});
    return items;
}

// Flattens a scale to one string, so a single comparison covers order, marks and bounds. An empty
// mark prints as "_", which makes a freshly added one stand out. Bounds go through
// MarkScalePercentText and are therefore compared to two decimals of a percent.
std::string Bounds(const std::vector<TMarkScaleItem>& items)
{
    std::string out;
    for (const TMarkScaleItem& i : items)
        out += (i.Mark.empty() ? "_" : i.Mark) + "@" + MarkScalePercentText(i.Bound) + ";";
    return out;
}

}  // namespace

TEST(MarkScaleLogicTest, PartsAndPixelsOfTheBar)
{
    // A bar 102 pixels wide: the frame takes columns 0 and 101, parts run over 1..101.
    EXPECT_EQ(MarkScalePartToPixel(0, 102), 1);
    EXPECT_EQ(MarkScalePartToPixel(1, 102), 101);
    // 102 columns leave 100 steps, so 0.5 gives 1 + 0.5 * 100 = 51. Parts outside 0..1 land on the
    // nearest end.
    EXPECT_EQ(MarkScalePartToPixel(0.5f, 102), 51);
    EXPECT_EQ(MarkScalePartToPixel(-3, 102), 1);
    EXPECT_EQ(MarkScalePartToPixel(7, 102), 101);
    EXPECT_EQ(MarkScalePartToPixel(0.5f, 1), 1);  // no room at all

    // The way back: (51 - 1) / 100 = 0.5. Column 100 is the last inside the frame and gives 0.99,
    // so a pointer on this bar does not reach 1. The frame, here rows 0 and 32 as well as columns
    // 0 and 101, and points outside it give -1.
    const struct {
        int x, y;
        float part;
    } cases[] = {
        {1, 10, 0},    {51, 10, 0.5f}, {100, 10, 0.99f}, {0, 10, -1},
        {101, 10, -1}, {50, 0, -1},    {50, 32, -1},     {-5, 10, -1},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(MarkScalePixelToPart(c.x, c.y, 102, 33), c.part) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(MarkScalePixelToPart(1, 1, 2, 33), -1);
}

TEST(MarkScaleLogicTest, APointerCatchesABoundWithinTwoPixelsTheHighestIndexFirst)
{
    // 102 wide: 0.5 lies at pixel 51, 0.52 at 53.
    const auto items = Scale({0, 0.5f, 0.52f});
    // Pixel 51 is within two of both 51 and 53, and index 2 wins. Pixel 49 is two from 51 but four
    // from 53, so it catches index 1; 48 is three away and catches nothing.
    const struct {
        int x;
        int bound;
    } cases[] = {{51, 2}, {49, 1}, {48, -1}, {55, 2}, {56, -1}, {1, 0}, {3, 0}, {4, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(MarkScaleBoundAt(items, c.x, 10, 102, 33), c.bound) << c.x;
    EXPECT_EQ(MarkScaleBoundAt(items, 51, 0, 102, 33), -1);  // on the frame
}

TEST(MarkScaleLogicTest, SnappingAndLimits)
{
    // The flag selects the finer grid: whole percents without it, hundredths of a percent with it.
    // Both results are also limited to 0..1.
    EXPECT_FLOAT_EQ(SnapMarkScalePart(0.123456f, false), 0.12f);
    EXPECT_FLOAT_EQ(SnapMarkScalePart(0.123456f, true), 0.1235f);
    EXPECT_FLOAT_EQ(SnapMarkScalePart(-0.2f, true), 0);
    EXPECT_FLOAT_EQ(SnapMarkScalePart(1.3f, false), 1);

    // A bound may move only between its neighbours: index 1 stays within 0..0.6, and the last one
    // has 1 as its upper limit.
    const auto items = Scale({0, 0.3f, 0.6f});
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 0, 0.4f), 0);  // the first bound stays 0
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 1, 0.9f), 0.6f);
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 1, -0.1f), 0);
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 2, 0.1f), 0.3f);
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 1, 0.45f), 0.45f);
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 2, 2), 1);
    EXPECT_FLOAT_EQ(AdjustMarkScaleBound(items, 2, 0.6f), 0.6f);  // equal bounds are allowed
}

TEST(MarkScaleLogicTest, PercentTextsAndTypedPercents)
{
    EXPECT_EQ(MarkScalePercentText(0), "0.00");
    EXPECT_EQ(MarkScalePercentText(1), "100.00");
    EXPECT_EQ(MarkScalePercentText(0.3333f), "33.33");
    EXPECT_EQ(MarkScalePercentText(0.12345f), "12.35");

    const auto items = Scale({0, 0.2f, 0.5f});
    // Typed text is rounded to a hundredth of a percent, then limited like a dragged bound: "90"
    // for index 1 stops at its neighbour 0.5. Text that is not a number, including one with a
    // decimal comma, is refused instead of being limited.
    const struct {
        int index;
        const char* text;
        float bound;  // -1: refused
    } cases[] = {
        {1, "33.333", 0.3333f}, {1, "40", 0.4f}, {1, "33,3", -1}, {1, "", -1},   {1, "abc", -1},
        {1, "90", 0.5f},        {1, "-5", 0},    {0, "10", 0},    {2, "150", 1},
    };
    for (const auto& c : cases) {
        const std::optional<float> bound = ParseMarkScalePercent(items, c.index, c.text);
        if (c.bound < 0) {
            EXPECT_FALSE(bound.has_value()) << c.text;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(bound.has_value()) << c.text;
            EXPECT_FLOAT_EQ(*bound, c.bound) << c.text;
        }
    }
    EXPECT_EQ(MarkScalePercentText(*ParseMarkScalePercent(items, 1, "33.333")), "33.33");
}

TEST(MarkScaleLogicTest, AddingAMark)
{
    std::vector<TMarkScaleItem> items;
    EXPECT_FLOAT_EQ(MarkScaleAddPart(items, -1), 0);
    EXPECT_EQ(AddMarkScaleItem(items, -1, 0), 0);
    EXPECT_EQ(Bounds(items), "_@0.00;");

    items = Scale({0, 0.5f});
    // The proposed part is the middle of the current mark's band: (0.5 + 1) / 2 after the last
    // mark, (0 + 0.5) / 2 after the first.
    EXPECT_FLOAT_EQ(MarkScaleAddPart(items, 1), 0.75f);
    EXPECT_FLOAT_EQ(MarkScaleAddPart(items, 0), 0.25f);
    auto after = items;
    // The new mark goes right after the current one, and its index is returned.
    EXPECT_EQ(AddMarkScaleItem(after, 1, MarkScaleAddPart(after, 1)), 2);
    EXPECT_EQ(Bounds(after), "m0@0.00;m1@50.00;_@75.00;");
    after = items;
    EXPECT_EQ(AddMarkScaleItem(after, 0, MarkScaleAddPart(after, 0)), 1);
    EXPECT_EQ(Bounds(after), "m0@0.00;_@25.00;m1@50.00;");
    // A part outside the current band is kept inside it.
    after = items;
    // 0.9 lies beyond the band 0..0.5 and becomes 0.5; the new mark then shares its bound with m1
    // but stands before it.
    AddMarkScaleItem(after, 0, 0.9f);
    EXPECT_EQ(Bounds(after), "m0@0.00;_@50.00;m1@50.00;");

    std::vector<TMarkScaleItem> full(ToxMarkScale::kMaxItemCount, TMarkScaleItem{"x", 0});
    // A full scale takes no further mark, and the current index comes back unchanged.
    EXPECT_EQ(AddMarkScaleItem(full, 4, 0.5f), 4);
    EXPECT_EQ(full.size(), size_t(ToxMarkScale::kMaxItemCount));
}

TEST(MarkScaleLogicTest, DeletingAMark)
{
    auto items = Scale({0, 0.3f, 0.6f});
    EXPECT_EQ(DeleteMarkScaleItem(items, 0), 0);
    EXPECT_EQ(Bounds(items), "m1@0.00;m2@60.00;");  // the new first bound is 0

    items = Scale({0, 0.3f, 0.6f});
    // The result is the index to select next: the mark before a deleted last one, or -1 once the
    // scale is empty.
    EXPECT_EQ(DeleteMarkScaleItem(items, 2), 1);
    EXPECT_EQ(DeleteMarkScaleItem(items, 1), 0);
    EXPECT_EQ(DeleteMarkScaleItem(items, 0), -1);
    EXPECT_TRUE(items.empty());
}
