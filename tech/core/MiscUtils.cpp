/*
 * Provides helpers for UTF-8 text, conversions to and from hexadecimal, UTF-16 and boolean text,
 * messages about class names, and lists of name=value lines. The functions keep no state between
 * calls: they return a new value or change a list or buffer that the caller passes in. Searches
 * for one character encode it first and then compare bytes, while functions that report character
 * positions step through the text with Utf8Next and count from 1. Conversions raise an Exception
 * on input they can't represent, whereas lookups answer with empty text, -1 or a default.
 */
#include "tech/core/MiscUtils.h"

#include <cstdlib>
#include <cxxabi.h>

#include "tech/core/Utf8.h"

namespace {

std::string Encode(char32_t ch)
{
    std::string out;
    AppendUtf8(out, ch);
    return out;
}

// The name for a cast message: the leading "T" dropped when there is one.
std::string_view WithoutT(std::string_view name)
{
    // A name without the letter is accepted as it is, unlike in NiceClassName, so building an
    // error message does not raise a different error.
    if (!name.empty() && (name[0] == 'T' || name[0] == 't'))
        name.remove_prefix(1);
    return name;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Appends to list without clearing it. Each separator adds a part, so "a,,b" split at a comma
// gives "a", "" and "b". An empty s still appends one empty string, although the result is then
// false.
bool SplitStr(std::string_view s, char32_t ch, std::vector<std::string>& list)
{
    // The encoded character cannot match in the middle of another character's sequence.
    const std::string sep = Encode(ch);
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            list.emplace_back(s.substr(start));
            break;
        }
        list.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    return !s.empty();
}

std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += separator;
        out += list[i];
    }
    return out;
}

// Dropping the empty parts removes outer blanks and shortens inner runs: "  a  b " becomes "a b".
// Only the character 32 separates words, so a tab stays inside its word.
std::string NormalizeSentence(std::string_view s)
{
    std::vector<std::string> words;
    SplitStr(s, U' ', words);
    std::string out;
    for (const std::string& w : words) {
        if (w.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += w;
    }
    return out;
}

// Cuts control characters as well as blanks. The result is a view into s and is valid only as long
// as that text. Without the unsigned casts, bytes of non-ASCII letters would be negative where
// char is signed and would be cut too.
std::string_view TrimBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Narrower than TrimBlanks: only the character 32 is removed, so tabs and line ends at the edges
// stay.
std::string TrimSpaces(std::string_view s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

std::string TruncateWithEllipsis(std::string_view s, int n)
{
    if (n >= 0 && Utf8Length(s) <= static_cast<size_t>(n))
        return std::string(s);
    // Below 4 there is no room for one character and three dots. A negative n ends here too.
    if (n < 4)
        return {};
    std::string out = Utf8Truncate(s, static_cast<size_t>(n - 3));
    size_t dots = 0;
    // Dots already standing at the cut count towards the three. With n = 8, "Wait... more" is cut
    // to "Wait.", which needs two more dots and becomes "Wait...".
    while (dots < 3 && dots < out.size() && out[out.size() - 1 - dots] == '.')
        ++dots;
    out.append(3 - dots, '.');
    return out;
}

std::string ExtractNamePart(std::string_view s)
{
    // The first "=" divides the line, here and in ExtractValuePart: "a=b=c" has the name "a" and
    // the value "b=c". Without "=" both return empty text.
    const size_t eq = s.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(s.substr(0, eq));
}

std::string ExtractValuePart(std::string_view s)
{
    const size_t eq = s.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(s.substr(eq + 1));
}

std::string ExtractAfterLastChar(std::string_view s, char32_t ch)
{
    const std::string sep = Encode(ch);
    const size_t at = s.rfind(sep);
    return at == std::string_view::npos ? std::string() : std::string(s.substr(at + sep.size()));
}

int LastCharPos(char32_t ch, std::string_view s)
{
    int found = 0;
    int index = 0;
    for (size_t pos = 0; pos < s.size();) {
        // Counts characters, not bytes, and starts at 1, so 0 is free to mean that ch does not
        // occur.
        ++index;
        if (Utf8Next(s, pos) == ch)
            found = index;
    }
    return found;
}

std::string RemoveChar(std::string_view s, char32_t ch)
{
    const std::string sep = Encode(ch);
    std::string out;
    size_t start = 0;
    // Copies the stretches between the matches; the text after the last match is added behind the
    // loop.
    for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size())
        out += s.substr(start, at - start);
    out += s.substr(start);
    return out;
}

bool ConsistsOfChar(std::string_view s, char32_t ch)
{
    const std::string c = Encode(ch);
    // Empty text does not qualify. Requiring a multiple of the encoded length also means that each
    // comparison below covers a full character.
    if (s.empty() || s.size() % c.size() != 0)
        return false;
    for (size_t pos = 0; pos < s.size(); pos += c.size()) {
        if (s.compare(pos, c.size(), c) != 0)
            return false;
    }
    return true;
}

bool ContainsControlCharacters(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

bool ContainsDisplayableCharacters(std::string_view s)
{
    for (char c : s) {
        // Code 32 itself is excluded, so text made only of blanks and control characters gives
        // false. The cast lets the bytes of non-ASCII characters count as displayable.
        if (static_cast<unsigned char>(c) > 32)
            return true;
    }
    return false;
}

bool ContainsNullChar(std::string_view s)
{
    return s.find('\0') != std::string_view::npos;
}

bool StringsContainNullChar(const std::vector<std::string>& list)
{
    for (const std::string& line : list) {
        if (ContainsNullChar(line))
            return true;
    }
    return false;
}

std::string RightChars(std::string_view s, int n)
{
    if (n <= 0)
        return {};
    const size_t length = Utf8Length(s);
    if (static_cast<size_t>(n) >= length)
        return std::string(s);
    // Skips length - n characters and cuts at the matching byte offset, so a multi-byte character
    // is not split: for the last 2 of 5 characters, 3 are skipped.
    return std::string(s.substr(Utf8Offset(s, length - static_cast<size_t>(n))));
}

std::string DefaultIfEmpty(std::string_view s, std::string_view defaultValue)
{
    return std::string(s.empty() ? defaultValue : s);
}

std::string IfThenStr(bool flag, std::string_view a, std::string_view b)
{
    return std::string(flag ? a : b);
}

std::string StringReplaceCount(std::string_view s, std::string_view pattern,
                               std::string_view replacement, int& count, bool caseSensitive)
{
    count = 0;
    // An empty pattern would be found at each start without moving it forward, and the loop below
    // would not end.
    if (pattern.empty())
        return std::string(s);
    // Upper-casing keeps every character's byte length, so offsets in the upper-cased copy
    // are offsets in s.
    const std::string upperText = caseSensitive ? std::string() : AnsiUpperCase(s);
    const std::string upperPattern = caseSensitive ? std::string() : AnsiUpperCase(pattern);
    const std::string_view text = caseSensitive ? s : std::string_view(upperText);
    const std::string_view pat = caseSensitive ? pattern : std::string_view(upperPattern);
    OX_ASSERT(text.size() == s.size() && pat.size() == pattern.size());
    std::string out;
    size_t start = 0;
    // The search goes on behind each match and looks only at the source, so matches don't overlap
    // and inserted text is not replaced again: "aa" replaced by "a" in "aaa" gives "aa" with a
    // count of 1. The pieces are copied from s, so they keep their case.
    for (size_t at; (at = text.find(pat, start)) != std::string_view::npos;
         start = at + pat.size()) {
        out += s.substr(start, at - start);
        out += replacement;
        ++count;
    }
    out += s.substr(start);
    return out;
}

std::string EscapeHtml(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals an ASCII
    // one. An ampersand in text that is already escaped is escaped again.
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Raises the back references 1 to 8 by one, so an expression still refers to its own groups when
// one more group is opened in front of it. The reference 9 would need two digits and raises
// instead.
std::string ShiftRegExpBackReferences(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 4);
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char d = s[i + 1];
            if (d == '9')
                throw Exception("Ссылка \"\\9\" не поддерживается.");
            out += c;
            // The backslash and the character after it are consumed as a pair. After an escaped
            // backslash, a digit is therefore plain text and stays unchanged.
            out += (d >= '1' && d <= '8') ? static_cast<char>(d + 1) : d;
            i += 2;
        } else if (c == '(' && s.substr(i + 1, 2) == "?#") {
            // A comment group is copied whole up to its first ")", so nothing inside it is taken
            // for a reference. If it is not closed, it runs to the end of the text.
            const size_t close = s.find(')', i);
            const size_t end = close == std::string_view::npos ? s.size() : close + 1;
            out += s.substr(i, end - i);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

void SplitWordsWithPositions(std::string_view s, char32_t separator, bool withText,
                             TPositionedStrings& list)
{
    size_t start = 0;
    int startIndex = 0;
    int index = 0;
    bool afterSeparator = false;
    auto emit = [&](size_t end) {
        list.push_back(
            {withText ? std::string(s.substr(start, end - start)) : std::string(), startIndex + 1});
    };
    for (size_t pos = 0; pos < s.size(); ++index) {
        const size_t at = pos;
        const bool isSeparator = Utf8Next(s, pos) == separator;
        // A new part starts at the first character after a run of separators, so the run stays
        // with the part before it: "ab  cd" split at blanks gives "ab  " at position 1 and "cd" at
        // position 5. Leading separators form a part of their own.
        if (!isSeparator && afterSeparator) {
            emit(at);
            start = at;
            startIndex = index;
        }
        afterSeparator = isSeparator;
    }
    if (start < s.size())
        emit(s.size());
}

std::string CopyString(std::string_view s)
{
    return std::string(s);
}

void CopyStrings(const std::vector<std::string>& source, std::vector<std::string>& dest)
{
    AppendStrings(source, dest);
}

void StringArrayToStrings(const std::vector<std::string>& strings, std::vector<std::string>& list)
{
    AppendStrings(strings, list);
}

void AssignStrings(const std::vector<std::string>& source, std::vector<std::string>& dest)
{
    if (&source != &dest)
        dest = source;
}

void AppendStrings(const std::vector<std::string>& source, std::vector<std::string>& dest)
{
    // Inserting a vector's own range into itself is not allowed, because growing it would
    // invalidate the iterators being read, hence the copy.
    if (&source == &dest) {
        const std::vector<std::string> copy = source;
        dest.insert(dest.end(), copy.begin(), copy.end());
        return;
    }
    dest.insert(dest.end(), source.begin(), source.end());
}

bool SameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return a == b;
}

bool SameAnsiUpper(std::string_view a, std::string_view b)
{
    return AnsiSameText(a, b);
}

// Returns the index of the first match, counted from 0, ignoring case.
int IndexOfAnsiUpper(const std::vector<std::string>& list, std::string_view s)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (AnsiSameText(list[i], s))
            return static_cast<int>(i);
    }
    return -1;
}

int CompareUiText(std::string_view a, std::string_view b)
{
    const int r = AnsiCompareText(a, b);
    // Reduces the result to -1, 0 or 1, so callers may compare it with these values and not only
    // by sign.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::u16string StrictAnsiToWide(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const size_t at = pos;
        const char32_t c = Utf8Next(s, pos);
        // U+FFFD can stand for bytes that failed to decode or be a real character of the text.
        // Only the real one is spelled EF BF BD in the source, so comparing the bytes tells them
        // apart.
        if (c == 0xFFFD && s.substr(at, pos - at) != "\xEF\xBF\xBD") {
            const auto byte = static_cast<unsigned char>(s[at]);
            throw Exception(Format("Can't convert character with code %d (\"\\x%02X\") to Unicode.",
                                   byte, byte));
        }
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. For U+1F600 the remainder is
            // 0xF600: its upper bits, 0x3D, give D83D, and its lower ten bits, 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string StrictWideToAnsi(std::u16string_view w)
{
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
            w[i + 1] <= 0xDFFF) {
            // Reverses the split made in StrictAnsiToWide: D83D and DE00 give U+1F600 again. The
            // extra step of i skips the second half, which would otherwise be met alone and raise.
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            throw Exception(
                Format("Can't convert character with code %d from Unicode.", static_cast<int>(c)));
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string BufferToHex(const void* buffer, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (size <= 0)
        return {};
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::string out(static_cast<size_t>(size) * 2, '0');
    for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
        // The high half of the byte comes first, so 0x3A is written as "3A"; HexToBuffer reads the
        // digits in the same order.
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0x0F];
    }
    return out;
}

std::string StrToHex(std::string_view s)
{
    // Twice this limit is 0x7FFFFFFE, so the length of the hexadecimal text still fits a signed
    // 32-bit integer.
    OX_ASSERT(s.size() <= 0x3FFFFFFF);
    return BufferToHex(s.data(), static_cast<int>(s.size()));
}

// The caller must provide s.size() / 2 bytes. When a digit is invalid, the bytes before its pair
// have already been written.
void HexToBuffer(std::string_view s, void* buffer)
{
    OX_ASSERT(s.size() % 2 == 0);
    auto* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]);
        const int lo = HexDigit(s[i + 1]);
        // The position only: hexadecimal text may be key material.
        if (hi < 0 || lo < 0)
            throw Exception(Format("Invalid hexadecimal digit at position %d.",
                                   static_cast<int>(hi < 0 ? i + 1 : i + 2)));
        p[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
}

std::string HexToStr(std::string_view s)
{
    OX_ASSERT(s.size() % 2 == 0);
    std::string out(s.size() / 2, '\0');
    HexToBuffer(s, out.data());
    return out;
}

std::string ConvertBooleanToString(bool b)
{
    return b ? "T" : "F";
}

// Accepts exactly what ConvertBooleanToString writes. Lower-case letters, longer words and empty
// text raise.
bool ConvertStringToBoolean(std::string_view s)
{
    if (s == "T")
        return true;
    if (s == "F")
        return false;
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    throw Exception(
        Format("Can't convert string \"%.*s\" to boolean.", static_cast<int>(s.size()), s.data()));
}

std::string NiceClassName(std::string_view className)
{
    if (className.empty() || (className[0] != 'T' && className[0] != 't'))
        throw Exception(Format("The first character of the name \"%.*s\" must be \"T\".",
                               static_cast<int>(className.size()), className.data()));
    return std::string(className.substr(1));
}

std::string ClassNameOf(const std::type_info& type)
{
    int status = 0;
    // The returned buffer is allocated with malloc and belongs to the caller. Its text is copied
    // into name before it is freed; freeing null after a failure does nothing.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Template arguments go first because they may contain "::" themselves:
    // "ns::TList<std::string>" becomes "ns::TList" and then "TList". In the opposite order the
    // last "::" would be found inside the brackets.
    const size_t angle = name.find('<');
    if (angle != std::string::npos)
        name.resize(angle);
    const size_t colon = name.rfind("::");
    if (colon != std::string::npos)
        name.erase(0, colon + 2);
    return name;
}

void RaiseObjectCastError(std::string_view fromClass, std::string_view toClass)
{
    const std::string_view from = WithoutT(fromClass);
    const std::string_view to = WithoutT(toClass);
    throw Exception(Format("Can't convert object of class \"%.*s\" to \"%.*s\".",
                           static_cast<int>(from.size()), from.data(), static_cast<int>(to.size()),
                           to.data()));
}

void RaiseClassCastError(std::string_view fromClass, std::string_view toClass)
{
    const std::string_view from = WithoutT(fromClass);
    const std::string_view to = WithoutT(toClass);
    throw Exception(Format("Can't convert class \"%.*s\" to \"%.*s\".",
                           static_cast<int>(from.size()), from.data(), static_cast<int>(to.size()),
                           to.data()));
}

namespace {

// The index of the first line of name, or -1.
ptrdiff_t IndexOfNameInList(const std::vector<std::string>& list, std::string_view name)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const size_t eq = list[i].find('=');
        // Names are compared without regard to case, and lines that have no "=" are passed over.
        if (eq != std::string::npos && SameAnsiUpper(std::string_view(list[i]).substr(0, eq), name))
            return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace

std::string ValueOfList(const std::vector<std::string>& list, std::string_view name,
                        std::string_view defaultValue)
{
    const ptrdiff_t i = IndexOfNameInList(list, name);
    if (i < 0)
        return std::string(defaultValue);
    const std::string& line = list[static_cast<size_t>(i)];
    // A line with nothing after its "=" gives empty text; the default is used only when the name
    // is absent.
    return line.substr(line.find('=') + 1);
}

void SetValueOfList(std::vector<std::string>& list, std::string_view name, std::string_view value)
{
    // Built before the list changes, so name and value may be views into its own lines.
    std::string line = std::string(name) + "=" + std::string(value);
    const ptrdiff_t i = IndexOfNameInList(list, name);
    // Only the first line of that name is replaced, in its place and with the spelling passed in;
    // a new name goes to the end.
    if (i < 0)
        list.push_back(std::move(line));
    else
        list[static_cast<size_t>(i)] = std::move(line);
}

void RemoveValueOfList(std::vector<std::string>& list, std::string_view name)
{
    const ptrdiff_t i = IndexOfNameInList(list, name);
    // Removes the first match only. If the name occurs again further down, ValueOfList finds that
    // line from then on.
    if (i >= 0)
        list.erase(list.begin() + i);
}
