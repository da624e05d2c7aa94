// The player export of the big test (2,000 questions with pictures) next to zlib level 9 of
// the same payload bytes (the anchor, target <= 1.3x), and the player's start on the written
// file: digest, inflating and reading the bags (target <= 0.5 s).

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelRunTest/ExeExporter.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ProcessUtils.h"
#include "tech/crypt/SecUtils.h"
#include "BenchBigTest.h"
#include "BenchTiming.h"

using namespace benchtest;

namespace {

constexpr int kRuns = 3;

// Puts a 32-bit length before the bytes, so they must stay below 2 GiB. The length counts bytes
// and not characters: the title used below has 12 characters but 23 bytes in UTF-8.
std::string Sized(const std::string& bytes)
{
    TFastMemoryStream s;
    WriteStreamInteger(s, static_cast<int32_t>(bytes.size()));
    WriteStreamRawString(s, bytes);
    return s.ToString();
}

}  // namespace

int main()
{
    InitLinkedModules();
    const std::unique_ptr<ToxTestDocument> document = MakeDocument();
    const ToxTest& test = document->Test();
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    std::unique_ptr<TStream> program =
        ToxTestPlayer::CreateExeStream(ToxTestPlayerBasic::StaticClass());
    // Read once, outside the timing; each export then gets a stream of its own over these bytes.
    const std::string programBytes = ReadStreamTail(*program);

    std::vector<double> exportMs, anchorMs, startMs, digestMs, bagsMs;
    // Made outside the timing and used only by the bag-reading measurement. The anchor serializes
    // the test again in every run, because that work belongs to its time.
    const std::string testBag = WriteObjectToString(test, pfNoPocket);
    std::string file;
    size_t packedAnchor = 0;
    for (int run = 0; run < kRuns; ++run) {
        exportMs.push_back(Ms([&] {
            TFastStringStream source(programBytes);
            TFastMemoryStream out;
            WritePlayerFile(source, out, "Большой тест", test, profile);
            // Kept outside the lambda: the start and digest measurements below read the file just
            // written, and the sizes printed at the end are those of the last run.
            file = out.ToString();
        }));
        anchorMs.push_back(Ms([&] {
            // The same payload bytes, made and packed in one piece, and the program copied.
            const std::string payload = Sized("Большой тест") +
                                        Sized(WriteObjectToString(test, pfNoPocket)) +
                                        Sized(WriteObjectToString(profile, pfNoPocket));
            // compressBound gives the worst-case packed size, so the output buffer cannot be too
            // small. compress2 takes size as the capacity and leaves the packed length in it.
            uLongf size = compressBound(payload.size());
            std::string packed(size, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 9);
            packedAnchor = size;
            std::string copy = programBytes;
            // Only the first size bytes hold packed data; the rest of the buffer is spare room and
            // is left out.
            copy.append(packed.data(), size);
        }));
        // The payload is destroyed inside the lambda, so freeing it counts towards the start time
        // as well.
        startMs.push_back(Ms([&] {
            TFastStringStream stream(file);
            TPlayerPayload payload = ReadPlayerFile(stream);
        }));
        digestMs.push_back(Ms([&] { DigestString(haRipeMD160, file); }));
        // Works from the unpacked bag in memory, so no inflating is included. A new test object
        // for each run means that nothing loaded earlier is reused.
        bagsMs.push_back(Ms([&] {
            ToxTest loaded;
            ReadObjectFromString(testBag, loaded);
        }));
    }
    const double exportMedian = Median(exportMs);
    const double anchorMedian = Median(anchorMs);
    // The packed payload is not measured directly but derived from the file size: a file of
    // 5,000,000 bytes around a program of 3,000,000 prints 1,999,960.
    std::printf("player export of %d questions (%d pictures): file %zu bytes (program %zu, "
                "payload packed %zu, anchor packed %zu)\n",
                kQuestions, kPngPictures + kJpegPictures, file.size(), programBytes.size(),
                file.size() - programBytes.size() - 40, packedAnchor);
    // An export of 130 ms against an anchor of 100 ms prints 1.30x. The targets are only printed:
    // the exit code is 0 however the figures turn out.
    std::printf("  export %.1f ms, zlib level 9 of the same payload %.1f ms: %.2fx (target <= "
                "1.3x)\n",
                exportMedian, anchorMedian, exportMedian / anchorMedian);
    std::printf("  player start (digest, inflate, bags) %.1f ms (target <= 500 ms)\n",
                Median(startMs));
    std::printf("    of which the digest of the file alone %.1f ms, reading the test's bag alone "
                "%.1f ms\n",
                Median(digestMs), Median(bagsMs));
    return 0;
}
