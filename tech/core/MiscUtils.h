#pragma once
// Small text helpers shared by the whole system. Strings are UTF-8; wherever a function
// counts or finds characters it counts code points, so a Cyrillic letter is one character.
// Numbers: NumUtils.h; lists, sorting and permutations: ListUtils.h.

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "tech/core/Exceptions.h"

// Appends the pieces of s between occurrences of ch, empty pieces included (the empty string
// gives one empty piece); true when s is not empty.
bool SplitStr(std::string_view s, char32_t ch, std::vector<std::string>& list);
std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator);
// Trims and collapses blanks (code 32).
std::string NormalizeSentence(std::string_view s);
// Removes blanks (code 32 only) at both ends.
std::string TrimSpaces(std::string_view s);
// Removes blanks and control characters (codes 0 to 32) at both ends.
std::string_view TrimBlanks(std::string_view s);
// At most n characters; a cut text ends in "..." (a trailing run of dots is completed to three).
std::string TruncateWithEllipsis(std::string_view s, int n);

// Text before / after the first "=" of a name=value line; both empty without "=".
std::string ExtractNamePart(std::string_view s);
std::string ExtractValuePart(std::string_view s);
std::string ExtractAfterLastChar(std::string_view s, char32_t ch);
// 1-based character position of the last ch; 0 when absent.
int LastCharPos(char32_t ch, std::string_view s);
std::string RemoveChar(std::string_view s, char32_t ch);
bool ConsistsOfChar(std::string_view s, char32_t ch);

// Lists of "name=value" lines (configuration sections, connection variables); names compare
// without regard to case and the first line of a name counts.
// The value of name, or defaultValue when no line has that name.
std::string ValueOfList(const std::vector<std::string>& list, std::string_view name,
                        std::string_view defaultValue = {});
// Replaces the line of name, or appends one.
void SetValueOfList(std::vector<std::string>& list, std::string_view name, std::string_view value);
// Removes the line of name, if any.
void RemoveValueOfList(std::vector<std::string>& list, std::string_view name);

bool ContainsControlCharacters(std::string_view s);      // a character below code 32
bool ContainsDisplayableCharacters(std::string_view s);  // a character above code 32
bool ContainsNullChar(std::string_view s);
bool StringsContainNullChar(const std::vector<std::string>& list);

// The last min(n, length) characters; empty for n <= 0.
std::string RightChars(std::string_view s, int n);
std::string DefaultIfEmpty(std::string_view s, std::string_view defaultValue);
std::string IfThenStr(bool flag, std::string_view a, std::string_view b);

// Replaces every non-overlapping occurrence, left to right. Without caseSensitive the search
// ignores case (Latin and Cyrillic) and the unmatched text is kept as it was.
std::string StringReplaceCount(std::string_view s, std::string_view pattern,
                               std::string_view replacement, int& count, bool caseSensitive);
std::string EscapeHtml(std::string_view s);

// Renumbers the back-references \1..\8 to \2..\9 for a regular expression that is about to be
// wrapped in a group; \9 is refused. Comment groups "(?#...)" are left alone.
std::string ShiftRegExpBackReferences(std::string_view s);

// A piece of text with its 1-based character position in the text it was cut from.
struct TPositionedString {
    std::string Text;
    int Position = 0;
    bool operator==(const TPositionedString&) const = default;
};
using TPositionedStrings = std::vector<TPositionedString>;

// Cuts s before every character that is not separator but follows one; each piece keeps its
// trailing separators. Without withText only the positions are recorded.
void SplitWordsWithPositions(std::string_view s, char32_t separator, bool withText,
                             TPositionedStrings& list);

// Our strings share no reference counts, so these are plain copies; they remain for the
// callers that hand text to another thread.
std::string CopyString(std::string_view s);
// CopyStrings appends.
void CopyStrings(const std::vector<std::string>& source, std::vector<std::string>& dest);
void StringArrayToStrings(const std::vector<std::string>& strings, std::vector<std::string>& list);
void AssignStrings(const std::vector<std::string>& source, std::vector<std::string>& dest);
void AppendStrings(const std::vector<std::string>& source, std::vector<std::string>& dest);
bool SameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Case-insensitive (Latin and Cyrillic with Ё) equality and search; -1 when absent.
bool SameAnsiUpper(std::string_view a, std::string_view b);
int IndexOfAnsiUpper(const std::vector<std::string>& list, std::string_view s);
// Display order of the user interface: case-insensitive, Russian alphabet; -1, 0 or 1.
int CompareUiText(std::string_view a, std::string_view b);

// Text leaving or entering the UTF-8 world: invalid UTF-8, or an unpaired surrogate in UTF-16,
// is refused instead of being replaced silently.
std::u16string StrictAnsiToWide(std::string_view s);
std::string StrictWideToAnsi(std::u16string_view w);

// Two upper-case hexadecimal digits per byte; a negative size gives the empty string.
std::string BufferToHex(const void* buffer, int size);
std::string StrToHex(std::string_view s);
// Each pair of hexadecimal digits to one byte; buffer receives s.size() / 2 bytes.
// An odd length is a programming error, a non-hexadecimal digit bad input.
void HexToBuffer(std::string_view s, void* buffer);
std::string HexToStr(std::string_view s);

// True <-> "T", False <-> "F" (the database's Booleans).
std::string ConvertBooleanToString(bool b);
bool ConvertStringToBoolean(std::string_view s);

// The class name without its leading "T" (the registry name).
std::string NiceClassName(std::string_view className);
// The unqualified C++ name of a type ("ToxTest" for ns::ToxTest).
std::string ClassNameOf(const std::type_info& type);

// "Can't convert object of class ..." / "Can't convert class ..." with both names without "T".
[[noreturn]] void RaiseObjectCastError(std::string_view fromClass, std::string_view toClass);
[[noreturn]] void RaiseClassCastError(std::string_view fromClass, std::string_view toClass);

// Safe down-casts: null passes; an object of another class raises the cast error.
template <class T, class U>
T* CastObject(U* obj)
{
    if (!obj)
        return nullptr;
    if (T* t = dynamic_cast<T*>(obj))
        return t;
    RaiseObjectCastError(ClassNameOf(typeid(*obj)), ClassNameOf(typeid(T)));
}

// Takes ownership: on a mismatch the object is freed and the cast error raised.
template <class T, class U>
std::unique_ptr<T> CastObject(std::unique_ptr<U> obj)
{
    T* t = CastObject<T>(obj.get());
    obj.release();
    return std::unique_ptr<T>(t);
}
