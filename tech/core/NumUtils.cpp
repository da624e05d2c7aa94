/*
 * Compares, parses and formats numbers, and computes exactly on decimal digit strings where a
 * double would round. The Try functions write their result only on success, while Parse,
 * ParsePortNumber and ParseIPAddress throw on bad text. A decimal text goes through TryParse into
 * sign, integer digits and fraction digits; ToBigInteger then brings such numbers to a common
 * power of ten, so that subtracting and comparing them is integer work. The digit strings must
 * stay free of leading zeros, because comparison by length and the equality operators rest on
 * that. No state is kept between calls.
 */
#include "tech/core/NumUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"

namespace {

template <typename T>
int Compare3(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Only '0'..'9', at least one.
bool AllDigits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits without a sign, up to maxValue.
bool ParseBoundedDigits(std::string_view s, uint32_t maxValue, uint32_t& value)
{
    if (!AllDigits(s))
        return false;
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v can't pass maxValue * 10 + 9 and never overflows 64 bits,
        // however long the text is. With 65535 as the limit, "65536" fails at its last digit.
        if (v > maxValue)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

template <typename T>
bool TryParseInteger(std::string_view s, T& value)
{
    // from_chars takes a "-" itself but no "+"; one sign, followed by a digit.
    if (!s.empty() && s[0] == '+' && s.size() > 1 && s[1] != '-')
        s.remove_prefix(1);
    const std::string_view digits = !s.empty() && s[0] == '-' ? s.substr(1) : s;
    // One test refuses the empty text, a lone sign and a doubled one: "+-5" has kept its plus and
    // "++5" still has its second, so neither starts with a digit here.
    if (digits.empty() || digits[0] < '0' || digits[0] > '9')
        return false;
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too big for T sets ec, and leftover characters as in "12x" leave end short of the
    // text; value is untouched in both cases.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    value = v;
    return true;
}

std::string_view StripLeadingZeros(std::string_view s)
{
    while (!s.empty() && s[0] == '0')
        s.remove_prefix(1);
    return s;
}

// Magnitude arithmetic on digit strings without leading zeros.
std::string AddMagnitudes(const std::string& a, const std::string& b)
{
    std::string out;
    int carry = 0;
    // Runs on while a carry is left, which yields the extra digit: 95 + 7 writes 2, 0 and then 1,
    // reversed to 102. Zero is the empty string and adds nothing.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int d = carry;
        if (i < a.size())
            d += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            d += b[b.size() - 1 - i] - '0';
        out += static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// a - b with a >= b.
std::string SubtractMagnitudes(const std::string& a, const std::string& b)
{
    std::string out;
    int borrow = 0;
    // With a >= b the last borrow is 0. For 100 - 99 the digits come out as 1, 0, 0, are reversed
    // to "001" and stripped to "1".
    for (size_t i = 0; i < a.size(); ++i) {
        int d = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size())
            d -= b[b.size() - 1 - i] - '0';
        borrow = d < 0 ? 1 : 0;
        out += static_cast<char>('0' + d + 10 * borrow);
    }
    std::reverse(out.begin(), out.end());
    return std::string(StripLeadingZeros(out));
}

}  // namespace

int CompareIntegers(int32_t a, int32_t b)
{
    return Compare3(a, b);
}
int CompareCardinals(uint32_t a, uint32_t b)
{
    return Compare3(a, b);
}
int CompareInt64(int64_t a, int64_t b)
{
    return Compare3(a, b);
}

int CompareDoubles(double a, double b)
{
    if (a > b)
        return 1;
    return a == b ? 0 : -1;
}

int CompareSingles(float a, float b)
{
    if (a > b)
        return 1;
    return a == b ? 0 : -1;
}

int CompareDateTimes(double a, double b)
{
    return CompareDoubles(a, b);
}

int CompareTruncated(double a, double b)
{
    // -2^63 is exact, 2^63 is the first value out of range.
    constexpr double lo = -9223372036854775808.0;
    // The range test is negated because a comparison with NaN is false. It must come before the
    // casts, since converting NaN or an out-of-range value to int64_t is undefined. After
    // truncation 1.2 equals 1.9, and -0.5 equals 0.5.
    for (double x : {a, b}) {
        if (!(x >= lo && x < -lo))  // also NaN
            throw Exception("Invalid floating point operation");
    }
    return Compare3(static_cast<int64_t>(a), static_cast<int64_t>(b));
}

int CompareBooleans(bool a, bool b)
{
    return Compare3(static_cast<int>(a), static_cast<int>(b));
}

int FloatSign(double x)
{
    return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

int FindArrayInteger(const TIntegerArray& items, int32_t value)
{
    const auto it = std::find(items.begin(), items.end(), value);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void SwapIntegers(int32_t& a, int32_t& b)
{
    std::swap(a, b);
}

bool IntersectSegments(int32_t a1, int32_t b1, int32_t a2, int32_t b2, int32_t& start, int32_t& end)
{
    // The later start and the earlier end bound the common part: [1, 5] and [3, 9] give 3 and 5.
    // Segments that only touch, such as [1, 3] and [3, 5], share the single point 3.
    const int32_t s = std::max(a1, a2);
    const int32_t e = std::min(b1, b2);
    if (b1 < a1 || b2 < a2 || e < s) {
        start = 0;
        end = -1;
        return false;
    }
    start = s;
    end = e;
    return true;
}

double MinutesToDateTime(double minutes)
{
    // The result counts days: 720 minutes give 0.5.
    return minutes / 60 / 24;
}

double MillimetersToTwips(double mm)
{
    // An inch is 25.4 mm or 1440 twips.
    return mm / 25.4 * 1440;
}

bool TryStrToInt(std::string_view s, int32_t& value)
{
    return TryParseInteger(s, value);
}

bool TryStrToInt64(std::string_view s, int64_t& value)
{
    return TryParseInteger(s, value);
}

bool IsInteger(std::string_view s)
{
    int32_t v;
    return TryStrToInt(s, v);
}

bool TryStrToFloat(std::string_view s, double& value)
{
    if (!s.empty() && s[0] == '+' && s.size() > 1 && s[1] != '-')
        s.remove_prefix(1);
    const std::string_view body = !s.empty() && s[0] == '-' ? s.substr(1) : s;
    if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.'))
        return false;  // also refuses "inf" and "nan"
    double v = 0;
    // The whole text must be consumed, so "1,5" and "1.5 " are refused, and so is "1e999", which
    // no double can hold.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::string ConvertFloatToString(double x, int digits, char separator)
{
    digits = std::clamp(digits, 0, 20);
    if (std::isnan(x))
        return "NAN";
    if (std::isinf(x))
        return x > 0 ? "INF" : "-INF";
    // The shortest text that reads back as x: the number the user typed, not the binary
    // approximation (2.675 rounds to 2.68).
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    std::string mantissa;
    // Without the point, the digits and the exponent describe the value: 2.675 gives "2675" and 0,
    // while 1250 gives "125" and 3.
    for (char c : sci.substr(0, e))
        if (c != '.')
            mantissa += c;
    int exponent = 0;
    // from_chars takes a minus but no plus, so the plus of "e+03" is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    const std::string sign = x < 0 ? "-" : "";

    if (std::fabs(x) >= 1e18) {
        std::string out = sign + mantissa.substr(0, 1);
        if (mantissa.size() > 1)
            out += separator + mantissa.substr(1);
        return out + "E" + std::to_string(exponent);
    }

    // Value = 0.R x 10^intLen; keep the digits up to `digits` decimals, round half away from zero.
    int intLen = exponent + 1;
    // The number of mantissa digits that survive. For 2.675 with 2 decimals intLen is 1 and keep
    // is 3: "267" stays and the next digit, 5, raises it to "268". A negative keep means that the
    // value is below half a unit of the last decimal, so r stays empty and the result is "0".
    const int keep = intLen + digits;
    std::string r;
    if (keep >= 0) {
        const auto k = static_cast<size_t>(keep);
        r = mantissa.substr(0, k);
        if (k < mantissa.size() && mantissa[k] >= '5') {
            int i = static_cast<int>(r.size()) - 1;
            // Nines become zeros and pass the carry to the left. If it runs off the front, a 1 is
            // inserted and the integer part grows: 9.99 with 1 decimal goes from "99" to "100"
            // with intLen 2, which gives "10". An empty r takes the same path, so 0.006 with 2
            // decimals becomes 0.01.
            while (i >= 0 && r[static_cast<size_t>(i)] == '9')
                r[static_cast<size_t>(i--)] = '0';
            if (i >= 0) {
                ++r[static_cast<size_t>(i)];
            } else {
                r.insert(r.begin(), '1');
                ++intLen;
            }
        }
    }
    std::string intPart, fracPart;
    if (intLen > 0) {
        // The mantissa has no trailing zeros of its own: 1200 arrives as "12" with intLen 4 and is
        // filled up to "1200".
        r.resize(std::max(r.size(), static_cast<size_t>(intLen)), '0');
        intPart = r.substr(0, static_cast<size_t>(intLen));
        fracPart = r.substr(static_cast<size_t>(intLen));
    } else {
        // A value below 0.1 needs zeros between the separator and its first digit: 0.05 has r "5"
        // and intLen -1, which gives "05".
        fracPart = std::string(static_cast<size_t>(-intLen), '0') + r;
    }
    intPart = std::string(StripLeadingZeros(intPart));
    if (intPart.empty())
        intPart = "0";
    while (!fracPart.empty() && fracPart.back() == '0')
        fracPart.pop_back();
    if (intPart == "0" && fracPart.empty())
        return "0";  // no negative zero
    return sign + intPart + (fracPart.empty() ? "" : separator + fracPart);
}

int ParsePortNumber(std::string_view s)
{
    uint32_t port = 0;
    // Signs and blanks are refused by the digit check; 0 passes it and is therefore tested apart.
    if (!ParseBoundedDigits(s, 65535, port) || port == 0)
        throw Exception(
            Format("Ошибочный номер порта: \"%.*s\". Требуется целое число от 1 до 65535.",
                   static_cast<int>(s.size()), s.data()));
    return static_cast<int>(port);
}

uint32_t ParseIPAddress(std::string_view s)
{
    std::vector<std::string> parts;
    SplitStr(s, U'.', parts);
    uint32_t result = 0;
    bool ok = parts.size() == 4;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        uint32_t part = 0;
        ok = parts[i].size() <= 3 && ParseBoundedDigits(parts[i], 255, part);
        result |= part << (8 * i);
    }
    if (!ok)
        throw Exception("Ошибочный IP-адрес: " + std::string(s));
    return result;
}

std::string FormatIPAddress(uint32_t a)
{
    return Format("%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
}

uint32_t SwapByteOrder(uint32_t a)
{
    return __builtin_bswap32(a);
}

// ---- TBigInteger ----

TBigInteger::TBigInteger(bool negative, std::string digits)
{
    // The magnitude arithmetic subtracts '0' from each character, so a sign or a point in the text
    // would give wrong digits.
    OX_ASSERT(digits.find_first_not_of("0123456789") == std::string::npos);
    digits_ = std::string(StripLeadingZeros(digits));
    // Tested after stripping, so that a negative "000" loses its sign and equals any other zero.
    negative_ = negative && !digits_.empty();
}

int TBigInteger::CompareMagnitude(const TBigInteger& a, const TBigInteger& b)
{
    // Without leading zeros the longer number is the greater one, as with 100 and 99. At equal
    // length the text order of the digits is their numeric order.
    if (a.digits_.size() != b.digits_.size())
        return a.digits_.size() < b.digits_.size() ? -1 : 1;
    const int c = a.digits_.compare(b.digits_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TBigInteger TBigInteger::Add(const TBigInteger& other) const
{
    if (negative_ == other.negative_)
        return TBigInteger(negative_, AddMagnitudes(digits_, other.digits_));
    // With different signs the smaller magnitude is taken from the larger, as SubtractMagnitudes
    // requires, and the larger one gives the sign: 5 + (-8) becomes -(8 - 5) = -3.
    const int c = CompareMagnitude(*this, other);
    if (c == 0)
        return TBigInteger();
    return c > 0 ? TBigInteger(negative_, SubtractMagnitudes(digits_, other.digits_))
                 : TBigInteger(other.negative_, SubtractMagnitudes(other.digits_, digits_));
}

TBigInteger TBigInteger::Negate() const
{
    return TBigInteger(!negative_, digits_);
}

// ---- TFixedPointDecimal ----

std::optional<TFixedPointDecimal> TFixedPointDecimal::TryParse(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    TFixedPointDecimal d;
    if (s[0] == '-' || s[0] == '+') {
        d.negative_ = s[0] == '-';
        s.remove_prefix(1);
    }
    const size_t sep = s.find_first_of(".,");
    const std::string_view intText = s.substr(0, sep);
    const std::string_view fracText =
        sep == std::string_view::npos ? std::string_view() : s.substr(sep + 1);
    // Also refuses an empty integer part, a separator without digits after it and a second
    // separator.
    if (!AllDigits(intText) || (sep != std::string_view::npos && !AllDigits(fracText)))
        return std::nullopt;
    // Both ends are reduced to one canonical form, on which operator== relies: "007.50" is kept as
    // "7" and "5", and "0.5" has no integer digits at all.
    d.intDigits_ = std::string(StripLeadingZeros(intText));
    d.fracDigits_ = std::string(fracText);
    while (!d.fracDigits_.empty() && d.fracDigits_.back() == '0')
        d.fracDigits_.pop_back();
    if (d.IsZero())
        d.negative_ = false;
    return d;
}

TFixedPointDecimal TFixedPointDecimal::Parse(std::string_view s)
{
    std::optional<TFixedPointDecimal> d = TryParse(s);
    if (!d)
        throw Exception(Format("Invalid number: \"%.*s\".", static_cast<int>(s.size()), s.data()));
    return *d;
}

std::string TFixedPointDecimal::Normalize(std::string_view s)
{
    return Parse(s).ToString();
}

bool TFixedPointDecimal::IsNonNegative(std::string_view s)
{
    const std::optional<TFixedPointDecimal> d = TryParse(s);
    // Text that is not a number gives false. "-0" gives true, because TryParse drops the sign of a
    // zero.
    return d && !d->negative_;
}

std::string TFixedPointDecimal::ToString() const
{
    std::string out = negative_ ? "-" : "";
    out += intDigits_.empty() ? "0" : intDigits_;
    if (!fracDigits_.empty())
        out += "." + fracDigits_;
    return out;
}

TBigInteger TFixedPointDecimal::ToBigInteger(int scale) const
{
    // The subtraction below is unsigned, so a scale under the fraction's length would wrap to a
    // huge count of zeros.
    OX_ASSERT(scale >= 0 && static_cast<size_t>(scale) >= fracDigits_.size());
    // Joining the digits and adding zeros moves the point: 12.5 at scale 3 becomes 12500. For 0.05
    // the joined text is "05", which the TBigInteger constructor strips.
    std::string digits = intDigits_ + fracDigits_;
    digits.append(static_cast<size_t>(scale) - fracDigits_.size(), '0');
    return TBigInteger(negative_, std::move(digits));
}

bool TFixedPointDecimal::SameWithin(const TFixedPointDecimal& a, const TFixedPointDecimal& b,
                                    const TFixedPointDecimal& tolerance)
{
    if (tolerance.IsZero())
        return a == b;
    if (tolerance.negative_)
        return false;
    // The longest fraction sets the scale, so no digit is lost. For 1.25 and 1.3 with tolerance
    // 0.05 the scaled numbers are 125, 130 and 5; the difference is -5 and its magnitude is within
    // the limit, so the answer is true.
    const int scale = static_cast<int>(
        std::max({a.fracDigits_.size(), b.fracDigits_.size(), tolerance.fracDigits_.size()}));
    const TBigInteger diff = a.ToBigInteger(scale).Add(b.ToBigInteger(scale).Negate());
    return TBigInteger::CompareMagnitude(diff, tolerance.ToBigInteger(scale)) <= 0;
}
