/*
 * Checks plain SQL names and turns named parameters into the "?" marks the database takes.
 * TranslateSqlParams goes through the text once, copying literals, quoted names and comments whole
 * so that a colon or question mark inside them is left alone.
 */
#include "tech/db/DBQuery.h"

#include "tech/db/DBUtil.h"

using dbutil::AsciiUpper;
using dbutil::IsIdentChar;
using dbutil::IsIdentStart;

// Accepts 1 to 31 characters. The first must be an ASCII letter, which is stricter than
// IsIdentStart: "A_1$" passes, "_A" does not.
bool IsSqlIdentifier(const std::string& name)
{
    if (name.empty() || name.size() > 31 ||
        !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    return std::all_of(name.begin(), name.end(), IsIdentChar);
}

// Puts one entry into names for each "?" written, in order, so a repeated name appears repeatedly:
// "a = :x OR b = :X" becomes "a = ? OR b = ?" with X, X.
std::string TranslateSqlParams(const std::string& sql, std::vector<std::string>& names)
{
    names.clear();
    std::string out;
    out.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    auto copyUntil = [&](size_t end) {
        out.append(sql, i, end - i);
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted name; a doubled quote stays inside.
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal leaves j at n, and the minimum keeps the copy inside the
            // text.
            copyUntil(std::min(n, j + 1));
        } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
                   (i == 0 || !IsIdentChar(sql[i - 1]))) {
            // q'<delimiter>...<delimiter>' literal.
            char close = sql[i + 2];
            // Brackets close with their partner, other delimiters with themselves: q'{it's}' ends
            // at }' and not at the inner quote.
            switch (close) {
            case '(':
                close = ')';
                break;
            case '[':
                close = ']';
                break;
            case '{':
                close = '}';
                break;
            case '<':
                close = '>';
                break;
            default:
                break;
            }
            size_t j = i + 3;
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\''))
                ++j;
            copyUntil(std::min(n, j + 2));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t eol = sql.find('\n', i);
            copyUntil(eol == std::string::npos ? n : eol);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            copyUntil(end == std::string::npos ? n : end + 2);
        } else if (c == ':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && IsIdentChar(sql[j]))
                ++j;
            names.push_back(AsciiUpper(sql.substr(i + 1, j - i - 1)));
            out += '?';
            i = j;
        } else if (c == '?') {
            // An empty name keeps the positions in names level with the marks.
            names.emplace_back();
            out += '?';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}
