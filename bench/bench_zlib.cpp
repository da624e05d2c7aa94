// Deflate and inflate of a 50 MB mixed buffer (text-like, random, zeros) through the
// compression streams and through plain zlib calls on the same data at the same level.

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/ProcessUtils.h"

namespace {

// A multiple of the 1,000,000-byte piece, so the buffer holds 50 whole pieces: 17 of text, 17 of
// noise and 16 of zeros.
constexpr size_t kSize = 50u * 1000 * 1000;
constexpr int kRuns = 7;

std::string MixedBuffer()
{
    static const char* words[] = {"вопрос ",       "ответ ",   "<item id=\"17\" weight=\"1\"/>",
                                  "балл ",         "section ", "\r\n",
                                  "Тестирование ", "result "};
    std::mt19937 gen(42);
    std::string s;
    s.reserve(kSize);
    // 1 MB pieces in turn: text, noise, zeros.
    for (size_t piece = 0; s.size() < kSize; ++piece) {
        // Each piece ends 1,000,000 bytes after the current size, or at kSize if that comes first,
        // so the result is never longer than kSize.
        const size_t end = std::min(kSize, s.size() + 1000000);
        switch (piece % 3) {
        case 0:
            while (s.size() < end)
                s += words[gen() % 8];
            // The last word may cross the piece's end. Cutting it there, even inside a multibyte
            // character, keeps the next piece starting on its exact boundary.
            s.resize(end);
            break;
        case 1:
            while (s.size() < end)
                s.push_back(static_cast<char>(gen()));
            break;
        default:
            s.resize(end, '\0');
        }
    }
    return s;
}

// CPU time of this thread: the figures stay comparable on a busy machine.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs a and b in turn kRuns times and gives the best time of each, so that a change of the
// machine's load hits both alike.
std::pair<double, double> BestOfInterleaved(const std::function<void()>& a,
                                            const std::function<void()>& b)
{
    // The starting values are far above any real run time, so the first run replaces them.
    double bestA = 1e9, bestB = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        double t = CpuSeconds();
        a();
        bestA = std::min(bestA, CpuSeconds() - t);
        t = CpuSeconds();
        b();
        bestB = std::min(bestB, CpuSeconds() - t);
    }
    return {bestA, bestB};
}

// out is allocated and touched before the clock starts, so zlib alone is timed.
void PlainDeflate(const std::string& data, int level, std::string& out)
{
    z_stream zs{};
    // Window bits 15 and memory level 8 are zlib's own defaults and give a stream with the zlib
    // header. The caller compares these bytes with the compression stream's output, so changing a
    // parameter here can make the two differ.
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on its settings. With
    // that much room a single Z_FINISH call can take all the input, which is why any result but
    // Z_STREAM_END aborts.
    out.assign(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        std::abort();
    // Drops the unused part of the bound, leaving only the packed bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
}

// The output must already have the full plain size: it is neither grown nor trimmed here, and a
// buffer that is too small keeps inflate from reaching Z_STREAM_END and aborts.
void PlainInflate(const std::string& packed, std::string& out)
{
    z_stream zs{};
    inflateInit2(&zs, 15);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
        std::abort();
    inflateEnd(&zs);
}

// Feeds the data in writes of at most chunk bytes. With 65536 the 50,000,000 bytes take 763
// writes, the last of 61,568 bytes; with 1 << 30 they go in one write.
std::string StreamDeflate(const std::string& data, TCompressionLevel level, int32_t chunk)
{
    TFastMemoryStream out;
    TCompressionStream z(level, out, false, false);
    for (size_t pos = 0; pos < data.size(); pos += static_cast<size_t>(chunk))
        z.WriteBuffer(data.data() + pos, static_cast<int32_t>(std::min(
                                             data.size() - pos, static_cast<size_t>(chunk))));
    // Finish must come before the result is taken, because deflate holds back data until the
    // stream is ended.
    z.Finish();
    return out.ToString();
}

// Fills a buffer that the caller has already sized to the plain data, asking each time for chunk
// bytes or for what is left of the buffer if that is less. A read of 0 ends the loop.
void StreamInflate(const std::string& packed, std::string& out, int32_t chunk)
{
    TFastStringStream in(packed);
    TDecompressionStream z(in, false);
    size_t pos = 0;
    for (;;) {
        const int32_t n =
            z.Read(out.data() + pos,
                   static_cast<int32_t>(std::min(out.size() - pos, static_cast<size_t>(chunk))));
        if (n == 0)
            break;
        pos += static_cast<size_t>(n);
    }
    // Data that ends early leaves pos short of the buffer's size, and a timing for it would mean
    // nothing.
    if (pos != out.size())
        std::abort();
}

}  // namespace

int main()
{
    InitLinkedModules();
    const std::string data = MixedBuffer();
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("buffer: %.1f MB (text-like, random, zeros in 1 MB pieces), best of %d interleaved "
                "runs, thread CPU time\n",
                mb, kRuns);

    // Each row pairs a stream level with the zlib level it is measured against. The two must stand
    // for the same deflate level, or the overhead would compare different work.
    const struct {
        const char* name;
        TCompressionLevel level;
        int zlibLevel;
    } levels[] = {{"fastest", clFastest, 1}, {"default", clDefault, Z_DEFAULT_COMPRESSION}};

    for (const auto& l : levels) {
        std::string plainPacked;
        PlainDeflate(data, l.zlibLevel, plainPacked);
        // A separate copy, because the timed runs below write into plainPacked again. It also
        // serves as the input of the inflate runs.
        const std::string reference = plainPacked;
        // The second size is larger than the buffer and so gives a single write; the first shows
        // the cost of many small calls.
        for (const int32_t chunk : {65536, 1 << 30}) {
            std::string streamPacked;
            const auto [stream, plain] =
                BestOfInterleaved([&] { streamPacked = StreamDeflate(data, l.level, chunk); },
                                  [&] { PlainDeflate(data, l.zlibLevel, plainPacked); });
            // Differing bytes are only reported and the run goes on, since the times are still
            // worth printing.
            if (streamPacked != reference)
                std::printf("  (compressed bytes differ from plain zlib: %zu vs %zu)\n",
                            streamPacked.size(), reference.size());
            // The overhead is the ratio of the best times less one: 0.55 s against 0.50 s prints
            // +10.0%.
            std::printf("deflate %-7s writes of %10d: stream %.3f s (%.0f MB/s), zlib %.3f s "
                        "(%.0f MB/s), overhead %+.1f%%\n",
                        l.name, chunk, stream, mb / stream, plain, mb / plain,
                        (stream / plain - 1) * 100);
        }

        // Allocated once per level and shared by both inflate variants, so neither has to grow its
        // output while being timed.
        std::string out(data.size(), '\0');
        for (const int32_t chunk : {4096, 65536, 1 << 30}) {
            const auto [streamIn, plainIn] =
                BestOfInterleaved([&] { StreamInflate(reference, out, chunk); },
                                  [&] { PlainInflate(reference, out); });
            if (out != data)
                std::abort();
            std::printf("inflate %-7s reads of  %10d: stream %.3f s (%.0f MB/s), zlib %.3f s "
                        "(%.0f MB/s), overhead %+.1f%%\n",
                        l.name, chunk, streamIn, mb / streamIn, plainIn, mb / plainIn,
                        (streamIn / plainIn - 1) * 100);
        }
    }
    return 0;
}
