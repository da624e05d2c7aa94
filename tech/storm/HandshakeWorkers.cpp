/*
 * Runs the private-key steps of handshakes on a fixed set of threads, away from the caller. The
 * constructor hands the key texts to the threads, waits until each has parsed its own keys, then
 * wipes the texts. After that a submitted job is taken by one thread, performed without the lock,
 * and its result is kept until the caller takes it, with an event signalled for it. Jobs, results
 * and the stop flag are guarded by one lock.
 */
#include "tech/storm/HandshakeWorkers.h"

#include <pthread.h>

#include "tech/core/Exceptions.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpArith.h"

void THandshakeKeyTexts::FromKey(const TIFPrivateKey& key, std::string (&items)[5])
{
    OX_ASSERT(key.Representation == krCRT);
    for (int i = 0; i < 5; ++i)
        items[i] = MPIntToBase16(key.Items[i]);
}

// Clearing a string only resets its length and may leave the characters in memory, so they are
// overwritten first.
void THandshakeKeyTexts::Wipe()
{
    const auto wipe = [](std::string& s) {
        WipeMemory(s.data(), static_cast<int64_t>(s.size()));
        s.clear();
    };
    for (int i = 0; i < 5; ++i) {
        wipe(LongTerm[i]);
        wipe(Temporary[i]);
    }
    wipe(TemporaryModulus);
}

THandshakeWorkers::THandshakeWorkers(int count, THandshakeKeyTexts& keys,
                                     std::function<void()> performed)
    : performed_(std::move(performed))
{
    OX_ASSERT(count > 0);
    try {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &keys] { Work(keys); });
        std::unique_lock guard(lock_);
        // A thread that fails to parse counts as ready too, so a bad key ends in the exception
        // below and not in an endless wait.
        started_.wait(guard, [&] { return ready_ == count; });
        if (!startError_.empty())
            throw Exception(startError_);
    } catch (...) {
        keys.Wipe();
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        // No destructor runs for an object whose constructor throws, and destroying a thread still
        // joinable would end the program.
        for (std::thread& t : threads_)
            t.join();
        throw;
    }
    keys.Wipe();
}

THandshakeWorkers::~THandshakeWorkers()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    // With the threads joined no lock is needed. A result nobody took may hold a decrypted secret.
    for (TResult& r : results_)
        WipeMemory(r.Output.data(), static_cast<int64_t>(r.Output.size()));
}

void THandshakeWorkers::Submit(const TJob& job)
{
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(job);
    }
    wake_.notify_one();
}

// Reaches only jobs still queued; one a thread has already taken still delivers its result, which
// is why the number removed is returned.
int THandshakeWorkers::Cancel(int64_t connectionID)
{
    std::lock_guard guard(lock_);
    return static_cast<int>(
        std::erase_if(jobs_, [&](const TJob& job) { return job.ConnectionID == connectionID; }));
}

std::vector<THandshakeWorkers::TResult> THandshakeWorkers::TakeResults()
{
    std::lock_guard guard(lock_);
    std::vector<TResult> taken;
    taken.swap(results_);
    // Reset under the same lock as the swap: otherwise a result added in between would lose its
    // signal.
    resultEvent_.ResetEvent();
    return taken;
}

// Uses nothing but its arguments, so threads can run it side by side. A failure comes back as
// Error with an empty Output and does not end the thread.
THandshakeWorkers::TResult THandshakeWorkers::Perform(const TJob& job,
                                                      const TIFPrivateKey& longTermKey,
                                                      const TIFPrivateKey& temporaryKey,
                                                      const TIFPublicKey& temporaryPublic)
{
    TResult result;
    result.ConnectionID = job.ConnectionID;
    result.Kind = job.Kind;
    try {
        if (job.Kind == TKind::ServerHello) {
            result.Output.resize(kStormServerHelloSize);
            MakeServerHello(job.Nonces, temporaryPublic, longTermKey,
                            reinterpret_cast<uint8_t*>(result.Output.data()));
        } else {
            result.Output.resize(kStormRSASize);
            DecryptSharedSecret(temporaryKey, temporaryPublic, job.Data,
                                reinterpret_cast<uint8_t*>(result.Output.data()));
        }
    } catch (const std::exception& e) {
        WipeMemory(result.Output.data(), static_cast<int64_t>(result.Output.size()));
        result.Output.clear();
        result.Error = e.what();
    }
    return result;
}

void THandshakeWorkers::Work(const THandshakeKeyTexts& keys)
{
    pthread_setname_np(pthread_self(), "ox-handshake");
    TMPPoolScope pool;
    // Each thread parses keys of its own, so none is shared during the arithmetic.
    TIFPrivateKey longTerm, temporary;
    TIFPublicKey temporaryPublic;
    const auto dispose = [&] {
        DisposeIFPrivateKey(longTerm);
        DisposeIFPrivateKey(temporary);
        DisposeIFPublicKey(temporaryPublic);
    };
    try {
        ParseRSAPrivateKey(keys.LongTerm[0], keys.LongTerm[1], keys.LongTerm[2], keys.LongTerm[3],
                           keys.LongTerm[4], longTerm);
        ParseRSAPrivateKey(keys.Temporary[0], keys.Temporary[1], keys.Temporary[2],
                           keys.Temporary[3], keys.Temporary[4], temporary);
        ParseRSAPublicKey(keys.TemporaryModulus, "10001", temporaryPublic);
    } catch (const std::exception& e) {
        dispose();
        std::lock_guard guard(lock_);
        startError_ = e.what();
        ++ready_;
        started_.notify_all();
        return;
    }
    {
        std::lock_guard guard(lock_);
        ++ready_;
        started_.notify_all();
    }
    for (;;) {
        TJob job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping is checked before the queue, so shutdown waits for steps in progress but
            // not for queued ones.
            if (stopping_)
                break;
            job = jobs_.front();
            jobs_.pop_front();
        }
        TResult result = Perform(job, longTerm, temporary, temporaryPublic);
        WipeMemory(job.Data, sizeof(job.Data));
        // Called on this thread, without the lock and before the result can be taken.
        if (performed_)
            performed_();
        std::lock_guard guard(lock_);
        results_.push_back(std::move(result));
        resultEvent_.SetEvent();
    }
    dispose();
}
