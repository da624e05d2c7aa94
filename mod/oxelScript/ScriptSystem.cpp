/*
 * Implements the routines a running script calls by name: string handling, conversions, real
 * functions, random numbers and raising an error. A table pairs each name and signature with a
 * function that reads its arguments from the scalar bank s and the string bank t. A result takes
 * slot 0 of its own bank, which pushes that bank's parameters to slot 1 and up, while the other
 * bank's parameters still start at slot 0. Routines that copy, fill or search strings charge the
 * length to the context before the bulk of the work. Failures leave through RaiseRuntime, not
 * through a return value.
 */
#include "mod/oxelScript/ScriptSystem.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "mod/oxelScript/ScriptArith.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecureRandom.h"

namespace oxscript {

namespace {

// Shared by SysReal and SysPower, which call it before storing, so a rejected value never reaches
// s[0].
void CheckRealResult(double x)
{
    const TArithError error = CheckReal(x);
    if (error != TArithError::None)
        RaiseRuntime(ArithErrorText(error));
}

// Widens byte by byte, so it is right for ASCII only: a multi-byte UTF-8 letter would become
// several characters. The cast through unsigned char keeps a high byte from being sign-extended.
TScriptString AsciiString(std::string_view s)
{
    TScriptString out;
    out.reserve(s.size());
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Control characters such as tab, line breaks and NUL count as blanks too; a no-break space
// (U+00A0) does not.
bool IsBlank(char32_t c)
{
    return c <= U' ';
}

// The text without blanks at both ends, as ASCII; false when it holds anything else.
bool TrimmedAscii(const TScriptString& s, std::string& out)
{
    size_t b = 0;
    size_t e = s.size();
    // Empty or all-blank text ends with b == e and is a success with an empty out, so both parsers
    // test for emptiness themselves.
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    out.clear();
    for (size_t i = b; i < e; ++i) {
        // Must come before the narrowing cast: U+0130 would otherwise turn into 0x30, the digit 0.
        if (s[i] >= 0x80)
            return false;
        out.push_back(static_cast<char>(s[i]));
    }
    return true;
}

// Decimal with an optional sign, or "$" or "0x" hexadecimal of at most hexDigits digits
// (the bits taken as they are); leading and trailing blanks allowed.
bool ParseInteger(const TScriptString& s, int64_t low, int64_t high, int hexDigits, int64_t& value)
{
    std::string text;
    if (!TrimmedAscii(s, text) || text.empty())
        return false;
    bool negative = false;
    size_t i = 0;
    // The sign is taken before the base prefix, so "-$10" is read as -16.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    std::string_view digits(text);
    digits.remove_prefix(i);
    int base = 10;
    if (!digits.empty() && digits[0] == '$') {
        base = 16;
        digits.remove_prefix(1);
    } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Refuses a sign or prefix with nothing after it, such as "+", "$" or "0x". A lone "0" got
    // here as a decimal because the 0x test needs two characters.
    if (digits.empty())
        return false;
    if (base == 16) {
        // Leading zeros count towards the limit, so "$000000001" is refused when hexDigits is 8.
        // With at most 16 digits the bits always fit the uint64_t.
        if (digits.size() > static_cast<size_t>(hexDigits))
            return false;
        uint64_t bits = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
            return false;
        // Eight digits fill 32 bits, so "$FFFFFFFF" becomes -1 for a 32-bit result.
        value = hexDigits == 8 ? Wrap32(static_cast<int64_t>(bits)) : static_cast<int64_t>(bits);
        if (negative)
            value = hexDigits == 8 ? Wrap32(NegWrap64(value)) : NegWrap64(value);
        return true;
    }
    uint64_t magnitude = 0;
    // Reading into an unsigned type makes from_chars refuse a second sign, as in "--5"; comparing
    // the end pointer refuses trailing characters, as in "12a".
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        return false;
    if (negative) {
        // Negating low itself would overflow for INT64_MIN, hence the detour by one: for low =
        // -2147483648 this is 2147483647 + 1, so "-2147483648" still passes.
        if (magnitude > static_cast<uint64_t>(-(low + 1)) + 1)
            return false;
        value = NegWrap64(static_cast<int64_t>(magnitude));
    } else {
        if (magnitude > static_cast<uint64_t>(high))
            return false;
        value = static_cast<int64_t>(magnitude);
    }
    return true;
}

// A decimal number with "." or "," before the fraction and an optional exponent.
bool ParseReal(const TScriptString& s, double& value)
{
    std::string text;
    if (!TrimmedAscii(s, text) || text.empty())
        return false;
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    // Counts digits on both sides of the separator, so ",5" and "5," pass while a lone "," fails.
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        text[i++] = '.';
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;
    // from_chars takes a leading minus but not a plus, so the plus is skipped here. A number out
    // of range, such as 1E999, comes back as an error code and is refused.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto res = std::from_chars(first, text.data() + text.size(), value);
    return res.ec == std::errc() && std::isfinite(value);
}

[[noreturn]] void RaiseConvert(const TScriptString& s, const char* what)
{
    RaiseRuntime(Format("'%s' is not a valid %s value", ScriptStringToUtf8(s).c_str(), what));
}

// 15 significant digits; fixed notation from 1E-5 up to 15 integer digits, the decimal comma.
std::string FormatReal(double x)
{
    // Also catches negative zero, which would otherwise print with a minus.
    if (x == 0)
        return "0";
    char buf[64];
    // One digit before the point and 14 after give the 15. Rounding here hides binary noise: 0.1 +
    // 0.2 yields 3.00000000000000e-01, which ends up as "0,3".
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    std::string sign;
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c == '-')
            sign = "-";
        else if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    std::string_view expText = sci.substr(e + 1);
    // The exponent is written as "e+20", and from_chars does not accept the plus.
    if (!expText.empty() && expText[0] == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    if (exponent >= -5 && exponent < 15) {
        std::string out = sign;
        if (exponent >= 0) {
            // The number of integer digits. 1200 has digits "12" and exponent 3, so two zeros are
            // appended; 12.5 has "125" and exponent 1, so the comma goes after the second digit.
            const auto intLen = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intLen)
                return out + digits + std::string(intLen - digits.size(), '0');
            return out + digits.substr(0, intLen) + "," + digits.substr(intLen);
        }
        // For 0.00001 the exponent is -5, which puts four zeros between the comma and the digit.
        return out + "0," + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1)
        out += "," + digits.substr(1);
    return out + "E" + std::to_string(exponent);
}

// First occurrence of needle in hay at or after 0, in linear time (Knuth-Morris-Pratt).
size_t FindText(TSystemContext& context, const TScriptString& hay, const TScriptString& needle)
{
    // An empty needle counts as not found, so Pos returns 0 for it.
    const size_t m = needle.size();
    if (m == 0 || m > hay.size())
        return TScriptString::npos;
    context.ChargeWork(static_cast<int64_t>(hay.size() + m));
    // The table is paid from the run's memory budget, four bytes for each needle character, so a
    // long needle can end the run here.
    std::vector<uint32_t, TBudgetAllocator<uint32_t>> fail(m, 0);
    // fail[i] is the length of the longest proper prefix of needle that also ends at i; for "abab"
    // it is 0, 0, 1, 2.
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = fail[k - 1];
        if (needle[i] == needle[k])
            ++k;
        fail[i] = static_cast<uint32_t>(k);
    }
    // k is how much of needle matches up to i. A mismatch shortens k and never moves i back:
    // looking for "abac" in "ababac", k drops from 3 to 1 at index 3, grows again and the match is
    // returned at 2.
    for (size_t i = 0, k = 0; i < hay.size(); ++i) {
        while (k > 0 && hay[i] != needle[k])
            k = fail[k - 1];
        if (hay[i] == needle[k])
            ++k;
        if (k == m)
            return i + 1 - m;
    }
    return TScriptString::npos;
}

// ---- the routines; in each bank the result comes first

void SysCopy(TSystemContext& context, int64_t* s, TScriptString* t)
{
    const TScriptString& src = t[1];
    int64_t index = s[0];
    int64_t count = s[1];
    // An index below 1 moves to the start without shortening count, so Copy('abc', 0, 2) gives
    // 'ab'.
    if (index < 1)
        index = 1;
    const auto len = static_cast<int64_t>(src.size());
    if (index > len || count <= 0) {
        t[0].clear();
        return;
    }
    // Comparing with what is left avoids index + count, which could overflow for a huge count.
    count = std::min(count, len - index + 1);
    context.ChargeWork(count);
    // Built aside and swapped in, so t[0] keeps its old value if the allocation raises.
    TScriptString out(src, static_cast<size_t>(index - 1), static_cast<size_t>(count));
    t[0].swap(out);
}

void SysPos(TSystemContext& context, int64_t* s, TScriptString* t)
{
    // The result is a scalar, so both strings are parameters: t[0] is the text sought and t[1] the
    // text searched.
    const size_t at = FindText(context, t[1], t[0]);
    s[0] = at == TScriptString::npos ? 0 : static_cast<int64_t>(at) + 1;
}

void SysIntToStr(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    t[0] = AsciiString(std::to_string(s[0]));
}

void SysStrToInt(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    if (!ParseInteger(t[0], INT32_MIN, INT32_MAX, 8, s[0]))
        RaiseConvert(t[0], "integer");
}

void SysStrToIntDef(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    int64_t value = 0;
    // Text that is malformed or out of range, such as "2147483648", gives the default from s[1]
    // instead of an error.
    s[0] = ParseInteger(t[0], INT32_MIN, INT32_MAX, 8, value) ? value : s[1];
}

void SysStrToInt64(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    if (!ParseInteger(t[0], INT64_MIN, INT64_MAX, 16, s[0]))
        RaiseConvert(t[0], "integer");
}

void SysStrToFloat(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    double value = 0;
    if (!ParseReal(t[0], value))
        RaiseConvert(t[0], "floating point");
    s[0] = FromDouble(value);
}

void SysFloatToStr(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    t[0] = AsciiString(FormatReal(AsDouble(s[0])));
}

void SysUpperCase(TSystemContext& context, int64_t* /*s*/, TScriptString* t)
{
    // The mapping is one character to one, so the length stays the same and the charge can be made
    // up front.
    context.ChargeWork(static_cast<int64_t>(t[1].size()));
    TScriptString out(t[1]);
    for (char32_t& c : out)
        c = UpperChar(c);
    t[0].swap(out);
}

void SysLowerCase(TSystemContext& context, int64_t* /*s*/, TScriptString* t)
{
    context.ChargeWork(static_cast<int64_t>(t[1].size()));
    TScriptString out(t[1]);
    for (char32_t& c : out)
        c = LowerChar(c);
    t[0].swap(out);
}

void SysTrim(TSystemContext& context, int64_t* /*s*/, TScriptString* t)
{
    const TScriptString& src = t[1];
    size_t b = 0;
    size_t e = src.size();
    while (b < e && IsBlank(src[b]))
        ++b;
    while (e > b && IsBlank(src[e - 1]))
        --e;
    context.ChargeWork(static_cast<int64_t>(e - b));
    TScriptString out(src, b, e - b);
    t[0].swap(out);
}

void SysStringOfChar(TSystemContext& context, int64_t* s, TScriptString* t)
{
    const int64_t count = s[1];
    if (count <= 0) {
        t[0].clear();
        return;
    }
    // The length is checked before allocating, since a short script can ask for a huge count.
    context.CheckStringLength(count);
    context.ChargeWork(count);
    TScriptString out(static_cast<size_t>(count), static_cast<char32_t>(s[0]));
    t[0].swap(out);
}

void SysTrunc(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    TArithError error = TArithError::None;
    s[0] = TruncToInt64(AsDouble(s[1]), error);
    if (error != TArithError::None)
        RaiseRuntime(ArithErrorText(error));
}

void SysRound(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    TArithError error = TArithError::None;
    s[0] = RoundToInt64(AsDouble(s[1]), error);
    if (error != TArithError::None)
        RaiseRuntime(ArithErrorText(error));
}

// TSystemFunc has no room for extra data, so the function is a template argument: each instance is
// a plain routine that moves one real between the registers and F.
template <double (*F)(double)>
void SysReal(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    const double x = F(AsDouble(s[1]));
    CheckRealResult(x);
    s[0] = FromDouble(x);
}

double RealInt(double x)
{
    return std::trunc(x);
}

// Keeps the sign of x: -2.75 gives -0.75, matching RealInt, which truncates towards zero to -2.
double RealFrac(double x)
{
    return x - std::trunc(x);
}

double RealSqrt(double x)
{
    return std::sqrt(x);
}

double RealSin(double x)
{
    return std::sin(x);
}

double RealCos(double x)
{
    return std::cos(x);
}

double RealArcTan(double x)
{
    return std::atan(x);
}

double RealExp(double x)
{
    return std::exp(x);
}

double RealLn(double x)
{
    // Zero of either sign gives minus infinity without calling std::log; a negative x gives NaN.
    // Both go to CheckRealResult through SysReal.
    if (x == 0)
        return -INFINITY;
    return std::log(x);
}

void SysRandom(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    s[0] = SecureRandomInt(static_cast<int32_t>(s[1]));
}

void SysRandomFloat(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    s[0] = FromDouble(SecureRandomFloat());
}

void SysFloatToString(TSystemContext& /*context*/, int64_t* s, TScriptString* t)
{
    // The digit count is clamped while still 64 bits wide, so the cast to int cannot change it.
    t[0] = AsciiString(ConvertFloatToString(
        AsDouble(s[0]), static_cast<int>(std::clamp<int64_t>(s[1], 0, 20)), ','));
}

void SysError(TSystemContext& /*context*/, int64_t* /*s*/, TScriptString* t)
{
    RaiseRuntime(ScriptStringToUtf8(t[0]));
}

void SysPower(TSystemContext& /*context*/, int64_t* s, TScriptString* /*t*/)
{
    const double base = AsDouble(s[1]);
    const double exponent = AsDouble(s[2]);
    // Tested before std::pow, which would return an infinity here, so that the script gets the
    // division by zero message.
    if (base == 0 && exponent < 0)
        RaiseRuntime(ArithErrorText(TArithError::DivByZero));
    const double x = std::pow(base, exponent);
    CheckRealResult(x);
    s[0] = FromDouble(x);
}

// A signature must agree with the slots its function reads: "S:CI" means the result in t[0] and
// parameters in s[0] and s[1], while "L:F" means the result in s[0] and the parameter in s[1].
const TSystemRoutine kRoutines[] = {
    {"Copy", "S:SII", SysCopy},
    {"Pos", "I:SS", SysPos},
    {"IntToStr", "S:L", SysIntToStr},
    {"StrToInt", "I:S", SysStrToInt},
    {"StrToIntDef", "I:SI", SysStrToIntDef},
    {"StrToInt64", "L:S", SysStrToInt64},
    {"StrToFloat", "F:S", SysStrToFloat},
    {"FloatToStr", "S:F", SysFloatToStr},
    {"UpperCase", "S:S", SysUpperCase},
    {"LowerCase", "S:S", SysLowerCase},
    {"Trim", "S:S", SysTrim},
    {"StringOfChar", "S:CI", SysStringOfChar},
    {"Trunc", "L:F", SysTrunc},
    {"Round", "L:F", SysRound},
    {"Int", "F:F", SysReal<RealInt>},
    {"Frac", "F:F", SysReal<RealFrac>},
    {"Sqrt", "F:F", SysReal<RealSqrt>},
    {"Sin", "F:F", SysReal<RealSin>},
    {"Cos", "F:F", SysReal<RealCos>},
    {"ArcTan", "F:F", SysReal<RealArcTan>},
    {"Exp", "F:F", SysReal<RealExp>},
    {"Ln", "F:F", SysReal<RealLn>},
    {"Random", "I:I", SysRandom},
    {"RandomFloat", "F:", SysRandomFloat},
    {"FloatToString", "S:FI", SysFloatToString},
    {"Error", "-:S", SysError},
    {"Power", "F:FF", SysPower},
};

}  // namespace

// Points at a static array with no end marker, so callers need SystemRoutineCount for its bound.
const TSystemRoutine* SystemRoutines()
{
    return kRoutines;
}

int SystemRoutineCount()
{
    return static_cast<int>(std::size(kRoutines));
}

}  // namespace oxscript
