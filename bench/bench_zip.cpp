// Writing, reading and raw-copying a zip archive of 50 entries of 1 MB each (text-like,
// random and zeros in turn), in memory.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tech/zip/ZipReader.h"
#include "tech/zip/ZipWriter.h"
#include "lib/zlib/ZlibStreams.h"
#include "tech/core/Streams.h"
#include "tech/core/ProcessUtils.h"

namespace {

// Entry i gets kind i % 3, so the 50 entries split into 17 text-like, 17 random and 16 all-zero
// ones.
constexpr int kEntries = 50;
constexpr size_t kEntrySize = 1000000;

// Differences between two calls leave out time the thread spent waiting. Work done on another
// thread would not be counted.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Piece(int kind, std::mt19937& gen)
{
    static const char* words[] = {"вопрос ", "ответ ", "<item id=\"17\"/>", "балл ", "\r\n"};
    std::string s;
    s.reserve(kEntrySize);
    // Kind 2 matches neither branch: the string stays empty here and the resize below fills it
    // with zeros.
    if (kind == 0) {
        while (s.size() < kEntrySize)
            s += words[gen() % 5];
    } else if (kind == 1) {
        while (s.size() < kEntrySize)
            s.push_back(static_cast<char>(gen()));
    }
    // The word loop appends whole words and may run a few bytes past the target, so this also cuts
    // the text to exactly 1,000,000 bytes.
    s.resize(kEntrySize, '\0');
    return s;
}

}  // namespace

int main()
{
    InitLinkedModules();
    // The fixed seed gives the same entries on each run, which keeps the figures of separate runs
    // comparable.
    std::mt19937 gen(42);
    std::vector<std::string> data;
    for (int i = 0; i < kEntries; ++i)
        data.push_back(Piece(i % 3, gen));
    const double mb = kEntries * static_cast<double>(kEntrySize) / 1e6;

    TFastMemoryStream archive;
    double t = CpuSeconds();
    {
        // The writer lives in its own scope, so its destruction falls inside the measured time.
        TZipWriter writer(archive);
        for (int i = 0; i < kEntries; ++i) {
            writer.BeginEntry("entry" + std::to_string(i), false);
            WriteStreamRawString(writer.GetEntryStream(), data[static_cast<size_t>(i)]);
            writer.EndEntry();
        }
        writer.Finish();
    }
    const double write = CpuSeconds() - t;

    t = CpuSeconds();
    {
        TZipReader reader(archive);
        std::string buffer(65536, '\0');
        for (int i = 0; i < kEntries; ++i) {
            reader.OpenEntry(reader.GetEntryName(i));
            // The plain data is discarded; the loop only drives the entry to its end before
            // CloseEntry.
            while (reader.GetEntryStream().Read(buffer.data(), 65536) > 0) {}
            reader.CloseEntry();
        }
    }
    const double read = CpuSeconds() - t;

    TFastMemoryStream copy;
    t = CpuSeconds();
    {
        TZipReader reader(archive);
        TZipWriter writer(copy);
        for (int i = 0; i < kEntries; ++i) {
            int64_t size = 0;
            uint32_t crc = 0;
            // The plain size and CRC come out of the source archive and go straight into
            // BeginRawEntry, because the packed bytes are copied as they are and the writer has no
            // plain data to derive them from.
            reader.OpenRawEntry(reader.GetEntryName(i), size, crc);
            writer.BeginRawEntry(reader.GetEntryName(i), size, crc);
            CopyStreamTail(reader.GetEntryStream(), writer.GetEntryStream());
            reader.CloseEntry();
            writer.EndEntry();
        }
        writer.Finish();
    }
    const double rawCopy = CpuSeconds() - t;

    // All three rates divide the 50 MB of plain data by the time, not the archive's size, so they
    // can be compared with each other.
    std::printf("%d entries, %.0f MB plain, archive %.1f MB (thread CPU time)\n", kEntries, mb,
                static_cast<double>(archive.Size()) / 1e6);
    std::printf("write (deflate)      %.3f s  %.0f MB/s\n", write, mb / write);
    std::printf("read (inflate + CRC) %.3f s  %.0f MB/s\n", read, mb / read);
    std::printf("raw copy             %.3f s  %.0f MB/s of plain data\n", rawCopy, mb / rawCopy);
    // The exit code is 0 only if the raw copy is byte for byte the same archive, so entry order,
    // names and headers must all survive the copy.
    return copy.ToString() == archive.ToString() ? 0 : 1;
}
