#pragma once
// Signed big integers for the public-key code. Every integer lives in the calling thread's
// pool (entered with CreateMPPool, left with ReleaseMPPool), a locked area whose blocks are
// wiped when an integer is released; a handle is a plain pointer, null standing for an
// absent value. Results go into handles passed by reference, which the operation allocates
// or replaces; any input may be the same handle as the result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tech/core/Exceptions.h"

// The header of an integer; its limbs (64-bit, least significant first) follow it in the
// pool. The magnitude may carry leading zero limbs.
struct TMPInteger {
    uint32_t Count;  // limbs that follow, at least 1
    int32_t Sign;    // 1 positive, -1 negative, 0 zero

    uint64_t* Limbs() { return reinterpret_cast<uint64_t*>(this + 1); }
    const uint64_t* Limbs() const { return reinterpret_cast<const uint64_t*>(this + 1); }
};
static_assert(sizeof(TMPInteger) == 8);
using PMPInteger = TMPInteger*;

// Failures of the big-integer operations (assertions raise EAssertionFailed).
class EMPError : public Exception {
public:
    using Exception::Exception;
};

// ---- per-thread pools ----

// Enters the calling thread's pool, creating it on the first entry; entries nest.
void CreateMPPool();
// Leaves the pool and destroys it when the last entry is left. A pool destroyed while
// integers are still obtained from it fails an assertion (after wiping and freeing it).
void ReleaseMPPool();
// Live pools in the process, and the blocks in use in the calling thread's pool.
int MPPoolCount();
uint32_t MPPoolBlocksInUse();
// The largest integer one pool holds, in limbs.
constexpr uint32_t kMPMaxLimbs = 1024 * 16 - 1;

// Brackets a scope with CreateMPPool / ReleaseMPPool.
class TMPPoolScope {
public:
    TMPPoolScope() : uncaught_(std::uncaught_exceptions()) { CreateMPPool(); }
    ~TMPPoolScope() noexcept(false)
    {
        EndBlockInDestructor(uncaught_, [] { ReleaseMPPool(); });
    }
    TMPPoolScope(const TMPPoolScope&) = delete;
    TMPPoolScope& operator=(const TMPPoolScope&) = delete;

private:
    int uncaught_;
};

// Owns one handle and releases it at the end of its scope; converts to the handle (also as
// a result parameter), so it can be passed wherever the operations take one.
class TMPVar {
public:
    TMPVar() = default;
    explicit TMPVar(PMPInteger x) noexcept : x_(x) {}
    ~TMPVar();
    TMPVar(TMPVar&& other) noexcept : x_(std::exchange(other.x_, nullptr)) {}
    TMPVar& operator=(TMPVar&& other) noexcept;
    TMPVar(const TMPVar&) = delete;
    TMPVar& operator=(const TMPVar&) = delete;

    operator PMPInteger&() & noexcept { return x_; }
    PMPInteger get() const noexcept { return x_; }
    PMPInteger operator->() const noexcept { return x_; }
    PMPInteger Release() noexcept { return std::exchange(x_, nullptr); }

private:
    PMPInteger x_ = nullptr;
};

// ---- allocation and copies ----

PMPInteger IntToMPInt(int32_t v);
// Releases x to its pool (the blocks are wiped); null is ignored.
void MPDealloc(PMPInteger x);
// Gives x count limbs; with preserve the value is kept (leading limbs added as zero or
// dropped), otherwise the new value is zero.
void MPRealloc(PMPInteger& x, uint32_t count, bool preserve);
PMPInteger MPCopy(PMPInteger x);
// r := x (r's old value released); a null x makes r null.
void MPAssign(PMPInteger x, PMPInteger& r);

// Significant bits of the magnitude; 0 for null or zero (a zero's sign is set to 0).
uint32_t MPMSB(PMPInteger x);
// Signed comparison of a with b x 2^(64 x shift): -1, 0 or 1; INT32_MAX when exactly one
// of them is null.
int MPCompare(PMPInteger a, PMPInteger b, uint32_t shift = 0);

// ---- arithmetic ----

void MPAdd(PMPInteger& x, PMPInteger y);
void MPAdd2(PMPInteger a, PMPInteger b, PMPInteger& r);
void MPSub(PMPInteger& x, PMPInteger y);
void MPSub2(PMPInteger a, PMPInteger b, PMPInteger& r);
void MPInc(PMPInteger& x);
void MPDec(PMPInteger& x);
void MPDec2(PMPInteger x, PMPInteger& r);
void MPMul(PMPInteger& x, PMPInteger y);
void MPMul2(PMPInteger a, PMPInteger b, PMPInteger& r);
// Shifts of the magnitude.
void MPShl(PMPInteger& x, uint32_t bits);
void MPShr(PMPInteger x, uint32_t bits);

// q := x div d and x := x mod d; for positive d the remainder is in [0, d) and the
// quotient rounds down. q may be null when the quotient is not wanted. With shrink, the
// results lose their leading zero limbs. d = 0 raises "Division by zero in LargeDiv.".
void LargeDiv(PMPInteger& x, PMPInteger d, PMPInteger* q, bool shrink);
void MPMod(PMPInteger& x, PMPInteger m);
void MPMod2(PMPInteger x, PMPInteger m, PMPInteger& r);
// Division of the magnitude by a word; q gets x's sign.
uint32_t MPDivByWord(PMPInteger x, uint32_t w, PMPInteger& q);
uint32_t MPModWord(PMPInteger x, uint32_t w);

// Both must be positive, else "Invalid argument for MPBinaryGCD".
void MPBinaryGCD(PMPInteger a, PMPInteger b, PMPInteger& g);
// The Jacobi symbol (a / n) for odd positive n: -1, 0 or 1.
int MPJacobi(PMPInteger a, PMPInteger n);

// ---- modular arithmetic (results in [0, m) for positive m) ----

void MPMulMod(PMPInteger& x, PMPInteger y, PMPInteger m);
void MPMulMod2(PMPInteger a, PMPInteger b, PMPInteger m, PMPInteger& r);
// Classic sliding-window exponentiation over products reduced by division; any m > 0.
void MPExpMod(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r);
// Montgomery exponentiation for odd m (an even m fails an assertion). Fixed windows and a
// table read in full for every window: the time depends on the sizes of the operands only.
void MPExpModMont(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r);
// As MPExpModMont with sliding windows, for exponents that are not secret.
void MPExpModMontPublic(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r);
// 2^e mod m by Montgomery squarings and doublings (odd m).
void MPExpMod2(PMPInteger e, PMPInteger m, PMPInteger& r);
// w^e mod m for a word base (odd m).
void MPExpModWord(uint32_t w, PMPInteger e, PMPInteger m, PMPInteger& r);
// 2^e mod m for a word exponent, by doubling.
void MPPow2Mod(uint32_t e, PMPInteger m, PMPInteger& r);
// r := a^-1 mod m in [0, m) when gcd(a, m) = 1; otherwise r becomes zero (an existing r is
// zeroed, a null r stays null).
void MPInvMod(PMPInteger a, PMPInteger m, PMPInteger& r);

// ---- random integers (from the process's secure generator) ----

// 0 <= x < 2^highBit; highBit 0 raises "HighBit must be non-zero.".
void MPRandomBits(PMPInteger& x, uint32_t highBit);
// Exactly highBit bits (the top bit set).
void MPRandomExactBits(PMPInteger& x, uint32_t highBit);
// xMin <= x < xUBound; a null xMin stands for 0. Uniform up to a bias below 2^-bits.
void MPRandomBound(PMPInteger& x, PMPInteger xMin, PMPInteger xUBound);

// ---- conversions ----

// Hexadecimal text, most significant digit first, an optional leading "-"; false with x
// untouched when s is not such text (empty, a lone "-", any other character).
bool Base16ToMPInt(PMPInteger& x, std::string_view s);
// Upper-case digits without leading zeros ("0" for zero, "" for null), "-" when negative.
std::string MPIntToBase16(PMPInteger x);
// x from len big-endian bytes, unsigned; a non-zero bitSize keeps the low bitSize bits.
// len 0 releases x and makes it null.
void Base256ToUMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize);
// The same bytes read as a two's-complement number of bitSize bits (8 x len when 0).
void Base256ToMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize);
// x as len big-endian bytes, right-aligned and zero-filled in front; only the low len bytes
// when x is longer; negative values in two's complement. x must not be null.
void MPIntToBase256(PMPInteger x, void* buf, int32_t len);
// x as a byte string of exactly fixedOutputLen bytes ("MPIntToBase256: Integer too large for
// FixedOutputLen" when it needs more), or of the minimal length (the top bit of the first
// byte kept clear) for 0; null gives "".
std::string MPIntToBase256(PMPInteger x, int32_t fixedOutputLen);
