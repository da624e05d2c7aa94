#pragma once
// While a TNoRandomAllowed lives, any use of the random generator fails: the generator is put
// back unseeded and its system source refuses, so the first draw raises. Attempts counts the
// refusals, to show that something tried to draw.

#include <cstddef>

#include "tech/crypt/SecureRandom.h"

class TNoRandomAllowed {
public:
    TNoRandomAllowed() { SecureRandomResetForTesting(&Refuse); }
    ~TNoRandomAllowed() { SecureRandomResetForTesting(); }
    TNoRandomAllowed(const TNoRandomAllowed&) = delete;
    TNoRandomAllowed& operator=(const TNoRandomAllowed&) = delete;

    static inline int Attempts = 0;

private:
    static bool Refuse(void* /*buf*/, size_t /*count*/)
    {
        ++Attempts;
        return false;
    }
};
