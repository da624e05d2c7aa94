/*
 * Makes zip archives in memory and reads them back, either with TZipReader or with the unzip
 * program. Archives travel as strings of raw bytes: BuildArchive packs honest entries, while
 * ForgedRawArchive takes bytes such as RawDeflate returns. SaveFile puts such a string on disk for
 * a consumer that needs a path. No helper keeps state between calls, but ReadEntry moves the
 * caller's reader.
 */
#pragma once
// Archive building, a temporary folder and the unzip oracle for the zip tests.

#include <gtest/gtest.h>

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "testing/RandomBytes.h"
#include "testing/TempDir.h"
#include "tech/zip/ZipReader.h"
#include "tech/zip/ZipWriter.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zip_test {

// The same n and seed give the same bytes, as the standard fixes the sequence of std::mt19937. The
// cut at byte n may split a multi-byte letter.
inline std::string TextLike(size_t n, uint32_t seed = 1)
{
    static const char* words[] = {"вопрос ", "ответ ", "<item id=\"7\"/> ", "балл ", "\r\n"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n)
        s += words[gen() % 5];
    s.resize(n);
    return s;
}

struct TEntrySpec {
    std::string name;
    std::string data;
    bool store;
};

inline std::string BuildArchive(const std::vector<TEntrySpec>& entries, int32_t chunk = 4096)
{
    TFastMemoryStream out;
    TZipWriter writer(out);
    for (const TEntrySpec& e : entries) {
        writer.BeginEntry(e.name, e.store);
        // With chunk 4096, 10000 bytes go out as 4096, 4096 and 1808. Empty data makes no write,
        // yet its entry is still begun and ended. A chunk of 0 would never advance pos.
        for (size_t pos = 0; pos < e.data.size(); pos += static_cast<size_t>(chunk)) {
            const size_t n = std::min(e.data.size() - pos, static_cast<size_t>(chunk));
            writer.GetEntryStream().WriteBuffer(e.data.data() + pos, static_cast<int32_t>(n));
        }
        writer.EndEntry();
    }
    writer.Finish();
    return out.ToString();
}

// Raw deflate of data, as a zip entry holds it.
inline std::string RawDeflate(const std::string& data)
{
    TFastMemoryStream out;
    TCompressionStream z(clDefault, out, true, false);
    z.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    z.Finish();
    return out.ToString();
}

// An archive with one deflated entry whose compressed bytes and declarations are forged.
inline std::string ForgedRawArchive(const std::string& name, const std::string& compressed,
                                    int64_t declaredSize, uint32_t declaredCrc)
{
    TFastMemoryStream out;
    TZipWriter writer(out);
    // Size and CRC go in as given, unchecked here against compressed, so they may contradict it.
    writer.BeginRawEntry(name, declaredSize, declaredCrc);
    WriteStreamRawString(writer.GetEntryStream(), compressed);
    writer.EndEntry();
    writer.Finish();
    return out.ToString();
}

// Reads an entry whole in pieces of chunk bytes and closes it.
inline std::string ReadEntry(TZipReader& reader, const std::string& name, int32_t chunk = 4096)
{
    reader.OpenEntry(name);
    std::string out;
    std::string buffer(static_cast<size_t>(chunk), '\0');
    for (;;) {
        const int32_t n = reader.GetEntryStream().Read(buffer.data(), chunk);
        if (n == 0)
            break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    reader.CloseEntry();
    return out;
}

// Handlers are tried in order, so the one for assertions stands first to give them their prefix.
// Exceptions of other types pass through to the caller.
inline std::string Message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return "assertion: " + e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

inline void SaveFile(const std::string& path, const std::string& content)
{
    TFileStream f(path, TFileStream::fmCreate);
    WriteStreamRawString(f, content);
}

struct TUnzipResult {
    int exitCode;
    std::string output;
};

// unzip as an independent judge of the archives we write.
inline TUnzipResult Unzip(const std::vector<std::string>& args)
{
    // The braces make this an object; with std::string() the line would declare a function.
    TFastStringStream in(std::string{});
    TFastMemoryStream out;
    const int code = ExecuteWithPipes("unzip", args, in, out, 20000);
    return {code, out.ToString()};
}

}  // namespace zip_test
