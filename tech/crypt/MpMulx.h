#pragma once
// Kernels for 16-limb Montgomery arithmetic (the 1024-bit primes of 2048-bit RSA keys) on the
// processor's MULX, ADCX and ADOX: each row of partial products accumulates in two
// independent carry chains, so the multiplier never waits for the previous addition. The
// code is straight-line on the values, as constant in time as the portable kernels.

#include <cstdint>

namespace mpk::mulx16 {

constexpr int kLimbs = 16;

// True when the processor has BMI2 and ADX (cpuid) and the kernels are not switched off.
bool InUse();
// Switches the kernels off (false) or back on where the processor has them, for Montgomery
// objects made afterwards in this process; returns the previous setting. Tests and
// benchmarks compare both paths with it.
bool Enable(bool enable);

// t[0..32) = a * b, and a^2.
void Mul(uint64_t* t, const uint64_t* a, const uint64_t* b);
void Sqr(uint64_t* t, const uint64_t* a);
// Montgomery reduction: r = t / 2^1024 mod m for t < m 2^1024 (n0 = -m^-1 mod 2^64); t is
// destroyed and must not overlap r.
void Redc(uint64_t* r, uint64_t* t, const uint64_t* m, uint64_t n0);

}  // namespace mpk::mulx16
