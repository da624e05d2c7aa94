// Saving and loading a kvz file of 2,000 questions with 200 PNG pictures of about 50 KB and 20
// JPEG ones, in memory, next to the zip writer and reader handling the same entries' bytes
// (the anchor), and the peak heap of loading against the archive's inflated size.

#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/paper/Paper.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/zip/ZipReader.h"
#include "tech/zip/ZipWriter.h"
#include "BenchBigTest.h"

// ---- the heap in use and its peak, counted for C++ and for libxml2

namespace {

// Times the kvz writer and reader against plain zip work on the same entries, then measures the
// heap that one load takes. The replaced operator new and delete and the functions handed to
// libxml2 keep the bytes in use in gInUse and their highest value in gPeak. In main the exported
// archive feeds all that follows: EntriesOf unpacks it, ZipOf packs the entries again for the
// anchor, and the imports read it. The memory run comes last, with the peak set back first.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

// Adds the size the allocator really gave, which may exceed the size asked for. Uncount subtracts
// the same figure, so a block leaves nothing behind in the sum.
void* Counted(void* p)
{
    if (p) {
        const int64_t now = gInUse += static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = gPeak.load();
        // A failed exchange loads the newer peak, so the loop ends once this value is stored or
        // another thread has stored one at least as high.
        while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
    }
    return p;
}

void Uncount(void* p)
{
    if (p)
        gInUse -= static_cast<int64_t>(malloc_usable_size(p));
}

void* CountedMalloc(size_t n)
{
    return Counted(std::malloc(n));
}

void CountedFree(void* p)
{
    Uncount(p);
    std::free(p);
}

void* CountedRealloc(void* p, size_t n)
{
    // The size must be taken before realloc, as the old block may be gone afterwards.
    Uncount(p);
    void* q = std::realloc(p, n);
    // Null with a non-zero n means that realloc failed and left the old block alone. With n of 0
    // the block may have been freed, so its size is not asked for.
    if (!q && p && n)
        Counted(p);  // the old block stays
    return Counted(q);
}

char* CountedStrdup(const char* s)
{
    // One more for the closing zero. The copy goes through CountedMalloc because libxml2 gives it
    // back through CountedFree, which subtracts it.
    const size_t n = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(CountedMalloc(n));
    if (copy)
        std::memcpy(copy, s, n);
    return copy;
}

}  // namespace

// malloc(0) may return null, which would look like a lack of memory, so at least one byte is asked
// for. The library's default array form calls this one and is counted too.
void* operator new(size_t n)
{
    if (void* p = Counted(std::malloc(n ? n : 1)))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    CountedFree(p);
}

void operator delete(void* p, size_t) noexcept
{
    CountedFree(p);
}

namespace {

using namespace benchtest;
constexpr int kRuns = 3;

// CPU time of the calling thread only, so waiting and other processes do not count. Only
// differences between two calls have a meaning.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TEntryCopy {
    std::string Name;
    std::string Data;
    bool Stored;
};

std::vector<TEntryCopy> EntriesOf(const std::string& archive, int64_t& inflated)
{
    TFastStringStream stream(archive);
    TZipReader reader(stream);
    std::vector<TEntryCopy> entries;
    inflated = 0;
    for (int i = 0; i < reader.GetEntryCount(); ++i) {
        const std::string name = reader.GetEntryName(i);
        reader.OpenEntry(name);
        TFastMemoryStream data;
        CopyStreamTail(reader.GetEntryStream(), data);
        reader.CloseEntry();
        // Pictures are told by their extension and marked, so that ZipOf hands them to the writer
        // as stored entries.
        const bool stored = name.ends_with(".png") || name.ends_with(".jpg");
        entries.push_back({name, data.ToString(), stored});
        inflated += static_cast<int64_t>(entries.back().Data.size());
    }
    return entries;
}

std::string ZipOf(const std::vector<TEntryCopy>& entries)
{
    TFastMemoryStream archive;
    TZipWriter writer(archive);
    for (const TEntryCopy& e : entries) {
        writer.BeginEntry(e.Name, e.Stored);
        WriteStreamRawString(writer.GetEntryStream(), e.Data);
        writer.EndEntry();
    }
    writer.Finish();
    // Taken after Finish, since a zip archive ends with its central directory.
    return archive.ToString();
}

void ReadZip(const std::string& archive)
{
    TFastStringStream stream(archive);
    TZipReader reader(stream);
    std::string buffer(65536, '\0');
    for (int i = 0; i < reader.GetEntryCount(); ++i) {
        reader.OpenEntry(reader.GetEntryName(i));
        // Reads to the end of the entry and drops the bytes: unpacking is the work to time, with
        // no memory kept for the result.
        while (reader.GetEntryStream().Read(buffer.data(), 65536) > 0) {}
        reader.CloseEntry();
    }
}

// f may return seconds of its own not to count.
template <class F>
double Fastest(F f)
{
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const double t = CpuSeconds();
        double excluded = 0;
        // Chosen by the return type of f at compile time. If a run takes 1.5 s and f returns 0.2,
        // then 1.3 s counts.
        if constexpr (std::is_same_v<decltype(f()), double>)
            excluded = f();
        else
            f();
        best = std::min(best, CpuSeconds() - t - excluded);
    }
    return best;
}

}  // namespace

// "read N" or "write N" loads or saves the file N times more, for a profiler.
int main(int argc, char** argv)
{
    // Must come before libxml2 allocates anything: a block from one allocator released through
    // another would break the count or the heap.
    xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    InitLinkedModules();
    const std::unique_ptr<ToxTestDocument> document = MakeDocument();

    std::string kvz;
    const double write = Fastest([&] {
        TFastMemoryStream stream;
        ExportTestToStream(*document, stream, 0);
        kvz = stream.ToString();
    });
    int64_t inflated = 0;
    const std::vector<TEntryCopy> entries = EntriesOf(kvz, inflated);
    std::string zip;
    const double zipWrite = Fastest([&] { zip = ZipOf(entries); });

    // Freeing the loaded test is not part of reading it.
    std::unique_ptr<ToxTestDocument> loaded;
    const double read = Fastest([&] {
        TFastStringStream stream(kvz);
        // The document of the run before is moved out and freed between two clock readings, and
        // their difference is returned for Fastest to leave out. On the first run there is none
        // and the difference is close to zero.
        std::unique_ptr<ToxTestDocument> previous = std::move(loaded);
        const double freeing = CpuSeconds();
        previous.reset();
        const double start = CpuSeconds();
        loaded = ImportTestFromStream(stream);
        return start - freeing;
    });
    loaded.reset();
    const double zipRead = Fastest([&] { ReadZip(zip); });
    // Runs only with exactly two arguments, and a count that is not a number gives 0 turns. A word
    // other than "read" writes.
    for (int i = argc == 3 ? std::atoi(argv[2]) : 0; i > 0; --i) {
        if (std::strcmp(argv[1], "read") == 0) {
            TFastStringStream stream(kvz);
            ImportTestFromStream(stream);
        } else {
            TFastMemoryStream stream;
            ExportTestToStream(*document, stream, 0);
        }
    }

    const int64_t before = gInUse.load();
    // Lowers the peak to what is in use now, so the earlier runs do not show in it. With 100 MB in
    // use before and a peak of 180 MB, the load is charged 80 MB.
    gPeak = before;
    int64_t held = 0;
    {
        TFastStringStream stream(kvz);
        const std::unique_ptr<ToxTestDocument> measured = ImportTestFromStream(stream);
        // Read while the document is still alive, since the end of the block frees it. The peak
        // can wait until after, as freeing does not lower it.
        held = gInUse.load() - before;
    }
    const int64_t peak = gPeak.load() - before;

    std::printf("%d questions, %d PNG and %d JPEG pictures of %zu bytes; archive %.1f MB, "
                "inflated %.1f MB (thread CPU time, fastest of %d)\n",
                kQuestions, kPngPictures, kJpegPictures, kPictureSize,
                static_cast<double>(kvz.size()) / 1e6, static_cast<double>(inflated) / 1e6, kRuns);
    std::printf("write  kvz %.3f s  zip %.3f s  ratio %.2f (target <= 2)\n", write, zipWrite,
                write / zipWrite);
    std::printf("read   kvz %.3f s  zip %.3f s  ratio %.2f (target <= 3)\n", read, zipRead,
                read / zipRead);
    std::printf("memory of reading: peak %.1f MB, the loaded document %.1f MB, "
                "peak / inflated %.2f (target <= 4)\n",
                static_cast<double>(peak) / 1e6, static_cast<double>(held) / 1e6,
                static_cast<double>(peak) / static_cast<double>(inflated));
    return 0;
}
