#pragma once
// Text is UTF-8 in std::string. Where the system limits or counts characters it counts
// code points, so a Cyrillic letter is one character. Case rules cover Latin and Cyrillic
// (with Ё/ё) through our own tables, never the C locale.

#include <cstddef>
#include <string>
#include <string_view>

bool Utf8Valid(std::string_view s);

// Number of code points (an invalid byte counts as one character).
size_t Utf8Length(std::string_view s);

// Byte offset of the code point with the given index; s.size() when index >= length.
size_t Utf8Offset(std::string_view s, size_t index);

// Code points [start, start + count) of s, clamped to the text.
std::string Utf8Substr(std::string_view s, size_t start, size_t count = std::string::npos);

// At most maxChars code points of s.
std::string Utf8Truncate(std::string_view s, size_t maxChars);

// At most maxBytes bytes of s, cut on a character boundary.
std::string Utf8TruncateBytes(std::string_view s, size_t maxBytes);

std::u32string Utf8ToU32(std::string_view s);
std::string U32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t c);

// Decodes one code point at pos and advances pos; an invalid byte yields U+FFFD.
char32_t Utf8Next(std::string_view s, size_t& pos);
// As Utf8Next, but an invalid byte yields kInvalidUtf8Byte + its value, so that texts that
// differ only in such bytes stay different. No case rule changes these values.
inline constexpr char32_t kInvalidUtf8Byte = 0x110000;  // above every code point
char32_t Utf8NextExact(std::string_view s, size_t& pos);

char32_t UpperChar(char32_t c);
char32_t LowerChar(char32_t c);
bool IsLetterChar(char32_t c);  // Latin or Cyrillic letter

std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Case-insensitive comparison in Russian alphabetical order (Ё right after Е); <0, 0, >0.
// Bytes that are not valid UTF-8 compare by their value, after every character.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// Case-sensitive comparison in the same alphabetical order; for letters equal but for case,
// the lower-case one sorts first.
int AnsiCompareStr(std::string_view a, std::string_view b);
