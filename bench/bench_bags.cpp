// Writes and reads the bag of an object with 10,000 elements (integers, strings, doubles and
// nested bags), with and without the pocket, and prints the speed of each direction.

#include "tech/bag/Bag.h"
#include "tech/core/ProcessUtils.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kElements = 10000;  // per bag: 2,500 items of four elements each
constexpr int kRounds = 20;

struct Item {
    int32_t Number = 0;
    std::string Text;
    double Value = 0;
    int64_t ID = 0;
};

// SaveData and LoadData have to mirror each other: the same order of fields and the same i % 100
// rule. The reader works out from the index alone which items are nested, so a change on one side
// needs the same change on the other.
class TBenchObject : public TObject, public IStorable {
    OX_CLASS(TBenchObject, TObject);

public:
    void SaveData(TBagWriter& writer) const override
    {
        writer.WriteFormat(1);
        writer.WriteInteger(static_cast<int32_t>(Items.size()), "Length(Items)");
        for (size_t i = 0; i < Items.size(); ++i) {
            const Item& item = Items[i];
            if (i % 100 == 0) {  // every hundredth item as a nested bag
                // With 2,500 items this happens 25 times, at 0, 100 and so on to 2400. The nested
                // writer is committed before the outer one is used again.
                std::unique_ptr<TBagWriter> nested = writer.WriteObject("Item", "Item");
                WriteItem(*nested, item);
                nested->Commit();
            } else {
                WriteItem(writer, item);
            }
        }
    }
    void LoadData(TBagReader& reader) override
    {
        CheckFormat(reader.ReadFormat() <= 1);
        const int32_t count = reader.ReadInteger();
        // The count comes from the bag, so it is checked before it decides how much memory the
        // vector takes.
        reader.CheckAvailable(count);
        Items.assign(static_cast<size_t>(count), Item{});
        for (int32_t i = 0; i < count; ++i) {
            if (i % 100 == 0) {
                std::unique_ptr<TBagReader> nested = reader.ReadObject();
                ReadItem(*nested, Items[static_cast<size_t>(i)]);
                nested->Commit();
            } else {
                ReadItem(reader, Items[static_cast<size_t>(i)]);
            }
        }
    }

    std::vector<Item> Items;

private:
    static void WriteItem(TBagWriter& w, const Item& item)
    {
        w.WriteInteger(item.Number, "Number");
        w.WriteString(item.Text, "Text");
        w.WriteDouble(item.Value, "Value");
        w.WriteID(item.ID, "ID");
    }
    // Values are read by position; the names given to the writer play no part here.
    static void ReadItem(TBagReader& r, Item& item)
    {
        item.Number = r.ReadInteger();
        item.Text = r.ReadString();
        item.Value = r.ReadDouble();
        item.ID = r.ReadID();
    }
};

const char* const kTexts[] = {"", "Да", "Вопрос", "Ответ на вопрос номер семь",
                              "A short latin line"};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each round writes to a new stream and reads into a new object, so no round reuses another's
// memory; the fastest of kRounds counts for each direction.
void Run(const TBenchObject& source, TPocketFlag flag, const char* label)
{
    double bestWrite = 1e9, bestRead = 1e9;
    int64_t bytes = 0;
    size_t checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        TFastMemoryStream stream;
        auto start = std::chrono::steady_clock::now();
        WriteObjectToStream(source, stream, flag);
        bestWrite = std::min(bestWrite, Seconds(start));
        bytes = stream.Size();

        TBenchObject loaded;
        // Writing leaves the position at the end, so the stream is rewound before reading, outside
        // the timed part.
        stream.SetPosition(0);
        start = std::chrono::steady_clock::now();
        ReadObjectFromStream(stream, static_cast<int32_t>(bytes), loaded);
        bestRead = std::min(bestRead, Seconds(start));
        // Using the loaded items keeps the read's result needed. The last item, 2499, has the
        // 18-character kTexts[4], so a round adds 2500 + 18 and twenty rounds print 50360.
        checksum += loaded.Items.size() + loaded.Items.back().Text.size();
    }
    // A megabyte is 1e6 bytes here: 2,000,000 bytes in 4 ms is 500 MB/s.
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-14s %d elements, %lld bytes: write %.1f MB/s (%.3f ms), read %.1f MB/s "
                "(%.3f ms) [check %zu]\n",
                label, kElements, static_cast<long long>(bytes), mb / bestWrite, bestWrite * 1e3,
                mb / bestRead, bestRead * 1e3, checksum);
}

}  // namespace

int main()
{
    InitLinkedModules();
    TBenchObject source;
    // Item 7, for example, gets kTexts[2], 3.5 and 7000021. The ID is multiplied in 64 bits
    // because the last one, 2499007497, does not fit in 32.
    for (int i = 0; i < kElements / 4; ++i)
        source.Items.push_back({i, kTexts[i % 5], i * 0.5, int64_t{i} * 1000003});
    Run(source, pfWritePocket, "with pocket");
    Run(source, pfNoPocket, "without pocket");
    return 0;
}
