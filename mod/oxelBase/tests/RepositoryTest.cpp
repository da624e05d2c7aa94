/*
 * Checks the collection of test references, the directory class and the descriptor lists: item
 * order, lookup by test ID, change notification and stored form. Most tests build a collection
 * with MakeRepository, act on it and compare the order of IDs, the count of observer calls or the
 * saved string. That string doubles as an equality test, since an object that saves to the same
 * bytes as before counts as unchanged. Bags with old, newer or broken layouts are written by hand
 * through TBagWriter, because saving a live object would not yield them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/Folders.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using choicekit::kNewerFormat;

namespace {

// Appends the pairs in the order given and keeps repeated IDs, so {10, 20, 10} makes three items.
std::unique_ptr<TRepository> MakeRepository(std::initializer_list<std::pair<TID, bool>> items)
{
    auto r = std::make_unique<TRepository>();
    for (const auto& [id, enabled] : items)
        r->AddItem(std::make_unique<TRepositoryItem>(id, enabled));
    return r;
}

// Builds a bag with the header shared by stored objects: format 2 of the base part, then the
// format of the class itself. Without rest the bag ends there, which is enough to test a refusal
// that depends on the format number alone.
std::string StoredBag(const std::string& name, uint16_t ownFormat,
                      const std::function<void(TBagWriter&)>& rest = {})
{
    TFastMemoryStream s;
    TBagWriter w(s, name);
    w.WriteFormat(2);  // stored object
    w.WriteFormat(ownFormat);
    // Calling an empty std::function throws, so the default argument has to be tested first.
    if (rest)
        rest(w);
    // The writer is still alive when the string is taken, so the bag must be committed explicitly
    // before the stream is read.
    w.Commit();
    return s.ToString();
}

}  // namespace

TEST(Repository, RegisteredWithTheirCategories)
{
    struct Row {
        const char* name;
        const char* title;
        std::vector<const char*> categories;
    };
    const Row rows[] = {
        {"Dir", "Каталог", {"catStoredObject", "catDirectory", "catCreatable"}},
        {"Repository", "Сборник тестов", {"catStoredObject", "catCreatableSpecial"}},
        {"TestService", "Служба тестирования", {"catStoredObject"}},
        {"oxArcTest", "Работа", {"catStoredObject"}},
        {"StoredQuestion", "Вопрос", {"catStoredObject"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TClassDescriptor& d = ClassRegistry().GetDescriptor(row.name);
        // The equal count together with a successful lookup of each listed category proves an
        // exact match: nothing missing and nothing extra.
        EXPECT_EQ(d.GetCategoryCount(), static_cast<int>(row.categories.size()));
        for (const char* category : row.categories)
            EXPECT_NE(d.LookupCategory(category), nullptr) << category;
        const TCategoryDescriptor& stored = d.FindCategory("catStoredObject");
        EXPECT_EQ(stored.ValueOf("Title"), row.title);
        // A Windows bitmap file begins with the bytes "BM", so this shows that an icon was found
        // without comparing the whole picture.
        EXPECT_EQ(stored.ValueOf("Icon16").substr(0, 2), "BM");
        // Goes from the registry name to an object and back to the name, so a class registered
        // under the wrong name shows up here.
        std::unique_ptr<TStoredObject> obj =
            TStoredObject::CreateInstanceOf<TStoredObject>(row.name);
        EXPECT_EQ(NiceClassName(obj->ClassType()), row.name);
    }
}

// Test 10 appears twice, at indexes 0 and 2 with opposite flags, to show which of the two answers
// a lookup by ID.
TEST(Repository, IndexAndEnabledFollowTheFirstItemOfATest)
{
    std::unique_ptr<TRepository> r = MakeRepository({{10, true}, {20, false}, {10, false}});
    EXPECT_EQ(r->GetItemCount(), 3);
    EXPECT_EQ(r->GetItemIndexByTestID(10), 0);
    EXPECT_EQ(r->GetItemIndexByTestID(20), 1);
    EXPECT_EQ(r->GetItemIndexByTestID(30), -1);
    EXPECT_TRUE(r->IsTestEnabled(10));
    EXPECT_FALSE(r->IsTestEnabled(20));
    // An ID without an item counts as disabled and raises no error.
    EXPECT_FALSE(r->IsTestEnabled(30));
    // Swaps the flags of the two items of test 10. A lookup that accepted any enabled item, or the
    // last one, would now answer true.
    r->GetItems(0).SetEnabled(false);
    r->GetItems(2).SetEnabled(true);
    EXPECT_FALSE(r->IsTestEnabled(10));  // the second item does not count
    // With three items the valid indexes are 0 to 2, so 3 and -1 are the nearest bad values on
    // either side.
    EXPECT_EQ(MessageOrAssertionOf([&] { r->GetItems(3); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { r->GetItems(-1); }), "<assertion>");
}

namespace {

// Lists the IDs in item order, so one comparison covers both the order and the number of items.
std::vector<TID> TestIDs(const TRepository& r)
{
    std::vector<TID> ids;
    for (int i = 0; i < r.GetItemCount(); ++i)
        ids.push_back(r.GetItems(i).GetTestID());
    return ids;
}

}  // namespace

TEST(Repository, MovingItemsShiftsThoseBetween)
{
    // The target is the index the item has after the move, not a gap before it: moving 0 to 3 in 1
    // 2 3 4 gives 2 3 4 1, and moving 1 to 2 gives 1 3 2 4.
    struct TCase {
        int from, to;
        std::vector<TID> expected;
    } cases[] = {
        {0, 3, {2, 3, 4, 1}}, {3, 0, {4, 1, 2, 3}}, {1, 2, {1, 3, 2, 4}},
        {2, 1, {1, 3, 2, 4}}, {2, 2, {1, 2, 3, 4}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        std::unique_ptr<TRepository> r =
            MakeRepository({{1, true}, {2, false}, {3, true}, {4, false}});
        CountingObserver observer;
        r->AddObserver(observer);
        const uint64_t version = r->GetVersion();
        r->MoveItem(c.from, c.to);
        EXPECT_EQ(TestIDs(*r), c.expected);
        // Moving an item onto its own place is no change: no call and the same version. Any other
        // move makes one call, however many items shift.
        EXPECT_EQ(observer.calls, c.from == c.to ? 0 : 1);
        EXPECT_EQ(r->GetVersion() != version, c.from != c.to);
        // The moved items are still observed.
        r->GetItems(c.to).SetEnabled(!r->GetItems(c.to).GetEnabled());
        // The flag was flipped, which is a real change, so exactly one more call is due. An item
        // that lost its link to the collection would add none, and one linked twice would add two.
        EXPECT_EQ(observer.calls, c.from == c.to ? 1 : 2);
        // The observer is declared after the collection and is destroyed first, so it must be
        // detached while both still exist.
        r->RemoveObserver(observer);
    }
    std::unique_ptr<TRepository> r = MakeRepository({{1, true}, {2, false}});
    // Two items allow indexes 0 and 1. Each pair has one valid end and one bad end, so both
    // arguments are tested below and above the range.
    for (const auto& bad : {std::pair{-1, 0}, {0, 2}, {2, 0}, {0, -1}})
        EXPECT_EQ(MessageOrAssertionOf([&] { r->MoveItem(bad.first, bad.second); }), "<assertion>");
    // The refused moves must fail before the list is touched.
    EXPECT_EQ(TestIDs(*r), (std::vector<TID>{1, 2}));
}

TEST(Repository, DeletingAnItemNotifiesOnce)
{
    std::unique_ptr<TRepository> r = MakeRepository({{1, true}, {2, false}, {3, true}});
    CountingObserver observer;
    r->AddObserver(observer);
    r->DeleteItem(1);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(TestIDs(*r), (std::vector<TID>{1, 3}));
    EXPECT_EQ(r->GetItemIndexByTestID(2), -1);
    EXPECT_EQ(r->GetItemIndexByTestID(3), 1);
    // Indexes close up after each deletion. The list is now 1 3, so index 1 removes test 3, and
    // index 0 then removes test 1.
    r->DeleteItem(1);
    r->DeleteItem(0);
    EXPECT_EQ(r->GetItemCount(), 0);
    EXPECT_EQ(observer.calls, 3);
    EXPECT_EQ(MessageOrAssertionOf([&] { r->DeleteItem(0); }), "<assertion>");
    r->RemoveObserver(observer);
}

TEST(Repository, ChangesOfItemsNotifyTheCollection)
{
    TRepository r;
    CountingObserver observer;
    r.AddObserver(observer);
    // The collection takes ownership, and the returned reference lets the test change the item in
    // place while the collection listens.
    TRepositoryItem& item = r.AddItem(std::make_unique<TRepositoryItem>(1, false));
    EXPECT_EQ(observer.calls, 1);
    item.SetEnabled(true);
    EXPECT_EQ(observer.calls, 2);
    item.SetEnabled(true);  // no change
    item.SetTestID(1);
    EXPECT_EQ(observer.calls, 2);
    item.SetTestID(2);
    EXPECT_EQ(observer.calls, 3);

    // Loading notifies once, and the items read are observed in turn.
    std::unique_ptr<TRepository> source = MakeRepository({{5, true}, {6, false}});
    // Loading replaces the items, so the reference taken above must not be used from here on.
    ReadObjectFromString(WriteObjectToString(*source), r);
    EXPECT_EQ(observer.calls, 4);
    // Test 6 was loaded as disabled, so enabling it is a real change and must give the fifth call.
    r.GetItems(1).SetEnabled(true);
    EXPECT_EQ(observer.calls, 5);
    r.RemoveObserver(observer);
}

// Reads the bag field by field to pin the layout, then loads it as a whole. The order is base
// format, own format, item count, then one nested object per item holding its format, ID and flag.
TEST(Repository, BagRoundTripAndItsLayout)
{
    std::unique_ptr<TRepository> r = MakeRepository({{10, true}, {-3, false}});
    const std::string bag = WriteObjectToString(*r);
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "Repository");
    EXPECT_EQ(reader.ReadFormat(), 2);  // stored object
    EXPECT_EQ(reader.ReadFormat(), 1);
    EXPECT_EQ(reader.ReadInteger(), 2);
    std::unique_ptr<TBagReader> item = reader.ReadObject();
    EXPECT_EQ(item->FormatName(), "RepositoryItem");
    EXPECT_EQ(item->ReadFormat(), 1);
    EXPECT_EQ(item->ReadID(), 10);
    EXPECT_TRUE(item->ReadBoolean());
    item->Commit();

    TRepository loaded;
    // The item put in beforehand shows that loading replaces the contents: appending would give a
    // count of 3, not 2.
    loaded.AddItem(std::make_unique<TRepositoryItem>(99, true));
    ReadObjectFromString(bag, loaded);
    ASSERT_EQ(loaded.GetItemCount(), 2);
    EXPECT_EQ(loaded.GetItems(1).GetTestID(), -3);
    EXPECT_FALSE(loaded.GetItems(1).GetEnabled());
    EXPECT_EQ(WriteObjectToString(loaded), bag);
}

TEST(Repository, OlderStoredObjectPartIsAccepted)
{
    TFastMemoryStream s;
    {
        TBagWriter w(s, "Repository");
        // Format 1 of the base part carries a counted list of IDs, which format 2 does not have.
        // The loader must read past it, or it would take the number 1 or the ID 77 for the
        // collection's own format.
        w.WriteFormat(1);
        w.WriteInteger(1, "IDCount");
        w.WriteID(77, "IDs[0]");
        w.WriteFormat(1);
        w.WriteInteger(1, "ItemCount");
        w.WriteStorable(TRepositoryItem(8, true), "Items[0]");
        w.Commit();
    }
    TRepository loaded;
    ReadObjectFromString(s.ToString(), loaded);
    // The 77 from the base part must not turn into an item.
    ASSERT_EQ(loaded.GetItemCount(), 1);
    EXPECT_TRUE(loaded.IsTestEnabled(8));
}

// A load that fails at any depth must leave the old items in place, so the new ones may replace
// them only after the whole bag has been read.
TEST(Repository, RefusedBagsLeaveEverythingAsItWas)
{
    struct Row {
        const char* name;
        std::string bag;
        // An empty text means that some exception is required but its wording is left open.
        std::string error;
    };
    const Row rows[] = {
        {"newer collection", StoredBag("Repository", 2), kNewerFormat},
        {"newer item",
         StoredBag("Repository", 1,
                   [](TBagWriter& w) {
                       // The collection's header is valid here, so the refusal comes from the
                       // nested item after loading has already begun.
                       w.WriteInteger(1, "ItemCount");
                       std::unique_ptr<TBagWriter> item =
                           w.WriteObject("RepositoryItem", "Items[0]");
                       item->WriteFormat(2);
                       item->Commit();
                   }),
         kNewerFormat},
        {"negative count",
         StoredBag("Repository", 1, [](TBagWriter& w) { w.WriteInteger(-1, "ItemCount"); }),
         "Repository: Invalid item count: -1."},
        {"false count",
         StoredBag("Repository", 1,
                   [](TBagWriter& w) {
                       // Announces 2147483647 items but supplies one, so the loader has to fail
                       // when the second is not there.
                       w.WriteInteger(0x7FFFFFFF, "ItemCount");
                       w.WriteStorable(TRepositoryItem(1, true), "Items[0]");
                   }),
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TRepository> r = MakeRepository({{1, true}, {2, false}});
        const std::string before = WriteObjectToString(*r);
        const std::string message = MessageOf([&] { ReadObjectFromString(row.bag, *r); });
        if (row.error.empty())
            EXPECT_NE(message, "<no exception>");
        else
            EXPECT_EQ(message, row.error);
        EXPECT_EQ(WriteObjectToString(*r), before);
        // The first item starts enabled, so this is a real change that passes through the
        // notification links left after the failed load.
        r->GetItems(0).SetEnabled(false);  // still observed without trouble
    }
}

TEST(Dir, HasNoFieldsOfItsOwnAndRefusesNewerFormats)
{
    TDir dir;
    dir.Name = "Папка";
    const std::string bag = WriteObjectToString(dir);
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "Dir");
    EXPECT_EQ(reader.ReadFormat(), 2);
    EXPECT_EQ(reader.ReadFormat(), 1);
    // Nothing follows the two format numbers, so the name set above is not part of the bag.
    EXPECT_EQ(reader.GetAvailable(), 0);
    TDir loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(StoredBag("Dir", 2), loaded); }), kNewerFormat);
}

TEST(RepositoryDescriptors, ListRoundTripAndRefusals)
{
    TRepositoryDescriptorList list;
    for (int r = 0; r < 2; ++r) {
        auto d = std::make_unique<TRepositoryDescriptor>();
        d->ID = 100 + r;
        d->Name = "Сборник " + std::to_string(r);
        // Repository r gets r + 1 items with IDs from 10 * r: the first holds 0, the second holds
        // 10 and 11.
        for (int t = 0; t <= r; ++t)
            d->AddItem(std::make_unique<TRepositoryItemDescriptor>(10 * r + t,
                                                                   "Тест " + std::to_string(t)));
        list.AddRepository(std::move(d));
    }
    const std::string bag = WriteObjectToString(list);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "RepositoryDescriptorList");

    TRepositoryDescriptorList loaded;
    // This blank descriptor must be gone after loading, or the count would be 3.
    loaded.AddRepository(std::make_unique<TRepositoryDescriptor>());
    ReadObjectFromString(bag, loaded);
    ASSERT_EQ(loaded.GetRepositoryCount(), 2);
    const TRepositoryDescriptor& second = loaded.GetRepositories(1);
    EXPECT_EQ(second.ID, 101);
    EXPECT_EQ(second.Name, "Сборник 1");
    ASSERT_EQ(second.GetItemCount(), 2);
    EXPECT_EQ(second.GetItems(1).TestID, 11);
    EXPECT_EQ(second.GetItems(1).TestName, "Тест 1");
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    // A newer descriptor deep inside refuses the whole list, which stays as it was.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "RepositoryDescriptorList");
        w.WriteFormat(1);
        w.WriteInteger(2, "RepositoryCount");
        // The first descriptor is valid, so the loader has read a complete entry before it meets
        // the bad item in the second.
        w.WriteStorable(list.GetRepositories(0), "Repositories[0]");
        std::unique_ptr<TBagWriter> d = w.WriteObject("RepositoryDescriptor", "Repositories[1]");
        d->WriteFormat(1);
        d->WriteID(5, "ID");
        d->WriteString("x", "Name");
        d->WriteInteger(1, "ItemCount");
        std::unique_ptr<TBagWriter> item = d->WriteObject("RepositoryItemDescriptor", "Items[0]");
        item->WriteFormat(2);
        item->Commit();
        // Nested writers are finished from the inside out: each is committed and released before
        // its parent writes on or commits.
        item.reset();
        d->Commit();
        d.reset();
        w.Commit();
    }
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), loaded); }), kNewerFormat);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    for (const char* name : {"RepositoryDescriptorList", "RepositoryDescriptor"}) {
        TFastMemoryStream newer;
        TBagWriter w(newer, name);
        w.WriteFormat(2);
        w.Commit();
        TRepositoryDescriptor descriptor;
        // The target must fit the class named in the bag. The casts give both branches the common
        // type TObject, without which the conditional expression would not compile.
        TObject& target = std::string(name) == "RepositoryDescriptor"
                              ? static_cast<TObject&>(descriptor)
                              : static_cast<TObject&>(loaded);
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(newer.ToString(), target); }), kNewerFormat)
            << name;
    }
}
