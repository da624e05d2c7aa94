#include "tech/core/Utf8.h"
#include "tech/core/TextSortKeys.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int SequenceLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Alphabetical weight: Ё/ё sort right after Е/е; other characters keep their code point order.
// Weights are doubled so Ё fits between Е and Ж.
unsigned long long Weight(char32_t c)
{
    if (c == U'Ё')
        return 2ull * U'Е' + 1;
    return 2ull * c;
}

template <typename Key>
int CompareBy(std::string_view a, std::string_view b, Key key)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Upper-casing keeps invalid bytes as they are, so comparing must tell them apart too.
        const auto ka = key(Utf8NextExact(a, i));
        const auto kb = key(Utf8NextExact(b, j));
        if (ka != kb)
            return ka < kb ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

}  // namespace

char32_t Utf8Next(std::string_view s, size_t& pos)
{
    const auto c0 = static_cast<unsigned char>(s[pos]);
    const int len = SequenceLength(c0);
    if (len == 1) {
        ++pos;
        return c0;
    }
    if (len == 0 || pos + static_cast<size_t>(len) > s.size()) {
        ++pos;
        return kReplacement;
    }
    char32_t cp = c0 & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[pos + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values above U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += static_cast<size_t>(len);
    return cp;
}

char32_t Utf8NextExact(std::string_view s, size_t& pos)
{
    const size_t at = pos;
    const char32_t c = Utf8Next(s, pos);
    if (c == kReplacement && pos - at == 1)  // a valid U+FFFD takes three bytes
        return kInvalidUtf8Byte + static_cast<unsigned char>(s[at]);
    return c;
}

bool Utf8Valid(std::string_view s)
{
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t before = pos;
        const char32_t c = Utf8Next(s, pos);
        if (c == kReplacement && !(pos - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

size_t Utf8Length(std::string_view s)
{
    // Text positions are counted all the time: ASCII and two-byte characters (Cyrillic) are
    // counted here, anything else as Utf8Next reads it.
    size_t n = 0;
    for (size_t pos = 0; pos < s.size(); ++n) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
        } else if (c >= 0xC2 && c <= 0xDF && pos + 1 < s.size() &&
                   (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80) {
            pos += 2;
        } else {
            Utf8Next(s, pos);
        }
    }
    return n;
}

size_t Utf8Offset(std::string_view s, size_t index)
{
    size_t pos = 0;
    for (size_t n = 0; n < index && pos < s.size(); ++n)
        Utf8Next(s, pos);
    return pos;
}

std::string Utf8Substr(std::string_view s, size_t start, size_t count)
{
    const size_t from = Utf8Offset(s, start);
    if (count == std::string::npos)
        return std::string(s.substr(from));
    const size_t to = from + Utf8Offset(s.substr(from), count);
    return std::string(s.substr(from, to - from));
}

std::string Utf8Truncate(std::string_view s, size_t maxChars)
{
    return std::string(s.substr(0, Utf8Offset(s, maxChars)));
}

std::string Utf8TruncateBytes(std::string_view s, size_t maxBytes)
{
    if (s.size() <= maxBytes)
        return std::string(s);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t next = pos;
        Utf8Next(s, next);
        if (next > maxBytes)
            break;
        pos = next;
    }
    return std::string(s.substr(0, pos));
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string Utf8ToU32(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        out += Utf8Next(s, pos);
    return out;
}

std::string U32ToUtf8(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        AppendUtf8(out, c);
    return out;
}

char32_t UpperChar(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 32;
    if (c >= U'а' && c <= U'я')
        return c - 32;
    if (c >= U'ѐ' && c <= U'џ')  // ѐ ё ђ ... џ
        return c - 80;
    if (c == U'ґ')
        return U'Ґ';
    return c;
}

char32_t LowerChar(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    if (c >= U'А' && c <= U'Я')
        return c + 32;
    if (c >= U'Ѐ' && c <= U'Џ')
        return c + 80;
    if (c == U'Ґ')
        return U'ґ';
    return c;
}

bool IsLetterChar(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'Ѐ' && c <= U'џ') ||
           c == U'Ґ' || c == U'ґ';
}

// Searches upper-case every text they look at, so this works on bytes. Only ASCII letters and
// the two-byte Cyrillic letters change, each within its own bytes; invalid bytes and every
// other character stay as they were (continuation bytes are never ASCII, D0, D1 or D2).
std::string AnsiUpperCase(std::string_view s)
{
    std::string out(s);
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (c >= 'a' && c <= 'z')
                out[i] = static_cast<char>(c - 32);
            continue;
        }
        if (c < 0xD0 || c > 0xD2 || i + 1 == n)
            continue;
        const auto d = static_cast<unsigned char>(out[i + 1]);
        if (d < 0x80 || d > 0xBF)
            continue;                  // a lone lead byte
        if (c == 0xD0 && d >= 0xB0) {  // а..п
            out[i + 1] = static_cast<char>(d - 0x20);
        } else if (c == 0xD1 && d <= 0x8F) {  // р..я
            out[i] = static_cast<char>(0xD0);
            out[i + 1] = static_cast<char>(d + 0x20);
        } else if (c == 0xD1 && d <= 0x9F) {  // ѐ..џ
            out[i] = static_cast<char>(0xD0);
            out[i + 1] = static_cast<char>(d - 0x10);
        } else if (c == 0xD2 && d == 0x91) {  // ґ
            out[i + 1] = static_cast<char>(0x90);
        }
        ++i;
    }
    return out;
}

std::string AnsiLowerCase(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const size_t before = pos;
        const char32_t c = Utf8Next(s, pos);
        const char32_t l = LowerChar(c);
        if (l == c)
            out.append(s.substr(before, pos - before));
        else
            AppendUtf8(out, l);
    }
    return out;
}

int AnsiCompareText(std::string_view a, std::string_view b)
{
    return CompareBy(a, b, [](char32_t c) { return Weight(UpperChar(c)); });
}

std::u32string AnsiTextSortKey(std::string_view s)
{
    std::u32string key;
    key.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        key.push_back(static_cast<char32_t>(Weight(UpperChar(Utf8NextExact(s, pos)))));
    return key;
}

bool AnsiSameText(std::string_view a, std::string_view b)
{
    // Names and words are mostly ASCII: their bytes are compared directly, and only the rest
    // from the first other byte on goes through the characters.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if ((ca | cb) >= 0x80)
            return AnsiCompareText(a.substr(i), b.substr(i)) == 0;
        if (ca != cb && UpperChar(ca) != UpperChar(cb))
            return false;
    }
    return a.size() == b.size();
}

int AnsiCompareStr(std::string_view a, std::string_view b)
{
    const int ci = AnsiCompareText(a, b);
    if (ci != 0)
        return ci;
    // Equal but for case: lower case first.
    return CompareBy(a, b, [](char32_t c) { return UpperChar(c) == c ? 1 : 0; });
}
