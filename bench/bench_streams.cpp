// Writes and reads one million mixed stream fields through TFastMemoryStream and
// TInputStream and prints the speed of each direction.

#include "tech/core/Streams.h"
#include "tech/core/ProcessUtils.h"

#include <chrono>
#include <cstdio>

namespace {

// Both loops divide this by kFieldsPerRecord, so keep it a multiple: 1000000 / 8 gives 125000
// records, and the printed rates count exactly the fields that were handled.
constexpr int kFields = 1000000;
constexpr int kFieldsPerRecord = 8;
constexpr int kRounds = 5;

const char* const kTexts[] = {"", "Да", "Вопрос", "Ответ на вопрос номер семь",
                              "A short latin line"};

void WriteRecords(TStream& s)
{
    // ReadRecords must make the matching reads in this same order. A field added here needs its
    // read there and a new kFieldsPerRecord.
    for (int i = 0; i < kFields / kFieldsPerRecord; ++i) {
        WriteStreamInteger(s, i);
        // Widened before the multiplication, because the last record's value, 124999 * 1000003 =
        // 124999374997, does not fit in 32 bits.
        WriteStreamInt64(s, int64_t{i} * 1000003);
        WriteStreamByte(s, static_cast<uint8_t>(i));
        WriteStreamBoolean(s, (i & 1) != 0);
        WriteStreamDouble(s, i * 0.25);
        // The cast wraps: record 65536 writes 0 again, as the byte field already does at record
        // 256.
        WriteStreamWord(s, static_cast<uint16_t>(i));
        WriteStreamDateTime(s, 45000.0 + i / 86400.0);
        WriteStreamSizedString(s, kTexts[i % 5]);
    }
}

// Returns a checksum so the reads cannot be optimised away.
int64_t ReadRecords(TInputStream& in)
{
    int64_t sum = 0;
    for (int i = 0; i < kFields / kFieldsPerRecord; ++i) {
        sum += in.ReadInteger();
        sum += in.ReadInt64();
        sum += in.ReadByte();
        sum += in.ReadBoolean() ? 1 : 0;
        sum += static_cast<int64_t>(in.ReadDouble());
        sum += in.ReadWord();
        sum += static_cast<int64_t>(in.ReadDateTime());
        sum += static_cast<int64_t>(in.ReadString().size());
    }
    return sum;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main()
{
    InitLinkedModules();
    // Start values far above a real round's time, so the first round replaces them.
    double bestWrite = 1e9, bestRead = 1e9;
    int64_t bytes = 0, checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        TFastMemoryStream s;
        auto start = std::chrono::steady_clock::now();
        WriteRecords(s);
        bestWrite = std::min(bestWrite, Seconds(start));
        bytes = s.Size();

        // Writing left the position at the end. The rewind stays outside the timed part, while
        // constructing the TInputStream falls inside it.
        s.SetPosition(0);
        start = std::chrono::steady_clock::now();
        TInputStream in(s, static_cast<int32_t>(bytes));
        checksum = ReadRecords(in);
        bestRead = std::min(bestRead, Seconds(start));
        // Leftover bytes mean that the reads no longer match the writes, so the speeds would
        // compare different work.
        if (in.Remaining() != 0) {
            std::fprintf(stderr, "bench_streams: %d bytes left unread\n", in.Remaining());
            return 1;
        }
    }
    // Every round writes the same records, so the size kept from the last round fits the best
    // round too.
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("stream fields: %d fields, %.1f MB (best of %d rounds, checksum %lld)\n", kFields,
                mb, kRounds, static_cast<long long>(checksum));
    std::printf("write TFastMemoryStream: %8.1f MB/s  %6.1f Mfields/s\n", mb / bestWrite,
                kFields / bestWrite / 1e6);
    std::printf("read  TInputStream:      %8.1f MB/s  %6.1f Mfields/s\n", mb / bestRead,
                kFields / bestRead / 1e6);
    return 0;
}
