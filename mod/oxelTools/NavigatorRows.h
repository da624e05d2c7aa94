#pragma once
// What the navigator's list shows and in which order, decided without a screen: the stored
// classes with their titles and icons, the cell texts of a header's row, the sort state that a
// column click changes, and the comparison of two rows (folders first in either direction).

#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelSystem/ObjectHeaders.h"

// The list's columns; the two flag columns only for a supervisor.
enum class TNavigatorColumn { Name, Type, Size, Changed, Security, NestedSecurity };
inline constexpr int kNavigatorColumnCount = 6;
inline constexpr int kNavigatorUserColumnCount = 4;

// The classes of "catStoredObject" in the registry's order; a class's position is its image.
struct TStoredObjectClass {
    std::string Name;  // registry name
    std::string Title;
    std::string Icon16;  // bitmap bytes, empty: none
    bool Directory = false;
    bool Creatable = false;         // in the create menu
    bool CreatableSpecial = false;  // in the create menu of a supervisor
};

class TStoredObjectClasses {
public:
    // Reads the registry.
    static TStoredObjectClasses FromRegistry();

    void Add(TStoredObjectClass cls) { classes_.push_back(std::move(cls)); }
    int GetCount() const { return static_cast<int>(classes_.size()); }
    const TStoredObjectClass& Get(int index) const { return classes_[static_cast<size_t>(index)]; }
    // The position of the class (ignoring case), -1 when it is not registered.
    int IndexOf(std::string_view className) const;
    bool IsDirectory(std::string_view className) const;

private:
    std::vector<TStoredObjectClass> classes_;
};

// The cells of a header's row.
struct TNavigatorRowTexts {
    std::string Name;
    std::string Type;
    std::string Size;
    std::string Changed;
    int Image = -1;  // the class's position, -1 for an unregistered class
    bool Folder = false;
    // The name and the type as the user-interface comparison orders them.
    std::u32string NameKey;
    std::u32string TypeKey;
};
TNavigatorRowTexts NavigatorRowTexts(const TStoredObjectClasses& classes, const ToxHeader& header);
// The class's title, or "<неизвестный> (%s)" with the class name.
std::string NavigatorTypeText(const TStoredObjectClasses& classes, std::string_view className);
// Kilobytes rounded up.
std::string NavigatorSizeText(int64_t bytes);
// "d-mmm-yyyy hh:nn".
std::string NavigatorTimeText(TDateTime time);

// The sort column and direction.
struct TNavigatorSort {
    int Column = 0;
    bool Ascending = true;

    // The same column turns the direction; another one starts ascending, size and change
    // time descending.
    void ColumnClick(int column);
};

// A row as the comparison sees it.
struct TNavigatorSortKey {
    const ToxHeader* Header = nullptr;
    const TNavigatorRowTexts* Texts = nullptr;  // with the keys of the name and the type
};
// <0, 0, >0: folders before other objects in either direction (not for the flag columns),
// then the sort column, then the names and the IDs ascending.
int CompareNavigatorRows(const TNavigatorSortKey& a, const TNavigatorSortKey& b,
                         const TNavigatorSort& sort);
