/*
 * Feeds bags to the reader and writer and checks the resulting bytes, error texts and stream
 * positions. Valid bags come from the sample objects or are built element by element with
 * TBagWriter; some are then damaged at a known offset or read with too small a limit. A writer has
 * to be committed before its stream is rewound and read. Elements have to be read in the order
 * they were written, because the read calls take no name. The last test checks how the storable
 * part of an object is found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"
#include "tech/bag/tests/SampleObjects.h"

namespace {

// Overwrites four bytes in place, so the length of the bag stays the same. The caller must keep at
// + 4 within the string.
void PatchI32(std::string& bytes, size_t at, int32_t v)
{
    std::memcpy(&bytes[at], &v, 4);  // little-endian host
}

// Offsets in the sample's bag: magic 0, name size 4, "Sample" 8, TotalSize 14, DataSize 18,
// data 22.
constexpr size_t kTotalAt = 14, kDataSizeAt = 18, kDataAt = 22;

// Cases damage the 267-byte sample bag, cut it short or lower the limit, and expect an exact
// message. The header up to and including TotalSize takes 18 bytes, so TotalSize is 267 - 18 =
// 249, a limit of 266 leaves 248 and a limit of 100 leaves 82.
TEST(BagReader, RefusesBadBags)
{
    const std::string good = WriteObjectToString(*MakeSample());
    // The offsets above and the numbers in the messages below hold only for a bag of this size, so
    // stop here if the sample changes.
    ASSERT_EQ(good.size(), 267u);

    struct Case {
        const char* what;
        std::string bytes;
        // The limit handed to the reader, kept apart from bytes.size() so that it can be smaller
        // than the data.
        int32_t size;
        const char* error;
    };
    std::string badMagic = good;
    badMagic[3] = 0x1B;
    // The format is stored low byte first, so changing the first data byte turns 1 into 2, which
    // fails the "<= 1" check in TSample::LoadData.
    std::string newer = good;
    newer[kDataAt] = 2;  // the sample's format element
    std::string uncommitted = good;
    PatchI32(uncommitted, kTotalAt, 0);
    PatchI32(uncommitted, kDataSizeAt, 0);
    // TotalSize counts the 4 bytes of DataSize itself, so the data can take at most 249 - 4 = 245
    // bytes.
    std::string dataTooBig = good;
    PatchI32(dataTooBig, kDataSizeAt, 250);
    std::string dataShort = good;
    PatchI32(dataShort, kDataSizeAt, 5);  // format (2) fits, the integer finds 3 of 4 bytes
    // The size of S follows the format (2 bytes) and A (4 bytes), hence offset 6 in the data.
    std::string badString = good;
    PatchI32(badString, kDataAt + 6, -1);
    // 0x7FFFFFF0 is 2147483632. Format, A and the string size use 10 of the 149 data bytes, which
    // leaves the 139 in the message.
    std::string hugeString = good;
    PatchI32(hugeString, kDataAt + 6, 0x7FFFFFF0);

    const Case cases[] = {
        {"bad magic", badMagic, 267, "Incorrect object data block."},
        {"newer format", newer, 267,
         "Неизвестный формат данных. Для работы с этим файлом нужно установить обновленную "
         "версию программы."},
        {"truncated bag", good.substr(0, 266), 266,
         "Read error: bad total size 249 (greater than 248)."},
        {"size limit below the bag", good, 100,
         "Read error: bad total size 249 (greater than 82)."},
        {"truncated header", good.substr(0, 10), 10,
         "Insufficient data: 6 byte(s) needed, 2 available."},
        {"empty", "", 0, "Insufficient data: 4 byte(s) needed, 0 available."},
        {"writer never committed", uncommitted, 267, "Read error: bad total size 0 (less than 4)."},
        {"data size beyond total", dataTooBig, 267,
         "Read error: data size 250 is out of range 0...245."},
        {"data ends inside a field", dataShort, 267,
         "Insufficient data when reading \"Sample\": 4 byte(s) needed, 3 available."},
        {"negative string size", badString, 267, "Invalid string size: -1."},
        {"string size beyond the data", hugeString, 267,
         "Insufficient data when reading \"Sample\": 2147483632 byte(s) needed, 139 available."},
    };
    for (const Case& c : cases) {
        // A fresh object and stream for each case, since a failed load may already have filled
        // some members.
        TSample loaded;
        TFastStringStream s(c.bytes);
        EXPECT_EQ(MessageOf([&] { ReadObjectFromStream(s, c.size, loaded); }), c.error) << c.what;
    }
}

TEST(BagReader, PolymorphicMembersNeedARegisteredDescendant)
{
    // The nested bag of a TNotAShape where the sample expects a TShape.
    struct Swapped : TSample {
        // Called directly on a writer named "Sample" below, so the bag looks like a normal sample
        // up to the nested object, whose class is the wrong one.
        void SaveData(TBagWriter& writer) const override
        {
            writer.WriteFormat(1);
            writer.WriteInteger(1, "A");
            writer.WriteString("", "S");
            TNotAShape other;
            writer.WriteStorable(other, "Shape");
        }
    };
    TFastMemoryStream wrongBase;
    {
        TBagWriter w(wrongBase, "Sample");
        Swapped().SaveData(w);
        w.Commit();
    }
    TFastMemoryStream unknown;
    {
        TBagWriter w(unknown, "Sample");
        w.WriteFormat(1);
        w.WriteInteger(1, "A");
        w.WriteString("", "S");
        // An empty nested bag is enough: the expected error is about the class name, not the
        // contents.
        auto nested = w.WriteObject("Hexagon", "Shape");
        nested->Commit();
        w.Commit();
    }
    struct Case {
        TFastMemoryStream* stream;
        const char* error;
    };
    for (const Case& c : {Case{&wrongBase, "Can't convert class \"NotAShape\" to \"Shape\"."},
                          Case{&unknown, "Can't find class \"Hexagon\"."}}) {
        // TShape and TNotAShape count their constructions, while TSample does not. An unchanged
        // counter therefore shows that the class was refused before an object of either family was
        // made. It is read here, after the writing above has constructed its own TNotAShape.
        const int before = SampleCounters::Constructed;
        TSample loaded;
        c.stream->SetPosition(0);
        EXPECT_EQ(MessageOf([&] {
                      ReadObjectFromStream(*c.stream, static_cast<int32_t>(c.stream->Size()),
                                           loaded);
                  }),
                  c.error);
        EXPECT_EQ(SampleCounters::Constructed, before) << "constructed before the check";
    }

    // Top-level creation by the bag's format name is checked the same way.
    const std::string square = WriteObjectToString(TSquare());
    TFastStringStream s(square);
    EXPECT_EQ(MessageOf([&] {
                  ReadNewObjectFromStream<TCircle>(s, static_cast<int32_t>(square.size()));
              }),
              "Can't convert class \"Square\" to \"Circle\".");
    // The refused attempt may have moved the stream, so rewind. The same bytes are accepted when
    // TShape is asked for, because TSquare descends from it, and the object gets the stored class,
    // not the requested one.
    s.SetPosition(0);
    auto shape = ReadNewObjectFromStream<TShape>(s, static_cast<int32_t>(square.size()));
    EXPECT_EQ(shape->ClassName(), "TSquare");
    EXPECT_EQ(s.Position(), static_cast<int64_t>(square.size()));
}

TEST(BagReader, CommitSkipsUnreadDataAndThePocket)
{
    // Two bags back to back: if the first reader stopped anywhere but at the end of its own bag,
    // the second object could not be read.
    TFastMemoryStream s;
    WriteObjectToStream(*MakeDrawing(50), s);
    const int64_t firstEnd = s.Position();
    WriteObjectToStream(*MakeSample(), s);
    s.SetPosition(0);

    {
        // The limit spans both bags, so the end of the first one has to come from its TotalSize.
        TBagReader first(s, static_cast<int32_t>(s.Size()));
        EXPECT_EQ(first.FormatName(), "Drawing");
        EXPECT_EQ(first.ReadFormat(), 1);
        EXPECT_EQ(first.ReadString(), "Чертёж №1");
        first.Commit();
        EXPECT_EQ(s.Position(), firstEnd);
        // Commit finishes the reader for good: neither a second Commit nor another read is
        // accepted.
        EXPECT_EQ(MessageOf([&] { first.Commit(); }), "BagReader.Commit: Bad state 2.");
        EXPECT_EQ(MessageOf([&] { first.ReadInteger(); }),
                  "BagProcessor.GetPosition: Bad state 2.");
    }
    TSample second;
    ReadObjectFromStream(s, static_cast<int32_t>(s.Size() - firstEnd), second);
    EXPECT_EQ(second.S, "Hi");
    EXPECT_EQ(s.Position(), s.Size());

    // Nested bags: a partly read or skipped object leaves the parent at the next field.
    s.SetPosition(0);
    // The calls below mirror TDrawing::SaveData one by one. Leaving one out or swapping two would
    // make later calls read the bytes of another field.
    TBagReader drawing(s, static_cast<int32_t>(firstEnd));
    drawing.ReadFormat();
    drawing.ReadString();
    drawing.ReadInteger();
    drawing.ReadCardinal();
    drawing.ReadInt64();
    std::vector<std::string> tags;
    drawing.ReadStrings(tags);
    drawing.ReadByte();
    drawing.ReadWord();
    drawing.ReadBoolean();
    drawing.ReadDouble();
    drawing.ReadSingle();
    TFastMemoryStream bin;
    drawing.ReadBinary(bin);
    drawing.ReadID();
    drawing.ReadSID();
    drawing.ReadDateTime();
    std::vector<int32_t> points;
    ReadIntegerArray(drawing, points);
    {
        auto meta = drawing.ReadObject();
        EXPECT_EQ(meta->FormatName(), "Meta");
        meta->Commit();  // nothing read
    }
    EXPECT_EQ(drawing.ReadInteger(), 2);  // shape count
    // Skips shape 0, a circle, without creating it. The next object is then "shape 1", the last of
    // the two, so no data is left after it.
    drawing.SkipObject();
    auto shape = drawing.ReadPolymorphic<TShape>();
    EXPECT_EQ(shape->Name, "shape 1");
    EXPECT_EQ(drawing.GetAvailable(), 0);
    drawing.Commit();
    EXPECT_EQ(s.Position(), firstEnd);
}

TEST(BagReader, OlderFormatsGetDefaults)
{
    // A square saved before Color existed (its format 1).
    TFastMemoryStream s;
    {
        // Written by hand in the order of TSquare::SaveData: the TShape part first, then the
        // square's own format and Side, with no Color after it.
        TBagWriter w(s, "Square");
        w.WriteFormat(1);
        w.WriteString("old", "Name");
        w.WriteFormat(1);
        w.WriteInteger(9, "Side");
        w.Commit();
    }
    TSquare sq;
    // The member starts at 7, the same as the default for old bags. Setting 1 first proves that
    // the 7 found below was assigned by LoadData.
    sq.Color = 1;
    s.SetPosition(0);
    ReadObjectFromStream(s, static_cast<int32_t>(s.Size()), sq);
    EXPECT_EQ(sq.Name, "old");
    EXPECT_EQ(sq.Side, 9);
    EXPECT_EQ(sq.Color, 7);
}

TEST(BagReader, SizesAndCountsAreCheckedBeforeReserving)
{
    struct Case {
        int32_t count;
        const char* error;
    };
    // The bag holds a count and two integers, so 8 bytes remain for items. 0x20000000 items of 4
    // bytes need 2147483648 bytes, one more than int32_t can hold, and the count itself is
    // refused. 0x1FFFFFFF items need 2147483644, which fits, so that case fails on the available
    // data instead.
    const Case cases[] = {
        {-1, "ReadIntegerArray: Invalid element count: -1."},
        {0x20000000, "ReadIntegerArray: Invalid element count: 536870912."},
        {0x1FFFFFFF,
         "Insufficient data when reading \"A\": 2147483644 byte(s) needed, 8 available."},
        {3, "Insufficient data when reading \"A\": 12 byte(s) needed, 8 available."},
    };
    for (const Case& c : cases) {
        TFastMemoryStream s;
        TBagWriter w(s, "A");
        w.WriteInteger(c.count, "Length(p)");
        w.WriteInteger(1, "p[0]");
        w.WriteInteger(2, "p[1]");
        w.Commit();
        s.SetPosition(0);
        TBagReader r(s, static_cast<int32_t>(s.Size()));
        // The 42 is a marker: a refused count must leave the caller's vector untouched.
        std::vector<int32_t> items{42};
        EXPECT_EQ(MessageOf([&] { ReadIntegerArray(r, items); }), c.error) << c.count;
        EXPECT_EQ(items, std::vector<int32_t>{42});
    }

    // Negative and oversized counts of the other variable-length elements.
    TFastMemoryStream s;
    {
        // One reader goes through these in turn. A refused size or count has been consumed when
        // the error is thrown, so the next call starts at the following element: -5 goes to
        // ReadBinary, -2 to the first ReadStrings, and the second one gets a count of 2, the
        // string "x" and a size of 100 with nothing behind it.
        TBagWriter w(s, "B");
        w.WriteInteger(-5, "binary size");
        w.WriteInteger(-2, "string count");
        w.WriteInteger(2, "string count");
        w.WriteInteger(1, "size");
        w.WriteByte('x', "byte");
        w.WriteInteger(100, "size of a missing string");
        w.Commit();
    }
    s.SetPosition(0);
    TBagReader r(s, static_cast<int32_t>(s.Size()));
    TFastMemoryStream dest;
    EXPECT_EQ(MessageOf([&] { r.ReadBinary(dest); }), "Invalid binary block size: -5.");
    std::vector<std::string> list{"kept?"};
    EXPECT_EQ(MessageOf([&] { r.ReadStrings(list); }), "Invalid string count: -2.");
    EXPECT_TRUE(list.empty());
    // Filled again so that the check below shows this call cleared the list. ReadStrings differs
    // here from ReadIntegerArray, which keeps the old items on failure.
    list = {"kept?"};
    EXPECT_EQ(MessageOf([&] { r.ReadStrings(list); }),
              "Insufficient data when reading \"B\": 100 byte(s) needed, 0 available.");
    EXPECT_TRUE(list.empty()) << "a failed list is cleared";
}

TEST(BagWriter, StatesAndNonStorableObjects)
{
    TFastMemoryStream s;
    TBagWriter w(s, "X");
    w.Commit();
    EXPECT_EQ(MessageOf([&] { w.WriteInteger(1, "i"); }), "BagWriter: Bad state 2.");
    EXPECT_EQ(MessageOf([&] { w.Commit(); }), "BagWriter.Commit: Bad state 2.");

    // TPlain derives from TObject but not from IStorable, so it is refused both for writing and
    // for reading.
    EXPECT_EQ(MessageOf([&] { WriteObjectToString(TPlain()); }), "Class TPlain is non-storable.");
    TPlain plain;
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString("", plain); }), "Class TPlain is non-storable.");

    // The parent refuses work while a nested writer is open.
    TFastMemoryStream t;
    TBagWriter parent(t, "P");
    auto nested = parent.WriteObject("N", "n");
    EXPECT_THROW(parent.WriteInteger(1, "i"), EAssertionFailed);
    EXPECT_THROW(parent.Commit(), EAssertionFailed);
    nested->Commit();
    parent.WriteInteger(1, "i");
    parent.Commit();
    // Two stickers, one for the nested bag and one for the integer: the calls refused above left
    // none behind.
    EXPECT_EQ(parent.Pocket().Stickers.size(), 2u);
    EXPECT_EQ(parent.Pocket().Stickers[0].Position, 0);
    // Positions count from the start of the parent's data. The nested bag takes 4 + 4 + 1 bytes
    // for magic and name, 4 + 4 for the sizes and 8 for an empty pocket, 25 in all.
    EXPECT_EQ(parent.Pocket().Stickers[1].Position, 12 + 1 + 12);  // after the nested bag
}

// Saves, recreates and saves again, with and without the pocket. Equal bytes cannot reveal a
// member that SaveData leaves out, so the drawing's members are also compared one by one at the
// end.
TEST(Bag, RoundTripOfEverySampleObject)
{
    auto square = std::make_unique<TSquare>();
    square->Name = "квадрат";
    square->Side = 4;
    square->Color = 2;
    std::vector<std::unique_ptr<TObject>> samples;
    samples.push_back(MakeDrawing(0));
    samples.push_back(MakeDrawing(1000));
    samples.push_back(MakeSample());
    samples.push_back(MakeSample(std::move(square)));
    samples.push_back(std::make_unique<TCircle>());
    samples.push_back(std::make_unique<TNotAShape>());

    for (const auto& obj : samples) {
        for (TPocketFlag flag : {pfWritePocket, pfNoPocket}) {
            const std::string bytes = WriteObjectToString(*obj, flag);
            EXPECT_EQ(WriteObjectToString(*obj, flag), bytes) << obj->ClassName();
            EXPECT_EQ(TBagReader::PeekFormatOfString(bytes), NiceClassName(obj->ClassType()));

            // Asking for TObject accepts any registered class, so the class of the copy is decided
            // by the format name in the bag alone.
            TFastStringStream in(bytes);
            std::unique_ptr<TObject> copy = ReadNewObjectFromStream(
                in, static_cast<int32_t>(bytes.size()), TObject::StaticClass());
            EXPECT_EQ(copy->ClassName(), obj->ClassName());
            EXPECT_EQ(WriteObjectToString(*copy, flag), bytes) << obj->ClassName();
            EXPECT_TRUE(SameStorableObjects(*copy, *obj));
        }
    }

    // 1000 points give 1000 / 100 = 10 shapes. Odd indexes are squares whose Color equals the
    // index, hence the checks on Shapes[3].
    auto drawing = MakeDrawing(1000);
    auto copy = CloneStorable(*drawing);
    EXPECT_EQ(copy->Title, drawing->Title);
    EXPECT_EQ(copy->Count, -42);
    EXPECT_EQ(copy->Flags, 0xDEADBEEFu);
    EXPECT_EQ(copy->Big, -1234567890123LL);
    EXPECT_EQ(copy->Tags, drawing->Tags);
    EXPECT_EQ(copy->Kind, 200);
    EXPECT_EQ(copy->Code, 65535);
    EXPECT_TRUE(copy->Visible);
    EXPECT_EQ(copy->Ratio, 0.1);
    EXPECT_EQ(copy->Scale, 1.5f);
    EXPECT_EQ(copy->Data, drawing->Data);
    EXPECT_EQ(copy->Owner, 1000000000001LL);
    EXPECT_EQ(copy->Who, -5);
    EXPECT_EQ(copy->When, 45000.5);
    EXPECT_EQ(copy->Points, drawing->Points);
    EXPECT_EQ(copy->MetaNote, "note");
    ASSERT_EQ(copy->Shapes.size(), 10u);
    EXPECT_EQ(copy->Shapes[3]->ClassName(), "TSquare");
    EXPECT_EQ(static_cast<TSquare&>(*copy->Shapes[3]).Color, 3);

    // One changed point must be enough to make the objects differ.
    copy->Points.back()++;
    EXPECT_FALSE(SameStorableObjects(*copy, *drawing));
    EXPECT_FALSE(SameStorableObjects(TCircle(), TSquare()));
}

TEST(Bag, AppendPeekAndStreamPositions)
{
    auto sample = MakeSample();
    TFastMemoryStream s;
    WriteStreamRawString(s, "xy");
    AppendObjectToStream(*sample, s);
    AppendObjectToStream(*sample, s, pfNoPocket);
    // "xy" takes 2 bytes, and each appended bag is preceded by its 4-byte size: 267 bytes with the
    // pocket, 69 without.
    EXPECT_EQ(s.Size(), 2 + 4 + 267 + 4 + 69);

    s.SetPosition(2);
    EXPECT_EQ(ReadStreamInteger(s), 267);
    std::string format;
    int32_t bagSize = 0;
    // The position is now 2 + 4 = 6, the start of the first bag. Peeking must leave it there so
    // that the object can still be read. With a limit of 20, only 20 - 18 = 2 bytes remain after
    // TotalSize.
    TBagReader::PeekFormatAndSize(s, 267, format, bagSize);
    EXPECT_EQ(format, "Sample");
    EXPECT_EQ(bagSize, 267);
    EXPECT_EQ(s.Position(), 6);
    // A failed peek restores the position too.
    EXPECT_EQ(MessageOf([&] { TBagReader::PeekFormat(s, 20); }),
              "Read error: bad total size 249 (greater than 2).");
    EXPECT_EQ(s.Position(), 6);

    // Position 2 lies inside the existing data, and appending there is refused instead of
    // overwriting the first bag.
    s.SetPosition(2);
    EXPECT_THROW(AppendObjectToStream(*sample, s), EAssertionFailed);
}

}  // namespace

namespace {

// Classes whose IStorable sits at different offsets: the storable part of an object must be
// found right however the classes alternate.
class TOffsetA : public TObject, public IStorable {
    OX_CLASS(TOffsetA, TObject);

public:
    int32_t Value = 1;
    void SaveData(TBagWriter& writer) const override { writer.WriteInteger(Value, "Value"); }
    void LoadData(TBagReader& reader) override { Value = reader.ReadInteger(); }
};

// Puts 24 bytes of Pad between the TObject and IStorable parts of TOffsetB, so an offset that is
// right for TOffsetA is wrong there.
struct TPadding {
    virtual ~TPadding() = default;
    int64_t Pad[3] = {};
};

class TOffsetB : public TObject, public TPadding, public IStorable {
    OX_CLASS(TOffsetB, TObject);

public:
    std::string Text = "b";
    void SaveData(TBagWriter& writer) const override { writer.WriteString(Text, "Text"); }
    void LoadData(TBagReader& reader) override { Text = reader.ReadString(); }
};

class TNotStorable : public TObject {
    OX_CLASS(TNotStorable, TObject);
};

// Alternates the two classes so that a lookup result kept from one class would show up as a wrong
// pointer for the other. The static_cast gives the address the compiler knows to be right. Fresh
// targets in each round keep old values from hiding a failed load.
TEST(GetStorable, FindsTheStorablePartOfEachClassAgainAndAgain)
{
    TOffsetA a;
    TOffsetB b;
    for (int round = 0; round < 40; ++round) {
        a.Value = round;
        b.Text = "текст " + std::to_string(round);
        EXPECT_EQ(&GetStorable(a), static_cast<IStorable*>(&a));
        EXPECT_EQ(&GetStorable(b), static_cast<IStorable*>(&b));
        TOffsetA a2;
        TOffsetB b2;
        ReadObjectFromString(WriteObjectToString(a), a2);
        ReadObjectFromString(WriteObjectToString(b), b2);
        EXPECT_EQ(a2.Value, round);
        EXPECT_EQ(b2.Text, b.Text);
    }
    TNotStorable plain;
    // Asked twice, because a repeated lookup of a class without IStorable has to fail just like
    // the first.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(GetStorable(plain), Exception);
}

}  // namespace
