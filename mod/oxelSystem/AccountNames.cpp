/*
 * Builds, checks and takes apart user names of one to three parts, and logon names that put a
 * group before them. Parsing cuts the text at its separators and leaves the judgement to
 * ValidUserName, which applies the part rule of NameRules. A valid part holds neither a blank nor
 * a backslash, so valid names that were composed here parse back into the same parts.
 */
#include "mod/oxelSystem/AccountNames.h"

#include <vector>

#include "mod/oxelSystem/NameRules.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace {

// The text cut at every blank, empty pieces kept.
std::vector<std::string_view> SplitAtBlanks(std::string_view text)
{
    // The pieces are views into the caller's text and may be used only while that text lives.
    // There is at least one piece, even for an empty text.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(' ', start);
        if (pos == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

[[noreturn]] void RaiseInvalidAccountName(std::string_view shown)
{
    throw Exception(
        Format("Недопустимое название учетной записи: \"%s\".", std::string(shown).c_str()));
}

std::string Initial(std::string_view name)
{
    // Takes a whole character, because a Cyrillic letter fills two bytes in UTF-8 and a byte cut
    // would split it.
    return Utf8Substr(name, 0, 1) + ".";
}

}  // namespace

bool ValidUserName(std::string_view last, std::string_view first, std::string_view middle)
{
    if (!ValidUserNamePart(last))
        return false;
    if (!first.empty() && !ValidUserNamePart(first))
        return false;
    // A middle name needs a first name: composed without one, it would be read back as the first
    // name.
    if (!middle.empty() && (first.empty() || !ValidUserNamePart(middle)))
        return false;
    return true;
}

void CheckValidUserName(std::string_view last, std::string_view first, std::string_view middle)
{
    if (ValidUserName(last, first, middle))
        return;
    std::string shown = last.empty() ? std::string("\\фамилия не указана\\") : std::string(last);
    if (!first.empty() || !middle.empty()) {
        shown += ' ';
        shown += first.empty() ? std::string("\\имя не указано\\") : std::string(first);
    }
    if (!middle.empty()) {
        shown += ' ';
        shown += middle;
    }
    RaiseInvalidAccountName(shown);
}

std::string ComposeUserName(std::string_view last, std::string_view first, std::string_view middle)
{
    std::string out(last);
    if (!first.empty()) {
        out += ' ';
        out += first;
        if (!middle.empty()) {
            out += ' ';
            out += middle;
        }
    }
    return out;
}

void ParseUserName(std::string_view text, std::string& last, std::string& first,
                   std::string& middle)
{
    if (text.empty())
        RaiseInvalidAccountName(text);
    const auto pieces = SplitAtBlanks(text);
    if (pieces.size() > 3)
        RaiseInvalidAccountName(text);
    last = std::string(pieces[0]);
    first = pieces.size() > 1 ? std::string(pieces[1]) : std::string();
    middle = pieces.size() > 2 ? std::string(pieces[2]) : std::string();
    CheckValidUserName(last, first, middle);
}

// Applies the same cuts and part rules as ParseUserName, but answers false where that one throws.
bool ValidUserNameString(std::string_view text)
{
    if (text.empty())
        return false;
    const auto pieces = SplitAtBlanks(text);
    if (pieces.size() > 3)
        return false;
    return ValidUserName(pieces[0], pieces.size() > 1 ? pieces[1] : std::string_view(),
                         pieces.size() > 2 ? pieces[2] : std::string_view());
}

std::string GetShortUserName(std::string_view last, std::string_view first, std::string_view middle)
{
    std::string out(last);
    if (!first.empty()) {
        out += ' ' + Initial(first);
        if (!middle.empty())
            out += ' ' + Initial(middle);
    }
    return out;
}

std::string ComposeLogonAccountName(std::string_view group, std::string_view userName)
{
    std::string out(group);
    out += '\\';
    out += userName;
    return out;
}

void ParseLogonAccountName(std::string_view text, std::string& group, std::string& last,
                           std::string& first, std::string& middle)
{
    // The first backslash ends the group. In "a\b\c" the user name becomes "b\c", which is then
    // refused because a name part may not hold a backslash.
    const size_t pos = text.find('\\');
    if (pos == std::string_view::npos)
        throw Exception(Format("Invalid logon account name: \"%s\".", std::string(text).c_str()));
    group = std::string(text.substr(0, pos));
    CheckValidGroupName(group);
    ParseUserName(text.substr(pos + 1), last, first, middle);
}
