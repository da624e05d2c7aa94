/*
 * Generates primes by several methods and tests numbers for primality. MPGeneratePrime picks a
 * generator, and each generator draws a random start, filters candidates by small primes, tests
 * the survivors and starts again with fresh random values when a search runs dry. SieveSearch
 * walks consecutive odd numbers, StepSearch walks an arithmetic progression, and both leave the
 * decision to a callback. The probabilistic methods end in Miller-Rabin rounds by TMillerRabin,
 * while GenerateProvable builds its prime recursively with a proof. The calling thread needs an
 * integer pool, since the temporaries live there.
 */
#include "tech/crypt/MpPrime.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tech/crypt/MpInternal.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/crypt/SmallPrimes.h"

using mpi::Len;
using mpk::Limb;
using mpk::TLittleEndianInteger;

namespace {

constexpr int kTrialPrimes = 2048;
constexpr int kWindowCandidates = 256;
// Together 4096 windows of 256 odd numbers cover 2^20 candidates, a span of 2^21, before a new
// start is drawn.
constexpr int kWindowsPerStart = 4096;

// The value of x when it fits 64 bits and is not negative; otherwise UINT64_MAX.
uint64_t SmallValue(PMPInteger x)
{
    size_t n = Len(x);
    if (n == 0)
        return 0;
    // UINT64_MAX stands for "too large or negative", and a real 2^64 - 1 looks the same. That is
    // harmless as long as callers compare the result with much smaller bounds.
    if (n > 1 || x->Sign < 0)
        return UINT64_MAX;
    return x->Limbs()[0];
}

// 65521 is the largest prime below 2^16, so nothing above it can be in a table of 16-bit entries.
// The binary search needs the table in ascending order.
bool IsTablePrime(uint64_t v)
{
    const uint16_t* primes = SmallPrimes();
    return v == 2 || (v <= 65521 && std::binary_search(primes, primes + kSmallPrimeCount, v));
}

// IntToMPInt takes only 32 signed bits, so the full 64-bit word is stored directly in the limb.
PMPInteger FromWord(uint64_t v)
{
    PMPInteger x = IntToMPInt(0);
    x->Limbs()[0] = v;
    x->Sign = v != 0 ? 1 : 0;
    return x;
}

// Miller-Rabin rounds on one odd n > 65521 with its Montgomery set-up shared by all rounds.
class TMillerRabin {
public:
    explicit TMillerRabin(PMPInteger n)
        : n_(Len(n)), mont_(n->Limbs(), n_), d_(n_), one_(n_), minusOne_(n_), x_(n_)
    {
        // n - 1 = 2^s d with d odd.
        std::copy(n->Limbs(), n->Limbs() + n_, d_.data());
        d_[0] -= 1;  // n is odd: no borrow
        // Counts the zero limbs at the bottom of n - 1; the loop ends because n - 1 is not zero.
        // For n = 65537, n - 1 is 2^16, which gives s = 16 and d = 1.
        size_t limb = 0;
        while (d_[limb] == 0)
            ++limb;
        s_ = 64 * limb + static_cast<size_t>(__builtin_ctzll(d_[limb]));
        // The shift by s is done in two parts: whole limbs by copying down, with the vacated top
        // limbs cleared, then the remaining s mod 64 bits.
        std::copy(d_.data() + limb, d_.data() + n_, d_.data());
        std::fill(d_.data() + n_ - limb, d_.data() + n_, Limb{0});
        mpk::ShiftRight(d_.data(), d_.data(), n_, static_cast<unsigned>(s_ % 64));
        dBits_ = 64 * mpk::Normalized(d_.data(), n_) -
                 static_cast<size_t>(__builtin_clzll(d_[mpk::Normalized(d_.data(), n_) - 1]));
        std::copy(mont_.One(), mont_.One() + n_, one_.data());
        // Both constants are kept in Montgomery form, -1 as n minus the form of 1, so Finish can
        // compare them with x directly.
        mpk::Sub(minusOne_.data(), n->Limbs(), n_, one_.data(), n_);
    }

    // base^d by squarings and doublings.
    bool RoundBase2()
    {
        TLittleEndianInteger doubled(n_);
        std::copy(one_.data(), one_.data() + n_, x_.data());
        for (size_t i = dBits_; i-- > 0;) {
            mont_.Sqr(x_.data(), x_.data());
            std::copy(x_.data(), x_.data() + n_, doubled.data());
            mont_.Double(doubled.data());
            // All ones when the exponent bit is 1, else zero. The doubling is computed for each
            // bit and kept or dropped by the mask, without a branch on the bit.
            Limb mask = 0 - ((d_[i / 64] >> (i % 64)) & 1);
            for (size_t k = 0; k < n_; ++k)
                x_[k] = (doubled[k] & mask) | (x_[k] & ~mask);
        }
        return Finish();
    }

    // base < n, of at most n's limbs.
    bool Round(PMPInteger base)
    {
        TLittleEndianInteger b(n_);
        std::copy(base->Limbs(), base->Limbs() + Len(base), b.data());
        mont_.ToMont(b.data(), b.data());
        mont_.ExpConstTime(x_.data(), b.data(), d_.data(), dBits_);
        return Finish();
    }

private:
    bool Equal(const TLittleEndianInteger& a, const TLittleEndianInteger& b) const
    {
        return mpk::Compare(a.data(), b.data(), n_) == 0;
    }

    // Expects x = base^d and squares it up to s - 1 times. Reaching -1 means n passes. Reaching 1
    // without having met -1 shows a square root of 1 other than 1 and -1, which a prime does not
    // have, so n is composite.
    bool Finish()
    {
        if (Equal(x_, one_) || Equal(x_, minusOne_))
            return true;
        for (size_t i = 1; i < s_; ++i) {
            mont_.Sqr(x_.data(), x_.data());
            if (Equal(x_, minusOne_))
                return true;
            if (Equal(x_, one_))
                return false;
        }
        return false;
    }

    // Must stay the first member: the others are sized from it, and members are initialized in the
    // order of declaration.
    size_t n_;
    mpk::TMontgomery mont_;
    TLittleEndianInteger d_, one_, minusOne_, x_;
    size_t s_ = 0, dBits_ = 0;
};

// Answers for numbers up to 65521 and even numbers; -1 when the test must run.
int QuickAnswer(PMPInteger n)
{
    uint64_t v = SmallValue(n);
    if (v <= 65521)
        return IsTablePrime(v) ? 1 : 0;
    if (n->Sign < 0 || (n->Limbs()[0] & 1) == 0)
        return 0;
    return -1;
}

// Euclid's algorithm. A zero first argument returns b, so an exponent that divides p - 1 gives
// itself and not 1.
uint64_t WordGcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Tests gcd(p - 1, e) = 1, which RSA needs for e to have an inverse modulo p - 1. With p = 13 and
// e = 3, 12 mod 3 is 0, the gcd is 3 and p is refused. A null e sets no condition.
bool CoprimeMinusOne(PMPInteger p, PMPInteger e)
{
    if (e == nullptr)
        return true;
    TMPVar pm1;
    MPDec2(p, pm1);
    if (MPMSB(pm1) == 0)
        return false;
    uint64_t ev = SmallValue(e);
    // gcd(p - 1, e) equals gcd((p - 1) mod e, e), so an exponent of at most 32 bits costs one word
    // division pass. Zero is kept out because it cannot be a divisor.
    if (ev != 0 && ev <= 0xFFFFFFFFu)
        return WordGcd(MPModWord(pm1, static_cast<uint32_t>(ev)), ev) == 1;
    TMPVar g;
    MPBinaryGCD(pm1, e, g);
    return SmallValue(g) == 1;
}

bool MatchesParams(PMPInteger p, const TMPPrimeParams* params)
{
    if (params == nullptr)
        return true;
    // A Mod8 of 8 or more means that any residue will do.
    if (params->Mod8 < 8 && (p->Limbs()[0] & 7) != params->Mod8)
        return false;
    return CoprimeMinusOne(p, params->E);
}

bool HasRange(const TMPPrimeParams* params)
{
    return params != nullptr && params->Min != nullptr && params->Max != nullptr;
}

bool InTarget(PMPInteger p, uint32_t bitSize, const TMPPrimeParams* params)
{
    if (HasRange(params))
        return MPCompare(p, params->Min) >= 0 && MPCompare(p, params->Max) < 0;
    return MPMSB(p) == bitSize;
}

// The range a search starts in: [Min, Max) or [2^(bits-1), 2^bits).
void TargetRange(uint32_t bitSize, const TMPPrimeParams* params, TMPVar& lo, TMPVar& hi)
{
    if (HasRange(params)) {
        MPAssign(params->Min, lo);
        MPAssign(params->Max, hi);
        return;
    }
    lo = TMPVar(IntToMPInt(1));
    MPShl(lo, bitSize - 1);
    hi = TMPVar(IntToMPInt(1));
    MPShl(hi, bitSize);
}

// A random odd start in the target; false when the range holds no odd number there.
bool RandomOddStart(TMPVar& start, uint32_t bitSize, const TMPPrimeParams* params)
{
    if (HasRange(params)) {
        MPRandomBound(start, params->Min, params->Max);
        // Making the start odd can push it onto Max: from [8, 9) comes 8, then 9, which is
        // outside. The comparison below catches that.
        if ((start->Limbs()[0] & 1) == 0)
            MPInc(start);
        return MPCompare(start, params->Max) < 0;
    }
    MPRandomExactBits(start, bitSize);
    start->Limbs()[0] |= 1;
    return true;
}

// The number of rounds follows from n's own length, not from the size requested, so the q of a
// safe prime is judged by its own bits.
bool FixedBasesTest(PMPInteger n)
{
    return MPMillerRabinFixedBases(n, MPPrimeTestRounds(MPMSB(n)));
}

// Windows of 256 odd candidates start + 2c upward from start; a candidate is struck when one
// of the first primeCount small primes divides it (with safe, also when one divides 2x + 1).
// accept decides on the survivors in increasing order.
bool SieveSearch(PMPInteger from, int primeCount, bool safe,
                 const std::function<bool(PMPInteger)>& accept, TMPVar& found)
{
    // from must be odd, since the offsets are even. The long divisions are done once per start;
    // later windows only advance the residues.
    const uint16_t* primes = SmallPrimes();
    std::vector<uint32_t> residue(static_cast<size_t>(primeCount));
    TMPVar start(MPCopy(from)), step(FromWord(2 * kWindowCandidates)), cand, offset;
    for (int k = 0; k < primeCount; ++k)
        residue[static_cast<size_t>(k)] = MPModWord(start, primes[k]);
    for (int window = 0; window < kWindowsPerStart; ++window) {
        // A small start may reach a table prime itself, which must not strike itself.
        const uint64_t small = MPMSB(start) <= 17 ? SmallValue(start) : 0;
        bool struck[kWindowCandidates] = {};
        for (int k = 0; k < primeCount; ++k) {
            // Example with p = 7 and start = 101: r is 3 and half is 4, so the first c is 4 * 4
            // mod 7 = 2, and 101 + 4 = 105 = 7 * 15. Every seventh c after that is struck too.
            const uint32_t p = primes[k], r = residue[static_cast<size_t>(k)];
            const uint64_t half = (p + 1) / 2;  // the inverse of 2 mod p
            // start + 2c = 0 (mod p)  <=>  c = (p - r) / 2 (mod p)
            for (uint64_t c = (p - r) % p * half % p; c < kWindowCandidates; c += p)
                if (small == 0 || small + 2 * c != p)
                    struck[c] = true;
            // With the same p = 7 and start = 101 the first c is (3 + 7 - 3) mod 7 = 0: 2 * 101 +
            // 1 = 203 = 7 * 29, so 101 is struck although 7 does not divide it.
            if (safe) {
                // 2 (start + 2c) + 1 = 0 (mod p)  <=>  start + 2c = (p - 1) / 2 (mod p)
                for (uint64_t c = ((p - 1) / 2 + p - r) % p * half % p; c < kWindowCandidates;
                     c += p)
                    if (small == 0 || 2 * (small + 2 * c) + 1 != p)
                        struck[c] = true;
            }
        }
        for (int c = 0; c < kWindowCandidates; ++c) {
            if (struck[c])
                continue;
            offset = TMPVar(FromWord(2 * static_cast<uint64_t>(c)));
            MPAdd2(start, offset, cand);
            // The callback only borrows cand, which is overwritten on the next round; a candidate
            // it accepts is handed over to found.
            if (accept(cand)) {
                found = TMPVar(cand.Release());
                return true;
            }
        }
        MPAdd(start, step);
        // The start moved by 512, so each residue moves by 512 mod p, with no further long
        // division.
        for (int k = 0; k < primeCount; ++k)
            residue[static_cast<size_t>(k)] =
                (residue[static_cast<size_t>(k)] + 2 * kWindowCandidates) % primes[k];
    }
    return false;
}

// The longer the number, the dearer a Miller-Rabin round and the more small primes pay off. The
// formula joins the constant smoothly: 1024 bits would give 2 * 32 * 32 = 2048, and 1536 bits give
// 2 * 48 * 48 = 4608, capped by the table.
int SievePrimeCount(uint32_t bitSize)
{
    if (bitSize <= 1024)
        return kTrialPrimes;
    uint64_t s = 2 * uint64_t(bitSize / 32) * uint64_t(bitSize / 32);
    return static_cast<int>(std::min<uint64_t>(s, kSmallPrimeCount));
}

// The sieve walks upward and may leave the target, so the find is checked once more and a miss
// draws a new start. The parameter check precedes the costlier primality test.
void GenerateSieved(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    for (;;) {
        TMPVar start, found;
        if (!RandomOddStart(start, bitSize, params))
            continue;
        auto accept = [&](PMPInteger c) { return MatchesParams(c, params) && FixedBasesTest(c); };
        if (SieveSearch(start, SievePrimeCount(bitSize), false, accept, found) &&
            InTarget(found, bitSize, params)) {
            p = TMPVar(found.Release());
            return;
        }
    }
}

// Draws a fresh random number for each attempt instead of walking up from a start, so a prime
// after a long gap is no likelier than another. It costs more, as no sieve is shared between
// candidates.
void GenerateRandom(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    for (;;) {
        TMPVar cand;
        if (!RandomOddStart(cand, bitSize, params))
            continue;
        if (MatchesParams(cand, params) && MPMillerRabin(cand, MPPrimeTestRounds(bitSize)) &&
            InTarget(cand, bitSize, params)) {
            p = TMPVar(cand.Release());
            return;
        }
    }
}

// p = 2q + 1 with q prime: the sieve runs over q.
void GenerateSafe(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    OX_ASSERT(bitSize >= 3);
    for (;;) {
        TMPVar start, found, lo, hi;
        // For 8 bits the target [128, 256) becomes q in [63, 127). The division rounds down, so q
        // = 63 would give 127, below the target; the InTarget check at the end refuses such a p.
        TargetRange(bitSize, params, lo, hi);
        // q in [(lo - 1) / 2, (hi - 1) / 2)
        MPDec(lo);
        MPShr(lo, 1);
        MPDec(hi);
        MPShr(hi, 1);
        // Without this an empty range would leave no q to draw.
        if (MPCompare(lo, hi) >= 0)
            throw EMPError("No safe prime in the range");
        MPRandomBound(start, lo, hi);
        // The sieve expects an odd start. This may lift q onto hi, which the final check also
        // covers.
        start->Limbs()[0] |= 1;
        // p is tested only after q has passed, since most candidates already fail at q. The sieve
        // has struck those where a small prime divides q or 2q + 1.
        auto accept = [&](PMPInteger q) {
            TMPVar cand;
            // Works on a copy, because q is the sieve's own candidate and becomes found when
            // accepted.
            MPShl(cand = TMPVar(MPCopy(q)), 1);
            MPInc(cand);
            return FixedBasesTest(q) && MatchesParams(cand, params) && FixedBasesTest(cand);
        };
        if (!SieveSearch(start, SievePrimeCount(bitSize), true, accept, found))
            continue;
        // found holds q at this point; p = 2q + 1 is formed again from it.
        MPShl(found, 1);
        MPInc(found);
        if (InTarget(found, bitSize, params)) {
            p = TMPVar(found.Release());
            return;
        }
    }
}

// Candidates base + j step for j from a random start in the values that keep them in
// [lo, hi), upward; accept decides. False when the candidates run out.
bool StepSearch(PMPInteger base, PMPInteger step, PMPInteger lo, PMPInteger hi,
                const std::function<bool(PMPInteger)>& accept, TMPVar& found)
{
    // jmin = ceil((lo - base) / step), jmax = floor((hi - 1 - base) / step)
    TMPVar jmin, jmax, tmp, cand;
    // Adding step - 1 before the division rounds up. With base 1, step 10 and the range [32, 64),
    // jmin is 40 / 10 = 4 and jmax is 62 / 10 = 6, so the candidates are 41, 51 and 61.
    MPSub2(lo, base, tmp);
    MPAdd(tmp, step);
    MPDec(tmp);
    LargeDiv(tmp, step, &static_cast<PMPInteger&>(jmin), false);
    MPSub2(hi, base, tmp);
    MPDec(tmp);
    LargeDiv(tmp, step, &static_cast<PMPInteger&>(jmax), false);
    if (MPCompare(jmin, jmax) > 0)
        return false;
    // The upper bound of MPRandomBound is exclusive, so jmax + 1 lets jmax itself be drawn.
    TMPVar j, end(MPCopy(jmax));
    MPInc(end);
    MPRandomBound(j, jmin, end);
    // Stops at jmax without wrapping round to jmin, and after 65536 tries in any case. The caller
    // then begins again with new primes.
    for (int tries = 0; tries < 1 << 16 && MPCompare(j, jmax) <= 0; ++tries, MPInc(j)) {
        MPMul2(j, step, cand);
        MPAdd(cand, base);
        if (accept(cand)) {
            found = TMPVar(cand.Release());
            return true;
        }
    }
    return false;
}

// Ordered by cost: small divisors, then the parameters, then the exponentiations. StepSearch has
// no sieve, so the trial division here takes its place.
bool FullTest(PMPInteger c, const TMPPrimeParams* params)
{
    return MPTrialDivision(c, kTrialPrimes) && MatchesParams(c, params) && FixedBasesTest(c);
}

// Since p = 1 + 2qj, q divides p - 1. With q = 11 the step is 22 and 23, 67 and 89 are such
// primes. The even step keeps the candidates odd.
void GenerateSubgroup(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    OX_ASSERT(params != nullptr && params->AuxSizes[0] >= 2);
    const uint32_t qBits = params->AuxSizes[0];
    if (qBits > bitSize / 2)
        throw EMPError("The sub group size must not exceed 2^(BitSize/2)");
    for (;;) {
        TMPVar q, step, one(IntToMPInt(1)), lo, hi, found;
        MPGeneratePrime(q, qBits, pmSieve, nullptr);
        MPShl(step = TMPVar(MPCopy(q)), 1);
        TargetRange(bitSize, params, lo, hi);
        if (!StepSearch(
                one, step, lo, hi, [&](PMPInteger c) { return FullTest(c, params); }, found))
            continue;
        // The caller's old integer is released and ownership of q passes to the caller, only once
        // a matching p exists. With a null Subgroup q is simply freed.
        if (params->Subgroup != nullptr) {
            MPDealloc(*params->Subgroup);
            *params->Subgroup = q.Release();
        }
        p = TMPVar(found.Release());
        return;
    }
}

// p = 1 (mod 2r) and p = -1 (mod s) for auxiliary primes r and s.
void GenerateAuxiliary(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    OX_ASSERT(bitSize >= 128);
    for (;;) {
        TMPVar r, s, twoR, inv, x, base, step, lo, hi, found;
        // r is 32 bits longer than s, so the two differ and 2r has an inverse modulo s. Their
        // sizes add up to well under bitSize, which leaves room for many multiples of the step.
        MPGeneratePrime(r, bitSize / 2 - 15, pmSieve, nullptr);
        MPGeneratePrime(s, bitSize / 2 - 47, pmSieve, nullptr);
        MPShl(twoR = TMPVar(MPCopy(r)), 1);
        MPInvMod(twoR, s, inv);
        // x = -2 (2r)^-1 mod s, base = 1 + 2r x
        TMPVar minusTwo(IntToMPInt(-2));
        // Example with r = 7 and s = 5: the inverse of 14 mod 5 is 4, x = -8 mod 5 = 2 and base =
        // 29, which is 1 mod 14 and 4 = -1 mod 5.
        MPMulMod2(minusTwo, inv, s, x);
        MPMul2(twoR, x, base);
        MPInc(base);
        // Adding multiples of 2rs changes neither congruence.
        MPMul2(twoR, s, step);
        TargetRange(bitSize, params, lo, hi);
        if (StepSearch(
                base, step, lo, hi, [&](PMPInteger c) { return FullTest(c, params); }, found)) {
            p = TMPVar(found.Release());
            return;
        }
    }
}

// Gordon: primes t and s, r = 2it + 1 prime, p0 = 2 (s^(r-2) mod r) s - 1, p = p0 + 2jrs.
void GenerateStrong(TMPVar& p, uint32_t bitSize, const TMPPrimeParams* params)
{
    // Sizes left at zero, or null params, get defaults: 1024 bits give 170 for t and 204 for r and
    // s.
    uint32_t tBits = params ? params->AuxSizes[0] : 0, rBits = params ? params->AuxSizes[1] : 0,
             sBits = params ? params->AuxSizes[2] : 0;
    if (tBits == 0)
        tBits = bitSize / 6;
    if (rBits == 0)
        rBits = bitSize / 5;
    if (sBits == 0)
        sBits = bitSize / 5;
    // The gaps leave room for the multipliers: r must be longer than t to vary i, and p longer
    // than r and s together to vary j.
    OX_ASSERT(tBits >= 8 && rBits > tBits + 4 && sBits >= 8 && rBits + sBits + 8 < bitSize);
    for (;;) {
        TMPVar s, t, r, twoT, one(IntToMPInt(1)), rlo, rhi, exp, p0, step, lo, hi, found;
        MPGeneratePrime(s, sBits, pmSieve, nullptr);
        MPGeneratePrime(t, tBits, pmSieve, nullptr);
        MPShl(twoT = TMPVar(MPCopy(t)), 1);
        // The caller's range and conditions apply to p alone, so the search for r gets null
        // parameters.
        TargetRange(rBits, nullptr, rlo, rhi);
        if (!StepSearch(
                one, twoT, rlo, rhi, [](PMPInteger c) { return FullTest(c, nullptr); }, r))
            continue;
        MPSub2(r, exp = TMPVar(IntToMPInt(2)), exp);
        // r is prime, so by Fermat s^(r-2) is the inverse of s modulo r. That makes p0 equal 1 mod
        // r and -1 mod s. With r = 7 and s = 5 the inverse is 3 and p0 = 2 * 3 * 5 - 1 = 29.
        MPExpModMont(s, exp, r, p0);
        MPMul(p0, s);
        MPShl(p0, 1);
        MPDec(p0);
        // The step 2rs keeps p0's residues and its oddness, so r divides p - 1 and s divides p + 1
        // for each candidate.
        MPMul2(r, s, step);
        MPShl(step, 1);
        TargetRange(bitSize, params, lo, hi);
        if (StepSearch(
                p0, step, lo, hi, [&](PMPInteger c) { return FullTest(c, params); }, found)) {
            p = TMPVar(found.Release());
            return;
        }
    }
}

// True means that no table prime below bound divides n, not that n is prime: 1 passes as well.
// Table primes are accepted first, because they would otherwise be refused for dividing
// themselves.
bool TrialDivisionBelow(PMPInteger n, uint64_t bound)
{
    const uint16_t* primes = SmallPrimes();
    uint64_t v = SmallValue(n);
    if (v != UINT64_MAX && v <= 65521 && IsTablePrime(v))
        return true;
    if ((n->Limbs()[0] & 1) == 0)
        return false;
    for (int k = 0; k < kSmallPrimeCount && primes[k] < bound; ++k)
        if (MPModWord(n, primes[k]) == 0)
            return false;
    return true;
}

// Maurer's construction: n = 2Rq + 1 with q prime of a random fraction of the size; n is
// proved prime by a base a with a^(n-1) = 1 and gcd(a^(2R) - 1, n) = 1.
void GenerateProvable(TMPVar& n, uint32_t k)
{
    if (k <= 20) {
        for (;;) {
            TMPVar c;
            MPRandomExactBits(c, k);
            c->Limbs()[0] |= k >= 2 ? 1 : 0;
            uint64_t v = SmallValue(c);
            bool prime = v >= 2;
            // Full trial division is cheap here: below 2^20 the divisors stop at 1024. This proves
            // the primes at the bottom of the recursion.
            for (uint64_t d = 2; prime && d * d <= v; ++d)
                prime = v % d != 0;
            if (prime) {
                n = TMPVar(c.Release());
                return;
            }
        }
    }
    // For k = 512 this is 262144 / 10 = 26214; from about 810 bits on the limit of 65536 takes
    // over and the whole table is used.
    const uint64_t bound = std::min<uint64_t>(uint64_t{k} * k / 10, 65536);
    constexpr uint32_t kMargin = 20;
    double relative = 0.5;
    if (k > 2 * kMargin) {
        // Draws q's share of the bits between one half and one, again and again until q is more
        // than 20 bits shorter than n, so that enough values of R remain. For k = 100 the share
        // must be below 0.8.
        do
            relative = std::pow(2.0, SecureRandomFloat() - 1.0);
        while (k - relative * k <= kMargin);
    }
    TMPVar q;
    // q gets more than half of n's bits, and the proof rests on that: the conditions below force
    // each prime factor of n to be 1 modulo 2q, hence above 2^(k/2), and two such factors do not
    // fit in k bits.
    GenerateProvable(q, static_cast<uint32_t>(relative * k) + 1);
    // I = floor(2^(k-1) / (2q)); R in [I + 1, 2I]
    TMPVar i(IntToMPInt(1)), twoQ, rlo, rhi, rr, cand, a, e, b, g, two(IntToMPInt(2));
    MPShl(i, k - 1);
    MPShl(twoQ = TMPVar(MPCopy(q)), 1);
    // With k = 21 and q = 1031, I = 1048576 / 2062 = 508, so R runs from 509 to 1016 and n from
    // 1049559 to 2094993, which are 21-bit numbers.
    LargeDiv(i, twoQ, &static_cast<PMPInteger&>(rlo), false);
    // The doubling must come before the increments: the exclusive end is 2I + 1, not 2 (I + 1).
    MPAdd2(rlo, rlo, rhi);
    MPInc(rlo);
    MPInc(rhi);
    for (;;) {
        MPRandomBound(rr, rlo, rhi);
        MPMul2(rr, twoQ, cand);
        MPInc(cand);
        if (MPMSB(cand) != k || !TrialDivisionBelow(cand, bound))
            continue;
        TMPVar top;
        MPDec2(cand, top);
        // top is n - 2 and exclusive, so a lies in 2 to n - 3, leaving out the trivial bases 1 and
        // n - 1.
        MPDec(top);
        MPRandomBound(a, two, top);
        MPDec2(cand, e);
        MPExpModMont(a, e, cand, b);
        // By Fermat a result other than 1 proves n composite. The loop then draws a new R, not
        // just another base.
        if (SmallValue(b) != 1)
            continue;
        // e is reused: it held n - 1 and now holds 2R.
        MPAdd2(rr, rr, e);
        MPExpModMont(a, e, cand, b);
        MPDec(b);
        // Here a^(2R) = 1, so the gcd would be n itself and this base proves nothing.
        if (MPMSB(b) == 0)
            continue;
        MPBinaryGCD(b, cand, g);
        if (SmallValue(g) == 1) {
            n = TMPVar(cand.Release());
            return;
        }
    }
}

}  // namespace

bool MPTrialDivision(PMPInteger x, int count)
{
    if (count <= 0 || count > kSmallPrimeCount)
        count = kSmallPrimeCount;
    // The bound is exclusive, so 1 is added to include the last of the count primes.
    return TrialDivisionBelow(x, uint64_t{SmallPrimes()[count - 1]} + 1);
}

bool MPTrialDivisionBelow(PMPInteger x, uint32_t bound)
{
    return TrialDivisionBelow(x, bound);
}

// Rounds fall as numbers grow, because a random composite of greater length is less likely to pass
// a round. The figures therefore suit randomly drawn candidates. They include the round with base
// 2: 1024 bits get that one and 5 more.
int MPPrimeTestRounds(uint32_t bits)
{
    if (bits <= 163)
        return 34;
    if (bits <= 256)
        return 32;
    if (bits <= 512)
        return 16;
    if (bits <= 768)
        return 8;
    if (bits <= 1024)
        return 6;
    if (bits <= 1536)
        return 4;
    if (bits <= 2048)
        return 3;
    return 2;
}

// The base-2 round runs even for rounds below 1, and most composites that survive trial division
// fail there before a random base is drawn.
bool MPMillerRabin(PMPInteger n, int rounds)
{
    int quick = QuickAnswer(n);
    if (quick >= 0)
        return quick == 1;
    if (!MPTrialDivision(n, kTrialPrimes))
        return false;
    TMillerRabin test(n);
    if (!test.RoundBase2())
        return false;
    const uint32_t bits = MPMSB(n);
    TMPVar base;
    for (int i = 1; i < rounds; ++i) {
        // n has its top bit at position bits - 1, so a base one bit shorter is below n, as Round
        // requires.
        MPRandomExactBits(base, bits - 1);
        if (!test.Round(base))
            return false;
    }
    return true;
}

// Does no trial division of its own, as the searches here have already filtered their candidates.
// The bases are 2 and then the table in order, so the same n always gets the same answer.
bool MPMillerRabinFixedBases(PMPInteger n, int rounds)
{
    int quick = QuickAnswer(n);
    if (quick >= 0)
        return quick == 1;
    TMillerRabin test(n);
    if (!test.RoundBase2())
        return false;
    TMPVar base(IntToMPInt(0));
    for (int i = 1; i < rounds && i <= kSmallPrimeCount; ++i) {
        // The table entries are at most 65521 and n is larger, so the base is below n.
        base->Limbs()[0] = SmallPrimes()[i - 1];
        base->Sign = 1;
        if (!test.Round(base))
            return false;
    }
    return true;
}

// The prime is built in a local and p is replaced only at the end, so p keeps its old value if a
// generator throws. p must be null or a live integer on entry, because it is released.
void MPGeneratePrime(PMPInteger& p, uint32_t bitSize, TMPPrimeMethod method,
                     const TMPPrimeParams* params)
{
    if (!HasRange(params) && bitSize < 2)
        throw EAssertionFailed("MPGeneratePrime: a prime has at least 2 bits");
    TMPVar result;
    switch (method) {
    case pmRandom:
        GenerateRandom(result, bitSize, params);
        break;
    case pmSieve:
        GenerateSieved(result, bitSize, params);
        break;
    case pmSafe:
        GenerateSafe(result, bitSize, params);
        break;
    case pmSubgroup:
        GenerateSubgroup(result, bitSize, params);
        break;
    case pmSHA1:
        throw EMPError("The implementation made an attempt to use a feature that requires SHA-1");
    case pmAuxiliary:
        GenerateAuxiliary(result, bitSize, params);
        break;
    case pmProvable:
        // The construction knows only the bit length. Conditions and range are checked afterwards,
        // and a miss costs a complete new construction.
        for (;;) {
            GenerateProvable(result, bitSize);
            if (MatchesParams(result, params) && InTarget(result, bitSize, params))
                break;
        }
        break;
    case pmStrong:
        GenerateStrong(result, bitSize, params);
        break;
    default:
        throw EAssertionFailed("MPGeneratePrime: unknown method");
    }
    MPDealloc(p);
    p = result.Release();
}
