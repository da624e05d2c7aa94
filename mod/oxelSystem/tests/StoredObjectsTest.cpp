/*
 * Checks how stored objects are saved to bags, loaded, copied and created by class name. A bag
 * holds one level per class, each opened by a format number: first the stored-object level, then
 * the derived class's own. Loading runs inside a modify block, so observers hear at most once per
 * load, and not at all if nothing changed. ID, Name and Version belong to the storage and stay
 * outside the bag, which is why Clone and Assign treat them differently.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestStoredClasses.h"
#include "mod/oxelSystem/tests/TestUtil.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

// Registration lets CreateInstanceOf find these classes by name. TTestPlainThing is registered
// although it is not a stored object, to provoke the conversion error.
OX_REGISTER_CLASS(TTestDocument);
OX_REGISTER_CLASS(TTestRunner);
OX_REGISTER_CLASS(TTestPlainThing);

namespace {

const char kNewerFormat[] =
    "Неизвестный формат данных. Для работы с этим файлом нужно установить обновленную "
    "версию программы.";

// Counts notifications and keeps the last root, enough to tell one merged notification from
// several.
struct CountingObserver : IOnNotify {
    void OnNotify(TObject& root) override
    {
        ++calls;
        lastRoot = &root;
    }
    int calls = 0;
    TObject* lastRoot = nullptr;
};

// A bag in the layout of an older program: the stored-object level at format 1 with the
// given identifier count, then what `rest` writes.
template <typename Rest>
std::string OldBag(const std::string& formatName, int32_t count, int idsWritten, Rest rest)
{
    TFastMemoryStream s;
    TBagWriter writer(s, formatName);
    writer.WriteFormat(1);
    // The declared count is independent of the number of identifiers written, so a bag can claim
    // more than it holds.
    writer.WriteInteger(count, "Length(IDs)");
    for (int i = 0; i < idsWritten; ++i)
        writer.WriteID(100 + i, Format("IDs[%d]", i));
    rest(writer);
    writer.Commit();
    return s.ToString();
}

void Fill(TTestDocument& doc)
{
    doc.Text = "Контрольная работа";
    doc.Count = 42;
}

}  // namespace

TEST(StoredObject, BaseLevelIsOneFormatElement)
{
    TStoredObject plain;
    const std::string bag = WriteObjectToString(plain);
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "StoredObject");
    // The whole data is one two-byte format number, so this level adds nothing else to a bag.
    EXPECT_EQ(reader.DataSize(), 2);
    EXPECT_EQ(reader.ReadFormat(), 2);

    TFastMemoryStream w;
    TBagWriter writer(w, "StoredObject");
    plain.SaveData(writer);
    ASSERT_EQ(writer.Pocket().Stickers.size(), 1u);
    EXPECT_EQ(writer.Pocket().Stickers[0].Strings, (std::vector<std::string>{"FMT"}));
    writer.Commit();
}

TEST(StoredObject, RoundTripThroughBag)
{
    TTestDocument doc;
    Fill(doc);
    doc.ID = 15;
    doc.Name = "Тест";
    doc.Version = 7;
    TTestDocument back;
    ReadObjectFromString(WriteObjectToString(doc), back);
    EXPECT_EQ(back.Text, "Контрольная работа");
    EXPECT_EQ(back.Count, 42);
    // The storage's fields are not part of the bag.
    EXPECT_EQ(back.ID, 0);
    EXPECT_EQ(back.Name, "");
    EXPECT_EQ(back.Version, 0);
}

TEST(StoredObject, OlderFormatSkipsIdentifiers)
{
    // The three identifiers 100 to 102 must be read past; otherwise the document's own format
    // number would be taken from the middle of them.
    const std::string bag = OldBag("TestDocument", 3, 3, [](TBagWriter& w) {
        w.WriteFormat(1);
        w.WriteString("старый", "Text");
        w.WriteInteger(5, "Count");
    });
    TTestDocument doc;
    ReadObjectFromString(bag, doc);
    EXPECT_EQ(doc.Text, "старый");
    EXPECT_EQ(doc.Count, 5);
}

TEST(StoredObject, RefusedBags)
{
    struct Case {
        const char* what;
        std::string bag;
        std::string message;
    };
    auto noRest = [](TBagWriter&) {};
    std::string newer;
    {
        TFastMemoryStream s;
        TBagWriter w(s, "TestDocument");
        // Format 2 is the current one for the stored-object level, so 3 is the first unknown.
        w.WriteFormat(3);
        w.Commit();
        newer = s.ToString();
    }
    std::string newerOwnLevel;
    {
        TFastMemoryStream s;
        TBagWriter w(s, "TestDocument");
        w.WriteFormat(2);
        // The first level is current here; the document's own level is at 1, so this 2 is refused
        // with the same message.
        w.WriteFormat(2);
        w.Commit();
        newerOwnLevel = s.ToString();
    }
    // The huge count times 8 bytes per ID is 2^31, one more than a signed 32-bit size can hold.
    // The last case is a plausible count: 4 IDs need 32 bytes, but 3 were written, leaving 24.
    const Case cases[] = {
        {"version 3", newer, kNewerFormat},
        {"own level newer", newerOwnLevel, kNewerFormat},
        {"negative count", OldBag("TestDocument", -1, 0, noRest),
         "StoredObject: Invalid ID count: -1."},
        {"huge count", OldBag("TestDocument", 268435456, 0, noRest),
         "StoredObject: Invalid ID count: 268435456."},
        {"count beyond data", OldBag("TestDocument", 4, 3, noRest),
         "Insufficient data when reading \"TestDocument\": 32 byte(s) needed, 24 available."},
    };
    for (const auto& c : cases) {
        TTestDocument doc;
        // Filled beforehand, so a refused load that had touched the text would show.
        Fill(doc);
        CountingObserver observer;
        doc.AddObserver(observer);
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(c.bag, doc); }), c.message) << c.what;
        // The modify block is closed; nothing was read, so nobody was told of a change.
        EXPECT_EQ(doc.ModifyLockCount(), 0) << c.what;
        EXPECT_EQ(observer.calls, 0) << c.what;
        EXPECT_EQ(doc.Text, "Контрольная работа") << c.what;
        // The observer is declared after the document and dies first, so it has to be detached
        // before the scope ends.
        doc.RemoveObserver(observer);
    }
}

TEST(StoredObject, LoadNotifiesOnce)
{
    TTestDocument doc;
    CountingObserver observer;
    doc.AddObserver(observer);
    const uint64_t before = doc.GetVersion();
    TTestDocument source;
    Fill(source);
    ReadObjectFromString(WriteObjectToString(source), doc);
    // The version rises with each change inside the block, but the observer is called once, when
    // the block closes.
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.lastRoot, &doc);
    EXPECT_GT(doc.GetVersion(), before + 1);  // SetText and the final Changed
    doc.RemoveObserver(observer);
}

TEST(StoredObject, FailureAfterAChangeStillNotifiesOnce)
{
    // The text is read (and notifies through the block), the count is missing.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "TestDocument");
        // Both format numbers are current, so loading gets as far as the text and fails only at
        // the missing count.
        w.WriteFormat(2);
        w.WriteFormat(1);
        w.WriteString("частично", "Text");
        w.Commit();
    }
    TTestDocument doc;
    Fill(doc);
    CountingObserver observer;
    doc.AddObserver(observer);
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(s.ToString(), doc); }), "<no exception>");
    EXPECT_EQ(doc.ModifyLockCount(), 0);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(doc.Text, "частично");  // what was read before the failure stays
    doc.RemoveObserver(observer);
}

TEST(StoredObject, CloneCopiesDataAndStorageFields)
{
    TTestDocument doc;
    Fill(doc);
    doc.ID = 15;
    doc.Name = "Итоговый тест";
    doc.Version = 7;
    const std::unique_ptr<TStoredObject> copy = doc.Clone();
    // Clone returns the base type; the cast proves that the copy has the concrete class.
    auto* typed = dynamic_cast<TTestDocument*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Text, doc.Text);
    EXPECT_EQ(typed->Count, 42);
    EXPECT_EQ(typed->ID, 15);
    EXPECT_EQ(typed->Name, "Итоговый тест");
    EXPECT_EQ(typed->Version, 7);
    EXPECT_TRUE(SameStorableObjects(doc, *typed));
}

TEST(StoredObject, AssignCopiesOnlyTheBag)
{
    TTestDocument source;
    Fill(source);
    TTestDocument target;
    target.ID = 3;
    target.Name = "Цель";
    target.Version = 9;
    // The target keeps its own ID, Name and Version, so assigning content does not change which
    // stored object it is.
    target.Assign(source);
    EXPECT_EQ(target.Text, source.Text);
    EXPECT_EQ(target.Count, 42);
    EXPECT_EQ(target.ID, 3);
    EXPECT_EQ(target.Name, "Цель");
    EXPECT_EQ(target.Version, 9);

    // Self-assignment must leave the data intact.
    target.Assign(target);
    EXPECT_EQ(target.Count, 42);

    TTestOtherDocument other;
    // Assigning from another class is a programming error and asserts, also when a plain base
    // object is given a derived one.
    EXPECT_EQ(MessageOrAssertionOf([&] { target.Assign(other); }), "<assertion>");
    TStoredObject base;
    EXPECT_EQ(MessageOrAssertionOf([&] { base.Assign(source); }), "<assertion>");
    EXPECT_EQ(target.Text, source.Text);
}

TEST(StoredObject, ServiceLevel)
{
    TTestRunner runner;
    const std::string bag = WriteObjectToString(runner);
    {
        TFastStringStream s(bag);
        TBagReader reader(s, static_cast<int32_t>(bag.size()));
        // Two format numbers of two bytes each: the stored-object level at 2 and the service level
        // at 1. The runner itself adds no data.
        EXPECT_EQ(reader.DataSize(), 4);
        EXPECT_EQ(reader.ReadFormat(), 2);
        EXPECT_EQ(reader.ReadFormat(), 1);
    }
    TTestRunner back;
    ReadObjectFromString(bag, back);

    TFastMemoryStream s;
    {
        TBagWriter w(s, "TestRunner");
        w.WriteFormat(2);
        // The service level knows only format 1, so this 2 is refused.
        w.WriteFormat(2);
        w.Commit();
    }
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), back); }), kNewerFormat);

    TServiceContext context;
    context.LogPrefix = "[svc-5] ";
    std::atomic<bool> started{false};
    // Run is called through the base, as a host knowing only TService would do; the started flag
    // and the saved prefix show that the runner's code ran.
    TService& service = back;
    service.Run(context, started);
    EXPECT_TRUE(started);
    EXPECT_EQ(back.LastPrefix, "[svc-5] ");
}

TEST(StoredObject, CreateInstanceOf)
{
    // The lookup ignores case and takes the name without the leading T that ClassName returns.
    auto doc = TStoredObject::CreateInstanceOf(TStoredObject::StaticClass(), "testdocument");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->ClassName(), "TTestDocument");
    auto runner = TStoredObject::CreateInstanceOf<TService>("TestRunner");
    EXPECT_EQ(runner->ClassName(), "TTestRunner");

    // A registered class that does not derive from the requested one gives a conversion error; an
    // unknown name gives a separate message.
    EXPECT_EQ(MessageOf([] { TStoredObject::CreateInstanceOf<TService>("TestDocument"); }),
              "Can't convert class \"TestDocument\" to \"Service\".");
    EXPECT_EQ(MessageOf([] { TStoredObject::CreateInstanceOf<TStoredObject>("TestPlainThing"); }),
              "Can't convert class \"TestPlainThing\" to \"StoredObject\".");
    EXPECT_EQ(MessageOf([] { TStoredObject::CreateInstanceOf<TStoredObject>("NoSuchThing"); }),
              "Can't find class \"NoSuchThing\".");
    // Here the requested base is itself not a stored object. That is the caller's mistake, so it
    // asserts even though "TestDocument" exists.
    EXPECT_EQ(MessageOrAssertionOf([] {
                  TStoredObject::CreateInstanceOf(TTestPlainThing::StaticClass(), "TestDocument");
              }),
              "<assertion>");
}
