// Pools belong to threads: several threads parse, sign and verify at once, each in its own
// pool, and an integer never crosses from one pool into another.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/tests/MpTestUtil.h"
#include "testing/ExceptionMessage.h"

namespace {

// Carries the key between threads as hex text, since integers are tied to the pool of the thread
// that made them. Each thread parses its own copy.
struct TSharedKeyText {
    std::string p, q, dp, dq, c, n, e;
};

}  // namespace

TEST(MpThreads, ThreadsWorkInTheirOwnPoolsAtOnce)
{
    TSharedKeyText text;
    // 91 bytes with a first byte of 1 make a number of 721 bits, certain to be below the 768-bit
    // modulus, as the RSA operation requires.
    std::string x = std::string(1, '\x01') + std::string(90, '\x5C'), expected;
    {
        // The scope ends before the pools are counted and the threads start; by then the key is
        // disposed of and just text and bytes remain.
        TMPPoolScope pool;
        TIFPrivateKey key;
        TIFPublicKey pub;
        GenerateRSAKeyPair(768, krCRT, false, key, pub, false);
        text = {MPIntToBase16(key.Items[0]), MPIntToBase16(key.Items[1]),
                MPIntToBase16(key.Items[2]), MPIntToBase16(key.Items[3]),
                MPIntToBase16(key.Items[4]), MPIntToBase16(pub.N),
                MPIntToBase16(pub.E)};
        TMPVar in, out;
        Base256ToUMPInt(in, x.data(), static_cast<int32_t>(x.size()), 0);
        IFPrivateKeyOperation(key, in, out);
        expected = MPIntToBase256(out, 96);
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
    }
    // Taken after the setup pool has gone, so the final comparison shows whether each thread gave
    // its pool back.
    const int poolsBefore = MPPoolCount();
    constexpr int kThreads = 4;
    std::atomic<int> failures{0}, inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                TMPPoolScope pool;
                int now = ++inside;
                // Raises maxInside to now without a lock. A failed exchange reloads seen, and the
                // loop ends once this thread has stored its count or another has stored one at
                // least as high.
                for (int seen = maxInside;
                     seen < now && !maxInside.compare_exchange_weak(seen, now);)
                    ;
                TIFPrivateKey key;
                TIFPublicKey pub;
                ParseRSAPrivateKey(text.p, text.q, text.dp, text.dq, text.c, key);
                ParseRSAPublicKey(text.n, text.e, pub);
                for (int i = 0; i < 6; ++i) {
                    TMPVar in, out;
                    Base256ToUMPInt(in, x.data(), static_cast<int32_t>(x.size()), 0);
                    IFPrivateKeyOperation(key, in, out);
                    if (MPIntToBase256(out, 96) != expected)
                        ++failures;
                    // i stays below 16, so no two signatures share a digest: thread 2 in round 3
                    // fills it with the byte 35. A mix-up between threads would then fail
                    // verification.
                    std::string digest(20, static_cast<char>(t * 16 + i)), sig(96, '\0');
                    int32_t len =
                        IFSSASignatureGeneration(key, digest.data(), 20, haRipeMD160, haRipeMD160,
                                                 seEMSA4, false, sig.data(), 96);
                    if (!IFSSASignatureVerification(pub, digest.data(), 20, sig.data(), len,
                                                    haRipeMD160, haRipeMD160, seEMSA4, false))
                        ++failures;
                }
                DisposeIFPrivateKey(key);
                DisposeIFPublicKey(pub);
                // Holds the thread inside its pool a little longer, so that the others can enter
                // and the overlap check has something to see.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --inside;
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // counted as a failure instead.
                ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(maxInside.load(), 1) << "the threads overlapped";
    EXPECT_EQ(MPPoolCount(), poolsBefore);
}

TEST(MpThreads, IntegersStayInTheirThreadsPool)
{
    TMPPoolScope pool;
    TMPVar mine(IntToMPInt(42));
    std::string foreignRelease, withoutPool;
    std::thread other([&] {
        // Has to run before otherPool is created, because it expects the error for a thread
        // without a pool.
        withoutPool = MessageOf([] { MPDealloc(IntToMPInt(1)); });
        TMPPoolScope otherPool;
        // mine was taken from the main thread's pool, so this pool must refuse it. The value check
        // at the end shows that the refusal left the integer intact.
        foreignRelease = MessageOf([&] { MPDealloc(mine.get()); });
    });
    other.join();
    EXPECT_EQ(foreignRelease, "TMPPool.Cache: Invalid pointer");
    EXPECT_EQ(withoutPool, "Big integers used outside CreateMPPool / ReleaseMPPool");
    EXPECT_EQ(mine->Limbs()[0], 42u);
}

TEST(MpThreads, AThreadThatEndsInsideItsPoolStillFreesIt)
{
    const int before = MPPoolCount();
    std::thread t([] {
        // Deliberately leaves out ReleaseMPPool and the disposal of the integer, so the cleanup
        // has to come from the thread's end. The count is read after join, when that has finished.
        CreateMPPool();
        IntToMPInt(7);
    });
    t.join();
    EXPECT_EQ(MPPoolCount(), before);
}
