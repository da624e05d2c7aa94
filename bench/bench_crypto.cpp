// Throughput of our RIPEMD-160, HMAC-RIPEMD-160 and AES-128-CTR next to OpenSSL's for the
// same work in the same run. Figures are MB/s (10^6 bytes); the ratio is our time over
// OpenSSL's. OpenSSL uses AES-NI when the processor has it; run with
// OPENSSL_ia32cap=~0x200000200000000 to compare against its table-based AES instead.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tech/crypt/Rijndael.h"
#include "tech/crypt/SecUtils.h"
#include "tech/core/ProcessUtils.h"

namespace {

// Takes one byte of each digest computed inside the timed loops. Writes to a volatile count as
// visible effects, so the hashing before them cannot be dropped as unused work.
volatile uint8_t gSink;

// Best of five runs of work, in seconds.
double Time(const std::function<void()>& work)
{
    // A start value far above any real run, so the first run replaces it.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

// bytes is the amount handled in one run of the timed work, the two times are seconds for such a
// run. 33554432 bytes in 0.1 s against 0.05 s print as 335.5, 671.1 and a ratio of 2.00, so above
// 1 means ours is slower.
void Report(const char* name, double bytes, double ours, double theirs)
{
    std::printf("%-28s %10.1f %10.1f %8.2f\n", name, bytes / ours / 1e6, bytes / theirs / 1e6,
                ours / theirs);
}

void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The caller owns the returned digest; main frees it after the last benchmark.
EVP_MD* FetchRipeMD160()
{
    EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (md == nullptr) {
        // Some OpenSSL 3 builds keep RIPEMD-160 in the legacy provider only.
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself,
        // and the HMAC and AES benchmarks need that one too.
        OSSL_PROVIDER_load(nullptr, "default");
        md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    }
    if (md == nullptr)
        Fail("OpenSSL offers no RIPEMD160");
    return md;
}

// Our side builds a new hash object for each pass, while OpenSSL reuses one context allocated
// outside the timing and only initialises it again.
void BenchDigest(EVP_MD* md, const std::vector<uint8_t>& data, int repeat)
{
    uint8_t ours[20], theirs[20];
    double t1 = Time([&] {
        for (int i = 0; i < repeat; ++i) {
            TRipeMD160 h(data.data(), static_cast<int64_t>(data.size()));
            h.Done(ours);
            gSink = ours[0];
        }
    });
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    double t2 = Time([&] {
        for (int i = 0; i < repeat; ++i) {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, theirs, nullptr);
            gSink = theirs[0];
        }
    });
    EVP_MD_CTX_free(ctx);
    // Both buffers hold the digest of the last pass over the same data. A mismatch ends the
    // program before any figure is printed for it.
    if (std::memcmp(ours, theirs, 20) != 0)
        Fail("RIPEMD-160 results differ");
    std::string name = "RIPEMD-160 " + std::to_string(data.size() / 1024) + " KiB";
    Report(name.c_str(), double(data.size()) * repeat, t1, t2);
}

// Cuts data into messages of messageSize bytes and authenticates each on its own, so short
// messages show the fixed cost of HMAC. 1 MiB in 64-byte messages is 16384 of them per repeat.
void BenchHmac(const std::vector<uint8_t>& data, size_t messageSize, int repeat)
{
    const std::string key(20, '\x5A');
    uint8_t ours[20], theirs[20];
    const size_t messages = data.size() / messageSize;
    TRipeMD160 hash;
    double t1 = Time([&] {
        for (int r = 0; r < repeat; ++r)
            for (size_t m = 0; m < messages; ++m) {
                HMACBegin(key.data(), 20, hash);
                hash.HashData(data.data() + m * messageSize, static_cast<int64_t>(messageSize));
                HMACEnd(key.data(), 20, hash, ours, 20);
                gSink = ours[0];
            }
    });
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr)
        Fail("OpenSSL offers no HMAC");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A writable array, because the parameter takes a plain char pointer; size 0 makes OpenSSL
    // measure the string itself.
    char digestName[] = "RIPEMD160";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx, params) != 1)
        Fail("OpenSSL HMAC-RIPEMD160 unavailable");
    double t2 = Time([&] {
        for (int r = 0; r < repeat; ++r)
            for (size_t m = 0; m < messages; ++m) {
                size_t len = 0;
                // Passing the key for each message keeps the key setup inside the timing, as
                // HMACBegin does on our side. The digest set earlier stays in force.
                EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                             nullptr);
                EVP_MAC_update(ctx, data.data() + m * messageSize, messageSize);
                EVP_MAC_final(ctx, theirs, &len, sizeof(theirs));
                gSink = theirs[0];
            }
    });
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (std::memcmp(ours, theirs, 20) != 0)
        Fail("HMAC-RIPEMD-160 results differ");
    std::string name = "HMAC-RIPEMD-160 " + std::to_string(messageSize) + " B msgs";
    // Counts whole messages only, since a remainder shorter than messageSize is not hashed.
    Report(name.c_str(), double(messages * messageSize) * repeat, t1, t2);
}

// Both sides encrypt their copy in place, pass after pass, without a restart of the counter. With
// repeat 32 the five timed runs add up to 160 passes, and both sides must make the same number or
// the final comparison fails.
void BenchCtr(const std::vector<uint8_t>& data, int repeat)
{
    const std::string key(16, '\x33');
    std::vector<uint8_t> ours = data, theirs = data;
    TRijndael_CTR cipher(key.data(), 16);
    double t1 = Time([&] {
        for (int i = 0; i < repeat; ++i)
            cipher.Encrypt(ours.data(), static_cast<int32_t>(ours.size()));
    });
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {};
    // OpenSSL uses the block as given and increments it afterwards, so it has to start one step
    // ahead for the first key stream blocks to agree.
    iv[15] = 1;  // our counter is incremented before use
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), iv);
    double t2 = Time([&] {
        for (int i = 0; i < repeat; ++i) {
            int len = 0;
            EVP_EncryptUpdate(ctx, theirs.data(), &len, theirs.data(),
                              static_cast<int>(theirs.size()));
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    if (ours != theirs)
        Fail("AES-128-CTR results differ");
    // The label is fixed text and fits only the 1 MiB buffer main passes.
    Report("AES-128-CTR 1 MiB", double(data.size()) * repeat, t1, t2);
}

}  // namespace

int main()
{
    InitLinkedModules();
    std::vector<uint8_t> data(1 << 20);
    // A fixed seed gives the same data in each run of the program. Bits 16 to 23 are taken because
    // the low bits of such a generator repeat quickly; the first state is 3554416254, which gives
    // the byte 220.
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    EVP_MD* md = FetchRipeMD160();
    std::printf("%-28s %10s %10s %8s\n", "work", "ours MB/s", "OpenSSL", "ratio");
    BenchDigest(md, data, 32);
    std::vector<uint8_t> small(data.begin(), data.begin() + 1024);
    // 32768 passes over 1 KiB cover the same 32 MiB as the line before, so the two rows differ
    // only in the cost per message.
    BenchDigest(md, small, 32 * 1024);
    BenchHmac(data, 1024, 16);
    BenchHmac(data, 64, 4);
    BenchCtr(data, 32);
    EVP_MD_free(md);
    return 0;
}
