/*
 * Tests a small query language over labels, stage by stage: text into tokens, tokens into a tree,
 * the tree matched against labels, and last the storable expression around them. A space means
 * "and", a bar means "or", a hyphen negates what follows, and "*" and "?" are wildcards within a
 * term. TLabelExpression parses on the first request for validity or a match and keeps the tree
 * until its text changes. Matching gets its labels one by one from a provider, so a provider that
 * counts its calls shows how far it went.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"

namespace {

using ::testing::HasSubstr;

// Serves labels from a vector, so that matching can be tested without a question.
class TListProvider : public TLabelProvider {
public:
    explicit TListProvider(std::vector<std::string> labels) : labels_(std::move(labels)) {}
    int GetLabelCount() const override { return static_cast<int>(labels_.size()); }
    std::string GetLabel(int index) const override
    {
        ++calls;
        // A bad index throws here. A negative one does too, as the cast turns it into a huge
        // value.
        return labels_.at(static_cast<size_t>(index));
    }
    // Counts every read, repeated ones included. It is mutable because GetLabel is const.
    mutable int calls = 0;

private:
    std::vector<std::string> labels_;
};

// Writes a tree as nested text, so that a whole parse is compared as one string: "a b|c" gives
// "or(and(A,B),C)". "Or" and "and" share a composite base, and a composite that is not an "or" is
// shown as "and". An unknown node shows as "?" and so fails the comparison.
std::string Render(const TLabelExpressionNode& node)
{
    if (const auto* t = dynamic_cast<const TTextNode*>(&node))
        return t->Text;
    if (const auto* n = dynamic_cast<const TNotNode*>(&node))
        return "not(" + Render(*n->Child) + ")";
    const auto* c = dynamic_cast<const TCompositeNode*>(&node);
    if (c == nullptr)
        return "?";
    std::string s = dynamic_cast<const TOrNode*>(c) ? "or(" : "and(";
    for (size_t i = 0; i < c->Children.size(); ++i)
        s += (i ? "," : "") + Render(*c->Children[i]);
    return s + ")";
}

// Turns the outcome of a parse into text. The handler for syntax errors stands before the broader
// one, so "parse:" marks bad syntax and "other:" any other library error, such as excess length.
std::string ParseMessage(const std::string& text)
{
    try {
        TLabelEngine engine(text);
    } catch (const EParseError& e) {
        return "parse: " + e.Message();
    } catch (const Exception& e) {
        return "other: " + e.Message();
    }
    return "<ok>";
}

std::string Repeat(const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

TEST(LabelExpressionTokenizer, SplitsOnSpacesParenthesesHyphensAndBars)
{
    TLabelTokenizer tokens("  ab(c*d)-e?|Ж\tз ");
    std::vector<std::string> seen;
    // A null current token marks the end of the text.
    for (; tokens.Current() != nullptr; tokens.Next()) {
        const TToken* t = tokens.Current();
        if (const auto* text = dynamic_cast<const TTextToken*>(t))
            seen.push_back("T:" + text->Text);
        else if (dynamic_cast<const TOpeningParenthesisToken*>(t))
            seen.push_back("(");
        else if (dynamic_cast<const TClosingParenthesisToken*>(t))
            seen.push_back(")");
        else if (dynamic_cast<const TNotToken*>(t))
            seen.push_back("-");
        else if (dynamic_cast<const TOrToken*>(t))
            seen.push_back("|");
    }
    // A tab is no separator: only code 32 is.
    EXPECT_THAT(seen,
                ::testing::ElementsAre("T:ab", "(", "T:c*d", ")", "-", "T:e?", "|", "T:Ж\tз"));
}

TEST(LabelExpressionParser, BuildsTreesWithConjunctionBindingTighterThanOr)
{
    // A run of one operator gives one flat node, as in "a|b|c", while extra parentheses add none.
    // A hyphen or a parenthesis ends a term without a space, so "a-b" means a and not b. Terms are
    // in upper case in the tree, Cyrillic ones too.
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"a", "A"},
        {"a b|c", "or(and(A,B),C)"},
        {"-a b", "and(not(A),B)"},
        {"-(a|b)", "not(or(A,B))"},
        {"a|b|c", "or(A,B,C)"},
        {"a b c", "and(A,B,C)"},
        {"a-b", "and(A,not(B))"},
        {"(a|b)(c)", "and(or(A,B),C)"},
        {"((x))", "X"},
        {"алгебра|ёж*", "or(АЛГЕБРА,ЁЖ*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TLabelEngine engine(c.text);
        EXPECT_EQ(Render(engine.Root()), c.tree);
    }
}

TEST(LabelExpressionParser, RefusesBadSyntaxNamingTheWholeText)
{
    for (const char* text : {"", "   ", "-", "()", "(a", "a)", "a|", "|a", "a||b", "--a", ")",
                             "a (b", "- a|", "a)(b"}) {
        SCOPED_TRACE(text);
        // The message quotes the text unaltered, blanks included, even if only a part of it is
        // wrong.
        EXPECT_EQ(ParseMessage(text), Format("parse: Ошибочное выражение: \"%s\".", text));
    }
}

TEST(LabelExpressionParser, LimitsTheLengthInCharacters)
{
    // 200 Cyrillic letters are 400 bytes but 200 characters.
    EXPECT_EQ(ParseMessage(Repeat("я", 200)), "<ok>");
    EXPECT_EQ(ParseMessage(Repeat("я", 201)), "other: Превышена допустимая длина выражения (200).");
    // A hundred pairs make exactly 200 characters: the trailing space counts, although it gives no
    // token. The "b" in the next check is character 201.
    EXPECT_EQ(ParseMessage(Repeat("a ", 100)), "<ok>");
    EXPECT_EQ(ParseMessage(Repeat("a ", 100) + "b"),
              "other: Превышена допустимая длина выражения (200).");
    // Deep nesting within the limit parses.
    EXPECT_EQ(ParseMessage(Repeat("(", 99) + "a" + Repeat(")", 99)), "<ok>");
}

TEST(StrMatches, FollowsTheWildcardRules)
{
    // The start is a position counted from 1, in characters: "ук" matches "жук" from 2, although
    // "ж" takes two bytes. The mask must cover all the text from there on. A start beyond the end
    // leaves an empty rest, which "*" matches and "?" does not.
    const struct {
        const char* mask;
        const char* text;
        int start;
        bool result;
    } cases[] = {
        // clang-format off
        {"", "", 1, true},
        {"", "a", 1, false},
        {"*", "", 1, true},
        {"***", "", 1, true},
        {"?", "", 1, false},
        {"a", "", 1, false},
        {"a", "a", 1, true},
        {"a", "A", 1, false},  // case counts
        {"a?c", "abc", 1, true},
        {"a?c", "ac", 1, false},
        {"a*b", "aXXb", 1, true},
        {"a*b", "aXXbc", 1, false},
        {"*b*c", "abbbc", 1, true},
        {"a*a*a", "aaa", 1, true},
        {"a*a*a", "aa", 1, false},
        {"*ab", "aab", 1, true},
        {"*x*", "abc", 1, false},
        {"ж?к", "жук", 1, true},  // "?" is one character, not one byte
        {"??", "жу", 1, true},
        {"???", "жу", 1, false},
        {"bc", "abc", 2, true},
        {"abc", "abc", 2, false},
        {"ук", "жук", 2, true},
        {"", "abc", 4, true},
        {"*", "abc", 10, true},
        {"?", "abc", 10, false},
        // Bytes that are not UTF-8 match only themselves, one character each.
        {"a\x80", "a\x81", 1, false},
        {"a\x80", "a\x80", 1, true},
        {"\xEF\xBF\xBD", "\xFF", 1, false},
        {"a?b", "a\xFF" "b", 1, true},
        {"*\xC0", "x\xC1", 1, false},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " / " + c.text + " / " + std::to_string(c.start));
        EXPECT_EQ(StrMatches(c.mask, c.text, c.start), c.result);
    }
}

TEST(StrMatches, CodeZeroNeverMatches)
{
    using namespace std::string_literals;
    // The s suffix is needed: a plain literal would be cut at its first zero. Even equal strings
    // fail, and "*" does not reach over a zero.
    EXPECT_FALSE(StrMatches("a\0"s, "a\0"s, 1));
    EXPECT_FALSE(StrMatches("*"s, "a\0b"s, 1));
    EXPECT_FALSE(StrMatches("\0"s, ""s, 1));
}

TEST(LabelExpressionMatching, MatchesWholeLabelsWithoutRegardToCase)
{
    const TListProvider math({"Math2"});
    const TListProvider none({});
    const TListProvider russian({"Алгебра", "ёлка"});
    // A term needs some label to match, so even "*" is false without labels, while "-x" is true.
    // Terms joined by "and" may be met by different labels, as in "алгебра ёлка". Case is ignored,
    // but "е" and "ё" stay different letters.
    const struct {
        const TListProvider& labels;
        const char* text;
        bool result;
    } cases[] = {
        {math, "math*", true},       {math, "MATH?", true},      {math, "m*2", true},
        {math, "*", true},           {math, "math", false},      {math, "math??", false},
        {math, "-math", true},       {math, "math2 -x", true},   {math, "x|math2", true},
        {math, "-(x|math2)", false}, {none, "-x", true},         {none, "x", false},
        {none, "*", false},          {russian, "АЛГЕБРА", true}, {russian, "алг*", true},
        {russian, "ЁЛКА", true},     {russian, "елка", false},   {russian, "алгебра ёлка", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TLabelExpression expr(c.text);
        EXPECT_EQ(expr.Matches(c.labels), c.result);
    }
}

TEST(LabelExpressionMatching, StopsAtTheFirstDecidingChild)
{
    const TListProvider labels({"a", "b", "c"});
    TLabelExpression orExpr("a|zzz");
    EXPECT_TRUE(orExpr.Matches(labels));
    EXPECT_EQ(labels.calls, 1);  // the first label matched; "zzz" was never tried

    // A new provider, so that its count starts from 0.
    const TListProvider labels2({"a", "b", "c"});
    TLabelExpression andExpr("zzz a");
    EXPECT_FALSE(andExpr.Matches(labels2));
    EXPECT_EQ(labels2.calls, 3);  // "zzz" tried every label, "a" none
}

TEST(LabelExpressionMatching, ReadsTheLabelsOfAQuestion)
{
    TSectionTestQuestion q;
    q.AddLabel("Math2");
    q.AddLabel("Алгебра");
    const TQuestionLabelProvider labels(q);
    EXPECT_EQ(labels.GetLabelCount(), 2);
    EXPECT_EQ(labels.GetLabel(1), "Алгебра");
    EXPECT_TRUE(TLabelExpression("math? алг*").Matches(labels));
    EXPECT_FALSE(TLabelExpression("math? -алгебра").Matches(labels));
    // Two labels have the indexes 0 and 1, so 2 must raise an exception.
    EXPECT_THROW(labels.GetLabel(2), Exception);

    // The question can also make its own provider, which the caller owns. It must give the same
    // labels.
    const std::unique_ptr<TLabelProvider> provided = q.CreateLabelProvider();
    EXPECT_TRUE(TLabelExpression("Math2").Matches(*provided));
    EXPECT_FALSE(TLabelExpression("Геометрия").Matches(*provided));
}

TEST(LabelExpression, KeepsTheParsedFormUntilTheTextChanges)
{
    TLabelExpression expr;
    EXPECT_FALSE(expr.GetValid());  // the empty text
    expr.SetText("a b");
    // HasParsedForm only looks; it is GetValid on the next line that parses.
    EXPECT_FALSE(expr.HasParsedForm());
    EXPECT_TRUE(expr.GetValid());
    EXPECT_TRUE(expr.HasParsedForm());
    // The same text again is no change, so the parsed form is kept.
    expr.SetText("a b");
    EXPECT_TRUE(expr.HasParsedForm());
    expr.SetText("c");
    EXPECT_FALSE(expr.HasParsedForm());
    // Matching parses on demand, just as GetValid does.
    EXPECT_TRUE(expr.Matches(TListProvider({"C"})));
    EXPECT_TRUE(expr.HasParsedForm());
}

TEST(LabelExpression, BadTextIsInvalidAndMatchingRaises)
{
    TLabelExpression expr("(a");
    EXPECT_FALSE(expr.GetValid());
    // GetValid reports bad text as false, while Matches raises the error, even after GetValid has
    // been asked.
    EXPECT_THROW(expr.Matches(TListProvider({"a"})), EParseError);
    expr.SetText(Repeat("x", 201));
    EXPECT_FALSE(expr.GetValid());
    // The type of the error matters here, so it is caught by hand. FAIL returns from the test and
    // does not throw, so the handlers below do not catch it.
    try {
        expr.Matches(TListProvider({"a"}));
        FAIL();
    } catch (const EParseError&) {
        FAIL() << "the length error is no syntax error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Превышена допустимая длина выражения (200).");
    }
}

TEST(LabelExpression, SavesLoadsAssignsAndClears)
{
    TLabelExpression expr("алгебра -(x|y)");
    const std::string bag = WriteObjectToString(expr);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "LabelExpression");

    TLabelExpression loaded("old");
    // Parses "old" first, so that there is a parsed form for the load to drop.
    EXPECT_TRUE(loaded.GetValid());
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(loaded.GetText(), "алгебра -(x|y)");
    EXPECT_FALSE(loaded.HasParsedForm());  // the text changed through SetText

    TLabelExpression copy;
    copy.Assign(expr);
    EXPECT_EQ(copy.GetText(), expr.GetText());
    copy.Clear();
    EXPECT_EQ(copy.GetText(), "");
}

TEST(LabelExpression, RefusesANewerFormat)
{
    TFastMemoryStream s;
    {
        // The inner block ends the writer's life before the stream is read.
        TBagWriter w(s, "LabelExpression");
        w.WriteFormat(2);
        w.WriteString("a", "Text");
        w.Commit();
    }
    TLabelExpression expr("keep");
    try {
        ReadObjectFromString(s.ToString(), expr);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Неизвестный формат данных"));
    }
    // The refused load must leave the old text untouched.
    EXPECT_EQ(expr.GetText(), "keep");
}

}  // namespace
