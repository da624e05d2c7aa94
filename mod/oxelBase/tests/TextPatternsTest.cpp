/*
 * Checks how text patterns score an answer, announce changes and survive storage. A match yields
 * the pattern's quality, a number from 0 to 1, and a miss yields 0. Basic patterns compare words,
 * numbers and masks; regular-expression patterns compile on first evaluation and keep the result
 * until the expression or its case option changes; composites ask their children in order and take
 * the first positive value. The bag tests read stored objects back, then feed in hand-written,
 * cut, altered or very deeply nested bags and expect a refusal to leave the target unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/SearchKit.h"
#include "mod/oxelBase/TextPatterns.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/Streams.h"
#include "testing/StackThread.h"

using namespace choicekit;

namespace {

using namespace searchkit;

// ---- basic patterns

struct BasicCase {
    const char* criterion;
    const char* answer;
    bool matches;
    // Changes one option before the comparison; null leaves the pattern as Basic made it.
    void (*tune)(TBasicTextPattern&);
};

void Precision01(TBasicTextPattern& p)
{
    p.SetPrecision("0.1");
}
void CaseSensitive(TBasicTextPattern& p)
{
    p.SetIsCaseSensitive(true);
}
void NoWildcards(TBasicTextPattern& p)
{
    p.SetAreWildcardsSupported(false);
}
void NoSpaces(TBasicTextPattern& p)
{
    p.SetAreSpacesConsidered(false);
}
void NoNumbers(TBasicTextPattern& p)
{
    p.SetIsNumberAware(false);
}

TEST(BasicTextPattern, ComparesNumbersWordsCaseAndWildcards)
{
    // Comma and point both separate decimals, and the precision is an inclusive tolerance: with
    // 0.1, the answers 3.6 and 3.4 lie exactly 0.1 from 3,5 and match, while 3.61 is 0.11 away and
    // does not. Without number awareness "3,5" and "3.50" are just different texts. With wildcards
    // off the star is an ordinary character, so "мос*" matches "МОС*" but not "Москва".
    const BasicCase cases[] = {
        {"3,5", "3.50", true, nullptr},
        {"3,5", " 3,5 ", true, nullptr},
        {"3,5", "3.6", false, nullptr},
        {"3,5", "3.6", true, Precision01},
        {"3,5", "3.61", false, Precision01},
        {"3,5", "3.4", true, Precision01},
        {"-0", "0", true, nullptr},
        {"3,5", "3.50", false, NoNumbers},
        {"10", "1*", false, nullptr},  // the answer is no mask
        {"1*", "10", true, nullptr},   // a reference that is no number is a mask
        {"Москва", "москва", true, nullptr},
        {"Москва", "МОСКВА", true, nullptr},
        {"Ёлка", "ёлка", true, nullptr},
        {"ґанок", "ҐАНОК", true, nullptr},
        {"ҐАНОК", "ґанок", true, nullptr},
        {"ґ", "Ґ", false, CaseSensitive},
        {"Москва", "москва", false, CaseSensitive},
        {"Москва", "Москва", true, CaseSensitive},
        {"мос*", "Москва", true, nullptr},
        {"мос*", "мос", true, nullptr},
        {"мос?", "мост", true, nullptr},
        {"мос?", "мос", false, nullptr},
        {"мос*", "Москва", false, NoWildcards},
        {"мос*", "МОС*", true, NoWildcards},
        {"*", "что угодно", false, nullptr},  // two words against one
        {"*", "что-угодно", true, nullptr},
        {"new york", "new  york", true, nullptr},
        {"new york", "newyork", false, nullptr},
        {"new york", "new  york", true, NoSpaces},
        {"new york", "newyork", true, NoSpaces},
        {"", "", true, nullptr},
        {"", " ", true, nullptr},
        {"a", "", false, nullptr},
    };
    for (const BasicCase& c : cases) {
        // A new pattern for each row, so one row's tuning cannot reach the next.
        auto p = Basic(c.criterion);
        if (c.tune)
            c.tune(*p);
        EXPECT_EQ(p->GetValue(c.answer), c.matches ? 1.0f : 0.0f)
            << c.criterion << " / " << c.answer;
    }
    auto p = Basic("*", 0.25f);
    // The explicit length of 3 keeps the zero inside the string; built from the literal alone, it
    // would end after "a".
    EXPECT_EQ(p->GetValue(std::string("a\0b", 3)), 0.0f);  // a zero never matches a mask
    EXPECT_EQ(p->GetValue("ab"), 0.25f);
}

TEST(BasicTextPattern, SettersCheckAndNotifyOnlyOnChange)
{
    TBasicTextPattern p;
    EXPECT_EQ(p.GetQuality(), 0.0f);
    // Construction alone does not give the default options, and quality starts at 0, so a new
    // pattern scores nothing until it is set up.
    EXPECT_FALSE(p.HasDefaultOptions());
    EXPECT_EQ(p.GetPrecision(), "0");
    CountingObserver observer;
    p.AddObserver(observer);
    p.SetDefaults();
    // Several fields change, yet observers are called once.
    EXPECT_EQ(observer.calls, 1);
    EXPECT_TRUE(p.HasDefaultOptions());
    EXPECT_EQ(p.GetQuality(), 1.0f);
    p.SetQuality(0.5f);  // quality does not count
    EXPECT_TRUE(p.HasDefaultOptions());
    p.SetCriterionText("x");
    p.SetCriterionText("x");
    // One call each for SetDefaults, the new quality and the first "x"; the second "x" changes
    // nothing.
    EXPECT_EQ(observer.calls, 3);

    // Every ordered comparison with NaN is false, so a check written as "below 0 or above 1" would
    // let it through.
    for (const float bad : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        // Searching backwards from position 0 can only succeed at the start, which makes this a
        // prefix test; the printed value is left open here.
        EXPECT_EQ(MessageOf([&] { p.SetQuality(bad); })
                      .rfind("BasicTextPattern.SetQuality: "
                             "Invalid argument: \"",
                             0),
                  0u);
        EXPECT_EQ(p.GetQuality(), 0.5f);
    }
    EXPECT_EQ(MessageOf([&] { p.SetQuality(1.5f); }),
              "BasicTextPattern.SetQuality: Invalid argument: \"1.5\".");
    // The C library's number parser accepts "1." and "0x1", so these two show that the setter's
    // own rule for the text is stricter.
    for (const char* bad : {"-1", "abc", "", "1.", "0x1"}) {
        EXPECT_EQ(MessageOf([&] { p.SetPrecision(bad); }),
                  std::string("BasicTextPattern.SetPrecision: Invalid argument: \"") + bad + "\".");
        EXPECT_EQ(p.GetPrecision(), "0");
    }
    // Still 3: a refused value does not notify.
    EXPECT_EQ(observer.calls, 3);
    // The comma is accepted here too, and unlike quality the precision counts as an option.
    p.SetPrecision("0,05");
    EXPECT_FALSE(p.HasDefaultOptions());
    p.RemoveObserver(observer);
}

TEST(BasicTextPattern, ReplacesTextWithoutRegardToCase)
{
    auto p = Basic("Столица $(X) и $(x)");
    // The result is the number of replacements; both spellings of the variable are found, so it is
    // 2.
    EXPECT_EQ(p->ReplaceText("$(x)", "Рим"), 2);
    EXPECT_EQ(p->GetCriterionText(), "Столица Рим и Рим");
    EXPECT_EQ(p->ReplaceText("нет", "да"), 0);
}

// ---- regular-expression patterns

TEST(RegExpTextPattern, MatchesTheWholeAnswer)
{
    struct Row {
        const char* re;
        const char* answer;
        bool matches;
    };
    // The expression has to cover the whole answer, alternatives included: with bare anchors,
    // "\Aa|b\z" would accept "ab" because each anchor would bind to one alternative only. The dot
    // also matches a line break, while "\w" does not cover Cyrillic letters.
    const Row rows[] = {
        {"a|b", "a", true},
        {"a|b", "b", true},
        {"a|b", "ab", false},
        {"(x)\\1", "xx", true},  // the author's group keeps its number
        {"(x)\\1", "x", false},
        {"\\d+", "42", true},
        {"\\d+", "42\n", false},  // \z: a final line break is not dropped
        {"a.b", "a\nb", true},
        {"москва", "МОСКВА", true},
        {"ґанок", "ҐАНОК", true},  // outside the block of the other Cyrillic letters
        {"[а-я]+", "ЁЖИК", true},
        {"\\w+", "слово", false},
        {"new york", "  new   york ", true},  // blanks normalised
        {"", "", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RegExp(r.re)->GetValue(r.answer), r.matches ? 1.0f : 0.0f)
            << r.re << " / " << r.answer;

    auto p = RegExp("newyork", 0.75f);
    // Normalising shortens runs of blanks and trims the ends but keeps one blank between words, so
    // "newyork" does not match.
    EXPECT_EQ(p->GetValue("new york"), 0.0f);
    p->SetNormalizeSentence(false);  // all blanks removed
    EXPECT_EQ(p->GetValue(" new york "), 0.75f);
    p->SetPreprocessSpaces(false);
    // With preprocessing off the blank stays in the answer, even though sentence normalising is
    // off as well.
    EXPECT_EQ(p->GetValue("new york"), 0.0f);
    EXPECT_FALSE(p->HasDefaultOptions());

    auto sensitive = RegExp("Москва");
    sensitive->SetIsCaseSensitive(true);
    EXPECT_EQ(sensitive->GetValue("москва"), 0.0f);
    EXPECT_EQ(sensitive->GetValue("Москва"), 1.0f);
}

TEST(RegExpTextPattern, CompilesOnceAndRecompilesAfterAChange)
{
    auto p = RegExp("\\d+");
    // Creating the pattern does not compile it; the first GetValue does.
    EXPECT_FALSE(p->IsCompiled());
    EXPECT_EQ(p->GetValue("1"), 1.0f);
    EXPECT_TRUE(p->IsCompiled());
    p->SetQuality(0.5f);
    p->SetPreprocessSpaces(false);
    EXPECT_TRUE(p->IsCompiled());  // the expression itself did not change
    // Case sensitivity is part of the compiled form, so changing it drops that form at once; the
    // next GetValue builds a new one.
    p->SetIsCaseSensitive(true);
    EXPECT_FALSE(p->IsCompiled());
    EXPECT_EQ(p->GetValue("1"), 0.5f);
    EXPECT_TRUE(p->IsCompiled());
    p->SetRegExp("[a-z]");
    EXPECT_FALSE(p->IsCompiled());
    EXPECT_EQ(p->GetValue("1"), 0.0f);
    // A script value is put into the expression literally and the old one is compiled no more.
    auto vars = RegExp("\\d$(n)");
    // Here "$" is the end-of-text anchor, so nothing after it can match and the result is 0. The
    // call also leaves a compiled form behind, which the replacement below has to discard.
    EXPECT_EQ(vars->GetValue("1$(n)"), 0.0f);
    // The name is found without regard to case, and the inserted "+" becomes a quantifier: "\d+"
    // then matches all of "123".
    EXPECT_EQ(vars->ReplaceText("$(N)", "+"), 1);
    EXPECT_EQ(vars->GetRegExp(), "\\d+");
    EXPECT_EQ(vars->GetValue("123"), 1.0f);
}

TEST(RegExpTextPattern, FailuresReadAsProcessingErrorsAndAreNotKept)
{
    const std::string prefix = "Ошибка обработки регулярного выражения: ";
    struct Row {
        const char* re;
        const char* message;
    };
    // Positions count characters, not bytes: in "[z-a]x" the range fails at 4, and two leading
    // "ё", two bytes each in UTF-8, move it to 6, not 8. An unsupported back-reference is reported
    // by its own text, without a position.
    const Row rows[] = {
        {"ab(", "Ошибка расстановки скобок (позиция 3)"},
        {"[аб", "Ошибка расстановки квадратных скобок (позиция 3)"},  // not the wrapping's end
        {"[z-a]x", "Ошибочный диапазон (позиция 4)"},
        {"ёё[z-a]", "Ошибочный диапазон (позиция 6)"},
        {"a|*b", "Отсутствует аргумент повторителя (позиция 3)"},
        {"*a", "Отсутствует аргумент повторителя (позиция 2)"},
        {"(?z)", "Недопустимый модификатор (позиция 3)"},
        {"a{3,2}", "В повторителе {n,m} n не должно превосходить m (позиция 6)"},
        {"(a)\\9", "Ссылка \"\\9\" не поддерживается."},
    };
    for (const Row& r : rows) {
        auto p = RegExp(r.re);
        EXPECT_EQ(MessageOf([&] { p->GetValue("a"); }), prefix + r.message) << r.re;
        // A failed compilation must not pass for a finished one, or the second evaluation would
        // work with an unusable expression.
        EXPECT_FALSE(p->IsCompiled());
        // tried again on the next evaluation
        EXPECT_EQ(MessageOf([&] { p->GetValue("a"); }), prefix + r.message) << r.re;
    }
}

TEST(RegExpTextPattern, CatastrophicPatternEndsWithAProcessingError)
{
    auto p = RegExp("(a+)+");
    // The nested quantifiers can split 199 letters in 2 to the power of 198 ways, and the final
    // "!" makes each of them fail, so plain backtracking would not end in any useful time.
    const std::string answer = std::string(199, 'a') + "!";
    const auto start = std::chrono::steady_clock::now();
    const std::string message = MessageOf([&] { p->GetValue(answer); });
    // The steady clock is used because changes of the system time do not affect it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(message, "Ошибка обработки регулярного выражения: Выражение слишком сложно для "
                       "сопоставления с этим текстом");
    // The same pattern still works after giving up: without the "!" the first attempt succeeds.
    EXPECT_EQ(p->GetValue(std::string(200, 'a')), 1.0f);
}

// Answers are scored on several threads at once: the first use compiles once, the rest share it.
TEST(RegExpTextPattern, SharedPatternIsSafeAcrossThreads)
{
    // Not evaluated before the threads start, so they compete for the first compilation.
    auto p = RegExp("[а-я]+\\d");
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Even turns match and odd ones lack the digit: 100 hits in each thread, 4 × 100 = 400
            // in all.
            for (int i = 0; i < 200; ++i)
                if (p->GetValue(i % 2 == 0 ? "ёж1" : "ёж") == 1.0f)
                    ++matched;
        });
    // Joined before the counter is read; destroying a thread that is still joinable would also end
    // the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(matched.load(), 400);
    EXPECT_TRUE(p->IsCompiled());
}

TEST(RegExpProcessor, IsMadeByItsRegistryNameAndRefusesCodeZero)
{
    auto made = TAbstractRegExpProcessor::Create("a", false, 1, 1);
    EXPECT_EQ(made->ClassName(), "TRegExpProcessor");
    // The false passed to Create makes matching ignore case, so "a" accepts "A".
    EXPECT_TRUE(made->Exec("A"));
    EXPECT_FALSE(made->Exec(std::string("A\0", 2)));
    // The alternative "b" is free of zeros, yet it does not match either: a zero anywhere spoils
    // the whole expression.
    auto zero = TAbstractRegExpProcessor::Create(std::string("a\0|b", 4), false, 4, 1);
    EXPECT_FALSE(zero->Exec("b"));
    // positions are counted from the author's start and kept inside the author's text
    EXPECT_EQ(MessageOf([] { TAbstractRegExpProcessor::Create("xxx[", false, 1, 4); }),
              "Ошибка расстановки квадратных скобок (позиция 1)");
    // The bracket comes before the author's start at 4; the difference would fall below 1 and is
    // raised to 1.
    EXPECT_EQ(MessageOf([] { TAbstractRegExpProcessor::Create("(", false, 5, 4); }),
              "Ошибка расстановки скобок (позиция 1)");
    EXPECT_EQ(MessageOf([] { TAbstractRegExpProcessor::Create("", false, 0, 1); }),
              "Не задано выражение");
}

// ---- composites

TEST(CompositeTextPattern, FirstPositiveValueWins)
{
    TCompositeTextPattern c;
    // Without children there is nothing to ask, so the value is 0 and the text empty.
    EXPECT_EQ(c.GetValue("что угодно"), 0.0f);
    EXPECT_EQ(c.GetText(), "");
    c.Add(RegExp("\\d+", 1));
    c.Add(Basic("*", 0.5f));
    // Both children match "42"; the first one in order decides.
    EXPECT_EQ(c.GetValue("42"), 1.0f);
    EXPECT_EQ(c.GetValue("abc"), 0.5f);
    // The text of a composite is that of its first child.
    EXPECT_EQ(c.GetText(), "\\d+");
    c.Move(1, 0);
    // The order decides, not the higher quality: the mask now comes first and gives 0.5, although
    // the expression would give 1.
    EXPECT_EQ(c.GetValue("42"), 0.5f);
    EXPECT_EQ(c.GetText(), "*");
    c.Delete(0);
    EXPECT_EQ(c.GetValue("abc"), 0.0f);
    EXPECT_EQ(MessageOf([&] { c.GetPatterns(1); }), "Bad child pattern index 1 (count = 1).");
    // The target index is checked as well as the source.
    EXPECT_EQ(MessageOf([&] { c.Move(0, 3); }), "Bad child pattern index 3 (count = 1).");
    EXPECT_EQ(MessageOf([&] { c.Delete(-1); }), "Bad child pattern index -1 (count = 1).");

    auto nested = std::make_unique<TCompositeTextPattern>();
    nested->Add(Basic("x", 0.3f));
    c.Add(std::move(nested));
    // The digits pattern misses, so the search goes on into the nested composite, which takes part
    // like any other child.
    EXPECT_EQ(c.GetValue("X"), 0.3f);
}

TEST(CompositeTextPattern, ChangesOfChildrenReachItsObservers)
{
    TCompositeTextPattern c;
    // Add takes over the pattern and returns a reference to it, usable only as long as the
    // composite keeps that child.
    TTextPattern& child = c.Add(Basic("x"));
    CountingObserver observer;
    c.AddObserver(observer);
    static_cast<TBasicTextPattern&>(child).SetCriterionText("y");
    // The child was changed directly, yet the composite's observer hears of it once.
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(c.ReplaceText("Y", "z"), 1);
    EXPECT_EQ(observer.calls, 2);
    c.Clear();
    EXPECT_EQ(observer.calls, 3);
    EXPECT_EQ(c.GetPatternCount(), 0);
    c.RemoveObserver(observer);
}

// ---- bags

std::unique_ptr<TCompositeTextPattern> Sample()
{
    // One child of each kind, the first two with options changed from what the helpers set, so
    // that a round trip cannot succeed by restoring defaults alone.
    auto c = std::make_unique<TCompositeTextPattern>();
    auto b = Basic("3,5", 0.75f);
    b->SetPrecision("0.01");
    b->SetIsCaseSensitive(true);
    c->Add(std::move(b));
    auto r = RegExp("[а-я]+");
    r->SetNormalizeSentence(false);
    c->Add(std::move(r));
    auto inner = std::make_unique<TCompositeTextPattern>();
    inner->Add(Basic("x"));
    c->Add(std::move(inner));
    return c;
}

TEST(TextPatternBags, RoundTripKeepsEveryFieldByteForByte)
{
    const auto c = Sample();
    const std::string bag = WriteObjectToString(*c);
    TCompositeTextPattern loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    ASSERT_EQ(loaded.GetPatternCount(), 3);
    // Casting to a reference throws if the class is another, so this also checks that the stored
    // class was recreated.
    const auto& b = dynamic_cast<const TBasicTextPattern&>(loaded.GetPatterns(0));
    EXPECT_EQ(b.GetPrecision(), "0.01");
    EXPECT_EQ(b.GetQuality(), 0.75f);
    EXPECT_TRUE(b.GetIsCaseSensitive());
    // The number pattern misses and the expression behind it answers, which shows that the order
    // survived as well.
    EXPECT_EQ(loaded.GetValue("ЁЖ"), 1.0f);
    EXPECT_EQ(WriteObjectToString(*c->Clone()), bag);

    // The composite's own part: the base format, its format, the count, the children.
    TFastStringStream s(bag);
    TBagReader r(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(r.FormatName(), "CompositeTextPattern");
    EXPECT_EQ(r.ReadFormat(), 1);
    EXPECT_EQ(r.ReadFormat(), 1);
    EXPECT_EQ(r.ReadInteger(), 3);
    std::unique_ptr<TBagReader> first = r.ReadObject();
    EXPECT_EQ(first->FormatName(), "BasicTextPattern");
    EXPECT_EQ(first->ReadFormat(), 1);
    EXPECT_EQ(first->ReadFormat(), 2);
    EXPECT_EQ(first->ReadString(), "3,5");
    // Ends the child although its flags are unread; the parent then goes on with the second child.
    first->Commit();
    std::unique_ptr<TBagReader> second = r.ReadObject();
    EXPECT_EQ(second->FormatName(), "RegExpTextPattern");
    second->Commit();
    r.SkipObject();
    // The third child was skipped unopened, and nothing may follow it.
    EXPECT_EQ(r.GetAvailable(), 0);
}

// Writes the fields directly, past the setters, so a bag can hold a quality or precision that no
// setter would accept. Format 1 ends after the four flags; format 2 adds the precision.
std::string BasicBag(uint16_t format, float quality, const std::string& precision)
{
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "BasicTextPattern");
        w.WriteFormat(1);
        w.WriteFormat(format);
        w.WriteString("старое", "CriterionText");
        w.WriteSingle(quality, "Quality");
        for (int i = 0; i < 4; ++i)
            w.WriteBoolean(true, "Flag");
        if (format >= 2)
            w.WriteString(precision, "Precision");
        w.Commit();
    }
    return stream.ToString();
}

// Format 1 ends after the quality; later formats add three flags. The text keeps its blank so that
// the handling of blanks can be seen.
std::string RegExpBag(uint16_t format, float quality)
{
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "RegExpTextPattern");
        w.WriteFormat(1);
        w.WriteFormat(format);
        w.WriteString("a b", "RegExp");
        w.WriteSingle(quality, "Quality");
        if (format >= 2)
            for (int i = 0; i < 3; ++i)
                w.WriteBoolean(true, "Flag");
        w.Commit();
    }
    return stream.ToString();
}

TEST(TextPatternBags, FirstFormatsReadWithTheirDefaults)
{
    TBasicTextPattern b;
    ReadObjectFromString(BasicBag(1, 0.5f, ""), b);
    EXPECT_EQ(b.GetCriterionText(), "старое");
    EXPECT_EQ(b.GetPrecision(), "0");
    EXPECT_EQ(b.GetQuality(), 0.5f);

    TRegExpTextPattern r;
    ReadObjectFromString(RegExpBag(1, 1), r);
    EXPECT_FALSE(r.GetIsCaseSensitive());
    EXPECT_FALSE(r.GetPreprocessSpaces());
    // Set, but without effect while preprocessing is off: the two blanks in "a  b" stay and do not
    // match the single one.
    EXPECT_TRUE(r.GetNormalizeSentence());
    EXPECT_EQ(r.GetValue("a b"), 1.0f);
    EXPECT_EQ(r.GetValue("a  b"), 0.0f);  // blanks left as they are
}

TEST(TextPatternBags, RefusedBagsLeaveThePatternAlone)
{
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    // The last row is read as a basic pattern for as long as the data allow: text, quality and
    // three flags fit, then the fourth flag needs 1 byte and none is left.
    const Row rows[] = {
        {"quality above 1", BasicBag(2, 1.5f, "0"),
         "BasicTextPattern.SetQuality: Invalid argument: \"1.5\"."},
        {"quality NaN", BasicBag(2, std::numeric_limits<float>::quiet_NaN(), "0"),
         "BasicTextPattern.SetQuality: Invalid argument: \"nan\"."},
        {"bad precision", BasicBag(2, 1, "-0.5"),
         "BasicTextPattern.SetPrecision: Invalid argument: \"-0.5\"."},
        {"newer format", BasicBag(3, 1, "0"), kNewerFormat},
        {"a regular-expression bag", RegExpBag(2, 1),
         "Insufficient data when reading \"RegExpTextPattern\": 1 byte(s) needed, 0 available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Text and quality differ from those in the bags, so a partly applied bag would show.
        auto p = Basic("ново", 0.25f);
        const std::string before = WriteObjectToString(*p);
        EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(row.bag, *p); }), row.expected);
        EXPECT_EQ(WriteObjectToString(*p), before);
    }
    auto r = RegExp("x");
    // The range rule holds here too; the bag's readable text "a b" must not replace "x".
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(RegExpBag(2, -1), *r); }),
              "RegExpTextPattern.SetQuality: Invalid argument: \"-1\".");
    EXPECT_EQ(r->GetRegExp(), "x");
}

// Every cut of a good bag and every flipped byte is refused with an ordinary error, or read
// whole; a refused one changes nothing.
TEST(TextPatternBags, DamagedBagsNeverAssertAndChangeNothing)
{
    const std::string bag = WriteObjectToString(*Sample());
    auto check = [](const std::string& damaged) {
        auto target = std::make_unique<TCompositeTextPattern>();
        target->Add(Basic("прежний"));
        const std::string before = WriteObjectToString(*target);
        const std::string message =
            MessageOrAssertionOf([&] { ReadObjectFromString(damaged, *target); });
        EXPECT_NE(message, "<assertion>");
        // Some changes, for example in a letter of a text, still give a readable bag; the target
        // then rightly differs, so only refusals are compared.
        if (message != "<no exception>") {
            EXPECT_EQ(WriteObjectToString(*target), before);
        }
    };
    // Runs from the empty bag to one byte short; the complete bag is left out.
    for (size_t n = 0; n < bag.size(); ++n)
        check(bag.substr(0, n));
    for (size_t i = 0; i < bag.size(); ++i) {
        std::string damaged = bag;
        // XOR with a nonzero value changes the byte whatever it was, so no round tests an
        // undamaged bag.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        check(damaged);
    }
}

// A bag nested far deeper than any author would go is refused by the depth guard.
TEST(TextPatternBags, RunawayNestingIsRefused)
{
    constexpr int kDepth = 100000;
    TFastMemoryStream stream;
    {
        TBagWriter top(stream, "CompositeTextPattern");
        // Owns the open writers. The pointer in current stays valid while the vector grows,
        // because only the owning pointers move, not the writers.
        std::vector<std::unique_ptr<TBagWriter>> chain;
        TBagWriter* current = &top;
        for (int i = 0; i < kDepth; ++i) {
            current->WriteFormat(1);
            current->WriteFormat(1);
            current->WriteInteger(1, "PatternCount");
            chain.push_back(current->WriteObject("CompositeTextPattern", "Patterns[0]"));
            current = chain.back().get();
        }
        // The innermost composite has no children, which ends the chain.
        current->WriteFormat(1);
        current->WriteFormat(1);
        current->WriteInteger(0, "PatternCount");
        // Closed from the innermost outwards, so a child is complete before its parent is.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            (*it)->Commit();
        top.Commit();
    }
    TCompositeTextPattern c;
    c.Add(Basic("x"));
    const std::string bag = stream.ToString();
    RunOnWorkerStack([&] {
        EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(bag, c); }),
                  "Превышена допустимая глубина вложенности.");
    });
    EXPECT_EQ(c.GetPatternCount(), 1);
}

}  // namespace
