#pragma once
// What the mark scale editor decides without a screen: where a bound lies on the bar and
// which bound the pointer catches, snapping and limiting bounds, the percent texts of the
// grid, and how adding and deleting marks change the list and the current mark.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/WorkConfiguration.h"

// The bar's pixel of a part (clamped to 0..1) for a client width; the frame's pixel columns
// are left out.
int MarkScalePartToPixel(float part, int width);
// The part at a client point, or -1 off the scale (on the frame or outside).
float MarkScalePixelToPart(int x, int y, int width, int height);
// The index of the bound within 2 pixels of x (the highest index where several are), or -1.
int MarkScaleBoundAt(const std::vector<TMarkScaleItem>& items, int x, int y, int width, int height);

// To 1/100, or to 1/10000 when fine; clamped to 0..1.
float SnapMarkScalePart(float part, bool fine);
// The bound mark index may take: 0 for the first mark, else part kept between the bounds of
// its neighbours (1 after the last mark).
float AdjustMarkScaleBound(const std::vector<TMarkScaleItem>& items, int index, float part);

// A bound in percent with two decimals and "." ("0.00", "33.33", "100.00").
std::string MarkScalePercentText(float bound);
// A typed percent as the bound mark index takes: read with "." only, snapped to 1/10000 and
// limited by the neighbours; nothing when the text is not a number.
std::optional<float> ParseMarkScalePercent(const std::vector<TMarkScaleItem>& items, int index,
                                           std::string_view text);

// Where the add command puts a new mark after current: 0 in an empty scale, else half-way to
// the next bound (1 after the last), snapped to 1/10000.
float MarkScaleAddPart(const std::vector<TMarkScaleItem>& items, int current);
// Inserts an empty mark after current (the first mark, at 0, in an empty scale) whose bound
// is part limited to the current and the next bound; returns the new mark's index, the new
// current. Nothing changes at the most marks a scale may have (the result is current then).
int AddMarkScaleItem(std::vector<TMarkScaleItem>& items, int current, float part);
// Removes the current mark; the first remaining bound becomes 0. Returns the new current: one
// up unless it was the first, -1 when nothing remains.
int DeleteMarkScaleItem(std::vector<TMarkScaleItem>& items, int current);
