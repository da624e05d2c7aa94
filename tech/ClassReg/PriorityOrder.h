#pragma once
// Lists of registered classes in the order their descriptors ask for: a category's Priority
// values compared as integers, ascending, registration order among equals. Menus of modifier
// kinds, evaluation models and question kinds are built so.

#include <string_view>
#include <vector>

class TClassDescriptor;

// Sorts descriptors that all have the category by its Priority; a missing or non-integer
// value raises "'%s' is not a valid integer value".
void SortByPriority(std::vector<const TClassDescriptor*>& list, std::string_view categoryName);

// The registered descriptors having the category, sorted by its Priority.
std::vector<const TClassDescriptor*> ClassesByPriority(std::string_view categoryName);
