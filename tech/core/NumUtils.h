#pragma once
// Numbers: three-way comparisons, parsing and formatting with "." whatever the locale, exact
// decimals, IPv4 addresses and ports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TIntegerArray = std::vector<int32_t>;

// Three-way comparisons: 1 when a is greater, -1 when smaller, 0 otherwise.
int CompareIntegers(int32_t a, int32_t b);
int CompareCardinals(uint32_t a, uint32_t b);
int CompareInt64(int64_t a, int64_t b);
// Unordered values (NaN) compare as -1.
int CompareDoubles(double a, double b);
int CompareSingles(float a, float b);
int CompareDateTimes(double a, double b);
// Compares the integer parts (truncated toward zero); NaN or a value outside the 64-bit range
// raises, as the truncation would.
int CompareTruncated(double a, double b);
int CompareBooleans(bool a, bool b);  // false < true
int FloatSign(double x);              // 1, 0 or -1 (0 for NaN)

int FindArrayInteger(const TIntegerArray& items, int32_t value);  // -1 when absent
void SwapIntegers(int32_t& a, int32_t& b);

// Intersection of the closed segments [a1, b1] and [a2, b2]; false with start 0, end -1 when
// either is empty or they do not overlap.
bool IntersectSegments(int32_t a1, int32_t b1, int32_t a2, int32_t b2, int32_t& start,
                       int32_t& end);

double MinutesToDateTime(double minutes);
double MillimetersToTwips(double mm);

// Decimal integers: an optional sign and digits, nothing else (no blanks).
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool IsInteger(std::string_view s);
// A finite decimal number with "." (exponent allowed), nothing else.
bool TryStrToFloat(std::string_view s, double& value);

// x rounded half away from zero to at most digits (0..20) decimals, trailing zeros and a bare
// separator removed: 2.50 gives "2.5", 3.0 gives "3". Values of 1e18 and beyond are written
// with an exponent ("1.5E20"), left as they are.
std::string ConvertFloatToString(double x, int digits, char separator);

// 1..65535, else "Ошибочный номер порта: ...".
int ParsePortNumber(std::string_view s);
// Dotted IPv4 address; the first part goes to the lowest byte (the order in memory).
uint32_t ParseIPAddress(std::string_view s);
std::string FormatIPAddress(uint32_t a);
// Reverses the four bytes: addresses then sort in dotted order.
uint32_t SwapByteOrder(uint32_t a);

// An exact integer: sign and decimal magnitude without leading zeros; zero is the empty digit
// string and never negative.
class TBigInteger {
public:
    TBigInteger() = default;
    TBigInteger(bool negative, std::string digits);  // digits: '0'..'9', zeros are stripped

    bool Negative() const { return negative_; }
    const std::string& Digits() const { return digits_; }
    bool IsZero() const { return digits_.empty(); }

    TBigInteger Add(const TBigInteger& other) const;
    TBigInteger Negate() const;
    bool operator==(const TBigInteger& other) const = default;

    // Compares magnitudes: by length, then digit by digit.
    static int CompareMagnitude(const TBigInteger& a, const TBigInteger& b);

private:
    bool negative_ = false;
    std::string digits_;
};

// An exact decimal: sign, integer digits (no leading zeros) and fraction digits (no trailing
// zeros); zero has both empty and is never negative.
class TFixedPointDecimal {
public:
    TFixedPointDecimal() = default;

    // An optional sign, digits, and optionally one "." or "," followed by digits.
    static std::optional<TFixedPointDecimal> TryParse(std::string_view s);
    static TFixedPointDecimal Parse(std::string_view s);  // raises "Invalid number: ..."
    // The canonical text: "-" when negative, the integer digits or "0", "." and the fraction.
    static std::string Normalize(std::string_view s);
    static bool IsNonNegative(std::string_view s);
    // |a - b| <= tolerance, exactly; a negative tolerance gives false.
    static bool SameWithin(const TFixedPointDecimal& a, const TFixedPointDecimal& b,
                           const TFixedPointDecimal& tolerance);

    bool Negative() const { return negative_; }
    const std::string& IntDigits() const { return intDigits_; }
    const std::string& FracDigits() const { return fracDigits_; }
    bool IsZero() const { return intDigits_.empty() && fracDigits_.empty(); }
    std::string ToString() const;
    // The number times 10^scale; scale must not be below the fraction's length.
    TBigInteger ToBigInteger(int scale) const;
    bool operator==(const TFixedPointDecimal& other) const = default;

private:
    bool negative_ = false;
    std::string intDigits_;
    std::string fracDigits_;
};
