// The object store through "*": create, retrieve, store with version checks, shared cells,
// listing, moving, copying, renaming and deleting, and requests that must change nothing.

#include <gtest/gtest.h>

#include <thread>

#include "kernel/StorageManager.h"
#include "kernel/tests/StoreFixture.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/crypt/SecUtils.h"

// Drives the object store through its text commands and checks both the replies and the rows left
// in the database. Each test calls Start, takes callers by token, sends requests and decodes the
// replies with the fixture's helpers; rows planted on a separate connection and calls added with
// AddCall come before Start. Tests of refused requests take a Snapshot first and compare it
// afterwards, so an error that still wrote something is caught. The classes registered here give
// the bags class names that the store can look up.
OX_REGISTER_CLASS(TTestFolder);
OX_REGISTER_CLASS(TTestDoc);
// Registered, yet not convertible to StoredObject, so CREATE finds the class and still refuses it.
// That is a different error from the one for a name nobody registered.
OX_REGISTER_CLASS(TTestPlain);

namespace {

using namespace storetest;

// A decoded RETRIEVE reply. When Status is an error or Readable is false, the remaining fields
// keep their defaults, so check those two before trusting the version or the header.
struct TRetrieved {
    std::string Status;
    bool Readable = false;
    TVersion Version = 0;
    ToxHeader Header;
    std::optional<std::string> Bag;  // absent when the caller's version was current
};

// Every case runs on a file of the engine in this process and on the private server.
class StorageTest : public StoreFixture,
                    public ::testing::WithParamInterface<std::tuple<TDBBackend, TKernelTransport>> {
protected:
    TDBBackend Backend() const override { return std::get<0>(GetParam()); }
    TKernelTransport Transport() const override { return std::get<1>(GetParam()); }

    // Sends the ID with the version the caller already holds. The reply is read in wire order: a
    // readable flag, then, if it is true, the version, the header and possibly the bag.
    TRetrieved Retrieve(TTransmitter& t, TID id, TVersion known)
    {
        TRequest r;
        r.ID(id).Int64(known);
        TReply reply = Send(t, "RETRIEVE", r);
        TRetrieved out;
        out.Status = reply.Status;
        if (!reply.Ok())
            return out;
        out.Readable = reply.In->ReadBoolean();
        if (out.Readable) {
            out.Version = reply.In->ReadInt64();
            out.Header.LoadData(*reply.In);
            // The bag carries no length of its own here: it is whatever follows the header. No
            // bytes left means no bag was sent, which is how the store says that the caller's
            // version is current.
            if (reply.In->Remaining() > 0)
                out.Bag = reply.In->ReadBlock(reply.In->Remaining());
        }
        // Also covers the unreadable case, where a single false must be the whole reply and
        // nothing about the object may follow it.
        EXPECT_EQ(reply.In->Remaining(), 0);
        return out;
    }

    // STORE's new version as text, or the error.
    std::string Store(TTransmitter& t, TID id, TVersion expected, const std::string& bag)
    {
        TRequest r;
        r.ID(id).Int64(expected).Raw(bag);
        TReply reply = Send(t, "STORE", r);
        // Folds three outcomes into one string: a new version such as "2", "0" for a stale
        // expected version, or the error text. A stale store is an ok reply, not an error.
        return reply.Ok() ? std::to_string(reply.In->ReadInt64()) : reply.Status;
    }

    // Gives "none" once the object is gone, as the delete test expects. Don't pass that on to
    // HashOfCell or BagOfCell: std::stoll throws on it.
    std::string CellOf(TID id) { return Row("SELECT CELL_ID FROM OBJECTS WHERE ID = :ID", id); }
    std::string HashOfCell(const std::string& cell)
    {
        // COALESCE turns a missing hash into the text NULL, which can't be confused with a real
        // hash of 40 hex digits.
        return Row("SELECT COALESCE(HASH, 'NULL') FROM CELLS WHERE CELL_ID = :ID",
                   std::stoll(cell));
    }
    std::string BagOfCell(const std::string& cell)
    {
        return Row("SELECT BAG FROM CELLS WHERE CELL_ID = :ID", std::stoll(cell));
    }

    // An error and an empty container both return an empty vector. Pass status when the difference
    // matters, as the tests of denied callers do.
    std::vector<ToxHeader> List(TTransmitter& t, TID container, std::string* status = nullptr)
    {
        TRequest r;
        r.ID(container);
        TReply reply = Send(t, "LIST", r);
        if (status)
            *status = reply.Status;
        std::vector<ToxHeader> headers;
        if (!reply.Ok())
            return headers;
        const int32_t n = reply.In->ReadInteger();
        for (int32_t i = 0; i < n; ++i)
            headers.emplace_back().LoadData(*reply.In);
        return headers;
    }

    // Serves both MOVE and COPY, which share one request layout: IDs, source, target, a flag, and
    // the names only if the flag is true. An absent names argument therefore differs from an empty
    // list, which sets the flag and sends a count of zero.
    std::string Transfer(TTransmitter& t, const std::string& command, const std::vector<TID>& ids,
                         TID source, TID target,
                         const std::optional<std::vector<std::string>>& names = std::nullopt,
                         TIDArray* copies = nullptr)
    {
        TRequest r;
        r.IDs(ids).ID(source).ID(target).Bool(names.has_value());
        if (names)
            r.Texts(*names);
        TReply reply = Send(t, command, r);
        // The new IDs are read only when the caller wants them and the command succeeded; after an
        // error the caller's array keeps its earlier content.
        if (reply.Ok() && copies)
            *copies = ReadInputIDs(*reply.In);
        return reply.Status;
    }

    // The container goes before the IDs here, the reverse of Transfer, where the IDs come first.
    // Swapping them would make the server read a wrong container and count.
    std::string Delete(TTransmitter& t, TID container, const std::vector<TID>& ids)
    {
        TRequest r;
        r.ID(container).IDs(ids);
        return Send(t, "DELETE", r).Status;
    }

    std::string ContainerOf(TID id)
    {
        return Row("SELECT CONTAINER_ID FROM OBJECTS WHERE ID = :ID", id);
    }
    std::string NameOf(TID id) { return Row("SELECT OBJECT_NAME FROM OBJECTS WHERE ID = :ID", id); }
};

// Combine runs each test once for every pair of backend and transport. Its order must match the
// tuple of the fixture, where Backend reads element 0 and Transport element 1.
INSTANTIATE_TEST_SUITE_P(DB, StorageTest,
                         ::testing::Combine(::testing::ValuesIn(AllDBBackends()),
                                            ::testing::ValuesIn(AllKernelTransports())),
                         TKernelRunTestName());

TEST_P(StorageTest, CreatedObjectsAreRetrievedAndStoredWithVersionChecks)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    const std::string first = MakeBag("TestDoc", "первый");
    TRequest create;
    create.ID(kDocs).Text("Отчёт").Raw(first);
    TReply reply = Send(t, "CREATE", create);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    ToxHeader created;
    created.LoadData(*reply.In);
    EXPECT_EQ(reply.In->Remaining(), 0);
    // The fixture's own objects have small fixed IDs, such as 10 for Docs and 11 for Inner, and
    // new ones must stay clear of them.
    EXPECT_GE(created.ID, 100);
    EXPECT_EQ(created.ContainerID, kDocs);
    EXPECT_EQ(created.Name, "Отчёт");
    EXPECT_EQ(created.ClassName, "TestDoc");
    EXPECT_EQ(created.BagSize, static_cast<int32_t>(first.size()));
    EXPECT_EQ(created.CreateDate, created.ChangeDate);
    EXPECT_FALSE(created.HasSecurity || created.HasNestedSecurity);
    // Checks two columns in one query: the upper-case name, with the Cyrillic Ё converted too, and
    // the first version, 1. Lookups that ignore case depend on the first.
    EXPECT_EQ(
        Row("SELECT OBJECT_NAME_UPPER || ':' || VERSION FROM OBJECTS WHERE ID = :ID", created.ID),
        "ОТЧЁТ:1");

    // Version 0 (none held): the bag follows; the current version: no bag.
    TRetrieved r = Retrieve(t, created.ID, 0);
    ASSERT_TRUE(r.Readable) << r.Status;
    EXPECT_EQ(r.Version, 1);
    EXPECT_EQ(r.Header.Name, "Отчёт");
    EXPECT_EQ(r.Header.BagSize, created.BagSize);
    ASSERT_TRUE(r.Bag.has_value());
    EXPECT_EQ(*r.Bag, first);
    r = Retrieve(t, created.ID, 1);
    EXPECT_TRUE(r.Readable);
    EXPECT_EQ(r.Version, 1);
    EXPECT_EQ(r.Header.ID, created.ID);
    EXPECT_FALSE(r.Bag.has_value()) << "the caller holds the current version";

    const std::string second = MakeBag("TestDoc", "второй");
    // The expected version 1 matches the current one, so the store succeeds and returns 2. The
    // next call still expects 1, no longer matches and gets 0.
    EXPECT_EQ(Store(t, created.ID, 1, second), "2");
    const std::vector<std::string> before = Snapshot();
    EXPECT_EQ(Store(t, created.ID, 1, MakeBag("TestDoc", "устаревший")), "0");
    EXPECT_EQ(Snapshot(), before) << "a stale store changes nothing";
    // The caller claims version 1 while the store holds 2, so the bag is sent again. It must be
    // the second one, not the bag of the refused store.
    r = Retrieve(t, created.ID, 1);
    EXPECT_EQ(r.Version, 2);
    EXPECT_EQ(r.Bag.value_or(""), second);
    EXPECT_EQ(Store(t, created.ID, 0, MakeBag("testdoc", "третий")), "3")
        << "version 0 stores over any version; class names compare without case";

    // A bag of another class, or one whose header does not give its length.
    EXPECT_EQ(Store(t, created.ID, 0, MakeBag("TestFolder")), kBadArgument);
    EXPECT_EQ(Store(t, created.ID, 0, second + "x"), kBadArgument);
    EXPECT_EQ(Store(t, created.ID, 0, second.substr(0, second.size() - 1)), kBadArgument);
    EXPECT_EQ(Store(t, created.ID, 0, ""), kBadArgument);
    // Still 3: creation gave 1, the two accepted stores gave 2 and 3, and the four refused ones
    // did not count up.
    EXPECT_EQ(Retrieve(t, created.ID, 0).Version, 3);

    // An ID no object has reads as a single false; storing to it is refused.
    r = Retrieve(t, 987654, 0);
    EXPECT_EQ(r.Status, "ok");
    EXPECT_FALSE(r.Readable);
    // The same missing ID gives two errors. An ordinary user fails on rights and learns nothing
    // about whether the object exists; the supervisor passes the rights and is told that it was
    // not found.
    EXPECT_EQ(Store(t, 987654, 0, second), kDenied);
    EXPECT_EQ(Store(Caller(kSupervisorToken), 987654, 0, second), kNotFound);
}

TEST_P(StorageTest, IdenticalBagsShareOneCellUntilOneIsStored)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    const std::string bag = MakeBag("TestDoc", std::string(4096, 'z'));
    const TID a = Create(t, kDocs, "A", bag);
    // Created in another container than A, so sharing goes by content alone and not by place or
    // name.
    const TID b = Create(t, kInner, "B", bag);
    ASSERT_TRUE(a && b) << lastError;
    const std::string shared = CellOf(a);
    EXPECT_EQ(CellOf(b), shared);
    // The hash is the RIPEMD-160 digest of the whole bag in hex: 20 bytes make the 40 characters
    // checked next.
    EXPECT_EQ(HashOfCell(shared), StrToHex(DigestString(haRipeMD160, bag)));
    EXPECT_EQ(HashOfCell(shared).size(), 40u);

    // Storing A moves it to a cell of its own without a hash; B keeps the shared one.
    const std::string changed = MakeBag("TestDoc", "изменён");
    // Writing to the shared cell in place would change B as well, so the store has to give A
    // another cell. The checks below look at both sides of that split.
    EXPECT_EQ(Store(t, a, 1, changed), "2");
    const std::string own = CellOf(a);
    EXPECT_NE(own, shared);
    EXPECT_EQ(HashOfCell(own), "NULL");
    EXPECT_EQ(BagOfCell(own), changed);
    EXPECT_EQ(CellOf(b), shared);
    EXPECT_EQ(BagOfCell(shared), bag);
    EXPECT_EQ(Retrieve(t, b, 0).Bag.value_or(""), bag);

    // A new object with the original bytes joins the hashed cell; one with the stored bytes
    // does not (that cell has no hash).
    const TID c = Create(t, kDocs, "C", bag);
    EXPECT_EQ(CellOf(c), shared);
    // D has the same bytes as A now has, but A's cell carries no hash and can't be found by
    // content. D therefore gets a new cell, and as a created object's cell that one is hashed.
    const TID d = Create(t, kDocs, "D", changed);
    EXPECT_NE(CellOf(d), own);
    EXPECT_NE(HashOfCell(CellOf(d)), "NULL");

    // B leaves the shared cell; C, alone in it then, is stored in place and the cell loses
    // its hash.
    EXPECT_EQ(Store(t, b, 0, changed), "2");
    EXPECT_NE(CellOf(b), shared);
    EXPECT_EQ(CellOf(c), shared);
    EXPECT_EQ(Store(t, c, 0, changed), "2");
    EXPECT_EQ(CellOf(c), shared);
    EXPECT_EQ(HashOfCell(shared), "NULL");
    EXPECT_EQ(BagOfCell(shared), changed);
}

TEST_P(StorageTest, SameDigestWithOtherBytesGetsACellWithoutHash)
{
    const std::string bag = MakeBag("TestDoc", "настоящий");
    // Imitates a digest collision, which can't be produced on demand: cell 1500 gets the digest of
    // this bag but the content "other". A store that trusted the hash alone would attach the new
    // object to the wrong bytes.
    const std::string hash = StrToHex(DigestString(haRipeMD160, bag));
    {
        // The row is committed and this connection closed by the end of the block, before Start,
        // so the store finds the cell in place.
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        auto q = connection.NewQuery();
        q->SetSQL("INSERT INTO CELLS VALUES (1500, 5, :BAG, :HASH)");
        q->Param("BAG").SetBlob("other");
        q->Param("HASH").SetString(hash);
        q->ExecSQL();
        q.reset();
        connection.Commit();
    }
    Start();
    TTransmitter& t = Caller(kUserToken);
    const TID id = Create(t, kDocs, "X", bag);
    ASSERT_NE(id, 0) << lastError;
    EXPECT_NE(CellOf(id), "1500");
    // Cell 1500 already holds this hash, so the new cell goes without one. The object reads back
    // correctly but its cell can't be found by content.
    EXPECT_EQ(HashOfCell(CellOf(id)), "NULL");
    EXPECT_EQ(Retrieve(t, id, 0).Bag.value_or(""), bag);
    EXPECT_EQ(BagOfCell("1500"), "other");
}

TEST_P(StorageTest, CreateRefusesBadNamesClassesAndBagsAndChangesNothing)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    // Occupies the name that the first two cases ask for again in lower and upper case. Both must
    // collide, and each error quotes the name as requested, not as stored.
    ASSERT_NE(Create(t, kDocs, "Отчёт", MakeBag("TestDoc")), 0) << lastError;
    const std::string doc = MakeBag("TestDoc");
    struct Case {
        TID container;
        std::string name;
        std::string bag;
        std::string error;
    };
    const std::vector<Case> cases{
        {kDocs, "отчёт", doc, "\"отчёт\" уже существует в каталоге \"Docs\"."},
        {kDocs, "ОТЧЁТ", doc, "\"ОТЧЁТ\" уже существует в каталоге \"Docs\"."},
        {kDocs, "a\"b", doc, "Недопустимое имя: \"a\"b\"."},
        {kDocs, "", doc, "Недопустимое имя: \"\"."},
        {kDocs, "Новый", MakeBag("NoSuchClass"), "Can't find class \"NoSuchClass\"."},
        {kDocs, "Новый", MakeBag("TestPlain"),
         "Can't convert class \"TestPlain\" to \"StoredObject\"."},
        {kDocs, "Новый", doc + "x", kBadArgument},
        {kDocs, "Новый", doc.substr(0, doc.size() - 1), kBadArgument},
        {kDocs, "Новый", "", kBadArgument},
        {kDocs, "Новый", std::string("\xFF\xFF\xFF\x7F garbage"), kBadArgument},
        {987654, "Новый", doc, kDenied},   // no root above a missing container
        {kLoose, "Новый", doc, kDenied},   // a container without any root
        {kClosed, "Новый", doc, kDenied},  // readable, not changeable
    };
    const std::vector<std::string> before = Snapshot();
    for (const Case& c : cases) {
        // Create returns 0 on refusal and leaves the error text in lastError, so the second check
        // belongs directly after the call.
        EXPECT_EQ(Create(t, c.container, c.name, c.bag), 0) << c.name;
        EXPECT_EQ(lastError, c.error) << c.name;
    }
    EXPECT_EQ(Snapshot(), before);
    // The supervisor passes the rights, not the container's existence.
    TTransmitter& s = Caller(kSupervisorToken);
    // Placed after the snapshot comparison because this creation succeeds and changes the store.
    // It uses Closed, where the same request from the ordinary user was refused above.
    EXPECT_EQ(Create(s, kClosed, "Новый", doc) != 0, true) << lastError;
}

TEST_P(StorageTest, CreateIfNotExistsReturnsTheExistingObject)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    // The reply is a flag, true if the object was created now, followed by its header either way.
    // After an error the pair stays false with a default header, and the failed expectation
    // reports the status.
    auto createIfNotExists = [&](TID container, const std::string& name) {
        TRequest r;
        r.ID(container).Text(name).Raw(MakeBag("TestDoc", name));
        TReply reply = Send(t, "CREATEIFNOTEXISTS", r);
        EXPECT_TRUE(reply.Ok()) << reply.Status;
        std::pair<bool, ToxHeader> out;
        if (reply.Ok()) {
            out.first = reply.In->ReadBoolean();
            out.second.LoadData(*reply.In);
        }
        return out;
    };
    const auto [created, header] = createIfNotExists(kDocs, "Журнал");
    EXPECT_TRUE(created);
    // The other spelling finds the first object, whose ID and stored name come back unchanged. The
    // name in the second request is used only for the lookup.
    const auto [again, existing] = createIfNotExists(kDocs, "ЖУРНАЛ");
    EXPECT_FALSE(again);
    EXPECT_EQ(existing.ID, header.ID);
    EXPECT_EQ(existing.Name, "Журнал");
    // The existing object's header carries its stored flags.
    const auto [top, closed] = createIfNotExists(kTop, "Closed");
    EXPECT_FALSE(top);
    EXPECT_EQ(closed.ID, kClosed);
    EXPECT_TRUE(closed.HasSecurity);
}

TEST_P(StorageTest, ListHeadAndHeadByName)
{
    Start();
    TTransmitter& user = Caller(kUserToken);
    TTransmitter& super = Caller(kSupervisorToken);
    // Appends +S and +N for the two security flags, so one string shows name and flags together.
    // Sorting makes the comparison independent of the order in which LIST returns children.
    auto names = [](const std::vector<ToxHeader>& headers) {
        std::vector<std::string> out;
        for (const ToxHeader& h : headers)
            out.push_back(h.Name + (h.HasSecurity ? "+S" : "") + (h.HasNestedSecurity ? "+N" : ""));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Flags are the supervisor's only.
    EXPECT_EQ(names(List(user, kTop)), (std::vector<std::string>{"Closed", "Docs"}));
    EXPECT_EQ(names(List(super, kTop)), (std::vector<std::string>{"Closed+S", "Docs"}));
    const std::vector<ToxHeader> docs = List(user, kDocs);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].ID, kInner);
    EXPECT_EQ(docs[0].ContainerID, kDocs);
    EXPECT_EQ(docs[0].ClassName, "TestFolder");
    EXPECT_EQ(docs[0].BagSize, static_cast<int32_t>(MakeBag("TestFolder").size()));
    EXPECT_EQ(docs[0].CreateDate, 45000.5);
    EXPECT_TRUE(List(user, kInner).empty());
    std::string status;
    // Only the status matters here. A stranger without rights on Top and a user asking for a
    // container without any root get the same denial.
    List(Caller(kStrangerToken), kTop, &status);
    EXPECT_EQ(status, kDenied);
    List(user, kLoose, &status);
    EXPECT_EQ(status, kDenied);

    // HEAD of three IDs with the second missing; the stranger reads none of them.
    auto head = [&](TTransmitter& t, const std::vector<TID>& ids) {
        TRequest r;
        r.IDs(ids);
        TReply reply = Send(t, "HEAD", r);
        EXPECT_TRUE(reply.Ok()) << reply.Status;
        std::vector<std::string> out;
        // The reply has no count: there is one flag per requested ID, in request order, with a
        // header only after a true. Reading until the stream is empty also shows any surplus entry
        // as an extra element.
        while (reply.Ok() && reply.In->Remaining() > 0) {
            if (!reply.In->ReadBoolean()) {
                out.push_back("-");
                continue;
            }
            ToxHeader h;
            h.LoadData(*reply.In);
            out.push_back(h.Name + (h.HasSecurity ? "+S" : ""));
        }
        return out;
    };
    EXPECT_EQ(head(user, {kDocs, 987654, kClosed}),
              (std::vector<std::string>{"Docs", "-", "Closed"}));
    EXPECT_EQ(head(super, {kClosed}), (std::vector<std::string>{"Closed+S"}));
    // An object the caller may not read looks just like a missing one, a single false, so HEAD
    // does not reveal that it exists.
    EXPECT_EQ(head(Caller(kStrangerToken), {kDocs, kDeep}), (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(head(user, {}), (std::vector<std::string>{}));

    // Reduces the reply to one string: the error text, "-" when no child has the name, or the ID
    // with +S for a secured object.
    auto byName = [&](TID container, const std::string& name) {
        TRequest r;
        r.ID(container).Text(name);
        TReply reply = Send(user, "HEADBYNAME", r);
        if (!reply.Ok())
            return reply.Status;
        if (!reply.In->ReadBoolean())
            return std::string("-");
        ToxHeader h;
        h.LoadData(*reply.In);
        return std::to_string(h.ID) + (h.HasSecurity ? "+S" : "");
    };
    EXPECT_EQ(byName(kTop, "closed"), "12+S") << "stored flags, names without case";
    EXPECT_EQ(byName(kTop, "Нет такого"), "-");
    // An invalid name is an error of its own and not merely a name that was not found.
    EXPECT_EQ(byName(kTop, "a\\b"), "Недопустимое имя: \"a\\b\".");
    EXPECT_EQ(byName(987654, "x"), kDenied);
}

TEST_P(StorageTest, MoveCopyAndRenameKeepTheTreeATree)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    const TID x = Create(t, kDocs, "X", MakeBag("TestDoc", "x"));
    ASSERT_NE(x, 0) << lastError;

    EXPECT_EQ(Transfer(t, "MOVE", {x}, kDocs, kInner), "ok");
    EXPECT_EQ(ContainerOf(x), "11");
    // Source and target are the same container, which is allowed when new names are given. The
    // upper-case column has to follow the rename, or later lookups would still find the old name.
    EXPECT_EQ(Transfer(t, "MOVE", {x}, kInner, kInner, std::vector<std::string>{"Y"}), "ok");
    EXPECT_EQ(NameOf(x), "Y") << "a move within one container with names renames";
    EXPECT_EQ(Row("SELECT OBJECT_NAME_UPPER FROM OBJECTS WHERE ID = :ID", x), "Y");

    // Taken after the two successful moves, so the refused cases start with x lying in Inner under
    // the name Y. That is why the cases below name Inner as its source.
    const std::vector<std::string> before = Snapshot();
    const char* const moveDown = "Невозможно переместить каталог в его же подкаталог.";
    const char* const copyDown = "Невозможно скопировать каталог в его же подкаталог.";
    struct Case {
        std::string command;
        std::vector<TID> ids;
        TID source, target;
        std::optional<std::vector<std::string>> names;
        std::string error;
    };
    // A folder may not go below itself, and the folder itself counts as such a target. The ID list
    // must be strictly ascending: Closed before Docs is 12, 10 and is refused, as is Docs twice.
    // Names, if given, must match the IDs in number, so one name for two objects is a bad
    // argument. A name clash in the target ignores case, so "docs" collides with "Docs".
    const std::vector<Case> cases{
        {"MOVE", {kDocs}, kTop, kInner, {}, moveDown},
        {"MOVE", {kDocs}, kTop, kDocs, {}, moveDown},
        {"COPY", {kDocs}, kTop, kInner, {}, copyDown},
        {"COPY", {kDocs}, kTop, kDocs, {}, copyDown},
        {"COPY", {kDocs}, kTop, kTop, {}, "\"Docs\" уже существует в каталоге \"Top\"."},
        {"MOVE",
         {x},
         kInner,
         kTop,
         std::vector<std::string>{"docs"},
         "\"docs\" уже существует в каталоге \"Top\"."},
        {"MOVE", {kDocs, kClosed}, kTop, kTop, std::vector<std::string>{"A"}, kBadArgument},
        {"MOVE", {kClosed, kDocs}, kTop, kTop, {}, kBadArgument},
        {"COPY", {kDocs, kDocs}, kTop, kTop, {}, kBadArgument},
        {"MOVE", {kInner}, kTop, kDocs, {}, kNotFound},  // not a child of the source
        {"COPY", {x}, kInner, 987654, {}, kDenied},      // no root above the target
        {"MOVE",
         {kDocs},
         kTop,
         kTop,
         std::vector<std::string>{"a:b\"c"},
         "Недопустимое имя: \"a:b\"c\"."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transfer(t, c.command, c.ids, c.source, c.target, c.names), c.error)
            << c.command << " " << c.ids.front() << " to " << c.target;
    EXPECT_EQ(Snapshot(), before);

    // A copy of a folder copies what is below it; the copies share their sources' cells.
    TIDArray copies;
    // The same copy without a name was refused above, since Docs already exists in Top. The new
    // name makes it possible and applies to the copied folder only; objects below keep theirs.
    ASSERT_EQ(Transfer(t, "COPY", {kDocs}, kTop, kTop, std::vector<std::string>{"Docs 2"}, &copies),
              "ok");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(NameOf(copies[0]), "Docs 2");
    EXPECT_EQ(Row("SELECT VERSION FROM OBJECTS WHERE ID = :ID", copies[0]), "1");
    // Follows the copy downwards one level at a time: Docs 2, then its Inner, then Y. The size
    // assertions must come before the index 0 accesses that depend on them.
    const std::vector<std::string> inner =
        Rows("SELECT ID FROM OBJECTS WHERE CONTAINER_ID = :ID",
             [&](TDBQuery& q) { q.Param("ID").SetInt64(copies[0]); });
    ASSERT_EQ(inner.size(), 1u);
    const std::vector<std::string> copiedY =
        Rows("SELECT ID FROM OBJECTS WHERE CONTAINER_ID = :ID",
             [&](TDBQuery& q) { q.Param("ID").SetInt64(std::stoll(inner[0])); });
    ASSERT_EQ(copiedY.size(), 1u);
    // Copying duplicates the object rows but not the bags, so the copied Y points to the very cell
    // of x. A later store to either one has to separate them.
    EXPECT_EQ(CellOf(std::stoll(copiedY[0])), CellOf(x));
    EXPECT_EQ(NameOf(std::stoll(copiedY[0])), "Y");

    // Several objects at once, in ascending order; the reply follows the request.
    const TID z = Create(t, kDocs, "Z", MakeBag("TestDoc", "z"));
    // Inner is 11 and z is a new object with an ID of at least 100, so the list is ascending as
    // required. The results are matched by position: the first copy is Inner's, the second is Z's.
    ASSERT_EQ(Transfer(t, "COPY", {kInner, z}, kDocs, kTop, {}, &copies), "ok");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(NameOf(copies[0]), "Inner");
    EXPECT_EQ(NameOf(copies[1]), "Z");
    // An empty list is a valid request. The array still holds two IDs from the copy before, so
    // finding it empty shows that an empty list was really read.
    EXPECT_EQ(Transfer(t, "COPY", {}, kDocs, kTop, {}, &copies), "ok");
    EXPECT_TRUE(copies.empty());
}

TEST_P(StorageTest, DeleteOfAnObjectInUseDeletesNothing)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    const TID a = Create(t, kDocs, "A", MakeBag("TestDoc", "a"));
    const TID b = Create(t, kDocs, "B", MakeBag("TestDoc", "b"));
    ASSERT_TRUE(a && b) << lastError;
    // B is an archive folder of the teachers.
    Exec({"INSERT INTO TM_ARCHIVE_ACL VALUES (" + std::to_string(b) + ", 4, 'A', 'T')"});

    const std::vector<std::string> before = Snapshot();
    // The first two lists break the strictly ascending order, once by sequence and once by a
    // duplicate. The next two name something that is not a child of Docs: an unknown ID, and Deep,
    // which exists but lies in Closed.
    EXPECT_EQ(Delete(t, kDocs, {b, a}), kBadArgument);
    EXPECT_EQ(Delete(t, kDocs, {a, a}), kBadArgument);
    EXPECT_EQ(Delete(t, kDocs, {a, 987654}), kNotFound);
    EXPECT_EQ(Delete(t, kDocs, {kDeep}), kNotFound);
    EXPECT_EQ(Delete(t, 987654, {a}), kDenied);
    // A alone could be deleted, as happens further down. Together with B, which is in use, the
    // request must fail as a whole, and the snapshot shows that A survived it.
    EXPECT_EQ(Delete(t, kDocs, {a, b}),
              "Невозможно удалить \"B\" - объект в данный момент используется.");
    EXPECT_EQ(Delete(t, kTop, {kDocs}),
              "Невозможно удалить \"Docs\" - объект в данный момент используется.")
        << "the archive folder lies below";
    EXPECT_EQ(Snapshot(), before);

    // The cell number has to be read before the deletion, because afterwards no object row leads
    // to it. It was A's alone, so the cell must disappear with A.
    const std::string cellOfA = CellOf(a);
    EXPECT_EQ(Delete(t, kDocs, {}), "ok");
    EXPECT_EQ(Delete(t, kDocs, {a}), "ok");
    EXPECT_EQ(CellOf(a), "none");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM CELLS WHERE CELL_ID = :ID", std::stoll(cellOfA)), "0");
    Exec({"DELETE FROM TM_ARCHIVE_ACL"});
    // With the archive row gone, the deletion refused earlier succeeds and takes everything below
    // Docs with it, here Inner and B. Top, Closed, Deep and Loose remain.
    EXPECT_EQ(Delete(t, kTop, {kDocs}), "ok");
    EXPECT_EQ(Rows("SELECT ID FROM OBJECTS ORDER BY ID"),
              (std::vector<std::string>{"1", "12", "13", "20"}));
}

// Requests cut short, with negative or huge counts, or naming unknown objects: each gets
// its error and nothing changes.
TEST_P(StorageTest, BadRequestsChangeNothing)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    TTransmitter& super = Caller(kSupervisorToken);
    const TID doc = Create(t, kDocs, "Doc", MakeBag("TestDoc"));
    ASSERT_NE(doc, 0) << lastError;
    // Builds a request with the usual writers but returns its raw bytes, so that a case can stop
    // early or announce a count it does not honour.
    auto bytes = [](const std::function<void(TRequest&)>& build) {
        TRequest r;
        build(r);
        return r.Stream().ToString();
    };
    struct Case {
        TTransmitter* caller;
        std::string command;
        std::string request;
        std::string error;  // the reply starts with this text
    };
    // A string announced as 100 bytes brings 3, and a 4-byte integer stands where an 8-byte ID or
    // version is read; both run out of data. Counts are checked before the elements: 1000000 IDs
    // are refused as too long though one follows, while 3 passes that check and then fails for
    // want of data. Setting the names flag with no names is a bad argument for one ID. Command
    // names are case-sensitive. For a missing container, LIST denies even the supervisor, whereas
    // STORE tells the supervisor that the object was not found.
    const std::vector<Case> cases{
        {&t, "CREATE", bytes([](TRequest& r) { r.ID(kDocs).Int(100).Raw("abc"); }),
         "Insufficient data"},
        {&t, "CREATE", bytes([](TRequest& r) { r.ID(kDocs).Int(-1); }), "Invalid string size"},
        {&t, "CREATE", bytes([](TRequest& r) { r.Int(7); }), "Insufficient data"},
        {&t, "CREATEIFNOTEXISTS", bytes([](TRequest& r) { r.ID(kDocs).Int(0x7FFFFFFF); }),
         "Insufficient data"},
        {&t, "RETRIEVE", bytes([&](TRequest& r) { r.ID(doc).Int(1); }), "Insufficient data"},
        {&t, "STORE", bytes([&](TRequest& r) { r.ID(doc); }), "Insufficient data"},
        {&super, "STORE",
         bytes([&](TRequest& r) { r.ID(987654).Int64(0).Raw(MakeBag("TestDoc")); }), kNotFound},
        {&t, "DELETE", bytes([](TRequest& r) { r.ID(kDocs).Int(-1); }),
         "ReadInputIDs: Invalid ID count: -1."},
        {&t, "DELETE", bytes([&](TRequest& r) { r.ID(kDocs).Int(1000000).ID(doc); }),
         "Список из 1000000 идентификаторов слишком длинный"},
        {&t, "DELETE", bytes([&](TRequest& r) { r.ID(kDocs).Int(3).ID(doc); }),
         "Insufficient data"},
        {&t, "HEAD", bytes([](TRequest& r) { r.Int(0x7FFFFFFF); }),
         "ReadInputIDs: Invalid ID count"},
        {&t, "LIST", bytes([](TRequest& r) { r.Int(1); }), "Insufficient data"},
        {&t, "LIST", bytes([](TRequest& r) { r.ID(987654); }), kDenied},
        {&super, "LIST", bytes([](TRequest& r) { r.ID(987654); }), kDenied},
        {&t, "MOVE",
         bytes([&](TRequest& r) { r.IDs({doc}).ID(kDocs).ID(kTop).Bool(true).Int(-5); }),
         "Invalid string count: -5."},
        {&t, "MOVE",
         bytes([&](TRequest& r) { r.IDs({doc}).ID(kDocs).ID(kTop).Bool(true).Int(2).Text("A"); }),
         "Insufficient data"},
        {&t, "MOVE",
         bytes([&](TRequest& r) { r.IDs({doc}).ID(kDocs).ID(kTop).Bool(true).Texts({}); }),
         kBadArgument},
        {&t, "COPY", bytes([&](TRequest& r) { r.IDs({doc}).ID(kDocs); }), "Insufficient data"},
        {&t, "COPY", bytes([&](TRequest& r) { r.IDs({doc}).ID(987654).ID(kTop).Bool(false); }),
         kDenied},
        {&t, "HEADBYNAME", bytes([](TRequest& r) { r.ID(kDocs).Int(-2); }), "Invalid string size"},
        {&t, "FROB", "", "Неизвестная команда."},
        {&t, "create", "", "Неизвестная команда."},
        {&Caller(""), "LIST", bytes([](TRequest& r) { r.ID(kTop); }), kDenied},
    };
    const std::vector<std::string> before = Snapshot();
    for (const Case& c : cases) {
        const TReply reply = SendBytes(*c.caller, c.command, c.request);
        // Searching backwards from position 0 tests for a prefix. The expected texts may therefore
        // leave out the variable tail of a message, such as the rest of "Invalid ID count".
        EXPECT_EQ(reply.Status.rfind(c.error, 0), 0u)
            << c.command << ": " << reply.Status << " (expected " << c.error << ")";
    }
    EXPECT_EQ(Snapshot(), before);
}

// Every list of identifiers a request carries is capped in length: HEAD answers a list at the
// cap, while DELETE, MOVE, COPY and HEAD refuse a longer one with a message that says so,
// before any of it is served, and nothing changes.
TEST_P(StorageTest, IdentifierListsAreCappedInLength)
{
    Start();
    TTransmitter& t = Caller(kUserToken);
    const TID doc = Create(t, kDocs, "Doc", MakeBag("TestDoc"));
    ASSERT_NE(doc, 0) << lastError;
    // Sorted and distinct, as the changing commands want them; only doc exists.
    auto ids = [doc](int32_t count) {
        // The document goes first and the filler IDs start at 1000000, above it, so the list is
        // ascending without sorting. The count includes the document: a count of 3 gives it,
        // 1000000 and 1000001.
        TIDArray list{doc};
        for (TID id = 1000000; static_cast<int32_t>(list.size()) < count; ++id)
            list.push_back(id);
        return list;
    };
    TRequest atCap;
    atCap.IDs(ids(kMaxIdentifierListLength));
    TReply reply = Send(t, "HEAD", atCap);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    // Reads just the first entry, the document's flag. The point is that a list of exactly the
    // permitted length is answered at all.
    EXPECT_TRUE(reply.In->ReadBoolean()) << "the document's header comes first";

    // One more than the cap, the smallest length that must be refused. Together with the request
    // before, this pins the limit from both sides.
    const TIDArray tooMany = ids(kMaxIdentifierListLength + 1);
    const std::string refused = Format(kIdentifierListTooLongMessage, kMaxIdentifierListLength + 1,
                                       kMaxIdentifierListLength);
    const std::vector<std::string> before = Snapshot();
    TRequest head;
    head.IDs(tooMany);
    EXPECT_EQ(Send(t, "HEAD", head).Status, refused);
    // Nearly all of these IDs have no object, which would otherwise end in a not-found error.
    // Getting the length message instead shows that the length is checked first.
    EXPECT_EQ(Delete(t, kDocs, tooMany), refused);
    EXPECT_EQ(Transfer(t, "MOVE", tooMany, kDocs, kTop), refused);
    EXPECT_EQ(Transfer(t, "COPY", tooMany, kDocs, kTop), refused);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ContainerOf(doc), std::to_string(kDocs));
}

// Several connections at once: the kernel serves them one request at a time, each in its own
// transaction, so every create and store of every thread takes effect once.
TEST_P(StorageTest, ConcurrentCallersEachGetTheirOwnObjects)
{
    Start();
    constexpr int kThreads = 4;
    constexpr int kObjects = 5;
    std::vector<TTransmitter*> callers;
    // All callers are taken on this thread before any worker starts. A worker then uses only its
    // own transmitter and its own failure string.
    for (int i = 0; i < kThreads; ++i)
        callers.push_back(&Caller(kUserToken));
    // Sized in advance, one string per thread, so the workers write to separate elements without a
    // lock and the vector never reallocates. The strings are checked after the join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            TTransmitter& t = *callers[static_cast<size_t>(i)];
            for (int k = 0; k < kObjects; ++k) {
                const std::string name = Format("T%d-%d", i, k);
                TRequest create;
                // All threads create with identical bytes and so compete for the same shared cell.
                // The stores that follow each write a bag containing the object's own name, which
                // must separate them again.
                create.ID(kDocs).Text(name).Raw(MakeBag("TestDoc", "общий"));
                std::unique_ptr<TInputStream> reply;
                try {
                    // Calls the transmitter directly, and errors arrive as exceptions. They are
                    // caught inside the thread, because one that escaped a std::thread would end
                    // the whole process.
                    reply = t.Send(kStore, "CREATE", &create.Stream(), "");
                    ToxHeader header;
                    header.LoadData(*reply);
                    TRequest store;
                    store.ID(header.ID).Int64(1).Raw(MakeBag("TestDoc", name));
                    if (t.Send(kStore, "STORE", &store.Stream(), "")->ReadInt64() != 2)
                        failures[static_cast<size_t>(i)] += name + " not stored; ";
                } catch (const Exception& e) {
                    failures[static_cast<size_t>(i)] += name + ": " + e.Message() + "; ";
                }
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (const std::string& f : failures)
        EXPECT_EQ(f, "");
    // Four threads with five objects each make 20. The version filter leaves out Inner, which also
    // lies in container 10 but was never stored to; a lost or repeated store would change the
    // number.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM OBJECTS WHERE CONTAINER_ID = 10 AND VERSION = 2"),
              std::vector<std::string>{std::to_string(kThreads * kObjects)});
    // After the stores no two of them share a cell.
    EXPECT_EQ(Rows("SELECT COUNT(DISTINCT CELL_ID) FROM OBJECTS WHERE CONTAINER_ID = 10 "
                   "AND VERSION = 2"),
              std::vector<std::string>{std::to_string(kThreads * kObjects)});
}

// Operations the other managers call, run on the kernel's thread through the test channel.
TEST_P(StorageTest, InternalOperations)
{
    // AddCall returns the number by which Call later picks this function.
    const int32_t unique = AddCall([](TStorageManager& m, TInputStream& in, TStream& out) {
        // The container comes first in the request, so it is read in a statement of its own.
        // Reading both values within one call's arguments would leave their order to the compiler.
        const TID container = in.ReadInt64();
        WriteStreamSizedString(out, m.MakeUniqueName(in.ReadString(), container));
    });
    const int32_t createUnchecked = AddCall([](TStorageManager& m, TInputStream& in, TStream&) {
        const TID container = in.ReadInt64();
        const std::string name = in.ReadString();
        m.CreateObjectInternal(name, MakeBag("TestDoc", name), false, container);
    });
    // Gathers the results of many read-only operations in one call and writes them as strings in a
    // fixed order. The expected vector below matches them by position, so a new text here needs an
    // entry at the same place there.
    const int32_t facts = AddCall([](TStorageManager& m, TInputStream&, TStream& out) {
        auto text = [&](const std::string& s) { WriteStreamSizedString(out, s); };
        text(IDArrayToText(m.GetHierarchy(kInner), ','));
        text(IDArrayToText(m.GetHierarchy(987654), ','));
        std::string counts;
        for (int32_t n : m.CountChildren({kTop, kDocs, kInner, 987654}))
            counts += std::to_string(n) + ",";
        text(counts);
        text(JoinStrings(m.GetObjectNames({kDocs, 987654, kClosed}), ","));
        text(std::to_string(m.FindChildByName("DOCS", kTop)) + "," +
             std::to_string(m.FindChildByName("docs", kDocs)));
        text(std::to_string(m.GetContainerID(kDeep)) + "," +
             std::to_string(m.GetContainerID(987654)));
        text(std::to_string(m.ContainerExists(kLoose)) + std::to_string(m.ContainerExists(0)));
        TFastMemoryStream bag;
        const bool found = m.ReadObjectBag(kDocs, bag);
        text(std::to_string(found) + std::to_string(bag.ToString() == MakeBag("TestFolder")) +
             std::to_string(m.ReadObjectBag(987654, bag)));
        text(std::to_string(m.GetHeader(kClosed)->HasSecurity) +
             std::to_string(m.GetHeader(987654).has_value()));
    });
    Start();
    TTransmitter& t = Caller(kStrangerToken);  // rights play no part in these

    std::vector<std::string> got;
    {
        TRequest r;
        TReply reply = Call(t, facts, r);
        ASSERT_TRUE(reply.Ok()) << reply.Status;
        while (reply.In->Remaining() > 0)
            got.push_back(reply.In->ReadString());
    }
    // The hierarchy runs from the object up to its root: Inner 11, Docs 10, Top 1; an unknown ID
    // gives an empty one. Child counts follow the request, with 0 for the unknown ID, and names
    // keep an empty place for it. DOCS is found in Top as 10 but not inside Docs itself, hence
    // "10,0". Deep lies in Closed, 12, and an unknown object has container 0. The last three
    // entries are yes-or-no answers as digits: Loose exists and 0 does not, giving "10".
    EXPECT_EQ(got, (std::vector<std::string>{"11,10,1", "", "2,1,0,0,", "Docs,,Closed", "10,0",
                                             "12,0", "10", "110", "10"}));

    // Returns the error text in place of a name, so a failure such as the unknown container can be
    // compared in the same way.
    auto uniqueName = [&](TID container, const std::string& name) {
        TRequest r;
        r.ID(container).Text(name);
        TReply reply = Call(t, unique, r);
        return reply.Ok() ? reply.In->ReadString() : reply.Status;
    };
    auto createIn = [&](TID container, const std::string& name) {
        TRequest r;
        r.ID(container).Text(name);
        return Call(t, createUnchecked, r).Status;
    };
    // Ninety letters are too many: the result keeps 84 and adds three dots, 87 characters in all.
    // Each Ж takes two bytes in UTF-8, so a cut counted in bytes would not give this stem.
    std::string ninety;
    for (int i = 0; i < 90; ++i)
        ninety += "Ж";
    std::string stem;
    for (int i = 0; i < 84; ++i)
        stem += "Ж";
    EXPECT_EQ(uniqueName(kDocs, ninety), stem + "...");
    // MakeUniqueName only proposes a name and reserves nothing, so the object has to be created
    // before the next call moves on to [2] and then [3]. The suffix follows the dots and does not
    // shorten the stem further.
    ASSERT_EQ(createIn(kDocs, stem + "..."), "ok");
    EXPECT_EQ(uniqueName(kDocs, ninety), stem + "... [2]");
    ASSERT_EQ(createIn(kDocs, stem + "... [2]"), "ok");
    EXPECT_EQ(uniqueName(kDocs, ninety), stem + "... [3]");
    // Outer spaces go, runs of inner spaces shrink to one and the forbidden quotes become
    // underscores. A name of nothing but spaces gets a fixed replacement, and "docs" in Top
    // collides with "Docs" but keeps the requested spelling.
    EXPECT_EQ(uniqueName(kDocs, "  Отчёт   за \"май\"  "), "Отчёт за _май_");
    EXPECT_EQ(uniqueName(kDocs, "   "), "<безымянный>");
    EXPECT_EQ(uniqueName(kTop, "docs"), "docs [2]");
    EXPECT_EQ(uniqueName(987654, "x"), kNotFound);
    // Unchecked creation works where no root is above.
    EXPECT_EQ(createIn(kLoose, "Свободный"), "ok");
}

}  // namespace
