/*
 * Draws random integers and converts integers to and from hexadecimal text and big-endian bytes. A
 * result is built in a fresh integer and only then handed to the caller's handle with Put, so
 * rejected input leaves the old value in place. Both byte readers go through ReadUnsigned, which
 * trims and masks; the signed one then subtracts a power of two when the sign bit is set. Digits
 * and bytes are placed by their distance from the right end, because limbs start with the least
 * significant.
 */
#include "tech/crypt/MpArith.h"

#include <algorithm>
#include <string>

#include "tech/crypt/MpInternal.h"
#include "tech/crypt/SecureRandom.h"

using mpk::Limb;
using mpk::TLittleEndianInteger;
using namespace mpi;

// ---- random integers ----

void MPRandomBits(PMPInteger& x, uint32_t highBit)
{
    if (highBit == 0)
        throw EMPError("HighBit must be non-zero.");
    // The sum is taken in 64 bits so that a highBit near 2^32 cannot wrap. For highBit 65 this
    // gives 3 words and 2 limbs.
    const uint64_t words = (uint64_t{highBit} + 31) / 32;
    const size_t limbs = static_cast<size_t>((words + 1) / 2);
    PMPInteger t = NewInt(limbs);
    TMPVar guard(t);
    // 32-bit words from the generator, little-endian, in pairs per limb.
    TLittleEndianInteger bytes(limbs);
    SecureRandomGenerate(bytes.data(), static_cast<int32_t>(words * 4));
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    Limb* l = t->Limbs();
    for (size_t i = 0; i < words; ++i) {
        Limb w = Limb{b[4 * i]} | Limb{b[4 * i + 1]} << 8 | Limb{b[4 * i + 2]} << 16 |
                 Limb{b[4 * i + 3]} << 24;
        l[i / 2] |= w << (32 * (i % 2));
    }
    // For highBit 70 the top limb is cut to 6 bits. A multiple of 64 must skip this, since the
    // mask would be 0 and clear the whole limb.
    if (highBit % 64 != 0)
        l[limbs - 1] &= (Limb{1} << (highBit % 64)) - 1;
    FixSign(t, 1);
    Put(x, guard.Release());
}

void MPRandomExactBits(PMPInteger& x, uint32_t highBit)
{
    MPRandomBits(x, highBit);
    // The draw may have been zero, so the sign is set again once the top bit is in. highBit 65
    // sets bit 0 of limb 1.
    x->Limbs()[(highBit - 1) / 64] |= Limb{1} << ((highBit - 1) % 64);
    x->Sign = 1;
}

void MPRandomBound(PMPInteger& x, PMPInteger xMin, PMPInteger xUBound)
{
    if (xMin != nullptr) {
        // A null xUBound compares as INT32_MAX and is refused here too.
        if (MPCompare(xMin, xUBound) >= 0)
            throw EAssertionFailed("XMin must be less than XUBound");
        // Draws from [0, xUBound - xMin) and shifts the result up by xMin. x is replaced last, so
        // it may share a handle with either bound.
        TMPVar range, draw;
        MPSub2(xUBound, xMin, range);
        MPRandomBound(draw, nullptr, range);
        MPAdd(draw, xMin);
        Put(x, draw.Release());
        return;
    }
    if (SignOf(xUBound) < 0)
        throw EAssertionFailed("XMin must be less than XUBound");
    const uint32_t bits = MPMSB(xUBound);
    TMPVar r;
    // Scales a draw of twice the bound's length down to [0, xUBound) without a retry loop. For the
    // bound 5, bits is 3 and r is below 64; r = 40 gives 200 >> 6 = 3, and the largest, 63, gives
    // 4.
    MPRandomBits(r, 2 * bits);  // 0 bits raises the HighBit message
    MPMul(r, xUBound);
    MPShr(r, 2 * bits);
    MPRealloc(r, (bits + 63) / 64, true);
    Put(x, r.Release());
}

// ---- conversions ----

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

bool Base16ToMPInt(PMPInteger& x, std::string_view s)
{
    bool negative = !s.empty() && s[0] == '-';
    std::string_view digits = negative ? s.substr(1) : s;
    if (digits.empty())
        return false;
    // All digits are checked before anything is allocated, so a failure leaves x alone and the
    // loop below can use HexValue unchecked.
    for (char c : digits)
        if (HexValue(c) < 0)
            return false;
    size_t first = digits.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? "" : digits.substr(first);
    const size_t limbs = std::max<size_t>((significant.size() + 15) / 16, 1);
    PMPInteger t = NewInt(limbs);
    Limb* l = t->Limbs();
    for (size_t i = 0; i < significant.size(); ++i) {
        size_t fromRight = significant.size() - 1 - i;
        // "1F" puts 1 at bit 4 and then 15 at bit 0, giving 31.
        l[fromRight / 16] |= Limb(HexValue(significant[i])) << (4 * (fromRight % 16));
    }
    FixSign(t, negative ? -1 : 1);
    Put(x, t);
    return true;
}

std::string MPIntToBase16(PMPInteger x)
{
    if (x == nullptr)
        return "";
    uint32_t bits = MPMSB(x);
    if (bits == 0)
        return "0";
    static const char kDigits[] = "0123456789ABCDEF";
    // Rounding up from the bit length makes the first digit non-zero: 9 bits give 3 digits.
    size_t digits = (bits + 3) / 4;
    std::string s;
    s.reserve(digits + 1);
    if (x->Sign < 0)
        s += '-';
    const Limb* l = x->Limbs();
    for (size_t i = digits; i-- > 0;)
        s += kDigits[(l[i / 16] >> (4 * (i % 16))) & 15];
    return s;
}

namespace {

// x from big-endian bytes, keeping the low keepBits bits when non-zero.
PMPInteger ReadUnsigned(const uint8_t* p, size_t len, uint64_t keepBits)
{
    while (len > 0 && *p == 0) {
        ++p;
        --len;
    }
    // Whole bytes above the kept bits go first, and the mask below trims the rest. Keeping 12 bits
    // leaves two bytes, then masks with FFFh.
    if (keepBits != 0 && len > (keepBits + 7) / 8) {
        p += len - (keepBits + 7) / 8;
        len = (keepBits + 7) / 8;
    }
    PMPInteger t = NewInt(std::max<size_t>((len + 7) / 8, 1));
    Limb* l = t->Limbs();
    for (size_t i = 0; i < len; ++i) {
        size_t fromRight = len - 1 - i;
        l[fromRight / 8] |= Limb{p[i]} << (8 * (fromRight % 8));
    }
    if (keepBits != 0 && keepBits < 64 * uint64_t{t->Count}) {
        size_t limb = static_cast<size_t>(keepBits / 64);
        if (keepBits % 64 != 0)
            l[limb++] &= (Limb{1} << (keepBits % 64)) - 1;
        std::fill(l + limb, l + t->Count, Limb{0});
    }
    FixSign(t, 1);
    return t;
}

}  // namespace

void Base256ToUMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize)
{
    OX_ASSERT(len >= 0);
    if (len == 0) {
        Put(x, nullptr);
        return;
    }
    Put(x, ReadUnsigned(static_cast<const uint8_t*>(buf), static_cast<size_t>(len), bitSize));
}

void Base256ToMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize)
{
    OX_ASSERT(len >= 0);
    if (len == 0) {
        Put(x, nullptr);
        return;
    }
    // The width never exceeds the bytes given, so their own top bit is the sign: one byte FFh with
    // bitSize 16 has width 8 and gives 255 - 256 = -1.
    const uint64_t width =
        std::min<uint64_t>(bitSize != 0 ? bitSize : 8 * uint64_t(len), 8 * uint64_t(len));
    TMPVar t(ReadUnsigned(static_cast<const uint8_t*>(buf), static_cast<size_t>(len), width));
    if (MPMSB(t) == width) {
        // The sign bit is set: the value is t - 2^width.
        TMPVar power(IntToMPInt(1));
        MPShl(power, static_cast<uint32_t>(width));
        MPSub(t, power);
    }
    Put(x, t.Release());
}

void MPIntToBase256(PMPInteger x, void* buf, int32_t len)
{
    OX_ASSERT(x != nullptr && len >= 0);
    auto out = static_cast<uint8_t*>(buf);
    const size_t n = static_cast<size_t>(len);
    const size_t limbs = Len(x);
    const Limb* l = x->Limbs();
    // Two's complement of a negative value: the complement of magnitude - 1.
    TLittleEndianInteger mag(std::max<size_t>(limbs, 1));
    if (limbs > 0)
        std::copy(l, l + limbs, mag.data());
    const bool negative = SignOf(x) < 0;
    // For -256 in two bytes, 256 - 1 = 00FFh, whose complement is FF00h. Bytes past the magnitude
    // read as 0 and become FFh, which extends the sign.
    if (negative) {
        const Limb one = 1;
        mpk::Sub(mag.data(), mag.data(), limbs, &one, 1);
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = i / 8 < limbs ? static_cast<uint8_t>(mag[i / 8] >> (8 * (i % 8))) : 0;
        out[n - 1 - i] = negative ? static_cast<uint8_t>(~byte) : byte;
    }
}

std::string MPIntToBase256(PMPInteger x, int32_t fixedOutputLen)
{
    if (x == nullptr)
        return "";
    const uint32_t bits = MPMSB(x);
    size_t len;
    if (fixedOutputLen > 0) {
        if ((bits + 7) / 8 > static_cast<uint32_t>(fixedOutputLen))
            throw EMPError("MPIntToBase256: Integer too large for FixedOutputLen");
        len = static_cast<size_t>(fixedOutputLen);
    } else {
        // A length divisible by 8 bits gets one more byte to keep the top bit clear: 127 takes one
        // byte, 255 takes two (00h FFh), and zero takes one.
        len = bits == 0 ? 1 : (bits + 7) / 8 + (bits % 8 == 0 ? 1 : 0);
    }
    std::string s(len, '\0');
    MPIntToBase256(x, s.data(), static_cast<int32_t>(len));
    return s;
}
