/*
 * Checks the text helpers on UTF-8 strings: splitting, trimming, cutting, replacing, comparing,
 * converting to UTF-16 and hexadecimal, and casting objects with readable class names. Many inputs
 * are Cyrillic, where a letter takes two bytes, so a helper that counted bytes instead of
 * characters would give other positions and lengths. Most tests walk a local table of inputs and
 * expected results, while failures are compared as message text through MessageOf. The small class
 * family near the end exists for the cast and class-name tests.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "testing/ExceptionMessage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

}  // namespace

TEST(MiscUtils, SplitAndJoin)
{
    struct Case {
        std::string text;
        char32_t ch;
        Lines pieces;
        bool result;
    };
    // Every separator ends a piece, so n separators give n + 1 pieces, empty ones included. Empty
    // text still adds one empty piece, but the result is false.
    const Case cases[] = {
        {"", U',', {""}, false},
        {"a", U',', {"a"}, true},
        {"a,,b,", U',', {"a", "", "b", ""}, true},
        {",", U',', {"", ""}, true},
        {"один;два;три", U';', {"один", "два", "три"}, true},
        {"поЖаЖре", U'Ж', {"по", "а", "ре"}, true},  // a Cyrillic separator
    };
    for (const Case& c : cases) {
        // The entry already in the list must survive, because SplitStr appends to the list and
        // does not replace it.
        Lines list{"kept"};
        EXPECT_EQ(SplitStr(c.text, c.ch, list), c.result) << c.text;
        Lines expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(list, expected) << c.text;
        // Joining the pieces again gives the text back.
        if (c.ch == U',') {
            // Only the comma rows are joined, since the table holds the separator as a code point
            // while JoinStrings takes a string.
            EXPECT_EQ(JoinStrings(c.pieces, ","), c.text);
        }
    }
    EXPECT_EQ(JoinStrings({}, ", "), "");
    EXPECT_EQ(JoinStrings({"a", "b"}, ", "), "a, b");
}

TEST(MiscUtils, BlanksAndParts)
{
    EXPECT_EQ(NormalizeSentence("  Иван   Петров  "), "Иван Петров");
    EXPECT_EQ(NormalizeSentence("   "), "");
    EXPECT_EQ(NormalizeSentence("a\tb  c"), "a\tb c");  // only code 32 is a blank
    // TrimSpaces stops at the tab, so just the one space after it goes. TrimBlanks below removes
    // tabs and line ends as well.
    EXPECT_EQ(TrimSpaces("  x y \t "), "x y \t");
    EXPECT_EQ(TrimSpaces("\t x \n"), "\t x \n");
    EXPECT_EQ(TrimSpaces("    "), "");
    EXPECT_EQ(TrimBlanks("\t x y \r\n"), "x y");
    EXPECT_EQ(TrimBlanks(" \t "), "");

    EXPECT_EQ(ExtractNamePart("Port=211"), "Port");
    EXPECT_EQ(ExtractValuePart("Port=211"), "211");
    // The first equals sign divides name from value; later ones belong to the value. Without any,
    // both parts are empty.
    EXPECT_EQ(ExtractValuePart("a=b=c"), "b=c");
    EXPECT_EQ(ExtractNamePart("=x"), "");
    EXPECT_EQ(ExtractNamePart("no equals"), "");
    EXPECT_EQ(ExtractValuePart("no equals"), "");

    EXPECT_EQ(ExtractAfterLastChar("a.b.c", U'.'), "c");
    // An empty result can mean that the character is missing or that it is the last one.
    EXPECT_EQ(ExtractAfterLastChar("abc", U'.'), "");
    EXPECT_EQ(ExtractAfterLastChar("abc.", U'.'), "");
    // Positions count from 1, which leaves 0 to mean not found.
    EXPECT_EQ(LastCharPos(U'.', "a.b.c"), 4);
    EXPECT_EQ(LastCharPos(U'.', "abc"), 0);
    EXPECT_EQ(LastCharPos(U'ж', "жук ёж"), 6);  // characters, not bytes
    EXPECT_EQ(LastCharPos(U'.', "Ёж.txt"), 3);
    EXPECT_EQ(RemoveChar("a-b--c-", U'-'), "abc");
    EXPECT_EQ(RemoveChar("ёлка-ёж", U'ё'), "лка-ж");
    EXPECT_TRUE(ConsistsOfChar("---", U'-'));
    EXPECT_TRUE(ConsistsOfChar("ЯЯ", U'Я'));
    // Empty text is refused although it contains no other character either.
    EXPECT_FALSE(ConsistsOfChar("", U'-'));
    EXPECT_FALSE(ConsistsOfChar("--+", U'-'));
    EXPECT_FALSE(ConsistsOfChar("Я", U'-'));

    EXPECT_EQ(DefaultIfEmpty("", "<нет>"), "<нет>");
    EXPECT_EQ(DefaultIfEmpty("x", "<нет>"), "x");
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

TEST(MiscUtils, CharacterClasses)
{
    EXPECT_TRUE(ContainsControlCharacters("a\tb"));
    // The length is given because a string built from the bare literal would end at the null
    // character and hold just "a".
    EXPECT_TRUE(ContainsControlCharacters(std::string("a\0b", 3)));
    EXPECT_FALSE(ContainsControlCharacters("Привет, мир"));
    EXPECT_TRUE(ContainsDisplayableCharacters("  .  "));
    EXPECT_TRUE(ContainsDisplayableCharacters(" Ё "));
    EXPECT_FALSE(ContainsDisplayableCharacters(" \t\r\n "));
    EXPECT_FALSE(ContainsDisplayableCharacters(""));
    EXPECT_TRUE(ContainsNullChar(std::string("ab\0", 3)));
    EXPECT_FALSE(ContainsNullChar("ab"));
    EXPECT_TRUE(StringsContainNullChar({"a", std::string(1, '\0')}));
    EXPECT_FALSE(StringsContainNullChar({"a", "b"}));
}

TEST(MiscUtils, CharacterCountedCuts)
{
    // TruncateWithEllipsis: text, limit, result.
    struct Case {
        std::string text;
        int n;
        std::string result;
    };
    // Text that fits is returned unchanged. Otherwise limit - 3 characters are kept and followed
    // by dots, so limit 6 turns abcdefgh into abc and three dots. Dots that end the kept part
    // count towards the three, which can make the result shorter than the limit: "a.." becomes
    // "a...". Limit 3 leaves no room for a prefix and gives an empty string, not bare dots.
    const Case cases[] = {
        {"abcdefgh", 6, "abc..."},
        {"ab.defgh", 6, "ab..."},  // the prefix ab. is completed to three dots
        {"a..defgh", 6, "a..."},
        {"...defgh", 6, "..."},
        {"abcd", 3, ""},
        {"abcdefgh", 4, "a..."},
        {"abcdefgh", 8, "abcdefgh"},
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"abc", -1, ""},
        {"Съешь же ещё этих", 10, "Съешь ж..."},  // counted in characters
        {"Ёжики", 5, "Ёжики"},
        {"Ёжики!", 5, "Ёж..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateWithEllipsis(c.text, c.n), c.result) << c.text << " to " << c.n;

    EXPECT_EQ(RightChars("abcdef", 2), "ef");
    EXPECT_EQ(RightChars("abc", 10), "abc");
    EXPECT_EQ(RightChars("abc", 0), "");
    EXPECT_EQ(RightChars("abc", -2), "");
    EXPECT_EQ(RightChars("ёлочка", 3), "чка");
}

TEST(MiscUtils, ReplaceAndEscape)
{
    struct Case {
        std::string text, pattern, replacement;
        bool caseSensitive;
        std::string result;
        int count;
    };
    // The search goes on after the replaced text, so in "aaa" the last letter has no partner left.
    // The replacement is inserted literally, and $& is not expanded to the match. An empty
    // pattern, which would fit at every position, counts as no match.
    const Case cases[] = {
        {"aaa", "aa", "b", true, "ba", 1},  // non-overlapping, left to right
        {"abcABC", "b", "-", true, "a-cABC", 1},
        {"abcABC", "b", "-", false, "a-cA-C", 2},
        {"Ёлка и ёлка", "ЁЛКА", "ель", false, "ель и ель", 2},  // Cyrillic with Ё
        {"Ёлка и ёлка", "ёлка", "ель", true, "Ёлка и ель", 1},
        {"ПРИВЕТ привет", "Привет", "<$&>", false, "<$&> <$&>", 2},
        {"text", "", "x", false, "text", 0},
        {"", "a", "b", false, "", 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the call writes the count even when it is zero.
        int count = -1;
        EXPECT_EQ(StringReplaceCount(c.text, c.pattern, c.replacement, count, c.caseSensitive),
                  c.result)
            << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }

    // The ampersands that the escaping itself adds must not be escaped again, or "<" would end as
    // "&amp;lt;".
    EXPECT_EQ(EscapeHtml("<&>"), "&lt;&amp;&gt;");
    EXPECT_EQ(EscapeHtml("a &amp; b"), "a &amp;amp; b");  // an existing entity is escaped again
    EXPECT_EQ(EscapeHtml("нет разметки"), "нет разметки");
}

TEST(MiscUtils, ShiftRegExpBackReferences)
{
    struct Case {
        std::string in, out;
    };
    // Each reference \1 to \8 goes up by one, which keeps it pointing at its group once another
    // group opens in front of them all. A backslash is read together with the character after it,
    // so \\1 is a literal backslash and a plain 1. A comment that is not closed runs to the end of
    // the text.
    const Case cases[] = {
        {R"((a)\1)", R"((a)\2)"},
        {R"((a)\1(?#see \1)\1)", R"((a)\2(?#see \1)\2)"},  // comments stay as written
        {R"(\1\2\3\4\5\6\7\8)", R"(\2\3\4\5\6\7\8\9)"},
        {R"(\\1)", R"(\\1)"},  // an escaped backslash followed by a digit
        {R"(\0\d\()", R"(\0\d\()"},
        {R"(\(?#\1)", R"(\(?#\2)"},  // an escaped parenthesis opens no comment
        {R"((?#open \1)", R"((?#open \1)"},
        {"trailing\\", "trailing\\"},
        {"ё\\1", "ё\\2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShiftRegExpBackReferences(c.in), c.out) << c.in;
    // \9 would become \10, beyond the single digit handled here, so it raises. Inside a comment,
    // as in the next check, it is plain text.
    EXPECT_EQ(MessageOf([] { ShiftRegExpBackReferences(R"((a)\9)"); }),
              "Ссылка \"\\9\" не поддерживается.");
    EXPECT_EQ(ShiftRegExpBackReferences(R"((?#\9))"), R"((?#\9))");
}

TEST(MiscUtils, SplitWordsWithPositions)
{
    TPositionedStrings list;
    SplitWordsWithPositions("  ab  cd e", U' ', true, list);
    // Each piece is a word with the separators that follow it, and separators at the start form a
    // piece of their own. Joined in order, the pieces give the text back. Positions count from 1:
    // "ab  " starts at 3 and takes 4 characters, so "cd " starts at 7.
    const TPositionedStrings expected = {{"  ", 1}, {"ab  ", 3}, {"cd ", 7}, {"e", 10}};
    EXPECT_EQ(list, expected);

    list.clear();
    SplitWordsWithPositions("ёж и уж ", U' ', true, list);
    // These are character positions; in bytes the words would start at 1, 6 and 9.
    const TPositionedStrings cyrillic = {{"ёж ", 1}, {"и ", 4}, {"уж ", 6}};
    EXPECT_EQ(list, cyrillic);

    list.clear();
    // With false the words are still found, but just their positions are filled in.
    SplitWordsWithPositions("ёж и уж", U' ', false, list);
    const TPositionedStrings positions = {{"", 1}, {"", 4}, {"", 6}};
    EXPECT_EQ(list, positions);

    list.clear();
    SplitWordsWithPositions("", U' ', true, list);
    EXPECT_TRUE(list.empty());
    SplitWordsWithPositions("   ", U' ', true, list);
    EXPECT_EQ(list, (TPositionedStrings{{"   ", 1}}));
}

TEST(MiscUtils, StringLists)
{
    Lines dest{"x"};
    CopyStrings({"a", "b"}, dest);
    EXPECT_EQ(dest, (Lines{"x", "a", "b"}));
    // Source and destination are the same list here. The call must add the three original elements
    // once, without following its own growth or reading through references that the growth made
    // invalid.
    AppendStrings(dest, dest);
    EXPECT_EQ(dest, (Lines{"x", "a", "b", "x", "a", "b"}));
    // AssignStrings replaces the contents, unlike the calls around it, which append.
    AssignStrings({"c"}, dest);
    EXPECT_EQ(dest, (Lines{"c"}));
    StringArrayToStrings({"d"}, dest);
    EXPECT_EQ(dest, (Lines{"c", "d"}));
    EXPECT_EQ(CopyString("ёж"), "ёж");
    EXPECT_TRUE(SameStrings({"a", "b"}, {"a", "b"}));
    EXPECT_FALSE(SameStrings({"a", "b"}, {"a", "B"}));
    EXPECT_FALSE(SameStrings({"a"}, {"a", ""}));
}

TEST(MiscUtils, CaseInsensitiveComparison)
{
    EXPECT_TRUE(SameAnsiUpper("ёлка Tree", "ЁЛКА tREE"));
    EXPECT_FALSE(SameAnsiUpper("Ёлка", "Елка"));  // Ё is its own letter
    EXPECT_EQ(IndexOfAnsiUpper({"один", "ДВА", "три"}, "два"), 1);
    EXPECT_EQ(IndexOfAnsiUpper({"один"}, "Два"), -1);

    struct Case {
        std::string a, b;
        int result;
    };
    // Ё sorts between Е and Ж, although its code points lie outside the main Cyrillic range. Latin
    // letters come before Cyrillic ones, and a text comes before a longer one that begins with it.
    const Case cases[] = {
        {"абв", "АБВ", 0},       {"Ель", "ёж", -1},     {"ёж", "Жук", -1}, {"яблоко", "Ёж", 1},
        {"apple", "Banana", -1}, {"Zeta", "альфа", -1}, {"", "a", -1},     {"ab", "a", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareUiText(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(MiscUtils, StrictConversions)
{
    EXPECT_EQ(StrictAnsiToWide("Ёж 😀"), u"Ёж 😀");
    EXPECT_EQ(StrictWideToAnsi(u"Ёж 😀"), "Ёж 😀");
    // These bytes are the replacement character U+FFFD itself. It is valid input, so its presence
    // in a result cannot serve as a sign of failure.
    EXPECT_EQ(StrictWideToAnsi(StrictAnsiToWide("\xEF\xBF\xBD")), "\xEF\xBF\xBD");
    EXPECT_EQ(MessageOf([] { StrictAnsiToWide("ab\xC0\xAF"); }),
              "Can't convert character with code 192 (\"\\xC0\") to Unicode.");
    // 0xD0 opens a two-byte sequence, and the text ends before the second byte.
    EXPECT_EQ(MessageOf([] { StrictAnsiToWide("\xD0"); }),
              "Can't convert character with code 208 (\"\\xD0\") to Unicode.");
    // A literal may not contain a surrogate on its own, hence the casts. 0xD800 is 55296 and must
    // be followed by a low surrogate, not by "b".
    const std::u16string loneSurrogate{u'a', static_cast<char16_t>(0xD800), u'b'};
    EXPECT_EQ(MessageOf([&] { StrictWideToAnsi(loneSurrogate); }),
              "Can't convert character with code 55296 from Unicode.");
    // Both halves of a pair are present but in the wrong order, so the first one, 0xDC00 or 56320,
    // is reported.
    const std::u16string lowFirst{static_cast<char16_t>(0xDC00), static_cast<char16_t>(0xD800)};
    EXPECT_EQ(MessageOf([&] { StrictWideToAnsi(lowFirst); }),
              "Can't convert character with code 56320 from Unicode.");
}

TEST(MiscUtils, Hexadecimal)
{
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    EXPECT_EQ(BufferToHex(bytes, 4), "001FA0FF");
    EXPECT_EQ(BufferToHex(bytes, 0), "");
    EXPECT_EQ(BufferToHex(bytes, -1), "");
    EXPECT_EQ(StrToHex("Ё"), "D081");
    unsigned char out[4] = {};
    // Digits of either case are read, and the buffer must have room for half as many bytes as
    // there are digits.
    HexToBuffer("001fA0Ff", out);
    // The lengths are explicit because the first byte is zero and would end a C string at once.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4),
              std::string(reinterpret_cast<const char*>(bytes), 4));
    EXPECT_EQ(HexToStr("D081"), "Ё");
    // An odd number of digits is an assertion failure, whereas a bad digit raises an error that
    // names its position, counted from 1.
    EXPECT_THROW(HexToBuffer("ABC", out), EAssertionFailed);
    // Bad digits are refused without echoing the text, which may be key material.
    EXPECT_EQ(MessageOf([] { HexToStr("00G1"); }), "Invalid hexadecimal digit at position 3.");
    EXPECT_EQ(MessageOf([] { HexToStr("0x"); }), "Invalid hexadecimal digit at position 2.");
}

TEST(MiscUtils, Booleans)
{
    EXPECT_EQ(ConvertBooleanToString(true), "T");
    EXPECT_EQ(ConvertBooleanToString(false), "F");
    EXPECT_TRUE(ConvertStringToBoolean("T"));
    EXPECT_FALSE(ConvertStringToBoolean("F"));
    for (const char* bad : {"t", "", "TRUE", "1"})
        EXPECT_EQ(MessageOf([&] { ConvertStringToBoolean(bad); }),
                  Format("Can't convert string \"%s\" to boolean.", bad));
}

namespace ns {
// The virtual destructor makes the family polymorphic, so the real class can be found through a
// base pointer and an object can be deleted through one.
struct ToxBase {
    virtual ~ToxBase() = default;
};
struct ToxDerived : ToxBase {};
struct ToxOther : ToxBase {};
// Serves to show that ClassNameOf leaves out the template arguments as well as the namespace.
template <class T>
struct TWrapper : ToxBase {};
}  // namespace ns

TEST(MiscUtils, ClassNamesAndCasts)
{
    EXPECT_EQ(NiceClassName("ToxTest"), "oxTest");
    EXPECT_EQ(NiceClassName("tLower"), "Lower");
    EXPECT_EQ(MessageOf([] { NiceClassName("Foo"); }),
              "The first character of the name \"Foo\" must be \"T\".");
    EXPECT_EQ(MessageOf([] { NiceClassName(""); }),
              "The first character of the name \"\" must be \"T\".");

    EXPECT_EQ(ClassNameOf(typeid(ns::ToxDerived)), "ToxDerived");
    EXPECT_EQ(ClassNameOf(typeid(ns::TWrapper<int>)), "TWrapper");

    ns::ToxDerived derived;
    ns::ToxOther other;
    ns::ToxBase* base = &derived;
    EXPECT_EQ(CastObject<ns::ToxDerived>(base), &derived);
    // A null pointer passes through as null and is not a failed cast.
    EXPECT_EQ(CastObject<ns::ToxDerived>(static_cast<ns::ToxBase*>(nullptr)), nullptr);
    // The message must name the object's real class, not the ToxBase of the pointer, and both
    // names appear without their leading T.
    base = &other;
    EXPECT_EQ(MessageOf([&] { CastObject<ns::ToxDerived>(base); }),
              "Can't convert object of class \"oxOther\" to \"oxDerived\".");

    std::unique_ptr<ns::ToxBase> owned = std::make_unique<ns::ToxDerived>();
    // Ownership moves with the cast: owned is given up and the result holds the same object under
    // the derived type.
    std::unique_ptr<ns::ToxDerived> cast = CastObject<ns::ToxDerived>(std::move(owned));
    EXPECT_NE(cast, nullptr);
    // A mismatch frees the object (checked under the address sanitizer) and raises.
    EXPECT_THROW(CastObject<ns::ToxOther>(std::unique_ptr<ns::ToxBase>(std::move(cast))),
                 Exception);

    EXPECT_EQ(MessageOf([] { RaiseClassCastError("ToxModifier", "TQuestion"); }),
              "Can't convert class \"oxModifier\" to \"Question\".");
}
