// The storage client against a running kernel over the in-process bus.

#include <gtest/gtest.h>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelClients/StorageClient.h"
#include "tech/bag/BagReader.h"
#include "tech/transport/LocalTransmitter.h"
#include "testing/ExceptionMessage.h"

OX_REGISTER_CLASS(TTestFolder);
OX_REGISTER_CLASS(TTestDoc);
OX_REGISTER_CLASS(TTestPlain);

OX_REGISTER_CLASS(TKernelNote);

namespace {

using namespace storetest;

// Counts the bytes of every message both ways.
class TCountingTransmitter : public TLocalTransmitter {
public:
    TCountingTransmitter() : TLocalTransmitter("*", {}, "", "", true) {}

    int64_t Sent = 0;
    int64_t Received = 0;

protected:
    // Sits below the commands, so the sizes are those of whole messages. The reply is measured
    // before it is handed on, because reading it would lower what remains.
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        Sent += message.Size();
        std::unique_ptr<TInputStream> reply = TLocalTransmitter::TransmitRawMessage(message);
        Received += reply->Remaining();
        return reply;
    }
};

class StorageClientKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        Start();
    }
    void TearDown() override
    {
        // The connections go before the base class takes the kernel down. The clients that refer
        // to them are locals of the test bodies and are gone by then.
        counting.clear();
        StoreFixture::TearDown();
    }

    // A connection logged on as the supervisor, counting its bytes.
    TCountingTransmitter& Supervisor()
    {
        // Each call makes a separate connection with its own logon. The vector holds pointers, so
        // a reference returned earlier stays good when a later call makes the vector grow.
        counting.push_back(std::make_unique<TCountingTransmitter>());
        TRequest r;
        r.Text("Администраторы\\Супервизор").Text("supervisor");
        // The logon passes through the counters too, so a test has to compare the totals before
        // and after a call instead of reading them as they are.
        counting.back()->Send(kLogonChannelID, "LOGON", &r.Stream(), "");
        return *counting.back();
    }

    std::vector<std::unique_ptr<TCountingTransmitter>> counting;
};

// Sorted, so that the comparison does not depend on the order of the listing. The order is by
// bytes, which puts the Latin "Inner" before the Cyrillic names.
std::vector<std::string> Names(const ToxCatalog& catalog)
{
    std::vector<std::string> names;
    for (int i = 0; i < catalog.GetHeaderCount(); ++i)
        names.push_back(catalog.GetHeaders(i).Name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

using namespace storetest;

TEST_F(StorageClientKernelTest, CreatesListsReadsStoresCopiesMovesAndDeletes)
{
    // The second argument is the size of the client's cache: 5242880 is 5 * 1024 * 1024, and 0
    // turns the cache off.
    ToxStorageClient client(Supervisor(), 5242880);
    TKernelNote note;
    note.Name = "Заметка";
    note.Text = "текст";
    std::unique_ptr<ToxHeader> header = client.CreateObject(note, kDocs);
    // Creating fills in the id and version of the caller's own object. The rest of the test works
    // by this id, hence the ASSERT.
    ASSERT_NE(note.ID, 0);
    EXPECT_EQ(note.Version, 1);
    EXPECT_EQ(header->ID, note.ID);
    EXPECT_EQ(header->ContainerID, kDocs);
    EXPECT_EQ(header->ClassName, "KernelNote");

    ToxCatalog catalog;
    client.List(kDocs, catalog);
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"Inner", "Заметка"}));
    // Lookup by name ignores case, and a missing name gives 0 instead of an exception.
    EXPECT_EQ(client.IDByName(kDocs, "ЗАМЕТКА"), note.ID);
    EXPECT_EQ(client.IDByName(kDocs, "Нет такой"), 0);
    EXPECT_TRUE(client.ObjectExists(note.ID));
    std::vector<std::unique_ptr<ToxHeader>> roots;
    client.ListRoots(roots);
    ASSERT_FALSE(roots.empty());

    std::unique_ptr<TKernelNote> read = client.FindTypedObject<TKernelNote>(note.ID);
    EXPECT_EQ(read->Text, "текст");
    EXPECT_EQ(read->Name, "Заметка");
    EXPECT_EQ(read->Version, 1);
    read->Text = "изменён";
    ASSERT_TRUE(client.SaveObject(*read));
    // A successful save also raises the version in the object passed in, from 1 to 2, so it can be
    // changed and saved again.
    EXPECT_EQ(read->Version, 2);

    // A second client, with no cache, sees the stored text.
    ToxStorageClient fresh(Supervisor(), 0);
    EXPECT_EQ(fresh.FindTypedObject<TKernelNote>(note.ID)->Text, "изменён");

    const TIDArray copies =
        client.CopyObjects({note.ID}, kDocs, kInner, std::vector<std::string>{"Копия"});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(client.FindTypedObject<TKernelNote>(copies[0])->Text, "изменён");
    EXPECT_EQ(client.IDByName(kInner, "Копия"), copies[0]);

    // Moving within one folder under a new name is a rename. The next move gives no names and
    // changes the container.
    client.MoveObjects({note.ID}, kDocs, kDocs, std::vector<std::string>{"Другое имя"});
    EXPECT_EQ(client.Head(note.ID)->Name, "Другое имя");
    client.MoveObjects({note.ID}, kDocs, kInner);
    EXPECT_EQ(client.Head(note.ID)->ContainerID, kInner);

    // One container serves for both ids: the copy was made in kInner and the note has just been
    // moved there.
    client.DeleteObjects(kInner, {copies[0], note.ID});
    // Deleting also drops the objects from this client's cache, so the lookups below cannot be
    // answered with an old copy. GetObject reports a missing object with null, FindObject with an
    // exception.
    EXPECT_EQ(client.Cache().GetObjectCount(), 0);
    EXPECT_EQ(client.GetObject(note.ID), nullptr);
    EXPECT_EQ(MessageOf([&] { client.FindObject(note.ID); }), "Объект не найден.");
    EXPECT_FALSE(client.ObjectExists(copies[0]));
    // The server's refusals come back as its texts.
    TKernelNote stray;
    stray.Name = "Никуда";
    EXPECT_EQ(MessageOf([&] { client.CreateObject(stray, 987654); }), kDenied);
}

TEST_F(StorageClientKernelTest, UnchangedObjectIsReadAgainWithOnlyItsHeader)
{
    // Keeps hold of the connection the client uses, so its counter can be read around each load.
    TCountingTransmitter& wire = Supervisor();
    ToxStorageClient client(wire, 5242880);
    TKernelNote note;
    note.Name = "Большая";
    note.Text = std::string(20000, 'x');
    client.CreateObject(note, kDocs);

    // Loads the note and hands back through the parameter how many bytes this one load brought:
    // the difference of the running total before and after.
    auto load = [&](int64_t& received) {
        const int64_t before = wire.Received;
        std::unique_ptr<TKernelNote> got = client.FindTypedObject<TKernelNote>(note.ID);
        received = wire.Received - before;
        return got;
    };
    int64_t first = 0, second = 0, afterSave = 0, afterOther = 0;
    EXPECT_EQ(load(first)->Text, note.Text);
    std::unique_ptr<TKernelNote> again = load(second);
    EXPECT_EQ(again->Text, note.Text);
    // The first load brings the whole text although this client created the note, so creating
    // alone does not spare the transfer.
    EXPECT_GT(first, 20000);
    EXPECT_LT(second, 300);  // Ok byte, found, version and header only

    // What this client saved it reads back without the bag.
    again->Text = std::string(20000, 'y');
    // The save puts the new text into the cache along with its version, which is why the next load
    // gets by with less than 300 bytes for 20000 characters.
    ASSERT_TRUE(client.SaveObject(*again));
    EXPECT_EQ(load(afterSave)->Text, again->Text);
    EXPECT_LT(afterSave, 300);

    // Another client's newer version comes whole and replaces the cached one.
    ToxStorageClient other(Supervisor(), 0);
    std::unique_ptr<TKernelNote> theirs = other.FindTypedObject<TKernelNote>(note.ID);
    theirs->Text = std::string(20000, 'z');
    ASSERT_TRUE(other.SaveObject(*theirs));
    EXPECT_EQ(load(afterOther)->Text, theirs->Text);
    EXPECT_GT(afterOther, 20000);
    EXPECT_EQ(client.Cache().GetObjectVersion(note.ID), theirs->Version);
}

TEST_F(StorageClientKernelTest, StaleSaveWithVersionCheckFailsAndLeavesTheObject)
{
    ToxStorageClient mine(Supervisor(), 5242880);
    ToxStorageClient theirs(Supervisor(), 5242880);
    TKernelNote note;
    note.Name = "Общая";
    note.Text = "исходный";
    mine.CreateObject(note, kDocs);

    // Both clients now hold version 1. The other one saves first and makes it 2, which leaves this
    // copy stale.
    std::unique_ptr<TKernelNote> stale = mine.FindTypedObject<TKernelNote>(note.ID);
    std::unique_ptr<TKernelNote> newer = theirs.FindTypedObject<TKernelNote>(note.ID);
    newer->Text = "их";
    ASSERT_TRUE(theirs.SaveObject(*newer));

    const std::vector<std::string> before = Snapshot();
    stale->Text = "мой";
    // A version conflict is reported by false, not by an exception. The object keeps version 1 and
    // the database snapshot is the same as before.
    EXPECT_FALSE(mine.SaveObject(*stale));
    EXPECT_EQ(stale->Version, 1);
    EXPECT_EQ(Snapshot(), before);
    // The refused text must not have reached the cache either: this client reads the other's text.
    EXPECT_EQ(mine.FindTypedObject<TKernelNote>(note.ID)->Text, "их");

    // Told to ignore the stored version, the save goes through.
    stale = mine.FindTypedObject<TKernelNote>(note.ID);
    // The object has just been read at version 2. Setting it back to 1 makes it stale again, so
    // the save depends on the flag.
    stale->Version = 1;
    stale->Text = "мой";
    EXPECT_TRUE(mine.SaveObject(*stale, cvfIgnoreStoredVersion));
    EXPECT_EQ(theirs.FindTypedObject<TKernelNote>(note.ID)->Text, "мой");
}

// The same client over the secure channel on 127.0.0.1.
class StorageClientTcpTest : public StorageClientKernelTest {
protected:
    // The inherited SetUp starts the kernel, so the choice of transport is made by this override
    // alone. The tests of the base fixture are not run again for this class.
    TKernelTransport Transport() const override { return TKernelTransport::Tcp; }

    // The same logon as Supervisor, on a transmitter of the fixture's own making and without
    // counting.
    TTransmitter& TcpSupervisor()
    {
        TTransmitter& t = NewTransmitter();
        TRequest r;
        r.Text("Администраторы\\Супервизор").Text("supervisor");
        t.Send(kLogonChannelID, "LOGON", &r.Stream(), "");
        return t;
    }
};

TEST_F(StorageClientTcpTest, CreatesReadsStoresAndDeletesOverTcp)
{
    ToxStorageClient client(TcpSupervisor(), 5242880);
    TKernelNote note;
    note.Name = "Заметка";
    note.Text = "текст";
    client.CreateObject(note, kDocs);
    ASSERT_NE(note.ID, 0);
    std::unique_ptr<TKernelNote> read = client.FindTypedObject<TKernelNote>(note.ID);
    EXPECT_EQ(read->Text, "текст");
    read->Text = "изменён";
    ASSERT_TRUE(client.SaveObject(*read));

    ToxStorageClient fresh(TcpSupervisor(), 0);
    EXPECT_EQ(fresh.FindTypedObject<TKernelNote>(note.ID)->Text, "изменён");
    client.DeleteObjects(kDocs, {note.ID});
    // This client has read the note before, yet after the other one deletes it the lookup fails.
    EXPECT_EQ(MessageOf([&] { fresh.FindObject(note.ID); }), "Объект не найден.");
}
