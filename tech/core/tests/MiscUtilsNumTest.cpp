/*
 * Checks the number helpers against tables of known answers: comparison, strict parsing, float
 * formatting, port numbers, IPv4 addresses, and exact decimal and big-integer arithmetic. Refused
 * input is mostly checked by comparing the text MessageOf returns for the raised exception, so the
 * wording of those messages is part of the contract. In the decimal tests, text becomes a
 * TFixedPointDecimal through Parse, and ToBigInteger then scales that to a TBigInteger. The tests
 * can run in any order; the one that changes the process locale puts it back.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/NumUtils.h"
#include "testing/ExceptionMessage.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(NumUtils, ThreeWayComparisons)
{
    EXPECT_EQ(CompareIntegers(-5, 3), -1);
    EXPECT_EQ(CompareIntegers(7, 7), 0);
    // Comparing by subtraction would overflow here: 2147483647 - (-1) does not fit in 32 bits.
    EXPECT_EQ(CompareIntegers(std::numeric_limits<int32_t>::max(), -1), 1);
    EXPECT_EQ(CompareCardinals(0xFFFFFFFFu, 1u), 1);  // unsigned, not -1
    // The low 32 bits of both values are zero, so narrowing them before the comparison would make
    // them look equal.
    EXPECT_EQ(CompareInt64(int64_t{1} << 40, int64_t{1} << 41), -1);
    EXPECT_EQ(CompareDoubles(1.5, 1.25), 1);
    EXPECT_EQ(CompareDoubles(-0.0, 0.0), 0);
    EXPECT_EQ(CompareDoubles(kNaN, 1.0), -1);  // unordered compares as -1 both ways
    EXPECT_EQ(CompareDoubles(1.0, kNaN), -1);
    EXPECT_EQ(CompareDoubles(kNaN, kNaN), -1);
    EXPECT_EQ(CompareSingles(1.0f, 2.0f), -1);
    EXPECT_EQ(CompareSingles(std::nanf(""), 0.0f), -1);
    EXPECT_EQ(CompareDateTimes(45000.5, 45000.25), 1);
    EXPECT_EQ(CompareBooleans(false, true), -1);
    EXPECT_EQ(CompareBooleans(true, true), 0);
    EXPECT_EQ(FloatSign(-0.1), -1);
    EXPECT_EQ(FloatSign(0.0), 0);
    EXPECT_EQ(FloatSign(kInf), 1);
    // NaN gives 0 as well, so a zero result does not prove that the argument was zero.
    EXPECT_EQ(FloatSign(kNaN), 0);

    // Integer parts, truncated toward zero.
    EXPECT_EQ(CompareTruncated(1.9, 1.1), 0);
    EXPECT_EQ(CompareTruncated(-1.5, -1.2), 0);
    // Truncation brings both values to 0. Rounding down instead would give -1 and 0, and the
    // result would be -1.
    EXPECT_EQ(CompareTruncated(-0.9, 0.9), 0);
    EXPECT_EQ(CompareTruncated(2.0, 1.99), 1);
    // Both integer parts still fit in a signed 64-bit integer, whose limit is about 9.22e18, but
    // their difference of 18.4e18 would not.
    EXPECT_EQ(CompareTruncated(-9.2e18, 9.2e18), -1);
    // NaN and infinity have no integer part, and 1e19 lies beyond the 64-bit range. Such arguments
    // raise instead of giving some arbitrary order.
    for (double bad : {kNaN, kInf, 1e19, -1e19})
        EXPECT_EQ(MessageOf([&] { CompareTruncated(bad, 0); }), "Invalid floating point operation");
}

TEST(NumUtils, SmallHelpers)
{
    // The index is zero-based and the first of several equal elements wins. A missing value gives
    // -1, also for an empty array.
    EXPECT_EQ(FindArrayInteger({4, 5, 4}, 4), 0);
    EXPECT_EQ(FindArrayInteger({4, 5, 4}, 5), 1);
    EXPECT_EQ(FindArrayInteger({}, 5), -1);
    int32_t a = 1, b = 2;
    SwapIntegers(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    // A date-time counts in days of 1440 minutes, so 90 minutes are 0.0625.
    EXPECT_DOUBLE_EQ(MinutesToDateTime(90), 90.0 / 1440);
    // A twip is 1/1440 of an inch and an inch is 25.4 mm.
    EXPECT_DOUBLE_EQ(MillimetersToTwips(25.4), 1440);
    EXPECT_DOUBLE_EQ(MillimetersToTwips(10), 10 / 25.4 * 1440);

    struct Case {
        int32_t a1, b1, a2, b2;
        bool result;
        int32_t start, end;
    };
    // Both ends belong to a segment. The common part runs from the larger start to the smaller
    // end: 0..10 with 2..4 gives max(0, 2) = 2 and min(10, 4) = 4. With no common point the
    // outputs are the empty segment 0..-1.
    const Case cases[] = {
        {1, 3, 3, 5, true, 3, 3},  // touching segments share one point
        {1, 2, 3, 4, false, 0, -1},   {3, 5, 1, 3, true, 3, 3},    {0, 10, 2, 4, true, 2, 4},
        {-5, 5, -10, 0, true, -5, 0}, {5, 1, 0, 10, false, 0, -1},  // an empty segment
        {0, 10, 7, 6, false, 0, -1},
    };
    for (const Case& c : cases) {
        // 99 occurs in no expected result, so a call that leaves its outputs unset on failure is
        // caught too.
        int32_t start = 99, end = 99;
        EXPECT_EQ(IntersectSegments(c.a1, c.b1, c.a2, c.b2, start, end), c.result);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(NumUtils, IntegerAndFloatParsing)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // An optional single sign and ASCII digits are accepted, and leading zeros do not switch to
    // octal. Blanks are refused rather than trimmed, and a value one past the 32-bit maximum fails
    // rather than wrapping.
    const Case cases[] = {
        {"123", true, 123},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483648", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"--5", false, 0},
        {"1.0", false, 0},
        {"0x10", false, 0},
        {"١٢", false, 0},  // digits of another script
    };
    for (const Case& c : cases) {
        int32_t v = -1;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(IsInteger(c.text), c.ok) << c.text;
        // The value is compared on success alone; what a failed call leaves in v is not fixed
        // here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t big = 0;
    // The magnitude 9223372036854775808 is one more than the largest int64_t, so it cannot be
    // built as a positive number and then negated. Without the minus sign the same digits must be
    // refused.
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));

    double d = 0;
    EXPECT_TRUE(TryStrToFloat("1.5", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(TryStrToFloat("-2.5e3", d));
    EXPECT_EQ(d, -2500);
    EXPECT_TRUE(TryStrToFloat("+.5", d));
    EXPECT_EQ(d, 0.5);
    // The comma is refused here although the decimal class below accepts it. The names of special
    // values are refused too, and 1e999 is out of range for a double, whose maximum is about
    // 1.8e308.
    for (const char* bad : {"1,5", "", "inf", "nan", "-", "+", "+-1", "1e999", " 1", "1x"})
        EXPECT_FALSE(TryStrToFloat(bad, d)) << bad;
}

TEST(NumUtils, ConvertFloatToString)
{
    // Known answers worked by hand from the rule: round half away from zero to the digits,
    // then drop trailing zeros and a bare separator.
    struct Case {
        double x;
        int digits;
        // The separator also replaces the point in exponent form, as in 1,5E20.
        char separator;
        const char* text;
    };
    // Rounding may carry through every digit: 9.995 to two digits becomes 10.00 and then 10. A
    // negative value that rounds to zero loses its minus sign. At 1.2e17 the number is still
    // written out, with a zero after its 17 significant digits, while -1e18 already takes the
    // exponent form.
    const Case cases[] = {
        {2.50, 2, '.', "2.5"},
        {3.0, 2, '.', "3"},
        {2.5, 3, ',', "2,5"},
        {2.675, 2, '.', "2.68"},  // as written, not as the nearest double 2.67499...
        {0.125, 2, '.', "0.13"},
        {-0.125, 2, '.', "-0.13"},
        {2.5, 0, '.', "3"},
        {-2.5, 0, '.', "-3"},
        {0.5, 0, '.', "1"},
        {0.004, 2, '.', "0"},
        {-0.004, 2, '.', "0"},
        {9.995, 2, '.', "10"},
        {99.96, 1, '.', "100"},
        {1234567.891, 2, '.', "1234567.89"},
        {0.000125, 5, '.', "0.00013"},
        {0.000123, 5, '.', "0.00012"},
        {1.23456, -1, '.', "1"},  // digits clamped to 0..20
        {0.1, 30, '.', "0.1"},
        {1e-25, 20, '.', "0"},
        {1e-20, 20, '.', "0.00000000000000000001"},
        {0.0, 3, '.', "0"},
        {-0.0, 3, '.', "0"},
        {123456789012345678.0, 0, '.', "123456789012345680"},
        {1.5e20, 2, ',', "1,5E20"},
        {-1e18, 2, '.', "-1E18"},
        {kNaN, 2, '.', "NAN"},
        {kInf, 2, '.', "INF"},
        {-kInf, 2, '.', "-INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertFloatToString(c.x, c.digits, c.separator), c.text)
            << c.x << " with " << c.digits;
}

TEST(NumUtils, FormattingIgnoresTheLocale)
{
    // A null locale argument only queries the setting. The text is copied because a later
    // setlocale call may overwrite the returned buffer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // This locale writes the decimal separator as a comma, so a locale-dependent parser would stop
    // at the point in "0.75".
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
        GTEST_SKIP() << "ru_RU.UTF-8 locale not installed";
    double d = 0;
    const bool parsed = TryStrToFloat("0.75", d);
    const std::string text = ConvertFloatToString(1234.5, 2, '.');
    // The results are already stored, so the locale goes back before anything is checked.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(d, 0.75);
    EXPECT_EQ(text, "1234.5");
}

TEST(NumUtils, PortNumbers)
{
    EXPECT_EQ(ParsePortNumber("1"), 1);
    EXPECT_EQ(ParsePortNumber("65535"), 65535);
    // A leading zero does not mean octal, which would give 137.
    EXPECT_EQ(ParsePortNumber("0211"), 211);
    // The last entry does not fit even in 64 bits and still has to end in the port message, not in
    // a wrapped number.
    for (const char* bad : {"0", "65536", "", "-1", "+80", "8 0", "abc", "99999999999999999999"})
        EXPECT_EQ(
            MessageOf([&] { ParsePortNumber(bad); }),
            Format("Ошибочный номер порта: \"%s\". Требуется целое число от 1 до 65535.", bad))
            << bad;
}

TEST(NumUtils, IPAddresses)
{
    const uint32_t a = ParseIPAddress("192.168.0.1");
    EXPECT_EQ(a & 0xFF, 192u);  // the first part in the lowest byte
    // The parts 192, 168, 0 and 1 are C0, A8, 00 and 01 in hexadecimal, stored from the lowest
    // byte up.
    EXPECT_EQ(a, 0x0100A8C0u);
    EXPECT_EQ(FormatIPAddress(a), "192.168.0.1");
    EXPECT_EQ(ParseIPAddress("0.0.0.0"), 0u);
    EXPECT_EQ(ParseIPAddress("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(FormatIPAddress(ParseIPAddress("127.0.0.1")), "127.0.0.1");
    // Each address needs exactly four parts. Signs, blanks and empty parts are refused, and so is
    // the four-digit 0004 although its value would fit.
    for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "1..2.3", "", "a.b.c.d", " 1.2.3.4",
                            "1.2.3.-4", "1.2.3.+4", "1.2.3.0004", "1.2.3.4."})
        EXPECT_EQ(MessageOf([&] { ParseIPAddress(bad); }),
                  std::string("Ошибочный IP-адрес: ") + bad)
            << bad;

    // After SwapByteOrder the numeric order is the dotted order.
    std::vector<uint32_t> keys;
    for (const char* s : {"10.0.0.10", "9.255.255.255", "10.0.0.2", "10.1.0.0"})
        keys.push_back(SwapByteOrder(ParseIPAddress(s)));
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> sorted;
    for (uint32_t k : keys)
        sorted.push_back(FormatIPAddress(SwapByteOrder(k)));
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"9.255.255.255", "10.0.0.2", "10.0.0.10", "10.1.0.0"}));
    EXPECT_EQ(SwapByteOrder(0x01020304u), 0x04030201u);
}

TEST(FixedPointDecimal, ParsingAndNormalForm)
{
    struct Case {
        const char* text;
        const char* normal;
    };
    // Comma and point are both read as the separator, and the point is written. Plus signs,
    // leading zeros and trailing fraction zeros go, zero loses its minus, and one zero stays
    // before the point, as in -0.01.
    const Case cases[] = {
        {"+0012,3400", "12.34"},
        {"-0", "0"},
        {"-0,000", "0"},
        {"007,50", "7.5"},
        {"0.5", "0.5"},
        {"-1.10", "-1.1"},
        {"100", "100"},
        {"-00.01", "-0.01"},
        {"0", "0"},
        {"5.0", "5"},
        {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFixedPointDecimal::Normalize(c.text), c.normal) << c.text;

    // At most one separator is allowed, with digits on both sides of it, so "5." and ".5" fail
    // here although "+.5" parses as a float.
    for (const char* bad : {"1,2,3", "5.", ".5", "-", "+", "", "1.2.3", "1e5", " 1", "1 ", "--1",
                            "+-1", "1,", ",", "١"}) {
        EXPECT_FALSE(TFixedPointDecimal::TryParse(bad)) << bad;
        EXPECT_EQ(MessageOf([&] { TFixedPointDecimal::Normalize(bad); }),
                  Format("Invalid number: \"%s\".", bad));
    }
    EXPECT_TRUE(TFixedPointDecimal::IsNonNegative("0"));
    EXPECT_TRUE(TFixedPointDecimal::IsNonNegative("-0"));
    EXPECT_TRUE(TFixedPointDecimal::IsNonNegative("5,5"));
    EXPECT_FALSE(TFixedPointDecimal::IsNonNegative("-0.01"));
    // Text that is no number also gives false, so false does not by itself mean negative.
    EXPECT_FALSE(TFixedPointDecimal::IsNonNegative("abc"));

    const TFixedPointDecimal d = TFixedPointDecimal::Parse("-0012,3400");
    EXPECT_TRUE(d.Negative());
    EXPECT_EQ(d.IntDigits(), "12");
    EXPECT_EQ(d.FracDigits(), "34");
    const TFixedPointDecimal zero = TFixedPointDecimal::Parse("-0.0");
    EXPECT_TRUE(zero.IsZero());
    EXPECT_FALSE(zero.Negative());
    // Zero is held with no integer digits at all; the "0" in its normal form is not stored.
    EXPECT_EQ(zero.IntDigits(), "");
}

TEST(FixedPointDecimal, SameWithinIsExact)
{
    struct Case {
        const char* a;
        const char* b;
        const char* tolerance;
        bool same;
    };
    // The test is |a - b| <= tolerance with the bound included: 1.5 and 1.25 differ by exactly
    // 0.25 and match, while 1.24 gives 0.26 and does not. In the 0.3 rows the difference is
    // exactly 4e-17; the nearest doubles lie about 5.6e-17 apart and would fail the second of
    // them.
    const Case cases[] = {
        {"1.5", "1.25", "0.25", true},
        {"1.5", "1.24", "0.25", false},
        {"1.50", "1.5", "0", true},  // trailing zeros are gone after parsing
        {"1.5", "1.51", "0", false},
        {"-0", "0", "0", true},
        {"1", "1", "-0.1", false},  // a negative tolerance is never met
        {"1", "1", "-0", true},     // minus zero is zero
        {"-1", "1", "2", true},
        {"-1", "1", "1.99", false},
        {"0.1", "-0.1", "0.2", true},
        {"12345678901234567890.5", "12345678901234567890.25", "0.25", true},  // beyond double
        {"12345678901234567890.5", "12345678901234567890.24", "0.25", false},
        {"0.3", "0.30000000000000004", "0.00000000000000001", false},
        {"0.3", "0.30000000000000004", "0.00000000000000004", true},
        {"100", "99,9", "0,1", true},
        {"5", "7", "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TFixedPointDecimal::SameWithin(TFixedPointDecimal::Parse(c.a),
                                                 TFixedPointDecimal::Parse(c.b),
                                                 TFixedPointDecimal::Parse(c.tolerance)),
                  c.same)
            << c.a << " ~ " << c.b << " within " << c.tolerance;
    }
}

TEST(FixedPointDecimal, BigIntegers)
{
    // The constructor takes sign and digits apart, so the minus is cut off first. Empty text has
    // the terminator as its first character and becomes a non-negative number without digits,
    // which is zero.
    auto big = [](const char* text) {
        const bool negative = text[0] == '-';
        return TBigInteger(negative, negative ? text + 1 : text);
    };
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
    };
    // The rows cover a carry into a new digit (999 + 1), a borrow that loses one (1000 - 1), and
    // mixed signs, where the larger magnitude decides the sign.
    const Case cases[] = {
        {"5", "-3", "2"},     {"-5", "3", "-2"},       {"3", "-3", ""},
        {"999", "1", "1000"}, {"-999", "-1", "-1000"}, {"1000", "-1", "999"},
        {"", "-7", "-7"},     {"-1", "1000", "999"},   {"007", "0", "7"},
    };
    for (const Case& c : cases) {
        const TBigInteger sum = big(c.a).Add(big(c.b));
        const std::string text = (sum.Negative() ? "-" : "") + sum.Digits();
        EXPECT_EQ(text, c.sum) << c.a << " + " << c.b;
    }
    EXPECT_FALSE(big("3").Add(big("-3")).Negative());  // zero is never negative
    EXPECT_EQ(big("-0"), TBigInteger());
    EXPECT_EQ(big("12").Negate(), big("-12"));
    // Signs are ignored. 10 beats 9 because it has more digits, though its first digit is smaller;
    // with equal lengths, as in 19 and 91, the digits decide.
    EXPECT_EQ(TBigInteger::CompareMagnitude(big("-10"), big("9")), 1);
    EXPECT_EQ(TBigInteger::CompareMagnitude(big("19"), big("-91")), -1);
    EXPECT_EQ(TBigInteger::CompareMagnitude(big("-42"), big("42")), 0);

    const TFixedPointDecimal d = TFixedPointDecimal::Parse("1.5");
    // The argument is the number of decimal places to scale by: 1.5 times 10^3 is 1500.
    EXPECT_EQ(d.ToBigInteger(3), big("1500"));
    EXPECT_EQ(TFixedPointDecimal::Parse("-0.05").ToBigInteger(2), big("-5"));
    // 0.125 needs three places. Scaling by two would lose a digit, so the call raises rather than
    // rounds.
    EXPECT_THROW(TFixedPointDecimal::Parse("0.125").ToBigInteger(2), EAssertionFailed);
}
