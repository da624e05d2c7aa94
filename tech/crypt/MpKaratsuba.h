#pragma once
// Kernels of the big-integer code on little-endian arrays of 64-bit limbs, the working form
// inside the arithmetic (the handles of MpArith.h never expose it): addition, multiplication
// (Karatsuba for long operands), division, and Montgomery arithmetic with constant-time
// exponentiation. Lengths are limb counts.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mpk {

using Limb = uint64_t;
__extension__ typedef unsigned __int128 DLimb;

// A heap array of limbs that is wiped before it is freed; key material passes through it.
class TLittleEndianInteger {
public:
    TLittleEndianInteger() = default;
    explicit TLittleEndianInteger(size_t n);
    ~TLittleEndianInteger();
    TLittleEndianInteger(TLittleEndianInteger&& other) noexcept;
    TLittleEndianInteger& operator=(TLittleEndianInteger&& other) noexcept;
    TLittleEndianInteger(const TLittleEndianInteger&) = delete;
    TLittleEndianInteger& operator=(const TLittleEndianInteger&) = delete;

    Limb* data() { return p_.get(); }
    const Limb* data() const { return p_.get(); }
    size_t size() const { return n_; }
    Limb& operator[](size_t i) { return p_[i]; }
    Limb operator[](size_t i) const { return p_[i]; }

private:
    std::unique_ptr<Limb[]> p_;
    size_t n_ = 0;
};

// Length without leading zero limbs.
size_t Normalized(const Limb* a, size_t n);
// Compares equal-length numbers: -1, 0 or 1.
int Compare(const Limb* a, const Limb* b, size_t n);
// Numbers of different lengths (leading zero limbs allowed).
int Compare(const Limb* a, size_t na, const Limb* b, size_t nb);

// r[0..na) = a + b with na >= nb; returns the carry. r may be a or b.
Limb Add(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb);
// r[0..na) = a - b with na >= nb; returns the borrow. r may be a or b.
Limb Sub(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb);
// r[0..n) = a * b; returns the top limb.
Limb Mul1(Limb* r, const Limb* a, size_t n, Limb b);
// r[0..n) += a * b; returns the carry limb.
Limb MulAdd1(Limb* r, const Limb* a, size_t n, Limb b);
// r[0..n) -= a * b; returns the borrow limb.
Limb MulSub1(Limb* r, const Limb* a, size_t n, Limb b);
// r[0..na+nb) = a * b; r must not overlap a or b.
void Mul(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb);
// r[0..n) = a << bits (bits < 64); returns the bits shifted out. r may be a.
Limb ShiftLeft(Limb* r, const Limb* a, size_t n, unsigned bits);
// r[0..n) = a >> bits (bits < 64). r may be a.
void ShiftRight(Limb* r, const Limb* a, size_t n, unsigned bits);
// q[0..n) = a / d (q may be null or a); returns the remainder.
Limb DivRem1(Limb* q, const Limb* a, size_t n, Limb d);
// q[0..na-nd+1) = a / d and r[0..nd) = a mod d for na >= nd >= 1 and d[nd-1] != 0;
// q may be null.
void DivRem(Limb* q, Limb* r, const Limb* a, size_t na, const Limb* d, size_t nd);

// Arithmetic modulo an odd m > 1 of n limbs (top limb non-zero) in Montgomery form,
// R = 2^(64n). Products and squares take the same time whatever the values.
class TMontgomery {
public:
    TMontgomery(const Limb* m, size_t n);

    size_t Size() const { return n_; }
    const Limb* Modulus() const { return m_.data(); }
    const Limb* One() const { return one_.data(); }  // R mod m
    const Limb* RR() const { return rr_.data(); }    // R^2 mod m
    Limb N0() const { return n0_; }                  // -m^-1 mod 2^64

    // r = a * b / R mod m for a, b < m; r may be a or b.
    void Mul(Limb* r, const Limb* a, const Limb* b) const;
    void Sqr(Limb* r, const Limb* a) const;
    // r = t / R mod m for t of 2n limbs below m * R.
    void Reduce(Limb* r, const Limb* t) const;
    void ToMont(Limb* r, const Limb* a) const { Mul(r, a, rr_.data()); }
    // r = x R mod m for x of len limbs, any value, in time that depends on len only.
    void ToMontLong(Limb* r, const Limb* x, size_t len) const;
    void FromMont(Limb* r, const Limb* a) const;
    // r = r + r mod m, in constant time.
    void Double(Limb* r) const;
    // r = a + b mod m and r = a - b mod m for a, b < m, in constant time.
    void AddMod(Limb* r, const Limb* a, const Limb* b) const;
    void SubMod(Limb* r, const Limb* a, const Limb* b) const;

    // r = base^e (base and r in Montgomery form). The constant-time form reads all eBits
    // bits of e in fixed windows and picks table entries by scanning the whole table; e
    // must have ceil(eBits / 64) limbs. The other form slides windows over e.
    void ExpConstTime(Limb* r, const Limb* base, const Limb* e, size_t eBits) const;
    void ExpVarTime(Limb* r, const Limb* base, const Limb* e, size_t eBits) const;

private:
    using TMulKernel = void (*)(Limb*, const Limb*, const Limb*, const Limb*, Limb, size_t, Limb*);
    using TSqrKernel = void (*)(Limb*, const Limb*, const Limb*, Limb, size_t, Limb*);
    using TRedcKernel = void (*)(Limb*, const Limb*, const Limb*, Limb, size_t, Limb*);

    size_t n_;
    Limb n0_;  // -m^-1 mod 2^64
    TLittleEndianInteger m_, one_, rr_;
    mutable TLittleEndianInteger scratch_;
    TMulKernel mul_;
    TSqrKernel sqr_;
    TRedcKernel redc_;
};

// Window width of the sliding-window exponentiation for an exponent of bits bits.
int SlidingWindowWidth(size_t bits);

}  // namespace mpk
