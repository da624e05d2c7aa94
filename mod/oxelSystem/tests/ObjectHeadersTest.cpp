/*
 * Checks the object header's byte form and the catalog that owns a list of headers. Headers are
 * written and read back field by field, and a failed read must leave the target untouched. The
 * catalog stores copies, finds them by ID or name, and gives out pointers to its own objects. IDs
 * that differ only above bit 31 run through the tests to prove that the full 64 bits are compared.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/ObjectHeaders.h"

namespace {

constexpr TID kHigh = TID(1) << 32;  // differs from 1 only above bit 31

// The dates have fractions that are exact in binary, so they can be compared with plain equality
// after a round trip. HasNestedSecurity keeps its default, which lets the two trailing flags
// differ.
ToxHeader MakeHeader(TID id, const std::string& name)
{
    ToxHeader h;
    h.ID = id;
    h.ContainerID = 3;
    h.Name = name;
    h.ClassName = "oxTest";
    h.CreateDate = 45000.25;
    h.ChangeDate = 45001.5;
    h.BagSize = 1234;
    h.HasSecurity = true;
    return h;
}

// A catalog holding headers 1 "Алгебра", 2^32 + 1 "геометрия", 7 "Физика".
struct CatalogFixture : ::testing::Test {
    // The order of adding fixes the indexes 0, 1 and 2 used by the tests.
    CatalogFixture()
    {
        catalog.Add(MakeHeader(1, "Алгебра"));
        catalog.Add(MakeHeader(kHigh + 1, "геометрия"));
        catalog.Add(MakeHeader(7, "Физика"));
    }
    ToxCatalog catalog;
};

}  // namespace

TEST(ObjectHeader, EmptyNamesGive46Bytes)
{
    // This is the fixed part; names add their length in bytes. "Тест" and "oxTest" add 8 and 6,
    // giving 60 in the next test.
    EXPECT_EQ(StreamFormOf(ToxHeader()).size(), 46u);
}

TEST(ObjectHeader, StreamFormFieldOrder)
{
    const ToxHeader h = MakeHeader(kHigh + 5, "Тест");
    const std::string bytes = StreamFormOf(h);
    ASSERT_EQ(bytes.size(), 46u + h.Name.size() + h.ClassName.size());
    // The length is passed explicitly because the literal holds zero bytes, which would otherwise
    // end the string. 2^32 + 5 is stored low byte first: 5 in the first four bytes, 1 in the next
    // four.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x05\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(bytes.substr(8, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
    // The two flags come last, HasSecurity set and HasNestedSecurity clear.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\x01\x00", 2));

    ToxHeader back;
    InputOver in(bytes);
    back.LoadData(in.input);
    EXPECT_EQ(in.input.Remaining(), 0);
    EXPECT_EQ(back.ID, h.ID);
    EXPECT_EQ(back.ContainerID, 3);
    EXPECT_EQ(back.Name, "Тест");
    EXPECT_EQ(back.ClassName, "oxTest");
    EXPECT_EQ(back.CreateDate, 45000.25);
    EXPECT_EQ(back.ChangeDate, 45001.5);
    EXPECT_EQ(back.Size(), 1234);
    EXPECT_TRUE(back.HasSecurity);
    EXPECT_FALSE(back.HasNestedSecurity);

    // Truncated in the last flag: refused, the header keeps its fields.
    ToxHeader kept = MakeHeader(9, "keep");
    // One byte short is the hardest case: every other field has been read by then, so loading must
    // not change the header until all of it is in.
    InputOver shortIn(bytes.substr(0, bytes.size() - 1));
    EXPECT_NE(MessageOf([&] { kept.LoadData(shortIn.input); }), "<no exception>");
    EXPECT_EQ(kept.ID, 9);
    EXPECT_EQ(kept.Name, "keep");
}

TEST(ObjectHeader, AssignAndClone)
{
    const ToxHeader h = MakeHeader(4, "x");
    ToxHeader other;
    other.Assign(h);
    EXPECT_EQ(StreamFormOf(other), StreamFormOf(h));
    auto copy = h.Clone();
    EXPECT_EQ(StreamFormOf(*copy), StreamFormOf(h));
}

TEST_F(CatalogFixture, AddKeepsItsOwnCopy)
{
    ToxHeader mine = MakeHeader(20, "Моя");
    ToxHeader& added = catalog.Add(mine);
    EXPECT_NE(&added, &mine);
    // Changing the original after Add must not reach the stored copy at index 3.
    mine.Name = "changed";
    mine.ID = 21;
    EXPECT_EQ(catalog.GetHeaders(3).Name, "Моя");
    EXPECT_EQ(catalog.GetHeaders(3).ID, 20);
}

TEST_F(CatalogFixture, LookupByIDAndName)
{
    EXPECT_EQ(catalog.GetHeaderCount(), 3);
    EXPECT_EQ(catalog.GetIndexOf(1), 0);
    // 2^32 + 1 has the same low half as 1, so a 32-bit comparison would find index 0 here.
    EXPECT_EQ(catalog.GetIndexOf(kHigh + 1), 1);
    EXPECT_EQ(catalog.GetIndexOf(kHigh), -1);
    EXPECT_TRUE(catalog.Contains(7));
    EXPECT_FALSE(catalog.Contains(kHigh + 7));
    // Names match regardless of case, Cyrillic included.
    EXPECT_EQ(catalog.GetIndexOfName("ГЕОМЕТРИЯ"), 1);
    EXPECT_EQ(catalog.GetIndexOfName("физика"), 2);
    EXPECT_EQ(catalog.GetIndexOfName("Химия"), -1);
    EXPECT_EQ(catalog.GetObjectIDs(), (TIDArray{1, kHigh + 1, 7}));
    const ToxHeaderArray refs = catalog.GetHeaderArray();
    ASSERT_EQ(refs.size(), 3u);
    // The array points at the catalog's own headers, not at copies.
    EXPECT_EQ(refs[2], &catalog.GetHeaders(2));
}

TEST_F(CatalogFixture, BadIndexes)
{
    // The "max" in the message is the header count, so index 3 of 3 is already out of range.
    EXPECT_EQ(MessageOf([&] { catalog.GetHeaders(3); }), "Bad header index 3 (max 3).");
    EXPECT_EQ(MessageOf([&] { catalog.GetHeaders(-1); }), "Bad header index -1 (max 3).");
    EXPECT_EQ(MessageOf([&] { catalog.Delete(5); }), "Bad header index 5 (max 3).");
    EXPECT_EQ(MessageOf([&] { catalog.Replace(3, ToxHeader()); }), "Bad header index 3 (max 3).");
    EXPECT_EQ(catalog.GetHeaderCount(), 3);
}

TEST_F(CatalogFixture, DeletingAndExtracting)
{
    // Cut to 32 bits this ID would be 7 and delete the wrong header.
    EXPECT_FALSE(catalog.DeleteByID(kHigh + 7));
    EXPECT_FALSE(catalog.DeleteByID(kHigh));
    EXPECT_EQ(catalog.GetHeaderCount(), 3);
    EXPECT_TRUE(catalog.DeleteByID(kHigh + 1));
    EXPECT_EQ(catalog.GetObjectIDs(), (TIDArray{1, 7}));

    ToxHeader* first = &catalog.GetHeaders(0);
    // Extract hands over the very object rather than a copy, and the caller owns it from then on.
    // Extracting it a second time is an assertion, since the catalog no longer holds it.
    std::unique_ptr<ToxHeader> taken = catalog.Extract(first);
    EXPECT_EQ(taken.get(), first);
    EXPECT_EQ(catalog.GetObjectIDs(), (TIDArray{7}));
    EXPECT_EQ(MessageOrAssertionOf([&] { catalog.Extract(taken.get()); }), "<assertion>");

    catalog.Delete(0);
    EXPECT_EQ(catalog.GetHeaderCount(), 0);
}

TEST_F(CatalogFixture, ReplaceKeepsTheHeaderObject)
{
    ToxHeader* slot = &catalog.GetHeaders(1);
    catalog.Replace(1, MakeHeader(99, "Новый"));
    // Replace copies the fields into the existing header, so pointers taken earlier stay valid and
    // see the new data.
    EXPECT_EQ(&catalog.GetHeaders(1), slot);
    EXPECT_EQ(slot->ID, 99);
    EXPECT_EQ(slot->Name, "Новый");
}

TEST_F(CatalogFixture, AssignAndAddFromCatalogs)
{
    ToxCatalog other;
    other.Add(MakeHeader(50, "a"));
    // Appends copies after the existing headers; the source keeps its own.
    other.AddHeadersFromCatalog(catalog);
    EXPECT_EQ(other.GetObjectIDs(), (TIDArray{50, 1, kHigh + 1, 7}));
    EXPECT_NE(&other.GetHeaders(1), &catalog.GetHeaders(0));

    other.Assign(catalog);
    EXPECT_EQ(other.GetObjectIDs(), catalog.GetObjectIDs());

    // Assigning a catalog to itself must not empty it before copying.
    other.Assign(other);
    EXPECT_EQ(other.GetHeaderCount(), 3);
    // Appending to itself must stop at the original count: three headers become six.
    other.AddHeadersFromCatalog(other);
    EXPECT_EQ(other.GetObjectIDs(), (TIDArray{1, kHigh + 1, 7, 1, kHigh + 1, 7}));

    other.Clear();
    EXPECT_EQ(other.GetHeaderCount(), 0);
}
