// The Pascal line scanner behind the script editor's colours, and the colours themselves.

#include <gtest/gtest.h>

#include <QTextDocument>

#include "mod/oxelScriptEditor/PascalHighlighter.h"

namespace {

// Gives each token kind its own letter; case matters, as C is a comment and c a character
// constant. A value outside the enum gives '?', which no expected string contains, so it shows up
// as a mismatch.
char Letter(TPascalToken kind)
{
    switch (kind) {
    case TPascalToken::Space:
        return '_';
    case TPascalToken::Assembler:
        return 'A';
    case TPascalToken::Comment:
        return 'C';
    case TPascalToken::Directive:
        return 'D';
    case TPascalToken::Identifier:
        return 'I';
    case TPascalToken::Reserved:
        return 'R';
    case TPascalToken::Number:
        return 'N';
    case TPascalToken::Float:
        return 'F';
    case TPascalToken::Hex:
        return 'H';
    case TPascalToken::String:
        return 'S';
    case TPascalToken::Char:
        return 'c';
    case TPascalToken::Symbol:
        return 'y';
    }
    return '?';
}

// One letter per character, so a table shows where each span starts and ends.
std::string Kinds(const QString& line, TPascalState& state)
{
    std::string out;
    // Where the next span has to start. A gap or an overlap between spans fails in the loop, and a
    // tail left uncovered fails in the check after it; an empty line passes with no spans, 0
    // against 0.
    int expected = 0;
    for (const TPascalSpan& span : ScanPascalLine(line, state)) {
        EXPECT_EQ(span.Start, expected) << line.toStdString();  // spans cover the line whole
        EXPECT_GT(span.Length, 0) << line.toStdString();
        // Neighbouring spans of one kind run together here, so "yy" for := does not tell whether
        // the scanner gave one symbol or two.
        out.append(static_cast<size_t>(span.Length), Letter(span.Kind));
        expected = span.Start + span.Length;
    }
    EXPECT_EQ(expected, line.size()) << line.toStdString();
    return out;
}

// Starts from a default state and drops the one the line ends in, so the rows of a table cannot
// affect each other.
std::string Kinds(const char* line)
{
    TPascalState state;
    return Kinds(QString::fromUtf8(line), state);
}

}  // namespace

TEST(PascalHighlighterTest, LinesSplitIntoTheirTokens)
{
    // Letters count QString characters, not bytes: the ten Cyrillic letters of the variable give
    // ten I. In 1..5 the dots are symbols and do not make 1 a float, while 3.14e-2 is one float of
    // seven characters, its minus included. A $ without digits is a symbol.
    const struct {
        const char* line;
        const char* kinds;
    } cases[] = {
        {"begin x := 1; end.", "RRRRR_I_yy_Ny_RRRy"},
        {"BEGIN Writeln", "RRRRR_IIIIIII"},
        {"a:=3.14e-2+1e5", "IyyFFFFFFFyFFF"},
        {"for i:=1..5 do", "RRR_IyyNyyN_RR"},
        {"x := $1F + $;", "I_yy_HHH_y_yy"},
        {"s := 'it''s'#13#$0A;", "I_yy_SSSSSSScccccccy"},
        {"s := 'open", "I_yy_SSSSS"},
        {"{ note } x", "CCCCCCCC_I"},
        {"{$R+} (*$I x*) (* c *)", "DDDDD_DDDDDDDD_CCCCCCC"},
        {"x // rest {", "I_CCCCCCCCC"},
        {"Переменная := 2", "IIIIIIIIII_yy_N"},
        {"contains package requires", "IIIIIIII_IIIIIII_IIIIIIII"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kinds(c.line), c.kinds) << c.line;
    }
}

// One state runs through the calls, so each line depends on those before it and their order
// matters.
TEST(PascalHighlighterTest, CommentsDirectivesAndAsmCarryOverLines)
{
    TPascalState state;
    EXPECT_EQ(Kinds("x { open", state), "I_CCCCCC");
    EXPECT_EQ(Kinds("still", state), "CCCCC");
    EXPECT_EQ(Kinds("} y", state), "C_I");
    EXPECT_EQ(state.Open, TPascalState::TOpen::None);
    EXPECT_EQ(Kinds("(*$DEFINE", state), "DDDDDDDDD");
    // Packed while the directive is still open, since that is what has to survive from one text
    // block to the next.
    const TPascalState copy = TPascalState::Unpack(state.Pack());
    EXPECT_EQ(copy.Open, TPascalState::TOpen::ParenStarDirective);
    EXPECT_EQ(Kinds("X*) asm", state), "DDD_RRR");
    EXPECT_TRUE(state.Asm);
    EXPECT_TRUE(TPascalState::Unpack(state.Pack()).Asm);
    // Inside asm the number and the comma take the assembler kind too; only blanks and comments
    // keep their own.
    EXPECT_EQ(Kinds("mov eax, 1 // c", state), "AAA_AAAA_A_CCCC");
    // The word end is itself reserved and closes the block, so the 2 after it is a plain number
    // again.
    EXPECT_EQ(Kinds("end; 2", state), "RRRy_N");
    EXPECT_FALSE(state.Asm);
    // Qt gives -1 as the state of a block that has none yet; it has to read as the default state.
    EXPECT_EQ(TPascalState::Unpack(-1).Pack(), TPascalState().Pack());
}

TEST(PascalHighlighterTest, ColoursOnTheBlackBackground)
{
    const struct {
        TPascalToken kind;
        QColor color;
    } cases[] = {
        {TPascalToken::Assembler, QColor(255, 255, 255)},
        {TPascalToken::Comment, QColor(192, 192, 192)},
        {TPascalToken::Directive, QColor(0, 128, 0)},
        {TPascalToken::Identifier, QColor(0, 255, 0)},
        {TPascalToken::Reserved, QColor(0, 255, 255)},
        {TPascalToken::Number, QColor(255, 0, 255)},
        {TPascalToken::Float, QColor(255, 0, 255)},
        {TPascalToken::Hex, QColor(255, 0, 255)},
        {TPascalToken::String, QColor(255, 255, 0)},
        {TPascalToken::Char, QColor(255, 255, 0)},
        {TPascalToken::Symbol, QColor(0, 255, 255)},
    };
    QTextDocument doc;
    const TPascalHighlighter highlighter(&doc);
    for (const auto& c : cases) {
        EXPECT_EQ(PascalTokenColor(c.kind), c.color) << static_cast<int>(c.kind);
        const QTextCharFormat& format = highlighter.Format(c.kind);
        EXPECT_EQ(format.foreground().color(), c.color) << static_cast<int>(c.kind);
        // Compares two truths, so it fails both for a reserved word that is not bold and for
        // another kind that is.
        EXPECT_EQ(format.fontWeight() == QFont::Bold, c.kind == TPascalToken::Reserved);
        EXPECT_FALSE(format.fontItalic());
    }
}
