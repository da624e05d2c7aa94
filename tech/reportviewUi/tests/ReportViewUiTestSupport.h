#pragma once
// The rows the report view tests show: a group, a number and a name, and their fields (the
// printer's tests draw the number as a bar too).

#include <string>

struct TRow {
    std::string Group;
    int Value = 0;
    std::string Name;
};

enum { fGroup, fValue, fName, fBar };
