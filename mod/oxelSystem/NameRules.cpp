/*
 * Decides which texts may serve as names and passwords. The Valid and Is functions answer with a
 * bool, and the Check functions throw when their counterpart says no. Except for class names, the
 * length test comes first: it refuses broken UTF-8 and counts characters, not bytes, and the byte
 * scan for forbidden characters follows.
 */
#include "mod/oxelSystem/NameRules.h"

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

constexpr size_t kMaxObjectName = 100;
constexpr size_t kMaxClassName = 100;
constexpr size_t kMaxVFSName = 200;

// All forbidden characters are ASCII, and in UTF-8 an ASCII byte never occurs inside a
// multi-byte sequence, so scanning bytes finds exactly the forbidden characters.
template <typename Pred>
bool AnyByte(std::string_view text, Pred isBad)
{
    for (const char ch : text)
        if (isBad(static_cast<char32_t>(static_cast<unsigned char>(ch))))
            return true;
    return false;
}

bool LengthWithin(std::string_view text, size_t minChars, size_t maxChars)
{
    // Validity comes before counting, as a character count means something only for well-formed
    // UTF-8.
    if (!Utf8Valid(text))
        return false;
    const size_t n = Utf8Length(text);
    return n >= minChars && n <= maxChars;
}

bool IsNormalizedSentence(std::string_view text)
{
    // Text passes only if normalizing would leave it unchanged, so a name that needs tidying is
    // refused and not silently altered.
    return NormalizeSentence(text) == text;
}

bool IsAsciiLetter(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool IsAsciiDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

}  // namespace

bool IsBadObjectNameCharacter(char32_t c)
{
    return c < 32 || c == U'"' || c == U'\'' || c == U'\\';
}

bool IsBadSubjectNameCharacter(char32_t c)
{
    return IsBadObjectNameCharacter(c) || c == U':';
}

bool IsBadPasswordCharacter(char32_t c)
{
    // Quotes are allowed here, unlike in names; the backslash and the colon are not.
    return c < 32 || c == U'\\' || c == U':';
}

bool HasBadObjectNameCharacters(std::string_view text)
{
    return AnyByte(text, IsBadObjectNameCharacter);
}

bool HasBadSubjectNameCharacters(std::string_view text)
{
    return AnyByte(text, IsBadSubjectNameCharacter);
}

bool HasBadPasswordCharacters(std::string_view text)
{
    return AnyByte(text, IsBadPasswordCharacter);
}

std::string FixBadObjectNameCharacters(std::string_view text)
{
    std::string out(text);
    // One byte replaces one byte, so the length stays the same and multi-byte characters are
    // untouched: a"b\c becomes a_b_c. Length and normalization are not dealt with, so the result
    // can still fail ValidObjectName.
    for (char& ch : out)
        if (IsBadObjectNameCharacter(static_cast<unsigned char>(ch)))
            ch = '_';
    return out;
}

bool ValidObjectName(std::string_view name)
{
    return LengthWithin(name, 1, kMaxObjectName) && !HasBadObjectNameCharacters(name) &&
           IsNormalizedSentence(name);
}

void CheckValidObjectName(std::string_view name)
{
    if (!ValidObjectName(name))
        throw Exception(Format("Недопустимое имя: \"%s\".", std::string(name).c_str()));
}

bool ValidClassName(std::string_view name)
{
    // Counting bytes is enough here, because the loop below admits ASCII only. A digit may not
    // come first: "_1" passes, "1a" does not.
    if (name.empty() || name.size() > kMaxClassName)
        return false;
    if (!IsAsciiLetter(name.front()) && name.front() != '_')
        return false;
    for (const char ch : name)
        if (!IsAsciiLetter(ch) && !IsAsciiDigit(ch) && ch != '_')
            return false;
    return true;
}

void CheckValidClassName(std::string_view name)
{
    if (!ValidClassName(name))
        throw Exception(Format("Недопустимое имя класса: \"%s\".", std::string(name).c_str()));
}

bool ValidGroupName(std::string_view name)
{
    return LengthWithin(name, 1, kMaxSubjectNameChars) && !HasBadSubjectNameCharacters(name) &&
           IsNormalizedSentence(name);
}

void CheckValidGroupName(std::string_view name)
{
    if (!ValidGroupName(name))
        throw Exception(Format("Недопустимое название группы: \"%s\".", std::string(name).c_str()));
}

bool ValidUserNamePart(std::string_view part)
{
    // The blank is refused because it separates the parts of a full user name; a group name has no
    // such ban.
    return LengthWithin(part, 1, kMaxSubjectNameChars) && !HasBadSubjectNameCharacters(part) &&
           part.find(' ') == std::string_view::npos;
}

bool ValidPassword(std::string_view password)
{
    // The minimum of 0 makes an empty password valid.
    if (!LengthWithin(password, 0, kMaxPasswordChars) || HasBadPasswordCharacters(password))
        return false;
    // The empty test must come first, since front() and back() are undefined on an empty view.
    return password.empty() || (password.front() != ' ' && password.back() != ' ');
}

void CheckValidPassword(std::string_view password)
{
    if (!ValidPassword(password))
        throw Exception("Недопустимый пароль.");
}

bool IsVFSName(std::string_view name)
{
    // The bound of 32 also shuts out the blank, and the backslash is kept free as the mark between
    // folder and file.
    return LengthWithin(name, 1, kMaxVFSName) &&
           !AnyByte(name, [](char32_t c) { return c <= 32 || c == U'\\'; });
}

void CheckValidVFSName(std::string_view name)
{
    if (!IsVFSName(name))
        throw Exception(Format("Invalid VFS name: \"%s\".", std::string(name).c_str()));
}

bool IsPossibleVFSFullFileName(std::string_view text)
{
    // Looks for a backslash and nothing else, which is exactly what SplitVFSFullFileName needs in
    // order not to throw.
    return text.find('\\') != std::string_view::npos;
}

void SplitVFSFullFileName(std::string_view text, std::string& folder, std::string& file)
{
    // Cuts at the first backslash: "docs\a\b" gives "docs" and "a\b". Neither half is checked
    // against IsVFSName here, and either may be empty.
    const size_t pos = text.find('\\');
    if (pos == std::string_view::npos)
        throw Exception(Format("Invalid VFS full file name: \"%s\".", std::string(text).c_str()));
    folder = std::string(text.substr(0, pos));
    file = std::string(text.substr(pos + 1));
}
