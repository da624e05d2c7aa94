#pragma once
// The table of small primes used by trial division and by the sieve of prime generation.

#include <cstdint>

// The odd primes from 3 to 65521.
constexpr int kSmallPrimeCount = 6541;

// The table in increasing order, built on first use.
const uint16_t* SmallPrimes();
