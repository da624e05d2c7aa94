/*
 * Compiles patterns written by authors and searches text with them. Compile runs TPatternRewriter
 * over the pattern, which walks it once, translates the options and classes that PCRE2 would read
 * differently, and records for each output byte the source character behind it. The result goes to
 * PCRE2 under size, nesting and matching limits, and a failure offset travels back through that
 * record to become a position in the author's pattern. Compiled code and match context then stay
 * unchanged inside TRegExpImpl, while Search allocates its own match data per call.
 */
#include "tech/regex/RegExp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

#include "tech/core/Utf8.h"

namespace {

// ё and Ё lie outside the blocks а..я and А..Я in Unicode (0x451 is above 0x44F, 0x401 below
// 0x410), so a plain range misses them and CopyClass has to add them.
constexpr char32_t kSmallA = 0x430, kSmallYa = 0x44F, kSmallYo = 0x451;
constexpr char32_t kCapitalA = 0x410, kCapitalYa = 0x42F, kCapitalYo = 0x401;

bool IsQuantifierChar(char32_t c)
{
    return c == '*' || c == '+' || c == '?' || c == '}';
}

// Spells our defaults out for PCRE2: inline g and r are taken out of option groups (g becomes
// PCRE2's U, inverted; r switches the Russian ranges), and a class with a range over а..я or
// А..Я gets ё or Ё added. Every byte written remembers the character it came from, so that
// error positions point into the author's text.
class TPatternRewriter {
public:
    // Only a view is kept, so the pattern text has to outlive the rewriter; CharBefore still reads
    // it after PCRE2 has failed.
    explicit TPatternRewriter(std::string_view src) : src_(src) {}

    // Each Step consumes at least one source character, which is what ends the loop. Run has to
    // come before OriginOf, which relies on the closing entry in origin_.
    void Run()
    {
        while (pos_ < src_.size())
            Step();
        origin_.push_back(charIndex_);  // the end of the pattern
    }

    const std::string& Output() const { return out_; }
    // 0-based character index in the source of the output byte at offset (or of the end).
    int OriginOf(size_t offset) const
    {
        // For "(ab" PCRE2 reports the missing parenthesis at offset 3; origin_ holds 0, 1, 2 and
        // the end entry 3, so the author is shown position 4.
        return offset < origin_.size() ? origin_[offset] : origin_.back();
    }
    // The source character before the 0-based character index (0 at the start).
    char32_t CharBefore(int index) const
    {
        size_t p = 0;
        char32_t last = 0;
        for (int i = 0; i < index && p < src_.size(); ++i)
            last = Utf8Next(src_, p);
        return last;
    }

private:
    bool AtEnd() const { return pos_ >= src_.size(); }
    char32_t Peek(size_t ahead = 0) const
    {
        size_t p = pos_;
        char32_t c = 0;
        for (size_t i = 0; i <= ahead; ++i) {
            if (p >= src_.size())
                return 0;
            c = Utf8Next(src_, p);
        }
        return c;
    }
    // Copies one source character as it is.
    char32_t Copy()
    {
        const size_t start = pos_;
        const char32_t c = Utf8Next(src_, pos_);
        out_.append(src_.substr(start, pos_ - start));
        // One entry per byte, not per character: я takes two bytes and both carry the same index,
        // which keeps origin_ parallel to out_.
        origin_.insert(origin_.end(), pos_ - start, charIndex_);
        ++charIndex_;
        return c;
    }
    void Skip()
    {
        Utf8Next(src_, pos_);
        ++charIndex_;
    }
    void Emit(std::string_view text)
    {
        out_.append(text);
        // Inserted bytes borrow the index of the next source character and do not advance it. In
        // "[а-я]x)" the added ё is charged to the "]" at index 4, and the stray ")" still reports
        // position 7.
        origin_.insert(origin_.end(), text.size(), charIndex_);
    }

    // An escape: the backslash and what belongs to it ("\Q...\E" and "\x{...}" whole).
    void CopyEscape()
    {
        const int at = charIndex_;
        Copy();
        if (AtEnd()) {
            Fail(PCRE2_ERROR_END_BACKSLASH, at);
            return;
        }
        const char32_t c = Copy();
        if (c == 'x' && Peek() == '{') {
            CheckHexCode();
            return;
        }
        if (c == 'Q') {
            // Brackets and parentheses in a quoted run must not reach CopyClass or OpenGroup. The
            // loop halts before \E, which the caller then copies as an ordinary escape; an
            // unclosed run extends to the end.
            while (!AtEnd() && !(Peek() == '\\' && Peek(1) == 'E'))
                Copy();
        } else if ((c == 'x' || c == 'o' || c == 'N' || c == 'p' || c == 'P' || c == 'g' ||
                    c == 'k') &&
                   Peek() == '{') {
            while (!AtEnd() && Copy() != '}') {}
        }
    }

    // "{hex}" after \x: PCRE2 names a bad code in ways that do not all say so.
    void CheckHexCode()
    {
        Copy();  // {
        uint32_t value = 0;
        int digits = 0;
        while (!AtEnd() && Peek() != '}') {
            const char32_t d = Peek();
            const bool hex =
                (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F');
            if (!hex) {
                Fail(PCRE2_ERROR_INVALID_HEXADECIMAL, charIndex_);
                return;
            }
            // d | 0x20 folds A-F onto a-f. Testing value after each digit also rules out overflow:
            // at most 0x10FFFF goes into the next multiplication, and 16 times that fits in 32
            // bits.
            value = value * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
            ++digits;
            if (value > 0x10FFFF) {
                Fail(PCRE2_ERROR_CODE_POINT_TOO_BIG, charIndex_);
                return;
            }
            Copy();
        }
        // Reached on "}" or at the end of the pattern, so "\x{}" and "\x{41" give the same error,
        // at the index where a digit or the brace was due.
        if (AtEnd() || digits == 0) {
            Fail(PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS, charIndex_);
            return;
        }
        Copy();  // }
    }

    // Remembers the first error found while rewriting; the rest is copied as it stands.
    void Fail(int code, int index)
    {
        if (errorCode_ == 0) {
            errorCode_ = code;
            errorIndex_ = index;
        }
    }

    void Step()
    {
        const char32_t c = Peek();
        if (c == '\\')
            CopyEscape();
        else if (c == '[')
            CopyClass();
        else if (c == '(' && Peek(1) == '?')
            OpenGroup();
        else
            Copy();
    }

    // Copies a class through its closing bracket, tracking plain range ends on the way. The
    // letters to add are only noted, and are written just before "]" so that they cannot split a
    // range. An unclosed class gets nothing added and is left for PCRE2 to refuse.
    void CopyClass()
    {
        Copy();  // [
        if (Peek() == '^')
            Copy();
        if (Peek() == ']')
            Copy();  // a leading ] is a member
        bool addSmallYo = false, addCapitalYo = false;
        char32_t last = 0;  // the last plain member, a possible range start
        while (!AtEnd()) {
            const char32_t c = Peek();
            if (c == ']') {
                if (addSmallYo)
                    AppendUtf8Emit(kSmallYo);
                if (addCapitalYo)
                    AppendUtf8Emit(kCapitalYo);
                Copy();
                return;
            }
            if (c == '[' && Peek(1) == ':') {
                Copy();
                Copy();
                while (!AtEnd() && !(Peek() == ':' && Peek(1) == ']'))
                    Copy();
                if (!AtEnd()) {
                    Copy();
                    Copy();
                }
                last = 0;
            } else if (c == '\\') {
                CopyEscape();
                last = 0;
            } else if (c == '-' && last != 0 && Peek(1) != ']' && Peek(1) != '\\' && Peek(1) != 0) {
                // A hyphen builds a range only between two plain members. Before "]" it is
                // literal, and before an escape the upper end is not worked out.
                Copy();
                const char32_t hi = Copy();
                // The range must span the whole alphabet of one case: [б-я] adds nothing, while
                // [А-я] satisfies both tests and gains ё and Ё. In a negated class the added
                // letter is excluded as well.
                if (russian_ && last <= kSmallA && hi >= kSmallYa)
                    addSmallYo = true;
                if (russian_ && last <= kCapitalA && hi >= kCapitalYa)
                    addCapitalYo = true;
                // A finished range cannot start another: in [а-я-z] the second hyphen becomes a
                // plain member.
                last = 0;
            } else {
                last = Copy();
            }
        }
    }

    void AppendUtf8Emit(char32_t c)
    {
        std::string s;
        AppendUtf8(s, c);
        Emit(s);
    }

    // "(?" followed by option letters and ")" or ":"; anything else is copied unchanged.
    void OpenGroup()
    {
        if (Peek(2) == '#') {  // a comment runs to the first ")"
            while (!AtEnd() && Copy() != ')') {}
            return;
        }
        size_t k = 2;
        for (;; ++k) {
            const char32_t c = Peek(k);
            if (c == 0)
                break;
            if (c != '-' && std::u32string_view(U"imnsxJUgr").find(c) == std::u32string_view::npos)
                break;
        }
        const char32_t end = Peek(k);
        if (k == 2 || (end != ')' && end != ':')) {
            // Openings such as "(?:", "(?=" or "(?R)" end here; with only "(" copied, the
            // following Steps carry the rest over.
            Copy();
            return;
        }
        Skip();  // (
        Skip();  // ?
        std::string on, off;
        bool negative = false;
        for (size_t i = 2; i < k; ++i) {
            const char32_t c = Peek();
            Skip();
            if (c == '-') {
                negative = true;
            } else if (c == 'r') {
                // This letter is not passed on to PCRE2; it only sets what CopyClass consults for
                // the classes that follow.
                russian_ = !negative;
            } else if (c == 'g') {
                (negative ? on : off).push_back('U');
            } else {
                (negative ? off : on).push_back(static_cast<char>(c));
            }
        }
        // PCRE2 refuses a second "-"; one is kept when the author wrote several.
        const bool terminatorIsColon = end == ':';
        Skip();  // ) or :
        std::string group;
        // For "(?ig-r)" on is "i", off is "U" and russian_ turns false, which yields "(?i-U)". A
        // bare "(?r)" leaves both empty and disappears, but "(?r:" must still open a group to
        // match its ")".
        if (!on.empty() || !off.empty()) {
            group = "(?" + on;
            if (!off.empty())
                group += "-" + off;
            group += terminatorIsColon ? ":" : ")";
        } else if (terminatorIsColon) {
            group = "(?:";
        }
        Emit(group);
    }

public:
    int errorCode_ = 0;
    int errorIndex_ = 0;

private:
    std::string_view src_;
    size_t pos_ = 0;
    int charIndex_ = 0;
    bool russian_ = true;
    std::string out_;
    std::vector<int> origin_;
};

struct TCodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct TCompileContextFree {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct TMatchContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct TMatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// Defined here so that the header needs no PCRE2 types. After Compile nothing writes to it, which
// lets concurrent Search calls share one instance.
class TRegExpImpl {
public:
    std::string enginePattern;
    std::unique_ptr<pcre2_code, TCodeFree> code;
    std::unique_ptr<pcre2_match_context, TMatchContextFree> matchContext;
};

bool LeavesClassOpen(const ERegExpCompile& e)
{
    return e.Code() == PCRE2_ERROR_MISSING_SQUARE_BRACKET;
}

std::string RegExpCompileMessage(int code, bool& hasPosition)
{
    hasPosition = true;
    switch (code) {
    case PCRE2_ERROR_PATTERN_TOO_LARGE:
    case PCRE2_ERROR_PATTERN_STRING_TOO_LONG:
        return "Слишком длинное выражение";
    case PCRE2_ERROR_TOO_MANY_CAPTURES:
    case PCRE2_ERROR_SUBPATTERN_NUMBER_TOO_BIG:
        return "Слишком много скобок";
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
        return "Ошибка расстановки скобок";
    case PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS:
        return "Скобки расставлены неверно";
    case PCRE2_ERROR_INVALID_HEXADECIMAL:
    case PCRE2_ERROR_CODE_POINT_TOO_BIG:
    case PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS:
    case PCRE2_ERROR_UNICODE_DISALLOWED_CODE_POINT:
        return "Ошибка в записи шестнадцатеричного числа";
    case PCRE2_ERROR_CLASS_RANGE_ORDER:
    case PCRE2_ERROR_CLASS_INVALID_RANGE:
        return "Ошибочный диапазон";
    case PCRE2_ERROR_END_BACKSLASH:
        return "Символ \\ недопустим в конце выражения";
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
        return "Ошибка расстановки квадратных скобок";
    case PCRE2_ERROR_QUANTIFIER_INVALID:
    case PCRE2_ERROR_VERB_UNKNOWN:  // "(*" where a group was meant
    case PCRE2_ERROR_ALPHA_ASSERTION_UNKNOWN:
        return "Отсутствует аргумент повторителя";
    case PCRE2_ERROR_QUANTIFIER_TOO_BIG:
        return "Число слишком велико";
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
        return "В повторителе {n,m} n не должно превосходить m";
    case PCRE2_ERROR_MISSING_COMMENT_CLOSING:
        return "Незавершенный комментарий";
    case PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP:
    case PCRE2_ERROR_PATTERN_TOO_COMPLICATED:
    case PCRE2_ERROR_PARENTHESES_STACK_CHECK:
    case PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED:
        return "Слишком сложное выражение";
    case PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY:
    case PCRE2_ERROR_INVALID_HYPHEN_IN_OPTIONS:
        return "Недопустимый модификатор";
    default:
        break;
    }
    // Codes below 100 are not compile errors, and the listed internal ones describe PCRE2's own
    // state rather than a place in the pattern. Thus 125 keeps its position and 123 does not,
    // though both get the generic text.
    hasPosition =
        code >= 100 && code != PCRE2_ERROR_HEAP_FAILED &&
        code != PCRE2_ERROR_INTERNAL_UNEXPECTED_REPEAT &&
        code != PCRE2_ERROR_INTERNAL_CODE_OVERFLOW && code != PCRE2_ERROR_INTERNAL_STUDY_ERROR &&
        code != PCRE2_ERROR_INTERNAL_OVERRAN_WORKSPACE &&
        code != PCRE2_ERROR_INTERNAL_MISSING_SUBPATTERN &&
        code != PCRE2_ERROR_INTERNAL_UNKNOWN_NEWLINE &&
        code != PCRE2_ERROR_INTERNAL_PARSED_OVERFLOW &&
        code != PCRE2_ERROR_INTERNAL_BAD_CODE_LOOKBEHINDS &&
        code != PCRE2_ERROR_INTERNAL_BAD_CODE_AUTO_POSSESS &&
        code != PCRE2_ERROR_INTERNAL_BAD_CODE && code != PCRE2_ERROR_INTERNAL_BAD_CODE_IN_SKIP;
    return "Внутренняя ошибка (код " + std::to_string(code) + ")";
}

TRegExp::TRegExp(std::unique_ptr<TRegExpImpl> impl) : impl_(std::move(impl)) {}

TRegExp::~TRegExp() = default;

const std::string& TRegExp::EnginePattern() const
{
    return impl_->enginePattern;
}

std::unique_ptr<TRegExp> TRegExp::Compile(std::string_view pattern, bool caseSensitive,
                                          const TRegExpLimits& limits)
{
    if (pattern.empty())
        throw ERegExpCompile("Не задано выражение", 0, 0);
    // size() counts bytes. Checking before the rewriter runs bounds its work as well.
    if (pattern.size() > limits.MaxPatternLength)
        throw ERegExpCompile("Слишком длинное выражение", 0, PCRE2_ERROR_PATTERN_STRING_TOO_LONG);

    TPatternRewriter rewriter(pattern);
    rewriter.Run();
    if (rewriter.errorCode_ != 0) {
        bool hasPosition = false;
        throw ERegExpCompile(RegExpCompileMessage(rewriter.errorCode_, hasPosition),
                             rewriter.errorIndex_ + 1, rewriter.errorCode_);
    }
    auto impl = std::make_unique<TRegExpImpl>();
    impl->enginePattern = rewriter.Output();

    std::unique_ptr<pcre2_compile_context, TCompileContextFree> compileContext(
        pcre2_compile_context_create(nullptr));
    std::unique_ptr<pcre2_match_context, TMatchContextFree> matchContext(
        pcre2_match_context_create(nullptr));
    if (!compileContext || !matchContext)
        throw std::bad_alloc();
    // The same limit is applied again to the rewritten text, which can be longer than the source:
    // "[а-я]" grows by the two bytes of ё.
    pcre2_set_max_pattern_length(compileContext.get(), limits.MaxPatternLength);
    pcre2_set_parens_nest_limit(compileContext.get(), 250);
    // Unknown escapes stand for themselves, as authors are used to.
    pcre2_set_compile_extra_options(compileContext.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);

    // MATCH_INVALID_UTF lets Search accept arbitrary bytes instead of failing on them. NEVER_UCP
    // stops a pattern from turning on Unicode meanings for \w and \d by itself, and
    // NEVER_BACKSLASH_C forbids \C, which could split a UTF-8 character.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL |
                       PCRE2_NEVER_BACKSLASH_C | PCRE2_NEVER_UCP;
    if (!caseSensitive)
        options |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    impl->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(impl->enginePattern.data()),
                                   impl->enginePattern.size(), options, &errorCode, &errorOffset,
                                   compileContext.get()));
    if (!impl->code) {
        bool hasPosition = false;
        std::string message = RegExpCompileMessage(errorCode, hasPosition);
        // errorOffset counts bytes of the rewritten pattern. For "a**" it maps to index 2, and the
        // character before that is "*", so the message speaks of nested repeats; "*a" maps to
        // index 0 and keeps the plain text.
        const int index = rewriter.OriginOf(errorOffset);
        if (errorCode == PCRE2_ERROR_QUANTIFIER_INVALID && index > 0 &&
            IsQuantifierChar(rewriter.CharBefore(index)))
            message = "Вложенность повторителей *, + и ? не допускается";
        throw ERegExpCompile(message, hasPosition ? index + 1 : 0, errorCode);
    }
    pcre2_set_match_limit(matchContext.get(), limits.MatchLimit);
    pcre2_set_depth_limit(matchContext.get(), limits.DepthLimit);
    pcre2_set_heap_limit(matchContext.get(), limits.HeapLimitKiB);
    impl->matchContext = std::move(matchContext);
    return std::unique_ptr<TRegExp>(new TRegExp(std::move(impl)));
}

bool TRegExp::Search(std::string_view text) const
{
    // Match data is written during a match, so each call needs its own.
    std::unique_ptr<pcre2_match_data, TMatchDataFree> data(
        pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
    if (!data)
        throw std::bad_alloc();
    const int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, 0, data.get(), impl_->matchContext.get());
    if (rc >= 0)
        return true;
    switch (rc) {
    case PCRE2_ERROR_NOMATCH:
        return false;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
        // The search was abandoned halfway, so neither true nor false would be a correct answer.
        throw ERegExpLimit("Выражение слишком сложно для сопоставления с этим текстом");
    default:
        throw Exception("Ошибка сопоставления с выражением (код " + std::to_string(rc) + ")");
    }
}
