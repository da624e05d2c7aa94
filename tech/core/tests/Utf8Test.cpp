#include <gtest/gtest.h>

#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"
#include "tech/core/TextSortKeys.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_FALSE(Utf8Valid("\xC0\xAF"));      // overlong
    EXPECT_FALSE(Utf8Valid("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(Utf8Valid("\xD0"));          // truncated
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
    // Ґ lies outside the block of the other Cyrillic letters.
    EXPECT_EQ(AnsiUpperCase("ґанок ґ"), "ҐАНОК Ґ");
    EXPECT_EQ(AnsiLowerCase("ҐАНОК"), "ґанок");
    EXPECT_TRUE(AnsiSameText("ґ", "Ґ"));
    EXPECT_LT(AnsiCompareStr("ґ", "Ґ"), 0);
    EXPECT_TRUE(IsLetterChar(U'Ґ') && IsLetterChar(U'ґ'));
    EXPECT_FALSE(IsLetterChar(U'Ғ'));
}

// The sort keys order as the comparison does, prefixes and invalid bytes included.
TEST(Utf8, SortKeysOrderAsTheComparison)
{
    const char* texts[] = {"",      "a",     "A",      "ab",  "Ель",  "Ёж",           "Еж",
                           "Жук",   "ёжик",  "Z",      "z1",  "\xFF", "a\x80",        "a\x81",
                           "ґанок", "Ганок", "x\xC0y", "Яма", "яма ", "\xEF\xBF\xBD", "\xC3"};
    for (const char* a : texts)
        for (const char* b : texts) {
            const int expected = AnsiCompareText(a, b);
            const int got = AnsiTextSortKey(a).compare(AnsiTextSortKey(b));
            EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << a << " | " << b;
        }
}

// Invalid bytes are kept by upper-casing, so comparison must tell them apart as well: two
// names that differ only in such bytes are two names.
TEST(Utf8, InvalidBytesCompareByTheirValue)
{
    const struct {
        const char* a;
        const char* b;
        int sign;  // of AnsiCompareText(a, b)
    } cases[] = {
        {"a\x80", "a\x81", -1},
        {"\xFF", "\x80", 1},
        {"Раздел\xC0", "раздел\xC1", -1},
        {"x\xC0\xAFy", "X\xC0\xAFY", 0},  // overlong form: two invalid bytes, case still ignored
        {"\xEF\xBF\xBD", "\xC3", -1},     // a real U+FFFD is not an invalid byte
        {"\xD0", "\xD0\x90", 1},          // truncated sequence against the letter А
        {"я", "\x80", -1},                // invalid bytes after every character
        {"\x80", "\x80", 0},
    };
    auto sign = [](int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(AnsiCompareText(c.a, c.b)), c.sign) << c.a;
        EXPECT_EQ(sign(AnsiCompareText(c.b, c.a)), -c.sign) << c.a;
        EXPECT_EQ(AnsiSameText(c.a, c.b), c.sign == 0) << c.a;
    }
}

// One total order: equal exactly when the upper-cased texts are equal (case-sensitive:
// when the texts are), antisymmetric and transitive, over texts with and without invalid bytes.
TEST(Utf8, ComparisonIsATotalOrderConsistentWithUpperCasing)
{
    // clang-format off
    const std::vector<std::string> texts = {
        "",         "a",          "A",           "ab",           "aB",          "\x80",
        "\x81",     "\xFF",       "a\x80",       "A\x80",        "a\x81",       "\xEF\xBF\xBD",
        "\xC3",     "\xC3\xA9",   "\xD0",        "\xD0\x90",     "А",           "а",
        "Ё",        "ё",          "Е",           "Ж",            "\xED\xA0\x80", "\xC0\xAF",
        "ё\x80",    "Ё\x80",      "ё\x81",       "z",            "я\xFE",       "Я\xFE",
    };
    // clang-format on
    auto sign = [](int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); };
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const int text = sign(AnsiCompareText(a, b));
            const int str = sign(AnsiCompareStr(a, b));
            EXPECT_EQ(text, -sign(AnsiCompareText(b, a))) << a << " | " << b;
            EXPECT_EQ(str, -sign(AnsiCompareStr(b, a))) << a << " | " << b;
            EXPECT_EQ(text == 0, AnsiUpperCase(a) == AnsiUpperCase(b)) << a << " | " << b;
            EXPECT_EQ(str == 0, a == b) << a << " | " << b;
            if (text != 0) {
                EXPECT_EQ(str, text) << a << " | " << b;  // case only breaks ties
            }
            for (const std::string& c : texts) {
                if (text <= 0 && sign(AnsiCompareText(b, c)) <= 0) {
                    EXPECT_LE(AnsiCompareText(a, c), 0) << a << " | " << b << " | " << c;
                }
                if (str <= 0 && sign(AnsiCompareStr(b, c)) <= 0) {
                    EXPECT_LE(AnsiCompareStr(a, c), 0) << a << " | " << b << " | " << c;
                }
            }
        }
    }
}

// Upper-casing and counting work on bytes for speed; they must agree with reading character by
// character (invalid bytes kept as they were, each counted as one) on every short text and on
// mixed long ones.
TEST(Utf8, ByteLevelCaseAndLengthAgreeWithTheCharacterRule)
{
    auto reference = [](std::string_view s) {
        std::string out;
        for (size_t pos = 0; pos < s.size();) {
            const size_t before = pos;
            const char32_t c = Utf8Next(s, pos);
            if (UpperChar(c) == c)
                out.append(s.substr(before, pos - before));
            else
                AppendUtf8(out, UpperChar(c));
        }
        return out;
    };
    auto referenceLength = [](std::string_view s) {
        size_t n = 0;
        for (size_t pos = 0; pos < s.size(); ++n)
            Utf8Next(s, pos);
        return n;
    };
    int mismatches = 0;
    auto check = [&](const std::string& s) {
        if ((AnsiUpperCase(s) != reference(s) || Utf8Length(s) != referenceLength(s)) &&
            ++mismatches <= 5)
            ADD_FAILURE() << "text of " << s.size() << " bytes starting with byte "
                          << static_cast<int>(static_cast<unsigned char>(s[0]));
    };
    std::string s;
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
            for (const int c :
                 {0x80, 0x8F, 0x90, 0x91, 0x9F, 0xA0, 0xAF, 0xB0, 0xBF, 0xD0, 0xD1, 0xD2, 0x61})
                check(
                    std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    // Long texts drawn from the bytes that matter, with a fixed generator.
    const unsigned char alphabet[] = {'a',  'z',  'A',  '{',  0x80, 0x8F, 0x90, 0x91, 0x9F, 0xB0,
                                      0xBF, 0xC0, 0xD0, 0xD1, 0xD2, 0xE2, 0xED, 0xF0, 0xFF};
    uint32_t x = 12345;
    for (int n = 0; n < 20000; ++n) {
        s.clear();
        for (int i = 0; i < 24; ++i) {
            x = x * 1664525u + 1013904223u;
            s.push_back(static_cast<char>(alphabet[(x >> 16) % sizeof(alphabet)]));
        }
        check(s);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(AnsiUpperCase("абвгдеёжзийклмнопрстуфхцчшщъыьэюяѐђѓєѕіїјљњћќѝўџґ"),
              "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЀЂЃЄЅІЇЈЉЊЋЌЍЎЏҐ");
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

// What a thread writes before setting an event is there for the thread whose wait saw it: the
// thread sanitizer build reports a race on `written` when the event orders no memory.
TEST(Event, TheWaiterSeesWhatTheSetterWrote)
{
    const std::function<bool(TEvent&)> waits[] = {
        [](TEvent& e) { return e.WaitFor(5000); },
        [](TEvent& e) { return TEvent::WaitForAny({&e}, 5000) == 0; },
        [](TEvent& e) {
            for (int i = 0; i < 5000 && !e.IsSet(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return e.IsSet();
        },
    };
    for (const bool manual : {true, false}) {
        for (size_t w = 0; w < std::size(waits); ++w) {
            TEvent event(manual, false);
            int written = 0;
            std::thread setter([&] {
                written = 42;
                event.SetEvent();
            });
            ASSERT_TRUE(waits[w](event)) << manual << w;
            EXPECT_EQ(written, 42) << manual << w;
            setter.join();
        }
    }
}

// A descriptor that poll reports as broken never becomes readable: waiting on it must fail
// at once instead of polling it again and again until the time-out (without one, for ever).
TEST(Event, ABrokenDescriptorRaisesInsteadOfSpinning)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);  // the write end of a pipe without reader reports POLLERR

    const auto start = std::chrono::steady_clock::now();
    for (int broken : {0, 1}) {
        TEvent ok(true, false);
        TEvent event(true, false);
        const int fd = event.Handle();
        if (broken == 0) {
            ASSERT_EQ(::close(fd), 0);  // POLLNVAL
        } else {
            ASSERT_EQ(::dup3(pipeFds[1], fd, O_CLOEXEC), fd);  // POLLERR
        }
        EXPECT_THROW(TEvent::WaitForAny({&ok, &event}, 2000), Exception) << broken;
        EXPECT_THROW(event.WaitFor(2000), Exception) << broken;
        EXPECT_FALSE(ok.WaitFor(0));
        if (broken == 0) {
            // Give the event a descriptor again for its destructor to close.
            ASSERT_EQ(::dup3(pipeFds[1], fd, O_CLOEXEC), fd);
        }
    }
    ::close(pipeFds[1]);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
