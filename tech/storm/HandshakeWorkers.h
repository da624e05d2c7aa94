#pragma once
// The private-key work of the server's handshakes (signing the server hello, decrypting the
// shared secret) on a few worker threads, so that a burst of connections at the start of a
// large exam uses every core instead of queueing behind one thread. Each worker parses the
// keys into its own big-integer pool; jobs and results pass through locked queues, and the
// result event is readable while results wait.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tech/core/Event.h"
#include "tech/crypt/MpIF.h"
#include "tech/storm/StormCommon.h"

// Hexadecimal texts of the CRT items (p, q, dP, dQ, qInv) of both keys and of the temporary
// modulus; wiped when the workers have parsed them.
struct THandshakeKeyTexts {
    std::string LongTerm[5];
    std::string Temporary[5];
    std::string TemporaryModulus;

    // The texts of a parsed key pair, and of a CRT private key.
    static void FromKey(const TIFPrivateKey& key, std::string (&items)[5]);
    void Wipe();
};

class THandshakeWorkers {
public:
    enum class TKind { ServerHello, Secret };
    struct TJob {
        int64_t ConnectionID = 0;
        TKind Kind = TKind::ServerHello;
        TStormNonceHolder Nonces{};        // ServerHello: both halves drawn already
        uint8_t Data[kStormRSASize] = {};  // Secret: the encrypted secret
    };
    struct TResult {
        int64_t ConnectionID = 0;
        TKind Kind = TKind::ServerHello;
        std::string Output;  // the 544-byte hello, or the 256 secret bytes
        std::string Error;   // the text of a failure; Output is empty then
    };

    // Starts count workers and waits until each has parsed the keys; a worker that cannot
    // raises its error here. The texts are wiped. performed: called by a worker after each job
    // (a model of the server's processors charges the work there).
    THandshakeWorkers(int count, THandshakeKeyTexts& keys, std::function<void()> performed = {});
    ~THandshakeWorkers();
    THandshakeWorkers(const THandshakeWorkers&) = delete;
    THandshakeWorkers& operator=(const THandshakeWorkers&) = delete;

    void Submit(const TJob& job);
    // Drops the jobs of a connection that went and are not under way yet, so a flood of
    // peers that leave mid-handshake costs no private-key work for them; how many it dropped
    // (no result comes for those).
    int Cancel(int64_t connectionID);
    // Every result that is ready; the event is reset when none is left.
    std::vector<TResult> TakeResults();
    TEvent& ResultEvent() { return resultEvent_; }

    // The work of one job with keys of the calling thread's pool (workers and the receiver).
    static TResult Perform(const TJob& job, const TIFPrivateKey& longTermKey,
                           const TIFPrivateKey& temporaryKey, const TIFPublicKey& temporaryPublic);

private:
    void Work(const THandshakeKeyTexts& keys);

    const std::function<void()> performed_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable started_;
    std::deque<TJob> jobs_;
    std::vector<TResult> results_;
    TEvent resultEvent_{true, false};
    bool stopping_ = false;
    int ready_ = 0;
    std::string startError_;
    std::vector<std::thread> threads_;
};
