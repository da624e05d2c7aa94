/*
 * Checks a random draw and a setter's argument for the list question kinds, failing on a value out
 * of range.
 */
#include "mod/oxelBase/ListKindSupport.h"

int32_t DrawListIndex(const TRandomFunc& random, size_t n)
{
    const int32_t k = random(static_cast<int32_t>(n));
    OX_ASSERT(k >= 0 && static_cast<size_t>(k) < n);
    return k;
}

void CheckItemsUsed(const char* kind, const char* setter, int32_t value, int32_t lowest)
{
    if (value < lowest)
        throw Exception(Format("%s.%s: Invalid argument: %d.", kind, setter, value));
}
