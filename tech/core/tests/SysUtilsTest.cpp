#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"

#include <cstdlib>
#include <set>

namespace {

TEST(SysUtilsLocale, LanguageOfLocaleNames)
{
    const struct {
        const char* name;
        const char* language;
    } cases[] = {
        {"ru_RU.UTF-8", "ru"}, {"ru", "ru"},       {"RU_ru", "ru"}, {"ru_RU@euro", "ru"},
        {"ru.UTF-8", "ru"},    {"en_US.UTF-8", "en"}, {"C", ""},   {"POSIX", ""},
        {"C.UTF-8", ""},       {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleLanguage(c.name), c.language) << c.name;
}

// Sets LC_ALL, LC_MESSAGES and LANG for one test (nullptr: unset) and restores them.
class LocaleEnvironment {
public:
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
    void Set(const char* all, const char* messages, const char* lang)
    {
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
    EXPECT_THROW(GetShortMonthName(0), EAssertionFailed);
    EXPECT_THROW(GetShortMonthName(13), EAssertionFailed);
}

TEST(SysUtilsMisc, AccessDenied)
{
    EXPECT_EQ(GetAccessDeniedMessage(), "Доступ запрещен.");
    try {
        throw CreateAccessDeniedException();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Доступ запрещен.");
    }
}

// {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX} in upper-case hexadecimal.
bool IsVersion4Form(const std::string& s)
{
    const std::string shape = "{********-****-4***-V***-************}";
    if (s.size() != shape.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
        if (shape[i] == '*' ? !hex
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
    EXPECT_EQ(seen.size(), 100u);

    TGUID g;
    g.D1 = 0xB27421FB;
    g.D2 = 0xC89B;
    g.D3 = 0x40E5;
    g.D4 = {0x93, 0x3F, 0x2B, 0x9C, 0xCE, 0x8A, 0x22, 0xE7};
    EXPECT_EQ(GUIDToString(g), "{B27421FB-C89B-40E5-933F-2B9CCE8A22E7}");
}

TEST(SysUtilsMisc, IntervalSinceSurvivesTheTickWrapAround)
{
    MockClock clock(0xFFFFFFF0LL);
    const uint32_t start = Clock::TickCount();
    clock.Advance(250);
    EXPECT_EQ(GetIntervalSince(start), 250u);
    clock.Advance(0x100000000LL);  // 49.7 days later the tick count is where it was
    EXPECT_EQ(GetIntervalSince(start), 250u);
}

}  // namespace
