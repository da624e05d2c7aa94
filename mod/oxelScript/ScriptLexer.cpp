/*
 * Turns script text into tokens one at a time, so a parser sees a single current token and asks
 * for the next. Each call first skips blanks and comments, records where the token starts, then
 * picks a reader by the first character. The readers share one token object and one reading
 * position, and they move by single bytes so that line and column stay right for messages. Text
 * that fits no token ends in an exception carrying a line and column, so there is no error token
 * to test for.
 */
#include "mod/oxelScript/ScriptLexer.h"

#include <charconv>
#include <unordered_map>

#include "tech/core/Utf8.h"

namespace oxscript {

namespace {

const std::unordered_map<std::string_view, TTok>& Keywords()
{
    // The views point at string literals, which live as long as the program. The spellings must be
    // upper case because ReadIdentifier looks up the upper-cased key.
    static const std::unordered_map<std::string_view, TTok> keywords = {
        {"AND", TTok::And},         {"ARRAY", TTok::Array},   {"BEGIN", TTok::Begin},
        {"CASE", TTok::Case},       {"CONST", TTok::Const},   {"DIV", TTok::Div},
        {"DO", TTok::Do},           {"DOWNTO", TTok::Downto}, {"ELSE", TTok::Else},
        {"END", TTok::End},         {"FOR", TTok::For},       {"FUNCTION", TTok::Function},
        {"IF", TTok::If},           {"MOD", TTok::Mod},       {"NOT", TTok::Not},
        {"OF", TTok::Of},           {"OR", TTok::Or},         {"PROCEDURE", TTok::Procedure},
        {"PROGRAM", TTok::Program}, {"RECORD", TTok::Record}, {"REPEAT", TTok::Repeat},
        {"SHL", TTok::Shl},         {"SHR", TTok::Shr},       {"THEN", TTok::Then},
        {"TO", TTok::To},           {"TYPE", TTok::Type},     {"UNTIL", TTok::Until},
        {"USES", TTok::Uses},       {"VAR", TTok::Var},       {"WHILE", TTok::While},
        {"XOR", TTok::Xor},
    };
    return keywords;
}

bool IsIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    // The three ranges cannot overlap, and -1 stands for anything else, including the '\0' Peek
    // gives at the end of the text, so loops over hexadecimal digits stop there by themselves.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsCodePoint(int64_t code)
{
    // D800 to DFFF are UTF-16 surrogates, which are not characters on their own, so #$D800 is
    // refused while #$D7FF and #$E000 pass.
    return code >= 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace

void RaiseCompileError(TSourcePos pos, const std::string& text)
{
    throw EScriptCompileError(Format("[Error] (%u:%u): %s", pos.Line, pos.Col, text.c_str()));
}

std::string TokenName(TTok kind)
{
    switch (kind) {
    case TTok::Eof:
        return "end of file";
    case TTok::Ident:
        return "identifier";
    case TTok::Int:
        return "integer constant";
    case TTok::Float:
        return "real constant";
    case TTok::Str:
        return "string constant";
    case TTok::Plus:
        return "'+'";
    case TTok::Minus:
        return "'-'";
    case TTok::Star:
        return "'*'";
    case TTok::Slash:
        return "'/'";
    case TTok::Eq:
        return "'='";
    case TTok::Ne:
        return "'<>'";
    case TTok::Lt:
        return "'<'";
    case TTok::Le:
        return "'<='";
    case TTok::Gt:
        return "'>'";
    case TTok::Ge:
        return "'>='";
    case TTok::Assign:
        return "':='";
    case TTok::LParen:
        return "'('";
    case TTok::RParen:
        return "')'";
    case TTok::LBracket:
        return "'['";
    case TTok::RBracket:
        return "']'";
    case TTok::Comma:
        return "','";
    case TTok::Semicolon:
        return "';'";
    case TTok::Colon:
        return "':'";
    case TTok::Dot:
        return "'.'";
    case TTok::DotDot:
        return "'..'";
    default:
        break;
    }
    // Keywords have no case above, so their names come from a search of the lexer's own table. A
    // keyword added there gets its message text without a change here.
    for (const auto& [name, tok] : Keywords())
        if (tok == kind)
            return std::string(name);
    return "token";
}

// Reads the first token at once, so Current() is valid right after construction and a bad first
// token throws from here. The source is kept as a view and must outlive the lexer.
TScriptLexer::TScriptLexer(std::string_view source) : src_(source)
{
    Next();
}

// Reports the place reading has reached. Errors about a whole token or comment call
// RaiseCompileError with a saved start position instead.
void TScriptLexer::Fail(const std::string& text) const
{
    RaiseCompileError({line_, col_}, text);
}

// Needs pos_ to be inside the text, since it reads the byte before moving. UTF-8 continuation
// bytes (10xxxxxx) do not add a column, so a two-byte letter such as C3 A9 moves pos_ by 2 and
// col_ by 1.
void TScriptLexer::Advance()
{
    const auto c = static_cast<unsigned char>(src_[pos_++]);
    if (c == '\n') {
        ++line_;
        col_ = 1;
    } else if ((c & 0xC0) != 0x80) {
        ++col_;
    }
}

void TScriptLexer::SkipBlanksAndComments()
{
    for (;;) {
        if (pos_ >= src_.size())
            return;
        const auto c = static_cast<unsigned char>(src_[pos_]);
        // Every byte from 0 to 32 counts as blank, so tabs, line ends and stray control characters
        // all separate tokens.
        if (c <= ' ') {
            Advance();
            continue;
        }
        // Kept because an unclosed comment is noticed only at the end of the text, while the
        // message should point to where it opened.
        const TSourcePos start{line_, col_};
        if (c == '{') {
            while (pos_ < src_.size() && src_[pos_] != '}')
                Advance();
            if (pos_ >= src_.size())
                RaiseCompileError(start, "Unterminated comment");
            Advance();
            continue;
        }
        // Both opening bytes are passed before the search for the closer, so the star in "(*)"
        // cannot serve twice and that text is still an open comment. Comments do not nest: the
        // first closer of the same style ends them.
        if (c == '(' && Peek(1) == '*') {
            Advance();
            Advance();
            while (pos_ < src_.size() && !(src_[pos_] == '*' && Peek(1) == ')'))
                Advance();
            if (pos_ >= src_.size())
                RaiseCompileError(start, "Unterminated comment");
            Advance();
            Advance();
            continue;
        }
        if (c == '/' && Peek(1) == '/') {
            // Stops before the line end, which the next turn skips as a blank; Advance counts the
            // new line then.
            while (pos_ < src_.size() && src_[pos_] != '\n')
                Advance();
            continue;
        }
        return;
    }
}

// Clears the three text fields, but Int and Float keep their old values, so read those only when
// Kind says Int or Float. At the end of the text it yields Eof, and does so again on further
// calls.
void TScriptLexer::Next()
{
    SkipBlanksAndComments();
    tok_.Pos = {line_, col_};
    tok_.Text.clear();
    tok_.Key.clear();
    tok_.Str.clear();
    if (pos_ >= src_.size()) {
        tok_.Kind = TTok::Eof;
        return;
    }
    const char c = src_[pos_];
    if (IsIdentStart(c))
        return ReadIdentifier();
    if (IsDigit(c) || c == '$')
        return ReadNumber();
    if (c == '\'' || c == '#')
        return ReadString();

    auto single = [&](TTok kind) {
        Advance();
        tok_.Kind = kind;
    };
    auto pair = [&](TTok kind) {
        Advance();
        Advance();
        tok_.Kind = kind;
    };
    switch (c) {
    case '+':
        return single(TTok::Plus);
    case '-':
        return single(TTok::Minus);
    case '*':
        return single(TTok::Star);
    case '/':
        return single(TTok::Slash);
    case '=':
        return single(TTok::Eq);
    // The two-character forms are tried first, otherwise "<=" would come out as Lt followed by Eq.
    // At the end of the text Peek(1) is '\0', so a final '<' is still Lt.
    case '<':
        if (Peek(1) == '>')
            return pair(TTok::Ne);
        if (Peek(1) == '=')
            return pair(TTok::Le);
        return single(TTok::Lt);
    case '>':
        if (Peek(1) == '=')
            return pair(TTok::Ge);
        return single(TTok::Gt);
    case ':':
        if (Peek(1) == '=')
            return pair(TTok::Assign);
        return single(TTok::Colon);
    case '(':
        return single(TTok::LParen);
    case ')':
        return single(TTok::RParen);
    case '[':
        return single(TTok::LBracket);
    case ']':
        return single(TTok::RBracket);
    case ',':
        return single(TTok::Comma);
    case ';':
        return single(TTok::Semicolon);
    case '.':
        if (Peek(1) == '.')
            return pair(TTok::DotDot);
        return single(TTok::Dot);
    default:
        break;
    }
    // Decodes the whole UTF-8 character so that the message shows it complete, not its first byte.
    // Characters without a useful picture, such as 7F, are reported by number.
    size_t at = pos_;
    const char32_t code = Utf8Next(src_, at);
    std::string shown;
    if (code >= 32 && code != 0x7F && code != 0xFFFD)
        AppendUtf8(shown, code);
    if (shown.empty())
        Fail(Format("Invalid character (code %u)", static_cast<unsigned>(code)));
    Fail("Invalid character '" + shown + "'");
}

void TScriptLexer::ReadIdentifier()
{
    const size_t start = pos_;
    while (pos_ < src_.size() && (IsIdentStart(src_[pos_]) || IsDigit(src_[pos_])))
        Advance();
    tok_.Text.assign(src_.substr(start, pos_ - start));
    // Only ASCII letters can occur here, so folding by plain arithmetic is enough. "Begin" keeps
    // that spelling in Text and becomes "BEGIN" in Key, which makes keywords and names
    // case-insensitive.
    tok_.Key = tok_.Text;
    for (char& ch : tok_.Key)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    const auto& keywords = Keywords();
    const auto it = keywords.find(tok_.Key);
    tok_.Kind = it != keywords.end() ? it->second : TTok::Ident;
}

void TScriptLexer::ReadNumber()
{
    tok_.Kind = TTok::Int;
    if (src_[pos_] == '$') {
        Advance();
        if (HexValue(Peek()) < 0)
            Fail("Hexadecimal digits expected");
        uint64_t value = 0;
        while (HexValue(Peek()) >= 0) {
            // Tests the top four bits before they are shifted out, so sixteen significant digits
            // fit and a seventeenth is refused; leading zeros are free. The value is then taken as
            // signed: $FFFFFFFFFFFFFFFF gives -1.
            if (value >> 60)
                RaiseCompileError(tok_.Pos, "Integer constant too large");
            value = value << 4 | static_cast<uint64_t>(HexValue(Peek()));
            Advance();
        }
        tok_.Int = static_cast<int64_t>(value);
        return;
    }
    const size_t start = pos_;
    while (IsDigit(Peek()))
        Advance();
    bool real = false;
    // A digit must follow the point, which keeps ranges apart from reals: "1..5" reads as 1, then
    // "..", then 5, while "1.5" is one real.
    if (Peek() == '.' && IsDigit(Peek(1))) {
        real = true;
        Advance();
        while (IsDigit(Peek()))
            Advance();
    }
    // An exponent alone makes the constant real, so "1e3" is a Float even without a point.
    if (Peek() == 'e' || Peek() == 'E') {
        real = true;
        Advance();
        if (Peek() == '+' || Peek() == '-')
            Advance();
        if (!IsDigit(Peek()))
            Fail("Exponent digits expected");
        while (IsDigit(Peek()))
            Advance();
    }
    const std::string_view text = src_.substr(start, pos_ - start);
    if (real) {
        tok_.Kind = TTok::Float;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), tok_.Float);
        if (res.ec != std::errc())
            RaiseCompileError(tok_.Pos, "Real constant out of range");
        return;
    }
    // Digits carry no sign here, since '-' is a token of its own, so the largest decimal constant
    // is 9223372036854775807.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), tok_.Int);
    if (res.ec != std::errc())
        RaiseCompileError(tok_.Pos, "Integer constant too large");
}

// Starts on the '#' and stops after the last digit, accepting "#65" and "#$41" as the same
// character.
int64_t TScriptLexer::ReadCharCode()
{
    const TSourcePos start{line_, col_};
    Advance();  // '#'
    int64_t code = 0;
    if (Peek() == '$') {
        Advance();
        if (HexValue(Peek()) < 0)
            Fail("Hexadecimal digits expected");
        while (HexValue(Peek()) >= 0) {
            code = code * 16 + HexValue(Peek());
            // Checked after every digit, so a long run of digits is refused before the 64-bit sum
            // could overflow.
            if (code > 0x10FFFF)
                RaiseCompileError(start, "Invalid character code");
            Advance();
        }
    } else {
        if (!IsDigit(Peek()))
            Fail("Character code expected");
        while (IsDigit(Peek())) {
            code = code * 10 + (Peek() - '0');
            if (code > 0x10FFFF)
                RaiseCompileError(start, "Invalid character code");
            Advance();
        }
    }
    if (!IsCodePoint(code))
        RaiseCompileError(start, "Invalid character code");
    return code;
}

// Joins neighbouring pieces into one token: 'a'#13#10'b' gives four characters. A blank between
// pieces ends the token, because no blanks are skipped in this loop.
void TScriptLexer::ReadString()
{
    tok_.Kind = TTok::Str;
    for (;;) {
        if (Peek() == '#') {
            tok_.Str.push_back(static_cast<char32_t>(ReadCharCode()));
            continue;
        }
        if (Peek() != '\'' || pos_ >= src_.size())
            return;
        const TSourcePos start{line_, col_};
        Advance();
        for (;;) {
            if (pos_ >= src_.size() || src_[pos_] == '\n' || src_[pos_] == '\r')
                RaiseCompileError(start, "Unterminated string");
            if (src_[pos_] == '\'') {
                // A doubled quote stands for one quote and a single one closes the piece. In ''''
                // the first opens, the middle two add one character and the last closes; '' adds
                // nothing.
                if (Peek(1) != '\'')
                    break;
                Advance();
                Advance();
                tok_.Str.push_back(U'\'');
                continue;
            }
            // One UTF-8 sequence; the text was checked as a whole before compiling.
            size_t at = pos_;
            const char32_t code = Utf8Next(src_, at);
            // Walks over the bytes with Advance instead of setting pos_ to at, so the column is
            // counted too.
            while (pos_ < at)
                Advance();
            tok_.Str.push_back(code);
        }
        Advance();  // closing quote
    }
}

}  // namespace oxscript
