/*
 * Splits Pascal source into coloured spans one line at a time. ScanPascalLine walks a line from
 * left to right and cuts it into spans that touch each other, while a small state says which
 * comment, directive or "asm" block is still open. The highlighter unpacks that state from the
 * number Qt kept for the previous block, scans, colours the spans and stores the new state for the
 * next block. Lines must therefore be scanned in order, each with the state its predecessor left.
 */
#include "mod/oxelScriptEditor/PascalHighlighter.h"

#include <QSet>
#include <QTextDocument>

namespace {

using TOpen = TPascalState::TOpen;

// Letters of any alphabet count, so a Cyrillic word is one identifier and not a row of symbols;
// digits are taken from ASCII only.
bool IsWordStart(QChar c)
{
    return c == u'_' || c.isLetter();
}

bool IsWordChar(QChar c)
{
    return IsWordStart(c) || (c >= u'0' && c <= u'9');
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsHexDigit(QChar c)
{
    return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Past the end gives the null character, which equals none of the characters the scanner looks
// for, so looking ahead needs no length check.
QChar At(const QString& s, int i)
{
    return i < s.size() ? s[i] : QChar();
}

// The end (one past) of a comment or directive opened before from, or -1 when it stays open.
int CloseOf(const QString& line, int from, TOpen open)
{
    if (open == TOpen::Brace || open == TOpen::BraceDirective) {
        const int at = line.indexOf(u'}', from);
        return at < 0 ? -1 : at + 1;
    }
    const int at = line.indexOf(QStringLiteral("*)"), from);
    return at < 0 ? -1 : at + 2;
}

// Expects an open bracket: None would come out as Comment.
TPascalToken KindOf(TOpen open)
{
    return open == TOpen::BraceDirective || open == TOpen::ParenStarDirective
               ? TPascalToken::Directive
               : TPascalToken::Comment;
}

int SkipWhile(const QString& line, int i, bool (*pred)(QChar))
{
    while (i < line.size() && pred(line[i]))
        ++i;
    return i;
}

// One past a number starting at i, and whether it is a real.
int ScanNumber(const QString& line, int i, bool& real)
{
    i = SkipWhile(line, i, IsDigit);
    real = false;
    if (At(line, i) == u'.' && IsDigit(At(line, i + 1))) {  // "1..5" is a range
        real = true;
        i = SkipWhile(line, i + 1, IsDigit);
    }
    const QChar e = At(line, i);
    if (e == u'e' || e == u'E') {
        // The exponent is taken only when a digit follows the optional sign. In "2e+3" all four
        // characters are a real; in "2e+" i stays on the "e", so the number is just "2" and the
        // "e" starts a word.
        int j = i + 1;
        if (At(line, j) == u'+' || At(line, j) == u'-')
            ++j;
        if (IsDigit(At(line, j))) {
            real = true;
            i = SkipWhile(line, j, IsDigit);
        }
    }
    return i;
}

// One past a quoted string starting at i ("''" is a quote inside); an unclosed one runs to
// the end of the line.
int ScanString(const QString& line, int i)
{
    for (++i; i < line.size(); ++i)
        if (line[i] == u'\'') {
            if (At(line, i + 1) != u'\'')
                return i + 1;
            // Steps over the second quote of a pair, so that 'it''s' stays one string of seven
            // characters.
            ++i;
        }
    return static_cast<int>(line.size());
}

}  // namespace

TPascalState TPascalState::Unpack(int value)
{
    TPascalState state;
    if (value < 0)
        return state;
    // The low three bits hold TOpen and bit 3 the "asm" flag: 11 is 8 + 3, a brace directive
    // inside an "asm" block. The values 5 to 7 match no TOpen and leave None.
    const int open = value & 7;
    if (open <= static_cast<int>(TOpen::ParenStarDirective))
        state.Open = static_cast<TOpen>(open);
    state.Asm = (value & 8) != 0;
    return state;
}

// Case does not matter: the word is lowered before the lookup, so the entries of the set must be
// in lower case.
bool IsPascalReservedWord(const QString& word)
{
    // Without the package words ("contains", "package", "requires").
    static const QSet<QString> words = {
        "and",
        "array",
        "as",
        "asm",
        "begin",
        "case",
        "class",
        "const",
        "constructor",
        "destructor",
        "dispinterface",
        "div",
        "do",
        "downto",
        "else",
        "end",
        "except",
        "exports",
        "file",
        "finalization",
        "finally",
        "for",
        "function",
        "goto",
        "if",
        "implementation",
        "in",
        "inherited",
        "initialization",
        "inline",
        "interface",
        "is",
        "label",
        "library",
        "mod",
        "nil",
        "not",
        "object",
        "of",
        "or",
        "out",
        "packed",
        "procedure",
        "program",
        "property",
        "raise",
        "record",
        "repeat",
        "resourcestring",
        "set",
        "shl",
        "shr",
        "string",
        "then",
        "threadvar",
        "to",
        "try",
        "type",
        "unit",
        "until",
        "uses",
        "var",
        "while",
        "with",
        "xor",
    };
    return words.contains(word.toLower());
}

std::vector<TPascalSpan> ScanPascalLine(const QString& line, TPascalState& state)
{
    std::vector<TPascalSpan> spans;
    const int n = static_cast<int>(line.size());
    int i = 0;
    // Spans start at i and move i to their end, which keeps them free of gaps and overlaps. A
    // branch of the loop must pass an end beyond i, or the loop would not finish.
    auto add = [&](int end, TPascalToken kind) {
        spans.push_back({i, end - i, kind});
        i = end;
    };
    // The rest of a comment or directive from the line before, or of one opened at i.
    auto bracket = [&](int from) {
        // state.Open must be set before the call, since both the kind and the closing mark come
        // from it; it is cleared only once the close is found. An empty line within a comment
        // gives one span of length 0 and stays open.
        const TPascalToken kind = KindOf(state.Open);
        const int end = CloseOf(line, from, state.Open);
        if (end < 0) {
            add(n, kind);
            return;
        }
        state.Open = TOpen::None;
        add(end, kind);
    };
    if (state.Open != TOpen::None)
        bracket(0);
    while (i < n) {
        const QChar c = line[i];
        const QChar next = At(line, i + 1);
        if (c == u' ' || c == u'\t') {
            add(SkipWhile(line, i, [](QChar ch) { return ch == u' ' || ch == u'\t'; }),
                TPascalToken::Space);
        } else if (c == u'{') {
            state.Open = next == u'$' ? TOpen::BraceDirective : TOpen::Brace;
            bracket(i + 1);
        } else if (c == u'(' && next == u'*') {
            // The search for the close starts after the star, so "(*)" opens a comment and does
            // not close it with the same star.
            state.Open = At(line, i + 2) == u'$' ? TOpen::ParenStarDirective : TOpen::ParenStar;
            bracket(i + 2);
        } else if (c == u'/' && next == u'/') {
            add(n, TPascalToken::Comment);
        } else if (IsWordStart(c)) {
            const int end = SkipWhile(line, i, IsWordChar);
            const QString word = line.mid(i, end - i).toLower();
            TPascalToken kind = TPascalToken::Identifier;
            // Inside "asm" only "end" is reserved, and it ends the block; "begin" there is plain
            // assembler text. Comments are tested before this, so an "end" within one does not end
            // the block.
            if (state.Asm) {
                kind = word == u"end" ? TPascalToken::Reserved : TPascalToken::Assembler;
                state.Asm = word != u"end";
            } else if (IsPascalReservedWord(word)) {
                kind = TPascalToken::Reserved;
                state.Asm = word == u"asm";
            }
            add(end, kind);
        } else if (state.Asm) {
            // Stands before the number and string branches, so in an "asm" block the "10" of "mov
            // eax, 10" becomes two assembler spans of one character.
            add(i + 1, TPascalToken::Assembler);
        } else if (IsDigit(c)) {
            bool real = false;
            const int end = ScanNumber(line, i, real);
            add(end, real ? TPascalToken::Float : TPascalToken::Number);
        } else if (c == u'$' && IsHexDigit(next)) {
            // A "$" with no hex digit after it falls through to Symbol.
            add(SkipWhile(line, i + 1, IsHexDigit), TPascalToken::Hex);
        } else if (c == u'#' && (IsDigit(next) || (next == u'$' && IsHexDigit(At(line, i + 2))))) {
            // "#13#10" gives two spans, as digits stop at the second "#"; "#$0D" is read as hex.
            add(next == u'$' ? SkipWhile(line, i + 2, IsHexDigit) : SkipWhile(line, i + 1, IsDigit),
                TPascalToken::Char);
        } else if (c == u'\'') {
            add(ScanString(line, i), TPascalToken::String);
        } else {
            add(i + 1, TPascalToken::Symbol);
        }
    }
    return spans;
}

QColor PascalTokenColor(TPascalToken kind)
{
    switch (kind) {
    case TPascalToken::Space:
    case TPascalToken::Assembler:
        return Qt::white;
    case TPascalToken::Comment:
        return QColor(192, 192, 192);
    case TPascalToken::Directive:
        return QColor(0, 128, 0);
    case TPascalToken::Identifier:
        return QColor(0, 255, 0);
    case TPascalToken::Reserved:
    case TPascalToken::Symbol:
        return QColor(0, 255, 255);
    case TPascalToken::Number:
    case TPascalToken::Float:
    case TPascalToken::Hex:
        return QColor(255, 0, 255);
    case TPascalToken::String:
    case TPascalToken::Char:
        return QColor(255, 255, 0);
    }
    // Reached only by a value outside the enumeration.
    return Qt::white;
}

TPascalHighlighter::TPascalHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    // The index is the token's number. The array is sized by Symbol, so a new kind must be added
    // before it to get a format.
    for (size_t i = 0; i < formats_.size(); ++i) {
        const auto kind = static_cast<TPascalToken>(i);
        formats_[i].setForeground(PascalTokenColor(kind));
        // Reserved words keep their usual bold; comments and directives are plain.
        if (kind == TPascalToken::Reserved)
            formats_[i].setFontWeight(QFont::Bold);
    }
}

void TPascalHighlighter::highlightBlock(const QString& text)
{
    TPascalState state = TPascalState::Unpack(previousBlockState());
    for (const TPascalSpan& span : ScanPascalLine(text, state))
        setFormat(span.Start, span.Length, Format(span.Kind));
    // Qt goes on to the next block when this number changes, so typing "{" recolours the lines
    // below until their states stop changing.
    setCurrentBlockState(state.Pack());
}
