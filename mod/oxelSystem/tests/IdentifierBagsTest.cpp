/*
 * Writes SID lists into a bag and reads them back, checking the stickers that describe each
 * written value and the reader's refusal of bad counts. A writer is committed before the stream's
 * bytes are taken, and the reader is given those bytes with their length.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/Identifiers.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"

namespace {

// A bag "SIDs" holding what write puts into it.
template <typename Write>
std::string MakeBag(Write write)
{
    TFastMemoryStream s;
    TBagWriter writer(s, "SIDs");
    write(writer);
    writer.Commit();
    return s.ToString();
}

}  // namespace

TEST(IdentifierBags, SIDArrayElements)
{
    const TSIDArray sids = {57, -12, int64_t(1) << 40};
    TFastMemoryStream s;
    TBagWriter writer(s, "SIDs");
    WriteSIDs(writer, sids, "RespondSIDs");
    const auto& stickers = writer.Pocket().Stickers;
    // One sticker for the length and one for each of the three SIDs.
    ASSERT_EQ(stickers.size(), 4u);
    EXPECT_EQ(stickers[0].Strings, (std::vector<std::string>{"INT", "Length(RespondSIDs)"}));
    EXPECT_EQ(stickers[1].Strings, (std::vector<std::string>{"SID", "RespondSIDs[0]"}));
    EXPECT_EQ(stickers[3].Strings, (std::vector<std::string>{"SID", "RespondSIDs[2]"}));
    // The third SID starts at byte 20, after the 4-byte count and two 8-byte SIDs.
    EXPECT_EQ(stickers[3].Position, 4 + 2 * 8);
    writer.Commit();

    const std::string bag = s.ToString();
    TFastStringStream in(bag);
    TBagReader reader(in, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(ReadSIDs(reader), sids);
    EXPECT_EQ(reader.GetAvailable(), 0);
}

TEST(IdentifierBags, EmptyArrayAndRefusedCounts)
{
    {
        const std::string bag = MakeBag([](TBagWriter& w) { WriteSIDs(w, TSIDArray{}, "x"); });
        TFastStringStream in(bag);
        TBagReader reader(in, static_cast<int32_t>(bag.size()));
        EXPECT_TRUE(ReadSIDs(reader).empty());
    }
    const struct {
        int32_t count;
        const char* message;
    } cases[] = {
        {-1, "ReadSIDs: Invalid SID count: -1."},
        {268435456, "ReadSIDs: Invalid SID count: 268435456."},
        {268435455, "Insufficient data when reading \"SIDs\": 2147483640 byte(s) needed, 8 "
                    "available."},
        {2, "Insufficient data when reading \"SIDs\": 16 byte(s) needed, 8 available."},
    };
    for (const auto& c : cases) {
        const std::string bag = MakeBag([&](TBagWriter& w) {
            // The count is written by hand so that it can disagree with the single SID behind it.
            w.WriteInteger(c.count, "Length(x)");
            w.WriteSID(7, "x[0]");
        });
        TFastStringStream in(bag);
        TBagReader reader(in, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(MessageOf([&] { ReadSIDs(reader); }), c.message) << c.count;
    }
}
