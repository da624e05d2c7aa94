#include <gtest/gtest.h>

#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

#include <thread>

TEST(Utf8, CountsCodePoints)
{
    EXPECT_EQ(Utf8Length(""), 0u);
    EXPECT_EQ(Utf8Length("abc"), 3u);
    EXPECT_EQ(Utf8Length("Ёжик"), 4u);
    EXPECT_EQ(Utf8Offset("Ёжик", 2), 4u);
    EXPECT_EQ(Utf8Substr("Привет, мир", 8, 3), "мир");
    EXPECT_EQ(Utf8Truncate("Привет", 3), "При");
    EXPECT_EQ(Utf8TruncateBytes("Привет", 5), "Пр");
    EXPECT_EQ(U32ToUtf8(Utf8ToU32("Ёлка tree")), "Ёлка tree");
}

TEST(Utf8, ValidatesSequences)
{
    EXPECT_TRUE(Utf8Valid("Съешь же ещё этих мягких французских булок"));
    EXPECT_TRUE(Utf8Valid("\xEF\xBF\xBD"));
    EXPECT_FALSE(Utf8Valid("\xC0\xAF"));       // overlong
    EXPECT_FALSE(Utf8Valid("\xED\xA0\x80"));   // surrogate
    EXPECT_FALSE(Utf8Valid("\xD0"));           // truncated
    EXPECT_FALSE(Utf8Valid("\xFF"));
}

TEST(Utf8, CaseAndOrder)
{
    EXPECT_EQ(AnsiUpperCase("ёжик Ab"), "ЁЖИК AB");
    EXPECT_EQ(AnsiLowerCase("ЁЖИК AB"), "ёжик ab");
    EXPECT_TRUE(AnsiSameText("Ёлка", "ёЛКА"));
    EXPECT_LT(AnsiCompareText("Ель", "Ёж"), 0);
    EXPECT_LT(AnsiCompareText("Ёж", "Жук"), 0);
    EXPECT_GT(AnsiCompareText("Ёж", "Еж"), 0);
    EXPECT_LT(AnsiCompareStr("ёж", "Ёж"), 0);
}

TEST(Exceptions, AssertThrowsWithSource)
{
    try {
        OX_ASSERT(1 + 1 == 3);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find("Utf8Test.cpp"), std::string::npos);
    }
    EXPECT_EQ(Format("%d-%s", 5, "x"), "5-x");
}

TEST(Event, ManualAndAutoReset)
{
    TEvent manual(true, false);
    EXPECT_FALSE(manual.WaitFor(0));
    manual.SetEvent();
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0));
    manual.ResetEvent();
    EXPECT_FALSE(manual.WaitFor(10));

    TEvent autoEv(false, true);
    EXPECT_TRUE(autoEv.WaitFor(0));
    EXPECT_FALSE(autoEv.WaitFor(0));

    TEvent a(true), b(false);
    std::thread t([&] { b.SetEvent(); });
    EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 5000), 1);
    t.join();
    EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 0), -1);
}
