/*
 * Turns object headers into the cells and the order of the navigator's list. The class table read
 * from the registry gives a header its title, image and folder flag; NavigatorRowTexts combines
 * these with the header's own values and prepares the text sort keys. CompareNavigatorRows then
 * orders two such rows by the column and direction that ColumnClick sets, using the prepared keys
 * and the raw header values, not the displayed size and time texts.
 */
#include "mod/oxelTools/NavigatorRows.h"

#include <cmath>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"
#include "tech/core/TextSortKeys.h"

TStoredObjectClasses TStoredObjectClasses::FromRegistry()
{
    TClassRegistry& registry = ClassRegistry();
    std::vector<const TClassDescriptor*> list;
    registry.GetClassesFromCategory("catStoredObject", list);
    TStoredObjectClasses classes;
    for (const TClassDescriptor* d : list) {
        const TCategoryDescriptor& stored = d->FindCategory("catStoredObject");
        // The last three categories serve as plain flags: whether the class has them counts, and
        // their values are not read.
        classes.Add({d->Name(), stored.ValueOf("Title"), stored.ValueOf("Icon16"),
                     d->LookupCategory("catDirectory") != nullptr,
                     d->LookupCategory("catCreatable") != nullptr,
                     d->LookupCategory("catCreatableSpecial") != nullptr});
    }
    return classes;
}

int TStoredObjectClasses::IndexOf(std::string_view className) const
{
    // A linear search; the first class whose name matches wins.
    for (size_t i = 0; i < classes_.size(); ++i)
        if (AnsiSameText(classes_[i].Name, className))
            return static_cast<int>(i);
    return -1;
}

bool TStoredObjectClasses::IsDirectory(std::string_view className) const
{
    const int index = IndexOf(className);
    return index >= 0 && Get(index).Directory;
}

std::string NavigatorTypeText(const TStoredObjectClasses& classes, std::string_view className)
{
    const int index = classes.IndexOf(className);
    if (index < 0)
        return Format("<неизвестный> (%s)", std::string(className).c_str());
    return classes.Get(index).Title;
}

std::string NavigatorSizeText(int64_t bytes)
{
    // 1 byte and 1024 bytes both give 1, 1025 gives 2; zero and negative sizes give 0.
    return std::to_string(bytes <= 0 ? 0 : (bytes + 1023) / 1024);
}

std::string NavigatorTimeText(TDateTime time)
{
    return FormatDateTime("d-mmm-yyyy hh:nn", time);
}

TNavigatorRowTexts NavigatorRowTexts(const TStoredObjectClasses& classes, const ToxHeader& header)
{
    TNavigatorRowTexts row;
    row.Name = header.Name;
    row.Image = classes.IndexOf(header.ClassName);
    // The position found above is reused for the title, so only an unregistered class costs a
    // second search.
    row.Type =
        row.Image < 0 ? NavigatorTypeText(classes, header.ClassName) : classes.Get(row.Image).Title;
    row.Folder = row.Image >= 0 && classes.Get(row.Image).Directory;
    // A folder's size and time cells stay empty, and the comparison treats two folders as equal in
    // those columns.
    if (!row.Folder) {
        row.Size = NavigatorSizeText(header.BagSize);
        row.Changed = NavigatorTimeText(header.ChangeDate);
    }
    // The keys are made once per row, because a sort compares each row many times.
    row.NameKey = AnsiTextSortKey(row.Name);
    row.TypeKey = AnsiTextSortKey(row.Type);
    return row;
}

void TNavigatorSort::ColumnClick(int column)
{
    // From Name ascending, a click on Size gives Size descending, a second one Size ascending, and
    // a click on Name returns to Name ascending.
    if (column == Column) {
        Ascending = !Ascending;
        return;
    }
    Column = column;
    Ascending = column != static_cast<int>(TNavigatorColumn::Size) &&
                column != static_cast<int>(TNavigatorColumn::Changed);
}

namespace {

template <class T>
int Sign(const T& a, const T& b)
{
    // Needs only operator<, so it serves numbers and flags alike; false counts as less than true.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int KeySign(const std::u32string& a, const std::u32string& b)
{
    // compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace

int CompareNavigatorRows(const TNavigatorSortKey& a, const TNavigatorSortKey& b,
                         const TNavigatorSort& sort)
{
    const int d = sort.Ascending ? 1 : -1;
    const ToxHeader& ha = *a.Header;
    const ToxHeader& hb = *b.Header;
    int result = 0;
    const auto column = static_cast<TNavigatorColumn>(sort.Column);
    const bool flagColumn =
        column == TNavigatorColumn::Security || column == TNavigatorColumn::NestedSecurity;
    const TNavigatorRowTexts& ta = *a.Texts;
    const TNavigatorRowTexts& tb = *b.Texts;
    // This returns without applying d, so a folder "z" stands before a file "a" in both
    // directions. In the flag columns folders and files mix.
    if (!flagColumn && ta.Folder != tb.Folder)
        return ta.Folder ? -1 : 1;
    switch (column) {
    case TNavigatorColumn::Name:
        result = KeySign(ta.NameKey, tb.NameKey) * d;
        break;
    case TNavigatorColumn::Type:
        result = KeySign(ta.TypeKey, tb.TypeKey) * d;
        break;
    case TNavigatorColumn::Size:
        // Both rows are of the same kind by now; two folders keep result 0 and are ordered by name
        // below.
        if (!ta.Folder && !tb.Folder)
            result = Sign(ha.BagSize, hb.BagSize) * d;
        break;
    case TNavigatorColumn::Changed:
        if (!ta.Folder && !tb.Folder)
            result = Sign(ha.ChangeDate, hb.ChangeDate) * d;
        break;
    case TNavigatorColumn::Security:
        // Set before clear when ascending.
        result = Sign(hb.HasSecurity, ha.HasSecurity) * d;
        break;
    case TNavigatorColumn::NestedSecurity:
        result = Sign(hb.HasNestedSecurity, ha.HasNestedSecurity) * d;
        break;
    }
    // The tie-breakers do not use d, so equal rows stay in ascending name and ID order even in a
    // descending sort.
    if (result == 0)
        result = KeySign(ta.NameKey, tb.NameKey);
    if (result == 0)
        result = Sign(ha.ID, hb.ID);
    return result;
}
