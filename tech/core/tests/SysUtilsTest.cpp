/*
 * Checks the small system helpers: locale and language, month names, copies of memory blocks,
 * comparison of bound methods, the access error, GUIDs and tick intervals. Tests with many cases
 * walk a table of inputs and expected results and name the failing row. Those that touch the
 * process's environment or C locale save the old setting first and restore it at the end. Time
 * comes from a mock clock, so an interval of weeks takes no waiting.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "testing/MockClock.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <set>

namespace {

TEST(SysUtilsLocale, LanguageOfLocaleNames)
{
    // The language is what stands before the first underscore, dot or at sign, in lower case. "C"
    // and "POSIX" name no language, and "C.UTF-8" is treated like "C".
    const struct {
        const char* name;
        const char* language;
    } cases[] = {
        {"ru_RU.UTF-8", "ru"},
        {"ru", "ru"},
        {"RU_ru", "ru"},
        {"ru_RU@euro", "ru"},
        {"ru.UTF-8", "ru"},
        {"en_US.UTF-8", "en"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleLanguage(c.name), c.language) << c.name;
}

// Sets LC_ALL, LC_MESSAGES and LANG for one test (nullptr: unset) and restores them.
class LocaleEnvironment {
public:
    // The values are copied, because the pointers from getenv may not survive the setenv calls of
    // the test. had_ tells an unset variable from an empty one, so that each is restored as it
    // was.
    LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            had_[i] = v != nullptr;
            old_[i] = v != nullptr ? v : "";
        }
    }
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i)
            had_[i] ? ::setenv(kNames[i], old_[i].c_str(), 1) : ::unsetenv(kNames[i]);
    }
    // All three variables are written on every call, so nothing of the previous table row stays in
    // force. An empty string sets the variable to empty, which is a case of its own beside
    // nullptr.
    void Set(const char* all, const char* messages, const char* lang)
    {
        // The order has to match kNames, as both arrays are walked with one index.
        const char* values[3] = {all, messages, lang};
        for (size_t i = 0; i < 3; ++i)
            values[i] != nullptr ? ::setenv(kNames[i], values[i], 1) : ::unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    bool had_[3];
    std::string old_[3];
};

TEST(SysUtilsLocale, SystemLanguageFollowsLcAllThenLcMessagesThenLang)
{
    LocaleEnvironment env;
    // The first variable that is set and not empty decides alone. An empty LC_ALL is passed over,
    // so Russian in LC_MESSAGES counts; German in LC_MESSAGES ends the search, so Russian in LANG
    // doesn't.
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        bool russian;
    } cases[] = {
        {"ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", true},
        {"en_US.UTF-8", nullptr, "ru_RU.UTF-8", false},
        {"", "ru_RU.UTF-8", "en_US.UTF-8", true},
        {nullptr, "de_DE.UTF-8", "ru_RU.UTF-8", false},
        {nullptr, nullptr, "ru_RU.UTF-8", true},
        {nullptr, "", "ru", true},
        {nullptr, nullptr, "C.UTF-8", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        env.Set(c.all, c.messages, c.lang);
        EXPECT_EQ(IsProgramLocaleDefault(), c.russian)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    // The last row left all three variables unset, yet the program's own locale is still Russian:
    // it doesn't follow the environment.
    EXPECT_EQ(GetProgramLocale(), "ru");
    EXPECT_EQ(GetProgramDecimalSeparator(), ',');
}

TEST(SysUtilsLocale, ShortMonthNamesBecomeTheProgramsOwn)
{
    ApplyShortMonthNames();
    const char* expected[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                "июл", "авг", "сен", "окт", "ноя", "дек"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(GetShortMonthName(m), expected[m - 1]);
    // Months count from 1, so the numbers on either side of the range raise instead of reading
    // past the names.
    EXPECT_THROW(GetShortMonthName(0), EAssertionFailed);
    EXPECT_THROW(GetShortMonthName(13), EAssertionFailed);
}

// The program's character set is the name the C library gives the code set of a UTF-8
// locale, so that the two can be compared.
TEST(SysUtilsLocale, ProgramCharsetIsTheCodeSetOfAUtf8Locale)
{
    EXPECT_EQ(GetProgramCharset(), "UTF-8");
    // With nullptr, setlocale only asks for the current setting. The answer is copied into a
    // string because a later call may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"ru_RU.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, locale) == nullptr)
            continue;  // not generated on this system
        EXPECT_EQ(GetProgramCharset(), nl_langinfo(CODESET)) << locale;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(SysUtilsMisc, CopyGlobalMemoryCopiesEveryByte)
{
    EXPECT_EQ(CopyGlobalMemory(nullptr), nullptr);
    // The second block is built with an explicit length of 4, so the zero byte in it counts; a
    // copy that stopped at the zero would keep only "a". Empty blocks are excused from the address
    // check below, as they have no bytes to share.
    for (const TGlobalMemory& block :
         {TGlobalMemory(), TGlobalMemory("a\0b\xFF", 4), TGlobalMemory(100000, '\x5A')}) {
        const std::unique_ptr<TGlobalMemory> copy = CopyGlobalMemory(&block);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(*copy, block);
        EXPECT_TRUE(copy->empty() || copy->data() != block.data());
    }
    // The copy is a block of its own: changing it leaves the original as it was.
    TGlobalMemory original("paper bag");
    const std::unique_ptr<TGlobalMemory> copy = CopyGlobalMemory(&original);
    (*copy)[0] = 'P';
    EXPECT_EQ(original, "paper bag");
}

class TListener {
public:
    void Changed(int delta) { total += delta; }
    void Reset(int) { total = 0; }
    int Get(int) const { return total; }
    int total = 0;
};

// The virtual destructor and the field give this base a size of its own, which moves the TListener
// part of TDerivedListener away from the start of the object.
class TOther {
public:
    virtual ~TOther() = default;
    int padding = 0;
};

// The listener is not the first base: the same object reached through another class has
// another address.
class TDerivedListener : public TOther, public TListener {};

TEST(SysUtilsMisc, SameMethodsWantsTheSameObjectAndTheSameMethod)
{
    using TChange = TMethod<void(int)>;
    TListener a, b;
    // Each Bind makes a separate reference, so two of them can be equal only by the object and the
    // method they name.
    const TChange aChanged = TChange::Bind<&TListener::Changed>(a);
    const TChange aChangedAgain = TChange::Bind<&TListener::Changed>(a);
    const TChange aReset = TChange::Bind<&TListener::Reset>(a);
    const TChange bChanged = TChange::Bind<&TListener::Changed>(b);
    const TChange none;

    EXPECT_TRUE(SameMethods(aChanged, aChangedAgain));
    EXPECT_FALSE(SameMethods(aChanged, aReset));    // same object, other method
    EXPECT_FALSE(SameMethods(aChanged, bChanged));  // same method, other object
    EXPECT_FALSE(SameMethods(aChanged, none));
    // Two empty references are the same, while an empty one differs from a bound one.
    EXPECT_TRUE(SameMethods(none, TChange()));

    EXPECT_TRUE(static_cast<bool>(aChanged));
    EXPECT_FALSE(static_cast<bool>(none));
    aChanged(5);
    aChangedAgain(2);
    bChanged(1);
    // The calls with 5 and 2 went through two references to the same object, and the call with 1
    // reached only the other.
    EXPECT_EQ(a.total, 7);
    EXPECT_EQ(b.total, 1);
    aReset(0);
    EXPECT_EQ(a.total, 0);
    // Calling an empty reference raises instead of jumping to a null address.
    EXPECT_THROW(none(1), EAssertionFailed);

    // A const method, bound through a const or a plain reference, is one method reference.
    const TListener& view = b;
    const auto get = TMethod<int(int)>::Bind<&TListener::Get>(view);
    EXPECT_EQ(get(0), 1);
    EXPECT_TRUE(SameMethods(get, TMethod<int(int)>::Bind<&TListener::Get>(b)));

    // Reached through a derived class, the listener is still the same object.
    TDerivedListener d;
    // Binding converts d to its TListener part, so both references hold the same address.
    // Comparing the address of d itself would make them differ.
    const TChange viaDerived = TChange::Bind<&TDerivedListener::Changed>(d);
    const TChange viaBase = TChange::Bind<&TListener::Changed>(static_cast<TListener&>(d));
    EXPECT_TRUE(SameMethods(viaDerived, viaBase));
    viaDerived(3);
    EXPECT_EQ(d.total, 3);
}

TEST(SysUtilsMisc, AccessDenied)
{
    EXPECT_EQ(GetAccessDeniedMessage(), "Доступ запрещен.");
    try {
        // The function returns the exception, and the throw is left to the caller.
        throw CreateAccessDeniedException();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Доступ запрещен.");
    }
}

// {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX} in upper-case hexadecimal.
bool IsVersion4Form(const std::string& s)
{
    // A star stands for an upper-case hexadecimal digit and V for one of 8, 9, A and B; braces,
    // dashes and the 4 must match as they are. So a text with "40E5-933F" in the middle passes,
    // while "50E5-933F" fails on the 5.
    const std::string shape = "{********-****-4***-V***-************}";
    // The sizes have to agree before the loop, which uses one index for both strings.
    if (s.size() != shape.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
        if (shape[i] == '*'   ? !hex
            : shape[i] == 'V' ? std::string("89AB").find(s[i]) == std::string::npos
                              : s[i] != shape[i])
            return false;
    }
    return true;
}

TEST(SysUtilsMisc, GuidsAreRandomVersion4InBracedForm)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = GUIDToString(SafeCreateGUID());
        EXPECT_TRUE(IsVersion4Form(text)) << text;
        seen.insert(text);
    }
    // Each text carries 122 random bits, so a repeat among 100 of them points to a broken source
    // and not to chance.
    EXPECT_EQ(seen.size(), 100u);

    TGUID g;
    // The first three fields are printed as numbers, highest digit first, and D4 byte by byte,
    // with its first two bytes forming the fourth group.
    g.D1 = 0xB27421FB;
    g.D2 = 0xC89B;
    g.D3 = 0x40E5;
    g.D4 = {0x93, 0x3F, 0x2B, 0x9C, 0xCE, 0x8A, 0x22, 0xE7};
    EXPECT_EQ(GUIDToString(g), "{B27421FB-C89B-40E5-933F-2B9CCE8A22E7}");
}

TEST(SysUtilsMisc, IntervalSinceSurvivesTheTickWrapAround)
{
    // The clock starts 16 ticks before a 32-bit count wraps. After 250 ticks the count stands at
    // 234, and the unsigned difference 234 - 0xFFFFFFF0 is again 250.
    TMockClock clock(0xFFFFFFF0LL);
    const uint32_t start = TClock::TickCount();
    clock.Advance(250);
    EXPECT_EQ(GetIntervalSince(start), 250u);
    clock.Advance(0x100000000LL);  // 49.7 days later the tick count is where it was
    // A whole turn of the counter can't be seen in the result, so intervals are right only below
    // 2^32 ms.
    EXPECT_EQ(GetIntervalSince(start), 250u);
}

}  // namespace
