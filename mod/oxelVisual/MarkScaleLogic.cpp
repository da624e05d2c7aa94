/*
 * Arithmetic on a list of marks held in ascending order of lower bound, where each mark reaches up
 * to the next bound and the last one to 1. Pointer positions become parts of the bar, parts are
 * snapped, and AdjustMarkScaleBound limits them to the neighbours. Typed percents go through the
 * same snapping and limiting. Adding and deleting keep the first bound at 0 and the order intact,
 * which the limiting relies on.
 */
#include "mod/oxelVisual/MarkScaleLogic.h"

#include <algorithm>
#include <cmath>

#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"

namespace {

constexpr int kCatchPixels = 2;

float Clamp01(double p)
{
    return static_cast<float>(std::clamp(p, 0.0, 1.0));
}

float NextBound(const std::vector<TMarkScaleItem>& items, int index)
{
    return index + 1 < static_cast<int>(items.size()) ? items[index + 1].Bound : 1.0f;
}

}  // namespace

int MarkScalePartToPixel(float part, int width)
{
    const double p = std::clamp(static_cast<double>(part), 0.0, 1.0);
    return static_cast<int>(std::nearbyint(std::max(width - 2, 0) * p + 1));
}

float MarkScalePixelToPart(int x, int y, int width, int height)
{
    if (x <= 0 || x >= width - 1 || y <= 0 || y >= height - 1 || width - 2 <= 0)
        return -1;
    // The inverse of MarkScalePartToPixel: with a width of 102, column 1 gives 0 and column 51
    // gives 0.5.
    const float p = static_cast<float>(x - 1) / static_cast<float>(width - 2);
    return p >= 0 && p <= 1 ? p : -1;
}

int MarkScaleBoundAt(const std::vector<TMarkScaleItem>& items, int x, int y, int width, int height)
{
    if (MarkScalePixelToPart(x, y, width, height) < 0)
        return -1;
    // A catch range reaching over the frame yields -1 and is widened to the end of the scale: at x
    // = 2 in a width of 102 it is 0 to 0.03.
    float lo = MarkScalePixelToPart(x - kCatchPixels, y, width, height);
    if (lo < 0)
        lo = 0;
    float hi = MarkScalePixelToPart(x + kCatchPixels, y, width, height);
    if (hi < 0)
        hi = 1;
    // Of coinciding bounds only the last has room to move up; the others are held by their
    // successor.
    for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
        if (items[i].Bound >= lo && items[i].Bound <= hi)
            return i;
    return -1;
}

float SnapMarkScalePart(float part, bool fine)
{
    const double steps = fine ? 10000 : 100;
    return Clamp01(std::nearbyint(static_cast<double>(part) * steps) / steps);
}

float AdjustMarkScaleBound(const std::vector<TMarkScaleItem>& items, int index, float part)
{
    if (index == 0)
        return 0;
    // The neighbours must be in order, since std::clamp is undefined when its lower limit exceeds
    // the upper.
    return std::clamp(part, items[index - 1].Bound, NextBound(items, index));
}

std::string MarkScalePercentText(float bound)
{
    // Half away from zero, as the grid's number pattern rounds.
    const double hundredths = std::round(static_cast<double>(bound) * 100 * 100);
    return Format("%.2f", hundredths / 100);
}

std::optional<float> ParseMarkScalePercent(const std::vector<TMarkScaleItem>& items, int index,
                                           std::string_view text)
{
    double value = 0;
    if (!TryStrToFloat(text, value))
        return std::nullopt;
    return AdjustMarkScaleBound(items, index, SnapMarkScalePart(Clamp01(value / 100), true));
}

float MarkScaleAddPart(const std::vector<TMarkScaleItem>& items, int current)
{
    if (items.empty() || current < 0)
        return 0;
    // With bounds 0 and 0.5, current 0 gives 0.25 and current 1 gives 0.75.
    const double mid = (static_cast<double>(items[current].Bound) + NextBound(items, current)) / 2;
    return SnapMarkScalePart(static_cast<float>(mid), true);
}

int AddMarkScaleItem(std::vector<TMarkScaleItem>& items, int current, float part)
{
    if (static_cast<int>(items.size()) >= ToxMarkScale::kMaxItemCount)
        return current;
    if (items.empty()) {
        items.push_back({"", 0});
        return 0;
    }
    current = std::clamp(current, 0, static_cast<int>(items.size()) - 1);
    const float bound = std::min(std::max(items[current].Bound, part), NextBound(items, current));
    items.insert(items.begin() + current + 1, TMarkScaleItem{"", bound});
    return current + 1;
}

int DeleteMarkScaleItem(std::vector<TMarkScaleItem>& items, int current)
{
    if (current < 0 || current >= static_cast<int>(items.size()))
        return current;
    items.erase(items.begin() + current);
    // Deleting the first of 0, 0.3, 0.6 leaves 0, 0.6 with current still 0; deleting the only mark
    // makes the minimum below -1.
    if (current > 0)
        --current;
    current = std::min(current, static_cast<int>(items.size()) - 1);
    if (!items.empty())
        items[0].Bound = 0;
    return current;
}
