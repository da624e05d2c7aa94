/*
 * Fills a table with the odd primes below 65536 in increasing order and returns a pointer to it.
 * Small primes found by trial division serve as divisors for the rest, and assertions tie the
 * final count to the header's constant.
 */
#include "tech/crypt/SmallPrimes.h"

#include <array>

#include "tech/core/Exceptions.h"

namespace {

// The primes up to 1021 by trial division; every odd number above them up to 65535 is
// tested against running residues modulo those primes (their squares exceed 65535).
std::array<uint16_t, kSmallPrimeCount> BuildTable()
{
    constexpr int kSeeds = 171;
    std::array<uint16_t, kSmallPrimeCount> table{};
    int count = 0;
    for (uint32_t n = 3; count < kSeeds; n += 2) {
        bool prime = true;
        for (int i = 0; i < count && uint32_t{table[i]} * table[i] <= n; ++i)
            if (n % table[i] == 0) {
                prime = false;
                break;
            }
        if (prime)
            table[count++] = static_cast<uint16_t>(n);
    }
    const uint32_t first = uint32_t{table[kSeeds - 1]} + 2;
    std::array<uint32_t, kSeeds> residue{};
    for (int i = 0; i < kSeeds; ++i)
        residue[i] = first % table[i];
    for (uint32_t n = first; n < 65536; n += 2) {
        bool prime = true;
        for (int i = 0; i < kSeeds; ++i) {
            if (residue[i] == 0)
                prime = false;
            // A composite does not end the loop, because every residue must move on to n + 2. One
            // subtraction is enough: for 3 the residues run 0 at 1023, 2 at 1025, then 4 - 3 = 1
            // at 1027.
            residue[i] += 2;
            if (residue[i] >= table[i])
                residue[i] -= table[i];
        }
        if (prime) {
            OX_ASSERT(count < kSmallPrimeCount);
            table[count++] = static_cast<uint16_t>(n);
        }
    }
    OX_ASSERT(count == kSmallPrimeCount);
    return table;
}

}  // namespace

const uint16_t* SmallPrimes()
{
    // Initialised once, by the first call; later calls return the same pointer.
    static const std::array<uint16_t, kSmallPrimeCount> table = BuildTable();
    return table.data();
}
