#pragma once
// Integer and real arithmetic of the script language, shared by constant folding and the
// executor so that both give the same results. Integers wrap at the width of the operation
// (32-bit signed, 32-bit unsigned or 64-bit); div and mod truncate toward zero; shifts take
// the count modulo the width. Reals that would become infinite or undefined are errors.

#include <cmath>
#include <cstdint>
#include <limits>

#include "mod/oxelScript/ScriptProgram.h"

namespace oxscript {

// The reason an operation cannot give a value; the caller turns it into its own error.
enum class TArithError { None, DivByZero, Overflow, Invalid };

inline const char* ArithErrorText(TArithError error)
{
    switch (error) {
    case TArithError::DivByZero:
        return "Division by zero";
    case TArithError::Overflow:
        return "Floating point overflow";
    case TArithError::Invalid:
        return "Invalid floating point operation";
    case TArithError::None:
        break;
    }
    return "";
}

inline int64_t Wrap32(int64_t x)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}

inline int64_t WrapU32(int64_t x)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(x));
}

inline int64_t WrapTo(TIntKind kind, int64_t x)
{
    const auto u = static_cast<uint64_t>(x);
    switch (kind) {
    case TIntKind::Byte:
        return static_cast<uint8_t>(u);
    case TIntKind::ShortInt:
        return static_cast<int8_t>(static_cast<uint8_t>(u));
    case TIntKind::Word:
        return static_cast<uint16_t>(u);
    case TIntKind::SmallInt:
        return static_cast<int16_t>(static_cast<uint16_t>(u));
    case TIntKind::Cardinal:
        return WrapU32(x);
    case TIntKind::Integer:
        return Wrap32(x);
    case TIntKind::Int64:
        break;
    }
    return x;
}

inline int64_t AddWrap64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t SubWrap64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t MulWrap64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

inline int64_t NegWrap64(int64_t a)
{
    return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// Truncating division; the one quotient that does not fit wraps.
inline int64_t Div64(int64_t a, int64_t b)
{
    if (b == -1)
        return NegWrap64(a);
    return a / b;
}

inline int64_t Mod64(int64_t a, int64_t b)
{
    if (b == -1)
        return 0;
    return a % b;
}

// Integer results of one operation (b is never 0 for div and mod: the caller checks).
inline int64_t IntOp(TOp op, int64_t a, int64_t b)
{
    switch (op) {
    case opAdd32:
        return Wrap32(a + b);
    case opSub32:
        return Wrap32(a - b);
    case opMul32:
        return Wrap32(MulWrap64(a, b));
    case opDiv32:
        return Wrap32(Div64(a, b));
    case opMod32:
        return Wrap32(Mod64(a, b));
    case opShl32:
        return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
    case opShr32:
        return static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31));
    case opAddU32:
        return WrapU32(AddWrap64(a, b));
    case opSubU32:
        return WrapU32(SubWrap64(a, b));
    case opMulU32:
        return WrapU32(MulWrap64(a, b));
    case opShlU32:
        return static_cast<uint32_t>(static_cast<uint32_t>(a) << (b & 31));
    case opShrU32:
        return static_cast<uint32_t>(static_cast<uint32_t>(a) >> (b & 31));
    case opAdd64:
        return AddWrap64(a, b);
    case opSub64:
        return SubWrap64(a, b);
    case opMul64:
        return MulWrap64(a, b);
    case opDiv64:
        return Div64(a, b);
    case opMod64:
        return Mod64(a, b);
    case opShl64:
        return static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 63));
    case opShr64:
        return static_cast<int64_t>(static_cast<uint64_t>(a) >> (b & 63));
    case opAnd:
        return a & b;
    case opOr:
        return a | b;
    case opXor:
        return a ^ b;
    case opMin:
        return a < b ? a : b;
    case opMax:
        return a > b ? a : b;
    case opEq:
        return a == b;
    case opNe:
        return a != b;
    case opLt:
        return a < b;
    case opLe:
        return a <= b;
    case opGt:
        return a > b;
    case opGe:
        return a >= b;
    default:
        break;
    }
    return 0;
}

inline TArithError CheckReal(double x)
{
    if (std::isnan(x))
        return TArithError::Invalid;
    if (std::isinf(x))
        return TArithError::Overflow;
    return TArithError::None;
}

// A real operation; error tells why there is no value.
inline double RealOp(TOp op, double a, double b, TArithError& error)
{
    double r = 0.0;
    switch (op) {
    case opAddF:
        r = a + b;
        break;
    case opSubF:
        r = a - b;
        break;
    case opMulF:
        r = a * b;
        break;
    case opDivF:
        if (b == 0.0) {
            error = a == 0.0 ? TArithError::Invalid : TArithError::DivByZero;
            return 0.0;
        }
        r = a / b;
        break;
    case opMinF:
        r = a < b ? a : b;
        break;
    case opMaxF:
        r = a > b ? a : b;
        break;
    default:
        break;
    }
    error = CheckReal(r);
    return r;
}

inline int64_t RealCompare(TOp op, double a, double b)
{
    switch (op) {
    case opEqF:
        return a == b;
    case opNeF:
        return a != b;
    case opLtF:
        return a < b;
    case opLeF:
        return a <= b;
    case opGtF:
        return a > b;
    case opGeF:
        return a >= b;
    default:
        break;
    }
    return 0;
}

// Single precision; a value beyond its range overflows.
inline double ToSingle(double x, TArithError& error)
{
    const auto f = static_cast<double>(static_cast<float>(x));
    error = CheckReal(f);
    return f;
}

// Truncation to a 64-bit integer; values out of its range are invalid.
inline int64_t TruncToInt64(double x, TArithError& error)
{
    const double t = std::trunc(x);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
        error = TArithError::Invalid;
        return 0;
    }
    error = TArithError::None;
    return static_cast<int64_t>(t);
}

// Half away from zero: truncation of x + 0.5 for x > 0, of x - 0.5 otherwise.
inline int64_t RoundToInt64(double x, TArithError& error)
{
    return TruncToInt64(x > 0 ? x + 0.5 : x - 0.5, error);
}

inline bool IsCharCode(int64_t code)
{
    return code >= 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace oxscript
