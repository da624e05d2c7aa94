#pragma once
// Big-integer test helpers: a fixture that enters the thread's pool and checks that every
// test gives back what it took, a bridge to OpenSSL's BIGNUM (the oracle), and reproducible
// random operands of all sizes.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "tech/crypt/MpArith.h"

struct TBnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

struct TBnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using TBnCtx = std::unique_ptr<BN_CTX, TBnCtxFree>;

inline TBn NewBn()
{
    return TBn(BN_new());
}

// Our integer as OpenSSL's, through big-endian bytes of the magnitude (not through our own
// text conversion, which is under test as well).
inline TBn ToBn(PMPInteger x)
{
    TBn b = NewBn();
    if (x == nullptr)
        return b;
    uint32_t bits = MPMSB(x);
    std::string bytes((bits + 7) / 8, '\0');
    const uint64_t* l = x->Limbs();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[bytes.size() - 1 - i] = static_cast<char>(l[i / 8] >> (8 * (i % 8)));
    BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
              b.get());
    BN_set_negative(b.get(), x->Sign < 0 && bits != 0);
    return b;
}

// OpenSSL's number as ours, built limb by limb.
inline PMPInteger FromBn(const BIGNUM* b)
{
    int len = BN_num_bytes(b);
    std::string bytes(static_cast<size_t>(len), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(bytes.data()));
    TMPVar x(IntToMPInt(0));
    MPRealloc(x, static_cast<uint32_t>((bytes.size() + 7) / 8), false);
    for (size_t i = 0; i < bytes.size(); ++i)
        x->Limbs()[i / 8] |= uint64_t(uint8_t(bytes[bytes.size() - 1 - i])) << (8 * (i % 8));
    x->Sign = BN_is_zero(b) ? 0 : (BN_is_negative(b) ? -1 : 1);
    return x.Release();
}

inline std::string BnHex(const BIGNUM* b)
{
    char* s = BN_bn2hex(b);
    std::string r = s;
    OPENSSL_free(s);
    // OpenSSL writes whole bytes; compare without leading zeros.
    bool negative = !r.empty() && r[0] == '-';
    std::string digits = negative ? r.substr(1) : r;
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return negative && digits != "0" ? "-" + digits : digits;
}

// The value of x as OpenSSL prints it, for readable failures.
inline std::string MpHex(PMPInteger x)
{
    return BnHex(ToBn(x).get());
}

// Reproducible operands: sizes from 0 to maxBits with the edges of limbs favoured, the
// values 0 and 1, all-ones runs, powers of two and plain random bits.
class TOperands {
public:
    explicit TOperands(uint64_t seed) : rng_(seed) {}

    uint32_t Bits(uint32_t maxBits)
    {
        switch (rng_() % 8) {
        case 0: {
            static const uint32_t kEdges[] = {0,   1,   2,   31,  32,  33,  63,   64,   65,   127,
                                              128, 129, 255, 256, 511, 512, 1023, 1024, 2048, 4096};
            uint32_t b = kEdges[rng_() % (sizeof(kEdges) / sizeof(kEdges[0]))];
            return b <= maxBits ? b : maxBits;
        }
        case 1:
        case 2:
            return static_cast<uint32_t>(rng_() % (std::min(maxBits, 200u) + 1));
        default:
            return static_cast<uint32_t>(rng_() % (maxBits + 1));
        }
    }

    // A non-negative number below 2^bits as big-endian bytes, sometimes with leading zero
    // bytes in front.
    std::string Bytes(uint32_t bits)
    {
        std::string s((bits + 7) / 8, '\0');
        int shape = static_cast<int>(rng_() % 10);
        for (auto& c : s)
            c = static_cast<char>(shape == 0 ? 0xFF : (shape == 1 ? 0 : rng_()));
        if (shape == 1 && !s.empty())
            s[0] = 1;  // a power of two
        if (bits % 8 != 0 && !s.empty())
            s[0] = static_cast<char>(uint8_t(s[0]) & ((1u << (bits % 8)) - 1));
        if (rng_() % 4 == 0)
            s.insert(0, std::string(rng_() % 9, '\0'));
        return s;
    }

    // A new integer (null never); negative with probability 1/2 when signed.
    PMPInteger Number(uint32_t maxBits, bool allowNegative = false)
    {
        std::string b = Bytes(Bits(maxBits));
        TMPVar x(IntToMPInt(0));
        if (!b.empty())
            Base256ToUMPInt(x, b.data(), static_cast<int32_t>(b.size()), 0);
        if (x.get() == nullptr)
            x = TMPVar(IntToMPInt(0));
        if (allowNegative && (rng_() & 1) && MPMSB(x) != 0)
            x->Sign = -1;
        return x.Release();
    }

    uint64_t Next() { return rng_(); }

private:
    std::mt19937_64 rng_;
};

// Enters the pool for each test and fails the test when it leaves integers behind.
class MpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateMPPool();
        blocksAtStart_ = MPPoolBlocksInUse();
    }
    void TearDown() override
    {
        EXPECT_EQ(MPPoolBlocksInUse(), blocksAtStart_) << "integers left in the pool";
        ReleaseMPPool();
    }

    uint32_t blocksAtStart_ = 0;
};
