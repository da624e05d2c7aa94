#include "tech/regex/RegExp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "testing/ExceptionMessage.h"

namespace {

bool Matches(std::string_view pattern, std::string_view text, bool caseSensitive = false)
{
    return TRegExp::Compile(pattern, caseSensitive)->Search(text);
}

struct TMatchCase {
    const char* pattern;
    const char* text;
    bool caseSensitive;
    bool expected;
};

// The defaults authors rely on, each with a case that would differ under PCRE2's own.
TEST(RegExpTest, KeepsTheAuthorsDefaults)
{
    const TMatchCase cases[] = {
        // the dot takes line breaks
        {"^a.b$", "a\nb", false, true},
        // case ignored unless asked for, Cyrillic included
        {"^москва$", "МОСКВА", false, true},
        {"^москва$", "МОСКВА", true, false},
        {"^(?-i)москва$", "МОСКВА", false, false},
        {"^(?i)москва$", "МОСКВА", true, true},
        // \w \d \s \b are ASCII only
        {"^\\w+$", "abc_09", false, true},
        {"^\\w+$", "слово", false, false},
        {"^\\d$", "\xD9\xA3", false, false},  // an Arabic-Indic digit
        {"^\\s$", "\xC2\xA0", false, false},  // a no-break space
        {"\\bслово\\b", "слово", false, false},
        // Russian ranges take ё and Ё
        {"^[а-я]+$", "ёлка", true, true},
        {"^[А-Я]+$", "ЁЛКА", true, true},
        {"^[а-я]$", "Ё", true, false},
        {"^[А-я]+$", "Ёё", true, true},
        {"^[а-я]$", "Ё", false, true},
        {"^[^а-я]$", "ё", true, false},
        {"^[б-я]$", "ё", true, false},  // not the whole alphabet
        // r switches the ranges off and on again
        {"^(?-r)[а-я]$", "ё", true, false},
        {"^(?-r)(?r)[а-я]$", "ё", true, true},
        {"^(?i-r)[а-я]$", "Ё", false, false},
        // g off makes repetitions lazy; PCRE2 never knew g
        {"^(a+)(?-g)(a+)$", "aaa", false, true},
        {"^(?g)a+$", "aaa", false, true},
        {"^(?-g:a+?)$", "aa", false, true},
        // unknown escapes stand for themselves
        {"^\\y$", "y", false, true},
        // text that is not valid UTF-8 is still searched where it is
        {"abc",
         "\xFF"
         "abc",
         false, true},
    };
    for (const TMatchCase& c : cases)
        EXPECT_EQ(Matches(c.pattern, c.text, c.caseSensitive), c.expected)
            << c.pattern << " / " << c.text;
}

TEST(RegExpTest, RewritesOnlyWhatPcreDoesNotKnow)
{
    EXPECT_EQ(TRegExp::Compile("[а-я]", false)->EnginePattern(), "[а-яё]");
    EXPECT_EQ(TRegExp::Compile("[а-я-z]", false)->EnginePattern(), "[а-я-zё]");
    EXPECT_EQ(TRegExp::Compile("(?ig-r)x", false)->EnginePattern(), "(?i-U)x");
    EXPECT_EQ(TRegExp::Compile("(?r)x", false)->EnginePattern(), "x");
    EXPECT_EQ(TRegExp::Compile("(?r:x)", false)->EnginePattern(), "(?:x)");
    // escapes, quoted runs, POSIX classes and comments are copied untouched
    EXPECT_EQ(TRegExp::Compile("\\[а-я\\]", false)->EnginePattern(), "\\[а-я\\]");
    EXPECT_EQ(TRegExp::Compile("\\Q[а-я]\\E", false)->EnginePattern(), "\\Q[а-я]\\E");
    EXPECT_EQ(TRegExp::Compile("[[:alpha:]а-я]", false)->EnginePattern(), "[[:alpha:]а-яё]");
    EXPECT_EQ(TRegExp::Compile("(?#[а-я])", false)->EnginePattern(), "(?#[а-я])");
    EXPECT_EQ(TRegExp::Compile("(?R)?", false)->EnginePattern(), "(?R)?");
}

struct TErrorCase {
    const char* pattern;
    const char* message;
    int position;  // 1-based character position, 0 for none
};

TEST(RegExpTest, CompileErrorsReadInRussianWithCharacterPositions)
{
    const TErrorCase cases[] = {
        {"", "Не задано выражение", 0},
        {"(ab", "Ошибка расстановки скобок", 4},
        {"ab)", "Скобки расставлены неверно", 3},
        {"ab\\", "Символ \\ недопустим в конце выражения", 3},
        {"[ab", "Ошибка расстановки квадратных скобок", 4},
        {"[z-a]", "Ошибочный диапазон", 4},
        {"*a", "Отсутствует аргумент повторителя", 1},
        {"a**", "Вложенность повторителей *, + и ? не допускается", 3},
        {"a{3,2}", "В повторителе {n,m} n не должно превосходить m", 6},
        {"a{70000}", "Число слишком велико", 8},
        {"\\x{110000}", "Ошибка в записи шестнадцатеричного числа", 9},
        {"a\\x{zz}", "Ошибка в записи шестнадцатеричного числа", 5},
        {"\\x{41", "Ошибка в записи шестнадцатеричного числа", 6},
        {"\\x{}", "Ошибка в записи шестнадцатеричного числа", 4},
        {"(?#abc", "Незавершенный комментарий", 7},
        {"(?z)", "Недопустимый модификатор", 3},
        // Cyrillic letters count as one character each
        {"ёёё(", "Ошибка расстановки скобок", 5},
        // a position after a rewritten class still points into the author's text
        {"[а-я]x)", "Скобки расставлены неверно", 7},
    };
    for (const TErrorCase& c : cases) {
        try {
            TRegExp::Compile(c.pattern, false);
            ADD_FAILURE() << "compiled: " << c.pattern;
        } catch (const ERegExpCompile& e) {
            EXPECT_EQ(e.Message(), c.message) << c.pattern;
            EXPECT_EQ(e.Position(), c.position) << c.pattern;
        }
    }
}

TEST(RegExpTest, TooManyGroupsAndTooLongPatternsAreRefused)
{
    std::string groups;
    for (int i = 0; i < 70000; ++i)
        groups += "()";
    EXPECT_EQ(MessageOf([&] { TRegExp::Compile(groups, false); }), "Слишком длинное выражение");
    TRegExpLimits limits;
    limits.MaxPatternLength = 1 << 20;
    EXPECT_EQ(MessageOf([&] { TRegExp::Compile(groups, false, limits); }), "Слишком много скобок");
    std::string nested(300, '(');
    nested += std::string(300, ')');
    EXPECT_EQ(MessageOf([&] { TRegExp::Compile(nested, false); }), "Слишком сложное выражение");
}

TEST(RegExpTest, OtherCodesNameTheCode)
{
    bool hasPosition = false;
    EXPECT_EQ(RegExpCompileMessage(125, hasPosition), "Внутренняя ошибка (код 125)");
    EXPECT_TRUE(hasPosition);
    EXPECT_EQ(RegExpCompileMessage(123, hasPosition), "Внутренняя ошибка (код 123)");
    EXPECT_FALSE(hasPosition);
}

// A classic exponential pattern stops at the match limit instead of running for ages.
TEST(RegExpTest, CatastrophicBacktrackingEndsInBoundedTime)
{
    const auto re = TRegExp::Compile("\\A((a+)+)\\z", false);
    const std::string text = std::string(200, 'a') + "!";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(re->Search(text), ERegExpLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(re->Search(std::string(200, 'a')));

    const auto deep = TRegExp::Compile("\\A(a|b)*\\z", false);
    TRegExpLimits tight;
    tight.DepthLimit = 50;
    tight.HeapLimitKiB = 1;
    EXPECT_THROW(TRegExp::Compile("\\A(a|b)*\\z", false, tight)->Search(std::string(5000, 'a')),
                 ERegExpLimit);
    EXPECT_TRUE(deep->Search(std::string(5000, 'a')));
}

// Random patterns built from the characters that matter to the rewriter and the engine: each
// compiles or raises ERegExpCompile with a position inside the pattern, and matching ends.
TEST(RegExpTest, FuzzedPatternsCompileOrFailCleanly)
{
    const char* const pieces[] = {"(",  ")",  "[",   "]",   "\\", "-",    "?",   "*", "+",   "{",
                                  "}",  ",",  "a",   "я",   "а",  "ё",    "1",   "^", "$",   "|",
                                  ":",  "#",  "r",   "g",   "i",  "x",    "Q",   "E", "{2}", "(?",
                                  "[:", ":]", "\\x", "\\1", ".",  "\xFF", "\x00"};
    std::mt19937 gen(27);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 24);
    TRegExpLimits limits;
    limits.MatchLimit = 20'000;
    for (int round = 0; round < 20'000; ++round) {
        std::string pattern;
        const int n = length(gen);
        for (int i = 0; i < n; ++i) {
            const char* piece = pieces[pick(gen)];
            pattern.append(piece, piece[0] == 0 ? 1 : std::char_traits<char>::length(piece));
        }
        try {
            const auto re = TRegExp::Compile(pattern, round % 2 == 0, limits);
            try {
                re->Search("aяё1-:" + pattern);
            } catch (const ERegExpLimit&) {}
        } catch (const ERegExpCompile& e) {
            EXPECT_GE(e.Position(), 0);
            EXPECT_LE(e.Position(), static_cast<int>(pattern.size()) + 1) << pattern;
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

}  // namespace
