// Content items and packages: ownership, notification and bags.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "tech/core/Exceptions.h"
#include "testing/ExceptionMessage.h"

using listkit::Item;

namespace {

// Counts change notifications. Take returns the count and resets it, so each check in a test
// covers just the steps since the previous Take.
class TCounter : public IOnNotify {
public:
    void OnNotify(TObject&) override { ++Count; }
    int Take()
    {
        const int n = Count;
        Count = 0;
        return n;
    }
    int Count = 0;
};

// Flattens the package to its item texts in order, so content and order are checked in one
// comparison.
std::vector<std::string> RichTexts(const TContentPackage& package)
{
    std::vector<std::string> texts;
    for (int i = 0; i < package.GetCount(); ++i)
        texts.push_back(package.GetItems(i).Content().GetText());
    return texts;
}

// Writes a bag by hand, which lets a test produce format numbers that the classes themselves don't
// write. Commit has to come before the stream is read, since it completes the bag.
std::string Bag(const std::string& formatName, const std::function<void(TBagWriter&)>& fill)
{
    TFastMemoryStream stream;
    TBagWriter writer(stream, formatName);
    fill(writer);
    writer.Commit();
    return stream.ToString();
}

TEST(ContentItemTest, PaperEditsMarkTheItemChanged)
{
    TContentItem item;
    TCounter counter;
    item.AddObserver(counter);
    // Taken before the edit, because the test asks only that the version grows, not by how much.
    const uint64_t version = item.GetVersion();
    item.Content().SetText("a\rb");
    EXPECT_EQ(counter.Take(), 1);
    EXPECT_GT(item.GetVersion(), version);
    // "B" finds the lower-case "b", so the search ignores case. The return value is the number of
    // replacements, and the "\r" set above reads back as a space in "a c".
    EXPECT_EQ(item.ReplaceText("B", "c"), 1);
    EXPECT_EQ(counter.Take(), 1);
    EXPECT_EQ(item.Content().GetText(), "a c");
    // With no match the count is 0 and observers stay silent, so a fruitless replace doesn't mark
    // the item as changed.
    EXPECT_EQ(item.ReplaceText("zz", "c"), 0);
    EXPECT_EQ(counter.Take(), 0);
}

TEST(ContentItemTest, CopiesAreIndependent)
{
    auto item = Item("Вопрос");
    std::unique_ptr<TContentItem> copy = item->Clone();
    EXPECT_TRUE(copy->Content().SameAs(item->Content()));
    copy->Content().SetText("other");
    EXPECT_EQ(item->Content().GetText(), "Вопрос");
    TCounter counter;
    copy->AddObserver(counter);
    // Assign overwrites the differing text yet notifies once, however many parts it copies. The
    // observer is attached after SetText, so that edit isn't counted.
    copy->Assign(*item);
    EXPECT_EQ(counter.Take(), 1);
    EXPECT_EQ(copy->Content().GetText(), "Вопрос");
}

TEST(ContentItemTest, ClearSourceDataReachesThePictures)
{
    TContentItem item;
    auto picture = std::make_unique<TGPO>();
    TFastStringStream bytes("png");
    picture->SetGraphic(kPngGraphicClass, bytes);
    picture->SetSourceData("rtf");
    picture->SetSourceFormat("Rich Text Format");
    // AddObject takes the picture over and returns the stored object through a more general type.
    // The cast is valid because a TGPO was just handed in, and the moved-from pointer can no
    // longer be used.
    auto& stored = static_cast<TGPO&>(item.Content().AddObject(std::move(picture)));
    item.ClearSourceData();
    EXPECT_EQ(stored.GetSourceSize(), 0);
    EXPECT_EQ(stored.GetSourceFormat(), "");
}

TEST(ContentItemTest, BagNestsThePaperUnderContent)
{
    auto item = Item("x");
    const std::string bag = WriteObjectToString(*item);
    TFastStringStream stream(bag);
    TBagReader reader(stream, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "ContentItem");
    EXPECT_EQ(reader.ReadFormat(), 1);
    // The paper sits in a bag of its own inside the item's bag, with its own format name. Only
    // that name is checked here before the nested reader is closed.
    std::unique_ptr<TBagReader> content = reader.ReadObject();
    EXPECT_EQ(content->FormatName(), "Paper");
    content->Commit();

    TContentItem loaded;
    TCounter counter;
    loaded.AddObserver(counter);
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(counter.Take(), 1);  // one modify block
    EXPECT_EQ(loaded.Content().GetText(), "x");
}

TEST(ContentItemTest, NewerFormatIsRefused)
{
    TContentItem item;
    // Format 2 is one above the 1 that the item writes, as the previous test shows.
    const std::string bag = Bag("ContentItem", [](TBagWriter& w) { w.WriteFormat(2); });
    // Any exception will do: the check is that loading throws, not what the message says.
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(bag, item); }), "<no exception>");
}

class ContentPackageTest : public ::testing::Test {
protected:
    // The counter is attached after the three items are added, so each test starts from a count of
    // zero.
    void SetUp() override
    {
        for (const char* text : {"a", "b", "c"})
            package.Add(Item(text));
        package.AddObserver(counter);
    }

    TContentPackage package;
    TCounter counter;
};

// Follows one package through its list calls: inserting "z" gives z, a, b, c; appending "end" and
// deleting "z" gives a, b, c, end; exchanging 0 and 3 gives end, b, c, a.
TEST_F(ContentPackageTest, ListOperationsNotify)
{
    package.Insert(0, Item("z"));
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"z", "a", "b", "c"}));
    EXPECT_EQ(counter.Take(), 1);
    package.Insert(4, Item("end"));
    package.Delete(0);
    EXPECT_EQ(counter.Take(), 2);
    package.Exchange(0, 3);
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"end", "b", "c", "a"}));
    package.Exchange(1, 1);
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"end", "b", "c", "a"}));
    // Both exchanges notify, including Exchange(1, 1), which leaves the order as it was.
    EXPECT_EQ(counter.Take(), 2);
    std::unique_ptr<TContentItem> first = package.ExtractAt(0);
    EXPECT_EQ(first->Content().GetText(), "end");
    EXPECT_EQ(counter.Take(), 1);
    package.Clear();
    EXPECT_EQ(package.GetCount(), 0);
    // Clearing notifies once for the whole package, not once for each of the three items removed.
    EXPECT_EQ(counter.Take(), 1);
}

TEST_F(ContentPackageTest, ItemEditsMarkThePackageChanged)
{
    package.GetItems(1).Content().AppendText("!");
    EXPECT_EQ(counter.Take(), 1);

    TContentItem& middle = package.GetItems(1);
    // Extraction by address hands ownership to the caller and keeps the object itself, so the
    // reference taken above stays valid and can be compared.
    std::unique_ptr<TContentItem> extracted = package.Extract(&middle);
    ASSERT_EQ(extracted.get(), &middle);
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(counter.Take(), 1);
    const uint64_t version = package.GetVersion();
    extracted->Content().SetText("changed");
    // After extraction the package no longer watches the item: editing it neither notifies the
    // package's observers nor moves the package's version.
    EXPECT_EQ(counter.Take(), 0);
    EXPECT_EQ(package.GetVersion(), version);

    // Asking for an item the package doesn't hold gives null without a notification or an
    // exception.
    EXPECT_EQ(package.Extract(extracted.get()), nullptr);  // not in the package
    EXPECT_EQ(counter.Take(), 0);
}

TEST_F(ContentPackageTest, BadIndicesLeaveThePackageUnchanged)
{
    // The count is fixed at 3 because no failing call may alter the package; a call that removed
    // an item would break the following rows as well.
    const char* const message = "ContentPackage: Bad item index %d (count = 3).";
    struct Case {
        const char* what;
        std::function<void()> call;
        int index;
    } const cases[] = {
        {"Delete", [&] { package.Delete(3); }, 3},
        {"Delete", [&] { package.Delete(-1); }, -1},
        {"Exchange first", [&] { package.Exchange(5, 0); }, 5},
        {"Exchange second", [&] { package.Exchange(0, 3); }, 3},
        {"ExtractAt", [&] { package.ExtractAt(3); }, 3},
        {"GetItems", [&] { package.GetItems(-2); }, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageOf(c.call), Format(message, c.index)) << c.what;
        EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"a", "b", "c"})) << c.what;
    }
    // Insert reports bad positions with the list's own wording. It also allows one position more
    // than the other calls, since inserting at the count appends; with three items, 4 is the first
    // index too high.
    EXPECT_EQ(MessageOf([&] { package.Insert(4, Item("x")); }), "List index out of bounds (4)");
    EXPECT_EQ(MessageOf([&] { package.Insert(-1, Item("x")); }), "List index out of bounds (-1)");
    EXPECT_EQ(package.GetCount(), 3);
    // Read directly rather than through Take: this is the sum over all the failed calls, and none
    // of them may notify.
    EXPECT_EQ(counter.Count, 0);
}

TEST_F(ContentPackageTest, ReplaceTextSumsTheItemsAndNotifiesOnce)
{
    package.GetItems(0).Content().SetText("x-x");
    package.GetItems(1).Content().SetText("a x");
    // Drops the notifications of the two SetText calls, so the check below sees those of
    // ReplaceText alone.
    counter.Take();
    // Two matches in "x-x", one in "a x" and none in "c" make 3. Two items change, yet the package
    // notifies once.
    EXPECT_EQ(package.ReplaceText("X", "y"), 3);
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"y-y", "a y", "c"}));
    EXPECT_EQ(counter.Take(), 1);
}

TEST_F(ContentPackageTest, LoadingReplacesTheItems)
{
    TContentPackage target;
    // Five items against the three being loaded, so old items left behind by the load would show
    // up in the list.
    for (const char* text : {"1", "2", "3", "4", "5"})
        target.Add(Item(text));
    TCounter targetCounter;
    target.AddObserver(targetCounter);
    ReadObjectFromString(WriteObjectToString(package), target);
    EXPECT_EQ(RichTexts(target), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(targetCounter.Take(), 1);
    target.GetItems(2).Content().SetText("observed");  // loaded items are observed
    EXPECT_EQ(targetCounter.Take(), 1);

    TContentPackage copy;
    copy.Assign(package);
    EXPECT_EQ(RichTexts(copy), RichTexts(package));
    // Comparing the written bags covers everything the package stores, not just the texts.
    EXPECT_EQ(WriteObjectToString(copy), WriteObjectToString(package));
}

TEST_F(ContentPackageTest, BagLayout)
{
    const std::string bag = WriteObjectToString(package);
    TFastStringStream stream(bag);
    TBagReader reader(stream, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "ContentPackage");
    EXPECT_EQ(reader.ReadFormat(), 1);
    // The item count follows the format number and precedes the items, which are nested bags.
    EXPECT_EQ(reader.ReadInteger(), 3);
    std::unique_ptr<TBagReader> item = reader.ReadObject();
    EXPECT_EQ(item->FormatName(), "ContentItem");
    item->Commit();
}

TEST_F(ContentPackageTest, NewerFormatsAreRefused)
{
    const std::string newerPackage = Bag("ContentPackage", [](TBagWriter& w) { w.WriteFormat(2); });
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(newerPackage, package); }), "<no exception>");
    // The package format is checked before the old items are dropped, so this refusal leaves a, b,
    // c in place.
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"a", "b", "c"}));

    // A newer second item: the first one read stays.
    const std::string newerItem = Bag("ContentPackage", [](TBagWriter& w) {
        // The package itself declares a supported format, so reading gets past the header and
        // fails only at the second item.
        w.WriteFormat(1);
        w.WriteInteger(2, "Count");
        TContentItem first;
        first.Content().SetText("first");
        w.WriteStorable(first, "Items[0]");
        std::unique_ptr<TBagWriter> second = w.WriteObject("ContentItem", "Items[1]");
        second->WriteFormat(2);
        second->Commit();
    });
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(newerItem, package); }), "<no exception>");
    // A failure among the items isn't rolled back: a, b, c are already gone and the one item read
    // so far remains.
    EXPECT_EQ(RichTexts(package), (std::vector<std::string>{"first"}));
}

}  // namespace
