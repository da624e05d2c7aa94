#pragma once
// The one random generator of the process: RIPEMD-160 over a secret pool and a counter,
// seeded once from the system (at least 32 bytes of getrandom plus process data). Safe to
// call from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tech/core/Exceptions.h"

// Fills count bytes; count 0 does nothing, a negative count fails an assertion. Raises
// when the system random source is unavailable (the generator stays unseeded).
void SecureRandomGenerate(void* buf, int32_t count);
// Uniform in 0..n-1 (the high word of r x n for 32 random bits r); 0 for n < 2, drawing nothing.
int32_t SecureRandomInt(int32_t n);
// Uniform in [0, 1): 32 random bits / 2^32.
double SecureRandomFloat();
// Fills (highBit + 7) / 8 bytes holding a big-endian number below 2^highBit.
void RandomBitBytes(void* buf, uint32_t highBit);

// ---- for tests only ----

// Reading count bytes of system entropy; false when the source is unavailable.
using TSystemRandomSource = bool (*)(void* buf, size_t count);

// Puts the generator back to its unseeded start; the next use seeds it from the system,
// reading the system entropy through source (null: getrandom).
void SecureRandomResetForTesting(TSystemRandomSource source = nullptr);
// Puts the generator back to its start and seeds it with exactly these bytes, so that
// its output is reproducible.
void SecureRandomSeedForTesting(const void* seed, int32_t count);
// The 64-bit output counter, to show how many blocks a call consumed.
uint64_t SecureRandomOutputCounterForTesting();
// The text the system seed is built from (the entropy added at seeding).
std::string SecureRandomSystemSeedTextForTesting();
