#pragma once
// Tokens of the script language: case-insensitive identifiers and keywords, decimal and "$"
// hexadecimal integers, reals, quoted strings joined with "#" character codes, and the
// three kinds of comments. Malformed text raises a compile error with its position.

#include <cstdint>
#include <string>
#include <string_view>

#include "mod/oxelScript/ScriptProgram.h"
#include "tech/core/Exceptions.h"

namespace oxscript {

// A script that does not compile; the message is "[Error] (line:column): text".
class EScriptCompileError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void RaiseCompileError(TSourcePos pos, const std::string& text);

enum class TTok : uint8_t {
    Eof,
    Ident,
    Int,
    Float,
    Str,
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Assign,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Comma,
    Semicolon,
    Colon,
    Dot,
    DotDot,
    // keywords
    And,
    Array,
    Begin,
    Case,
    Const,
    Div,
    Do,
    Downto,
    Else,
    End,
    For,
    Function,
    If,
    Mod,
    Not,
    Of,
    Or,
    Procedure,
    Program,
    Record,
    Repeat,
    Shl,
    Shr,
    Then,
    To,
    Type,
    Until,
    Uses,
    Var,
    While,
    Xor,
};

// The text of a token kind for messages: "';'", "BEGIN", "identifier".
std::string TokenName(TTok kind);

struct TToken {
    TTok Kind = TTok::Eof;
    TSourcePos Pos;
    std::string Text;  // identifiers as written
    std::string Key;   // identifiers in upper case, the key for look-ups
    int64_t Int = 0;
    double Float = 0.0;
    std::u32string Str;
};

class TScriptLexer {
public:
    explicit TScriptLexer(std::string_view source);

    const TToken& Current() const { return tok_; }
    TTok Kind() const { return tok_.Kind; }
    TSourcePos Pos() const { return tok_.Pos; }
    void Next();

private:
    [[noreturn]] void Fail(const std::string& text) const;
    char Peek(size_t ahead = 0) const
    {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
    }
    void Advance();  // one byte, keeping line and column
    void SkipBlanksAndComments();
    void ReadIdentifier();
    void ReadNumber();
    void ReadString();
    int64_t ReadCharCode();

    std::string_view src_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    uint32_t col_ = 1;
    TToken tok_;
};

}  // namespace oxscript
