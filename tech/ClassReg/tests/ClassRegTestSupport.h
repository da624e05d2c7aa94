#pragma once
// Helpers of the class registry's tests: the names of a list of descriptors.

#include <string>
#include <vector>

#include "tech/ClassReg/ClassDescriptor.h"

// The names in the list's order, "<null>" for an empty place.
inline std::vector<std::string> Names(const std::vector<const TClassDescriptor*>& list)
{
    std::vector<std::string> names;
    for (const TClassDescriptor* d : list)
        names.push_back(d ? d->Name() : "<null>");
    return names;
}
