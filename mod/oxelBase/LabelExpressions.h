#pragma once
// Label expressions: short boolean formulas over question labels with wildcards, such as
// "алгебра (линейные|квадратные) -сложные". Juxtaposition is "and", "|" is "or", "-" negates
// one primary, parentheses group; "*" and "?" are wildcards inside a label.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Exceptions.h"

class TQuestion;

// Anything that can list labels.
class TLabelProvider {
public:
    virtual ~TLabelProvider() = default;
    virtual int GetLabelCount() const = 0;
    virtual std::string GetLabel(int index) const = 0;
};

// The labels of one question (not owned; it must outlive the provider).
class TQuestionLabelProvider : public TLabelProvider {
public:
    explicit TQuestionLabelProvider(const TQuestion& question) : question_(question) {}
    int GetLabelCount() const override;
    std::string GetLabel(int index) const override;

private:
    const TQuestion& question_;
};

// A syntax error of a label expression.
class EParseError : public Exception {
public:
    using Exception::Exception;
};

// True when text, from the 1-based character position startIndex to its end, matches mask as
// a whole: "*" is any run of characters, "?" exactly one, anything else itself (case counts).
// A code 0 in either string never matches.
bool StrMatches(std::string_view mask, std::string_view text, int startIndex = 1);

// ---- Tokens -------------------------------------------------------------------------------

class TToken {
public:
    virtual ~TToken() = default;
};

class TTextToken : public TToken {
public:
    explicit TTextToken(std::string text) : Text(std::move(text)) {}
    std::string Text;
};

class TOpeningParenthesisToken : public TToken {};
class TClosingParenthesisToken : public TToken {};
class TOrToken : public TToken {};
class TNotToken : public TToken {};

// Reads the tokens of a text from left to right; after the last one there is no current token.
class TLabelTokenizer {
public:
    explicit TLabelTokenizer(std::string_view text);

    // The current token, or null at the end of the text.
    const TToken* Current() const { return current_.get(); }
    void Next();

private:
    std::string text_;
    size_t pos_ = 0;  // byte offset of the next token
    std::unique_ptr<TToken> current_;
};

// ---- Parsed form --------------------------------------------------------------------------

class TLabelExpressionNode {
public:
    virtual ~TLabelExpressionNode() = default;
    virtual bool Evaluate(const TLabelProvider& provider) const = 0;
};

class TCompositeNode : public TLabelExpressionNode {
public:
    explicit TCompositeNode(std::vector<std::unique_ptr<TLabelExpressionNode>> children)
        : Children(std::move(children))
    {}
    std::vector<std::unique_ptr<TLabelExpressionNode>> Children;
};

class TOrNode : public TCompositeNode {
public:
    using TCompositeNode::TCompositeNode;
    bool Evaluate(const TLabelProvider& provider) const override;
};

class TAndNode : public TCompositeNode {
public:
    using TCompositeNode::TCompositeNode;
    bool Evaluate(const TLabelProvider& provider) const override;
};

class TNotNode : public TLabelExpressionNode {
public:
    explicit TNotNode(std::unique_ptr<TLabelExpressionNode> child) : Child(std::move(child)) {}
    bool Evaluate(const TLabelProvider& provider) const override;
    std::unique_ptr<TLabelExpressionNode> Child;
};

// Matches when some label, in upper case, matches Text (kept in upper case) as a mask.
class TTextNode : public TLabelExpressionNode {
public:
    explicit TTextNode(std::string text) : Text(std::move(text)) {}
    bool Evaluate(const TLabelProvider& provider) const override;
    std::string Text;
};

class TAbstractLabelEngine {
public:
    virtual ~TAbstractLabelEngine() = default;
    virtual bool Evaluate(const TLabelProvider& provider) const = 0;
};

// The parsed form of one expression text. The constructor raises on a text that is too long
// (Exception) or not well formed (EParseError).
class TLabelEngine : public TAbstractLabelEngine {
public:
    explicit TLabelEngine(std::string_view text);
    bool Evaluate(const TLabelProvider& provider) const override;
    const TLabelExpressionNode& Root() const { return *root_; }

private:
    std::unique_ptr<TLabelExpressionNode> root_;
};

// ---- The stored expression ----------------------------------------------------------------

class TLabelExpression : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TLabelExpression, TSolidInterfacedObject);

public:
    TLabelExpression() = default;
    explicit TLabelExpression(std::string text) : text_(std::move(text)) {}

    const std::string& GetText() const { return text_; }
    // A different text drops the parsed form.
    void SetText(const std::string& text);
    // True when the text parses; the parsed form is kept.
    bool GetValid() const;
    // Parses when needed (a bad text raises the parser's error) and evaluates.
    bool Matches(const TLabelProvider& provider) const;
    bool HasParsedForm() const { return engine_ != nullptr; }
    static int GetMaxLength() { return 200; }

    void Assign(const TLabelExpression& source);
    void Clear();

    // IStorable: format 1 with the text.
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

private:
    const TLabelEngine& Engine() const;

    std::string text_;
    mutable std::unique_ptr<TLabelEngine> engine_;  // built on demand, not saved
};
