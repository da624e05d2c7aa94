/*
 * Turns a text of labels, "|", "-" and parentheses into a tree of nodes and evaluates that tree
 * against the labels a provider lists. TLabelExpression holds the text and builds a TLabelEngine
 * when one is first needed; the engine checks the length, runs TLabelParser over the tokens and
 * keeps the root node. The tokenizer stands on a token until Next is called, so the parser looks
 * at it first and moves on only after using it. Text nodes compare through StrMatches, with both
 * sides in upper case.
 */
#include "mod/oxelBase/LabelExpressions.h"

#include "mod/oxelBase/Question.h"
#include "tech/bag/Bag.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

namespace {

constexpr uint16_t kLabelExpressionFormat = 1;

// These characters end a text token, so none of them can be part of a label mask: "a-b" is read as
// "a", "-", "b" and means "a and not b".
bool IsDelimiter(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '|';
}

// Recursive descent over the tokens; every syntax error names the whole text.
class TLabelParser {
public:
    explicit TLabelParser(std::string_view text) : text_(text), tokens_(text) {}

    std::unique_ptr<TLabelExpressionNode> Parse()
    {
        std::unique_ptr<TLabelExpressionNode> root = Expression();
        // Expression stops at the first token it cannot use, such as the ")" in "a)", so a token
        // left over here is a syntax error.
        if (tokens_.Current() != nullptr)
            Fail();
        return root;
    }

private:
    template <class T>
    bool At() const
    {
        return dynamic_cast<const T*>(tokens_.Current()) != nullptr;
    }

    [[noreturn]] void Fail() const
    {
        throw EParseError(Format("Ошибочное выражение: \"%s\".", std::string(text_).c_str()));
    }

    // "|" binds weaker than juxtaposition: "a b|c" becomes Or(And(a, b), c). A single item is
    // returned as it is, without a wrapping node.
    std::unique_ptr<TLabelExpressionNode> Expression()
    {
        std::vector<std::unique_ptr<TLabelExpressionNode>> items;
        items.push_back(Conjunction());
        while (At<TOrToken>()) {
            tokens_.Next();
            items.push_back(Conjunction());
        }
        if (items.size() == 1)
            return std::move(items.front());
        return std::make_unique<TOrNode>(std::move(items));
    }

    std::unique_ptr<TLabelExpressionNode> Conjunction()
    {
        std::vector<std::unique_ptr<TLabelExpressionNode>> items;
        items.push_back(Unary());
        // Goes on while the token can begin an operand; "|", ")" and the end of the text are left
        // for the caller to judge.
        while (At<TNotToken>() || At<TTextToken>() || At<TOpeningParenthesisToken>())
            items.push_back(Unary());
        if (items.size() == 1)
            return std::move(items.front());
        return std::make_unique<TAndNode>(std::move(items));
    }

    std::unique_ptr<TLabelExpressionNode> Unary()
    {
        // Takes one "-" only: in "--a" the second one reaches Primary, which fails on it.
        if (At<TNotToken>()) {
            tokens_.Next();
            return std::make_unique<TNotNode>(Primary());
        }
        return Primary();
    }

    std::unique_ptr<TLabelExpressionNode> Primary()
    {
        // Nested parentheses come back here through Expression, so the stack is checked before
        // each operand goes deeper.
        CheckStackDepth();
        if (const auto* text = dynamic_cast<const TTextToken*>(tokens_.Current())) {
            // The text has to be copied into the node before Next, which destroys the token that
            // text points to.
            auto node = std::make_unique<TTextNode>(AnsiUpperCase(text->Text));
            tokens_.Next();
            return node;
        }
        // An empty text, "()", "a|" and a lone "-" all end here, because an operand is required
        // and none follows.
        if (!At<TOpeningParenthesisToken>())
            Fail();
        tokens_.Next();
        std::unique_ptr<TLabelExpressionNode> inner = Expression();
        if (!At<TClosingParenthesisToken>())
            Fail();
        tokens_.Next();
        return inner;
    }

    // A view used for the error message; the tokenizer has its own copy. The caller's text must
    // stay alive while parsing.
    std::string_view text_;
    TLabelTokenizer tokens_;
};

}  // namespace

// ---- Providers ----------------------------------------------------------------------------

int TQuestionLabelProvider::GetLabelCount() const
{
    return question_.GetLabelCount();
}

std::string TQuestionLabelProvider::GetLabel(int index) const
{
    return question_.GetLabel(index);
}

// ---- StrMatches ---------------------------------------------------------------------------

bool StrMatches(std::string_view mask, std::string_view text, int startIndex)
{
    if (mask.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    // Invalid bytes stay distinct, as they do when labels are compared.
    auto decode = [](std::string_view s) {
        std::u32string out;
        out.reserve(s.size());
        for (size_t pos = 0; pos < s.size();)
            out += Utf8NextExact(s, pos);
        return out;
    };
    const std::u32string m = decode(mask);
    const std::u32string all = decode(text);
    // Converts the 1-based position to an offset; values below 1 count as 1. For "abcd", 3 leaves
    // "cd" and 5 leaves nothing.
    const size_t start = startIndex > 1 ? static_cast<size_t>(startIndex - 1) : 0;
    const std::u32string_view t =
        start < all.size() ? std::u32string_view(all).substr(start) : std::u32string_view();

    if (m.empty())
        return t.empty();
    // Has to come before the test for an empty text, since a mask of stars alone matches that too.
    // Past this point the mask holds something that needs a character.
    if (m.find_first_not_of(U'*') == std::u32string::npos)
        return true;
    if (t.empty())
        return false;

    // Greedy scan; on a mismatch the most recent "*" takes one more character.
    size_t mi = 0, ti = 0;
    // starMask is the place of the latest "*", starText the text position from which the rest of
    // the mask is being tried. Mask "*AB" on "AAB": A fits, B fails on the second A, so the scan
    // returns to mask position 1 and text position 1, where AB fits to the end.
    size_t starMask = std::u32string::npos, starText = 0;
    while (ti < t.size()) {
        // Tested before the literal comparison, so "*" in the mask stays a wildcard even where the
        // text itself has a "*".
        if (mi < m.size() && m[mi] == U'*') {
            starMask = mi++;
            starText = ti;
        } else if (mi < m.size() && (m[mi] == U'?' || m[mi] == t[ti])) {
            ++mi;
            ++ti;
        } else if (starMask != std::u32string::npos) {
            mi = starMask + 1;
            ti = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars may remain: "AB*" matches "AB", "AB?" does not.
    while (mi < m.size() && m[mi] == U'*')
        ++mi;
    return mi == m.size();
}

// ---- Tokenizer ----------------------------------------------------------------------------

TLabelTokenizer::TLabelTokenizer(std::string_view text) : text_(text)
{
    // Reads the first token at once, so Current is meaningful without a prior call to Next.
    Next();
}

void TLabelTokenizer::Next()
{
    while (pos_ < text_.size() && text_[pos_] == ' ')
        ++pos_;
    if (pos_ >= text_.size()) {
        current_.reset();
        return;
    }
    switch (text_[pos_]) {
    case '(':
        current_ = std::make_unique<TOpeningParenthesisToken>();
        ++pos_;
        return;
    case ')':
        current_ = std::make_unique<TClosingParenthesisToken>();
        ++pos_;
        return;
    case '-':
        current_ = std::make_unique<TNotToken>();
        ++pos_;
        return;
    case '|':
        current_ = std::make_unique<TOrToken>();
        ++pos_;
        return;
    default:
        break;
    }
    // Delimiters are ASCII, so a byte scan never cuts a multi-byte character.
    const size_t begin = pos_;
    // The first character is known not to be a delimiter, so the token has at least one byte and
    // pos_ moves forward.
    while (pos_ < text_.size() && !IsDelimiter(text_[pos_]))
        ++pos_;
    current_ = std::make_unique<TTextToken>(text_.substr(begin, pos_ - begin));
}

// ---- Nodes --------------------------------------------------------------------------------

bool TOrNode::Evaluate(const TLabelProvider& provider) const
{
    for (const auto& child : Children)
        if (child->Evaluate(provider))
            return true;
    return false;
}

bool TAndNode::Evaluate(const TLabelProvider& provider) const
{
    for (const auto& child : Children)
        if (!child->Evaluate(provider))
            return false;
    return true;
}

bool TNotNode::Evaluate(const TLabelProvider& provider) const
{
    // A question without labels satisfies "-a", since the text node finds nothing and answers
    // false.
    return !Child->Evaluate(provider);
}

bool TTextNode::Evaluate(const TLabelProvider& provider) const
{
    const int n = provider.GetLabelCount();
    // The mask must cover a whole label: "АЛГ" does not fit "АЛГЕБРА", "АЛГ*" does.
    for (int i = 0; i < n; ++i)
        if (StrMatches(Text, AnsiUpperCase(provider.GetLabel(i)), 1))
            return true;
    return false;
}

// ---- Engine -------------------------------------------------------------------------------

TLabelEngine::TLabelEngine(std::string_view text)
{
    // A length of exactly 200 passes. Checking before the parse also bounds how deep parentheses
    // can nest.
    if (Utf8Length(text) > static_cast<size_t>(TLabelExpression::GetMaxLength()))
        throw Exception(
            Format("Превышена допустимая длина выражения (%d).", TLabelExpression::GetMaxLength()));
    root_ = TLabelParser(text).Parse();
}

bool TLabelEngine::Evaluate(const TLabelProvider& provider) const
{
    return root_->Evaluate(provider);
}

// ---- TLabelExpression ---------------------------------------------------------------------

void TLabelExpression::SetText(const std::string& text)
{
    if (text == text_)
        return;
    text_ = text;
    engine_.reset();
}

const TLabelEngine& TLabelExpression::Engine() const
{
    // When the constructor throws, engine_ stays null, so a bad text is parsed again, and raises
    // again, on the next call.
    if (!engine_)
        engine_ = std::make_unique<TLabelEngine>(text_);
    return *engine_;
}

bool TLabelExpression::GetValid() const
{
    try {
        Engine();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool TLabelExpression::Matches(const TLabelProvider& provider) const
{
    return Engine().Evaluate(provider);
}

void TLabelExpression::Assign(const TLabelExpression& source)
{
    if (&source != this)
        CloneStorableObject(source, *this);
}

void TLabelExpression::Clear()
{
    Assign(TLabelExpression());
}

void TLabelExpression::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kLabelExpressionFormat);
    writer.WriteString(text_, "Text");
}

void TLabelExpression::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kLabelExpressionFormat);
    // SetText drops an engine built from an earlier text. The loaded text is not parsed here; a
    // bad one shows up in GetValid or Matches.
    SetText(reader.ReadString());
}
