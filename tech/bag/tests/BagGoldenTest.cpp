// Golden bytes of the bag layout, built field by field from the layout tables (magic
// "BAG\x1A", sized format name, TotalSize, DataSize, data, pocket "PCK\x1A" with stickers).

#include <gtest/gtest.h>

#include "tech/bag/Bag.h"
#include "tech/bag/tests/SampleObjects.h"

namespace {

std::string I32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
std::string Str(const std::string& v)
{
    return I32(static_cast<int32_t>(v.size())) + v;
}
std::string Fmt(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
const std::string kMagic = "BAG\x1A";
const std::string kPocket = "PCK\x1A";
const std::string kElem = "ELEM";
const std::string kObj = "OBJ ";

std::string Elem(const std::string& type, const std::string& name, int32_t pos)
{
    return kElem + I32(2) + Str(type) + Str(name) + I32(pos);
}
std::string FmtSticker(int32_t pos)
{
    return kElem + I32(1) + Str("FMT") + I32(pos);
}

// The nested circle: TShape's format and Name, then TCircle's format and Radius.
const std::string kCircleData = Fmt(1) + Str("c") + Fmt(1) + I32(3);  // 13 bytes

TEST(BagGolden, SampleWithPocket)
{
    const std::string circlePocket = kPocket + I32(4) + FmtSticker(0) + Elem("STR", "Name", 2) +
                                     FmtSticker(7) + Elem("INT", "Radius", 9);
    ASSERT_EQ(circlePocket.size(), 102u);
    const std::string circle =
        kMagic + Str("Circle") + I32(4 + 13 + 102) + I32(13) + kCircleData + circlePocket;
    ASSERT_EQ(circle.size(), 137u);

    const std::string data = Fmt(1) + I32(7) + Str("Hi") + circle;  // the OBJ sticker points at 12
    const std::string pocket = kPocket + I32(4) + FmtSticker(0) + Elem("INT", "A", 2) +
                               Elem("STR", "S", 6) + kObj + I32(1) + Str("Shape") + I32(12);
    const std::string expected =
        kMagic + Str("Sample") + I32(4 + 149 + 96) + I32(149) + data + pocket;
    ASSERT_EQ(expected.size(), 267u);

    auto sample = MakeSample();
    const std::string bytes = WriteObjectToString(*sample);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(WriteObjectToString(*sample), bytes);  // byte-identical when written again
    EXPECT_EQ(GetStorableObjectSize(*sample), 267);

    TSample loaded;
    ReadObjectFromString(bytes, loaded);
    EXPECT_EQ(loaded.A, 7);
    EXPECT_EQ(loaded.S, "Hi");
    ASSERT_NE(dynamic_cast<TCircle*>(loaded.Shape.get()), nullptr);
    EXPECT_EQ(loaded.Shape->Name, "c");
    EXPECT_EQ(static_cast<TCircle&>(*loaded.Shape).Radius, 3);
    EXPECT_EQ(WriteObjectToString(loaded), expected);
}

TEST(BagGolden, SampleWithoutPocket)
{
    const std::string circle = kMagic + Str("Circle") + I32(4 + 13) + I32(13) + kCircleData;
    const std::string data = Fmt(1) + I32(7) + Str("Hi") + circle;
    const std::string expected = kMagic + Str("Sample") + I32(4 + 47) + I32(47) + data;
    ASSERT_EQ(expected.size(), 69u);

    auto sample = MakeSample();
    const std::string bytes = WriteObjectToString(*sample, pfNoPocket);
    EXPECT_EQ(bytes, expected);

    TSample loaded;
    ReadObjectFromString(bytes, loaded);
    EXPECT_EQ(WriteObjectToString(loaded, pfNoPocket), expected);
}

TEST(BagGolden, EmptyObjectAndNestedPositions)
{
    // No elements: DataSize 0, TotalSize 4 + pocket (magic and a zero count); 16 + n bytes
    // without the pocket.
    {
        TFastMemoryStream s;
        TBagWriter w(s, "Empty");
        w.Commit();
        EXPECT_EQ(s.ToString(), kMagic + Str("Empty") + I32(12) + I32(0) + kPocket + I32(0));
    }
    {
        TFastMemoryStream s;
        TBagWriter w(s, "Empty", pfNoPocket);
        w.Commit();
        EXPECT_EQ(s.ToString(), kMagic + Str("Empty") + I32(4) + I32(0));
        EXPECT_EQ(s.Size(), 16 + 5);
    }
    // A writer on a stream that already holds data: sizes are relative to its own bag.
    {
        TFastMemoryStream s;
        WriteStreamRawString(s, "prefix");
        TBagWriter w(s, "X", pfNoPocket);
        w.WriteInteger(1, "i");
        w.Commit();
        EXPECT_EQ(s.ToString(), "prefix" + kMagic + Str("X") + I32(8) + I32(4) + I32(1));
    }
}

}  // namespace
