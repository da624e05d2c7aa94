#pragma once
// Primality tests and prime generation on the big integers of MpArith.h.

#include <cstdint>

#include "tech/crypt/MpArith.h"

// True when none of the first count primes of the small-prime table (all of them for
// count <= 0) divides x, or x is one of them.
bool MPTrialDivision(PMPInteger x, int count = 0);
// The same with the primes below bound.
bool MPTrialDivisionBelow(PMPInteger x, uint32_t bound);
// Miller-Rabin rounds for a candidate of bits bits.
int MPPrimeTestRounds(uint32_t bits);
// Miller-Rabin after trial division by 2048 small primes; base 2 first, then random bases
// of MPMSB(n) - 1 bits.
bool MPMillerRabin(PMPInteger n, int rounds);
// Miller-Rabin with the bases 2, 3, 5, 7, 11, ... (no trial division).
bool MPMillerRabinFixedBases(PMPInteger n, int rounds);

// Ways of generating a prime.
enum TMPPrimeMethod : int {
    pmRandom = 0,     // random candidates, random-base test
    pmSieve = 1,      // sieved windows of candidates, fixed-base test (the system's method)
    pmSafe = 2,       // p and (p - 1) / 2 both prime
    pmSubgroup = 3,   // p - 1 has a prime factor of AuxSizes[0] bits
    pmSHA1 = 4,       // not available
    pmAuxiliary = 5,  // p - 1 and p + 1 have prime factors of about BitSize / 2 - 15 and - 47 bits
    pmProvable = 6,   // Maurer's recursive construction with a primality certificate
    pmStrong = 7,     // Gordon's strong primes, auxiliary sizes in AuxSizes
};

struct TMPPrimeParams {
    PMPInteger Min = nullptr;  // with Max: the prime lies in [Min, Max)
    PMPInteger Max = nullptr;
    PMPInteger E = nullptr;          // when set, gcd(P - 1, E) = 1
    uint8_t Mod8 = 255;              // when below 8, P mod 8 equals it
    uint32_t AuxSizes[3] = {};       // subgroup size (method 3); sizes of t, r, s (method 7)
    PMPInteger* Subgroup = nullptr;  // receives the subgroup prime of method 3 when set
};

// P := a prime of exactly bitSize bits, or in [Min, Max) when params give a range.
void MPGeneratePrime(PMPInteger& p, uint32_t bitSize, TMPPrimeMethod method,
                     const TMPPrimeParams* params = nullptr);
