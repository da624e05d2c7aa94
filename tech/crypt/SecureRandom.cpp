/*
 * Produces random bytes by hashing a 20-byte secret pool together with a counter that advances
 * with each block. The first request seeds the pool from a text made of system entropy, clocks,
 * disk figures and process data; later requests first use up the bytes left from the last block,
 * then compute new ones. The state sits in one TRandomState guarded by its mutex: the functions
 * that reach it through State() take the lock, and the helpers they pass it to expect the lock to
 * be held.
 */
#include "tech/crypt/SecureRandom.h"

#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "tech/crypt/SecUtils.h"

namespace {

constexpr int32_t kBlock = TRipeMD160::kDigestSize;
constexpr size_t kSystemEntropyBytes = 32;

struct TRandomState {
    std::mutex lock;
    uint8_t pool[kBlock] = {};
    uint64_t outputCounter = 0;
    uint8_t output[kBlock] = {};
    // Bytes of output already handed out; kBlock means none are left.
    int32_t readPos = 0;
    uint64_t reseedCounter = 0;
    bool seeded = false;
    TSystemRandomSource source = nullptr;
};

// Never destroyed, so that threads still drawing during process exit find it intact.
TRandomState& State()
{
    static TRandomState* state = new TRandomState;
    return *state;
}

void PutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReadGetRandom(void* buf, size_t count)
{
    auto p = static_cast<uint8_t*>(buf);
    while (count > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the whole count is filled.
        ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

void AppendHex(std::string& s, const void* data, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    auto p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
}

void AppendNumber(std::string& s, unsigned long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%llu", v);
    s += buf;
}

unsigned long long ClockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
           static_cast<unsigned long long>(ts.tv_nsec);
}

// Free and total bytes of each mounted block device, as the counterpart of fixed drives.
void AppendDiskFigures(std::string& s)
{
    FILE* f = std::fopen("/proc/self/mounts", "re");
    if (f == nullptr)
        return;
    char line[1024];
    int taken = 0;
    while (taken < 26 && std::fgets(line, sizeof(line), f) != nullptr) {
        char device[256], dir[512];
        if (std::sscanf(line, "%255s %511s", device, dir) != 2 ||
            std::strncmp(device, "/dev/", 5) != 0)
            continue;
        struct statvfs st {};
        if (statvfs(dir, &st) != 0)
            continue;
        AppendNumber(s, static_cast<unsigned long long>(st.f_bavail) * st.f_frsize);
        s += '/';
        AppendNumber(s, static_cast<unsigned long long>(st.f_blocks) * st.f_frsize);
        s += '.';
        ++taken;
    }
    std::fclose(f);
}

// Local wall-clock time as days since 1899-12-30.
double NowAsDateTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    double localSecs = static_cast<double>(secs + local.tm_gmtoff) + ts.tv_nsec / 1e9;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, so local noon on 1970-01-01 gives
    // 25569.5.
    return localSecs / 86400.0 + 25569.0;
}

std::string BuildSystemSeedText(TSystemRandomSource source)
{
    uint8_t entropy[16 + kSystemEntropyBytes];
    bool ok = (source != nullptr ? source : ReadGetRandom)(entropy, sizeof(entropy));
    if (!ok) {
        WipeMemory(entropy, sizeof(entropy));
        throw Exception("The system random source is unavailable.");
    }
    std::string s;
    s.reserve(4096);  // no reallocation leaves copies of the seed behind
    AppendNumber(s, ClockNs(CLOCK_MONOTONIC_RAW));
    s += '.';
    AppendDiskFigures(s);
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        AppendHex(s, &info, sizeof(info));
    s += '.';
    AppendNumber(s, ClockNs(CLOCK_MONOTONIC) / 1000000);
    s += '.';
    AppendNumber(s, static_cast<unsigned long long>(getpid()));
    s += '.';
    AppendNumber(s, static_cast<unsigned long long>(syscall(SYS_gettid)));
    s += '.';
    // A fresh random (version 4) identifier in braces, then the raw system entropy.
    entropy[6] = static_cast<uint8_t>((entropy[6] & 0x0F) | 0x40);
    entropy[8] = static_cast<uint8_t>((entropy[8] & 0x3F) | 0x80);
    s += '{';
    AppendHex(s, entropy, 4);
    s += '-';
    AppendHex(s, entropy + 4, 2);
    s += '-';
    AppendHex(s, entropy + 6, 2);
    s += '-';
    AppendHex(s, entropy + 8, 2);
    s += '-';
    AppendHex(s, entropy + 10, 6);
    s += "}.";
    AppendHex(s, entropy + 16, kSystemEntropyBytes);
    s += '.';
    WipeMemory(entropy, sizeof(entropy));
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g", NowAsDateTime());
    s += buf;
    s += '.';
    // The pause sets this clock reading apart from the first one. Seeding runs under the lock, so
    // other threads asking for random bytes wait through it too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    AppendNumber(s, ClockNs(CLOCK_MONOTONIC_RAW));
    return s;
}

// Hashes the data followed by the reseed counter and XORs the digest into the pool, so earlier
// pool contents still count. Setting readPos to kBlock discards leftover output made from the old
// pool.
void AddEntropy(TRandomState& st, const void* data, int32_t len)
{
    OX_ASSERT(len >= 0);
    uint8_t counter[8], digest[kBlock];
    PutLE64(counter, st.reseedCounter);
    {
        // The inner scope destroys the hash as soon as the digest is out, which wipes its state
        // and buffer.
        TRipeMD160 hash(data, len);
        hash.HashData(counter, sizeof(counter));
        hash.Done(digest);
    }
    ++st.reseedCounter;
    for (int i = 0; i < kBlock; ++i)
        st.pool[i] ^= digest[i];
    WipeMemory(digest, sizeof(digest));
    ++st.outputCounter;
    st.readPos = kBlock;
}

void Seed(TRandomState& st)
{
    OX_ASSERT(TRipeMD160::Class()->digestSize == kBlock);
    std::string text = BuildSystemSeedText(st.source);
    AddEntropy(st, text.data(), static_cast<int32_t>(text.size()));
    WipeMemory(text.data(), static_cast<int64_t>(text.size()));
    // Set only after the entropy is in the pool: when the source fails, the exception leaves
    // seeded false and the next request tries again.
    st.seeded = true;
}

// The counter is part of the hashed input, so an unchanged pool still gives a new input for each
// block.
void OutputBlock(TRandomState& st, TRipeMD160& hash, uint8_t* out)
{
    uint8_t counter[8];
    PutLE64(counter, st.outputCounter);
    hash.Reset();
    hash.HashData(st.pool, kBlock);
    hash.HashData(counter, sizeof(counter));
    hash.Done(out);
    ++st.outputCounter;
}

// The pool has to end as zeros, because AddEntropy XORs into it; leftovers would make the same
// test seed give different output.
void ResetState(TRandomState& st, TSystemRandomSource source)
{
    WipeMemory(st.pool, sizeof(st.pool));
    WipeMemory(st.output, sizeof(st.output));
    st.outputCounter = 0;
    st.reseedCounter = 0;
    st.readPos = 0;
    st.seeded = false;
    st.source = source;
}

}  // namespace

void SecureRandomGenerate(void* buf, int32_t count)
{
    OX_ASSERT(count >= 0);
    if (count == 0)
        return;
    TRandomState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (!st.seeded)
        Seed(st);
    auto p = static_cast<uint8_t*>(buf);
    auto n = static_cast<size_t>(count);
    // Right after seeding readPos is 20, so nothing is taken here. A request for 50 bytes then
    // writes two blocks straight to the caller and a third into output, hands out 10 bytes of it
    // and keeps 10 for the next request.
    size_t take = std::min(n, static_cast<size_t>(kBlock - st.readPos));
    std::memcpy(p, st.output + st.readPos, take);
    st.readPos += static_cast<int32_t>(take);
    p += take;
    n -= take;
    if (n == 0)
        return;
    TRipeMD160 hash;
    for (; n >= kBlock; n -= kBlock, p += kBlock)
        OutputBlock(st, hash, p);
    if (n > 0) {
        OutputBlock(st, hash, st.output);
        std::memcpy(p, st.output, n);
        st.readPos = static_cast<int32_t>(n);
    } else {
        st.readPos = kBlock;
    }
}

int32_t SecureRandomInt(int32_t n)
{
    if (n < 2)
        return 0;
    uint8_t b[4];
    SecureRandomGenerate(b, sizeof(b));
    uint32_t r = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    // Scales r to the range instead of taking a remainder: with n = 10, r = 80000000h gives 5 and
    // the largest r gives 9. The 64-bit product cannot overflow.
    return static_cast<int32_t>((static_cast<uint64_t>(r) * static_cast<uint64_t>(n)) >> 32);
}

double SecureRandomFloat()
{
    uint8_t b[4];
    SecureRandomGenerate(b, sizeof(b));
    uint32_t r = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    // A double holds any 32-bit value exactly, and the largest r is 2^32 - 1, so the result stays
    // below 1.
    return static_cast<double>(r) / 4294967296.0;
}

void RandomBitBytes(void* buf, uint32_t highBit)
{
    if (highBit == 0)
        throw Exception("HighBit must be non-zero.");
    uint64_t bytes = (static_cast<uint64_t>(highBit) + 7) / 8;
    OX_ASSERT(bytes <= INT32_MAX);
    SecureRandomGenerate(buf, static_cast<int32_t>(bytes));
    // For highBit 12 two bytes are drawn and the first is masked with 0Fh; a multiple of 8 needs
    // no mask.
    if (highBit % 8 != 0)
        static_cast<uint8_t*>(buf)[0] &= static_cast<uint8_t>((1u << (highBit % 8)) - 1);
}

void SecureRandomResetForTesting(TSystemRandomSource source)
{
    TRandomState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    ResetState(st, source);
}

void SecureRandomSeedForTesting(const void* seed, int32_t count)
{
    TRandomState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    ResetState(st, nullptr);
    // After the reset the reseed counter is 0 and this call brings the output counter to 1, so
    // equal seeds give equal output.
    AddEntropy(st, seed, count);
    st.seeded = true;
}

uint64_t SecureRandomOutputCounterForTesting()
{
    TRandomState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    return st.outputCounter;
}

// Reads fresh entropy and takes the 50 ms pause, but leaves the pool and counters alone.
std::string SecureRandomSystemSeedTextForTesting()
{
    TRandomState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    return BuildSystemSeedText(st.source);
}
