/*
 * Collects the registered descriptors of a category and sorts them by its Priority, which is read
 * and converted once per descriptor before sorting.
 */
#include "tech/ClassReg/PriorityOrder.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"

void SortByPriority(std::vector<const TClassDescriptor*>& list, std::string_view categoryName)
{
    std::vector<std::pair<int32_t, const TClassDescriptor*>> keyed;
    keyed.reserve(list.size());
    // The caller's list is rewritten only after every value has been converted, so an error leaves
    // it as it was.
    for (const TClassDescriptor* d : list) {
        const std::string value = d->FindCategory(categoryName).ValueOf("Priority");
        int32_t priority = 0;
        if (!TryStrToInt(value, priority))
            throw Exception(Format("'%s' is not a valid integer value", value.c_str()));
        keyed.emplace_back(priority, d);
    }
    // Only the numbers are compared, and equal ones keep their incoming order: priorities 10, 9,
    // 10 give the second descriptor, then the first, then the third.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        list[i] = keyed[i].second;
}

std::vector<const TClassDescriptor*> ClassesByPriority(std::string_view categoryName)
{
    std::vector<const TClassDescriptor*> list;
    ClassRegistry().GetClassesFromCategory(categoryName, list);
    SortByPriority(list, categoryName);
    return list;
}
