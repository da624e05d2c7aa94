#pragma once
// Two exponentiations modulo 1024-bit numbers at once on the processor's AVX-512 IFMA
// (52-bit multiply-accumulate on eight lanes): the two halves of a CRT private operation.
// Each Montgomery product waits on its own quotient digit once per row; running the
// two chains side by side fills that wait with the other one's work. Constant in time like
// TMontgomery::ExpConstTime: fixed windows, every table entry read for every pick.

#include <cstddef>
#include <cstdint>

#include "tech/crypt/MpKaratsuba.h"

namespace mpk::ifma16 {

// True when the processor has AVX-512F and IFMA, the system saves their registers, and the
// kernels are not switched off.
bool InUse();
// Switches the kernels off (false) or back on where the processor has them; returns the
// previous setting. Tests and benchmarks compare the paths with it.
bool Enable(bool enable);

// True when the kernels can take this modulus: 16 limbs with the top bit set.
bool Fits(const TMontgomery& mont);

// r1 = b1^e1 modulo mont1 and r2 = b2^e2 modulo mont2, as mont1.ExpConstTime(r1, b1, e1,
// eBits) and mont2.ExpConstTime(...) would give them (bases and results in each one's
// Montgomery form); both exponents are read over eBits bits. Needs InUse() and Fits() of
// both.
void ExpConstTime2(const TMontgomery& mont1, Limb* r1, const Limb* b1, const Limb* e1,
                   const TMontgomery& mont2, Limb* r2, const Limb* b2, const Limb* e2,
                   size_t eBits);

// The kernels' carry step, for tests: 24 lanes of up to 64 bits holding a value below
// 2^1040 become that value's digits of 52 bits, in place. Needs InUse().
void Carry52(uint64_t* lanes);

}  // namespace mpk::ifma16
