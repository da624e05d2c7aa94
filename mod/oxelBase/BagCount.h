#pragma once
// The count in front of a stored list, refused when negative.

#include <cstdint>

#include "tech/bag/BagReader.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

inline int32_t ReadListCount(TBagReader& reader, const char* owner, const char* what)
{
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("%s: Invalid %s count: %d.", owner, what, count));
    return count;
}
